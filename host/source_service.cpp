/*
 * Serves the capture channel's source listing, source choosing and thumbnail methods, switching on
 * the display server at each call. On X11 the work is packed into value-capturing lambdas that run
 * on worker threads, each opening its own XcbConnection to enumerate monitors and windows or grab
 * pixels. On Wayland, listing reports two placeholder sources shaped by the portal's abilities,
 * chooseSource has the portal share a still and stores it in `_stills` keyed by kind, and
 * sourceThumbnail only reads that stored still. So on Wayland a successful chooseSource of a kind
 * must come before any thumbnail of that kind.
 */
#include "host/source_service.h"

#include <QBuffer>
#include <QImage>
#include <algorithm>

#include "channel/method_channel.h"
#include "contracts/capture_contract.h"
#include "host/arguments.h"
#include "host/method_registry.h"
#include "base/display_server.h"
#include "host/wayland/screencast_portal.h"
#include "host/wayland/shared_still.h"
#include "host/worker.h"
#include "host/x11_display.h"

namespace brimloft::host {

using namespace contract::capture;

namespace {

// `index` counts from zero but the label counts from one: index 0 with a 1920 by 1080 rect gives
// "Display 1 (1920×1080)".
std::string displayLabel(std::size_t index, const ScreenRect& rect) {
    return "Display " + std::to_string(index + 1) + " (" + std::to_string(rect.w) + "\u00d7" +
           std::to_string(rect.h) + ")";
}

// Images are only shrunk, never enlarged, and keep their aspect ratio: 3840 by 2160 with maxWidth
// 480 becomes 480 by 270.
QByteArray png(const QImage& image, int maxWidth) {
    const QImage scaled =
        image.width() > maxWidth ? image.scaledToWidth(maxWidth, Qt::SmoothTransformation) : image;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!scaled.save(&buffer, "PNG")) {
        throw Error("cannot encode the thumbnail");
    }
    return bytes;
}

// Right and bottom are taken from the unclamped origin, so clamping x and y trims only the
// off-screen part. For example, x = -100, w = 500 on a 1920-wide root gives x = 0, w = 400. A rect
// wholly off screen comes back with w or h of zero or less, which callers check.
ScreenRect clipToRoot(const XcbConnection& x, ScreenRect rect) {
    const int right = std::min<int>(rect.x + rect.w, x.screen()->width_in_pixels);
    const int bottom = std::min<int>(rect.y + rect.h, x.screen()->height_in_pixels);
    rect.x = std::max(rect.x, 0);
    rect.y = std::max(rect.y, 0);
    rect.w = right - rect.x;
    rect.h = bottom - rect.y;
    return rect;
}

}  // namespace

void SourceService::registerMethods(MethodRegistry& registry) {
    registry.add(method::kListSources, [this](const ChannelValue&) {
        // On Wayland no X enumeration is possible, so the portal-based placeholders answer
        // instead.
        return displayServer() == DisplayServer::wayland ? listShareable() : listSources();
    });
    registry.add(method::kChooseSource,
                 [this](ChannelValue arguments) { return chooseSource(std::move(arguments)); });
    registry.add(method::kSourceThumbnail,
                 [this](ChannelValue arguments) { return sourceThumbnail(std::move(arguments)); });
}

QCoro::Task<ChannelValue> SourceService::listSources() {
    // The pid is copied out so the worker lambda captures only values and never touches the
    // service from another thread.
    const std::int64_t ownPid = _ownPid;
    auto work = [ownPid] {
        const XcbConnection x;
        ChannelList sources;
        const std::vector<Monitor> monitors = listMonitors(x);
        for (std::size_t i = 0; i < monitors.size(); ++i) {
            sources.push_back(ChannelMap{{key::kKind, kind::kDisplay},
                                         {key::kId, monitors[i].id},
                                         {key::kLabel, displayLabel(i, monitors[i].rect)}});
        }
        for (const TopLevelWindow& window : listWindows(x, ownPid)) {
            sources.push_back(ChannelMap{{key::kKind, kind::kWindow},
                                         {key::kId, static_cast<std::int64_t>(window.id)},
                                         {key::kLabel, window.title}});
        }
        return ChannelValue(std::move(sources));
    };
    auto reply = co_await onWorker(_workers, std::move(work));
    co_return reply;
}

QCoro::Task<ChannelValue> SourceService::listShareable() {
    const PortalAbilities abilities = co_await _portal.abilities();
    // Both placeholders carry id 0 and let the desktop's dialog pick the actual source.
    ChannelMap display{{key::kKind, kind::kDisplay},
                       {key::kId, std::int64_t{0}},
                       {key::kLabel, "Display"},
                       {key::kDesktopChooses, true}};
    ChannelMap window{{key::kKind, kind::kWindow},
                      {key::kId, std::int64_t{0}},
                      {key::kLabel, "Window"},
                      {key::kDesktopChooses, true}};
    // The display entry is always offered; the window entry is marked unavailable when the
    // portal's source types lack the window bit.
    if ((abilities.sourceTypes & portal::kWindow) == 0) {
        window.set(key::kUnavailable, "This desktop shares whole displays only");
    }
    co_return ChannelList{std::move(display), std::move(window)};
}

QCoro::Task<ChannelValue> SourceService::chooseSource(ChannelValue arguments) {
    const Arguments read(arguments, method::kChooseSource);
    const std::string sourceKind = read.string(key::kKind);
    ScreenCastRequest request;
    // Any kind other than window asks the portal for a monitor.
    request.sourceType = sourceKind == kind::kWindow ? portal::kWindow : portal::kMonitor;
    request.restoreToken = read.optionalString(key::kRestoreToken);
    SharedStill still;
    try {
        still = co_await shareStill(_portal, _workers, std::move(request));
    } catch (const PortalError& error) {
        // A cancelled dialog becomes the kSharingCancelled cause, while other portal failures pass
        // their own message through.
        throw MethodCallError(error.kind() == PortalError::Kind::cancelled
                                  ? std::string(cause::kSharingCancelled)
                                  : std::string(error.what()));
    }
    // The picture is kept under its kind, which is what sourceThumbnail looks up on Wayland.
    _stills.keep(sourceKind, std::move(still.picture));
    ChannelMap reply;
    // The token is returned only when the portal supplied one.
    if (!still.restoreToken.empty()) {
        reply.set(key::kRestoreToken, still.restoreToken);
    }
    co_return reply;
}

QCoro::Task<ChannelValue> SourceService::sourceThumbnail(ChannelValue arguments) {
    const Arguments read(arguments, method::kSourceThumbnail);
    const std::string sourceKind = read.string(key::kKind);
    const std::int64_t id = read.integer(key::kId);
    const int maxWidth = static_cast<int>(read.integer(key::kMaxWidth, 1, 16384));
    std::optional<ScreenRect> region;
    // The region's presence is decided by its width alone; the other three coordinates are then
    // read as required values.
    if (read.optionalInteger(key::kRegionW)) {
        region = ScreenRect{static_cast<int>(read.integer(key::kRegionX, 0, 65535)),
                            static_cast<int>(read.integer(key::kRegionY, 0, 65535)),
                            static_cast<int>(read.integer(key::kRegionW, 1, 65535)),
                            static_cast<int>(read.integer(key::kRegionH, 1, 65535))};
    }
    if (displayServer() == DisplayServer::wayland) {
        // Nothing reads the screen unasked: the still is the last one the desktop shared.
        const std::optional<QImage> still = _stills.of(sourceKind);
        if (!still) {
            throw MethodCallError("nothing of this kind has been shared yet");
        }
        // On Wayland `id` plays no part, and the region is taken relative to the stored still.
        const QImage shown = region ? still->copy(region->x, region->y, region->w, region->h)
                                    : *still;
        co_return ChannelValue(png(shown, maxWidth));
    }
    auto work = [sourceKind, id, maxWidth, region] {
        const XcbConnection x;
        if (sourceKind == kind::kWindow) {
            // A window's region arguments are ignored; the thumbnail always shows its whole
            // visible part.
            const auto window = viewableWindowRect(x, static_cast<std::uint32_t>(id));
            if (!window) {
                throw Error("the window is no longer on screen");
            }
            // Only the part on screen can be read.
            const ScreenRect visible = clipToRoot(x, *window);
            if (visible.w <= 0 || visible.h <= 0) {
                throw Error("the window is off screen");
            }
            // Converts the clipped root rect back into window coordinates: a window at x = -50
            // that is 300 wide yields visible x = 0, w = 250 and inside x = 50.
            const ScreenRect inside{visible.x - window->x, visible.y - window->y, visible.w,
                                    visible.h};
            return ChannelValue(
                png(grabImage(x, static_cast<std::uint32_t>(id), inside), maxWidth));
        }
        const auto monitor = findMonitor(x, id);
        if (!monitor) {
            throw Error("the display is no longer connected");
        }
        ScreenRect rect = monitor->rect;
        if (region) {
            // Region offsets are relative to the monitor's top-left corner: a monitor at (1920, 0)
            // with region (100, 50, 640, 480) reads root rect (2020, 50, 640, 480).
            rect = {rect.x + region->x, rect.y + region->y, region->w, region->h};
        }
        // Clipping is to the root screen, not to the monitor, so a region running past its monitor
        // may include pixels of a neighbouring one.
        rect = clipToRoot(x, rect);
        if (rect.w <= 0 || rect.h <= 0) {
            throw Error("the region does not lie on its display");
        }
        return ChannelValue(png(grabImage(x, x.root(), rect), maxWidth));
    };
    auto reply = co_await onWorker(_workers, std::move(work));
    co_return reply;
}

}  // namespace brimloft::host
