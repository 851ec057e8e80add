// Switching the program's language at run time: widgets that show one of the
// program's texts follow at once and come back byte for byte, texts that are
// not the program's are left alone, and model texts formed afterwards are in
// the new language. Qt's own texts (standard buttons) follow as well.

#include "core/text.h"
#include "explorer/transfer_rules.h"
#include "host/host_tree.h"
#include "ui/kit.h"
#include "ui/text.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

namespace quorvex::ui {
namespace {

// Counts the LanguageChange events a view receives, as a view that composes
// its texts would rebuild them there.
class Recomposing : public QLabel
{
public:
    int changes = 0;

protected:
    void changeEvent(QEvent* event) override
    {
        QLabel::changeEvent(event);
        if (event->type() == QEvent::LanguageChange) {
            ++changes;
            setText(Quorvex::tr("%n 台主机", nullptr, 3));
        }
    }
};

class TranslationTest : public testing::Test
{
protected:
    void SetUp() override { Kit::init().set_locale(QStringLiteral("zh-CN")); }
    void TearDown() override { Kit::init().set_locale(QStringLiteral("zh-CN")); }
};

TEST_F(TranslationTest, WidgetsSwitchAndComeBackExactly)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* label = new QLabel(Quorvex::tr("设置"));
    auto* button = new QPushButton(Quorvex::tr("测试连接"));
    button->setToolTip(Quorvex::tr("关闭"));
    auto* edit = new QLineEdit;
    edit->setPlaceholderText(Quorvex::tr("搜索主机"));
    edit->setText(Quorvex::tr("设置")); // typed by the user: never touched
    auto* combo = new QComboBox;
    combo->addItem(Quorvex::tr("深色"));
    combo->addItem(QStringLiteral("我的主机")); // not one of the program's texts
    auto* composed = new Recomposing;
    composed->setText(Quorvex::tr("%n 台主机", nullptr, 3));
    for (QWidget* w : {static_cast<QWidget*>(label), static_cast<QWidget*>(button), static_cast<QWidget*>(edit),
                       static_cast<QWidget*>(combo), static_cast<QWidget*>(composed)})
        layout->addWidget(w);

    Kit::init().set_locale(QStringLiteral("en"));
    QCoreApplication::sendPostedEvents(); // the LanguageChange that Qt posts
    EXPECT_EQ(label->text(), "Settings");
    EXPECT_EQ(button->text(), "Test connection");
    EXPECT_EQ(button->toolTip(), "Close");
    EXPECT_EQ(edit->placeholderText(), "Search hosts");
    EXPECT_EQ(edit->text(), "设置");
    EXPECT_EQ(combo->itemText(0), "Dark");
    EXPECT_EQ(combo->itemText(1), "我的主机");
    EXPECT_EQ(composed->text(), "3 hosts");
    EXPECT_EQ(composed->changes, 1);

    // Made while English is in effect, then switched back.
    auto* later = new QLabel(Quorvex::tr("凭据"));
    layout->addWidget(later);
    EXPECT_EQ(later->text(), "Credentials");

    Kit::init().set_locale(QStringLiteral("zh-CN"));
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(label->text(), "设置");
    EXPECT_EQ(button->text(), "测试连接");
    EXPECT_EQ(button->toolTip(), "关闭");
    EXPECT_EQ(edit->placeholderText(), "搜索主机");
    EXPECT_EQ(combo->itemText(0), "深色");
    EXPECT_EQ(composed->text(), "3 台主机");
    EXPECT_EQ(later->text(), "凭据");
}

TEST_F(TranslationTest, ModelTextsFollowTheLanguageWhenFormed)
{
    EXPECT_EQ(ModelText::tr("连接超时"), "连接超时");
    Kit::init().set_locale(QStringLiteral("en"));
    EXPECT_EQ(ModelText::tr("连接超时"), "Connection timed out");
    EXPECT_EQ(ModelText::tr("无法监听 %1：%2", {"127.0.0.1:80", "busy"}), "Cannot listen on 127.0.0.1:80: busy");
    EXPECT_EQ(ModelText::tr("下载", "the Downloads folder"), "Downloads");
    EXPECT_EQ(Kit::text(KitText::Cancel), "Cancel");
    Kit::init().set_locale(QStringLiteral("zh-CN"));
    EXPECT_EQ(ModelText::tr("连接超时"), "连接超时");
    EXPECT_EQ(Kit::text(KitText::Cancel), "取消");
}

// A text that carries a count: the English form follows the count, and the
// Chinese is the source with the count in it.
TEST_F(TranslationTest, CountedTextsTakeTheFormTheirCountAsks)
{
    struct Case {
        long long count;
        const char* chinese;
        const char* english;
    };
    const Case items[] = {{0, "0 个项目", "0 items"}, {1, "1 个项目", "1 item"}, {2, "2 个项目", "2 items"}};
    for (const Case& c : items) {
        EXPECT_EQ(ModelText::tr("%n 个项目", nullptr, c.count), c.chinese);
        EXPECT_EQ(Quorvex::tr("%n 台主机", nullptr, static_cast<int>(c.count)),
                  QString::fromStdString(c.chinese).replace("个项目", "台主机"));
    }
    const auto heading = [](long long folders, long long files) {
        return ModelText::tr(
            "上传 %n 个项目（%1、%2）到 %3", nullptr, folders + files,
            {ModelText::tr("%n 个文件夹", nullptr, folders), ModelText::tr("%n 个文件", nullptr, files), "web"});
    };
    EXPECT_EQ(heading(1, 2), "上传 3 个项目（1 个文件夹、2 个文件）到 web");

    Kit::init().set_locale(QStringLiteral("en"));
    for (const Case& c : items) {
        EXPECT_EQ(ModelText::tr("%n 个项目", nullptr, c.count), c.english);
        EXPECT_EQ(Quorvex::tr("%n 台主机", nullptr, static_cast<int>(c.count)),
                  QString::fromStdString(c.english).replace("item", "host"));
    }
    EXPECT_EQ(heading(1, 2), "Upload 3 items (1 folder, 2 files) to web");
    EXPECT_EQ(heading(2, 1), "Upload 3 items (2 folders, 1 file) to web");
    EXPECT_EQ(ModelText::tr("将在 %n 秒后重连（%1/3）", nullptr, 1, {"1"}), "Reconnecting in 1 second (1/3)");
    EXPECT_EQ(ModelText::tr("将在 %n 秒后重连（%1/3）", nullptr, 3, {"2"}), "Reconnecting in 3 seconds (2/3)");
}

// Texts put together from counted sentences and counted pieces, as the
// delete confirmations and the transfer dialog show them: each count in its
// own number, English sentences apart, Chinese exactly as before.
TEST_F(TranslationTest, ComposedCountedTextsReadRightInBothLanguages)
{
    using explorer::TransferDirection;
    const explorer::TransferSource file{"/a/x", "/a", "x", false}, folder{"/a/d", "/a", "d", true};
    const auto host_body = [] { return host::delete_host_body(true, 1, 1, 2); };
    const auto group_body = [] { return host::delete_group_body(3, 1, false, 0, 0, 1); };
    const auto heading = [&] {
        return explorer::transfer_heading(TransferDirection::Upload, {folder, file, file}, "web");
    };
    const std::string chinese_host = host_body(), chinese_group = group_body(), chinese_heading = heading();
    EXPECT_EQ(chinese_host,
              "会一并关闭该主机已打开的终端和 SFTP 标签。将停止 1 个传输批次并保留续传进度。"
              "将同时删除经由该主机的 1 条端口转发。有 2 台主机把它用作跳板主机，删除后要重新选择跳板主机才能连接。");
    EXPECT_EQ(chinese_group, "将同时删除其中的 3 台主机和 1 个子分组。"
                             "分组外有 1 台主机经由这些主机跳转，删除后要重新选择跳板主机才能连接。");
    EXPECT_EQ(chinese_heading, "上传 3 个项目（1 个文件夹、2 个文件）到 web");

    Kit::init().set_locale(QStringLiteral("en"));
    EXPECT_EQ(host_body(), "Terminal and SFTP tabs open for this host are closed as well. "
                           "1 transfer batch will be stopped; its progress is kept for resuming. "
                           "1 port forward through this host is deleted as well. "
                           "2 hosts use it as a jump host and need a new jump host before they can connect.");
    EXPECT_EQ(group_body(), "Its 3 hosts and 1 subgroup are deleted as well. 1 host outside the group jumps through "
                            "these hosts and needs a new jump host before it can connect.");
    EXPECT_EQ(heading(), "Upload 3 items (1 folder, 2 files) to web");
    EXPECT_EQ(explorer::transfer_count_text({file}), "1 file");
    EXPECT_EQ(explorer::transfer_count_text({folder, folder}), "2 folders");

    Kit::init().set_locale(QStringLiteral("zh-CN"));
    EXPECT_EQ(host_body(), chinese_host);
    EXPECT_EQ(group_body(), chinese_group);
    EXPECT_EQ(heading(), chinese_heading);
}

TEST_F(TranslationTest, QtsOwnTextsFollowTheLanguage)
{
    QDialogButtonBox buttons(QDialogButtonBox::Cancel | QDialogButtonBox::Open);
    // Chinese at start-up, from Debian's translations of Qt.
    EXPECT_EQ(buttons.button(QDialogButtonBox::Cancel)->text(), "取消");
    EXPECT_EQ(buttons.button(QDialogButtonBox::Open)->text(), "打开");
    Kit::init().set_locale(QStringLiteral("en"));
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(buttons.button(QDialogButtonBox::Cancel)->text(), "Cancel");
    EXPECT_EQ(buttons.button(QDialogButtonBox::Open)->text(), "Open");
    EXPECT_EQ(QLocale().language(), QLocale::English); // Qt's locale-dependent texts
    Kit::init().set_locale(QStringLiteral("zh-CN"));
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(buttons.button(QDialogButtonBox::Cancel)->text(), "取消");
    EXPECT_EQ(QLocale().language(), QLocale::Chinese);
}

} // namespace
} // namespace quorvex::ui
