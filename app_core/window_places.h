// Where the user put the window for each surface, kept in prefs.json next to the recording
// preferences, and the rule that keeps a window on a screen. UI thread.
#pragma once

#include <QRect>
#include <QSize>
#include <optional>
#include <string>
#include <vector>

#include "app_core/window_sizes.h"

namespace brimloft {

class WindowPlaces {
  public:
    // Reads configDir() + "/prefs.json" at once (the preferences' file); a missing or
    // malformed file, or a malformed place, leaves that surface without a place. Never throws.
    WindowPlaces();

    // The window's frame as the user left it on `surface`, in logical desktop pixels.
    std::optional<QRect> place(Surface surface) const;

    // Keeps `frame` for `surface` and writes it into the file, leaving its other members as they
    // are. A failed write is logged: the place is kept for this run only.
    void remember(Surface surface, const QRect& frame);

  private:
    std::string _file;
    std::vector<std::optional<QRect>> _places;  // by Surface
};

// `frame` moved, and shrunk where it must, into the available area of the screen it covers most, or
// of the first screen when it covers none (a screen that has gone). It grows to `minimum` only as
// far as the screen allows. `screens` are the screens' available areas, the primary first; with
// none, `frame` as it is.
QRect placeInside(const QRect& frame, const std::vector<QRect>& screens, const QSize& minimum);

}  // namespace brimloft
