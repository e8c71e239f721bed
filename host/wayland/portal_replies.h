// What the ScreenCast portal's answers mean, apart from the bus that carries them: the path where
// a request answers, the outcome of a Response signal, the choice of cursor mode, and the texts
// a refusal reaches the user with. Pure functions; the portal client in screencast_portal.h uses
// them.
#pragma once

#include <QString>
#include <QVariantMap>
#include <cstdint>
#include <optional>
#include <string>

#include "base/errors.h"

namespace brimloft::host {

// The portal's source types and cursor modes (bit masks of its properties).
namespace portal {
inline constexpr std::uint32_t kMonitor = 1;
inline constexpr std::uint32_t kWindow = 2;
inline constexpr std::uint32_t kCursorHidden = 1;
inline constexpr std::uint32_t kCursorEmbedded = 2;
inline constexpr std::uint32_t kCursorMetadata = 4;
// The first version that remembers a choice (persist_mode, restore_token).
inline constexpr std::uint32_t kRestoreVersion = 4;
}  // namespace portal

// A refusal of the portal's, in words for the user; `kind` tells the caller what to do next.
class PortalError : public Error {
  public:
    enum class Kind {
        missing,    // no portal, or none that shares the screen
        cancelled,  // the user closed the desktop's dialog
        refused,    // the desktop said no
        timedOut,   // no answer in time
    };
    PortalError(Kind kind, const std::string& message) : Error(message), _kind(kind) {}
    Kind kind() const { return _kind; }

  private:
    Kind _kind;
};

// The steps of opening a screen cast, for the words of their refusals.
enum class PortalStep { createSession, selectSources, start };

// Where the portal's Request object for `token` lives, for the connection named `uniqueName`
// (":1.42" answers on /org/freedesktop/portal/desktop/request/1_42/TOKEN).
QString requestPath(const QString& uniqueName, const QString& token);

// Throws PortalError unless `code` (the Response signal's first argument) is a success.
void checkResponse(std::uint32_t code, PortalStep step);

// The cursor mode to ask for among the `available` ones: drawn into the picture when the desktop
// can, else hidden (a desktop that only sends it beside the picture leaves it out of the take).
std::uint32_t chooseCursorMode(std::uint32_t available, bool showCursor);

// The session handle in CreateSession's results (a string, or an object path from some portals).
std::optional<QString> sessionHandle(const QVariantMap& results);

// The restore token in Start's results; none when the desktop gave none.
std::optional<std::string> restoreToken(const QVariantMap& results);

}  // namespace brimloft::host
