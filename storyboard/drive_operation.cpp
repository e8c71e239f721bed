// The Drive publish: the cut rendered into a private temporary movie, uploaded, and its link
// recorded in the sidecar's "handoff" record.
#include "core/extension_records.h"
#include "storyboard/operations.h"

namespace brimloft {

QCoro::Task<std::string> publishOnDrive(HeldSession held, std::function<QCoro::Task<void>()> signIn,
                                        UploadFunction upload) {
    const std::shared_ptr<EditSession> session = held.session;
    MethodChannelCapture& capture = held.capture;
    // The render uses the cut as it stands when the publish starts.
    DrivePublishSteps steps{
        .signIn = std::move(signIn),
        .exportCut = [&capture, jobId = held.jobId, source = session->mediaPath(),
                      plan = session->storyboard().renderPlan()](
                         std::string outputPath) -> QCoro::Task<void> {
            co_await capture.exportMovie(source, plan, std::move(outputPath), jobId);
        },
        .upload = std::move(upload),
        .recordPublish =
            [session, clock = held.clock](const std::string& link) {
                session->amendAtomically([&](Sidecar& sidecar) {
                    HandoffRecord record = HandoffRecord::of(sidecar);
                    record.addPublish(link, clock());
                    record.storeIn(sidecar);
                });
            },
        .driveName = driveFileName(session->sidecar(), session->sidecarPath()),
        .tempFolder = held.tempFolder,
        .clock = held.clock,
    };
    co_return co_await publishCutToDrive(std::move(steps));
}

}  // namespace brimloft
