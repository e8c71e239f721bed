// The library's index on 10,000 recordings, each with the transcript of a 30-minute talk: the full
// scan that reads every sidecar, the first build of the index, opening the library over a warm
// index (until the first rows are shown), the refresh after 10 sidecars changed, and a search for
// a word that one transcript holds. Prints "name=milliseconds" lines for bench/library.sh.
//
//   library_index_bench WORK_FOLDER     (the recordings and the cache are made inside it)
#include <QCoreApplication>
#include <QCoroSignal>
#include <QCoroTask>
#include <QCoroTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "core/sidecar.h"
#include "library/library_store.h"
#include "talk_sidecar.h"

namespace {

using namespace brimloft;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kRecordings = 10000;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

std::string baseName(int recording) {
    return "Brimloft 2025-02-03 at 09.05." + std::to_string(recording);
}

// A word only this recording's transcript holds, and that starts no other word.
std::string needle(int recording) {
    char word[16];
    std::snprintf(word, sizeof word, "needle%05d", recording);
    return word;
}

std::string sidecarText(int recording, const std::string& title) {
    return bench::talkSidecar(baseName(recording),
                              title.empty() ? std::nullopt : std::optional(title),
                              needle(recording))
        .toText();
}

void writeRecordings(const fs::path& folder) {
    fs::create_directories(folder);
    for (int r = 0; r < kRecordings; ++r) {
        std::ofstream(folder / (baseName(r) + ".showfile.json"))
            << sidecarText(r, r % 3 == 0 ? "Quarterly review " + std::to_string(r) : "");
        std::ofstream(folder / (baseName(r) + ".mp4"));
    }
}

void removeIndex(const std::string& index) {
    for (const char* suffix : {"", "-wal", "-shm"}) {
        fs::remove(index + suffix);
    }
}

// Runs `start`, then waits for the store's next notification, which may come before `start`
// returns: a job on the store's thread can end before the store awaits it.
QCoro::Task<void> untilNotified(LibraryStore& store, const std::function<void()>& start) {
    bool notified = false;
    const QMetaObject::Connection counting =
        QObject::connect(&store, &LibraryStore::changed, [&notified] { notified = true; });
    start();
    while (!notified) {
        co_await qCoro(&store, &LibraryStore::changed);
    }
    QObject::disconnect(counting);
}

// Lets a scan the folder watcher started after the last changes run out before the next timing.
QCoro::Task<void> settle() {
    co_await QCoro::sleepFor(std::chrono::milliseconds(600));
}

QCoro::Task<void> measure(fs::path work) {
    const fs::path folder = work / "recordings";
    const std::string index = (work / "cache" / "library.sqlite").string();
    writeRecordings(folder);

    std::vector<double> scans;
    for (int run = 0; run < 3; ++run) {
        const auto start = Clock::now();
        const LibraryScan scan = scanLibraryFolder(folder.string());
        scans.push_back(millisecondsSince(start));
        if (scan.rows.size() != kRecordings) {
            throw std::runtime_error("the scan lost recordings");
        }
    }
    std::printf("full_scan_ms=%.1f\n", median(scans));
    std::fflush(stdout);

    std::vector<double> builds;
    for (int run = 0; run < 3; ++run) {
        removeIndex(index);
        auto store = std::make_shared<LibraryStore>(folder.string(), index);
        const auto start = Clock::now();
        co_await store->scan();
        builds.push_back(millisecondsSince(start));
        if (!store->holdsIndex() || store->scanned().size() != kRecordings) {
            throw std::runtime_error("the first build lost recordings");
        }
    }
    std::printf("cold_build_ms=%.1f\n", median(builds));
    std::fflush(stdout);

    std::vector<double> opens;
    for (int run = 0; run < 5; ++run) {
        auto store = std::make_shared<LibraryStore>(folder.string(), index);
        const auto start = Clock::now();
        std::optional<QCoro::Task<void>> scanning;
        co_await untilNotified(*store, [&] { scanning.emplace(store->scan()); });
        opens.push_back(millisecondsSince(start));
        if (store->scanned().size() != kRecordings) {
            throw std::runtime_error("the index did not show every recording at once");
        }
        co_await std::move(*scanning);
    }
    std::printf("open_ms=%.1f\n", median(opens));
    std::fflush(stdout);

    auto store = std::make_shared<LibraryStore>(folder.string(), index);
    co_await store->scan();
    std::vector<double> refreshes;
    for (int round = 0; round < 5; ++round) {
        for (int i = 0; i < 10; ++i) {
            const int r = round * 997 + i * 31;
            std::ofstream(folder / (baseName(r) + ".showfile.json"))
                << sidecarText(r, "Edited " + std::to_string(round));
        }
        const auto start = Clock::now();
        co_await store->scan();
        refreshes.push_back(millisecondsSince(start));
        if (store->scanned().front().title != "Edited " + std::to_string(round)) {
            throw std::runtime_error("the refresh missed the edits");
        }
        co_await settle();
    }
    std::printf("refresh_ms=%.1f\n", median(refreshes));
    std::fflush(stdout);

    std::vector<double> searches;
    for (int run = 0; run < 7; ++run) {
        const int r = 1234 + run * 1111;
        const auto start = Clock::now();
        co_await untilNotified(*store, [&] { store->search(needle(r)); });
        searches.push_back(millisecondsSince(start));
        const std::vector<LibraryEntry> found = store->entries();
        if (found.size() != 1 ||
            found[0].sidecarPath.find(baseName(r) + ".") == std::string::npos) {
            throw std::runtime_error("the search did not find the one transcript");
        }
    }
    std::printf("search_ms=%.1f\n", median(searches));
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: library_index_bench WORK_FOLDER\n");
        return 2;
    }
    int status = 0;
    QCoro::connect(
        [](fs::path work, int& failed) -> QCoro::Task<void> {
            try {
                co_await measure(std::move(work));
            } catch (const std::exception& error) {
                std::fprintf(stderr, "%s\n", error.what());
                failed = 1;
            }
        }(argv[1], status),
        &app, [] { QCoreApplication::quit(); });
    app.exec();
    return status;
}
