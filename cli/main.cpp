// quorvex-cli: runs commands on saved hosts through the running Quorvex.

#include "main/data_dir.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    (void)argc;
    (void)argv;
    // The socket is found by the same rules as the windowed program; the
    // request itself is sent once the console client exists.
    const std::string pipe_name = quorvex::app::pipe_name(quorvex::app::data_dir());
    (void)pipe_name;
    std::fputs("用法: quorvex-cli <list|exec|upload|download> ...\n", stderr);
    return 2;
}
