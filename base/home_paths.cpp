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

}  // namespace brimloft
