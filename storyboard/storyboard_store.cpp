/*
 * Keeps one recording's storyboard: every edit, undo and redo goes through the shared EditSession
 * after playback is interrupted, and every change ends in `_notify`, which also rebuilds a pause
 * proposal made against an older cut. Long operations (renders, transcription, the AI assist, the
 * pause search, the Drive publish) run through `_run`, which allows one of each kind at a time,
 * keeps the store alive until the operation ends and turns any failure into error text. The
 * live-store registry holds stores only weakly, keyed by the sidecar's canonical path, so the
 * page's holders decide how long a store lives.
 */
#include "storyboard/storyboard_store.h"

#include <algorithm>
#include <exception>

#include "ai_assist/ai_assist.h"
#include "base/start_detached.h"
#include "host_client/host_failures.h"
#include "storyboard/operations.h"

namespace brimloft {

namespace {

// Numbers the stores of one run for their host job ids.
std::uint64_t storeCount = 0;

// A task yielding no frame at once, so `frameAtPlayhead` returns a task on every path.
QCoro::Task<std::optional<QByteArray>> noFrame() {
    co_return std::nullopt;
}

// What a refused second operation of a kind says.
std::string alreadyRunning(StoryboardStore::Busy kind) {
    // `_run` compares the shown error to this text to clear a stale refusal, so the text must come
    // from here both times.
    switch (kind) {
        case StoryboardStore::Busy::rendering:
            return "An export is already running; try again when it has finished.";
        case StoryboardStore::Busy::transcribing:
            return "A transcription is already running; try again when it has finished.";
        case StoryboardStore::Busy::assisting:
            return "The AI assist is already running; try again when it has finished.";
        case StoryboardStore::Busy::tightening:
            return "The pauses are already being found; try again when that has finished.";
    }
    return {};
}

// Where the cut plays the source ranges (sorted, not overlapping), in output time and cut order:
// a range the cut plays twice gives two spans.
std::vector<CutSpan> spansOf(const CutIndex& cut, const std::vector<SourceRange>& ranges) {
    std::vector<CutSpan> spans;
    for (const CutIndex::Piece& piece : cut.pieces()) {
        // Skips every range ending at or before the piece's source start; the loop then stops at
        // the first range starting at or after the piece's source end.
        auto it = std::upper_bound(
            ranges.begin(), ranges.end(), piece.sourceInMs,
            [](std::int64_t at, const SourceRange& range) { return at < range.outMs; });
        for (; it != ranges.end() && it->inMs < piece.sourceOutMs; ++it) {
            const std::int64_t in = std::max(it->inMs, piece.sourceInMs);
            const std::int64_t out = std::min(it->outMs, piece.sourceOutMs);
            if (in < out) {
                // Maps the overlap into output time. Example: a piece of source 1000–5000 playing
                // from output 200 and a range 3000–6000 overlap at 3000–5000, giving the span
                // 2200–4200.
                spans.push_back(CutSpan{piece.outputStartMs + (in - piece.sourceInMs),
                                        piece.outputStartMs + (out - piece.sourceInMs)});
            }
        }
    }
    return spans;
}

}  // namespace

// ---- Making and loading ----

std::shared_ptr<StoryboardStore> StoryboardStore::create(
    MethodChannelCapture& capture, std::string sidecarPath,
    std::unique_ptr<MethodChannelPlayer> player, WallClock clock) {
    // Handlers are attached after construction because `weak_from_this` is still empty inside the
    // constructor.
    auto store = std::make_shared<StoryboardStore>(MadeByCreate{}, capture, std::move(sidecarPath),
                                                   std::move(player), std::move(clock));
    store->attachPlayer();
    return store;
}

// The job id counts stores in this run ("storyboard 1", "storyboard 2", …), so `closePage` cancels
// only this store's host jobs.
StoryboardStore::StoryboardStore(MadeByCreate, MethodChannelCapture& capture,
                                 std::string sidecarPath,
                                 std::unique_ptr<MethodChannelPlayer> player, WallClock clock)
    : _capture(capture),
      _jobId("storyboard " + std::to_string(++storeCount)),
      _tempFolder(std::filesystem::temp_directory_path()),
      _clock(std::move(clock)),
      _session(std::make_shared<EditSession>(std::move(sidecarPath))),
      _playback(std::make_shared<PlaybackController>(std::move(player), *_session)),
      // A failed frame's text reaches the page; the cache lives only as long as this store.
      _frames(std::make_shared<FrameCache>(capture, *_session, [this](const std::string& text) {
          // A frame failure becomes the page's error text and is shown at once.
          _fail(text);
          _notify();
      })) {}

StoryboardStore::~StoryboardStore() = default;

void StoryboardStore::attachPlayer() {
    // The handlers hold the store weakly: a report never keeps a closed editor alive.
    const std::weak_ptr<StoryboardStore> weak = weak_from_this();
    _playback->player().setEventHandlers(
        [weak] {
            if (const auto self = weak.lock()) {
                // The controller leaves the playing state first, so the notification shows it
                // stopped.
                self->_playback->ended();
                self->_notify();
            }
        },
        [weak](std::int64_t ms) {
            // A late report after a pause must not move a playhead the user placed.
            if (const auto self = weak.lock(); self && self->_playback->playing()) {
                // This also notifies, so the page follows the playhead while playing.
                self->setPlayhead(ms);
            }
        });
}

void StoryboardStore::load() {
    // A load failure propagates to the caller before any notification.
    _session->load();
    _notify();
}

void StoryboardStore::closePage() {
    // Playback is closed before the jobs are cancelled; neither is waited for.
    _playback->close();
    // Nobody waits for this any more: a render or recognition for a closed page only costs time.
    startDetached(_capture.cancelJobs(_jobId));
    _notify();
}

// ---- Edits ----

void StoryboardStore::_edit(const std::function<void(EditSession&)>& change) {
    // Stops playback first, as the cut is about to change under the player.
    _playback->interrupt();
    _errorText.reset();
    try {
        // A throwing edit becomes error text; the notification below runs either way, and it also
        // rebuilds a pause proposal when the cut version moved.
        change(*_session);
    } catch (const std::exception& error) {
        _fail(error.what());
    }
    _notify();
}

void StoryboardStore::splitHere() {
    // With an empty cut the request does nothing, and no notification is sent.
    if (!_session->cut().empty()) {
        _edit([](EditSession& s) { s.splitHere(); });
    }
}

void StoryboardStore::trimStartHere() {
    if (!_session->cut().empty()) {
        _edit([](EditSession& s) { s.trimStartHere(); });
    }
}

void StoryboardStore::trimEndHere() {
    if (!_session->cut().empty()) {
        _edit([](EditSession& s) { s.trimEndHere(); });
    }
}

void StoryboardStore::snipMarkedRange() {
    if (_session->canSnip()) {
        _edit([](EditSession& s) { s.snipMarkedRange(); });
    }
}

void StoryboardStore::snipSpans(std::vector<CutSpan> spans) {
    // `spans` is taken by reference: `_edit` calls the change before returning, while the argument
    // still lives.
    _edit([&spans](EditSession& s) { s.snipSpans(std::move(spans)); });
}

void StoryboardStore::cutCues(const std::vector<std::size_t>& cueIndexes) {
    const auto& cues = _session->sidecar().cues;
    std::vector<SourceRange> ranges;
    for (const std::size_t index : cueIndexes) {
        // Indexes past the cue list and cues that are empty or reversed are skipped; when none
        // remain, an empty list still goes through `snipSpans` and `_edit`.
        if (index < cues.size() && cues[index].startMs < cues[index].endMs) {
            ranges.push_back(SourceRange{cues[index].startMs, cues[index].endMs});
        }
    }
    // Sorted and merged, as spansOf reads them.
    snipSpans(spansOf(_session->cut(), mergedRanges(std::move(ranges))));
}

void StoryboardStore::deleteSegment(const std::string& id) {
    _edit([&id](EditSession& s) { s.deleteSegment(id); });
}

void StoryboardStore::restoreSegment(const std::string& id) {
    _edit([&id](EditSession& s) { s.restoreSegment(id); });
}

void StoryboardStore::reorderKept(std::int64_t oldIndex, std::int64_t newIndex) {
    // Captured by value; the indexes are plain numbers.
    _edit([=](EditSession& s) { s.reorderKept(oldIndex, newIndex); });
}

void StoryboardStore::_travel(bool back) {
    const EditHistory& history = _session->history();
    // Nothing to undo or redo returns without interrupting playback, clearing the error or
    // notifying.
    if (!(back ? history.canUndo() : history.canRedo())) {
        return;
    }
    _playback->interrupt();
    try {
        if (back) {
            _session->undo();
        } else {
            _session->redo();
        }
    } catch (const std::exception& error) {
        _fail(error.what());
    }
    _notify();
}

void StoryboardStore::undo() {
    _travel(true);
}

void StoryboardStore::redo() {
    _travel(false);
}

// ---- Playhead, selection and marks ----

void StoryboardStore::setPlayhead(std::int64_t ms) {
    _session->setPlayhead(ms);
    _notify();
}

void StoryboardStore::scrubTo(std::int64_t ms) {
    setPlayhead(ms);
    // Seeks to the session's playhead, not `ms`, so the player goes wherever the session kept it.
    _playback->seek(_session->playheadMs());
}

void StoryboardStore::select(const std::string& id) {
    _session->select(id);
    _notify();
}

void StoryboardStore::setMarkIn() {
    _session->setMarkIn();
    _notify();
}

void StoryboardStore::setMarkOut() {
    _session->setMarkOut();
    _notify();
}

void StoryboardStore::toggleShowDeleted() {
    _showDeleted = !_showDeleted;
    _notify();
}

// ---- Playback ----

QCoro::Task<void> StoryboardStore::togglePlay() {
    // An empty cut has nothing to play; the error text is left as it is.
    if (_session->cut().empty()) {
        co_return;
    }
    _errorText.reset();
    // Held weakly: playback serves the page, so a store whose page is gone is not kept for it.
    const std::weak_ptr<StoryboardStore> weak = weak_from_this();
    const PlaybackController::Toggled toggled = co_await _playback->toggle();
    const auto self = weak.lock();
    // An overtaken toggle, or a store gone during the wait, ends with no notification.
    if (!self || toggled.outcome == PlaybackController::Toggled::Outcome::overtaken) {
        co_return;
    }
    if (toggled.outcome == PlaybackController::Toggled::Outcome::failed) {
        // A failure's text is shown; a toggle that ended as asked only notifies.
        self->_fail(toggled.failure);
    }
    self->_notify();
}

// ---- Still frames ----

QCoro::Task<std::optional<QByteArray>> StoryboardStore::frameAtPlayhead() {
    // The output playhead is mapped to the source; outside every piece there is no frame.
    const auto at = _session->cut().locate(_session->playheadMs());
    if (!at) {
        return noFrame();
    }
    return _frames->frame(at->sourceMs);
}

QCoro::Task<std::optional<QByteArray>> StoryboardStore::segmentThumb(const Segment& segment) {
    // A thumbnail is the frame at the segment's own source start, wherever it sits in the cut.
    return _frames->frame(segment.sourceInMs);
}

// ---- Operations ----

HeldSession StoryboardStore::_held() const {
    // Operations get the session by shared pointer, so a running one keeps it alive with the
    // store.
    return HeldSession{.session = _session,
                       .capture = _capture,
                       .jobId = _jobId,
                       .tempFolder = _tempFolder,
                       .clock = _clock,
                       .renders = _renders};
}

// Sets the text and where it came from without notifying; each caller notifies itself.
void StoryboardStore::_fail(std::string text, MessageFrom from) {
    _errorText = std::move(text);
    _errorFrom = from;
}

void StoryboardStore::dismissError() {
    // Only a shown error notifies.
    if (_errorText) {
        _errorText.reset();
        _notify();
    }
}

QCoro::Task<bool> StoryboardStore::_run(Busy kind,
                                        std::function<QCoro::Task<void>(HeldSession)> work,
                                        MessageFrom from) {
    // A second operation of a running kind is refused with its message; the running one is
    // untouched.
    if (busy(kind)) {
        _fail(alreadyRunning(kind), from);
        _notify();
        co_return false;
    }
    const auto self = shared_from_this();  // runs to its end even when the page closes
    // Set before the work starts and cleared after it ends however it ends, so `busy(kind)` covers
    // the whole wait.
    _busy.insert(kind);
    _errorText.reset();
    _notify();
    bool succeeded = false;
    try {
        co_await work(_held());
        succeeded = true;
    } catch (const std::exception& error) {
        // The failure's text replaces any refusal shown during the run.
        _fail(plainHostFailure(error), from);
    }
    _busy.erase(kind);
    // A refusal shown while this one ran is out of date once it has ended.
    if (succeeded && _errorText == alreadyRunning(kind)) {
        _errorText.reset();
    }
    _notify();
    co_return succeeded;
}

QCoro::Task<void> StoryboardStore::transcribe() {
    // Made before the wait, as in aiAssist. Reports reach the store while it lives; they start
    // afresh when this run starts, not when a refused one asks.
    std::function<QCoro::Task<void>(HeldSession)> work =
        [weak = weak_from_this()](HeldSession held) {
            if (const auto self = weak.lock()) {
                self->_transcribeProgress.reset();
            }
            return transcribeSpeech(std::move(held), [weak](TranscribeProgress progress) {
                if (const auto self = weak.lock()) {
                    // Each progress report is stored and shown at once.
                    self->_transcribeProgress = progress;
                    self->_notify();
                }
            });
        };
    co_await _run(Busy::transcribing, std::move(work));
}

QCoro::Task<void> StoryboardStore::aiAssist(std::optional<kiv::AiClient> client) {
    // A missing client is reported first: with neither a client nor cues, the message asks for the
    // key.
    if (!client || _session->sidecar().cues.empty()) {
        _fail(std::string(client ? kAssistNeedsTranscript : kAssistNeedsKey));
        _notify();
        co_return;
    }
    // Made before the wait, not inside its expression: GCC copied a lambda temporary of the
    // co_await expression bitwise, and the client's callbacks were freed twice.
    std::function<QCoro::Task<void>(HeldSession)> work =
        [client = std::move(*client)](HeldSession held) {
            // The client lives in the lambda, which `_run` keeps until the work ends.
            return assistWithAi(std::move(held), client);
        };
    co_await _run(Busy::assisting, std::move(work));
}

namespace {

// An operation yielding a path or link, with the place its result goes.
std::function<QCoro::Task<void>(HeldSession)> into(
    std::optional<std::string>& result,
    std::function<QCoro::Task<std::string>(HeldSession)> operation) {
    // `result` is the caller's local, which outlives its `co_await` of `_run`; a throwing
    // operation leaves it empty.
    return [&result, operation = std::move(operation)](HeldSession held) -> QCoro::Task<void> {
        result = co_await operation(std::move(held));
    };
}

}  // namespace

QCoro::Task<std::optional<std::string>> StoryboardStore::exportFile() {
    std::optional<std::string> written;
    // Only the hand-offs mark their errors as from hand-off; `previewCut` uses the default.
    co_await _run(Busy::rendering, into(written, exportCutFile), MessageFrom::handOff);
    co_return written;
}

QCoro::Task<std::optional<std::string>> StoryboardStore::exportShareFolder() {
    std::optional<std::string> written;
    co_await _run(Busy::rendering, into(written, buildShareFolder), MessageFrom::handOff);
    co_return written;
}

QCoro::Task<std::optional<std::string>> StoryboardStore::previewCut() {
    std::optional<std::string> written;
    co_await _run(Busy::rendering, into(written, renderPreview));
    co_return written;
}

QCoro::Task<std::optional<std::string>> StoryboardStore::publishToDrive(
    DrivePublisher& publisher) {
    std::optional<std::string> link;
    GoogleAuth& auth = publisher.auth();
    // The store outlives the publish (`_run` holds it), so the sign-in may report to it.
    std::function<QCoro::Task<void>()> signIn = [this, &auth]() -> QCoro::Task<void> {
        // Recorded for the sign-in's duration so `cancelSignIn` can reach it.
        _signingIn = &auth;
        auth.browserOpened = [this](const QUrl& address) {
            // The sign-in address is kept for the page to show while the browser is open.
            _signInAddress = address.toString(QUrl::FullyEncoded).toStdString();
            _notify();
        };
        // A guard: a shared pointer built from null with a deleter still calls it, so the callback
        // and address are cleared whether `accessToken` returns or throws.
        const std::shared_ptr<void> done(nullptr, [this, &auth](void*) {
            auth.browserOpened = {};
            _signingIn = nullptr;
            if (_signInAddress) {
                _signInAddress.reset();
                _notify();
            }
        });
        co_await auth.accessToken();
    };
    // Made before the wait, as in aiAssist.
    std::function<QCoro::Task<void>(HeldSession)> work =
        [&link, signIn = std::move(signIn), upload = uploadWith(publisher)](
            HeldSession held) -> QCoro::Task<void> {
        try {
            // A cancelled sign-in counts as success for `_run`, leaving `link` empty and no error
            // shown.
            link = co_await publishOnDrive(std::move(held), signIn, upload);
        } catch (const SignInCancelled&) {
            // Called off by the user: nothing to report.
        }
    };
    co_await _run(Busy::rendering, std::move(work), MessageFrom::handOff);
    co_return link;
}

void StoryboardStore::cancelSignIn() {
    // Outside a sign-in this does nothing.
    if (_signingIn != nullptr) {
        _signingIn->cancelSignIn();
    }
}

// ---- Tighten ----

void StoryboardStore::_notify() {
    // Every notification passes here, so a proposal's spans always belong to the current cut
    // version, at the length the user last chose.
    if (_proposal && _proposalCutVersion != _session->cutVersion()) {
        _propose(_proposal->length);
    }
    emit changed();
}

void StoryboardStore::_propose(PauseLength length) {
    std::vector<SourceRange> plan;
    plan.reserve(_session->cut().pieces().size());
    // The plan is the cut's source ranges in cut order, one per piece.
    for (const CutIndex::Piece& piece : _session->cut().pieces()) {
        plan.push_back(SourceRange{piece.sourceInMs, piece.sourceOutMs});
    }
    TightenProposal proposal = proposeTighten(plan, _pauses, minimumPauseMs(length));
    // The proposal's removed source ranges become output spans, the form `snipSpans` takes.
    std::vector<CutSpan> spans = spansOf(_session->cut(), proposal.removed);
    _proposal = PauseProposal{
        .length = length, .proposal = std::move(proposal), .spans = std::move(spans)};
    _proposalCutVersion = _session->cutVersion();
}

QCoro::Task<void> StoryboardStore::tighten() {
    // Kept past the search: the proposal is made after it, when the page may have let go.
    const auto self = shared_from_this();
    // An old proposal and its pauses go before the new search.
    cancelTighten();
    std::vector<SourceRange> found;
    std::function<QCoro::Task<void>(HeldSession)> work =
        [&found](HeldSession held) -> QCoro::Task<void> {
        found = co_await findPauses(std::move(held));
    };
    // Pauses are kept and proposed only when the search succeeded; a refused or failed search
    // leaves no proposal.
    if (co_await _run(Busy::tightening, std::move(work))) {
        _pauses = std::move(found);
        _propose(PauseLength::normal);
        _notify();
    }
}

void StoryboardStore::setPauseLength(PauseLength length) {
    if (_proposal) {
        _propose(length);
        _notify();
    }
}

void StoryboardStore::removeProposedPauses() {
    if (!_proposal) {
        return;
    }
    // The proposal is cleared before snipping, so the notification inside `_edit` does not rebuild
    // it against the new cut.
    std::vector<CutSpan> spans = std::move(_proposal->spans);
    _proposal.reset();
    _pauses.clear();
    snipSpans(std::move(spans));
}

void StoryboardStore::cancelTighten() {
    // Only an existing proposal notifies.
    if (_proposal) {
        _proposal.reset();
        _pauses.clear();
        _notify();
    }
}

// ---- The live stores ----

StoryboardStores::StoryboardStores(MethodChannelCapture& capture, ChannelMessenger& messenger,
                                   WallClock clock)
    : _capture(capture), _messenger(messenger), _clock(std::move(clock)) {}

std::string StoryboardStores::_key(const std::string& sidecarPath) {
    std::error_code error;
    // Different spellings of one existing file give one key; when resolving fails, the path is
    // only normalised as written.
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(sidecarPath, error);
    return error ? std::filesystem::path(sidecarPath).lexically_normal().string()
                 : canonical.string();
}

std::shared_ptr<StoryboardStore> StoryboardStores::find(const std::string& sidecarPath) const {
    const auto found = _stores.find(_key(sidecarPath));
    // A store whose last holder let go is reported as absent.
    return found == _stores.end() ? nullptr : found->second.lock();
}

std::shared_ptr<StoryboardStore> StoryboardStores::open(const std::string& sidecarPath) {
    // Dead entries go first, so a found entry still locks to a live store.
    std::erase_if(_stores, [](const auto& entry) { return entry.second.expired(); });
    const std::string key = _key(sidecarPath);
    if (const auto found = _stores.find(key); found != _stores.end()) {
        auto live = found->second.lock();
        // A reopened store's player reports are attached again to the same store.
        live->attachPlayer();
        return live;
    }
    auto store = StoryboardStore::create(_capture, sidecarPath,
                                         std::make_unique<MethodChannelPlayer>(_messenger), _clock);
    // Loaded before it is registered, so a throwing load registers nothing.
    store->load();
    _stores[key] = store;
    return store;
}

}  // namespace brimloft
