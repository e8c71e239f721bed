#include "base/home_paths.h"

#include <cstdlib>

namespace brimloft {

std::string homeDir() {
    // An empty HOME would root every path at "/", which is never what the user meant.
    const char* home = std::getenv("HOME");
    return (home != nullptr && *home != '\0') ? std::string(home) : std::string(".");
}

std::string appSupportDir() {
    return homeDir() + "/Library/Application Support/brimloft";
}

std::string moviesDir() {
    return homeDir() + "/Movies/Brimloft";
}

std::string cacheDir() {
    // The XDG rules ignore a relative value: it would depend on the working folder.
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache != nullptr && cache[0] == '/') {
        return std::string(cache) + "/brimloft";
    }
    return homeDir() + "/.cache/brimloft";
}

}  // namespace brimloft
