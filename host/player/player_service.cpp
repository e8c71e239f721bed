/*
 * Runs one libmpv core on the UI thread and turns the channel's calls into mpv requests, each call
 * waiting for its turn from _calls before it acts. A call sends a request under a fresh id and
 * suspends on a NoteAwaiter. onNote first updates the player's state from each note, then resumes
 * the first waiting call whose match accepts it. reply turns an mpv error into MethodCallError,
 * and closeCore resumes every waiting call with no note, so each of them throws. While playing,
 * the _reports timer and the time-pos property send "position" to the application, and the end of
 * file sends "ended".
 */
#include "host/player/player_service.h"

#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "contracts/player_contract.h"
#include "host/player/edl.h"

namespace brimloft::host {

using namespace contract::player;

namespace {

// Ids of the properties every core reports on; request ids start above them.
constexpr std::uint64_t timePosId = 1;
constexpr std::uint64_t eofId = 2;
constexpr std::uint64_t widthId = 3;
constexpr std::uint64_t heightId = 4;
constexpr std::uint64_t fpsId = 5;

// mpv's exact seek shows the first frame that starts no earlier than 5 ms before the target.
constexpr double mpvSeekSlack = 0.005;

// Looks `key` up in a call's arguments. A missing key becomes a MethodCallError that names it, so
// the call answers with that message instead of dereferencing null.
const ChannelValue& required(const ChannelMap& map, const char* key) {
    const ChannelValue* value = map.find(key);
    if (value == nullptr) {
        throw MethodCallError(std::string("missing argument \"") + key + "\"");
    }
    return *value;
}

// Sends one report without waiting for it; the application's answer changes nothing here.
QCoro::Task<void> send(const MethodChannel& channel, std::string method, ChannelValue arguments) {
    // Any failure of the report is only printed to stderr and never reaches the caller, so a lost
    // report cannot fail the player's own call.
    try {
        QCoro::Task<ChannelValue> call =
            channel.invokeMethod(std::move(method), std::move(arguments));
        co_await std::move(call);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "brimloft: player report: %s\n", error.what());
    }
}

}  // namespace

// One suspended call: `match` picks its note and `handle` resumes it. `note` stays empty when
// closeCore wakes it instead, and await_resume turns that into an error.
struct PlayerService::Wait {
    std::function<bool(const MpvNote&)> match;
    std::coroutine_handle<> handle;
    std::optional<MpvNote> note;
};

// Suspends a call until mpv sends a note that `match` accepts.
class PlayerService::NoteAwaiter {
  public:
    NoteAwaiter(PlayerService& service, std::shared_ptr<Wait> wait)
        : _service(service), _wait(std::move(wait)) {}
    // Never ready: the wait joins _waits only in await_suspend, once there is a handle to resume.
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) {
        _wait->handle = handle;
        _service._waits.push_back(_wait);
    }
    MpvNote await_resume() const {
        if (!_wait->note) {
            throw MethodCallError("the player was stopped");
        }
        return *_wait->note;
    }

  private:
    PlayerService& _service;
    std::shared_ptr<Wait> _wait;
};

PlayerService::PlayerService(const MethodChannel& app, MpvCore::LogHandler log)
    : _app(app), _log(std::move(log)) {
    // A precise timer keeps the reports evenly spaced at the interval that play picks.
    _reports.setTimerType(Qt::PreciseTimer);
    connect(&_reports, &QTimer::timeout, this, &PlayerService::report);
}

// Views get coreClosing before the core is reset, and the event handler is cleared before the
// reset, so no note reaches a service being destroyed.
PlayerService::~PlayerService() {
    _reports.stop();
    // Calls still waiting on mpv stay suspended: their channel is going away with the host.
    _waits.clear();
    if (_core) {
        emit coreClosing();
        _core->setEventHandler({});
        _core.reset();
    }
}

// Worked example: at 60 Hz a frame is ceil(16.67) = 17 ms, which is raised to the 40 ms floor. At
// 20 Hz it is 50 ms and stays. A missing screen, or a rate of 1 Hz or less, counts as 60 Hz.
std::chrono::milliseconds PlayerService::reportInterval() const {
    double refresh = 60;
    if (const QScreen* screen = QGuiApplication::primaryScreen();
        screen != nullptr && screen->refreshRate() > 1) {
        refresh = screen->refreshRate();
    }
    const auto frame = std::chrono::milliseconds(static_cast<int>(std::ceil(1000.0 / refresh)));
    return std::max(frame, std::chrono::milliseconds(40));
}

// Only builds the awaiter; the wait is registered once it is awaited.
PlayerService::NoteAwaiter PlayerService::next(std::function<bool(const MpvNote&)> match) {
    auto wait = std::make_shared<Wait>();
    wait->match = std::move(match);
    return NoteAwaiter(*this, std::move(wait));
}

QCoro::Task<MpvNote> PlayerService::reply(std::uint64_t id) {
    // Request ids start at 101, because _lastId is 100 and nextId pre-increments. They never meet
    // the observed properties' ids 1 to 5, and only the three reply kinds are accepted.
    NoteAwaiter replied = next([id](const MpvNote& candidate) {
        return candidate.replyId == id && (candidate.id == MPV_EVENT_COMMAND_REPLY ||
                                           candidate.id == MPV_EVENT_SET_PROPERTY_REPLY ||
                                           candidate.id == MPV_EVENT_GET_PROPERTY_REPLY);
    });
    MpvNote note = co_await replied;
    // A negative mpv error code fails the call with mpv's own text for that code.
    if (note.error < 0) {
        throw MethodCallError(std::string("the player refused: ") + mpv_error_string(note.error));
    }
    co_return note;
}

// Every core observes the same five properties, which onNote tells apart by id. _core is set
// before coreStarted goes out, so views reacting to the signal already see it through core().
MpvCore& PlayerService::startCore() {
    _core = std::make_unique<MpvCore>(_log);
    _core->setEventHandler([this](const MpvNote& note) { onNote(note); });
    _core->observe(timePosId, "time-pos", MPV_FORMAT_DOUBLE);
    _core->observe(eofId, "eof-reached", MPV_FORMAT_FLAG);
    _core->observe(widthId, "dwidth", MPV_FORMAT_INT64);
    _core->observe(heightId, "dheight", MPV_FORMAT_INT64);
    _core->observe(fpsId, "container-fps", MPV_FORMAT_DOUBLE);
    emit coreStarted();
    return *_core;
}

// Resets what belonged to the old core and wakes every waiting call without a note. The list is
// swapped out first, so waits added while those calls resume are not resumed here.
void PlayerService::closeCore() {
    if (!_core) {
        return;
    }
    emit coreClosing();
    _core->setEventHandler({});
    _core.reset();
    _pictureSize = QSize();
    _videoOn = false;
    for (const std::shared_ptr<Wait>& wait : std::exchange(_waits, {})) {
        wait->handle.resume();
    }
}

void PlayerService::requireLoaded(const char* method) const {
    if (!_loaded) {
        throw MethodCallError(std::string("nothing is loaded to ") + method);
    }
}

// State is updated before the waits are searched, so a match that reads _entryId, as load's does,
// sees the entry from the latest START_FILE.
void PlayerService::onNote(const MpvNote& note) {
    if (note.id == MPV_EVENT_START_FILE) {
        _entryId = note.entryId;
    } else if (note.id == MPV_EVENT_PROPERTY_CHANGE && note.replyId == timePosId) {
        if (note.number) {
            // Seconds become whole milliseconds; for example, 1.2345 s gives 1235 ms. A change
            // that carries no number keeps the last position.
            _positionMs = std::llround(*note.number * 1000);
            // The first frame after "play" is reported at once; the timer paces the rest.
            if (_playing && !_lastReportMs) {
                sendPosition(*_positionMs);
            }
        }
    } else if (note.id == MPV_EVENT_PROPERTY_CHANGE &&
               (note.replyId == widthId || note.replyId == heightId)) {
        // A missing size counts as 0, which leaves the picture size empty until both dimensions
        // are known again.
        const int value = static_cast<int>(note.number.value_or(0));
        if (note.replyId == widthId) {
            _pictureSize.setWidth(value);
        } else {
            _pictureSize.setHeight(value);
        }
    } else if (note.id == MPV_EVENT_PROPERTY_CHANGE && note.replyId == fpsId) {
        // Only a positive rate replaces the frame length; for example, 25 fps gives 0.04 s.
        if (note.number.value_or(0) > 0) {
            _frameSeconds = 1 / *note.number;
        }
    } else if (note.id == MPV_EVENT_PROPERTY_CHANGE && note.replyId == eofId) {
        _eof = note.flag.value_or(false);
        // The end is reported once, because stopReports clears _playing and later eof notes then
        // skip this block. The last position goes out before "ended".
        if (_eof && _playing && _loaded) {
            if (_positionMs) {
                sendPosition(*_positionMs);
            }
            stopReports();
            sendEnded();
        }
    }
    // Only the first matching wait gets the note. It is copied and erased before resuming, because
    // the resumed call may push new waits and invalidate the iterator; the return keeps the loop
    // from touching the iterator afterwards.
    for (auto wait = _waits.begin(); wait != _waits.end(); ++wait) {
        if ((*wait)->match(note)) {
            const std::shared_ptr<Wait> found = *wait;
            _waits.erase(wait);
            found->note = note;
            found->handle.resume();
            return;
        }
    }
}

void PlayerService::attachRenderer() {
    // Counts views. mpv is told only when the count moves from none to some; load also sets "vid"
    // from the count itself.
    ++_renderers;
    if (_core && !_videoOn) {
        _videoOn = true;
        _core->setText(nextId(), "vid", "auto");
    }
}

void PlayerService::detachRenderer() {
    // The count never drops below zero.
    _renderers = std::max(_renderers - 1, 0);
    if (_renderers == 0 && _core && _videoOn) {
        _videoOn = false;
        _core->setText(nextId(), "vid", "no");
    }
}

void PlayerService::stopReports() {
    _playing = false;
    _reports.stop();
}

// A timer tick sends the latest position, but only while playing and once a position is known.
void PlayerService::report() {
    if (_playing && _positionMs) {
        sendPosition(*_positionMs);
    }
}

// Recording the report here lets onNote tell whether play's first position has gone out yet.
void PlayerService::sendPosition(std::int64_t ms) {
    _lastReportMs = ms;
    send(_app, app_method::kPosition, ChannelMap{{key::kMs, ms}});
}

void PlayerService::sendEnded() {
    send(_app, app_method::kEnded, {});
}

std::string PlayerService::seekTarget(std::int64_t ms) const {
    // The editor means the frame on screen at `ms`: the last to start at or before it. mpv shows
    // the first to start at or after its target, so the target moves back by one frame, though
    // never into the range before (a join shows the next range's first frame) and never past the
    // end of the cut (the last frame is what the editor means there).
    const std::int64_t clamped =
        std::clamp<std::int64_t>(ms, 0, std::max<std::int64_t>(_cutMs - 1, 0));
    // The floor is the start of the last range that begins at or before the clamped time; load
    // builds the starts in ascending order.
    double rangeStart = 0;
    for (const std::int64_t start : _rangeStartsMs) {
        if (start <= clamped) {
            rangeStart = static_cast<double>(start) / 1000;
        }
    }
    // Worked example: a 10000 ms cut with ranges starting at 0 and 1500 at 25 fps (0.04 s). For ms
    // 2000, the range start is 1.5 and the target is 2.0 − 0.04 + 0.005 + 0.0005 = 1.9655, sent as
    // "1.965500". For ms 1510, 1.4755 would fall before its range, so the target becomes 1.5. ms
    // 12000 clamps to 9999 first.
    double target = static_cast<double>(clamped) / 1000;
    if (_frameSeconds > 0) {
        target = std::max(target - _frameSeconds + mpvSeekSlack + 0.0005, rangeStart);
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", target);
    return text;
}

// All arguments are parsed and the file is checked before the core is touched, so a bad argument
// or an unreadable movie leaves the current state as it was.
QCoro::Task<ChannelValue> PlayerService::load(ChannelValue arguments) {
    CallQueue::Waiter waiter = _calls.turn();
    const CallQueue::Turn turn = co_await waiter;
    const ChannelMap& map = arguments.asMap();
    const std::string path = required(map, key::kPath).asString();
    std::vector<SourceRange> ranges;
    for (const ChannelValue& segment : required(map, key::kSegments).asList()) {
        const ChannelMap& pair = segment.asMap();
        ranges.push_back({required(pair, key::kInMs).asInt(), required(pair, key::kOutMs).asInt()});
    }
    const std::string address = edlAddress(path, ranges);
    // mpv would only say "loading failed"; the file system knows why.
    QFile movie(QString::fromStdString(path));
    if (!movie.open(QIODevice::ReadOnly)) {
        throw MethodCallError("cannot open the movie \"" + path +
                              "\": " + movie.errorString().toStdString());
    }
    movie.close();

    // Reuses a running core or starts one, then clears the previous cut's state before loading.
    MpvCore& core = _core ? *_core : startCore();
    stopReports();
    _loaded = false;
    _eof = false;
    _positionMs.reset();
    _cutMs = 0;
    _rangeStartsMs.clear();
    // Each range's output start is the sum of the lengths before it. For example, ranges 1000–3000
    // and 5000–6500 give starts 0 and 2000 and a cut of 3500 ms.
    for (const SourceRange& range : ranges) {
        _rangeStartsMs.push_back(_cutMs);
        _cutMs += range.outMs - range.inMs;
    }
    // The movie loads paused, with video turned on only when some view holds a render context.
    core.setFlag(nextId(), "pause", true);
    _videoOn = _renderers > 0;
    core.setText(nextId(), "vid", _videoOn ? "auto" : "no");
    const std::uint64_t id = nextId();
    core.command(id, {"loadfile", address, "replace"});
    QCoro::Task<MpvNote> loading = reply(id);
    const MpvNote answer = co_await std::move(loading);
    // The command's reply carries the playlist entry. Only notes for that entry end the wait, so a
    // note left over from an earlier load cannot.
    const std::int64_t entry = answer.entryId;
    NoteAwaiter loaded = next([this, entry](const MpvNote& note) {
        return (note.id == MPV_EVENT_FILE_LOADED && _entryId == entry) ||
               (note.id == MPV_EVENT_END_FILE && note.entryId == entry);
    });
    const MpvNote outcome = co_await loaded;
    // END_FILE means loading failed. When mpv gives no negative error code, the generic loading
    // error is named instead.
    if (outcome.id == MPV_EVENT_END_FILE) {
        throw MethodCallError(
            "cannot play the movie \"" + path + "\": " +
            mpv_error_string(outcome.error < 0 ? outcome.error : MPV_ERROR_LOADING_FAILED));
    }
    const std::uint64_t seekableId = nextId();
    // A movie that cannot seek is refused here.
    core.getProperty(seekableId, "seekable", MPV_FORMAT_FLAG);
    QCoro::Task<MpvNote> asking = reply(seekableId);
    const MpvNote seekable = co_await std::move(asking);
    if (!seekable.flag.value_or(false)) {
        throw MethodCallError("the movie \"" + path + "\" cannot be played from any point");
    }
    const std::uint64_t fpsId = nextId();
    core.getProperty(fpsId, "container-fps", MPV_FORMAT_DOUBLE);
    // Waited with next rather than reply, so a failed query does not throw; the rate then counts
    // as unknown.
    NoteAwaiter rate = next([fpsId](const MpvNote& note) {
        return note.id == MPV_EVENT_GET_PROPERTY_REPLY && note.replyId == fpsId;
    });
    const MpvNote fps = co_await rate;
    // Without a frame rate seeks follow mpv's own rule, a frame later at most.
    _frameSeconds = fps.error >= 0 && fps.number.value_or(0) > 0 ? 1 / *fps.number : 0;
    // _loaded turns true only after every check has passed; any throw above leaves it false.
    _loaded = true;
    co_return ChannelValue();
}

QCoro::Task<ChannelValue> PlayerService::seek(ChannelValue arguments) {
    CallQueue::Waiter waiter = _calls.turn();
    const CallQueue::Turn turn = co_await waiter;
    // The argument is read before the loaded check, so a missing ms is reported first.
    const std::int64_t ms = required(arguments.asMap(), key::kMs).asInt();
    requireLoaded(method::kSeek);
    const std::uint64_t id = nextId();
    _core->command(id, {"seek", seekTarget(ms), "absolute+exact"});
    QCoro::Task<MpvNote> seeking = reply(id);
    co_await std::move(seeking);
    // The entry is read after the seek's reply. PLAYBACK_RESTART ends the wait, while END_FILE for
    // this entry means the movie ended during the seek, which unloads it.
    const std::int64_t entry = _entryId;
    NoteAwaiter restarted = next([entry](const MpvNote& note) {
        return note.id == MPV_EVENT_PLAYBACK_RESTART ||
               (note.id == MPV_EVENT_END_FILE && note.entryId == entry);
    });
    const MpvNote outcome = co_await restarted;
    if (outcome.id == MPV_EVENT_END_FILE) {
        _loaded = false;
        stopReports();
        throw MethodCallError("the movie stopped playing while seeking");
    }
    co_return ChannelValue();
}

QCoro::Task<ChannelValue> PlayerService::play() {
    CallQueue::Waiter waiter = _calls.turn();
    const CallQueue::Turn turn = co_await waiter;
    requireLoaded(method::kPlay);
    const std::uint64_t id = nextId();
    _core->setFlag(id, "pause", false);
    QCoro::Task<MpvNote> starting = reply(id);
    co_await std::move(starting);
    // Clearing _lastReportMs makes onNote send the next position at once.
    _playing = true;
    _lastReportMs.reset();
    _reports.start(reportInterval());
    if (_eof) {
        // Standing at the end already: nothing plays, so the end is reported straight away,
        // after this call's answer.
        QTimer::singleShot(0, this, [this] {
            // Checked again, because a pause or stop may run before this deferred call and clear
            // _playing.
            if (_playing && _eof) {
                stopReports();
                sendEnded();
            }
        });
    }
    co_return ChannelValue();
}

QCoro::Task<ChannelValue> PlayerService::pause() {
    CallQueue::Waiter waiter = _calls.turn();
    const CallQueue::Turn turn = co_await waiter;
    // Reports stop even when nothing is loaded; mpv is asked to pause only when a movie is loaded.
    stopReports();
    if (_loaded) {
        const std::uint64_t id = nextId();
        _core->setFlag(id, "pause", true);
        QCoro::Task<MpvNote> pausing = reply(id);
        co_await std::move(pausing);
    }
    co_return ChannelValue();
}

QCoro::Task<ChannelValue> PlayerService::stop() {
    CallQueue::Waiter waiter = _calls.turn();
    const CallQueue::Turn turn = co_await waiter;
    // closeCore wakes any call still waiting on mpv, which then fails with "the player was
    // stopped".
    stopReports();
    _loaded = false;
    closeCore();
    co_return ChannelValue();
}

void PlayerService::registerMethods(MethodRegistry& registry) {
    // Each handler returns the method's task as the call's answer; play, pause and stop ignore
    // their arguments.
    registry.add(method::kLoad,
                 [this](ChannelValue arguments) { return load(std::move(arguments)); });
    registry.add(method::kSeek,
                 [this](ChannelValue arguments) { return seek(std::move(arguments)); });
    registry.add(method::kPlay, [this](ChannelValue) { return play(); });
    registry.add(method::kPause, [this](ChannelValue) { return pause(); });
    registry.add(method::kStop, [this](ChannelValue) { return stop(); });
}

}  // namespace brimloft::host
