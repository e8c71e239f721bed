// Everything the storyboard editor knows about the one recording it has open — the sidecar and the
// edit model over it, the playhead, selection and marks, the player's state, the undo history, a
// cache of still frames and the message under the editor — and the operations that change it.
//
// UI thread only. A store is owned through std::shared_ptr (make it with `create`, or through
// `StoryboardStores`). An operation that must finish once started (an export, a transcription, an
// AI request, a publish) holds the store for as long as it runs (`_hold()`), so closing the page
// never leaves it touching a dead store; `closePage` stops playback and asks the host to cancel the
// store's renders and recognitions, which then end as failures. Operations that only serve the page
// (playback, thumbnails) hold it weakly: when the last owner is gone while they wait, they finish
// without touching the store.
#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/time_text.h"
#include "core/sidecar.h"
#include "core/storyboard.h"
#include "kiv_ai/client.h"
#include "host_client/capture_channel.h"
#include "host_client/player_channel.h"
#include "sharing/drive_publish.h"

namespace brimloft {

// A point of the cut: a kept segment (a copy, as it stood when located) and a source time in it.
struct LocatedPosition {
    Segment seg;
    std::int64_t sourceMs = 0;
};

class StoryboardStore : public QObject, public std::enable_shared_from_this<StoryboardStore> {
    Q_OBJECT
    struct MadeByCreate {};

  public:
    // Undo keeps at most this many snapshots; the thumbnail cache at most this many frames, one
    // per this many ms of source time.
    static constexpr std::size_t kUndoLimit = 100;
    static constexpr std::size_t kThumbLimit = 240;
    static constexpr std::int64_t kThumbStepMs = 500;

    // A store for the sidecar at `sidecarPath`, not loaded yet, with its handlers installed on
    // `player`. `capture` must outlive the store (it lives for the whole run); the store owns
    // `player`. `clock` stamps the records later operations write.
    static std::shared_ptr<StoryboardStore> create(MethodChannelCapture& capture,
                                                   std::string sidecarPath,
                                                   std::unique_ptr<MethodChannelPlayer> player,
                                                   WallClock clock = systemClock());
    StoryboardStore(MadeByCreate, MethodChannelCapture& capture, std::string sidecarPath,
                    std::unique_ptr<MethodChannelPlayer> player, WallClock clock);
    ~StoryboardStore() override;

    // ---- Fields ----
    const std::string& sidecarPath() const { return _sidecarPath; }
    MethodChannelCapture& capture() const { return _capture; }
    MethodChannelPlayer& player() const { return *_player; }
    // The open recording. Undo assigns a restored sidecar to this same object, so a reference
    // (and the storyboard over it) stays valid for the store's life.
    Sidecar& sidecar() { return _sidecar; }
    const Sidecar& sidecar() const { return _sidecar; }
    Storyboard& storyboard() { return _storyboard; }
    const Storyboard& storyboard() const { return _storyboard; }
    std::int64_t playheadMs() const { return _playheadMs; }
    const std::optional<std::string>& selectedId() const { return _selectedId; }
    std::optional<std::int64_t> markInMs() const { return _markInMs; }
    std::optional<std::int64_t> markOutMs() const { return _markOutMs; }
    bool playing() const { return _playing; }
    bool playerLoaded() const { return _playerLoaded; }
    bool planDirty() const { return _planDirty; }
    const std::optional<std::string>& errorText() const { return _errorText; }
    bool exporting() const { return _exporting; }
    bool transcribing() const { return _transcribing; }
    bool aiBusy() const { return _aiBusy; }
    bool showDeleted() const { return _showDeleted; }
    // Compact JSON snapshots of the whole sidecar, oldest first.
    const std::deque<std::string>& undoStack() const { return _undoStack; }
    // The cached frames' keys, oldest inserted first; the frame of a key, if cached.
    const std::deque<std::int64_t>& thumbKeys() const { return _thumbOrder; }
    std::optional<QByteArray> cachedThumb(std::int64_t key) const;
    WallTime now() const { return _clock(); }
    // Changes whenever the sidecar may have changed (a load, every save, so every edit, undo and
    // operation that writes it). Views rebuild what they draw from the sidecar only when it moves,
    // so a position report does not cost in proportion to the recording.
    std::uint64_t revision() const { return _revision; }
    // Names this store's work on the host ("export", "transcribe"), so that closing the page can
    // cancel it; unique within the run.
    const std::string& jobId() const { return _jobId; }
    // Where previews and Drive uploads are rendered; the system's temporary folder unless set.
    const std::filesystem::path& tempFolder() const { return _tempFolder; }
    void setTempFolder(std::filesystem::path folder) { _tempFolder = std::move(folder); }

    // ---- Derived values ----
    std::vector<const Segment*> kept() const { return _storyboard.kept(); }
    std::vector<const Segment*> deleted() const { return _storyboard.deleted(); }
    std::int64_t totalMs() const { return _storyboard.renderedDurationMs(); }
    bool canUndo() const { return !_undoStack.empty(); }
    std::string mediaPath() const { return moviePathFor(_sidecarPath, _sidecar); }
    // The cache key of a source time: rounded down to a multiple of 500 ms. A view asks for a
    // frame again only when the key it shows changes (a failed frame is not asked for again on
    // every rebuild).
    static std::int64_t thumbKey(std::int64_t sourceMs);

    // ---- Lifecycle ----
    // Reads the sidecar and selects the first kept segment. Throws the read or decode error, or
    // "unknown segment <id>" when the order names a missing segment; the store is then unchanged.
    void load();
    // Stops the player and forgets it was loaded; a toggle still waiting gives up; asks the host
    // to cancel the exports and recognitions this store started. The editor calls it when its
    // page closes.
    void closePage();
    // Installs this store's report handlers on its player client again, so that it receives the
    // reports (a live store handed to a new page, after another store took the channel).
    void attachPlayer();

    // ---- Edits: each one undoable step; a refusal or failure lands in errorText ----
    void splitHere();
    void trimStartHere();
    void trimEndHere();
    void snipMarkedRange();
    void deleteSegment(const std::string& id);
    void restoreSegment(const std::string& id);
    // Indexes of the filmstrip's reorderable list: newIndex counts before the dragged item is
    // taken out.
    void reorderKept(std::int64_t oldIndex, std::int64_t newIndex);
    // Restores the sidecar as it was before the last successful step; never throws (a failed
    // save shows in errorText, the restored state stays in memory).
    void undo();

    // ---- Playhead, selection, marks (not undoable) ----
    void setPlayhead(std::int64_t ms);
    void scrubTo(std::int64_t ms);
    void select(const std::string& id);
    void setMarkIn();
    void setMarkOut();
    void toggleShowDeleted();

    // ---- Lookups ----
    std::optional<LocatedPosition> locate(std::int64_t outputMs) const;
    std::int64_t outputStartOf(const std::string& id) const;
    std::optional<std::int64_t> outputMsForSource(std::int64_t sourceMs) const;

    // ---- Playback ----
    // Pauses, or loads the cut when it changed, seeks to the playhead and plays. Never throws.
    QCoro::Task<void> togglePlay();

    // ---- Thumbnails: still frames by source time; none when the host fails ----
    QCoro::Task<std::optional<QByteArray>> frameAtPlayhead();
    QCoro::Task<std::optional<QByteArray>> segmentThumb(const Segment& segment);
    // A cached key answers at once; a key already being fetched shares that one host call.
    QCoro::Task<std::optional<QByteArray>> _thumb(std::int64_t sourceMs);

    // ---- Transcription (store_transcribe.cpp) ----
    // Asks for speech permission, fetches the movie's words and replaces the sidecar's cues with
    // the grouped cues, each tagged with the segment it starts in as the segments stand when the
    // words arrive; then saves. Never throws: failures land in errorText. A failed save keeps the
    // new cues in memory.
    QCoro::Task<void> transcribe();

    // ---- AI assist (store_ai.cpp) ----
    // Asks the model for a title, summary and chapters of the cut's transcript and writes them
    // into the sidecar. No client or no cues: a message and nothing else. Never throws.
    QCoro::Task<void> aiAssist(std::optional<kiv::AiClient> client);
    // The reply without a surrounding Markdown code fence.
    static std::string _stripFences(std::string_view text);

    // ---- Export and the share folder (store_export.cpp) ----
    // Each renders the cut as it stands when called and yields the written path, or none on
    // failure (the text then in errorText). Never throws.
    // "<base> — cut.mp4" beside the recording, recorded as a "file" export.
    QCoro::Task<std::optional<std::string>> exportFile();
    // "<base> — share/" beside the recording with video.mp4 and index.html, recorded as an
    // "own-cloud" export.
    QCoro::Task<std::optional<std::string>> exportShareFolder();
    // A throw-away render, brimloft-preview-<ms>.mp4 in the temporary folder, created owner-only;
    // earlier previews there go first. Records nothing.
    QCoro::Task<std::optional<std::string>> previewCut();
    // Appends {"kind", "path", "renderedAt"} to the "handoff" record's "exports" and saves (no
    // undo step). Throws FormatError when the record or its list has the wrong type, FileError
    // when the save fails.
    void _recordHandoff(const std::string& kind, const std::string& path);
    // The sidecar's file name without ".showfile.json".
    std::string _baseName() const;

    // ---- Drive publishing (store_drive.cpp) ----
    // Renders the cut into an owner-only temporary movie, uploads it with `upload`, records the
    // link in the "handoff" record's "publishes" and saves; the temporary movie goes in every
    // outcome. Yields the link, or none on failure. Never throws.
    QCoro::Task<std::optional<std::string>> publishToDrive(UploadFunction upload);

    // ---- For the operations in companion files (transcription, AI assist, export, publish) ----
    // Each is a member declared here and defined in its own file beside this one, shaped so:
    //   QCoro::Task<void> StoryboardStore::transcribe() {
    //       const auto keep = _hold();  // runs to its end even when the page closes
    //       _transcribing = true; _errorText.reset(); notify();
    //       try { auto words = co_await _capture.transcribeWords(mediaPath()); ...; _save(); }
    //       catch (const std::exception& error) { _errorText = error.what(); }
    //       _transcribing = false; notify();
    //   }
    // Such a save takes no undo step; `sidecar()` is the same object before and after any wait.
    // Writes the whole sidecar atomically; throws FileError. No undo step.
    void _save();
    // Keeps the store alive while an operation runs; take it first thing in the operation.
    std::shared_ptr<StoryboardStore> _hold() { return shared_from_this(); }
    void setErrorText(std::optional<std::string> text) { _errorText = std::move(text); }
    void setExporting(bool value) { _exporting = value; }
    void setTranscribing(bool value) { _transcribing = value; }
    void setAiBusy(bool value) { _aiBusy = value; }
    void notify() { emit changed(); }

  signals:
    void changed();

  private:
    // One undoable step: snapshot, stop playback, clear the message, run `change` and save. The
    // snapshot joins the history only when both succeeded (then the oldest beyond 100 goes); a
    // change that throws is undone in memory, a failed save keeps the change without a step.
    void _mutate(const std::function<void()>& change);
    // Splits the kept segment strictly containing output time `t`; nothing on a boundary.
    void _splitAtOutput(std::int64_t t);
    void _onPlayerPosition(std::int64_t ms);
    void _onPlayerEnded();
    std::int64_t _clampToCut(std::int64_t ms) const;

    // A frame being fetched; later requests for the same key wait for it.
    struct ThumbRequest;
    struct JoinRequest;

    MethodChannelCapture& _capture;
    std::string _sidecarPath;
    std::string _jobId;
    std::filesystem::path _tempFolder;
    std::unique_ptr<MethodChannelPlayer> _player;
    WallClock _clock;

    Sidecar _sidecar;
    Storyboard _storyboard{_sidecar};
    std::int64_t _playheadMs = 0;
    std::optional<std::string> _selectedId;
    std::optional<std::int64_t> _markInMs;
    std::optional<std::int64_t> _markOutMs;
    bool _playing = false;
    bool _playerLoaded = false;
    bool _planDirty = true;
    std::optional<std::string> _errorText;
    bool _exporting = false;
    bool _transcribing = false;
    bool _aiBusy = false;
    bool _showDeleted = false;
    std::deque<std::string> _undoStack;
    std::unordered_map<std::int64_t, QByteArray> _thumbCache;
    std::deque<std::int64_t> _thumbOrder;
    std::map<std::int64_t, std::shared_ptr<ThumbRequest>> _thumbsInFlight;

    // Bumped by every edit and undo: a toggle that finds it changed after a wait knows the
    // player holds an older cut.
    std::uint64_t _cutVersion = 0;
    // Bumped by closePage: a toggle that finds it changed has been overtaken by "stop".
    std::uint64_t _playerEpoch = 0;
    std::uint64_t _revision = 0;
};

// The live stores by recording. Opening a recording whose store still lives — its page is open,
// or an operation started there still runs after the page closed — hands out that store, so that
// one sidecar never has two writers. Made once in main; holds the stores weakly.
class StoryboardStores {
  public:
    StoryboardStores(MethodChannelCapture& capture, ChannelMessenger& messenger,
                     WallClock clock = systemClock());

    // The live store of the recording (its player attached again), or a new one with its own
    // player client, loaded. Throws what `load` throws.
    std::shared_ptr<StoryboardStore> open(const std::string& sidecarPath);
    // The live store of the recording, if any.
    std::shared_ptr<StoryboardStore> find(const std::string& sidecarPath) const;

  private:
    static std::string _key(const std::string& sidecarPath);

    MethodChannelCapture& _capture;
    ChannelMessenger& _messenger;
    WallClock _clock;
    std::map<std::string, std::weak_ptr<StoryboardStore>> _stores;
};

}  // namespace brimloft
