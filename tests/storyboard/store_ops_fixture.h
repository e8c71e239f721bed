// What the tests of the store's longer operations share: a recording in a folder of its own, a
// scripted capture host whose "export" writes the movie the way the real host does, a player that
// answers everything, a fake clock for the records' time stamps, and a private temporary folder.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/start_detached.h"
#include "storyboard/storyboard_store.h"
#include "tests/support/fake_clock.h"
#include "tests/support/scripted_host/scripted_host.h"
#include "tests/support/settle.h"
#include "tests/support/temp_folder.h"

namespace brimloft::test {

// What the scripted host saw of one "export" call.
struct ExportSeen {
    std::string path;
    std::vector<SourceRange> segments;
    std::string outPath;
    std::string jobId;  // empty when the call carried none
    // The output file as it stood when the host got the call (absent: no file there).
    bool existed = false;
    bool regular = false;
    unsigned mode = 0;
    long long size = -1;
};

inline Segment seg(std::string id, std::int64_t in, std::int64_t out, std::string state = "kept") {
    return Segment{.id = std::move(id), .sourceInMs = in, .sourceOutMs = out, .state = state};
}

template <typename Base>
class StoreOpsFixture : public Base {
  protected:
    using Json = nlohmann::ordered_json;

    StoreOpsFixture() {
        for (const char* method : {"load", "seek", "play", "pause", "stop"}) {
            player.answer(method, {});
        }
        host.answer("cancelJobs", {});
        // The host writes the whole movie to the output path and answers that path.
        host.on("export", [this](const ChannelValue& arguments) -> ChannelValue {
            ExportSeen seen;
            const ChannelMap& map = arguments.asMap();
            seen.path = map.find("path")->asString();
            seen.outPath = map.find("outPath")->asString();
            for (const ChannelValue& piece : map.find("segments")->asList()) {
                seen.segments.push_back(SourceRange{piece.asMap().find("inMs")->asInt(),
                                                    piece.asMap().find("outMs")->asInt()});
            }
            if (const ChannelValue* job = map.find("jobId")) {
                seen.jobId = job->asString();
            }
            struct stat info {};
            if (::lstat(seen.outPath.c_str(), &info) == 0) {
                seen.existed = true;
                seen.regular = S_ISREG(info.st_mode);
                seen.mode = info.st_mode & 07777;
                seen.size = info.st_size;
            }
            exports.push_back(seen);
            replaceFileAtomically(seen.outPath, movieBytes);
            return seen.outPath;
        });
    }

    // Writes the sidecar as "<base>.showfile.json" in the recording folder and opens a store on it.
    void open(const Sidecar& sidecar, const std::string& base = "Take 1") {
        path = recordings.file(base + ".showfile.json");
        writeSidecarFile(path, sidecar);
        store = StoryboardStore::create(capture, path.string(),
                                        std::make_unique<MethodChannelPlayer>(messenger),
                                        clock.clock());
        store->setTempFolder(temp.path());
        store->load();
    }
    std::string fileText() const { return readFile(path); }
    Json fileJson() const { return Json::parse(fileText()); }

    // Makes every later save fail: a folder stands where the file would be renamed to.
    void breakSaving() {
        std::filesystem::remove(path);
        std::filesystem::create_directories(path / "in the way");
    }
    void repairSaving() { std::filesystem::remove_all(path); }

    // Kept A (0 to 4000), a scrapped piece, kept B (10000 to 12000): the cut is 6 s long.
    static Sidecar twoPieces() {
        return Sidecar{.generator = "brimloft/0.1.0",
                       .file = "Take 1.mp4",
                       .durationMs = 12000,
                       .segments = {seg("A", 0, 4000), seg("S", 4000, 10000, "deleted"),
                                    seg("B", 10000, 12000)},
                       .order = {"A", "B"},
                       .extra = Json{{"createdAt", "2025-02-03T09:05:07.000Z"}}};
    }

    TempFolder recordings;
    TempFolder temp;
    std::filesystem::path path;
    ChannelMessenger messenger;
    ScriptedHost host{messenger};
    ScriptedHost player{messenger, kPlayerChannel};
    MethodChannelCapture capture{messenger};
    FakeClock clock;
    std::shared_ptr<StoryboardStore> store;
    std::vector<ExportSeen> exports;
    std::string movieBytes = std::string(64 * 1024, 'v');
};

}  // namespace brimloft::test
