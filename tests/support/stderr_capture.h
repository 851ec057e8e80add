#pragma once

// Standard error captured to a file for a scope, for tests of what a
// program prints there (POSIX descriptors).

#include "support/temp_dir.h"

#include <cstdio>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace quorvex::testing_support {

// Collects what is written to standard error while it lives.
class StderrCapture {
public:
    StderrCapture() : m_file(m_dir / "stderr")
    {
        std::fflush(stderr);
        m_saved = ::dup(2);
        const int fd = ::open(m_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~StderrCapture() { restore(); }
    std::string text()
    {
        restore();
        return read_file(m_file);
    }

private:
    void restore()
    {
        if (m_saved < 0)
            return;
        std::fflush(stderr);
        ::dup2(m_saved, 2);
        ::close(m_saved);
        m_saved = -1;
    }
    TempDir m_dir;
    std::filesystem::path m_file;
    int m_saved = -1;
};

}  // namespace quorvex::testing_support
