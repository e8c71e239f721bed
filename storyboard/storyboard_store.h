// The storyboard editor's store: the one object the editor's page talks to. It hands each job to
// its own part — the edit session (sidecar, storyboard, cut index, undo and redo, playhead,
// selection, marks), the playback controller (the native player), the frame cache (still frames)
// and the operations (export, share folder, preview, transcription, AI assist, Drive publish) —
// and keeps what the page shows of them: the message under the editor, which operations are busy,
// whether deleted segments are shown. Every change the page shows ends with `changed`.
//
// UI thread only. A store is owned through std::shared_ptr (make it with `create`, or through
// `StoryboardStores`). An operation runs to its end once started: the store holds itself for as
// long as one runs, and the operation holds the session; `closePage` stops playback and asks the
// host to cancel the store's renders and recognitions, which then end as failures. Playback and
// still frames serve the page only and hold their parts weakly: when the last owner is gone while
// they wait, they finish without touching anything.
#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/time_text.h"
#include "core/tighten.h"
#include "host_client/capture_channel.h"
#include "host_client/player_channel.h"
#include "kiv_ai/client.h"
#include "sharing/drive_client.h"
#include "sharing/drive_publish.h"
#include "storyboard/edit_session.h"
#include "storyboard/frame_cache.h"
#include "storyboard/operations.h"
#include "storyboard/playback_controller.h"

namespace brimloft {

class StoryboardStore : public QObject, public std::enable_shared_from_this<StoryboardStore> {
    Q_OBJECT
    struct MadeByCreate {};

  public:
    // The kinds of operation that run one at a time each: a second of a kind already running is
    // refused with a message.
    enum class Busy { rendering, transcribing, assisting, tightening };

    // The pauses offered for removal, not applied yet: at the chosen length, over the cut as it
    // stands (an edit made meanwhile proposes again from the pauses already found).
    struct PauseProposal {
        PauseLength length = PauseLength::normal;
        TightenProposal proposal;
        // Where the removed pieces play in the cut, in output time, in cut order.
        std::vector<CutSpan> spans;
    };

    // A store for the sidecar at `sidecarPath`, not loaded yet, with its handlers installed on
    // `player`. `capture` must outlive the store (it lives for the whole run); the store owns
    // `player`. `clock` stamps the records operations write.
    static std::shared_ptr<StoryboardStore> create(MethodChannelCapture& capture,
                                                   std::string sidecarPath,
                                                   std::unique_ptr<MethodChannelPlayer> player,
                                                   WallClock clock = systemClock());
    StoryboardStore(MadeByCreate, MethodChannelCapture& capture, std::string sidecarPath,
                    std::unique_ptr<MethodChannelPlayer> player, WallClock clock);
    ~StoryboardStore() override;

    // ---- The parts, to read ----
    const EditSession& session() const { return *_session; }
    const PlaybackController& playback() const { return *_playback; }
    FrameCache& frames() const { return *_frames; }

    // Which screen the message belongs to: the editor's own work (edits, playback, stills,
    // transcription, the AI assist, pauses, the preview), or the Hand off sheet's (the plain file,
    // the share folder, the Drive publish). The editor shows both; the sheet only its own.
    enum class MessageFrom { editor, handOff };

    // ---- What the page shows besides ----
    const std::optional<std::string>& errorText() const { return _errorText; }
    MessageFrom errorFrom() const { return _errorFrom; }
    // The message goes (the user closed it); nothing else changes.
    void dismissError();
    bool busy(Busy kind) const { return _busy.contains(kind); }
    bool exporting() const { return busy(Busy::rendering); }
    bool transcribing() const { return busy(Busy::transcribing); }
    bool aiBusy() const { return busy(Busy::assisting); }
    bool findingPauses() const { return busy(Busy::tightening); }
    bool showDeleted() const { return _showDeleted; }
    // How far the running transcription has come, once the host has told; none otherwise.
    std::optional<TranscribeProgress> transcribeProgress() const {
        return transcribing() ? _transcribeProgress : std::nullopt;
    }
    // Names this store's work on the host ("export", "transcribe"), so that closing the page can
    // cancel it; unique within the run.
    const std::string& jobId() const { return _jobId; }
    // Where previews and Drive uploads are rendered; the system's temporary folder unless set.
    void setTempFolder(std::filesystem::path folder) { _tempFolder = std::move(folder); }

    // ---- Lifecycle ----
    // Reads the sidecar (EditSession::load). Throws what that throws; the store is then unchanged.
    void load();
    // Stops the player and forgets it was loaded; a toggle still waiting gives up; asks the host
    // to cancel the exports and recognitions this store started. The editor calls it when its
    // page closes.
    void closePage();
    // Installs this store's report handlers on its player client again, so that it receives the
    // reports (a live store handed to a new page, after another store took the channel).
    void attachPlayer();

    // ---- Edits: one step each; a refusal or failure lands in the message ----
    // Each pauses playback and clears the message first; the edits at the playhead do nothing on
    // an empty cut, the snip nothing without both marks in order.
    void splitHere();
    void trimStartHere();
    void trimEndHere();
    void snipMarkedRange();
    // Several stretches of the cut out in one step (EditSession::snipSpans).
    void snipSpans(std::vector<CutSpan> spans);
    void deleteSegment(const std::string& id);
    void restoreSegment(const std::string& id);
    void reorderKept(std::int64_t oldIndex, std::int64_t newIndex);
    // The source ranges of the cues at `cueIndexes` (indexes into the sidecar's cues) out of the
    // cut in one step, wherever the cut plays them; indexes past the cues count as nothing.
    void cutCues(const std::vector<std::size_t>& cueIndexes);
    // Take back or re-apply the newest edit; the message stays (a failed save replaces it).
    void undo();
    void redo();

    // ---- Playhead, selection, marks (not undoable) ----
    void setPlayhead(std::int64_t ms);
    // setPlayhead, and a loaded player seeks there.
    void scrubTo(std::int64_t ms);
    void select(const std::string& id);
    void setMarkIn();
    void setMarkOut();
    void toggleShowDeleted();

    // ---- Playback ----
    // Pauses, or loads the cut when it changed, seeks to the playhead and plays. Never throws.
    QCoro::Task<void> togglePlay();

    // ---- Still frames: none when the host fails (its text then in the message) ----
    QCoro::Task<std::optional<QByteArray>> frameAtPlayhead();
    QCoro::Task<std::optional<QByteArray>> segmentThumb(const Segment& segment);

    // ---- Operations: never throw; a failure's text lands in the message ----
    QCoro::Task<void> transcribe();
    // No client or no cues: a message and nothing else.
    QCoro::Task<void> aiAssist(std::optional<kiv::AiClient> client);
    // Each yields the written path, or none.
    QCoro::Task<std::optional<std::string>> exportFile();
    QCoro::Task<std::optional<std::string>> exportShareFolder();
    QCoro::Task<std::optional<std::string>> previewCut();
    // Signs in with the publisher's account first (the browser when needed; a missing OAuth
    // client fails here, before any render), then renders, uploads and records the link. While
    // the browser is out, `signInAddress` holds the consent page's address and `cancelSignIn`
    // calls the sign-in off, which ends the publish with no message. The publisher must outlive
    // the task. Yields the link, or none.
    QCoro::Task<std::optional<std::string>> publishToDrive(DrivePublisher& publisher);
    const std::optional<std::string>& signInAddress() const { return _signInAddress; }
    void cancelSignIn();

    // ---- Tighten: the pauses of the take out of the cut ----
    // Asks the host for the take's pauses once, then proposes removing those at the normal
    // length (`pauseProposal`). A failure lands in the message and proposes nothing.
    QCoro::Task<void> tighten();
    const std::optional<PauseProposal>& pauseProposal() const { return _proposal; }
    // Proposes again at another length from the pauses already found; nothing without a proposal.
    void setPauseLength(PauseLength length);
    // Every proposed piece out of the cut in one step (snipSpans); the proposal goes.
    void removeProposedPauses();
    // The proposal goes; the cut stays as it is.
    void cancelTighten();

  signals:
    void changed();

  private:
    // One edit: stop playback, clear the message, run it; its failure becomes the message.
    void _edit(const std::function<void(EditSession&)>& change);
    // Undo or redo, which leave the message alone.
    void _travel(bool back);
    // Runs one operation of a busy kind: refused with a message while one of its kind runs;
    // otherwise the kind shows busy, the message is cleared, and the store holds itself and the
    // operation its session until it ends; what it throws becomes the message. Yields whether it
    // succeeded.
    QCoro::Task<bool> _run(Busy kind, std::function<QCoro::Task<void>(HeldSession)> work,
                           MessageFrom from = MessageFrom::editor);
    void _fail(std::string text, MessageFrom from = MessageFrom::editor);
    HeldSession _held() const;
    // Everything that notifies goes through here: a proposal made over an older cut is made again.
    void _notify();
    void _propose(PauseLength length);

    MethodChannelCapture& _capture;
    std::string _jobId;
    std::filesystem::path _tempFolder;
    WallClock _clock;
    // Declared before the parts that refer to it, so that it goes after them.
    std::shared_ptr<EditSession> _session;
    std::shared_ptr<PlaybackController> _playback;
    std::shared_ptr<FrameCache> _frames;
    std::shared_ptr<RenderReuse> _renders = std::make_shared<RenderReuse>();

    std::optional<std::string> _errorText;
    // The Drive publish's sign-in while it waits for the browser, and the address it sent it to.
    GoogleAuth* _signingIn = nullptr;
    std::optional<std::string> _signInAddress;
    MessageFrom _errorFrom = MessageFrom::editor;
    std::set<Busy> _busy;
    bool _showDeleted = false;
    std::optional<TranscribeProgress> _transcribeProgress;
    // The take's pauses as the host found them, in source time, while a proposal is shown.
    std::vector<SourceRange> _pauses;
    std::optional<PauseProposal> _proposal;
    std::uint64_t _proposalCutVersion = 0;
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
