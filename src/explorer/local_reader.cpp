#include "explorer/local_reader.h"

#include "core/thread_name.h"
#include "explorer/local_disk.h"

#include <QThreadPool>

namespace quorvex::explorer {
namespace {

// Enough for a few panes that read at once; a read stuck in the kernel
// holds one thread and the others carry on.
constexpr int kReadThreads = 4;
// What closing waits for reads still running before it lets them go.
constexpr int kCloseWaitMs = 200;

} // namespace

LocalDirectoryReader::LocalDirectoryReader(std::shared_ptr<const LocalFileSystem> files)
    : m_files(std::move(files)), m_pool(std::make_unique<QThreadPool>())
{
    m_pool->setMaxThreadCount(kReadThreads);
}

LocalDirectoryReader::~LocalDirectoryReader()
{
    m_pool->clear();
    if (m_pool->waitForDone(kCloseWaitMs))
        return;
    // A read blocked on a dead mount cannot be interrupted, and QThreadPool's
    // destructor would wait for it forever. The pool is left to the process:
    // its threads end with the read, and their results find a closed inbox.
    (void)m_pool.release();
}

void LocalDirectoryReader::read(std::string path, MainThreadInbox inbox, std::function<void(ListingResult)> deliver)
{
    m_pool->start([files = m_files, path = std::move(path), inbox = std::move(inbox),
                   deliver = std::move(deliver)]() mutable {
        set_current_thread_name("quorvex-local-read");
        ListingResult listing = listing_from_local(files->list_directory(path));
        forget_current_thread_name();
        (void)inbox.post([deliver = std::move(deliver), listing = std::move(listing)]() mutable {
            deliver(std::move(listing));
        }); // a closed inbox means the pane went away: nothing to deliver
    });
}

void LocalDirectoryReader::run(std::function<void(const LocalFileSystem&)> task)
{
    m_pool->start([files = m_files, task = std::move(task)] {
        set_current_thread_name("quorvex-local-read");
        task(*files);
        forget_current_thread_name();
    });
}

} // namespace quorvex::explorer
