#pragma once

// Small helpers the benchmarks share: sizes and round counts from the
// environment, the median of a run's rounds, random scratch files, the
// machine's load and this process's memory.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace quorvex::benchmarks {

// The number in the variable NAME, or FALLBACK when it is unset or empty.
inline std::uint64_t env_number(const char* name, std::uint64_t fallback)
{
    const char* value = std::getenv(name);
    return value && *value ? std::strtoull(value, nullptr, 10) : fallback;
}

// The middle value (the mean of the two middle ones for an even count); 0 for none.
inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// BYTES from /dev/urandom into PATH, a megabyte at a time.
inline void write_random_file(const std::filesystem::path& path, std::uint64_t bytes)
{
    std::ifstream random("/dev/urandom", std::ios::binary);
    std::ofstream out(path, std::ios::binary);
    std::vector<char> block(1 << 20);
    for (std::uint64_t left = bytes; left > 0;) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), left));
        random.read(block.data(), static_cast<std::streamsize>(n));
        out.write(block.data(), static_cast<std::streamsize>(n));
        left -= n;
    }
}

// The load averages over 1, 5 and 15 minutes, as /proc/loadavg gives them.
inline std::string load_average()
{
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// A field of /proc/self/status in KiB ("VmHWM:" the peak resident size,
// "VmRSS:" the current one); -1 when the field is missing.
inline long status_kib(const char* field)
{
    std::ifstream status("/proc/self/status");
    const std::string name(field);
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(name, 0) == 0)
            return std::stol(line.substr(name.size()));
    }
    return -1;
}

} // namespace quorvex::benchmarks
