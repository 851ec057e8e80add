#pragma once

// LocalDirectoryReader: reads local directories (and runs the other local
// file work of the panes) off the main thread, on a small pool of its own,
// so that a directory on a hung mount ties up only one of its threads and
// never the window or Qt's global pool. Results
// reach the main thread through the caller's inbox and are dropped when the
// caller is gone. Shared by the local panes; any thread may call read().

#include "core/main_thread.h"
#include "explorer/file_entry.h"

#include <functional>
#include <memory>
#include <string>

class QThreadPool;

namespace quorvex::explorer {

class LocalFileSystem;

class LocalDirectoryReader
{
public:
    explicit LocalDirectoryReader(std::shared_ptr<const LocalFileSystem> files);
    ~LocalDirectoryReader();
    LocalDirectoryReader(const LocalDirectoryReader&) = delete;
    LocalDirectoryReader& operator=(const LocalDirectoryReader&) = delete;

    const LocalFileSystem& files() const { return *m_files; }

    // Lists `path` on a pool thread (named "quorvex-local-read") and posts
    // `deliver` with the result to `inbox`.
    void read(std::string path, MainThreadInbox inbox, std::function<void(ListingResult)> deliver);
    // Runs other blocking work on the same threads (file operations, the
    // folder checks of upload sources); the task delivers its own result.
    void run(std::function<void(const LocalFileSystem&)> task);

private:
    std::shared_ptr<const LocalFileSystem> m_files;
    std::unique_ptr<QThreadPool> m_pool;
};

} // namespace quorvex::explorer
