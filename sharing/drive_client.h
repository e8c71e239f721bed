// Uploads a movie to the user's Google Drive with a resumable session and shares it with anyone
// who has the link. UI thread only; the publisher and its GoogleAuth must outlive the task.
#pragma once

#include <QCoroTask>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "sharing/google_auth.h"
#include "sharing/http_client.h"

class QNetworkAccessManager;

namespace brimloft {

// What an upload yields: the Drive file's id and the link to share.
struct UploadResult {
    std::string id;
    std::string link;

    bool operator==(const UploadResult&) const = default;
};

// Every request of the publisher goes through this function.
using HttpSend = std::function<QCoro::Task<HttpResponse>(HttpRequest request)>;

class DrivePublisher {
  public:
    explicit DrivePublisher(GoogleAuth& auth);
    ~DrivePublisher();
    DrivePublisher(const DrivePublisher&) = delete;
    DrivePublisher& operator=(const DrivePublisher&) = delete;

    // Uploads the movie at `path` as `name` and makes it readable by anyone with the link. The
    // first use may open the browser for sign-in and wait for it. Refusals fail with StateError
    // ("Bad state: " + message); network failures and undecodable answers with their own errors.
    // A file Drive has already received stays there when a later step fails.
    QCoro::Task<UploadResult> publishVideo(std::string path, std::string name);

    GoogleAuth& auth() { return _auth; }
    // Replaceable for tests; by default Qt's network stack with a no-progress limit.
    HttpSend send;
    std::chrono::milliseconds noProgressLimit = defaultNoProgressLimit;

  private:
    GoogleAuth& _auth;
    std::unique_ptr<QNetworkAccessManager> _network;
};

}  // namespace brimloft
