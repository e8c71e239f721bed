// Figures for the project model on the sidecar of a three-hour talk: 1,000 segments (every tenth
// deleted), 20,000 transcript cues, chapters and extension records. The goal is that one edit and
// the save that follows fit in a 60 Hz frame (16 ms), and that the cut's reads stay linear.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/files.h"
#include "core/edit_history.h"
#include "core/player_page.h"
#include "core/sidecar.h"
#include "core/storyboard.h"
#include "storyboard/storyboard_store.h"

namespace brimloft {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr std::int64_t hourMs = 3600000;
constexpr int segmentCount = 1000;
constexpr int cueCount = 20000;

std::string segmentId(int index) {
    std::string number = std::to_string(index + 1);
    return "seg_" + (number.size() < 2 ? "0" + number : number);
}

Sidecar threeHourTalk() {
    Sidecar sidecar{.generator = "brimloft/0.1.0",
                    .file = "Brimloft 2025-02-03 at 09.05.07.mov",
                    .durationMs = 3 * hourMs};
    const std::int64_t segmentMs = sidecar.durationMs / segmentCount;
    Json pauses = Json::array();
    for (int i = 0; i < segmentCount; ++i) {
        Segment segment{
            .id = segmentId(i), .sourceInMs = i * segmentMs, .sourceOutMs = (i + 1) * segmentMs};
        if (i % 10 == 9) {
            segment.state = "deleted";
        } else {
            sidecar.order.push_back(segment.id);
        }
        if (i % 50 == 0) {
            segment.title = "Part " + std::to_string(i / 50 + 1);
            segment.extra["color"] = "amber";
            segment.extra["notes"] = Json{{"reviewed", true}, {"by", "editor"}};
        }
        if (i > 0) {
            pauses.push_back(Json{{"atMs", i * segmentMs}});
        }
        sidecar.segments.push_back(std::move(segment));
    }
    const std::int64_t cueMs = sidecar.durationMs / cueCount;
    for (int i = 0; i < cueCount; ++i) {
        const int segment = i * segmentCount / cueCount;
        sidecar.cues.push_back(TranscriptCue{
            .segId = segmentId(segment),
            .startMs = i * cueMs,
            .endMs = i * cueMs + cueMs - 40,
            .text = "and so the next thing we looked at was cue number " + std::to_string(i),
        });
    }
    for (int i = 0; i < 12; ++i) {
        sidecar.chapters.push_back(
            Chapter{.atMs = i * 15 * 60000, .title = "Chapter " + std::to_string(i + 1)});
    }
    sidecar.aiTitle = "Three hours on sidecars & storyboards";
    sidecar.extra["createdAt"] = "2025-02-03T09:05:07.123Z";
    sidecar.extra["recording"] = Json{
        {"capture", "display"},
        {"video", {{"width", 1920}, {"height", 1080}}},
        {"pauses", pauses},
        {"scraps",
         Json::array({Json{{"fromMs", 20000}, {"toMs", 30000}, {"reason", "scrap-last-10"}}})}};
    sidecar.extra["handoff"] =
        Json{{"exports", Json::array({Json{{"kind", "file"},
                                           {"path", "/home/u/Videos/Brimloft/talk.mp4"},
                                           {"renderedAt", "2025-02-03T12:10:00.000Z"}}})}};
    sidecar.extra["aiSummary"] = Json{{"summary", "A long talk."},
                                      {"provider", "byo-claude"},
                                      {"generatedAt", "2025-02-03T12:00:00.000Z"}};
    return sidecar;
}

// A folder under the system's temporary folder for the files the benchmarks write.
class Scratch {
  public:
    Scratch() {
        std::string pattern = (fs::temp_directory_path() / "brimloft-bench.XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        _folder = pattern;
    }
    ~Scratch() { fs::remove_all(_folder); }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    fs::path file(const std::string& name) const { return _folder / name; }

  private:
    fs::path _folder;
};

void BM_ReadSidecarFile(benchmark::State& state) {
    const Scratch scratch;
    const fs::path path = scratch.file("talk.showfile.json");
    writeSidecarFile(path, threeHourTalk());
    for (auto _ : state) {
        benchmark::DoNotOptimize(readSidecarFile(path));
    }
    state.counters["fileBytes"] = static_cast<double>(fs::file_size(path));
}
BENCHMARK(BM_ReadSidecarFile)->Unit(benchmark::kMillisecond);

// A sidecar whose top level holds `count` extension keys ("k1": 1, ...; about 13 bytes each):
// reading must grow linearly with the keys, never with their square.
std::string manyKeysText(std::int64_t count) {
    std::string text = R"({"media": {"file": "a.mov", "durationMs": 1})";
    for (std::int64_t i = 0; i < count; ++i) {
        text += ", \"k" + std::to_string(i) + "\": " + std::to_string(i % 10);
    }
    return text + "}";
}

void BM_ParseManyKeys(benchmark::State& state) {
    const std::string text = manyKeysText(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(Sidecar::parse(text));
    }
    state.counters["textBytes"] = static_cast<double>(text.size());
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ParseManyKeys)
    ->Arg(12500)
    ->Arg(50000)
    ->Arg(200000)
    ->Arg(800000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// For comparison: the JSON library's plain (unordered) tree on the same text, which keeps no key
// order and so cannot give the round trip.
void BM_PlainJsonParseManyKeys(benchmark::State& state) {
    const std::string text = manyKeysText(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(nlohmann::json::parse(text));
    }
}
BENCHMARK(BM_PlainJsonParseManyKeys)->Arg(50000)->Arg(200000)->Unit(benchmark::kMillisecond);

// The round trip on the same file: read, then the indented text written back.
void BM_ParseAndWriteManyKeys(benchmark::State& state) {
    const std::string text = manyKeysText(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(Sidecar::parse(text).toText());
    }
}
BENCHMARK(BM_ParseAndWriteManyKeys)->Arg(50000)->Arg(200000)->Unit(benchmark::kMillisecond);

// The same keys inside one extension record rather than at the top level.
void BM_ParseManyNestedKeys(benchmark::State& state) {
    std::string text = R"({"media": {"file": "a.mov", "durationMs": 1}, "record": {"k0": 0)";
    for (std::int64_t i = 1; i < state.range(0); ++i) {
        text += ", \"k" + std::to_string(i) + "\": " + std::to_string(i % 10);
    }
    text += "}}";
    for (auto _ : state) {
        benchmark::DoNotOptimize(Sidecar::parse(text));
    }
}
BENCHMARK(BM_ParseManyNestedKeys)->Arg(50000)->Arg(200000)->Unit(benchmark::kMillisecond);

void BM_WriteSidecarFile(benchmark::State& state) {
    const Scratch scratch;
    const fs::path path = scratch.file("talk.showfile.json");
    const Sidecar sidecar = threeHourTalk();
    for (auto _ : state) {
        writeSidecarFile(path, sidecar);
    }
}
BENCHMARK(BM_WriteSidecarFile)->Unit(benchmark::kMillisecond);

// The encoding alone, without the file system's flush.
void BM_EncodeSidecar(benchmark::State& state) {
    const Sidecar sidecar = threeHourTalk();
    for (auto _ : state) {
        benchmark::DoNotOptimize(sidecar.toText());
    }
}
BENCHMARK(BM_EncodeSidecar)->Unit(benchmark::kMillisecond);

void BM_Kept(benchmark::State& state) {
    Sidecar sidecar = threeHourTalk();
    const Storyboard storyboard(sidecar);
    for (auto _ : state) {
        benchmark::DoNotOptimize(storyboard.kept());
    }
}
BENCHMARK(BM_Kept)->Unit(benchmark::kMicrosecond);

void BM_RenderPlan(benchmark::State& state) {
    Sidecar sidecar = threeHourTalk();
    const Storyboard storyboard(sidecar);
    for (auto _ : state) {
        benchmark::DoNotOptimize(storyboard.renderPlan());
    }
}
BENCHMARK(BM_RenderPlan)->Unit(benchmark::kMicrosecond);

void BM_OutputCues(benchmark::State& state) {
    Sidecar sidecar = threeHourTalk();
    const Storyboard storyboard(sidecar);
    for (auto _ : state) {
        benchmark::DoNotOptimize(storyboard.outputCues());
    }
}
BENCHMARK(BM_OutputCues)->Unit(benchmark::kMicrosecond);

// Linearity: cues and segments grow together by the argument's factor.
void BM_OutputCuesScaling(benchmark::State& state) {
    Sidecar sidecar = threeHourTalk();
    const Sidecar base = sidecar;
    for (int copy = 1; copy < state.range(0); ++copy) {
        const std::string suffix = "_" + std::to_string(copy);
        for (Segment segment : base.segments) {
            segment.id += suffix;
            if (segment.state == segment_state::kept) {
                sidecar.order.push_back(segment.id);
            }
            sidecar.segments.push_back(std::move(segment));
        }
        for (TranscriptCue cue : base.cues) {
            cue.segId += suffix;
            sidecar.cues.push_back(std::move(cue));
        }
    }
    const Storyboard storyboard(sidecar);
    for (auto _ : state) {
        benchmark::DoNotOptimize(storyboard.outputCues());
    }
    state.SetComplexityN(static_cast<std::int64_t>(sidecar.segments.size() + sidecar.cues.size()));
}
BENCHMARK(BM_OutputCuesScaling)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMicrosecond)
    ->Complexity(benchmark::oN);

void BM_PlayerPage(benchmark::State& state) {
    Sidecar sidecar = threeHourTalk();
    const Storyboard storyboard(sidecar);
    for (auto _ : state) {
        benchmark::DoNotOptimize(PlayerPage::generate(sidecar, storyboard));
    }
}
BENCHMARK(BM_PlayerPage)->Unit(benchmark::kMillisecond);

// One split in the middle of the talk, then the save that follows every edit. Each round starts
// from the same sidecar (the copy is not timed).
void BM_SplitAndSave(benchmark::State& state) {
    const Scratch scratch;
    const fs::path path = scratch.file("talk.showfile.json");
    const Sidecar original = threeHourTalk();
    const Segment& middle = original.segments[segmentCount / 2];
    for (auto _ : state) {
        state.PauseTiming();
        Sidecar sidecar = original;
        state.ResumeTiming();
        Storyboard(sidecar).split(middle.id, (middle.sourceInMs + middle.sourceOutMs) / 2);
        writeSidecarFile(path, sidecar);
    }
}
BENCHMARK(BM_SplitAndSave)->Unit(benchmark::kMillisecond);

// The editor's whole undoable step: the compact snapshot for undo, the edit, the save.
void BM_UndoableStep(benchmark::State& state) {
    const Scratch scratch;
    const fs::path path = scratch.file("talk.showfile.json");
    Sidecar sidecar = threeHourTalk();
    Storyboard storyboard(sidecar);
    const std::string& id = sidecar.segments[segmentCount / 2].id;
    const std::int64_t outMs = sidecar.segments[segmentCount / 2].sourceOutMs;
    std::int64_t round = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(sidecar.toCompactText());
        storyboard.trim(id, std::nullopt, outMs - (++round % 2));
        writeSidecarFile(path, sidecar);
    }
}
BENCHMARK(BM_UndoableStep)->Unit(benchmark::kMillisecond);

// The editor store's undoable step as the user triggers it (trim end at the playhead): locating
// the playhead, the snapshot, the edit, the history kept at 100 steps, the atomic save. With 100
// whole snapshots held, glibc's default thresholds hand the encoder's big buffers back to the
// system and fault them in again on every save; compare a run with MALLOC_MMAP_THRESHOLD_ and
// MALLOC_TRIM_THRESHOLD_ raised.
void BM_StoreStep(benchmark::State& state) {
    const Scratch scratch;
    const fs::path path = scratch.file("talk.showfile.json");
    writeSidecarFile(path, threeHourTalk());
    ChannelMessenger messenger;
    MethodChannelCapture capture(messenger);
    const auto store = StoryboardStore::create(capture, path.string(),
                                               std::make_unique<MethodChannelPlayer>(messenger));
    store->load();
    store->setPlayhead(store->session().cut().totalMs() / 2);
    for (auto _ : state) {
        store->trimEndHere();
    }
    if (store->errorText()) {
        state.SkipWithError(store->errorText()->c_str());
    }
}
BENCHMARK(BM_StoreStep)->Unit(benchmark::kMillisecond);

// A step and its undo, which reads the snapshot back and saves again.
void BM_StoreStepAndUndo(benchmark::State& state) {
    const Scratch scratch;
    const fs::path path = scratch.file("talk.showfile.json");
    writeSidecarFile(path, threeHourTalk());
    ChannelMessenger messenger;
    MethodChannelCapture capture(messenger);
    const auto store = StoryboardStore::create(capture, path.string(),
                                               std::make_unique<MethodChannelPlayer>(messenger));
    store->load();
    store->setPlayhead(store->session().cut().totalMs() / 2 + 1234);  // inside a segment, off its edges
    for (auto _ : state) {
        store->splitHere();
        store->undo();
    }
    if (store->errorText()) {
        state.SkipWithError(store->errorText()->c_str());
    }
}
BENCHMARK(BM_StoreStepAndUndo)->Unit(benchmark::kMillisecond);

// The undo history after 100 edits on the three-hour talk: the bytes both lists hold
// (history_bytes; one whole compact snapshot of this sidecar is about 2.5 MB). Splits hold a
// segment or two each; moving the first piece to the end is the worst case, as every step holds
// the whole order.
void BM_UndoHistoryBytes(benchmark::State& state) {
    const bool reorder = state.range(0) == 1;
    const Sidecar talk = threeHourTalk();
    std::size_t bytes = 0;
    std::size_t steps = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Sidecar sidecar = talk;
        state.ResumeTiming();
        Storyboard storyboard(sidecar);
        EditHistory history;
        for (int step = 0; step < 100; ++step) {
            EditHistory::Before before = EditHistory::before(sidecar);
            if (reorder) {
                storyboard.reorder(sidecar.order.front(),
                                   static_cast<std::int64_t>(sidecar.order.size()) - 1);
            } else {
                const Segment& piece = talk.segments[static_cast<std::size_t>(step) * 9];
                storyboard.split(piece.id, (piece.sourceInMs + piece.sourceOutMs) / 2);
            }
            history.record(std::move(before), sidecar);
        }
        bytes = history.bytes();
        steps = history.undoSteps();
    }
    state.counters["history_bytes"] = static_cast<double>(bytes);
    state.counters["steps"] = static_cast<double>(steps);
}
BENCHMARK(BM_UndoHistoryBytes)->ArgName("reorder")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace brimloft

BENCHMARK_MAIN();
