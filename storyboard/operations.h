// The editor's longer operations, each a function over the session it holds for its whole run:
// the export and the share folder beside the recording, the preview render, transcription, the
// AI assist, the Drive publish and the search for pauses. Each throws its failure; the store runs
// at most one of each busy kind at a time and shows what they throw (StoryboardStore). What they
// write into the sidecar goes through `EditSession::amend`, so an undo never takes it back. UI
// thread only.
#pragma once

#include <QCoroTask>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "base/time_text.h"
#include "host_client/capture_channel.h"
#include "kiv_ai/client.h"
#include "sharing/drive_publish.h"
#include "storyboard/edit_session.h"
#include "storyboard/render_reuse.h"

namespace brimloft {

// What an operation holds while it runs. The capture client lives for the whole run of the
// program; the session lives as long as any operation holds it, whatever became of its page.
struct HeldSession {
    std::shared_ptr<EditSession> session;
    MethodChannelCapture& capture;
    // Names the operation's work on the host, so that closing the page can cancel it.
    std::string jobId;
    // Where previews and Drive uploads are rendered.
    std::filesystem::path tempFolder;
    WallClock clock;
    // The store's last render beside the recording, which the plain file and the share folder
    // reuse for the same cut of the same movie.
    std::shared_ptr<RenderReuse> renders;
};

// Each render uses the cut as it stands when the operation starts.

// "<base> — cut.mp4" beside the recording, recorded as a "file" export in "handoff". Yields the
// written path. This and the share folder's movie are linked or copied from the last render when
// the cut and the movie are the same as then, and rendered otherwise. A record that cannot be written fails the operation after the movie, which stays.
QCoro::Task<std::string> exportCutFile(HeldSession held);
// "<base> — share/" beside the recording with video.mp4 and index.html (the page of the cut as
// it stands when the movie is written), recorded as an "own-cloud" export. Yields the folder.
QCoro::Task<std::string> buildShareFolder(HeldSession held);
// A throw-away render, brimloft-preview-<ms>.mp4 in the temporary folder, created owner-only;
// our earlier previews there go first. Records nothing. Yields its path.
QCoro::Task<std::string> renderPreview(HeldSession held);

// Asks for speech permission, fetches the movie's words and replaces the sidecar's cues with the
// grouped cues, each tagged with the segment it starts in as the segments stand when the words
// arrive; then saves. A failed save keeps the new cues in memory. The host's reports of how far
// it has come reach `onProgress` while it waits for the words.
QCoro::Task<void> transcribeSpeech(HeldSession held,
                                   std::function<void(TranscribeProgress)> onProgress);

// Asks the model for a title, summary and chapters of the cut's transcript (the cut as it is
// before the wait; the chapters checked against the cut as it is after) and writes them in.
QCoro::Task<void> assistWithAi(HeldSession held, kiv::AiClient client);

// The take's pauses as the host finds them, in source time and source order. A host failure
// throws the host's own text (a take without sound says so).
QCoro::Task<std::vector<SourceRange>> findPauses(HeldSession held);

// Signs in with `signIn` first, then renders the cut into an owner-only temporary movie, uploads
// it with `upload`, records the link in "handoff" and saves; the temporary movie goes in every
// outcome. Yields the link. A link that cannot be written leaves nothing recorded, in the file or
// in memory.
QCoro::Task<std::string> publishOnDrive(HeldSession held, std::function<QCoro::Task<void>()> signIn,
                                        UploadFunction upload);

}  // namespace brimloft
