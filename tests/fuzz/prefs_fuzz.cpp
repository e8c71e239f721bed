// The preferences file as the store reads it at start: whatever prefs.json holds, the store
// starts with values the capture host can record with.
#include <filesystem>
#include <fstream>

#include "app_core/prefs_store.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

std::filesystem::path prefsFile;

bool within(std::int64_t value, brimloft::PrefsStore::Range range) {
    return value >= range.lowest && value <= range.highest;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A HOME of this run's own, under the system's temporary folder.
    char home[] = "/tmp/brimloft-prefs-fuzz.XXXXXX";
    if (::mkdtemp(home) == nullptr) {
        std::abort();
    }
    ::setenv("HOME", home, 1);
    brimloft::PrefsStore store;
    prefsFile = store.file();
    std::filesystem::create_directories(prefsFile.parent_path());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace brimloft;
    std::ofstream(prefsFile, std::ios::binary | std::ios::trunc) << fuzz::textOf(data, size);
    const PrefsStore store;
    fuzz::check(within(store.maxEdge(), PrefsStore::maxEdgeRange) &&
                        within(store.fps(), PrefsStore::fpsRange)
                    ? std::nullopt
                    : std::optional<std::string>("a value outside its range was taken"));
    return 0;
}
