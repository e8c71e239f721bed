// Loopback stand-ins for Google in tests: the OAuth consent and token endpoints, Drive's resumable
// upload and permissions endpoints (one server for all of them, speaking their wire formats), and
// a scripted browser that follows the authorisation address to the app's loopback redirect.
#pragma once

#include <QNetworkAccessManager>
#include <QObject>
#include <QUrl>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/http_peers/loopback_http.h"

namespace brimloft::test {

class FakeGoogle {
  public:
    FakeGoogle();

    // "http://127.0.0.1:<port>": every endpoint lives here.
    std::string origin() const { return _server.origin(); }
    LoopbackHttpServer& server() { return _server; }
    const LoopbackHttpServer& server() const { return _server; }

    // The OAuth client it knows.
    std::string clientId = "brimloft-test.apps.googleusercontent.com";
    std::string clientSecret = "test-client-secret";

    // --- What the consent page and the token endpoint do.
    enum class Consent { allow, deny };
    Consent consent = Consent::allow;
    bool issueRefreshToken = true;
    // The "expires_in" of token answers; none leaves the key out.
    std::optional<nlohmann::json> expiresIn = 3599;
    // Answers that replace the token endpoint's own.
    std::optional<CannedResponse> exchangeAnswer;
    std::optional<CannedResponse> refreshAnswer;
    // Called when a code exchange arrives, before it is answered.
    std::function<void()> onCodeExchange;

    // --- What Drive does.
    enum class DriveStep { sessionStart, upload, share };
    std::map<DriveStep, CannedResponse> driveAnswers;  // replace a step's own answer
    bool includeLocation = true;
    std::string locationOrigin;  // the upload session's origin; empty: this server
    bool includeWebViewLink = true;

    // Lets a test start signed in with tokens it wrote itself.
    void acceptAccessToken(const std::string& token) { _accessTokens.insert(token); }
    void acceptRefreshToken(const std::string& token) { _refreshTokens.insert(token); }

    // --- What it saw and issued.
    int codeExchanges = 0;
    int refreshes = 0;
    std::vector<std::string> issuedAccessTokens;
    std::vector<std::string> issuedRefreshTokens;
    struct Upload {
        std::string name;
        std::string mimeType;  // from the session's metadata
        std::string contentType;
        std::string contentLength;
        qint64 bytes = 0;
        QByteArray sha256;
        std::string fileId;
    };
    std::vector<Upload> uploads;
    std::vector<std::string> sharedFileIds;
    std::vector<std::string> permissionBodies;
    std::vector<std::string> sessionBodies;

  private:
    CannedResponse _handle(const ReceivedRequest& request);
    CannedResponse _authorize(const ReceivedRequest& request);
    CannedResponse _token(const ReceivedRequest& request);
    CannedResponse _drive(const ReceivedRequest& request);
    std::string _tokenAnswer(bool withRefresh);

    struct Grant {
        std::string challenge;
        std::string redirectUri;
    };
    std::map<std::string, Grant> _codes;
    std::set<std::string> _accessTokens;
    std::set<std::string> _refreshTokens;
    std::map<std::string, Upload> _sessions;
    std::set<std::string> _files;
    int _counter = 0;
    LoopbackHttpServer _server;
};

// Stands in for the user's browser: `opener()` goes where GoogleAuth's openBrowser would, follows
// the authorisation address to the consent page, then follows its redirect to the app.
class ScriptedBrowser final : public QObject {
    Q_OBJECT

  public:
    enum class Behaviour {
        follow,      // goes through consent and back to the app
        forgeState,  // comes back to the app with a state of its own (a forged redirect)
        stay,        // opens the page and never comes back
    };
    Behaviour behaviour = Behaviour::follow;

    std::function<bool(const QUrl&)> opener();

    struct Page {
        int status = 0;
        std::string contentType;
        std::string body;
    };
    // The last page shown, once a page has come back.
    std::optional<Page> page;
    std::vector<QUrl> opened;
    // Called as the browser opens, before it does anything.
    std::function<void(const QUrl&)> onOpen;

    // From the last authorisation address.
    std::string parameter(const std::string& name) const;
    quint16 redirectPort() const;

  signals:
    void pageShown();

  private:
    void _show(QNetworkReply* reply);
    QNetworkAccessManager _network;
};

}  // namespace brimloft::test
