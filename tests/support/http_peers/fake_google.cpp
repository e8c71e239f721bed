/*
 * Serves the OAuth authorisation and token endpoints and Drive's resumable-upload and permissions
 * endpoints from one loopback server, keeping codes, tokens, upload sessions and file ids in maps
 * and sets so later requests are checked against what earlier answers issued. Public fields steer
 * each endpoint or replace its answer, and record what arrived. One counter numbers every issued
 * code, token, upload id and file id, so no two are equal. ScriptedBrowser drives the
 * authorisation address through the consent page and its redirect with real HTTP requests and
 * reports the final page through a signal.
 */
#include "tests/support/http_peers/fake_google.h"

#include <QCryptographicHash>
#include <QNetworkReply>
#include <QUrlQuery>

namespace brimloft::test {
namespace {

using Json = nlohmann::json;

// Fully decoded value of the named item, or an empty string when the item is absent, so a missing
// parameter fails the same comparisons as a wrong one.
std::string queryValue(const QUrlQuery& query, const char* name) {
    return query.queryItemValue(QString::fromLatin1(name), QUrl::FullyDecoded).toStdString();
}

CannedResponse oauthError(int status, const std::string& error, const std::string& description) {
    return CannedResponse::json(status,
                                Json{{"error", error}, {"error_description", description}}.dump(2));
}

// Builds Drive's nested error shape: the status is repeated as "code", and the message appears
// both at the top and inside the single "errors" entry.
CannedResponse driveError(int status, const std::string& reason, const std::string& message) {
    const Json error = {{"error",
                         {{"code", status},
                          {"message", message},
                          {"errors", {{{"reason", reason}, {"message", message}}}}}}};
    return CannedResponse::json(status, error.dump(2));
}

}  // namespace

FakeGoogle::FakeGoogle() : _server([this](const ReceivedRequest& r) { return _handle(r); }) {}

// The "/drive/v3/files/" test keeps its trailing slash, so only per-file paths such as permissions
// reach `_drive`. Any other path gets a plain-text 404.
CannedResponse FakeGoogle::_handle(const ReceivedRequest& request) {
    const QString path = request.url.path();
    if (path == "/o/oauth2/v2/auth") {
        return _authorize(request);
    }
    if (path == "/token") {
        return _token(request);
    }
    if (path.startsWith("/upload/drive/v3/files") || path.startsWith("/drive/v3/files/")) {
        return _drive(request);
    }
    return CannedResponse{.status = 404, .headers = {}, .body = "Not Found"};
}

CannedResponse FakeGoogle::_authorize(const ReceivedRequest& request) {
    const QUrlQuery query(request.url);
    const std::string redirect = queryValue(query, "redirect_uri");
    // The client is checked before any other parameter, so an unknown client gets 401 even when
    // the rest of the request is also malformed.
    if (queryValue(query, "client_id") != clientId) {
        return CannedResponse{.status = 401, .headers = {}, .body = "Error 401: invalid_client"};
    }
    // A S256 challenge is the unpadded base64url form of a 32-byte SHA-256 digest, which is always
    // 43 characters long. The redirect must point at the loopback address with a port, and the
    // state must not be empty.
    if (queryValue(query, "response_type") != "code" ||
        queryValue(query, "code_challenge_method") != "S256" ||
        queryValue(query, "code_challenge").size() != 43 ||
        queryValue(query, "scope") != "https://www.googleapis.com/auth/drive.file" ||
        redirect.rfind("http://127.0.0.1:", 0) != 0 || queryValue(query, "state").empty()) {
        return CannedResponse{.status = 400, .headers = {}, .body = "Error 400: invalid_request"};
    }
    const QByteArray state =
        QByteArray::fromStdString(queryValue(query, "state")).toPercentEncoding();
    QByteArray location = QByteArray::fromStdString(redirect);
    // A denial stores no code, so no later exchange can succeed for it.
    if (consent == Consent::deny) {
        location += "?error=access_denied&state=" + state;
    } else {
        // The grant keeps the challenge and redirect so that `_token` can match them at exchange.
        // For example, with the counter at 0 the code is "4/0Ab-code-1", and its '/' is
        // percent-encoded in the Location header.
        const std::string code = "4/0Ab-code-" + std::to_string(++_counter);
        _codes[code] = Grant{queryValue(query, "code_challenge"), redirect};
        location += "?state=" + state +
                    "&code=" + QByteArray::fromStdString(code).toPercentEncoding() + "&scope=" +
                    QByteArray("https://www.googleapis.com/auth/drive.file").toPercentEncoding();
    }
    return CannedResponse{.status = 302, .headers = {{"Location", location}}, .body = {}};
}

// Each access token is both accepted for Drive and listed publicly. When a code is exchanged with
// the counter at 1, the answer holds "ya29.access-2" and "1//refresh-3".
std::string FakeGoogle::_tokenAnswer(bool withRefresh) {
    const std::string access = "ya29.access-" + std::to_string(++_counter);
    _accessTokens.insert(access);
    issuedAccessTokens.push_back(access);
    Json answer = {{"access_token", access}};
    if (expiresIn) {
        answer["expires_in"] = *expiresIn;
    }
    if (withRefresh) {
        const std::string refresh = "1//refresh-" + std::to_string(++_counter);
        _refreshTokens.insert(refresh);
        issuedRefreshTokens.push_back(refresh);
        answer["refresh_token"] = refresh;
    }
    answer["scope"] = "https://www.googleapis.com/auth/drive.file";
    answer["token_type"] = "Bearer";
    return answer.dump(2);
}

CannedResponse FakeGoogle::_token(const ReceivedRequest& request) {
    // The method and form type are checked first, before anything is counted or any hook or
    // override runs.
    if (request.method != "POST" ||
        request.header("content-type").rfind("application/x-www-form-urlencoded", 0) != 0) {
        return oauthError(400, "invalid_request", "Form posts only.");
    }
    QUrlQuery form;
    form.setQuery(QString::fromUtf8(request.body));
    const std::string grant = queryValue(form, "grant_type");
    if (grant == "authorization_code") {
        // The counters, the hook and the override all run before the client credentials are
        // checked. So `codeExchanges` counts rejected exchanges too, and an override is returned
        // even for a bad client. `onCodeExchange` runs before `exchangeAnswer` is looked at.
        ++codeExchanges;
        if (onCodeExchange) {
            onCodeExchange();
        }
        if (exchangeAnswer) {
            return *exchangeAnswer;
        }
    } else if (grant == "refresh_token") {
        ++refreshes;
        if (refreshAnswer) {
            return *refreshAnswer;
        }
    }
    if (queryValue(form, "client_id") != clientId ||
        queryValue(form, "client_secret") != clientSecret) {
        return oauthError(401, "invalid_client", "The OAuth client was not found.");
    }
    if (grant == "authorization_code") {
        const auto found = _codes.find(queryValue(form, "code"));
        if (found == _codes.end()) {
            return oauthError(400, "invalid_grant", "Malformed auth code.");
        }
        const Grant issued = found->second;
        // The code is erased before the verifier and redirect are checked, so a failed attempt
        // also uses up the code.
        _codes.erase(found);  // a code is good for one exchange
        // Recomputes the S256 challenge from the posted verifier, with the same unpadded base64url
        // encoding that `_authorize` length-checks, and compares it with the stored one.
        const std::string challenge =
            QCryptographicHash::hash(QByteArray::fromStdString(queryValue(form, "code_verifier")),
                                     QCryptographicHash::Sha256)
                .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
                .toStdString();
        if (challenge != issued.challenge) {
            return oauthError(400, "invalid_grant", "Invalid code verifier.");
        }
        // The redirect must match byte for byte the one sent to the consent page.
        if (queryValue(form, "redirect_uri") != issued.redirectUri) {
            return oauthError(400, "redirect_uri_mismatch", "Bad Request");
        }
        return CannedResponse::json(200, _tokenAnswer(issueRefreshToken));
    }
    // A refresh token stays valid after use, and a refresh answer never carries a new refresh
    // token.
    if (grant == "refresh_token") {
        if (!_refreshTokens.contains(queryValue(form, "refresh_token"))) {
            return oauthError(400, "invalid_grant", "Token has been expired or revoked.");
        }
        return CannedResponse::json(200, _tokenAnswer(false));
    }
    return oauthError(400, "unsupported_grant_type", "Invalid grant_type: " + grant);
}

CannedResponse FakeGoogle::_drive(const ReceivedRequest& request) {
    const std::string authorization = request.header("authorization");
    // The bearer check comes before every Drive step, so `driveAnswers` overrides are only
    // returned to requests that carry an accepted token. The 7 is the length of "Bearer ".
    if (authorization.rfind("Bearer ", 0) != 0 ||
        !_accessTokens.contains(authorization.substr(7))) {
        return driveError(401, "authError", "Invalid Credentials");
    }
    const QUrlQuery query(request.url);
    const QString path = request.url.path();
    if (request.method == "POST" && path == "/upload/drive/v3/files" &&
        queryValue(query, "uploadType") == "resumable") {
        // The body is recorded before any override, so tests can inspect session metadata even
        // when the step's answer is replaced.
        sessionBodies.push_back(request.body.toStdString());
        if (const auto answer = driveAnswers.find(DriveStep::sessionStart);
            answer != driveAnswers.end()) {
            return answer->second;
        }
        Json metadata;
        try {
            metadata = Json::parse(request.body.toStdString());
        } catch (const Json::exception&) {
            return driveError(400, "parseError", "Parse Error");
        }
        // The session remembers only the name and MIME type from the metadata. A missing key gives
        // an empty string, and the rest of the fields are filled in by the PUT.
        const std::string uploadId = "upload-" + std::to_string(++_counter);
        _sessions[uploadId] = Upload{.name = metadata.value("name", ""),
                                     .mimeType = metadata.value("mimeType", ""),
                                     .contentType = {},
                                     .contentLength = {},
                                     .bytes = 0,
                                     .sha256 = {},
                                     .fileId = {}};
        CannedResponse answer{.status = 200, .headers = {}, .body = {}};
        // With `includeLocation` off, the answer is a 200 with no Location header at all.
        if (includeLocation) {
            const std::string base = locationOrigin.empty() ? origin() : locationOrigin;
            answer.headers.emplace_back(
                "Location",
                QByteArray::fromStdString(
                    base + "/upload/drive/v3/files?uploadType=resumable&upload_id=" + uploadId));
        }
        return answer;
    }
    if (request.method == "PUT" && path == "/upload/drive/v3/files") {
        // The override is checked before the session lookup, so it answers even for an unknown
        // upload_id.
        if (const auto answer = driveAnswers.find(DriveStep::upload);
            answer != driveAnswers.end()) {
            return answer->second;
        }
        const auto session = _sessions.find(queryValue(query, "upload_id"));
        if (session == _sessions.end()) {
            return driveError(404, "notFound", "Upload session not found.");
        }
        // The session is copied and then erased, so a second PUT to the same upload_id gets 404.
        // The byte count and hash come from the server's own tally, which is correct even when it
        // dropped a large body.
        Upload upload = session->second;
        upload.contentType = request.header("content-type");
        upload.contentLength = request.header("content-length");
        upload.bytes = request.bodyBytes;
        upload.sha256 = request.bodySha256;
        upload.fileId = "1file-" + std::to_string(++_counter);
        // Registering the id is what lets a later permissions request for this file succeed.
        _files.insert(upload.fileId);
        uploads.push_back(upload);
        _sessions.erase(session);
        Json file = {{"id", upload.fileId}};
        if (includeWebViewLink) {
            file["webViewLink"] =
                "https://drive.google.com/file/d/" + upload.fileId + "/view?usp=drivesdk";
        }
        return CannedResponse::json(200, file.dump(2));
    }
    if (request.method == "POST" && path.startsWith("/drive/v3/files/") &&
        path.endsWith("/permissions")) {
        permissionBodies.push_back(request.body.toStdString());
        if (const auto answer = driveAnswers.find(DriveStep::share); answer != driveAnswers.end()) {
            return answer->second;
        }
        // 16 is the length of "/drive/v3/files/" and 12 the length of "/permissions". For example,
        // "/drive/v3/files/1file-5/permissions" yields "1file-5".
        const std::string id = path.mid(16, path.size() - 16 - 12).toStdString();
        if (!_files.contains(id)) {
            return driveError(404, "notFound", "File not found: " + id + ".");
        }
        sharedFileIds.push_back(id);
        return CannedResponse::json(200, Json{{"kind", "drive#permission"},
                                              {"id", "anyoneWithLink"},
                                              {"type", "anyone"},
                                              {"role", "reader"}}
                                             .dump(2));
    }
    return driveError(404, "notFound", "Not Found");
}

std::function<bool(const QUrl&)> ScriptedBrowser::opener() {
    // The lambda returns true at once, and the requests run on the event loop. A test waits for
    // `pageShown` rather than for the return.
    return [this](const QUrl& address) {
        opened.push_back(address);
        if (onOpen) {
            onOpen(address);
        }
        if (behaviour == Behaviour::stay) {
            return true;
        }
        QNetworkRequest consentPage(address);
        // Manual redirects let the browser see the consent page's 302 and act on it instead of
        // having Qt follow it.
        consentPage.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                                 QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply* reply = _network.get(consentPage);
        connect(reply, &QNetworkReply::finished, this, [this, reply] {
            // Deletion is deferred until control returns to the event loop, so the reply can still
            // be read below.
            reply->deleteLater();
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            // A non-302 answer, such as the 400 or 401 error text, is shown as the final page.
            if (status != 302) {
                _show(reply);
                return;
            }
            QUrl back = QUrl::fromEncoded(reply->rawHeader("Location"));
            if (behaviour == Behaviour::forgeState) {
                QUrlQuery query(back);
                query.removeAllQueryItems("state");
                query.addQueryItem("state", "forged-state");
                back.setQuery(query);
            }
            QNetworkReply* app = _network.get(QNetworkRequest(back));
            connect(app, &QNetworkReply::finished, this, [this, app] {
                app->deleteLater();
                _show(app);
            });
        });
        return true;
    };
}

void ScriptedBrowser::_show(QNetworkReply* reply) {
    page = Page{
        .status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
        .contentType = reply->header(QNetworkRequest::ContentTypeHeader).toString().toStdString(),
        .body = reply->readAll().toStdString(),
    };
    emit pageShown();
}

std::string ScriptedBrowser::parameter(const std::string& name) const {
    if (opened.empty()) {
        return {};
    }
    // Reads from the most recently opened address. It is empty when nothing has been opened or the
    // item is absent.
    return queryValue(QUrlQuery(opened.back()), name.c_str());
}

quint16 ScriptedBrowser::redirectPort() const {
    // With no redirect_uri or no port, `QUrl::port()` gives -1, which this cast turns into 65535.
    return static_cast<quint16>(QUrl(QString::fromStdString(parameter("redirect_uri"))).port());
}

}  // namespace brimloft::test
