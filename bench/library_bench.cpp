// The library's scan against a bare JSON parse of the same files: 1,000 recordings, each with the
// transcript of a 30-minute talk. The scan reads, checks and indexes every sidecar; the goal is at
// most 1.5 times the time the JSON library alone needs to parse the same text.
#include <benchmark/benchmark.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "base/files.h"
#include "core/sidecar.h"
#include "library/library_store.h"
#include "talk_sidecar.h"

namespace brimloft {
namespace {

namespace fs = std::filesystem;

constexpr int kRecordings = 1000;

const std::string& folder() {
    static QTemporaryDir dir;
    static const std::string path = [] {
        const std::string root = dir.path().toStdString();
        for (int r = 0; r < kRecordings; ++r) {
            const std::string base = "Brimloft 2025-02-03 at 09.05." + std::to_string(r);
            const Sidecar sidecar = bench::talkSidecar(
                base, r % 3 == 0 ? std::optional("Quarterly review " + std::to_string(r))
                                 : std::nullopt);
            writeSidecarFile(fs::path(root) / (base + ".showfile.json"), sidecar);
            std::ofstream(fs::path(root) / (base + ".mp4"));
        }
        return root;
    }();
    return path;
}

void BM_LibraryScan(benchmark::State& state) {
    const std::string& root = folder();
    for (auto _ : state) {
        LibraryScan scan = scanLibraryFolder(root);
        if (scan.rows.size() != kRecordings || !scan.unreadable.empty()) {
            state.SkipWithError("the scan lost recordings");
        }
        benchmark::DoNotOptimize(scan);
    }
}
BENCHMARK(BM_LibraryScan)->Unit(benchmark::kMillisecond);

// The floor: read every sidecar and parse it with the same JSON library, nothing else.
void BM_BareJsonParse(benchmark::State& state) {
    const std::string& root = folder();
    for (auto _ : state) {
        std::size_t parsed = 0;
        for (const auto& child : fs::directory_iterator(root)) {
            if (child.path().string().ends_with(".showfile.json")) {
                const nlohmann::json value = nlohmann::json::parse(readFile(child.path()));
                parsed += value.size();
            }
        }
        benchmark::DoNotOptimize(parsed);
    }
}
BENCHMARK(BM_BareJsonParse)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace brimloft

BENCHMARK_MAIN();
