// The user's OAuth client file: whatever drive_config.json holds, loading it never fails and
// takes text only.
#include <unistd.h>

#include <fstream>

#include "sharing/drive_config.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

std::string configFile;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char folder[] = "/tmp/brimloft-drive-config-fuzz.XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
        std::abort();
    }
    configFile = std::string(folder) + "/drive_config.json";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace brimloft;
    std::ofstream(configFile, std::ios::binary | std::ios::trunc) << fuzz::textOf(data, size);
    DriveConfig config;
    config.configFile = configFile;
    config.builtInClientId.clear();
    config.load();
    // Loading twice gives the same pair: nothing depends on what was there before a bad step.
    DriveConfig again = config;
    again.load();
    fuzz::check(again.clientId() == config.clientId() &&
                        again.clientSecret() == config.clientSecret()
                    ? std::nullopt
                    : std::optional<std::string>("a second load read another client"));
    return 0;
}
