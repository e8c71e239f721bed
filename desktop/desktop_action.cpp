/*
 * Holds the one table of actions, built on first use, and looks its rows up by action or by name
 * with linear scans. The table's order is the order --help lists them in.
 */
#include "desktop/desktop_action.h"

#include <algorithm>

namespace brimloft {

const std::vector<DesktopActionInfo>& desktopActions() {
    static const std::vector<DesktopActionInfo> actions{
        {DesktopAction::toggleRecording, "toggle-recording",
         "Start a take, or stop and save the one running", true},
        {DesktopAction::togglePause, "toggle-pause", "Pause or resume the take", true},
        {DesktopAction::scrap, "scrap", "Scrap the last 10 seconds of the take", true},
        {DesktopAction::library, "library", "Open the library of recordings", false},
    };
    return actions;
}

const DesktopActionInfo& infoOf(DesktopAction action) {
    const auto& actions = desktopActions();
    // Does not check for end: each of the four enum values has a row in the table, so the search
    // always finds one.
    return *std::find_if(actions.begin(), actions.end(),
                         [action](const DesktopActionInfo& info) { return info.action == action; });
}

std::optional<DesktopAction> desktopActionNamed(std::string_view name) {
    for (const DesktopActionInfo& info : desktopActions()) {
        if (name == info.name) {
            return info.action;
        }
    }
    return std::nullopt;
}

}  // namespace brimloft
