// Renders every screen that exists, in the states that matter, light and dark, to PNG files:
//   shots <output folder>
// The screens run on a scripted capture host, under the offscreen platform when there is no
// display.
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QItemSelectionModel>
#include <QLinearGradient>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>

#include "ai_keys/ai_key_store.h"
#include "app_shell/brimloft_app.h"
#include "app_shell/page_stack.h"
#include "app_core/prefs_store.h"
#include "app_theme/theme.h"
#include "base/files.h"
#include "base/home_paths.h"
#include "base/start_detached.h"
#include "base/system_shell.h"
#include "base/time_text.h"
#include "core/sidecar.h"
#include "kiv_ui/byokey_panel.h"
#include "kiv_ui/theme_scope.h"
#include "library/ui/library_screen.h"
#include "recording/ui/recorder_palette.h"
#include "recording/ui/recording_indicator.h"
#include "recording/recorder_store.h"
#include "recording/ui/source_tile.h"
#include "recording/ui/countdown_overlay.h"
#include "settings/drive_panel.h"
#include "settings/settings_screen.h"
#include "sharing/drive_client.h"
#include "sharing/google_auth.h"
#include "storyboard/ui/assist_dialog.h"
#include "storyboard/ui/handoff_sheet.h"
#include "storyboard/ui/storyboard_screen.h"
#include "storyboard/storyboard_store.h"
#include "tests/support/scripted_host/scripted_host.h"
#include "tests/support/scripted_host/stills.h"

namespace brimloft::shots {
namespace {

using namespace std::chrono;

// Runs a store operation to its end; failures are part of some states and are ignored here.
void finish(QCoro::Task<void> task) {
    QCoro::waitFor([](QCoro::Task<void> inner) -> QCoro::Task<void> {
        try {
            co_await std::move(inner);
        } catch (const std::exception&) {
        }
    }(std::move(task)));
}

// Lets queued work (channel replies, thumbnails, layouts) settle.
void settle(int turns = 50) {
    for (int turn = 0; turn < turns; ++turn) {
        QCoreApplication::processEvents();
    }
}

// A still that looks like a screen: a gradient with a window on it.
QByteArray fakeStill(QColor from, QColor to) {
    QImage image(360, 203, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 360, 203);
    gradient.setColorAt(0, from);
    gradient.setColorAt(1, to);
    painter.fillRect(image.rect(), gradient);
    painter.fillRect(QRect(60, 40, 200, 120), QColor(250, 250, 250));
    painter.fillRect(QRect(60, 40, 200, 16), QColor(60, 60, 70));
    painter.end();
    return test::pngOf(image);
}

class NoShell : public SystemShell {
  public:
    bool open(const std::string&) override { return true; }
    void reveal(const std::string&) override {}
};

// One screen in one state: everything a palette needs, on a fresh scripted host.
struct Scene {
    explicit Scene(kiv::Brightness brightness) {
        host.answer("permissions", ChannelMap{{"screen", true}, {"mic", true}, {"camera", true}});
        host.answer(
            "listSources",
            ChannelList{
                ChannelMap{{"kind", "display"}, {"id", 1}, {"label", "Display 1 (1920×1080)"}},
                ChannelMap{{"kind", "display"}, {"id", 2}, {"label", "Display 2 (2560×1440)"}},
                ChannelMap{{"kind", "window"}, {"id", 71}, {"label", "Terminal — ~/src"}},
                ChannelMap{{"kind", "window"}, {"id", 72}, {"label", "Quarterly report.odp"}}});
        host.on("sourceThumbnail", [](const ChannelValue& arguments) -> ChannelValue {
            const bool window = arguments.asMap().find("kind")->asString() == "window";
            return window ? fakeStill(QColor(40, 90, 160), QColor(120, 180, 220))
                          : fakeStill(QColor(190, 80, 60), QColor(240, 180, 120));
        });
        host.answer(
            "listSoundDevices",
            ChannelMap{
                {"reachable", true},
                {"microphones",
                 ChannelList{ChannelMap{{"id", "alsa_input.pci-0000_00_1f.3.analog-stereo"},
                                        {"label", "Built-in Audio Analog Stereo"}},
                             ChannelMap{{"id", "alsa_input.usb-Blue_Yeti-00.analog-stereo"},
                                        {"label", "Yeti Stereo Microphone Analog Stereo"}}}},
                {"outputs",
                 ChannelList{ChannelMap{{"id", "alsa_output.pci-0000_00_1f.3.analog-stereo.monitor"},
                                        {"label", "Built-in Audio Analog Stereo"}},
                             ChannelMap{{"id", "alsa_output.hdmi-stereo.monitor"},
                                        {"label", "HDMI / DisplayPort"}}}}});
        for (const char* method :
             {"start", "pause", "resume", "cameraOverlay", "setWindow", "watchLevels"}) {
            host.answer(method, {});
        }
        window.resize(420, 640);
        kiv::ThemeScope::install(&window, brimloftTheme(brightness));
        // Wired as the application wires it: every screen is there, so every control is enabled.
        palette =
            new RecorderPalette(store, shell,
                                PaletteNavigation{.openLibrary = [] {},
                                                  .openSettings = [] {},
                                                  .openStoryboard = [](const std::string&) {}});
        window.pages().setHome(palette);
        window.show();
    }

    void initIdle() {
        finish(store.init());
        settle();
    }
    void startTake() {
        initIdle();
        finish(store.startRecording());
    }
    // Stops the take as the host would, with a one-minute 1080p movie (not written: the card
    // only names it).
    void saveTake() {
        const QTemporaryDir movies;
        const std::string movie =
            movies.path().toStdString() + "/Brimloft 2025-02-03 at 09.05.07.mp4";
        host.answer(
            "stop",
            ChannelMap{{"path", movie}, {"durationMs", 61000}, {"width", 1920}, {"height", 1080}});
        finish(store.stopRecording());
    }

    WallTime now = sys_days{year{2025} / February / 3} + 9h + 5min + 7s;
    ChannelMessenger messenger;
    test::ScriptedHost host{messenger};
    MethodChannelCapture capture{messenger};
    PrefsStore prefs;
    RecorderStore store{capture, prefs, [] {}, [this] { return now; }};
    NoShell shell;
    BrimloftApp window;
    RecorderPalette* palette = nullptr;
};

// The library over a recordings folder of its own, on a scripted capture host.
struct LibraryScene {
    explicit LibraryScene(kiv::Brightness brightness) {
        host.on("thumbnail", [](const ChannelValue& arguments) -> ChannelValue {
            const auto hue =
                qHash(QString::fromStdString(arguments.asMap().find("path")->asString())) % 360;
            return fakeStill(QColor::fromHsv(int(hue), 130, 150),
                             QColor::fromHsv(int(hue + 40) % 360, 90, 230));
        });
        window.resize(980, 700);
        kiv::ThemeScope::install(&window, brimloftTheme(brightness));
        new QVBoxLayout(&window);
        window.layout()->setContentsMargins(0, 0, 0, 0);
    }

    // A recording `minutesAgo` old: its movie (empty: the host here is scripted) and its sidecar.
    void add(const std::string& base, std::optional<std::string> title, int minutesAgo,
             int segments, bool exported) {
        Sidecar sidecar{.file = base + ".mp4", .durationMs = 245000, .aiTitle = std::move(title)};
        sidecar.extra["createdAt"] =
            isoUtc(std::chrono::system_clock::now() - std::chrono::minutes(minutesAgo));
        for (int i = 0; i < segments; ++i) {
            const std::string id = "seg_0" + std::to_string(i + 1);
            // The take in equal parts, the last one left out of the cut when there are several.
            const std::int64_t part = sidecar.durationMs / segments;
            const bool cutOut = segments > 1 && i == segments - 1;
            sidecar.segments.push_back(Segment{.id = id,
                                               .sourceInMs = i * part,
                                               .sourceOutMs = (i + 1) * part,
                                               .state = cutOut ? "deleted" : "kept"});
            if (!cutOut) {
                sidecar.order.push_back(id);
            }
        }
        if (exported) {
            sidecar.extra["handoff"] = {
                {"exports", nlohmann::ordered_json::array({{{"kind", "file"}}})}};
        }
        const std::filesystem::path root(folder.path().toStdString());
        replaceFileAtomically(root / (base + ".mp4"), "");
        writeSidecarFile(root / (base + ".showfile.json"), sidecar);
        std::filesystem::last_write_time(
            root / (base + ".showfile.json"),
            std::filesystem::file_time_type::clock::now() - std::chrono::minutes(minutesAgo));
    }

    // A sidecar cut off in the middle, beside its movie: a recording the library cannot read.
    void damage(const std::string& base) {
        const std::filesystem::path root(folder.path().toStdString());
        replaceFileAtomically(root / (base + ".mp4"), "");
        replaceFileAtomically(root / (base + ".showfile.json"), R"({"media": {"file": "Brim)");
    }

    void open(const std::string& query = {}) {
        // No index: each shot reads its few sidecars.
        auto store = std::make_shared<LibraryStore>(folder.path().toStdString(), std::string());
        auto* screen = new LibraryScreen(
            store, capture, shell,
            LibraryNavigation{.close = [] {},
                              .openStoryboard = [](const LibraryEntry&, std::function<void()>) {}});
        window.layout()->addWidget(screen);
        window.show();
        settle(200);
        if (!query.empty()) {
            screen->findChild<QLineEdit*>("librarySearch")->setText(QString::fromStdString(query));
        }
        settle(200);
    }

    QTemporaryDir folder;
    ChannelMessenger messenger;
    test::ScriptedHost host{messenger};
    MethodChannelCapture capture{messenger};
    NoShell shell;
    QWidget window;
};

// The editor on a recording of a talk, over a scripted capture host and player.
struct EditorScene {
    explicit EditorScene(kiv::Brightness brightness, bool withPlayerView = false) {
        host.on("thumbnail", [](const ChannelValue& arguments) -> ChannelValue {
            const auto at = arguments.asMap().find("atMs")->asInt();
            const int hue = static_cast<int>((at / 500) * 37 % 360);
            return fakeStill(QColor::fromHsv(hue, 140, 170),
                             QColor::fromHsv((hue + 60) % 360, 90, 230));
        });
        for (const char* method : {"load", "seek", "play", "pause", "stop"}) {
            player.answer(method, {});
        }
        Sidecar sidecar{.generator = "brimloft/0.1.0",
                        .file = "Brimloft 2025-02-03 at 09.05.07.mp4",
                        .durationMs = 95000};
        const std::int64_t bounds[] = {0, 12500, 30000, 41000, 58500, 70000, 95000};
        for (int i = 0; i < 6; ++i) {
            sidecar.segments.push_back(Segment{.id = "seg_0" + std::to_string(i + 1),
                                               .sourceInMs = bounds[i],
                                               .sourceOutMs = bounds[i + 1]});
            sidecar.order.push_back(sidecar.segments.back().id);
        }
        sidecar.segments[0].title = "Welcome and agenda";
        sidecar.segments[3].title = "Live demo";
        path = folder.path().toStdString() + "/Brimloft 2025-02-03 at 09.05.07.showfile.json";
        writeSidecarFile(path, sidecar);
        store = StoryboardStore::create(capture, path,
                                        std::make_unique<MethodChannelPlayer>(messenger));
        store->load();
        window.resize(1100, 740);
        kiv::ThemeScope::install(&window, brimloftTheme(brightness));
        StoryboardActions actions{.close = [] {}};
        actions.aiAssist = {.keys = &keys};
        if (withPlayerView) {
            actions.playerView = [](QWidget* parent) -> QWidget* {
                auto* view = new QLabel(parent);
                view->setAlignment(Qt::AlignCenter);
                view->setStyleSheet("background: black;");
                QPixmap picture;
                picture.loadFromData(fakeStill(QColor(30, 110, 90), QColor(200, 220, 120)));
                view->setPixmap(
                    picture.scaled(640, 360, Qt::KeepAspectRatio, Qt::SmoothTransformation));
                return view;
            };
        }
        window.pages().setHome(new StoryboardScreen(store, std::move(actions)));
        // The home page starts as the palette's surface; the editor has a surface of its own.
        window.pages().enterSurface(Surface::storyboard);
        window.show();
    }

    // The cues a transcription would write, in the file and then in the open store.
    void addCues() {
        Sidecar sidecar = readSidecarFile(path);
        const char* words[] = {"Good morning, and thanks for coming.",
                               "Here is what we will cover today.",
                               "First, the numbers from last quarter.",
                               "Then a short live demo of the new editor.",
                               "Let me share my screen.",
                               "As you can see, the cut updates at once.",
                               "Questions are welcome at the end."};
        for (int i = 0; i < 7; ++i) {
            const std::int64_t start = 2000 + i * 13000;
            const Segment* segment = nullptr;
            for (const Segment& candidate : sidecar.segments) {
                if (candidate.sourceInMs <= start && start < candidate.sourceOutMs) {
                    segment = &candidate;
                }
            }
            sidecar.cues.push_back(TranscriptCue{
                .segId = segment->id, .startMs = start, .endMs = start + 4000, .text = words[i]});
        }
        writeSidecarFile(path, sidecar);
        store->load();
    }

    QTemporaryDir folder;
    ChannelMessenger messenger;
    test::ScriptedHost host{messenger};
    test::ScriptedHost player{messenger, kPlayerChannel};
    MethodChannelCapture capture{messenger};
    std::string path;
    std::shared_ptr<StoryboardStore> store;
    // No key stored: the AI action would offer the key dialog.
    QTemporaryDir keyFolder;
    FileAiKeyStore keys{keyFolder.filePath("anthropic.key").toStdString()};
    BrimloftApp window;
};

bool save(QWidget& window, const QString& folder, const QString& name) {
    settle();
    const QString path = folder + "/" + name + ".png";
    if (!window.grab().save(path)) {
        std::fprintf(stderr, "Cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

bool renderAll(const QString& folder, kiv::Brightness brightness, const QString& suffix) {
    bool ok = true;
    const auto shot = [&](const char* name, const std::function<void(Scene&)>& prepare) {
        Scene scene(brightness);
        prepare(scene);
        ok &= save(scene.window, folder, QString(name) + "-" + suffix);
    };

    shot("palette-idle", [](Scene& s) { s.initIdle(); });
    {
        // The countdown's disc, a window of its own over the screen.
        Scene scene(brightness);
        scene.prefs.setCountdownSeconds(3);
        scene.initIdle();
        finish(scene.store.startRecording());
        settle();
        auto* overlay = scene.palette->findChild<CountdownOverlay*>("countdownOverlay");
        ok &= overlay != nullptr && save(*overlay, folder, "countdown-" + suffix);
        scene.store.cancelCountdown();
        scene.prefs.setCountdownSeconds(0);  // the other screens show the default
    }
    shot("palette-recording", [](Scene& s) {
        s.startTake();
        s.now += 83s;
        s.store.onTick();
    });
    shot("palette-paused-notice", [](Scene& s) {
        s.startTake();
        s.now += 42s;
        finish(s.store.pauseToggle());
        s.store.scrapLast10();
    });
    // A chosen microphone and the default output, their meters showing speech and music.
    const auto levels = [](Scene& s) {
        s.store.onSoundLevel({"microphone", -14.0});
        s.now += 300ms;
        s.store.onSoundLevel({"microphone", -20.0});
        s.store.onSoundLevel({"systemAudio", -9.0});
        s.store.onSoundLevel({"systemAudio", -24.0});
        settle();
    };
    shot("palette-devices-meters", [&](Scene& s) {
        s.prefs.setMicDevice("alsa_input.usb-Blue_Yeti-00.analog-stereo");
        s.initIdle();
        levels(s);
    });
    shot("palette-recording-meters", [&](Scene& s) {
        s.prefs.setMicDevice("alsa_input.usb-Blue_Yeti-00.analog-stereo");
        s.startTake();
        s.now += 83s;
        s.store.onTick();
        levels(s);
    });
    shot("palette-saving", [](Scene& s) {
        s.startTake();
        s.host.hold("stop");
        s.store.stopRecording();
        settle();
    });
    shot("palette-saved-card", [](Scene& s) {
        s.startTake();
        s.saveTake();
    });
    shot("palette-capture-error", [](Scene& s) {
        s.startTake();
        s.now += 12s;
        s.store.onTick();
        s.store.onCaptureError({"microphone", "The microphone stopped.", false});
    });
    shot("palette-saved-card-lost", [](Scene& s) {
        s.startTake();
        s.store.onCaptureError({"soundServer", "The sound server went away at 00:03.", false});
        s.saveTake();
    });
    shot("palette-no-microphone-keys-held", [](Scene& s) {
        s.host.answer("permissions", ChannelMap{{"screen", true},
                                                {"mic", false},
                                                {"micReason", "no microphone found"},
                                                {"hotkeysHeld", ChannelList{"pause"}}});
        s.initIdle();
    });
    shot("palette-error", [](Scene& s) {
        s.initIdle();
        s.host.fail("start", "cannot open the microphone: no PulseAudio server");
        finish(s.store.startRecording());
    });
    shot("walkthrough-steps", [](Scene& s) {
        s.host.answer("permissions", ChannelMap{{"screen", false}, {"mic", false}});
        s.initIdle();
    });
    shot("walkthrough-check-again", [](Scene& s) {
        s.host.fail("listSources", "the display went away");
        s.initIdle();
    });
    shot("source-picker", [](Scene& s) {
        s.initIdle();
        auto* tile = s.palette->palette()->sourceTile();
        tile->_openPicker();
        settle(200);
    });

    // A take started by hotkey while the settings are open: the notice bar runs with it, and the
    // tray icon's menu drives it.
    const auto overSettings = [&](const char* name, bool paused) {
        Scene scene(brightness);
        QTemporaryDir keyFolder;
        FileAiKeyStore keys(keyFolder.filePath("anthropic.key").toStdString());
        RecordingIndicator indicator(scene.store, scene.palette);
        scene.window.pages().push(new SettingsScreen(scene.prefs, keys, {}));
        scene.window.resize(640, 720);
        scene.startTake();
        scene.now += 42s;
        scene.store.onTick();
        if (paused) {
            finish(scene.store.pauseToggle());
        }
        ok &= save(scene.window, folder, QString(name) + "-" + suffix);
        indicator.menu().adjustSize();
        ok &= save(indicator.menu(), folder, QString(name) + "-tray-menu-" + suffix);
    };
    overSettings("recording-over-settings", false);
    overSettings("recording-paused-over-settings", true);

    // The AI key panel on its own, over a key file in a folder of its own.
    const auto keyPanel = [&](const char* name, const std::function<void(FileAiKeyStore&)>& key,
                              const QString& typed) {
        QTemporaryDir keyFolder;
        FileAiKeyStore store(keyFolder.filePath("anthropic.key").toStdString());
        key(store);
        QWidget window;
        window.resize(460, 170);
        kiv::ThemeScope::install(&window, brimloftTheme(brightness));
        auto* layout = new QVBoxLayout(&window);
        auto* panel = new kiv::BYOKeyPanel(store);
        layout->addWidget(panel);
        layout->addStretch();
        window.show();
        settle();
        if (!typed.isEmpty()) {
            panel->findChild<QLineEdit*>("byokey-field")->setText(typed);
        }
        ok &= save(window, folder, QString(name) + "-" + suffix);
    };
    keyPanel("key-panel-empty", [](FileAiKeyStore&) {}, {});
    keyPanel(
        "key-panel-typing", [](FileAiKeyStore&) {}, "sk-ant-api03-example");
    keyPanel("key-panel-active",
             [](FileAiKeyStore& store) { finish(store.write("sk-ant-api03-example")); }, {});
    // A folder where the key file should be: the read fails.
    keyPanel(
        "key-panel-unreadable",
        [](FileAiKeyStore& store) { std::filesystem::create_directories(store.path()); }, {});
    // The settings page and its Drive panel; the token file in the tool's own HOME says whether
    // an account is connected.
    const auto signedIn = [](bool connected) {
        const std::string tokens = configDir() + "/drive_token.json";
        if (connected) {
            createFolders(configDir());
            replaceFileAtomically(tokens,
                                  R"({"access":"ya29.example","refresh":"1//example",)"
                                  R"("expiry":0})",
                                  FileAccess::ownerOnly);
        } else {
            std::filesystem::remove(tokens);
        }
    };
    const auto driveConfig = [](bool builtInClient) {
        DriveConfig config;
        config.builtInClientId = builtInClient ? "built-in.apps.googleusercontent.com" : "";
        config.builtInClientSecret = builtInClient ? "built-in-secret" : "";
        return config;
    };
    const auto settingsShot = [&](const char* name, bool connected) {
        signedIn(connected);
        PrefsStore prefs;
        QTemporaryDir keyFolder;
        FileAiKeyStore keys(keyFolder.filePath("anthropic.key").toStdString());
        QWidget window;
        window.resize(640, 1180);
        kiv::ThemeScope::install(&window, brimloftTheme(brightness));
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new SettingsScreen(prefs, keys, {}, driveConfig(true)));
        window.show();
        settle();
        ok &= save(window, folder, QString(name) + "-" + suffix);
    };
    settingsShot("settings", false);
    settingsShot("settings-drive-connected", true);
    const auto driveShot = [&](const char* name, bool connected, bool builtInClient,
                               const std::function<void(DrivePanel&)>& prepare) {
        signedIn(connected);
        QWidget window;
        window.resize(600, 230);
        kiv::ThemeScope::install(&window, brimloftTheme(brightness));
        auto* layout = new QVBoxLayout(&window);
        auto* panel = new DrivePanel(driveConfig(builtInClient));
        layout->addWidget(panel);
        layout->addStretch();
        window.show();
        settle();
        prepare(*panel);
        ok &= save(window, folder, QString(name) + "-" + suffix);
    };
    driveShot("drive-panel-not-connected", false, true, [](DrivePanel&) {});
    driveShot("drive-panel-connected", true, true, [](DrivePanel&) {});
    driveShot("drive-panel-own-client", false, false, [](DrivePanel& panel) {
        panel.findChild<QLineEdit*>("driveClientId")
            ->setText("123-example.apps.googleusercontent.com");
        panel.findChild<QLineEdit*>("driveClientSecret")->setText("GOCSPX-example");
    });
    driveShot("drive-panel-waiting-for-browser", true, true, [](DrivePanel& panel) {
        // The sign-in waits for a browser that never comes back; the tool ends before it times out.
        panel.auth().openBrowser = [](const QUrl&) { return true; };
        panel.findChild<QPushButton*>("driveConnect")->click();
    });
    signedIn(false);
    const auto editorShot = [&](const char* name, bool withPlayerView,
                                const std::function<void(EditorScene&)>& prepare) {
        EditorScene scene(brightness, withPlayerView);
        prepare(scene);
        settle(200);
        ok &= save(scene.window, folder, QString(name) + "-" + suffix);
    };
    editorShot("editor-empty-cut", false, [](EditorScene& e) {
        for (const Segment* segment : e.store->session().storyboard().kept()) {
            e.store->deleteSegment(segment->id);
        }
    });
    editorShot("editor-marks-selected", false, [](EditorScene& e) {
        e.store->setPlayhead(31000);
        e.store->setMarkIn();
        e.store->setPlayhead(52000);
        e.store->setMarkOut();
        e.store->select("seg_04");
        e.store->setPlayhead(36500);
    });
    editorShot("editor-deleted-strip", false, [](EditorScene& e) {
        e.store->deleteSegment("seg_02");
        e.store->deleteSegment("seg_05");
        e.store->toggleShowDeleted();
    });
    editorShot("editor-transcript", false, [](EditorScene& e) {
        e.addCues();
        e.store->deleteSegment("seg_02");
        e.store->setPlayhead(25000);  // in the line spoken from 0:24 of the cut
    });
    editorShot("editor-error", false, [](EditorScene& e) { e.store->splitHere(); });
    // A transcription that has told how far it has come.
    editorShot("editor-transcribing", false, [](EditorScene& e) {
        e.host.answer("requestSpeechPermission", true);
        e.host.hold("transcribe");
        startDetached([](std::shared_ptr<StoryboardStore> store) -> QCoro::Task<void> {
            co_await store->transcribe();
        }(e.store));
        settle(200);
        QCoro::waitFor(e.host.callApp("transcribeProgress",
                                      ChannelMap{{"jobId", e.store->jobId()},
                                                 {"doneMs", 38000},
                                                 {"totalMs", 95000}}));
    });
    // The pauses proposed for removal, marked on the scrubber and the cards, at the tight length.
    editorShot("editor-tighten-proposal", false, [](EditorScene& e) {
        ChannelList stretches;
        for (const auto& [start, end] : std::initializer_list<std::pair<int, int>>{
                 {4200, 5600}, {9000, 9500}, {17800, 19900}, {26000, 26400}, {33500, 34700},
                 {47000, 47800}, {61000, 63500}, {76500, 77000}, {88000, 90100}}) {
            stretches.push_back(ChannelMap{{"startMs", start}, {"endMs", end}});
        }
        e.host.answer("findSilences", ChannelMap{{"stretches", std::move(stretches)},
                                                 {"floorDb", -68.0},
                                                 {"thresholdDb", -50.0}});
        finish([](std::shared_ptr<StoryboardStore> store) -> QCoro::Task<void> {
            co_await store->tighten();
        }(e.store));
        e.store->setPauseLength(PauseLength::tight);
    });
    // Find in the transcript after a jump to the second match, with two lines chosen to cut.
    editorShot("editor-transcript-find", false, [](EditorScene& e) {
        e.addCues();
        auto* screen = e.window.findChild<StoryboardScreen*>();
        storyboard_views::TranscriptPanel* panel = screen->transcript();
        QListView* list = panel->list();
        list->selectionModel()->select(
            QItemSelection(list->model()->index(4, 0), list->model()->index(5, 0)),
            QItemSelectionModel::Select);
        panel->openFind();
        panel->findField()->setText("the");
        panel->jumpToMatch(false);
        panel->jumpToMatch(false);
    });
    // What the AI action shows when no key is stored.
    editorShot("editor-key-dialog", false, [](EditorScene& e) {
        e.addCues();
        openKeyDialog(&e.window, e.keys);
    });
    // The handoff sheet over the editor: idle, while an export runs, and after a failed one.
    NoShell handoffShell;
    const auto handoffShot = [&](const char* name, const std::function<void(EditorScene&)>& then) {
        editorShot(name, false, [&](EditorScene& e) {
            showHandoffSheet(&e.window, e.store, handoffShell);
            then(e);
        });
    };
    handoffShot("handoff-idle", [](EditorScene&) {});
    handoffShot("handoff-busy", [](EditorScene& e) {
        e.host.hold("export");
        startDetached([](std::shared_ptr<StoryboardStore> store) -> QCoro::Task<void> {
            co_await store->exportFile();
        }(e.store));
    });
    handoffShot("handoff-error", [](EditorScene& e) {
        e.host.fail("export", "cannot write the movie: no space left on device");
        finish([](std::shared_ptr<StoryboardStore> store) -> QCoro::Task<void> {
            co_await store->exportFile();
        }(e.store));
    });
    // A plain export just written: the notice says where, with the button to its folder.
    handoffShot("handoff-saved", [](EditorScene& e) {
        e.host.on("export", [](const ChannelValue& arguments) -> ChannelValue {
            return arguments.asMap().find("outPath")->asString();
        });
        emit e.window.findChild<HandoffSheet*>()->card(HandoffSheet::plainFile)->clicked();
        settle(200);
    });
    // The Drive choice while the sign-in waits for a browser that never comes back.
    std::unique_ptr<GoogleAuth> waitingAuth;
    std::unique_ptr<DrivePublisher> waitingPublisher;
    std::shared_ptr<StoryboardStore> waitingStore;
    handoffShot("handoff-signing-in", [&](EditorScene& e) {
        DriveConfig config;
        config.builtInClientId = "example.apps.googleusercontent.com";
        waitingAuth = std::make_unique<GoogleAuth>(config);
        waitingAuth->openBrowser = [](const QUrl&) { return true; };
        waitingPublisher = std::make_unique<DrivePublisher>(*waitingAuth);
        waitingStore = e.store;
        startDetached(e.store->publishToDrive(*waitingPublisher));
    });
    if (waitingStore) {
        waitingStore->cancelSignIn();
        settle(50);
    }

    const auto libraryShot = [&](const char* name,
                                 const std::function<void(LibraryScene&)>& prepare) {
        LibraryScene scene(brightness);
        prepare(scene);
        ok &= save(scene.window, folder, QString(name) + "-" + suffix);
    };
    libraryShot("library-empty", [](LibraryScene& l) { l.open(); });
    const auto fill = [](LibraryScene& l) {
        l.add("Brimloft 2025-02-03 at 09.05.07", "Quarterly review", 20, 3, true);
        l.add("Brimloft 2025-02-02 at 16.40.12", std::nullopt, 60 * 26, 1, false);
        l.add("Brimloft 2025-01-28 at 11.02.55", "Onboarding walkthrough for the new sync",
              60 * 24 * 6, 6, true);
        l.add("Brimloft 2025-01-20 at 08.15.00", "Bug repro: export stalls", 60 * 24 * 14, 2,
              false);
    };
    libraryShot("library-grid", [&](LibraryScene& l) {
        fill(l);
        l.open();
    });
    libraryShot("library-no-match", [&](LibraryScene& l) {
        fill(l);
        l.open("budget 2026");
    });
    libraryShot("library-unreadable", [&](LibraryScene& l) {
        fill(l);
        l.damage("Brimloft 2025-01-12 at 14.30.00");
        l.damage("Brimloft 2025-01-09 at 17.45.21");
        l.open();
        l.window.findChild<QPushButton*>("unreadableShow")->click();
    });
    editorShot("editor-player-frame", true, [](EditorScene& e) {
        e.store->setPlayhead(40000);
        finish(e.store->togglePlay());
        QCoro::waitFor(e.player.callApp("position", ChannelMap{{"ms", 41250}}));
    });
    return ok;
}

}  // namespace
}  // namespace brimloft::shots

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: shots <output folder>\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // A HOME of its own, so the screens show a typical "~/Videos/Brimloft" and touch no real files.
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    qunsetenv("XDG_CONFIG_HOME");
    qunsetenv("XDG_CACHE_HOME");
    QApplication application(argc, argv);
    const QString folder = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "Cannot create %s\n", argv[1]);
        return 1;
    }
    using brimloft::kiv::Brightness;
    const bool ok = brimloft::shots::renderAll(folder, Brightness::light, "light") &&
                    brimloft::shots::renderAll(folder, Brightness::dark, "dark");
    return ok ? 0 : 1;
}
