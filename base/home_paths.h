// Where the user's files live: the XDG base folders under HOME, and the user's videos folder.
#pragma once

#include <string>

namespace brimloft {

// HOME, or "." when it is unset or empty (paths are then relative to the working directory).
std::string homeDir();

// `path` as people read it: "~" in place of a leading home folder ("/home/me/Videos" reads
// "~/Videos"); any other path as it is.
std::string homeShortened(const std::string& path);

// $XDG_CONFIG_HOME (an absolute one only), else HOME + "/.config".
std::string configHome();

// configHome() + "/brimloft": preferences, the AI key, the Google tokens and the OAuth client.
std::string configDir();

// $XDG_CACHE_HOME + "/brimloft" (an absolute XDG_CACHE_HOME only; else HOME + "/.cache/brimloft"):
// what can always be made again from the recordings.
std::string cacheDir();

// The user's videos folder: XDG_VIDEOS_DIR as configHome() + "/user-dirs.dirs" sets it ("$HOME/…"
// or an absolute path), else HOME + "/Videos". Reads that file on every call.
std::string videosDir();

// videosDir() + "/Brimloft": where takes go until the user chooses another folder.
std::string defaultRecordingsDir();

}  // namespace brimloft
