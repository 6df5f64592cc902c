#include "unit/TestSupport.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // ctest sets the platform; this covers a direct run and the test listing at build time.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // Settings, the application folder and the desktop files all go to a folder of the run's
    // own, never to the user's.
    const lockwarden::test::TempDir home;
    const QByteArray folder = QByteArray::fromStdString(home.path().string());
    qputenv("XDG_CONFIG_HOME", folder + "/config");
    qputenv("XDG_DATA_HOME", folder + "/data");
    qputenv("LOCKWARDEN_HOME", folder + "/app");
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        std::filesystem::create_directories(home.path() / "runtime");
        std::filesystem::permissions(home.path() / "runtime", std::filesystem::perms::owner_all);
        qputenv("XDG_RUNTIME_DIR", folder + "/runtime");
    }
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
