// Where the user's files live, all rooted at the HOME environment variable.
#pragma once

#include <string>

namespace brimloft {

// HOME, or "." when it is unset or empty (paths are then relative to the working directory).
std::string homeDir();

// HOME + "/Library/Application Support/brimloft": preferences, AI key, Google tokens.
std::string appSupportDir();

// HOME + "/Movies/Brimloft": one movie and one sidecar per take.
std::string moviesDir();

// $XDG_CACHE_HOME + "/brimloft" (an absolute XDG_CACHE_HOME only; else HOME + "/.cache/brimloft"):
// what can always be made again from the recordings.
std::string cacheDir();

}  // namespace brimloft
