// A library page left open while a take is recorded lists the take once it is saved, whether its
// folder was there to be watched when the page opened or the take made it. Scripted host.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QVBoxLayout>
#include <filesystem>
#include <fstream>

#include "app/application.h"
#include "app_theme/theme.h"
#include "core/sidecar.h"
#include "kiv_ui/theme_scope.h"
#include "library/ui/library_screen.h"
#include "tests/support/run_task.h"
#include "tests/support/scripted_host/scripted_host.h"
#include "tests/support/settle.h"
#include "tests/support/temp_folder.h"
#include "tests/support/temp_home.h"

namespace brimloft {
namespace {

namespace fs = std::filesystem;

class QuietShell : public SystemShell {
  public:
    bool open(const std::string&) override { return true; }
    void reveal(const std::string&) override {}
};

struct Case {
    const char* name;
    bool folderAtOpening;  // the recordings folder is there when the page opens
    bool followed;         // the page is tied to the recorder as the application ties it
};

class LibraryFollowsTakesTest : public ::testing::TestWithParam<Case> {};

TEST_P(LibraryFollowsTakesTest, TakeSavedWhileTheLibraryIsOpenIsListed) {
    const Case& c = GetParam();
    test::TempHome home;
    test::TempFolder cache;
    ChannelMessenger messenger;
    test::ScriptedHost host{messenger};
    MethodChannelCapture capture{messenger};
    PrefsStore prefs;
    const std::string folder = prefs.recordingsFolder();
    if (c.folderAtOpening) {
        fs::create_directories(folder);
    }
    host.answer("permissions", ChannelMap{{"screen", true}, {"mic", true}});
    host.answer("listSources",
                ChannelList{ChannelMap{{"kind", "display"}, {"id", 1}, {"label", "Display 1"}}});
    host.answer("start", {});
    host.on("stop", [&](const ChannelValue&) -> ChannelValue {
        // What the host leaves: the movie, written where the take was asked to go.
        const std::string movie = host.lastArguments("start").asMap().find("path")->asString();
        std::ofstream(movie) << "movie";
        return ChannelMap{{"path", movie}, {"durationMs", 3000}, {"width", 640}, {"height", 360}};
    });
    RecorderStore recorder(capture, prefs, [] {});
    test::runTask(recorder.init());
    ASSERT_EQ(recorder.phase(), RecorderPhase::idle);

    QWidget window;
    kiv::ThemeScope::install(&window, brimloftTheme(kiv::Brightness::light));
    auto* layout = new QVBoxLayout(&window);
    QuietShell shell;
    auto store = std::make_shared<LibraryStore>(folder, cache.file("library.sqlite").string());
    auto* library = new LibraryScreen(store, capture, shell, {});
    layout->addWidget(library);
    if (c.followed) {
        followTakes(recorder, *library);
    }
    QSignalSpy scanned(store.get(), &LibraryStore::changed);
    window.show();
    ASSERT_TRUE(scanned.wait(5000)) << "the page scans when it is first shown";
    ASSERT_TRUE(store->scanned().empty());

    test::runTask(recorder.startRecording());
    ASSERT_EQ(recorder.phase(), RecorderPhase::recording);
    test::runTask(recorder.stopRecording());
    ASSERT_TRUE(recorder.savedPath().has_value()) << recorder.error().value_or("");
    const std::string sidecar = sidecarPathFor(*recorder.savedPath());
    ASSERT_TRUE(fs::exists(sidecar));
    ASSERT_TRUE(test::settle([&] {
        return store->scanned().size() == 1 && store->scanned()[0].sidecarPath == sidecar;
    })) << "rows: "
        << store->scanned().size();
}

INSTANTIATE_TEST_SUITE_P(Folders, LibraryFollowsTakesTest,
                         ::testing::Values(Case{"watchedFolder", true, false},
                                           Case{"watchedAndFollowed", true, true},
                                           Case{"folderMadeByTheTake", false, true}),
                         [](const ::testing::TestParamInfo<Case>& param) {
                             return std::string(param.param.name);
                         });

}  // namespace
}  // namespace brimloft
