// Runs the tests of one executable with a Qt application object and a temporary HOME, so that no
// test reads or writes the user's real files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cstdlib>

#ifdef BRIMLOFT_TEST_GUI
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

int main(int argc, char** argv) {
    ::testing::InitGoogleMock(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests)) {
        return RUN_ALL_TESTS();  // test discovery runs without a display
    }
    QTemporaryDir home;
    if (!home.isValid()) {
        return 2;
    }
    ::setenv("HOME", home.path().toLocal8Bit().constData(), 1);
    // Keep Qt and its plugins away from the real configuration and runtime folders.
    ::setenv("XDG_CONFIG_HOME", (home.path() + "/.config").toLocal8Bit().constData(), 1);
    ::setenv("XDG_DATA_HOME", (home.path() + "/.local/share").toLocal8Bit().constData(), 1);
    ::setenv("XDG_CACHE_HOME", (home.path() + "/.cache").toLocal8Bit().constData(), 1);
    TestApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
