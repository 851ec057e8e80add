// The prompt dialogs offscreen: answers for every way out, the host-key
// dialog's safe focus, inputs left empty after a submit, and the notes on a
// question asked again.

#include "workspace/auth_prompt.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace quorvex::workspace {
namespace {

struct Recorder {
    std::vector<ssh::PromptAnswer> answers;
    AuthenticationPromptDialog::AnswerCallback callback()
    {
        return [this](ssh::PromptAnswer a) { answers.push_back(std::move(a)); };
    }
};

const ssh::UnknownHostKey kKey{"10.0.0.5", "ssh-ed25519", "SHA256:abc", std::nullopt, 2222};

TEST(HostKeyTexts, UnknownAndChangedWithJumpLine)
{
    EXPECT_EQ(unknown_host_key_text(kKey),
              "主机：10.0.0.5:2222\n算法：ssh-ed25519\nSHA-256 指纹：SHA256:abc\n\n请先确认该指纹来自可信渠道。");
    ssh::ChangedHostKey changed{"h", "ssh-ed25519", {"SHA256:a", "SHA256:b"}, "SHA256:c", "/d/known_hosts", "jump1",
                                22};
    EXPECT_EQ(
        changed_host_key_text(changed),
        "跳板主机：jump1\n主机：h:22\n算法：ssh-ed25519\n已保存指纹：SHA256:a、SHA256:b\n服务器当前指纹：SHA256:c\n\n"
        "连接已阻断。请核验服务器身份后手动处理：/d/known_hosts");
    EXPECT_EQ(prompt_form_title(ssh::Prompts{"   ", "", {}}), "SSH 认证");
    EXPECT_EQ(prompt_form_title(ssh::Prompts{" x ", "", {}}), " x ");
    EXPECT_EQ(prompt_message("  ", std::string("ctx")), "ctx");
    EXPECT_EQ(prompt_message("body", std::string("ctx")), "ctx\n\nbody");
}

TEST(UnknownHostKeyDialog, FocusOnCancelAndEnterDoesNotTrust)
{
    Recorder rec;
    AuthenticationPromptDialog dialog(kKey, std::nullopt, rec.callback());
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    auto* cancel = dialog.findChild<QPushButton*>("host-key-cancel");
    auto* trust = dialog.findChild<QPushButton*>("host-key-trust");
    ASSERT_TRUE(cancel && trust);
    EXPECT_FALSE(trust->isDefault());
    EXPECT_FALSE(cancel->isDefault());
    EXPECT_TRUE(QTest::qWaitFor([&] { return cancel->hasFocus(); }, 1000));
    QTest::keyClick(&dialog, Qt::Key_Return);
    QTest::keyClick(&dialog, Qt::Key_Enter);
    EXPECT_TRUE(rec.answers.empty());
    EXPECT_TRUE(dialog.isVisible());
    QTest::mouseClick(trust, Qt::LeftButton);
    ASSERT_EQ(rec.answers.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<ssh::AcceptHostKey>(rec.answers[0]));
}

TEST(UnknownHostKeyDialog, EscapeAndDestructionAnswerCancelOnce)
{
    Recorder rec;
    {
        AuthenticationPromptDialog dialog(kKey, std::nullopt, rec.callback());
        dialog.show();
        QTest::keyClick(&dialog, Qt::Key_Escape);
    }
    ASSERT_EQ(rec.answers.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<ssh::Cancelled>(rec.answers[0]));
}

TEST(PromptForm, SubmitTakesEveryInputInOrderAndLeavesThemEmpty)
{
    Recorder rec;
    ssh::Prompts question{"", "请回答", {ssh::PromptField{"用户", true}, ssh::PromptField{"密码", false}}};
    AuthenticationPromptDialog dialog(question, std::nullopt, rec.callback());
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("SSH 认证"));
    const auto inputs = dialog.findChildren<QLineEdit*>("ssh-auth-answer");
    ASSERT_EQ(inputs.size(), 2);
    EXPECT_EQ(inputs[0]->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(inputs[1]->echoMode(), QLineEdit::Password);
    QTest::keyClicks(inputs[0], "alice");
    QTest::keyClicks(inputs[1], "s3cret");
    QTest::mouseClick(dialog.findChild<QPushButton*>("ssh-auth-submit"), Qt::LeftButton);
    ASSERT_EQ(rec.answers.size(), 1u);
    const auto& responses = std::get<ssh::Responses>(rec.answers[0]);
    ASSERT_EQ(responses.texts.size(), 2u);
    EXPECT_EQ(responses.texts[0].reveal(), "alice");
    EXPECT_EQ(responses.texts[1].reveal(), "s3cret");
    for (QLineEdit* input : inputs) {
        EXPECT_TRUE(input->text().isEmpty());
        EXPECT_FALSE(input->isUndoAvailable());
    }
}

TEST(PromptForm, EmptySubmitIsResponsesNotCancel)
{
    Recorder rec;
    AuthenticationPromptDialog dialog(ssh::Prompts{"SSH 登录", "请输入登录密码", {ssh::PromptField{"密码", false}}},
                                      std::nullopt, rec.callback());
    dialog.show();
    QTest::mouseClick(dialog.findChild<QPushButton*>("ssh-auth-submit"), Qt::LeftButton);
    ASSERT_EQ(rec.answers.size(), 1u);
    ASSERT_TRUE(std::holds_alternative<ssh::Responses>(rec.answers[0]));
    EXPECT_EQ(std::get<ssh::Responses>(rec.answers[0]).texts.size(), 1u);
}

struct RefusalCase {
    const char* name;
    ssh::Prompts question;
    const char* want;
};
const RefusalCase kRefusalCases[] = {
    {"password", {"SSH 登录", "请输入登录密码", {{"密码", false}}}, "密码不正确，请重新输入"},
    {"passphrase", {"私钥口令", "请输入 /k 的口令", {{"口令", false}}}, "口令不正确，请重新输入"},
    {"keyboard_interactive", {"", "", {{"Password: ", false}}}, "服务器未接受上次的回答，请重新输入"},
    {"two_prompts", {"", "", {{"User", true}, {"Code", false}}}, "服务器未接受上次的回答，请重新输入"},
};
class PromptRefusal : public ::testing::TestWithParam<RefusalCase>
{
};
TEST_P(PromptRefusal, AskedAgainTheFormSaysTheAnswerWasRefusedAndNamesTheHost)
{
    const RefusalCase& c = GetParam();
    Recorder rec;
    const PromptNotes notes{prompt_target_text("web-01", "root", "10.0.0.5", 2222), true};
    AuthenticationPromptDialog dialog(c.question, std::nullopt, rec.callback(), nullptr, notes);
    auto* target = dialog.findChild<QLabel*>("ssh-auth-target");
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->text(), QStringLiteral("连接 web-01（root@10.0.0.5:2222）"));
    auto* refused = dialog.findChild<QLabel*>("ssh-auth-refused");
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->text(), QString::fromUtf8(c.want));

    AuthenticationPromptDialog first(c.question, std::nullopt, rec.callback());
    EXPECT_EQ(first.findChild<QLabel*>("ssh-auth-refused"), nullptr);
    EXPECT_EQ(first.findChild<QLabel*>("ssh-auth-target"), nullptr);
}
INSTANTIATE_TEST_SUITE_P(All, PromptRefusal, ::testing::ValuesIn(kRefusalCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PromptForm, TheLineNamingHostAndUserStaysOnOneLine)
{
    Recorder rec;
    const PromptNotes notes{prompt_target_text("web-01", "root", "192.0.2.10", 22), true};
    AuthenticationPromptDialog dialog(kRefusalCases[0].question, std::nullopt, rec.callback(), nullptr, notes);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    auto* target = dialog.findChild<QLabel*>("ssh-auth-target");
    ASSERT_NE(target, nullptr);
    // A wrapped label is as tall as its lines.
    EXPECT_LT(target->height(), 2 * target->fontMetrics().lineSpacing()) << target->width();
}

} // namespace
} // namespace quorvex::workspace
