#pragma once

// Real file panes in a real window for the widget tests: a local and a
// remote FilePane side by side, with the explorer's part played by the
// harness: it runs the commands that act on a pane, moves the focus for
// tab, records every other command, and records the remote pane's listing
// requests so a test can answer them as the SFTP worker would. A local file
// system whose reads a test can hold back stands in for the disk where the
// timing matters.

#include "explorer/file_pane.h"
#include "explorer/local_disk.h"
#include "explorer/local_reader.h"
#include "host/store.h"
#include "ui/actions.h"
#include "ui/root_view.h"

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace quorvex::explorer::testing {

// The real disk, except that a read of a held path waits until the test
// releases it.
class GatedFiles final : public explorer::LocalFileSystem
{
public:
    void hold(const std::string& path);
    void release(const std::string& path);
    // Reads that have started (held or not), by path.
    int reads_of(const std::string& path) const;
    bool is_waiting(const std::string& path) const;

    Result<explorer::LocalListing> list_directory(const std::string& path) const override;
    std::string home_directory() const override { return m_disk.home_directory(); }
    std::vector<explorer::LocalPlace> places() const override { return m_disk.places(); }
    Result<void> move_to_recycle_bin(const std::vector<std::string>& paths) const override
    {
        return m_disk.move_to_recycle_bin(paths);
    }
    Result<void> rename(const std::string& from, const std::string& to) const override { return m_disk.rename(from, to); }
    Result<void> create_directory(const std::string& path) const override { return m_disk.create_directory(path); }
    Result<void> create_file(const std::string& path) const override { return m_disk.create_file(path); }
    Result<void> set_permissions(const std::vector<std::string>& paths,
                                 const explorer::PermissionChange& change) const override
    {
        return m_disk.set_permissions(paths, change);
    }

private:
    explorer::LocalDisk m_disk;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::set<std::string> m_held;
    mutable std::map<std::string, int> m_reads;
    mutable std::set<std::string> m_waiting;
};

struct RemoteRequest {
    std::string path;
    std::uint64_t generation;
};

class PaneWindow
{
public:
    static constexpr std::uint64_t kExplorerId = 7;

    explicit PaneWindow(std::string local_start, std::vector<Place> places = {});
    ~PaneWindow();

    FilePane& local() { return *m_local; }
    FilePane& remote() { return *m_remote; }
    FilePane& pane(PaneSide side) { return side == PaneSide::Local ? *m_local : *m_remote; }
    GatedFiles& files() { return *m_files; }
    const std::shared_ptr<LocalDirectoryReader>& reader() const { return m_reader; }
    // Hands every explorer action (shortcuts as actions without a check) to
    // `router` instead of the harness's own handling.
    void set_router(std::function<void(const ExplorerAction&)> router) { m_router = std::move(router); }
    host::HostStore& hosts() { return *m_hosts; }
    ui::RootView& root() { return m_root; }

    // The remote side as a connected explorer has it, at `home`.
    void connect_remote(const std::string& home);
    // Answers the newest listing request of the remote pane.
    void answer_remote(ListingResult listing);
    const std::vector<RemoteRequest>& remote_requests() const { return m_requests; }
    // Commands that reached the explorer and are not the panes' own.
    const std::vector<ExplorerCommand>& explorer_commands() const { return m_commands; }
    void clear_commands() { m_commands.clear(); }

    // Loads the local pane at `path` and waits for the listing.
    void load_local(const std::string& path);
    // Waits until the pane shows `path` and is not loading.
    bool wait_shown(FilePane& pane, const std::string& path);
    void focus(FilePane& pane);

    // Names of the rows in order.
    static std::vector<std::string> row_names(const FilePane& pane);

private:
    void run(const ExplorerCommand& command);

    std::shared_ptr<GatedFiles> m_files;
    std::shared_ptr<LocalDirectoryReader> m_reader;
    std::unique_ptr<host::HostStore> m_hosts;
    ui::RootView m_root;
    FilePane* m_local;
    FilePane* m_remote;
    std::vector<RemoteRequest> m_requests;
    std::vector<ExplorerCommand> m_commands;
    std::function<void(const ExplorerAction&)> m_router;
};

// The screenshot tools' local folder: root/home/me/projects/quorvex with
// two folders, a link to one of them and two files. Returns the folder.
std::filesystem::path make_sample_project(const std::filesystem::path& root);

} // namespace quorvex::explorer::testing
