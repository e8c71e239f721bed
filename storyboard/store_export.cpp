// The storyboard store's renders of the cut: the plain file and the share folder beside the
// recording, both remembered in the sidecar's "handoff" record, and the throw-away preview.
#include <exception>
#include <filesystem>

#include "base/errors.h"
#include "host_client/host_failures.h"
#include "base/files.h"
#include "base/temp_files.h"
#include "core/player_page.h"
#include "storyboard/storyboard_store.h"

namespace brimloft {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

std::int64_t millisecondsOf(WallTime time) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

// Sets the busy flag for one render and clears it, with a notification each time, however the
// render ends.
class ExportingScope {
  public:
    explicit ExportingScope(StoryboardStore& store) : _store(store) {
        _store.setExporting(true);
        _store.setErrorText(std::nullopt);
        _store.notify();
    }
    ~ExportingScope() {
        _store.setExporting(false);
        _store.notify();
    }
    ExportingScope(const ExportingScope&) = delete;
    ExportingScope& operator=(const ExportingScope&) = delete;

  private:
    StoryboardStore& _store;
};

}  // namespace

std::string StoryboardStore::_baseName() const {
    return recordingBaseName(_sidecarPath);
}

void StoryboardStore::_recordHandoff(const std::string& kind, const std::string& path) {
    Json& extra = _sidecar.extra;
    Json handoff = extra.contains("handoff") ? extra["handoff"] : Json{{"exports", Json::array()}};
    if (!handoff.is_object()) {
        throw FormatError("the \"handoff\" record is not an object");
    }
    if (!handoff.contains("exports") || !handoff["exports"].is_array()) {
        throw FormatError("the \"handoff\" record holds no \"exports\" list");
    }
    handoff["exports"].push_back(
        Json{{"kind", kind}, {"path", path}, {"renderedAt", isoUtc(now())}});
    // Assigning keeps an existing record where it stands and puts a new one last.
    extra["handoff"] = std::move(handoff);
    _save();
}

QCoro::Task<std::optional<std::string>> StoryboardStore::exportFile() {
    const auto self = _hold();
    const ExportingScope busy(*this);
    try {
        const fs::path folder = fs::path(_sidecarPath).parent_path();
        const std::string target = (folder / (_baseName() + " — cut.mp4")).string();
        const std::string written =
            co_await _capture.exportMovie(mediaPath(), _storyboard.renderPlan(), target, _jobId);
        _recordHandoff("file", written);
        co_return written;
    } catch (const std::exception& error) {
        _errorText = plainHostFailure(error);
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<std::string>> StoryboardStore::exportShareFolder() {
    const auto self = _hold();
    const ExportingScope busy(*this);
    try {
        const fs::path folder = fs::path(_sidecarPath).parent_path() / (_baseName() + " — share");
        const bool existed = fs::exists(folder);
        createFolders(folder);
        try {
            co_await _capture.exportMovie(mediaPath(), _storyboard.renderPlan(),
                                          (folder / "video.mp4").string(), _jobId);
        } catch (...) {
            // A folder this build made and the render never filled does not stay behind; removing
            // a folder fails unless it is empty, so nothing else can go.
            if (!existed) {
                std::error_code ignored;
                fs::remove(folder, ignored);
            }
            throw;
        }
        // The page describes the cut as it stands now, the same state the record below saves.
        replaceFileAtomically(folder / "index.html", PlayerPage::generate(_sidecar, _storyboard));
        _recordHandoff("own-cloud", folder.string());
        co_return folder.string();
    } catch (const std::exception& error) {
        _errorText = plainHostFailure(error);
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<std::string>> StoryboardStore::previewCut() {
    const auto self = _hold();
    const ExportingScope busy(*this);
    try {
        // Only our own earlier previews, matched by name: the folder is shared with everyone.
        removeOldPreviews(_tempFolder);
        // Made now, owner-only and exclusively, so nobody can put a file or link in its place
        // before the host writes it.
        const fs::path target =
            createExclusiveFile(_tempFolder, kPreviewPrefix, kPreviewSuffix, millisecondsOf(now()));
        try {
            co_return co_await _capture.exportMovie(mediaPath(), _storyboard.renderPlan(),
                                                    target.string(), _jobId);
        } catch (...) {
            // A failed render leaves no empty preview behind.
            std::error_code ignored;
            fs::remove(target, ignored);
            throw;
        }
    } catch (const std::exception& error) {
        _errorText = plainHostFailure(error);
    }
    co_return std::nullopt;
}

}  // namespace brimloft
