// Serves "listSoundDevices" and "watchLevels", and tells the application of devices that come and
// go ("soundDevicesChanged") and of the levels it asked for ("soundLevel"). The devices' thread
// starts at the first call, so a host whose recorder never shows its sound rows never connects;
// levels flow only between a watchLevels that asks for them and one that asks for none. UI thread.
#pragma once

#include <QCoroTask>
#include <QPromise>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "channel/channel_value.h"
#include "channel/method_channel.h"
#include "host/mailbox.h"
#include "host/sound_devices.h"

namespace brimloft::host {

class MethodRegistry;

// The devices as the channel carries them.
ChannelMap soundDevicesValue(const SoundDeviceList& devices);

class SoundDeviceService {
  public:
    SoundDeviceService() = default;
    ~SoundDeviceService();
    SoundDeviceService(const SoundDeviceService&) = delete;
    SoundDeviceService& operator=(const SoundDeviceService&) = delete;

    void registerMethods(MethodRegistry& registry);

    QCoro::Task<ChannelValue> list();
    ChannelValue watchLevels(const ChannelValue& arguments);

  private:
    // Starts the devices' thread, or starts it again after the server went away.
    void connect();
    void changed(const SoundDeviceList& devices);  // UI thread
    void level(std::size_t index, double peakDb);  // UI thread

    const MethodChannel* _app = nullptr;
    std::optional<SoundDeviceList> _latest;
    std::vector<std::shared_ptr<QPromise<void>>> _waiting;  // list() calls before the first list
    std::vector<std::string> _roles;  // the role of each measured source, by index
    std::vector<std::string> _measured;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
    Mailbox _mailbox;
    // Last: its thread ends before the mailbox and what the calls it posts touch.
    std::unique_ptr<SoundDevices> _devices;
};

}  // namespace brimloft::host
