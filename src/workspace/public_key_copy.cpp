/*
 * Pairs the key line read from a key file with a notification chosen by whether that read gave a
 * line.
 */
#include "workspace/public_key_copy.h"

#include "core/text.h"
#include "ssh/key_files.h"

namespace quorvex::workspace {

PublicKeyCopy read_public_key_for_copy(const std::string& key_path)
{
    PublicKeyCopy copy;
    copy.clipboard_text = ssh::public_key_of_key_file(key_path);
    copy.notification = copy.clipboard_text ? ModelText::tr("已复制公钥") : ModelText::tr("无法从 %1 读出公钥", {key_path});
    return copy;
}

}  // namespace quorvex::workspace
