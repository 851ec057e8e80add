// Switching the program's language at run time: widgets that show one of the
// program's texts follow at once and come back byte for byte, texts that are
// not the program's are left alone, and model texts formed afterwards are in
// the new language. Qt's own texts (standard buttons) follow as well.

#include "core/text.h"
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
            setText(Quorvex::tr("%1 台主机").arg(3));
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
    composed->setText(Quorvex::tr("%1 台主机").arg(3));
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
