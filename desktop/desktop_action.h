// What the desktop may ask of a running Brimloft: the recorder's three actions, which also have
// global keys, and opening the library. Each has one name, used on the command line ("--" and the
// name), over the session bus (org.freedesktop.Application.ActivateAction) and as the shortcut id
// given to the global shortcuts portal.
#pragma once

#include <QMetaType>
#include <optional>
#include <string_view>
#include <vector>

namespace brimloft {

enum class DesktopAction { toggleRecording, togglePause, scrap, library };

struct DesktopActionInfo {
    DesktopAction action;
    const char* name;     // "toggle-recording"
    const char* summary;  // what it does, for --help and the desktop's shortcut settings
    bool shortcut;        // whether it is one of the recorder's global keys
};

// Every action, in the order --help lists them.
const std::vector<DesktopActionInfo>& desktopActions();
const DesktopActionInfo& infoOf(DesktopAction action);
std::optional<DesktopAction> desktopActionNamed(std::string_view name);

}  // namespace brimloft

Q_DECLARE_METATYPE(brimloft::DesktopAction)
