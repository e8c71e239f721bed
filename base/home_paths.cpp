#include "base/home_paths.h"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string_view>

namespace brimloft {
namespace {

// An XDG base folder from its variable: the XDG rules ignore a relative value, which would
// depend on the working folder.
std::string xdgHome(const char* variable, const char* fallbackUnderHome) {
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] == '/') {
        return value;
    }
    return homeDir() + fallbackUnderHome;
}

// The value of one XDG_…_DIR line of user-dirs.dirs: a double-quoted "$HOME/…" or absolute path
// with backslash escapes, as xdg-user-dirs-update writes it. None for any other shape.
std::optional<std::string> userDirValue(std::string_view line, std::string_view key) {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
        line.remove_prefix(1);
    }
    if (line.substr(0, key.size()) != key || line.substr(key.size(), 2) != "=\"") {
        return std::nullopt;
    }
    line.remove_prefix(key.size() + 2);
    std::string value;
    bool closed = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) {
            value += line[++i];
        } else if (line[i] == '"') {
            closed = true;
            break;
        } else {
            value += line[i];
        }
    }
    if (!closed) {
        return std::nullopt;
    }
    constexpr std::string_view homeMark = "$HOME";
    if (value.rfind(homeMark, 0) == 0 &&
        (value.size() == homeMark.size() || value[homeMark.size()] == '/')) {
        return homeDir() + value.substr(homeMark.size());
    }
    if (!value.empty() && value.front() == '/') {
        return value;
    }
    return std::nullopt;
}

}  // namespace

std::string homeDir() {
    // An empty HOME would root every path at "/", which is never what the user meant.
    const char* home = std::getenv("HOME");
    return (home != nullptr && *home != '\0') ? std::string(home) : std::string(".");
}

std::string homeShortened(const std::string& path) {
    const std::string home = homeDir();
    if (home == "." || path.rfind(home, 0) != 0 ||
        (path.size() > home.size() && path[home.size()] != '/')) {
        return path;
    }
    return "~" + path.substr(home.size());
}

std::string configHome() {
    return xdgHome("XDG_CONFIG_HOME", "/.config");
}

std::string configDir() {
    return configHome() + "/brimloft";
}

std::string cacheDir() {
    return xdgHome("XDG_CACHE_HOME", "/.cache") + "/brimloft";
}

std::string videosDir() {
    std::ifstream dirs(configHome() + "/user-dirs.dirs");
    std::optional<std::string> found;
    std::string line;
    // The file is sourced by shells, so a later line wins.
    while (std::getline(dirs, line)) {
        if (auto value = userDirValue(line, "XDG_VIDEOS_DIR")) {
            found = std::move(value);
        }
    }
    return found.value_or(homeDir() + "/Videos");
}

std::string defaultRecordingsDir() {
    return videosDir() + "/Brimloft";
}

}  // namespace brimloft
