// The steps of a Drive publish around the upload: render the cut into an exclusive temporary
// movie, upload it, record the link in the sidecar's "handoff" record, and remove the movie in
// every outcome. The storyboard store wraps this in its busy flag and error text.
#pragma once

#include <QCoroTask>
#include <filesystem>
#include <functional>
#include <string>

#include "base/time_text.h"
#include "core/sidecar.h"
#include "sharing/drive_client.h"

namespace brimloft {

// Takes the path of a movie file and its Drive name; yields the upload's result.
using UploadFunction = std::function<QCoro::Task<UploadResult>(std::string path, std::string name)>;

// The publisher's `publishVideo` as an upload function; the publisher must outlive its use.
UploadFunction uploadWith(DrivePublisher& publisher);

struct DrivePublishSteps {
    // Makes sure of the account before anything renders (a sign-in through the browser when
    // needed), so that a missing client or a refused sign-in costs no render; empty: nothing.
    std::function<QCoro::Task<void>()> signIn{};
    // Renders the cut into the given path (the store: the capture channel's export of its
    // render plan from its movie).
    std::function<QCoro::Task<void>(std::string outputPath)> exportCut;
    UploadFunction upload;
    // Records the link and saves the sidecar (the editor: a publish in its "handoff" record).
    std::function<void(const std::string& link)> recordPublish;
    // The name the movie gets in Drive (`driveFileName`).
    std::string driveName;
    std::filesystem::path tempFolder = std::filesystem::temp_directory_path();
    WallClock clock = systemClock();
};

// Runs the steps and yields the link; the sign-in comes first. The temporary movie, tempFolder + "/brimloft-drive-" + the
// current time in milliseconds + ".mp4", is created exclusively with mode 0600 before the render
// (an existing file or link of that name fails the publish untouched) and is deleted whether the
// publish succeeds or fails. Failures pass through as thrown.
QCoro::Task<std::string> publishCutToDrive(DrivePublishSteps steps);

// The recording's AI title + ".mp4", or its base name + ".mp4" when it has no title.
std::string driveFileName(const Sidecar& sidecar, const std::filesystem::path& sidecarPath);

}  // namespace brimloft
