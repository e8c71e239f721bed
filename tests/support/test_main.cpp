// Runs the tests of one executable with a Qt application object and a temporary HOME, so that no
// test reads or writes the user's real files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QTemporaryDir>
#include <clocale>
#include <cstdlib>

#ifdef BRIMLOFT_TEST_GUI
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

namespace {

// Calls still in flight when a test ends resume on the next turns of the event loop and end there
// (their messenger is gone by then), so that no coroutine is left suspended, and leaked, at exit.
class FinishPendingCalls : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override {
        for (int turn = 0; turn < 50; ++turn) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
        }
    }
};

}  // namespace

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
    // As the app's main does: the host's player needs numbers the C way, set before any thread.
    std::setlocale(LC_NUMERIC, "C");
    ::testing::UnitTest::GetInstance()->listeners().Append(new FinishPendingCalls);
    return RUN_ALL_TESTS();
}
