// The user's Google account for Drive publishing: the browser sign-in (OAuth for installed
// applications with PKCE and a loopback redirect), the token file, refresh, and sign-out.
// UI thread only; the object must outlive the tasks it hands out.
#pragma once

#include <QCoroTask>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/time_text.h"
#include "sharing/drive_config.h"
#include "sharing/redirect_listener.h"

class QNetworkAccessManager;

namespace brimloft {

struct TokenReply {
    int status = 0;
    std::string body;
};

using FormFields = std::vector<std::pair<std::string, std::string>>;
// Posts the fields form-encoded and yields the answer, whatever its status.
using TokenPost = std::function<QCoro::Task<TokenReply>(QUrl endpoint, FormFields fields)>;
// Shows the address in the user's browser; false when the desktop refused at once.
using OpenBrowser = std::function<bool(const QUrl& address)>;

class GoogleAuth {
  public:
    // How long the sign-in waits for the browser to come back.
    static constexpr std::chrono::seconds browserWait{300};
    // An access token this close to its expiry is refreshed before use.
    static constexpr std::chrono::seconds expiryMargin{120};

    explicit GoogleAuth(DriveConfig config);
    ~GoogleAuth();
    GoogleAuth(const GoogleAuth&) = delete;
    GoogleAuth& operator=(const GoogleAuth&) = delete;

    // Whether a refresh token is known, from memory or the token file.
    bool isSignedIn();
    // Runs the browser flow and yields the new access token. Fails with StateError ("Bad state: "
    // + message) when no client is set, when the user cancels or the state does not match, or
    // when the code exchange is refused; with TimeoutError when the browser does not come back in
    // time.
    QCoro::Task<std::string> signIn();
    // A valid access token: from memory, the token file, a refresh, or a new sign-in.
    QCoro::Task<std::string> accessToken();
    // Forgets the tokens and deletes the token file; throws FileError when it cannot be deleted.
    void signOut();

    const DriveConfig& config() const { return _config; }
    const std::string& tokenFile() const { return _tokenFile; }
    const std::optional<std::string>& access() const { return _access; }
    const std::optional<std::string>& refresh() const { return _refresh; }
    WallTime expiry() const { return _expiry; }

    // Replaceable for tests; the defaults talk to the network, the desktop and Qt's timers.
    TokenPost tokenPost;
    OpenBrowser openBrowser;
    WallClock clock = systemClock();
    StartTimer startTimer = qtTimers();
    std::chrono::milliseconds noProgressLimit;

  private:
    void _loadTokens();
    void _saveTokens();
    // The client to use, reading drive_config.json when the build has none; StateError when
    // there is none at all.
    const DriveConfig& _client();
    QCoro::Task<TokenReply> _realTokenPost(QUrl endpoint, FormFields fields);

    DriveConfig _config;
    std::string _tokenFile;
    std::optional<std::string> _access;
    std::optional<std::string> _refresh;
    WallTime _expiry{};
    std::unique_ptr<QNetworkAccessManager> _network;
};

}  // namespace brimloft
