// The fuzz targets built with the normal compiler, without libFuzzer: each
// input named on the command line (a file, or every file in a folder) runs
// through the target once, after the empty input. CTest runs every target
// over its stored seeds so that a target that no longer builds, links or
// runs is found by the normal test run, not only by scripts/fuzz.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
// Defined by the targets that need it (host_database).
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) __attribute__((weak));

namespace {

std::vector<std::filesystem::path> inputs_named_by(const char* argument)
{
    const std::filesystem::path path(argument);
    std::error_code ec;
    if (!std::filesystem::is_directory(path, ec))
        return {path};
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(path, ec)) {
        if (entry.is_regular_file(ec))
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end()); // the same order on every machine
    return files;
}

bool run_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "replay: cannot read %s\n", path.c_str());
        return false;
    }
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    (void)LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (LLVMFuzzerInitialize)
        (void)LLVMFuzzerInitialize(&argc, &argv);
    (void)LLVMFuzzerTestOneInput(nullptr, 0);
    std::size_t runs = 1;
    for (int i = 1; i < argc; ++i) {
        for (const std::filesystem::path& path : inputs_named_by(argv[i])) {
            if (!run_file(path))
                return 1;
            ++runs;
        }
    }
    std::printf("replay: %zu inputs\n", runs);
    return 0;
}
