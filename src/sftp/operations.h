#pragma once

// The remote file operations of the explorer's remote pane: delete (trees
// included), rename, new folder, new file, permission changes (recursive if
// asked). Each stops at the first failure and leaves what it already did
// done; entries that disappear meanwhile are skipped. Links are removed or
// skipped, never followed. One request at a time.

#include "sftp/errors.h"
#include "sftp/messages.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <string>

namespace quorvex::sftp {

class SftpClient;

namespace operations {

asio::awaitable<SftpResult<void>> perform(SftpClient& client, RemoteOperation operation);

// Deletes `path` with everything below it: depth first, each directory's
// children in the reverse of the server's order, then the directory.
asio::awaitable<SftpResult<void>> remove_recursive(SftpClient& client, std::string path);

// The mode a permission change gives an object: (old & ~mask) | bits, and
// for a directory with `directory_execute` an x wherever the result has r.
std::uint32_t changed_mode(std::uint32_t old_mode, std::uint32_t bits, std::uint32_t mask, bool is_directory,
                           bool directory_execute);

// "已有名为「<last component>」的项目".
std::string exists_message(const std::string& path);

} // namespace operations

} // namespace quorvex::sftp
