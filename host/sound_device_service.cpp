/*
 * Connects the sound-device thread to the UI thread and the application's channel. Its callbacks
 * post to the mailbox, so changed() and level() run on the UI thread; they update the latest list,
 * wake the list() calls waiting for it, and send later changes and levels to the application.
 * Nothing is sent until registerMethods has stored the channel.
 */
#include "host/sound_device_service.h"

#include <QFuture>
#include <QCoroFuture>
#include <cstdio>

#include "contracts/capture_contract.h"
#include "host/arguments.h"
#include "host/method_registry.h"

namespace brimloft::host {

using namespace contract::capture;

namespace {

ChannelList deviceValues(const std::vector<SoundDevice>& devices) {
    ChannelList values;
    for (const SoundDevice& device : devices) {
        values.emplace_back(ChannelMap{{key::kId, device.id}, {key::kLabel, device.label}});
    }
    return values;
}

// A failed notification is printed to stderr instead of reaching the mailbox call that sent it.
QCoro::Task<void> send(const MethodChannel& channel, std::string method, ChannelMap arguments) {
    try {
        co_await channel.invokeMethod(std::move(method), std::move(arguments));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "brimloft: %s\n", error.what());
    }
}

}  // namespace

ChannelMap soundDevicesValue(const SoundDeviceList& devices) {
    return ChannelMap{{key::kReachable, devices.reachable},
                      {key::kMicrophones, deviceValues(devices.microphones)},
                      {key::kOutputs, deviceValues(devices.outputs)}};
}

// list() calls still waiting share this flag and throw on resuming instead of reading the object.
SoundDeviceService::~SoundDeviceService() {
    *_alive = false;
    // Ends the thread while the mailbox still takes (and drops) what it posts.
    _devices.reset();
}

void SoundDeviceService::registerMethods(MethodRegistry& registry) {
    _app = &registry.channel();
    registry.add(method::kListSoundDevices, [this](const ChannelValue&) { return list(); });
    registry.add(method::kWatchLevels,
                 answerAtOnce([this](const ChannelValue& arguments) { return watchLevels(arguments); }));
}

void SoundDeviceService::connect() {
    // A live connection is kept. One that ended is replaced, and _latest is cleared so that list()
    // waits for the new thread's first list.
    if (_devices && !_devices->ended()) {
        return;
    }
    _devices.reset();
    _latest.reset();
    const Mailbox::Address mailbox = _mailbox.address();
    _devices = std::make_unique<SoundDevices>(
        [this, mailbox](const SoundDeviceList& devices) {
            mailbox.post([this, devices] { changed(devices); });
        },
        [this, mailbox](std::size_t index, double peakDb) {
            mailbox.post([this, index, peakDb] { level(index, peakDb); });
        });
    // Gives a restarted thread the sources of the last watchLevels that asked for any.
    if (!_measured.empty()) {
        _devices->measure(_measured);
    }
}

QCoro::Task<ChannelValue> SoundDeviceService::list() {
    connect();
    // Before any list has arrived, waits on a promise that changed() finishes.
    if (!_latest) {
        auto promise = std::make_shared<QPromise<void>>();
        promise->start();
        _waiting.push_back(promise);
        QFuture<void> future = promise->future();
        const std::shared_ptr<bool> alive = _alive;
        co_await future;
        if (!*alive) {
            throw MethodCallError("the capture host has shut down");
        }
    }
    // Falls back to an empty, unreachable list if a reconnect cleared _latest meanwhile.
    co_return soundDevicesValue(_latest.value_or(SoundDeviceList{}));
}

void SoundDeviceService::changed(const SoundDeviceList& devices) {
    const bool first = !_latest;
    _latest = devices;
    for (const auto& promise : std::exchange(_waiting, {})) {
        promise->finish();
    }
    // The first list (also the first after a reconnect) only answers the waiting list() calls.
    // Later ones go to the application.
    if (!first && _app != nullptr) {
        send(*_app, app_method::kSoundDevicesChanged, soundDevicesValue(devices));
    }
}

ChannelValue SoundDeviceService::watchLevels(const ChannelValue& arguments) {
    const Arguments read(arguments, method::kWatchLevels);
    // Each call replaces the whole request. Index i of _roles names _measured[i], which is the
    // index the level callback reports.
    _roles.clear();
    _measured.clear();
    if (read.boolean(key::kMic)) {
        const std::string device = read.optionalString(key::kMicDevice);
        _roles.emplace_back("microphone");
        _measured.push_back(device.empty() ? kDefaultMicrophone : device);
    }
    if (read.boolean(key::kSystemAudio)) {
        const std::string device = read.optionalString(key::kSystemAudioDevice);
        _roles.emplace_back(key::kSystemAudio);
        _measured.push_back(device.empty() ? kDefaultOutput : device);
    }
    // Does not start the thread just to measure nothing.
    if (_measured.empty()) {
        // Nothing to measure: the streams close, and an idle connection is all that is left.
        if (_devices) {
            _devices->measure({});
        }
        return {};
    }
    connect();
    _devices->measure(_measured);
    return {};
}

void SoundDeviceService::level(std::size_t index, double peakDb) {
    // Drops a level for an index the current request no longer has, such as one posted before a
    // smaller request.
    if (_app == nullptr || index >= _roles.size()) {
        return;
    }
    send(*_app, app_method::kSoundLevel,
         ChannelMap{{key::kSource, _roles[index]}, {key::kPeakDb, peakDb}});
}

}  // namespace brimloft::host
