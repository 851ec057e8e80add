// The host-key trust file as the user's editor, OpenSSH or a disk fault may
// leave it. The input's first line is a host text, the rest the file. The
// file is read for that host; then, when the host may be written and the
// file was readable, a key is appended for it, and the file must still be
// readable and give that key back.

#include "ssh/trust_file.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <unistd.h>

using namespace quorvex::ssh;

namespace {

const std::filesystem::path& file_path()
{
    static const std::filesystem::path path = [] {
        const std::filesystem::path dir =
            std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
        return dir / ("quorvex-fuzz-known_hosts-" + std::to_string(::getpid()));
    }();
    return path;
}

const HostKey& appended_key()
{
    static const HostKey key = [] {
        HostKey k;
        if (!decode_public_key("AAAAC3NzaC1lZDI1NTE5AAAAIMCVP9ajcJ0xTLWzJ9YZd5l0T8J8yqk6BcxTxke72yut", k))
            std::abort();
        return k;
    }();
    return key;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto newline = input.find('\n');
    if (newline == std::string_view::npos || newline > 300)
        return 0;
    const std::string host(input.substr(0, newline));
    const std::string_view contents = input.substr(newline + 1);
    const std::uint16_t port = host.size() % 2 ? 22 : 2222;
    {
        std::ofstream out(file_path(), std::ios::binary | std::ios::trunc);
        out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    }
    auto before = read_trust_file(host, port, file_path());
    if (!before || !validate_trust_host(host))
        return 0;
    if (!append_trust_line(host, port, appended_key(), file_path()))
        std::abort();
    auto after = read_trust_file(host, port, file_path());
    if (!after || after->keys.size() != before->keys.size() + 1 || after->revoked != before->revoked ||
        std::find(after->keys.begin(), after->keys.end(), appended_key()) == after->keys.end())
        std::abort();
    return 0;
}
