#pragma once

// The one error type of the self-updater. Each kind has a fixed display
// text; four carry a detail that the text ends with. Plain value.

#include <cstdint>
#include <expected>
#include <string>

namespace quorvex::update {

struct UpdateError {
    enum class Kind : std::uint8_t {
        Network,       // "无法连接更新服务器：" + text
        HttpStatus,    // "更新服务器返回 HTTP " + status
        Stalled,       // "下载长时间没有进展，已中断"
        BadSignature,  // "更新清单的签名无效"
        BadManifest,   // "无法读取更新清单：" + text
        Mismatch,      // "下载的文件与更新清单不符"
        DiskFull,      // "磁盘空间不足"
        Io,            // "无法写入更新文件：" + text
        Install,       // "无法安装新版本：" + text
        Cancelled,     // "已取消"
    };

    Kind kind = Kind::Network;
    std::string text;         // Network, BadManifest, Io, Install
    std::uint16_t status = 0;  // HttpStatus

    static UpdateError network(std::string text) { return {Kind::Network, std::move(text), 0}; }
    static UpdateError http_status(std::uint16_t status) { return {Kind::HttpStatus, {}, status}; }
    static UpdateError stalled() { return {Kind::Stalled, {}, 0}; }
    static UpdateError bad_signature() { return {Kind::BadSignature, {}, 0}; }
    static UpdateError bad_manifest(std::string text) { return {Kind::BadManifest, std::move(text), 0}; }
    static UpdateError mismatch() { return {Kind::Mismatch, {}, 0}; }
    static UpdateError disk_full() { return {Kind::DiskFull, {}, 0}; }
    static UpdateError io(std::string text) { return {Kind::Io, std::move(text), 0}; }
    static UpdateError install(std::string text) { return {Kind::Install, std::move(text), 0}; }
    static UpdateError cancelled() { return {Kind::Cancelled, {}, 0}; }

    // What users see.
    std::string display() const;

    bool operator==(const UpdateError&) const = default;
};

template <typename T> using UpdateResult = std::expected<T, UpdateError>;

// A failed file operation (metadata, open, read, create folder, rename,
// remove): Io with the system's text for errno `error_number`.
UpdateError file_error(int error_number);
// A failed write or flush of a download file: DiskFull for ENOSPC/EDQUOT.
UpdateError write_error(int error_number);

}  // namespace quorvex::update
