// The one-time migration out of the folders that earlier versions kept in the home folder under
// another system's names, and the only code that names them. Settings move to the XDG configuration
// folder; an old recordings folder that holds recordings stays where it is and stays the recordings
// folder. Nothing is lost on the way: a file is renamed, or copied, flushed and only then removed,
// a newer file is never replaced, and secrets are readable by their owner alone at every moment.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace brimloft {

class PrefsStore;

struct LegacyFolders {
    // Migrated from: HOME + "/Library/Application Support/brimloft"
    std::filesystem::path settings;
    // Never migrated: HOME + "/Movies/Brimloft" stays the recordings folder when it holds any
    std::filesystem::path recordings;

    // The folders under homeDir().
    static LegacyFolders ofHome();
};

// What moving the settings did.
struct SettingsMove {
    // How each file that moved went: renamed on the same file system, or copied across.
    enum class How { renamed, copied };
    struct Moved {
        std::string name;
        How how;
        bool operator==(const Moved&) const = default;
    };
    struct Kept {
        std::string name;
        std::string why;
        bool operator==(const Kept&) const = default;
    };
    std::vector<Moved> moved;
    // Files left in the old folder, and why.
    std::vector<Kept> kept;
    // Files left behind because the old folder could not be listed: why.
    std::optional<std::string> unreadable;
};

// Moves every plain file of `from` into `to` (made when missing), by name order. A file whose
// namesake in `to` is at least as new stays in `from`, unless both hold the same bytes (a move
// cut short after its copy), when the old one goes. Links, folders and the temporary files of
// writers still running stay. `from` goes once it is an empty folder of its own (never through a
// link), and so do its two parents when that leaves them empty. Never throws.
SettingsMove moveSettings(const std::filesystem::path& from, const std::filesystem::path& to);

// Whether `folder` holds a movie directly inside.
bool holdsRecordings(const std::filesystem::path& folder);

// Start-up's folder work, in two halves around the reading of the preferences.
class LegacyMigration {
  public:
    // Moves the settings from the old folder into configDir(), after clearing what killed writes
    // left there, and says on stderr what moved and what stayed.
    LegacyMigration();

    // When the preferences name no recordings folder and the old one holds recordings, names it,
    // so that the recordings stay where they are, and the choice sticks. A failed write only
    // reaches stderr: this start still records into the old folder.
    void keepOldRecordings(PrefsStore& prefs) const;

    const SettingsMove& settings() const { return _settings; }

  private:
    LegacyFolders _folders;
    SettingsMove _settings;
};

}  // namespace brimloft
