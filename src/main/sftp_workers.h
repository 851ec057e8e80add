#pragma once

// The run's one SFTP worker factory: every SFTP tab and every CLI upload or
// download starts its worker from it, so all of them plan with the real job
// runner and keep their resume records in the same two folders of the data
// directory.

#include "ssh/connection.h"

#include <filesystem>
#include <memory>

namespace quorvex::sftp {
class SftpWorkerFactory;
}

namespace quorvex::app {

// Workers that open sessions with `environment` and keep resume records in
// `data_dir`'s "upload-resume" and "download-resume" folders.
std::shared_ptr<const sftp::SftpWorkerFactory> make_sftp_workers(ssh::SshEnvironment environment,
                                                                 const std::filesystem::path& data_dir);

} // namespace quorvex::app
