#include "workspace/public_key_copy.h"

#include "ssh/key_files.h"

namespace quorvex::workspace {

PublicKeyCopy read_public_key_for_copy(const std::string& key_path)
{
    PublicKeyCopy copy;
    copy.clipboard_text = ssh::public_key_of_key_file(key_path);
    copy.notification = copy.clipboard_text ? "已复制公钥" : "无法从 " + key_path + " 读出公钥";
    return copy;
}

}  // namespace quorvex::workspace
