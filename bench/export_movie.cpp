// Runs one export the way the host does, for bench/export.sh:
//   export_movie SOURCE OUT IN_MS:OUT_MS [IN_MS:OUT_MS ...]
// Prints the wall time and what was copied and encoded.
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "host/allocator.h"
#include "host/export/export_plan.h"

extern "C" {
#include <libavutil/log.h>
}

int main(int argc, char** argv) {
    brimloft::host::keepVideoBlocksOnHeap();  // as the app does: the host runs in its process
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s SOURCE OUT IN_MS:OUT_MS...\n", argv[0]);
        return 2;
    }
    std::vector<brimloft::SourceRange> ranges;
    for (int i = 3; i < argc; ++i) {
        const std::string text = argv[i];
        const auto colon = text.find(':');
        if (colon == std::string::npos) {
            std::fprintf(stderr, "bad range %s\n", argv[i]);
            return 2;
        }
        ranges.push_back({std::stoll(text.substr(0, colon)), std::stoll(text.substr(colon + 1))});
    }
    av_log_set_level(AV_LOG_ERROR);
    try {
        const auto start = std::chrono::steady_clock::now();
        const auto summary =
            brimloft::host::exportMovie(argv[1], ranges, argv[2], [] { return false; });
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("seconds=%.3f frames=%lld copied=%lld duration_us=%lld audio_samples=%lld\n",
                    seconds, static_cast<long long>(summary.frames),
                    static_cast<long long>(summary.copiedFrames),
                    static_cast<long long>(summary.durationUs),
                    static_cast<long long>(summary.audioSamples));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "export failed: %s\n", error.what());
        return 1;
    }
    return 0;
}
