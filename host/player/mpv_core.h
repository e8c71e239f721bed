// One mpv core set up for playing a cut inside the host: no input, on-screen controls, scripts or
// config files of mpv's own; pictures only through the render API; sound through PulseAudio or,
// with no sound server, nowhere. mpv's events reach the UI thread through one queued hop and are
// handed on as plain records.
#pragma once

#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/player/mpv_handles.h"

namespace brimloft::host {

// What one mpv event said, copied out of mpv's memory.
struct MpvNote {
    mpv_event_id id = MPV_EVENT_NONE;
    int error = 0;                 // the event's error code (command replies, END_FILE)
    std::uint64_t replyId = 0;     // the request's id (replies, property changes)
    std::string name;              // the property of a property change or reply
    std::optional<double> number;  // its value when it is a number
    std::optional<bool> flag;      // its value when it is a flag
    std::int64_t entryId = -1;     // START_FILE, END_FILE, and loadfile's reply
    int endReason = 0;             // END_FILE
};

class MpvCore : public QObject {
    Q_OBJECT

  public:
    // A log line of mpv's at error level or worse: its module ("ffmpeg/demuxer", "cplayer") and
    // text. The default writes it to stderr.
    using LogHandler = std::function<void(const std::string& module, const std::string& text)>;

    // Starts a core; throws MpvError when mpv cannot be set up, or when main has not set
    // LC_NUMERIC to "C".
    explicit MpvCore(LogHandler log);
    // Stops delivering events at once; the core itself ends on a thread of its own.
    ~MpvCore() override;
    MpvCore(const MpvCore&) = delete;
    MpvCore& operator=(const MpvCore&) = delete;

    mpv_handle* handle() const { return _handle.get(); }

    // Every event, on the UI thread, in mpv's order.
    void setEventHandler(std::function<void(const MpvNote&)> handler);

    // Asynchronous requests; their replies come back as notes carrying `replyId`.
    void command(std::uint64_t replyId, const std::vector<std::string>& arguments);
    void setFlag(std::uint64_t replyId, const char* name, bool value);
    void setText(std::uint64_t replyId, const char* name, const char* value);
    void getProperty(std::uint64_t replyId, const char* name, mpv_format format);
    void observe(std::uint64_t replyId, const char* name, mpv_format format);

  private slots:
    // Hands every waiting event to the handler; queued by mpv's wakeup callback by name, so that
    // what crosses threads is this object's address alone.
    void drain();

  private:
    struct Wakeup;

    std::shared_ptr<Wakeup> _wakeup;
    MpvHandle _handle;
    LogHandler _log;
    std::function<void(const MpvNote&)> _handler;
};

}  // namespace brimloft::host
