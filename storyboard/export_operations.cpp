// The renders of the cut: the plain file and the share folder beside the recording, both
// remembered in the sidecar's "handoff" record, and the throw-away preview.
#include <exception>
#include <filesystem>
#include <optional>

#include "base/files.h"
#include "base/temp_files.h"
#include "core/extension_records.h"
#include "core/player_page.h"
#include "storyboard/operations.h"

namespace brimloft {

namespace fs = std::filesystem;

namespace {

std::int64_t millisecondsOf(WallTime time) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

// Appends an export to the "handoff" record and saves; the record stays out of memory when it
// cannot be written.
void recordExport(EditSession& session, std::string_view kind, const std::string& path,
                  WallTime at) {
    session.amendAtomically([&](Sidecar& sidecar) {
        HandoffRecord record = HandoffRecord::of(sidecar);
        record.addExport(kind, path, at);
        record.storeIn(sidecar);
    });
}

fs::path besideTheRecording(const EditSession& session, const std::string& suffix) {
    return fs::path(session.sidecarPath()).parent_path() /
           (recordingBaseName(session.sidecarPath()) + suffix);
}

// The cut at `target`: the last render's file when it is of this cut and this movie, else a
// new render, which is then remembered. Yields the path written.
QCoro::Task<std::string> renderOrReuse(HeldSession& held, fs::path target) {
    EditSession& session = *held.session;
    std::optional<RenderReuse::Key> key =
        RenderReuse::keyOf(session.mediaPath(), session.storyboard().renderPlan());
    if (key && held.renders && held.renders->reuse(*key, target)) {
        co_return target.string();
    }
    std::string written = co_await held.capture.exportMovie(
        session.mediaPath(), session.storyboard().renderPlan(), target.string(), held.jobId);
    if (key && held.renders) {
        held.renders->remember(std::move(*key), written);
    }
    co_return written;
}

}  // namespace

QCoro::Task<std::string> exportCutFile(HeldSession held) {
    EditSession& session = *held.session;
    const std::string written =
        co_await renderOrReuse(held, besideTheRecording(session, " — cut.mp4"));
    recordExport(session, handoff_kind::file, written, held.clock());
    co_return written;
}

QCoro::Task<std::string> buildShareFolder(HeldSession held) {
    EditSession& session = *held.session;
    const fs::path folder = besideTheRecording(session, " — share");
    const bool existed = fs::exists(folder);
    createFolders(folder);
    try {
        co_await renderOrReuse(held, folder / "video.mp4");
    } catch (...) {
        // A folder this build made and the render never filled does not stay behind; removing a
        // folder fails unless it is empty, so nothing else can go.
        if (!existed) {
            std::error_code ignored;
            fs::remove(folder, ignored);
        }
        throw;
    }
    // The page describes the cut as it stands now, the same state the record below saves.
    replaceFileAtomically(folder / "index.html",
                          PlayerPage::generate(session.sidecar(), session.storyboard()));
    recordExport(session, handoff_kind::shareFolder, folder.string(), held.clock());
    co_return folder.string();
}

QCoro::Task<std::string> renderPreview(HeldSession held) {
    // Only our own earlier previews, matched by name: the folder is shared with everyone.
    removeOldPreviews(held.tempFolder);
    // Made now, owner-only and exclusively, so nobody can put a file or link in its place before
    // the host writes it.
    const fs::path target = createExclusiveFile(held.tempFolder, kPreviewPrefix, kPreviewSuffix,
                                                millisecondsOf(held.clock()));
    try {
        co_return co_await held.capture.exportMovie(held.session->mediaPath(),
                                                    held.session->storyboard().renderPlan(),
                                                    target.string(), held.jobId);
    } catch (...) {
        // A failed render leaves no empty preview behind.
        std::error_code ignored;
        fs::remove(target, ignored);
        throw;
    }
}

}  // namespace brimloft
