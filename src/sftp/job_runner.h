#pragma once

// The first stage of every transfer job of the worker: a new upload or
// download has its target resolved and checked and its sources walked into
// a plan, which the worker's slot keeps; a resume job checks that the server
// is still the one the plan was made for; a discard job settles what the
// plan's entries left behind (resume records, local temporaries,
// interrupted publications) and empties the slot. No file data moves here:
// the worker then runs the slot's batch, whose entries are uploaded with
// upload::upload_entry and downloaded with download::fetch_entry.
// Worker thread only.

#include "sftp/transfer_job.h"

#include <memory>

namespace quorvex::sftp {

struct DownloadJob;
struct UploadJob;

// The job runner the worker factory is given.
std::shared_ptr<TransferJobs> make_transfer_jobs();

// The plan a stored transfer of this runner holds; null for the other direction.
UploadJob* stored_upload(StoredTransfer& stored);
DownloadJob* stored_download(StoredTransfer& stored);

namespace worker {

asio::awaitable<SftpResult<void>> run_transfer_job(SftpCommand command, std::unique_ptr<StoredTransfer>& stored,
                                                   TransferControl& control, std::shared_ptr<SftpClient> client,
                                                   const SftpWorker& worker, TransferDirection direction);

} // namespace worker

} // namespace quorvex::sftp
