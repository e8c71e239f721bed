/*
 * Reads and writes the "windows" member of prefs.json, one rectangle per surface, and fits a frame
 * onto the screens. The constructor parses the file once and keeps a checked rectangle, or
 * nothing, in _places at each surface's enum index. remember changes memory first, then reads the
 * file again and rewrites it with only that surface's entry replaced, so the recording preferences
 * stored beside it survive. placeInside is a free function that uses no stored state.
 */
#include "app_core/window_places.h"

#include <QtGlobal>
#include <algorithm>
#include <array>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "base/files.h"
#include "base/home_paths.h"

namespace brimloft {
namespace {

using Json = nlohmann::ordered_json;

// Listed in enum order: _places is sized from this array and indexed by the enum's value, so each
// Surface must appear here.
constexpr std::array kSurfaces{Surface::palette, Surface::storyboard, Surface::library,
                               Surface::settings};

const char* nameOf(Surface surface) {
    switch (surface) {
        case Surface::palette:
            return "palette";
        case Surface::storyboard:
            return "storyboard";
        case Surface::library:
            return "library";
        case Surface::settings:
            return "settings";
    }
    // Reached only for a value outside the four enumerators; it falls back to the palette's key.
    return "palette";
}

// A rectangle stored as { "x", "y", "w", "h" } with a positive size; nothing for anything else.
std::optional<QRect> rectOf(const Json& value) {
    if (!value.is_object()) {
        return std::nullopt;
    }
    // Each coordinate must be an integer within plus or minus one million, so the cast to int
    // cannot overflow. A fraction such as 1.5 is refused, and so is {"x":10,"y":20,"w":0,"h":50},
    // whose width is zero.
    std::array<int, 4> numbers{};
    const std::array<const char*, 4> keys{"x", "y", "w", "h"};
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const auto found = value.find(keys[i]);
        if (found == value.end() || !found->is_number_integer() ||
            found->get<std::int64_t>() < -1'000'000 || found->get<std::int64_t>() > 1'000'000) {
            return std::nullopt;
        }
        numbers[i] = static_cast<int>(found->get<std::int64_t>());
    }
    if (numbers[2] <= 0 || numbers[3] <= 0) {
        return std::nullopt;
    }
    return QRect(numbers[0], numbers[1], numbers[2], numbers[3]);
}

Json readDocument(const std::string& file) {
    std::error_code error;
    // If the existence check fails, the error code is set, false comes back, and the file is
    // treated as missing.
    if (!std::filesystem::exists(file, error)) {
        return Json::object();
    }
    // A read or parse failure, or a top-level value that is not an object, yields an empty object,
    // so callers can always index the result.
    try {
        Json document = Json::parse(readFile(file));
        return document.is_object() ? document : Json::object();
    } catch (const std::exception&) {
        return Json::object();
    }
}

}  // namespace

// One empty slot per surface to begin with. A missing or non-object "windows" member leaves every
// slot empty.
WindowPlaces::WindowPlaces()
    : _file(configDir() + "/prefs.json"), _places(kSurfaces.size()) {
    const Json document = readDocument(_file);
    const auto windows = document.find("windows");
    if (windows == document.end() || !windows->is_object()) {
        return;
    }
    for (Surface surface : kSurfaces) {
        const auto found = windows->find(nameOf(surface));
        if (found != windows->end()) {
            _places[static_cast<std::size_t>(surface)] = rectOf(*found);
        }
    }
}

std::optional<QRect> WindowPlaces::place(Surface surface) const {
    return _places[static_cast<std::size_t>(surface)];
}

void WindowPlaces::remember(Surface surface, const QRect& frame) {
    // An unchanged frame returns before touching the file, so repeated hide and close events cost
    // no write.
    if (_places[static_cast<std::size_t>(surface)] == frame) {
        return;
    }
    // Memory is updated before the write, so a failed write still keeps the place for this run.
    _places[static_cast<std::size_t>(surface)] = frame;
    try {
        // The recording preferences share the file: read it again and change only our member.
        Json document = readDocument(_file);
        // operator[] creates "windows" if it is absent, and a value of another type is replaced by
        // an empty object.
        Json& windows = document["windows"];
        if (!windows.is_object()) {
            windows = Json::object();
        }
        windows[nameOf(surface)] = {
            {"x", frame.x()}, {"y", frame.y()}, {"w", frame.width()}, {"h", frame.height()}};
        createFolders(std::filesystem::path(_file).parent_path());
        replaceFileAtomically(_file, document.dump(2));
    } catch (const std::exception& failure) {
        // Logged, not rethrown: a caller moving a window never sees a file error.
        qWarning("cannot keep the window's place: %s", failure.what());
    }
}

QRect placeInside(const QRect& frame, const std::vector<QRect>& screens, const QSize& minimum) {
    if (screens.empty()) {
        return frame;
    }
    // bestArea starts at zero, so a frame that overlaps no screen keeps the first one, and on
    // equal overlap the earlier screen wins.
    const QRect* best = &screens.front();
    qint64 bestArea = 0;
    for (const QRect& screen : screens) {
        const QRect common = screen.intersected(frame);
        // The area is taken in 64 bits so that width times height cannot overflow int.
        const qint64 area = common.isEmpty() ? 0 : qint64{common.width()} * common.height();
        if (area > bestArea) {
            best = &screen;
            bestArea = area;
        }
    }
    const QRect& area = *best;
    const QSize size(std::min(std::max(minimum.width(), frame.width()), area.width()),
                     std::min(std::max(minimum.height(), frame.height()), area.height()));
    // QRect::right() is left + width - 1, hence the +1. Worked example: a 1920x1080 screen at the
    // origin, frame (1800,100,400,300) and minimum 380x540 give size 400x540, x = max(0, min(1800,
    // 1520)) = 1520 and y = 100.
    const int x = std::max(area.left(), std::min(frame.x(), area.right() + 1 - size.width()));
    const int y = std::max(area.top(), std::min(frame.y(), area.bottom() + 1 - size.height()));
    return QRect(QPoint(x, y), size);
}

}  // namespace brimloft
