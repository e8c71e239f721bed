#include "sharing/google_auth.h"

#include <QCryptographicHash>
#include <QNetworkAccessManager>
#include <QRandomGenerator>
#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>

#include "base/errors.h"
#include "base/files.h"
#include "base/home_paths.h"
#include "base/system_shell.h"
#include "sharing/http_client.h"
#include "sharing/token_file.h"

namespace brimloft {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view urlSafeAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
constexpr const char* driveFileScope = "https://www.googleapis.com/auth/drive.file";
constexpr const char* connectedPage =
    "<h2>Connected.</h2><p>Brimloft can now publish to your Drive. You can close this tab.</p>";
constexpr const char* cancelledPage = "<h2>Sign-in was cancelled.</h2>";
// Google's tokens live an hour; a year is far beyond anything it issues.
constexpr double longestLifetimeSeconds = 365.0 * 24 * 3600;

std::string randomUrlSafe(int n) {
    // Draws above the last whole multiple of 66 are thrown away, so every character is exactly
    // equally likely.
    constexpr quint64 range = quint64(1) << 32;
    constexpr quint64 usable = range - range % urlSafeAlphabet.size();
    std::string text(static_cast<size_t>(n), '\0');
    QRandomGenerator* random = QRandomGenerator::system();
    for (char& c : text) {
        quint64 draw = 0;
        do {
            draw = random->generate();
        } while (draw >= usable);
        c = urlSafeAlphabet[draw % urlSafeAlphabet.size()];
    }
    return text;
}

std::string challengeFor(const std::string& verifier) {
    const QByteArray digest =
        QCryptographicHash::hash(QByteArray::fromStdString(verifier), QCryptographicHash::Sha256);
    return digest.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
        .toStdString();
}

QUrl endpoint(const std::string& host, const char* path) {
    return QUrl(QString::fromStdString(host) + QString::fromLatin1(path));
}

// The parts of a successful token answer this system keeps. The texts of these errors never
// quote the answer: it holds the tokens.
struct TokenAnswer {
    std::string access;
    std::optional<std::string> refresh;
    std::chrono::seconds lifetime;
};

TokenAnswer readTokenAnswer(const std::string& body) {
    Json answer;
    try {
        answer = Json::parse(body);
    } catch (const Json::exception&) {
        throw FormatError("The token answer is not JSON.");
    }
    if (!answer.is_object()) {
        throw FormatError("The token answer is not a JSON object.");
    }
    TokenAnswer result{.access = {}, .refresh = {}, .lifetime = std::chrono::seconds(3600)};
    const auto access = answer.find("access_token");
    if (access == answer.end() || !access->is_string() || access->get<std::string>().empty()) {
        throw FormatError("The token answer has no \"access_token\".");
    }
    result.access = access->get<std::string>();
    const auto refresh = answer.find("refresh_token");
    if (refresh != answer.end() && refresh->is_string() && !refresh->get<std::string>().empty()) {
        result.refresh = refresh->get<std::string>();
    }
    // Checked as a number before it becomes an integer: a huge or negative value would otherwise
    // overflow the expiry or make a token that never needs refreshing.
    const auto expiresIn = answer.find("expires_in");
    if (expiresIn != answer.end() && !expiresIn->is_null()) {
        if (!expiresIn->is_number()) {
            throw FormatError("The token answer's \"expires_in\" is not a number.");
        }
        const double seconds = expiresIn->get<double>();
        if (!(seconds >= 0 && seconds <= longestLifetimeSeconds)) {
            throw FormatError("The token answer's \"expires_in\" is out of range.");
        }
        result.lifetime = std::chrono::seconds(static_cast<std::int64_t>(std::trunc(seconds)));
    }
    return result;
}

}  // namespace

GoogleAuth::GoogleAuth(DriveConfig config)
    : noProgressLimit(defaultNoProgressLimit),
      _config(std::move(config)),
      _tokenFile(configDir() + "/drive_token.json") {
    tokenPost = [this](QUrl address, FormFields fields) {
        return _realTokenPost(std::move(address), std::move(fields));
    };
    openBrowser = [](const QUrl& address) {
        DesktopShell shell;
        return shell.open(address.toString(QUrl::FullyEncoded).toStdString());
    };
}

GoogleAuth::~GoogleAuth() = default;

bool GoogleAuth::isSignedIn() {
    _loadTokens();
    return _refresh.has_value();
}

const DriveConfig& GoogleAuth::_client() {
    if (_config.clientId().empty()) {
        _config.load();
    }
    _config.requireClient();
    return _config;
}

// Tokens are handed out as copies (`std::string(*_access)`): QCoro's Task moves from an lvalue
// given to co_return, which would empty the token kept here.

QCoro::Task<std::string> GoogleAuth::signIn() {
    // Before any port or browser: an empty client_id would only show the user Google's error page.
    const DriveConfig& client = _client();
    const std::string verifier = randomUrlSafe(64);
    const std::string challenge = challengeFor(verifier);
    const std::string state = randomUrlSafe(16);

    // Whatever happens below, the browser's request gets the cancelled page unless it is answered
    // with the connected one after the exchange.
    RedirectListener listener(startTimer, cancelledPage, QByteArray::fromStdString(state));
    listener.listen(browserWait);
    const std::string redirect = "http://127.0.0.1:" + std::to_string(listener.port());

    const QByteArray query = formEncode({
        {"client_id", client.clientId()},
        {"redirect_uri", redirect},
        {"response_type", "code"},
        {"scope", driveFileScope},
        {"code_challenge", challenge},
        {"code_challenge_method", "S256"},
        {"access_type", "offline"},
        {"prompt", "consent"},
        {"state", state},
    });
    const QUrl authorize = QUrl::fromEncoded(
        QByteArray::fromStdString(client.endpoints.authorizeHost) + "/o/oauth2/v2/auth?" + query,
        QUrl::StrictMode);
    if (!openBrowser(authorize)) {
        throw StateError("The browser could not be opened for the Google sign-in.");
    }
    // Cancellable from here on, also from within `browserOpened`; forgotten however the wait
    // ends, also when this sign-in is dropped while it waits.
    _waiting = &listener;
    const std::shared_ptr<void> forget(nullptr, [this](void*) { _waiting = nullptr; });
    if (browserOpened) {
        browserOpened(authorize);
    }
    const RedirectListener::Outcome outcome = co_await listener.wait();
    if (outcome == RedirectListener::Outcome::cancelled) {
        throw SignInCancelled();
    }
    if (outcome == RedirectListener::Outcome::timedOut) {
        throw TimeoutError(
            "Google sign-in timed out: the browser did not come back within 5 minutes.");
    }
    const QUrlQuery& answer = listener.query();
    const std::string code =
        answer.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded).toStdString();
    // The listener took only a request carrying this sign-in's state; a refusal carries it too.
    if (listener.method() != "GET" || code.empty()) {
        throw StateError("Google sign-in did not complete.");
    }

    // The form is built before the wait: GCC 12 miscompiles braced temporaries in co_await.
    FormFields exchange{
        {"client_id", client.clientId()},
        {"client_secret", client.clientSecret()},
        {"code", code},
        {"code_verifier", verifier},
        {"grant_type", "authorization_code"},
        {"redirect_uri", redirect},
    };
    const TokenReply reply =
        co_await tokenPost(endpoint(client.endpoints.tokenHost, "/token"), std::move(exchange));
    if (reply.status != 200) {
        throw StateError("Token exchange failed (" + std::to_string(reply.status) +
                         "): " + reply.body);
    }
    const TokenAnswer tokens = readTokenAnswer(reply.body);
    _loadTokens();  // a token file written since this object last looked keeps its refresh token
    _access = tokens.access;
    if (tokens.refresh) {
        _refresh = tokens.refresh;
    }
    _expiry = clock() + tokens.lifetime;
    _saveTokens();
    listener.answer(connectedPage);
    co_return std::string(*_access);
}

QCoro::Task<std::string> GoogleAuth::accessToken() {
    _loadTokens();
    if (_access && clock() < _expiry - expiryMargin) {
        co_return std::string(*_access);
    }
    if (_refresh) {
        const DriveConfig& client = _client();
        FormFields renewal{
            {"client_id", client.clientId()},
            {"client_secret", client.clientSecret()},
            {"refresh_token", *_refresh},
            {"grant_type", "refresh_token"},
        };
        const TokenReply reply =
            co_await tokenPost(endpoint(client.endpoints.tokenHost, "/token"), std::move(renewal));
        if (reply.status == 200) {
            const TokenAnswer tokens = readTokenAnswer(reply.body);
            _access = tokens.access;
            // Google keeps the refresh token; should it ever issue a new one, the old one is dead.
            if (tokens.refresh) {
                _refresh = tokens.refresh;
            }
            _expiry = clock() + tokens.lifetime;
            _saveTokens();
            co_return std::string(*_access);
        }
        if (reply.status != 400 && reply.status != 401) {
            // Rate limits and server trouble say nothing about the refresh token: keep it.
            throw StateError("Token refresh failed (" + std::to_string(reply.status) +
                             "): " + reply.body);
        }
        signOut();  // the refresh token was revoked or expired
    }
    co_return co_await signIn();
}

void GoogleAuth::cancelSignIn() {
    if (_waiting != nullptr) {
        _waiting->cancel();
    }
}

void GoogleAuth::signOut() {
    _access.reset();
    _refresh.reset();
    _expiry = WallTime{};
    std::error_code error;
    if (!std::filesystem::remove(_tokenFile, error) && error) {
        throw FileError("Cannot delete \"" + _tokenFile + "\": " + error.message());
    }
}

void GoogleAuth::_loadTokens() {
    std::error_code error;
    if (_refresh || !std::filesystem::exists(_tokenFile, error)) {
        return;
    }
    try {
        StoredTokens stored = parseTokenFile(readFile(_tokenFile));
        _access = std::move(stored.access);
        _refresh = std::move(stored.refresh);
        _expiry = stored.expiry;
    } catch (const std::exception&) {
        // A damaged token file counts as none: the next publish signs in again.
    }
}

void GoogleAuth::_saveTokens() {
    const std::filesystem::path file(_tokenFile);
    if (file.has_parent_path()) {
        createFolders(file.parent_path());
    }
    replaceFileAtomically(
        file, tokenFileText(StoredTokens{.access = _access, .refresh = _refresh, .expiry = _expiry}),
        FileAccess::ownerOnly);
}

QCoro::Task<TokenReply> GoogleAuth::_realTokenPost(QUrl address, FormFields fields) {
    if (!_network) {
        _network = std::make_unique<QNetworkAccessManager>();
    }
    HttpRequest request;
    request.method = QByteArrayLiteral("POST");
    request.url = std::move(address);
    request.headers = {{QByteArrayLiteral("Content-Type"),
                        QByteArrayLiteral("application/x-www-form-urlencoded; charset=utf-8")}};
    request.body = formEncode(fields);
    const HttpResponse response = co_await sendHttp(*_network, std::move(request), noProgressLimit);
    co_return TokenReply{.status = response.status, .body = response.body};
}

}  // namespace brimloft
