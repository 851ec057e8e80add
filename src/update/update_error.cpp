/*
 * Turns update errors into the translated line a user reads, and sorts failed file operations by
 * errno so that a full disk gets its own message instead of the system's text.
 */
#include "update/update_error.h"

#include "core/atomic_write.h"
#include "core/text.h"

#include <cerrno>

namespace quorvex::update {

std::string UpdateError::display() const
{
    switch (kind) {
    case Kind::Network:
        return ModelText::tr("无法连接更新服务器：") + text;
    case Kind::HttpStatus:
        return ModelText::tr("更新服务器返回 HTTP ") + std::to_string(status);
    case Kind::Stalled:
        return ModelText::tr("下载长时间没有进展，已中断");
    case Kind::BadSignature:
        return ModelText::tr("更新清单的签名无效");
    case Kind::BadManifest:
        return ModelText::tr("无法读取更新清单：") + text;
    case Kind::Mismatch:
        return ModelText::tr("下载的文件与更新清单不符");
    case Kind::DiskFull:
        return ModelText::tr("磁盘空间不足");
    case Kind::Io:
        return ModelText::tr("无法写入更新文件：") + text;
    case Kind::Install:
        return ModelText::tr("无法安装新版本：") + text;
    case Kind::Cancelled:
        return ModelText::tr("已取消");
    }
    // Reached only when kind holds a value outside the enum, since each case above returns.
    return {};
}

UpdateError file_error(int error_number) { return UpdateError::io(errno_text(error_number)); }

UpdateError write_error(int error_number)
{
    #if defined(EDQUOT)
    // A used-up quota counts as a full disk; another code, such as EACCES, becomes Io.
    if (error_number == ENOSPC || error_number == EDQUOT)
#else
    if (error_number == ENOSPC) // no disk quotas in the C runtime's codes
#endif
        return UpdateError::disk_full();
    return file_error(error_number);
}

}  // namespace quorvex::update
