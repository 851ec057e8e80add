// The prompt cards offscreen on a window's dialog layer: answers for every
// way out, the host-key card's safe focus, inputs left empty after a
// submit, and the notes on a question asked again.

#include "workspace/auth_prompt.h"

#include "shared/host_key_message.h"
#include "support/dialog_window.h"
#include "ui/dialog_layer.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace quorvex::workspace {
namespace {

// Keeps all answers in a list and not just the latest, so tests can prove that a card answered
// exactly once. The callback holds a pointer to this object, which therefore has to outlive the
// card that uses it.
struct Recorder {
    std::vector<ssh::PromptAnswer> answers;
    PromptAnswerCallback callback()
    {
        return [this](ssh::PromptAnswer a) { answers.push_back(std::move(a)); };
    }
};

// No jump host, and a port other than 22, so the port must come from the question to appear in the
// text.
const ssh::UnknownHostKey kKey{"10.0.0.5", "ssh-ed25519", "SHA256:abc", std::nullopt, 2222};

// A shown window with its dialog layer, and the card under test on it.
struct CardWindow {
    // Before the window: a card still open when the window goes answers into it.
    Recorder rec;
    testing_support::DialogWindow window;
    // Turns null when the dialog is deleted, which lets tests tell a closed card from one that is
    // gone.
    QPointer<ui::Dialog> card;

    // Opens the question on the window's dialog layer and remembers the card. The result is null
    // when no card was opened, so callers assert on it before using card. Without notes, the card
    // is that of a question asked for the first time.
    ui::Dialog* open(const ssh::ConnectionPromptQuestion& question, const PromptNotes& notes = {})
    {
        card = open_prompt_card(window.workspace, question, std::nullopt, rec.callback(), notes);
        return card;
    }
    // Needs a living card, since neither the card nor the label is checked.
    QString title() const { return card->findChild<QLabel*>("dialog-title")->text(); }
    // Tests the pointer before asking the layer, as a deleted card is not on screen either. The
    // const_cast is there because the layer lookup takes a non-const widget while this method is
    // const.
    bool on_screen() const { return card && ui::dialog_layer(&const_cast<ui::RootView&>(window.root))->top() == card; }
    // Delivers pending deleteLater requests at once. Without it a closed card would linger until
    // an event loop got to it, and checks for its destruction or for a late second answer would
    // come too early.
    static void settle() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
};

TEST(HostKeyTexts, UnknownAndChangedWithJumpLine)
{
    EXPECT_EQ(unknown_host_key_text(kKey),
              "主机：10.0.0.5:2222\n算法：ssh-ed25519\nSHA-256 指纹：SHA256:abc\n\n请先确认该指纹来自可信渠道。");
    // With a jump host the text gains a first line naming it, and several saved fingerprints are
    // joined on one line. The unknown-key text above has no such line because its jump host is
    // nullopt.
    ssh::ChangedHostKey changed{"h", "ssh-ed25519", {"SHA256:a", "SHA256:b"}, "SHA256:c", "/d/known_hosts", "jump1",
                                22};
    EXPECT_EQ(
        changed_host_key_text(changed),
        "跳板主机：jump1\n主机：h:22\n算法：ssh-ed25519\n已保存指纹：SHA256:a、SHA256:b\n服务器当前指纹：SHA256:c\n\n"
        "连接已阻断。请核验服务器身份后手动处理：/d/known_hosts");
    // A title of spaces counts as blank and gets the default, but " x " is kept with its spaces:
    // blankness is tested without trimming the result. prompt_message treats a blank body the same
    // way, leaving just the context, and otherwise puts the context first with an empty line
    // between.
    EXPECT_EQ(prompt_form_title(ssh::Prompts{"   ", "", {}}), "SSH 认证");
    EXPECT_EQ(prompt_form_title(ssh::Prompts{" x ", "", {}}), " x ");
    EXPECT_EQ(prompt_message("  ", std::string("ctx")), "ctx");
    EXPECT_EQ(prompt_message("body", std::string("ctx")), "ctx\n\nbody");
}

TEST(UnknownHostKeyCard, FocusOnCancelAndEnterDoesNotTrust)
{
    CardWindow w;
    ASSERT_NE(w.open(kKey), nullptr);
    EXPECT_EQ(w.card->objectName(), "host-key-unknown-dialog");
    EXPECT_EQ(w.card->parentWidget(), ui::dialog_layer(&w.window.root)) << "a card on the window, not a window";
    EXPECT_EQ(w.title(), QStringLiteral("首次连接此主机"));
    auto* cancel = w.card->findChild<QPushButton*>("host-key-cancel");
    auto* trust = w.card->findChild<QPushButton*>("host-key-trust");
    ASSERT_TRUE(cancel && trust);
    EXPECT_EQ(cancel->text(), QStringLiteral("取消"));
    EXPECT_EQ(trust->text(), QStringLiteral("信任并连接"));
    // Focus arrives through the event loop, so the test waits up to a second instead of checking
    // at once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return cancel->hasFocus(); }, 1000));
    // Return and Enter, on the focused button and on the card itself, must neither answer nor
    // close. A user who presses Enter out of habit has then not accepted an unseen key.
    QTest::keyClick(cancel, Qt::Key_Return);
    QTest::keyClick(cancel, Qt::Key_Enter);
    QTest::keyClick(w.card, Qt::Key_Return);
    EXPECT_TRUE(w.rec.answers.empty());
    EXPECT_TRUE(w.on_screen());
    QTest::mouseClick(trust, Qt::LeftButton);
    ASSERT_EQ(w.rec.answers.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<ssh::AcceptHostKey>(w.rec.answers[0]));
    EXPECT_FALSE(w.on_screen());
    // Destroying the card is the moment a fallback Cancel could be sent, so the count is taken
    // again after it.
    w.settle();
    EXPECT_EQ(w.rec.answers.size(), 1u) << "the card going adds no second answer";
}

// Every way out but the confirm button answers Cancel, once.
struct WayOut {
    const char* name;
    // Receives the open card and performs one way of leaving it.
    std::function<void(ui::Dialog&)> leave;
};
const WayOut kWaysOut[] = {
    {"escape", [](ui::Dialog& d) { QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &d, Qt::Key_Escape); }},
    {"close_control", [](ui::Dialog& d) { QTest::mouseClick(d.findChild<QWidget*>("dialog-close"), Qt::LeftButton); }},
    {"cancel_button",
     [](ui::Dialog& d) {
         // The cards name their cancel buttons differently, so the button is found by the
         // "-cancel" suffix. A card without such a button would not be left at all, which is why
         // the test skips that pairing.
         for (auto* b : d.findChildren<QPushButton*>())
             if (b->objectName().endsWith("-cancel"))
                 QTest::mouseClick(b, Qt::LeftButton);
     }},
    {"closed_by_others", [](ui::Dialog& d) { ui::dialog_layer(&d)->close(&d); }},
};
class PromptWayOut : public ::testing::TestWithParam<WayOut>
{
};
TEST_P(PromptWayOut, AnswersCancelOnceForEveryKindOfCard)
{
    // One question of each kind, since the answer on leaving must not depend on which card is
    // shown.
    const ssh::ConnectionPromptQuestion questions[] = {
        kKey,
        ssh::ChangedHostKey{"h", "ssh-ed25519", {"SHA256:a"}, "SHA256:c", "/d/known_hosts", std::nullopt, 22},
        ssh::Prompts{"SSH 登录", "请输入登录密码", {ssh::PromptField{"密码", false}}},
    };
    for (const auto& question : questions) {
        // Wrapping the literal in std::string compares the characters; two const char pointers
        // would be compared by address.
        if (std::holds_alternative<ssh::ChangedHostKey>(question) && GetParam().name == std::string("cancel_button"))
            continue; // the notice has no cancel button
        // A new window and recorder for each question, so the count of one below cannot include an
        // earlier card's answer.
        CardWindow w;
        ASSERT_NE(w.open(question), nullptr);
        GetParam().leave(*w.card);
        // The card pointer is cleared by deletion, not by closing, so the pending deletion has to
        // run before the checks.
        w.settle();
        ASSERT_EQ(w.rec.answers.size(), 1u);
        EXPECT_TRUE(std::holds_alternative<ssh::Cancelled>(w.rec.answers[0]));
        EXPECT_FALSE(w.card) << "the card is gone";
        EXPECT_FALSE(w.window.dialog_open());
    }
}
INSTANTIATE_TEST_SUITE_P(All, PromptWayOut, ::testing::ValuesIn(kWaysOut),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ChangedHostKeyCard, OneDestructiveCloseButtonThatCancels)
{
    CardWindow w;
    ASSERT_NE(w.open(ssh::ChangedHostKey{"h", "ssh-ed25519", {"SHA256:a"}, "SHA256:c", "/d/known_hosts", std::nullopt,
                                         22}),
              nullptr);
    EXPECT_EQ(w.title(), QStringLiteral("服务器主机密钥已变更"));
    // Counts push buttons of any name, so adding a second action to this notice fails the test.
    // The header's close control is not among them: the card has one, yet the count is 1.
    const auto buttons = w.card->findChildren<QPushButton*>();
    ASSERT_EQ(buttons.size(), 1);
    EXPECT_EQ(buttons[0]->objectName(), "host-key-close");
    EXPECT_EQ(buttons[0]->text(), QStringLiteral("关闭"));
    // The style property is what marks the button as destructive.
    EXPECT_EQ(buttons[0]->property("buttonStyle").toString(), "danger");
    QTest::mouseClick(buttons[0], Qt::LeftButton);
    ASSERT_EQ(w.rec.answers.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<ssh::Cancelled>(w.rec.answers[0]));
}

TEST(PromptForm, SubmitTakesEveryInputInOrderAndLeavesThemEmpty)
{
    CardWindow w;
    // The flag after each label decides whether the typed text is shown: true gives a normal
    // field, false a password field. The blank title falls back to the default one.
    ssh::Prompts question{"", "请回答", {ssh::PromptField{"用户", true}, ssh::PromptField{"密码", false}}};
    ASSERT_NE(w.open(question), nullptr);
    EXPECT_EQ(w.title(), QStringLiteral("SSH 认证"));
    const auto inputs = w.card->findChildren<QLineEdit*>("ssh-auth-answer");
    ASSERT_EQ(inputs.size(), 2);
    EXPECT_TRUE(QTest::qWaitFor([&] { return inputs[0]->hasFocus(); }, 1000)) << "typing goes to the first answer";
    EXPECT_EQ(inputs[0]->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(inputs[1]->echoMode(), QLineEdit::Password);
    QTest::keyClicks(inputs[0], "alice");
    QTest::keyClicks(inputs[1], "s3cret");
    QTest::mouseClick(w.card->findChild<QPushButton*>("ssh-auth-submit"), Qt::LeftButton);
    ASSERT_EQ(w.rec.answers.size(), 1u);
    // std::get throws if the answer is a Cancelled, so a wrong kind fails the test here.
    const auto& responses = std::get<ssh::Responses>(w.rec.answers[0]);
    ASSERT_EQ(responses.texts.size(), 2u);
    EXPECT_EQ(responses.texts[0].reveal(), "alice");
    EXPECT_EQ(responses.texts[1].reveal(), "s3cret");
    // Read before settle, which could delete the inputs along with the card. An empty field is not
    // enough: with undo history left, the typed password could be brought back into it.
    for (QLineEdit* input : inputs) {
        EXPECT_TRUE(input->text().isEmpty());
        EXPECT_FALSE(input->isUndoAvailable());
    }
}

TEST(PromptForm, EnterInAnAnswerSubmitsAndAnEmptySubmitIsResponsesNotCancel)
{
    CardWindow w;
    ASSERT_NE(w.open(ssh::Prompts{"SSH 登录", "请输入登录密码", {ssh::PromptField{"密码", false}}}), nullptr);
    auto* input = w.card->findChild<QLineEdit*>("ssh-auth-answer");
    ASSERT_NE(input, nullptr);
    // Return is pressed with nothing typed. The result is still Responses with one text for the
    // one prompt, because an empty password is an answer the server may be given, while Cancelled
    // ends the question.
    QTest::keyClick(input, Qt::Key_Return);
    ASSERT_EQ(w.rec.answers.size(), 1u);
    ASSERT_TRUE(std::holds_alternative<ssh::Responses>(w.rec.answers[0]));
    EXPECT_EQ(std::get<ssh::Responses>(w.rec.answers[0]).texts.size(), 1u);
    EXPECT_FALSE(w.on_screen());
}

TEST(PromptForm, NoPromptsGiveAnEmptyListAndABlankMessageNoText)
{
    CardWindow w;
    // A server may send a round without prompts. The form still opens and needs a submit, and that
    // gives a Responses holding no texts. The message of spaces produces no label, so no blank gap
    // is left on the card.
    ASSERT_NE(w.open(ssh::Prompts{"  ", "   ", {}}), nullptr);
    EXPECT_EQ(w.card->findChild<QLabel*>("ssh-auth-message"), nullptr);
    QTest::mouseClick(w.card->findChild<QPushButton*>("ssh-auth-submit"), Qt::LeftButton);
    ASSERT_EQ(w.rec.answers.size(), 1u);
    EXPECT_TRUE(std::get<ssh::Responses>(w.rec.answers[0]).texts.empty());
}

TEST(PromptCard, WithoutADialogLayerTheQuestionIsCancelledAtOnce)
{
    // A plain widget has no dialog layer above it, so there is nowhere to put a card.
    QWidget bare;
    Recorder rec;
    // The callback runs before the call returns, so a caller waiting for an answer is not left
    // hanging. Code using it must be ready for an answer before it has received the null pointer.
    EXPECT_EQ(open_prompt_card(&bare, kKey, std::nullopt, rec.callback()), nullptr);
    ASSERT_EQ(rec.answers.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<ssh::Cancelled>(rec.answers[0]));
}

struct RefusalCase {
    const char* name;
    ssh::Prompts question;
    const char* want;
};
// The two rows with a title of their own get wording that names the secret, password or
// passphrase. A lone "Password: " label under a blank title does not: it gets the general text, as
// do two prompts, where it is unknown which answer was refused.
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
    {
        // The inner scope removes the first window and its card before the second one is opened.
        CardWindow w;
        const PromptNotes notes{prompt_target_text("web-01", "root", "10.0.0.5", 2222), true};
        ASSERT_NE(w.open(c.question, notes), nullptr);
        auto* target = w.card->findChild<QLabel*>("ssh-auth-target");
        ASSERT_NE(target, nullptr);
        EXPECT_EQ(target->text(), QStringLiteral("连接 web-01（root@10.0.0.5:2222）"));
        auto* refused = w.card->findChild<QLabel*>("ssh-auth-refused");
        ASSERT_NE(refused, nullptr);
        EXPECT_EQ(refused->text(), QString::fromUtf8(c.want));
    }
    // The same question without notes must show neither label, so a first attempt does not claim a
    // refusal.
    CardWindow first;
    ASSERT_NE(first.open(c.question), nullptr);
    EXPECT_EQ(first.card->findChild<QLabel*>("ssh-auth-refused"), nullptr);
    EXPECT_EQ(first.card->findChild<QLabel*>("ssh-auth-target"), nullptr);
}
INSTANTIATE_TEST_SUITE_P(All, PromptRefusal, ::testing::ValuesIn(kRefusalCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PromptCard, LongLinesStayOnTheirLinesInsideTheCard)
{
    CardWindow w;
    // Host and user are of ordinary length, so the line is expected to fit the card without
    // wrapping. Fewer than two line heights means it stayed on one line.
    const PromptNotes notes{prompt_target_text("web-01", "root", "192.0.2.10", 22), true};
    ASSERT_NE(w.open(kRefusalCases[0].question, notes), nullptr);
    auto* target = w.card->findChild<QLabel*>("ssh-auth-target");
    ASSERT_NE(target, nullptr);
    // A wrapped label is as tall as its lines.
    EXPECT_LT(target->height(), 2 * target->fontMetrics().lineSpacing()) << target->width();
}

// The fingerprint a user compares stands whole on its own line, selectable,
// inside the card, also in the smallest window; the text around it is not cut.
TEST(HostKeyCards, EveryFingerprintStandsWholeOnItsOwnLineInASmallWindow)
{
    // Three different full-length fingerprints, so that the width check is realistic and a swapped
    // order shows up in the text comparison.
    const std::string a = "SHA256:mVPwvbn2QZc9VxWkGuzO4b6Sx4zS4dE8Vq1RkVpvWmI";
    const std::string b = "SHA256:9AVywMc0Qw+/ZbT1rXk3J8yHn5L2pFqKd7sGeWuVoIA";
    const std::string c = "SHA256:Zb0pQx7Wc3Yh1Jk9Lm2Nn4Rr6Tt8Vv0Xx2Zz4Bb6Dd8";
    const ssh::ConnectionPromptQuestion questions[] = {
        ssh::UnknownHostKey{"10.0.0.5", "ssh-ed25519", a, std::string("jump（1.2.3.4:22）"), 22},
        ssh::ChangedHostKey{"h", "ssh-ed25519", {a, b}, c, "/d/known_hosts", std::nullopt, 22},
    };
    for (const auto& question : questions) {
        CardWindow w;
        // The size is set before the card opens, so its first layout already happens in the small
        // window.
        w.window.root.resize(960, 600);
        ASSERT_NE(w.open(question, {}), nullptr);
        // Gives the event loop time to finish the layout; the geometry read below would otherwise
        // be provisional.
        QTest::qWait(20);
        auto* message = w.card->findChild<shared::HostKeyMessage*>("ssh-auth-message");
        ASSERT_NE(message, nullptr);
        const auto lines = message->findChildren<QLabel*>("host-key-fingerprint");
        const bool unknown = std::holds_alternative<ssh::UnknownHostKey>(question);
        // The unknown key has one fingerprint. The changed key has two saved ones and the server's
        // current one, which makes three labels.
        ASSERT_EQ(lines.size(), unknown ? 1 : 3);
        for (QLabel* line : lines) {
            SCOPED_TRACE(line->text().toStdString());
            EXPECT_FALSE(line->wordWrap());
            EXPECT_TRUE(line->textInteractionFlags() & Qt::TextSelectableByMouse);
            // A label narrower than its text would cut it off without any sign in text(), so the
            // drawn width is measured.
            EXPECT_GE(line->width(), line->fontMetrics().horizontalAdvance(line->text())) << "not squeezed";
            // The label may be nested several widgets deep, so its corner is mapped to card
            // coordinates before the two rectangles are compared.
            const QRect in_card(line->mapTo(w.card, QPoint(0, 0)), line->size());
            EXPECT_TRUE(w.card->rect().contains(in_card)) << "nothing cut at the card's edge";
        }
        // The order carries meaning: the saved fingerprints come first, in the given order, and
        // the current one last.
        EXPECT_EQ(lines[0]->text(), QString::fromStdString(a));
        if (!unknown) {
            EXPECT_EQ(lines[1]->text(), QString::fromStdString(b));
            EXPECT_EQ(lines[2]->text(), QString::fromStdString(c));
        }
        EXPECT_LE(w.card->geometry().right(), w.window.root.width());
        // The paragraphs are as tall as their wrapped lines.
        for (QLabel* text : message->findChildren<QLabel*>("host-key-text"))
            EXPECT_GE(text->height(), text->heightForWidth(text->width())) << text->text().toStdString();
        // The message is spread over several labels, but its text() must still equal the plain
        // text form, so the two presentations cannot drift apart.
        EXPECT_EQ(message->text().toStdString(),
                  unknown ? unknown_host_key_text(std::get<ssh::UnknownHostKey>(question))
                          : changed_host_key_text(std::get<ssh::ChangedHostKey>(question)));
    }
}

// OpenSSH's PAM bridge puts the modules' messages into the next prompt.
struct SplitCase {
    const char* name;
    std::string prompt;
    // The text part is shown above the field, the label part next to it.
    PromptFieldText expected;
};
// The split is at the last newline that still has something after it. "Notice\n\n\nCode: " gives
// "Notice" and "Code: ", the blank lines being dropped. "Password:\n" stays whole, because
// splitting at its end would leave the field without a label. The label keeps its trailing space.
const SplitCase kSplitCases[] = {
    {"OneLine", "Password: ", {"", "Password: "}},
    {"MessagesFirst", "Your password has expired.\nChanging password for root.\nNew password: ",
     {"Your password has expired.\nChanging password for root.", "New password: "}},
    {"BlankLinesBetween", "Notice\n\n\nCode: ", {"Notice", "Code: "}},
    {"EndsWithANewline", "Password:\n", {"", "Password:\n"}},
    {"LeadingNewlineOnly", "\nCode: ", {"", "Code: "}},
    {"Empty", "", {"", ""}},
};
class PromptFieldSplit : public ::testing::TestWithParam<SplitCase>
{
};
TEST_P(PromptFieldSplit, TextAboveLabelOnItsLastLine)
{
    // Text and label are compared separately, so a failure shows which half went wrong.
    const PromptFieldText got = split_prompt_field(GetParam().prompt);
    EXPECT_EQ(got.text, GetParam().expected.text);
    EXPECT_EQ(got.label, GetParam().expected.label);
}
INSTANTIATE_TEST_SUITE_P(All, PromptFieldSplit, ::testing::ValuesIn(kSplitCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A password change explained at length (PAM's expiry notice, then the new
// password twice): the text scrolls and the answer fields stay on the card,
// in the smallest window and the usual one. The notice comes in the
// instruction, or, as OpenSSH's sshd sends it, inside the prompt.
TEST(PromptForm, ALongRoundScrollsItsTextAndKeepsTheAnswerFieldsInView)
{
    std::string instructions = "WARNING: Your password has expired.\nYou must change your password now and login again!";
    // Two opening lines and thirty rules make 32 lines, more than the card can show without
    // scrolling even in the larger window.
    for (int i = 1; i <= 30; ++i)
        instructions += "\nPassword rule " + std::to_string(i) + ": at least one more character class than before.";
    struct Round {
        ssh::Prompts question;
        std::vector<std::string> labels;
    };
    // Both rounds carry the same long text. The first has it as the instruction above three
    // prompts; the second has it inside a single prompt, where just the last line may remain as
    // the field's label.
    const Round rounds[] = {
        {{"Password change", instructions,
          {{"Current password: ", false}, {"New password: ", false}, {"Retype new password: ", false}}},
         {"Current password: ", "New password: ", "Retype new password: "}},
        {{"", "", {{instructions + "\nChanging password for root.\nEnter new password: ", false}}},
         {"Enter new password: "}},
    };
    for (const Round& round : rounds)
        for (const QSize size : {QSize(960, 600), QSize(1280, 800)}) {
            SCOPED_TRACE(std::to_string(size.width()) + " " + round.labels.front());
            CardWindow w;
            w.window.root.resize(size);
            // The target and refusal notes are switched on as well, since they take height away
            // from the text and the fields.
            ASSERT_NE(w.open(round.question, {prompt_target_text("web-01", "root", "10.0.0.5", 22), true}), nullptr);
            QTest::qWait(20);
            EXPECT_TRUE(QRect(QPoint(0, 0), size).contains(w.card->geometry())) << "the card inside the window";
            const auto inputs = w.card->findChildren<QLineEdit*>("ssh-auth-answer");
            ASSERT_EQ(static_cast<std::size_t>(inputs.size()), round.labels.size());
            for (std::size_t i = 0; i < round.labels.size(); ++i) {
                // The inputs are expected in the order of the prompts, so index i picks both the
                // field and its label.
                QLineEdit* input = inputs[static_cast<qsizetype>(i)];
                EXPECT_TRUE(input->isVisible());
                const QRect in_card(input->mapTo(w.card, QPoint(0, 0)), input->size());
                EXPECT_TRUE(w.card->rect().contains(in_card)) << "answer field at y " << in_card.y();
                // A layout short of room may shrink a field below a usable height while it still
                // counts as visible, so the height is checked too.
                EXPECT_GE(input->height(), input->minimumSizeHint().height()) << "not squeezed";
                auto* form = input->parentWidget()->findChild<QFormLayout*>();
                ASSERT_NE(form, nullptr);
                // The label is looked up through the form layout, which proves that it belongs to
                // this field and not merely that it exists somewhere on the card.
                auto* label = qobject_cast<QLabel*>(form->labelForField(input));
                ASSERT_NE(label, nullptr);
                EXPECT_EQ(label->text().toStdString(), round.labels[i]);
                // The width is measured without the prompt's trailing space, which need not fit.
                EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text().trimmed()))
                    << "the label is read whole";
            }
            auto* message = w.card->findChild<QLabel*>("ssh-auth-message");
            ASSERT_NE(message, nullptr);
            const std::string shown = message->text().toStdString();
            // A prefix test, because the second round adds the line "Changing password for root."
            // after the shared text.
            EXPECT_TRUE(shown.starts_with(instructions)) << "the whole text, nothing cut";
            auto* body = w.card->findChild<QScrollArea*>("dialog-body");
            ASSERT_NE(body, nullptr);
            EXPECT_TRUE(body->isAncestorOf(message));
            // The text is inside the scroll area and the fields are outside it, so scrolling
            // through a long notice cannot move them out of view.
            EXPECT_FALSE(body->isAncestorOf(inputs.front())) << "the fields do not scroll away";
            // A maximum above 0 means the content is taller than the visible part. If the text
            // ever fitted, the test would no longer cover scrolling, and this line would say so.
            EXPECT_GT(body->verticalScrollBar()->maximum(), 0) << "the text scrolls";
            // Focus may have arrived during the earlier wait; if not, it gets up to another
            // second.
            EXPECT_TRUE(inputs.front()->hasFocus() || QTest::qWaitFor([&] { return inputs.front()->hasFocus(); }, 1000));
        }
}

} // namespace
} // namespace quorvex::workspace
