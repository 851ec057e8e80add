// Lists one directory the way a local pane reads it and prints the pane's
// text for the result: "ok <entries>" or the failure message. Run by the
// pane tests as another user (setpriv), since root reads every directory.

#include "explorer/file_entry.h"
#include "explorer/local_disk.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const quorvex::explorer::LocalDisk files;
    const quorvex::explorer::ListingResult listing =
        quorvex::explorer::listing_from_local(files.list_directory(argv[1]));
    if (listing)
        std::printf("ok %zu\n", listing->entries.size());
    else
        std::printf("%s\n", listing.error().message.c_str());
    return 0;
}
