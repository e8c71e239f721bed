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

#include "base/errors.h"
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

// A sign-in the user called off while it waited for the browser (`GoogleAuth::cancelSignIn`):
// not a failure to report.
class SignInCancelled : public Error {
  public:
    SignInCancelled() : Error("Google sign-in was cancelled.") {}
};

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
    // Runs the browser flow and yields the new access token. Fails before any port or browser
    // when no client is set (Error, pointing to Settings); with StateError ("Bad state: " +
    // message) when the user refuses in the browser or the state does not match, or when the code
    // exchange is refused; with TimeoutError when the browser does not come back in time; with
    // SignInCancelled after `cancelSignIn`.
    QCoro::Task<std::string> signIn();
    // A valid access token: from memory, the token file, a refresh, or a new sign-in.
    QCoro::Task<std::string> accessToken();
    // Ends a sign-in that waits for the browser with SignInCancelled; nothing otherwise.
    void cancelSignIn();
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
    // Told the consent page's address once the browser was sent there, before the wait: a
    // screen shows it to copy, for a browser that did not come up.
    std::function<void(const QUrl& address)> browserOpened;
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
    // The listener of the sign-in waiting for the browser, if one does.
    RedirectListener* _waiting = nullptr;
};

}  // namespace brimloft
