#pragma once

// Where transfers plug into the worker. The worker loop admits one
// transfer-class command at a time (Upload, Download, ResumeTransfer,
// DiscardResume), makes sure a session is open, and hands the command to
// the worker's TransferJobs, the job runner: it plans the request (or loads
// the stored job's resume records, or discards them) into the stored job.
// The loop then runs the stored job's batch, reconnecting up to three times
// when the connection is lost, and sets the job's final state.
//
// Both run as tasks on the worker's thread; they send their own questions
// and progress through the TransferControl.

#include "sftp/errors.h"
#include "sftp/messages.h"

#include <asio/awaitable.hpp>

#include <memory>
#include <string>

namespace quorvex::sftp {

class SftpClient;
struct SftpWorker;
struct TransferControl;

// The worker's stored transfer job. It outlives the command that made it:
// after a stop, a failure or a lost connection its cursor and progress stay,
// so that ResumeTransfer continues it and DiscardResume drops it.
class StoredTransfer
{
public:
    virtual ~StoredTransfer() = default;
    virtual TransferDirection direction() const = 0;
    // The server's host key the job was planned against ("SHA256:...").
    virtual const std::string& host_key() const = 0;
    // The cursor has reached the end of the entries.
    virtual bool is_complete() const = 0;
    // Changes the progress state and publishes the progress (always).
    virtual void set_state(TransferState state, TransferControl& control) = 0;
    // The status message shown with the next publication.
    virtual void set_status_message(std::string message) = 0;
    // Called on a timer while a batch runs: the speed follows time even
    // when no bytes move (TransferProgress::tick).
    virtual void tick_progress(TransferControl&) {}
    // Transfers the entries from the cursor on. Fails with Cancelled, with an
    // error for which ssh::is_connection_lost holds, or with any other error.
    virtual asio::awaitable<SftpResult<void>> transfer_batch(std::shared_ptr<SftpClient> client,
                                                             TransferControl& control) = 0;
};

class TransferJobs
{
public:
    virtual ~TransferJobs() = default;
    // Plans Upload and Download into `stored` (replacing what is there),
    // loads ResumeTransfer's resume records, and for DiscardResume drops the
    // resume progress (and may clear `stored`). Transfers no entry.
    virtual asio::awaitable<SftpResult<void>> run_transfer_job(SftpCommand command,
                                                               std::unique_ptr<StoredTransfer>& stored,
                                                               TransferControl& control,
                                                               std::shared_ptr<SftpClient> client,
                                                               const SftpWorker& worker,
                                                               TransferDirection direction) = 0;
};

} // namespace quorvex::sftp
