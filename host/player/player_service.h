// The host's player behind "brimloft/player": plays a cut (source ranges of one movie) with
// libmpv, takes "load", "seek", "play", "pause" and "stop" in the order they were sent, and
// reports "position" (output time) while playing and "ended" once at the end of the cut.
// UI thread only. The mpv core lives from a "load" to the next "stop"; views draw it while it does.
#pragma once

#include <QCoroTask>
#include <QObject>
#include <QSize>
#include <QTimer>
#include <chrono>
#include <coroutine>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "channel/method_channel.h"
#include "host/method_registry.h"
#include "host/player/call_queue.h"
#include "host/player/mpv_core.h"

namespace brimloft::host {

class PlayerService : public QObject {
    Q_OBJECT

  public:
    // `app` is the channel end on which the reports go to the application.
    explicit PlayerService(const MethodChannel& app, MpvCore::LogHandler log = {});
    // Stops at once; the core ends on a thread of its own.
    ~PlayerService() override;
    PlayerService(const PlayerService&) = delete;
    PlayerService& operator=(const PlayerService&) = delete;

    // The channel's methods; each completes when it has been done and throws MethodCallError for a
    // call it refuses or cannot do.
    QCoro::Task<ChannelValue> load(ChannelValue arguments);
    QCoro::Task<ChannelValue> seek(ChannelValue arguments);
    QCoro::Task<ChannelValue> play();
    QCoro::Task<ChannelValue> pause();
    QCoro::Task<ChannelValue> stop();

    // Serves "load", "seek", "play", "pause" and "stop" on the player's channel.
    void registerMethods(MethodRegistry& registry);

    // The core that views draw, or null before the first load and after a stop.
    MpvCore* core() const { return _core.get(); }
    // The movie's picture size with its aspect applied; empty while none is known.
    QSize pictureSize() const { return _pictureSize; }

    // A view made or dropped its render context on the core. mpv sets up the picture only while
    // one exists (without one it would fail to), so the player shows video only then.
    void attachRenderer();
    void detachRenderer();

    // How often "position" goes out while playing: never more often than the display refreshes,
    // and at least ten times a second.
    std::chrono::milliseconds reportInterval() const;

  signals:
    // A core was started by a load; views make their render context for it.
    void coreStarted();
    // The core is about to end; views free their render context now.
    void coreClosing();

  private:
    struct Wait;
    class NoteAwaiter;

    NoteAwaiter next(std::function<bool(const MpvNote&)> match);
    QCoro::Task<MpvNote> reply(std::uint64_t id);
    MpvCore& startCore();
    void closeCore();
    void requireLoaded(const char* method) const;
    std::string seekTarget(std::int64_t ms) const;
    void onNote(const MpvNote& note);
    void stopReports();
    void report();
    void sendPosition(std::int64_t ms);
    void sendEnded();
    std::uint64_t nextId() { return ++_lastId; }

    const MethodChannel& _app;
    MpvCore::LogHandler _log;
    CallQueue _calls;
    std::unique_ptr<MpvCore> _core;
    std::vector<std::shared_ptr<Wait>> _waits;
    std::uint64_t _lastId = 100;
    std::int64_t _entryId = -1;  // the playlist entry of the load in progress or done
    bool _loaded = false;
    bool _playing = false;
    bool _eof = false;
    std::int64_t _cutMs = 0;                   // length of the cut as planned
    std::vector<std::int64_t> _rangeStartsMs;  // output time where each range starts
    double _frameSeconds = 0;                  // the movie's frame duration, 0 when unknown
    std::optional<std::int64_t> _positionMs;
    QSize _pictureSize;
    int _renderers = 0;     // views with a render context on the core
    bool _videoOn = false;  // whether mpv was told to show the video track
    std::optional<std::int64_t> _lastReportMs;
    QTimer _reports;
};

}  // namespace brimloft::host
