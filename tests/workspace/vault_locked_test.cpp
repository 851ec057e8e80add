// The vault when the keyring is locked and cannot be unlocked (no prompter
// can open here): reads, writes and deletes fail with the locked text, and
// the caller gets an error instead of a hang or a silent success. A binary
// of its own, because the private keyring stays locked afterwards.

#include "workspace/credentials.h"

#include "support/process.h"
#include "support/result_matchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quorvex::workspace {
namespace {

using testing::Eq;
using namespace quorvex::testing_support;

TEST(LockedVaultTest, OperationsFailWithTheLockedText)
{
    auto vault = workspace::open_secret_vault();
    ASSERT_TRUE(vault->is_available());
    const auto key = SecretKey::host_password("root", "locked", 22);
    ASSERT_THAT(vault->write(key, SecretString("pw")), Succeeded());

    const auto locked = run_process({"gdbus", "call", "--session", "-d", "org.freedesktop.secrets", "-o",
                                     "/org/freedesktop/secrets", "-m", "org.freedesktop.Secret.Service.Lock",
                                     "['/org/freedesktop/secrets/collection/login']"});
    ASSERT_EQ(locked.exit_code, 0) << locked.err;

    EXPECT_THAT(vault->read(key), FailsWith(ErrorKind::Unavailable, Eq("读取系统钥匙串条目失败：系统钥匙串被锁定或拒绝访问")));
    EXPECT_THAT(vault->write(key, SecretString("new")),
                FailsWith(ErrorKind::Unavailable, Eq("写入系统钥匙串条目失败：系统钥匙串被锁定或拒绝访问")));
    EXPECT_THAT(vault->remove(key), FailsWith(ErrorKind::Unavailable, Eq("删除系统钥匙串条目失败：系统钥匙串被锁定或拒绝访问")));
}

}  // namespace
}  // namespace quorvex::workspace
