// gtest entry for tests that need a QApplication. Runs under the offscreen
// platform unless the environment chooses another one (screenshots use xcb).

#include <gtest/gtest.h>

#include <QApplication>
#include <QtGlobal>

#if defined(_WIN32)
#include <QtPlugin>
// Windows has a static Qt, which holds no plugin unless it is named here.
Q_IMPORT_PLUGIN(QOffscreenIntegrationPlugin)
#endif

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
