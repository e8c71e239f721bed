// Brimloft's command line: at most one action for the running instance, or --help or --version.
// Read before the toolkit starts, so that --help and --version need no display.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "desktop/desktop_action.h"

namespace brimloft {

struct CommandLine {
    enum class Kind { run, help, version, mistake };
    Kind kind = Kind::run;
    // run: what to ask of the running Brimloft (or of this one, when none runs); none only shows
    // the window.
    std::optional<DesktopAction> action;
    // mistake: what is wrong, in one line.
    std::string mistake;
};

// `arguments` without the program's name. Anything but one known option is a mistake, toolkit
// options included (QT_QPA_PLATFORM and its kin set those).
CommandLine parseCommandLine(const std::vector<std::string>& arguments);

// What --help prints, and --version.
std::string helpText();
std::string versionText();

}  // namespace brimloft
