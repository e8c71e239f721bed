// The storyboard store's Drive publish: the cut rendered into a private temporary movie, uploaded,
// and its link recorded in the sidecar's "handoff" record.
#include <exception>

#include "storyboard/storyboard_store.h"

namespace brimloft {

QCoro::Task<std::optional<std::string>> StoryboardStore::publishToDrive(UploadFunction upload) {
    const auto self = _hold();
    _exporting = true;
    _errorText.reset();
    notify();
    std::optional<std::string> link;
    try {
        // The render uses the cut as it stands when the publish starts.
        DrivePublishSteps steps{
            .exportCut = [this, source = mediaPath(), plan = _storyboard.renderPlan()](
                             std::string outputPath) -> QCoro::Task<void> {
                co_await _capture.exportMovie(source, plan, std::move(outputPath), _jobId);
            },
            .upload = std::move(upload),
            .recordPublish =
                [this](const std::string& published) {
                    // Saved from a copy first: when the write fails, nothing is recorded.
                    Sidecar recorded = _sidecar;
                    appendPublishEntry(recorded, published, now());
                    writeSidecarFile(_sidecarPath, recorded);
                    _sidecar = std::move(recorded);
                },
            .driveName = driveFileName(_sidecar, _sidecarPath),
            .tempFolder = _tempFolder,
            .clock = _clock,
        };
        link = co_await publishCutToDrive(std::move(steps));
    } catch (const std::exception& error) {
        _errorText = error.what();
    }
    _exporting = false;
    notify();
    co_return link;
}

}  // namespace brimloft
