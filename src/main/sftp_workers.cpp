/*
 * Combines a session environment, two resume folders and one set of transfer jobs into a shared,
 * read-only SFTP worker factory.
 */
#include "main/sftp_workers.h"

#include "main/data_dir.h"
#include "sftp/job_runner.h"
#include "sftp/worker.h"

namespace quorvex::app {

std::shared_ptr<const sftp::SftpWorkerFactory> make_sftp_workers(ssh::SshEnvironment environment,
                                                                 const std::filesystem::path& data_dir)
{
    // The parameter data_dir hides the function of that name here, so the folders follow the
    // caller's directory.
    return std::make_shared<const sftp::SftpWorkerFactory>(std::move(environment), data_dir / kUploadResumeDirName,
                                                           data_dir / kDownloadResumeDirName,
                                                           sftp::make_transfer_jobs());
}

} // namespace quorvex::app
