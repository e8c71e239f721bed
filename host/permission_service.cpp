/*
 * Answers the host's permission calls by probing rather than prompting. On X11 the screen counts
 * as granted when a one-pixel grab of the root window succeeds, the microphone when the PulseAudio
 * probe names a default source, and the camera when Qt lists a video input. On Wayland the screen
 * check asks the screen-cast portal for its abilities, then checks that PipeWire runs, and returns
 * a readable reason when either is absent. The blocking probes run on worker threads through
 * onWorker, while the camera list is read on the calling thread. registerMethods binds each method
 * name to one of these coroutines.
 */
#include "host/permission_service.h"

#include <QCameraDevice>
#include <QMediaDevices>

#include "base/display_server.h"
#include "base/errors.h"
#include "contracts/capture_contract.h"
#include "host/method_registry.h"
#include "host/pulse_probe.h"
#include "host/wayland/pipewire_picture.h"
#include "host/wayland/screencast_portal.h"
#include "host/worker.h"
#include "host/x11_display.h"

namespace brimloft::host {

using namespace contract::capture;

QCoro::Task<bool> screenGranted(WorkerThreads& workers) {
    auto work = [] {
        try {
            const XcbConnection x;
            // A 1x1 grab is the smallest read that still fails when the display refuses capture;
            // any Error from connecting or grabbing means not granted.
            grabImage(x, x.root(), ScreenRect{0, 0, 1, 1});
            return true;
        } catch (const Error&) {
            return false;  // no display, or one that refuses to be read: not granted
        }
    };
    auto reply = co_await onWorker(workers, std::move(work));
    co_return reply;
}

QCoro::Task<bool> micGranted(WorkerThreads& workers) {
    // Granted only when the probe names a default source; servePermissions tells the unreachable
    // and no-input cases apart.
    auto work = [] { return !probePulse().defaultSource.empty(); };
    const bool granted = co_await onWorker(workers, std::move(work));
    co_return granted;
}

bool cameraGranted() {
    return !QMediaDevices::videoInputs().isEmpty();
}

QCoro::Task<std::optional<std::string>> waylandScreenMissing(ScreenCastPortal& portal) {
    try {
        // Only whether this call throws matters; the abilities it returns are discarded.
        co_await portal.abilities();
    } catch (const PortalError&) {
        co_return std::string(
            "Wayland lets programs record the screen only through the desktop's screen-sharing "
            "portal, and none answers. Install xdg-desktop-portal and your desktop's own portal "
            "(xdg-desktop-portal-gnome on GNOME, xdg-desktop-portal-kde on KDE Plasma, "
            "xdg-desktop-portal-wlr on sway and other wlroots desktops), then log out and back "
            "in.");
    }
    // Checked only after the portal answered, so when both are missing the portal's message is the
    // one reported.
    if (!pipeWireRunning()) {
        co_return std::string(
            "The desktop hands the screen over through PipeWire, which is not running. Install "
            "pipewire and wireplumber, then log out and back in.");
    }
    co_return std::nullopt;
}

QCoro::Task<ChannelValue> servePermissions(WorkerThreads& workers, ScreenCastPortal& portal,
                                           std::vector<std::string> hotkeysHeld) {
    const bool wayland = displayServer() == DisplayServer::wayland;
    std::optional<std::string> screenMissing;
    if (wayland) {
        screenMissing = co_await waylandScreenMissing(portal);
    }
    // On Wayland the screen is granted exactly when no reason came back; on X11 the grab probe
    // runs instead.
    const bool screen = wayland ? !screenMissing : co_await screenGranted(workers);
    auto probe = [] { return probePulse(); };
    // Probed once here rather than through micGranted, so one result yields both the flag and the
    // reason it is off.
    const PulseDevices sound = co_await onWorker(workers, std::move(probe));
    const bool mic = !sound.defaultSource.empty();
    ChannelMap reply{{key::kScreen, screen},
                     {key::kMic, mic},
                     {key::kCamera, cameraGranted()},
                     {key::kDisplayServer,
                      wayland ? display_server::kWayland : display_server::kX11}};
    if (screenMissing) {
        reply.set(key::kScreenReason, *screenMissing);
    }
    // Why the microphone is off when no right is missing: X11 asks for none.
    if (!sound.reachable) {
        reply.set(key::kMicReason, "sound server cannot be reached");
    } else if (!mic) {
        reply.set(key::kMicReason, "no microphone found");
    }
    // The key is left out entirely when nothing is held, rather than sent as an empty list.
    if (!hotkeysHeld.empty()) {
        ChannelList held;
        for (std::string& key : hotkeysHeld) {
            held.push_back(std::move(key));
        }
        reply.set(key::kHotkeysHeld, std::move(held));
    }
    co_return reply;
}

namespace {

// Adapts a bool task to the ChannelValue task the registry expects.
QCoro::Task<ChannelValue> serveGranted(QCoro::Task<bool> granted) {
    const bool reply = co_await std::move(granted);
    co_return reply;
}

// Wayland asks at the first take, in the desktop's own dialog: nothing to ask for here.
QCoro::Task<ChannelValue> serveScreenGranted(WorkerThreads& workers, ScreenCastPortal& portal) {
    if (displayServer() == DisplayServer::wayland) {
        const std::optional<std::string> missing = co_await waylandScreenMissing(portal);
        co_return ChannelValue(!missing.has_value());
    }
    const bool granted = co_await screenGranted(workers);
    co_return ChannelValue(granted);
}

}  // namespace

void PermissionService::registerMethods(MethodRegistry& registry) {
    registry.add(method::kPermissions, [this](const ChannelValue&) {
        // With no hotkey source set, an empty list goes in, so "hotkeysHeld" is omitted from the
        // reply.
        return servePermissions(_workers, _portal, _held ? _held() : std::vector<std::string>());
    });
    registry.add(method::kRequestScreenPermission,
                 [this](const ChannelValue&) { return serveScreenGranted(_workers, _portal); });
    registry.add(method::kRequestMicPermission,
                 [this](const ChannelValue&) { return serveGranted(micGranted(_workers)); });
    registry.add(method::kRequestCameraPermission,
                 answerAtOnce([](const ChannelValue&) { return ChannelValue(cameraGranted()); }));
    // X11 has no such settings page: recording is always allowed.
    registry.add(method::kOpenScreenRecordingSettings,
                 answerAtOnce([](const ChannelValue&) { return ChannelValue(); }));
}

}  // namespace brimloft::host
