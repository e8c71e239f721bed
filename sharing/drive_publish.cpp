#include "sharing/drive_publish.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/errors.h"

namespace brimloft {
namespace {

// Owns the temporary movie from its exclusive creation on, and deletes it when the publish ends.
class TemporaryMovie {
  public:
    explicit TemporaryMovie(std::filesystem::path path) : _path(std::move(path)) {
        // Exclusive and never through a link: in the shared temporary folder another user may
        // have put a file or a link of this name there first.
        const int fd =
            ::open(_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            throw FileError("Cannot create \"" + _path.string() + "\": " + std::strerror(errno));
        }
        ::close(fd);
    }
    TemporaryMovie(const TemporaryMovie&) = delete;
    TemporaryMovie& operator=(const TemporaryMovie&) = delete;
    ~TemporaryMovie() {
        std::error_code ignored;  // a movie that cannot be deleted must not hide the outcome
        std::filesystem::remove(_path, ignored);
    }
    const std::filesystem::path& path() const { return _path; }

  private:
    std::filesystem::path _path;
};

}  // namespace

UploadFunction uploadWith(DrivePublisher& publisher) {
    return [&publisher](std::string path, std::string name) {
        return publisher.publishVideo(std::move(path), std::move(name));
    };
}

QCoro::Task<std::string> publishCutToDrive(DrivePublishSteps steps) {
    if (steps.signIn) {
        co_await steps.signIn();
    }
    const auto stampMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(steps.clock().time_since_epoch())
            .count();
    const TemporaryMovie movie(steps.tempFolder /
                               ("brimloft-drive-" + std::to_string(stampMs) + ".mp4"));
    co_await steps.exportCut(movie.path().string());
    const UploadResult result = co_await steps.upload(movie.path().string(), steps.driveName);
    steps.recordPublish(result.link);
    co_return result.link;
}

std::string driveFileName(const Sidecar& sidecar, const std::filesystem::path& sidecarPath) {
    if (sidecar.aiTitle && !sidecar.aiTitle->empty()) {
        return *sidecar.aiTitle + ".mp4";
    }
    return recordingBaseName(sidecarPath) + ".mp4";
}

}  // namespace brimloft
