// Google sign-in against loopback Google and a scripted browser: consent, cancel, forged state,
// the five-minute wait on a fake clock, the token file, refresh, and the loopback listener.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QNetworkInterface>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QUrlQuery>
#include <nlohmann/json.hpp>

#include "base/files.h"
#include "tests/sharing/sharing_fixture.h"

namespace brimloft::test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Milliseconds since the epoch, the unit of the token file's "expiry" field.
std::int64_t epochMs(FakeClock::Time time) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

// A hand-made HTTP client for the listener: sends raw bytes, collects whatever comes back until
// the listener closes the connection.
class RawClient {
  public:
    explicit RawClient(quint16 port, const QHostAddress& from = QHostAddress()) {
        if (!from.isNull()) {
            EXPECT_TRUE(_socket.bind(from, 0)) << _socket.errorString().toStdString();
        }
        QSignalSpy connected(&_socket, &QTcpSocket::connected);
        _socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
        EXPECT_TRUE(connected.wait(5000)) << _socket.errorString().toStdString();
        // Bytes that arrive before this handler is connected stay buffered in the socket, and the
        // readAll in closedWith picks them up.
        QObject::connect(&_socket, &QTcpSocket::readyRead,
                         [this] { _received += _socket.readAll(); });
    }
    void send(const QByteArray& bytes) {
        // flush pushes the bytes to the socket at once, without waiting for the event loop.
        _socket.write(bytes);
        _socket.flush();
    }
    // Everything received once the other side has closed the connection.
    QByteArray closedWith() {
        // It waits for the disconnect only while the socket is still open. A connection the
        // listener already closed returns at once.
        if (_socket.state() != QAbstractSocket::UnconnectedState) {
            QSignalSpy closed(&_socket, &QTcpSocket::disconnected);
            EXPECT_TRUE(closed.wait(5000));
        }
        _received += _socket.readAll();
        return _received;
    }
    QHostAddress localAddress() const { return _socket.localAddress(); }
    // True while the listener has not closed the connection.
    bool open() const { return _socket.state() == QAbstractSocket::ConnectedState; }

  private:
    QTcpSocket _socket;
    QByteArray _received;
};

// Builds a raw redirect request with state before code, both percent-encoded, on the bare "/" path
// the listener expects.
QByteArray redirectRequest(const std::string& code, const std::string& state) {
    return "GET /?state=" + QByteArray::fromStdString(state).toPercentEncoding() +
           "&code=" + QByteArray::fromStdString(code).toPercentEncoding() +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/html\r\n\r\n";
}

class SignInTest : public GoogleFixture {};

TEST_F(SignInTest, ConsentAnswersTheBrowserAfterTheExchangeAndStoresOwnerOnlyTokens) {
    auto auth = makeAuth();
    std::optional<bool> pageBeforeExchange;
    // The hook records whether the browser had been answered when the code exchange started. false
    // means the page is sent only after the exchange.
    google.onCodeExchange = [&] { pageBeforeExchange = browser.page.has_value(); };

    const std::string access = runTask(auth->signIn());

    EXPECT_EQ(access, google.issuedAccessTokens.at(0));
    EXPECT_EQ(pageBeforeExchange, std::optional<bool>(false));
    const ScriptedBrowser::Page& page = shownPage();
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.contentType, "text/html; charset=utf-8");
    EXPECT_EQ(page.body, connectedPage);

    // The authorisation address: parameters in order, a bare loopback redirect, PKCE S256 (the
    // loopback Google refuses the exchange when the verifier does not hash to the challenge).
    ASSERT_EQ(browser.opened.size(), 1u);
    // Parameter names are collected in their order in the address, so ElementsAre checks the order
    // too.
    std::vector<std::string> names;
    for (const auto& [name, value] : QUrlQuery(browser.opened[0]).queryItems()) {
        names.push_back(name.toStdString());
    }
    EXPECT_THAT(names,
                ElementsAre("client_id", "redirect_uri", "response_type", "scope", "code_challenge",
                            "code_challenge_method", "access_type", "prompt", "state"));
    // The redirect address is the bare loopback origin with the listener's port: no path and no
    // trailing slash.
    EXPECT_EQ(browser.parameter("redirect_uri"),
              "http://127.0.0.1:" + std::to_string(browser.redirectPort()));
    EXPECT_EQ(browser.parameter("access_type"), "offline");
    EXPECT_EQ(browser.parameter("prompt"), "consent");
    // The state is 16 characters, all from the URL-unreserved set, so it needs no
    // percent-encoding.
    EXPECT_EQ(browser.parameter("state").size(), 16u);
    EXPECT_EQ(browser.parameter("state").find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~"),
              std::string::npos);
    EXPECT_EQ(browser.opened[0].path(), "/o/oauth2/v2/auth");
    EXPECT_FALSE(portAccepts(browser.redirectPort()));  // the listener is gone

    // Compact JSON, keys in order, owner-only.
    const Json expected = {{"access", google.issuedAccessTokens.at(0)},
                           {"refresh", google.issuedRefreshTokens.at(0)},
                           {"expiry", epochMs(clock.now() + 3599s)}};
    // The token file is compact JSON in the order access, refresh, expiry. The expiry comes from
    // the fake's 3599-second lifetime.
    EXPECT_EQ(readFile(tokenFile()), expected.dump());
    struct stat info {};
    ASSERT_EQ(::stat(tokenFile().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // A fresh auth reads the file, showing the tokens survive beyond the object that signed in.
    EXPECT_TRUE(makeAuth()->isSignedIn());
}

TEST_F(SignInTest, CancelledRedirectShowsTheCancelledPageAndDropsTheCode) {
    google.consent = FakeGoogle::Consent::deny;
    auto auth = makeAuth();

    // A denied consent fails without any code exchange, leaves no token file, and closes the
    // listener.
    EXPECT_EQ(failureOf(auth->signIn()), "Bad state: Google sign-in did not complete.");
    EXPECT_EQ(shownPage().body, cancelledPage);
    EXPECT_EQ(google.codeExchanges, 0);
    EXPECT_FALSE(std::filesystem::exists(tokenFile()));
    EXPECT_FALSE(auth->isSignedIn());
    EXPECT_FALSE(portAccepts(browser.redirectPort()));
}

// A redirect with a state of its own is not this sign-in's: it gets a 404 and changes nothing.
TEST_F(SignInTest, ForgedRedirectIsAnswered404AndTheWaitGoesOn) {
    // The scripted browser sends back a redirect with a state of its own instead of the one in the
    // address.
    browser.behaviour = ScriptedBrowser::Behaviour::forgeState;
    auto auth = makeAuth();
    // The task runs up to its first wait as soon as it is created, so the browser has already been
    // answered before the task is awaited.
    QCoro::Task<std::string> signIn = auth->signIn();

    EXPECT_EQ(shownPage().status, 404);
    EXPECT_EQ(google.codeExchanges, 0);
    EXPECT_TRUE(portAccepts(browser.redirectPort()));
    // 300 seconds is the five-minute wait; only then does the sign-in end.
    clock.advance(300s);
    EXPECT_THAT(failureOf(std::move(signIn)), HasSubstr("timed out"));
    EXPECT_FALSE(std::filesystem::exists(tokenFile()));
}

TEST_F(SignInTest, BrowserThatNeverComesBackTimesOutAfterFiveMinutesOfTheClock) {
    browser.behaviour = ScriptedBrowser::Behaviour::stay;
    auto auth = makeAuth();
    QCoro::Task<std::string> signIn = auth->signIn();
    const quint16 port = browser.redirectPort();

    // At 299 seconds the listener still accepts. The one second after that reaches the 300-second
    // limit.
    clock.advance(299s);
    EXPECT_TRUE(portAccepts(port));
    clock.advance(1s);

    EXPECT_EQ(failureOf(std::move(signIn)),
              "Google sign-in timed out: the browser did not come back within 5 minutes.");
    EXPECT_FALSE(portAccepts(port));  // a late redirect finds no listener
    // No timer is left on the fake clock once the sign-in has ended.
    EXPECT_EQ(clock.liveTimers(), 0);
    EXPECT_FALSE(std::filesystem::exists(tokenFile()));
}

TEST_F(SignInTest, RefusedExchangeOrUnusableAnswerSavesNothingAndNeverQuotesTheTokens) {
    struct Case {
        const char* what;
        CannedResponse answer;
        std::string failure;
    };
    const std::string refusal = R"({"error": "invalid_grant", "error_description": "Bad Request"})";
    // A status failure quotes the answer body. The other cases describe the problem without
    // quoting it, so a body holding a token, as in the "not JSON" case, is never repeated.
    const Case cases[] = {
        {"refused", CannedResponse::json(400, refusal),
         "Bad state: Token exchange failed (400): " + refusal},
        {"server error", CannedResponse::json(503, "Service Unavailable"),
         "Bad state: Token exchange failed (503): Service Unavailable"},
        {"not JSON", CannedResponse::json(200, "access_token=ya29.secret"),
         "The token answer is not JSON."},
        {"no access_token", CannedResponse::json(200, R"({"refresh_token": "1//secret"})"),
         "The token answer has no \"access_token\"."},
        {"negative expires_in",
         CannedResponse::json(200, R"({"access_token": "ya29.secret", "expires_in": -5})"),
         "The token answer's \"expires_in\" is out of range."},
        {"huge expires_in",
         CannedResponse::json(200, R"({"access_token": "ya29.secret", "expires_in": 1e300})"),
         "The token answer's \"expires_in\" is out of range."},
        {"text expires_in",
         CannedResponse::json(200, R"({"access_token": "ya29.secret", "expires_in": "3600"})"),
         "The token answer's \"expires_in\" is not a number."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // exchangeAnswer replaces the fake's answer to the code exchange for this case.
        google.exchangeAnswer = c.answer;
        // The shown page is cleared so shownPage reflects this case's answer.
        browser.page.reset();
        auto auth = makeAuth();

        const std::string failure = failureOf(auth->signIn());

        EXPECT_EQ(failure, c.failure);
        // The failure contains neither the planted "secret" strings nor the authorization code.
        EXPECT_THAT(failure, Not(HasSubstr("secret")));
        EXPECT_THAT(failure, Not(HasSubstr("4/0Ab-code")));
        EXPECT_EQ(shownPage().body, cancelledPage);
        EXPECT_FALSE(std::filesystem::exists(tokenFile()));
    }
}

TEST_F(SignInTest, AnswerWithoutRefreshTokenKeepsTheEarlierOne) {
    runTask(makeAuth()->signIn());
    const std::string firstRefresh = google.issuedRefreshTokens.at(0);
    // The second exchange answer carries no refresh token, so the saved one must survive.
    google.issueRefreshToken = false;
    browser.page.reset();

    auto again = makeAuth();  // a new panel: Reconnect signs in afresh
    const std::string access = runTask(again->signIn());

    const Json saved = Json::parse(readFile(tokenFile()));
    EXPECT_EQ(saved["access"], access);
    EXPECT_EQ(access, google.issuedAccessTokens.at(1));
    EXPECT_EQ(saved["refresh"], firstRefresh);
}

TEST_F(SignInTest, AnswerWithoutExpiresInServesTheTokenFor58Minutes) {
    // The token answer carries no expires_in, so the auth chooses the lifetime itself.
    google.expiresIn.reset();
    auto auth = makeAuth();
    const std::string first = runTask(auth->signIn());

    // One millisecond before 58 minutes the token is still served from memory, with no refresh.
    clock.advance(58min - 1ms);
    EXPECT_EQ(runTask(auth->accessToken()), first);
    EXPECT_EQ(google.refreshes, 0);

    // At exactly 58 minutes the next accessToken refreshes. The refresh token is kept, and the new
    // expiry is 3600 seconds from now.
    clock.advance(1ms);
    const std::string second = runTask(auth->accessToken());
    EXPECT_EQ(google.refreshes, 1);
    EXPECT_EQ(second, google.issuedAccessTokens.at(1));
    const Json saved = Json::parse(readFile(tokenFile()));
    EXPECT_EQ(saved["access"], second);
    EXPECT_EQ(saved["refresh"], google.issuedRefreshTokens.at(0));
    EXPECT_EQ(saved["expiry"], epochMs(clock.now() + 3600s));
}

TEST_F(SignInTest, FractionalExpiresInIsCutToWholeSeconds) {
    // 3599.9 is truncated, not rounded, to 3599 seconds.
    google.expiresIn = 3599.9;
    runTask(makeAuth()->signIn());
    EXPECT_EQ(Json::parse(readFile(tokenFile()))["expiry"], epochMs(clock.now() + 3599s));
}

TEST_F(SignInTest, TokenExpiringWithinTheMarginIsRefreshedWithoutTheBrowser) {
    // A token that expires in 90 seconds is treated as due, so it is refreshed with the saved
    // refresh token and no browser opens.
    writeTokens("ya29.old", "1//kept", clock.now() + 90s);
    auto auth = makeAuth();

    const std::string access = runTask(auth->accessToken());

    EXPECT_EQ(google.refreshes, 1);
    EXPECT_EQ(access, google.issuedAccessTokens.at(0));
    EXPECT_TRUE(browser.opened.empty());
    const Json saved = Json::parse(readFile(tokenFile()));
    EXPECT_EQ(saved["refresh"], "1//kept");
    EXPECT_EQ(saved["access"], access);

    // Still valid for more than two minutes: served from the file, no request.
    writeTokens("ya29.fresh", "1//kept", clock.now() + 121s);
    // At 121 seconds the token is served as written, and the refresh count stays at one.
    EXPECT_EQ(runTask(makeAuth()->accessToken()), "ya29.fresh");
    EXPECT_EQ(google.refreshes, 1);
}

TEST_F(SignInTest, RefreshAnswerCarryingANewRefreshTokenReplacesTheOldOne) {
    // The token expired a second ago, so accessToken must refresh.
    writeTokens("ya29.stale", "1//old", clock.now() - 1s);
    google.refreshAnswer = CannedResponse::json(
        200, R"({"access_token": "ya29.new", "expires_in": 3599, "refresh_token": "1//rotated"})");

    // The new refresh token in the answer replaces the old one in the file.
    EXPECT_EQ(runTask(makeAuth()->accessToken()), "ya29.new");

    const Json saved = Json::parse(readFile(tokenFile()));
    EXPECT_EQ(saved["refresh"], "1//rotated");
    EXPECT_EQ(saved["expiry"], epochMs(clock.now() + 3599s));
}

TEST_F(SignInTest, RefreshRefusedAs400Or401SignsOutAndOpensTheBrowserAgain) {
    // Both 400 and 401 count as a revoked grant.
    for (const int status : {400, 401}) {
        SCOPED_TRACE(status);
        writeTokens("ya29.stale", "1//revoked", clock.now() - 1s);
        google.refreshAnswer = CannedResponse::json(
            status,
            R"({"error": "invalid_grant", "error_description": "Token has been revoked."})");
        browser.opened.clear();
        browser.page.reset();
        std::optional<bool> tokenFileWhenBrowserOpened;
        // The hook records whether the token file still existed when the browser opened. false
        // means the sign-out happened first.
        browser.onOpen = [&](const QUrl&) {
            tokenFileWhenBrowserOpened = std::filesystem::exists(tokenFile());
        };
        auto auth = makeAuth();

        // accessToken itself falls back to a full browser sign-in and yields the newly issued
        // token.
        const std::string access = runTask(auth->accessToken());

        EXPECT_EQ(tokenFileWhenBrowserOpened, std::optional<bool>(false));
        EXPECT_EQ(access, google.issuedAccessTokens.back());
        EXPECT_EQ(Json::parse(readFile(tokenFile()))["refresh"], google.issuedRefreshTokens.back());
        EXPECT_EQ(shownPage().body, connectedPage);
    }
}

TEST_F(SignInTest, RefreshFailingForOtherReasonsKeepsTheTokens) {
    writeTokens("ya29.stale", "1//good", clock.now() - 1s);
    const std::string before = readFile(tokenFile());
    // 429 and 503 are not a revoked grant. The failure quotes the answer, the token file stays
    // byte for byte, and the auth stays signed in.
    for (const auto& [status, body] : std::vector<std::pair<int, std::string>>{
             {429, R"({"error": "rate_limit_exceeded"})"}, {503, "backend error"}}) {
        google.refreshAnswer = CannedResponse::json(status, body);
        auto auth = makeAuth();

        EXPECT_EQ(failureOf(auth->accessToken()),
                  "Bad state: Token refresh failed (" + std::to_string(status) + "): " + body);
        EXPECT_TRUE(auth->isSignedIn());
        EXPECT_EQ(readFile(tokenFile()), before);
    }
    EXPECT_TRUE(browser.opened.empty());
}

TEST_F(SignInTest, TokenFileStatesAndSignOut) {
    auto auth = makeAuth();
    EXPECT_FALSE(auth->isSignedIn());

    createFolders(std::filesystem::path(tokenFile()).parent_path());
    // A token file whose refresh is null does not count as signed in, even with an access token.
    replaceFileAtomically(tokenFile(), R"({"access":"ya29.only","refresh":null,"expiry":0})");
    EXPECT_FALSE(makeAuth()->isSignedIn());
    // A truncated file does not count as signed in either.
    replaceFileAtomically(tokenFile(), R"({"access":"ya29.a","refr)");
    EXPECT_FALSE(makeAuth()->isSignedIn());

    writeTokens("ya29.a", "1//r", clock.now() + 1h);
    auth = makeAuth();
    EXPECT_TRUE(auth->isSignedIn());
    // signOut removes the token file and clears the access token held in memory.
    auth->signOut();
    EXPECT_FALSE(auth->isSignedIn());
    EXPECT_FALSE(std::filesystem::exists(tokenFile()));
    EXPECT_EQ(auth->access(), std::nullopt);
}

// An expiry beyond what the clock can hold, or not an integer, is range-checked before it is
// converted and counts as expired: the access token is refreshed before use (and UBSan, which
// watches the sanitizer build, sees no overflow on the way).
TEST_F(SignInTest, ExpiryOutOfRangeOrOfAnotherTypeCountsAsExpired) {
    // Each value is spliced raw into the file's expiry field. Every one must leave the auth signed
    // in, with a default expiry that forces a refresh.
    const char* expiries[] = {
        "17000000090000",        // overflows milliseconds to nanoseconds
        "20346744073709",        // overflows to a time in the 2030s, far from expired
        "9223372036854775807",   // the largest integer
        "18446744073709551615",  // beyond 64 signed bits
        "-9223372036854775808",  // the smallest integer
        "1e300",                 // out of range as an integer
        "-1e300",
        "4102444800000.5",  // a fraction
        "\"4102444800000\"",  // text
        "null",
    };
    for (const char* expiry : expiries) {
        SCOPED_TRACE(expiry);
        // The fake is told each iteration to accept the planted tokens, so the refresh succeeds
        // for every case.
        google.acceptAccessToken("ya29.planted");
        google.acceptRefreshToken("1//good");
        createFolders(std::filesystem::path(tokenFile()).parent_path());
        replaceFileAtomically(
            tokenFile(),
            std::string(R"({"access":"ya29.planted","refresh":"1//good","expiry":)") + expiry + "}",
            FileAccess::ownerOnly);
        const int refreshesBefore = google.refreshes;
        auto auth = makeAuth();
        EXPECT_TRUE(auth->isSignedIn());
        // An unusable expiry is read as the default WallTime, which is already past, rather than
        // failing the load.
        EXPECT_EQ(auth->expiry(), WallTime{});

        const std::string access = runTask(auth->accessToken());
        // Exactly one refresh per case, counted against the fake's running total.
        EXPECT_EQ(google.refreshes, refreshesBefore + 1);
        ASSERT_FALSE(google.issuedAccessTokens.empty());
        EXPECT_EQ(access, google.issuedAccessTokens.back());
    }
    // No case needed the browser: a refresh token was always present.
    EXPECT_TRUE(browser.opened.empty());
}

// The code Google issues for the sign-in under way, taken by following the consent page by hand.
std::string consentCode(const ScriptedBrowser& browser) {
    // The authorization address is fetched from the loopback Google with manual redirects, so the
    // 302's Location is read instead of followed. The code is taken from its query.
    QNetworkAccessManager network;
    QNetworkRequest consentPage(browser.opened.at(0));
    consentPage.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::ManualRedirectPolicy);
    // The unique_ptr owns the reply and deletes it when the function returns.
    std::unique_ptr<QNetworkReply> reply(network.get(consentPage));
    QSignalSpy done(reply.get(), &QNetworkReply::finished);
    EXPECT_TRUE(done.wait(5000));
    // The Location is taken as encoded bytes and the code is decoded fully, so it can be
    // percent-encoded again in redirectRequest.
    const QUrlQuery back(QUrl::fromEncoded(reply->rawHeader("Location")));
    return back.queryItemValue("code", QUrl::FullyDecoded).toStdString();
}

TEST_F(SignInTest, TheRedirectEndsTheWaitAndOtherConnectionsAreDropped) {
    // The browser stays put, so the test drives the redirect itself over raw connections.
    browser.behaviour = ScriptedBrowser::Behaviour::stay;
    auto auth = makeAuth();
    QCoro::Task<std::string> signIn = auth->signIn();
    const quint16 port = browser.redirectPort();

    // A connection that never sends anything (as a browser's preconnect does), then the real one.
    RawClient idle(port);
    // The redirect connection is opened after the idle one, so the listener holds both at once.
    RawClient redirect(port);
    const std::string code = consentCode(browser);

    std::optional<bool> secondConnectionAccepted;
    // The hook checks, at the moment of the code exchange, whether the listener still accepts.
    // false means it closed before exchanging.
    google.onCodeExchange = [&] { secondConnectionAccepted = portAccepts(port); };
    redirect.send(redirectRequest(code, browser.parameter("state")));
    runTask(std::move(signIn));

    EXPECT_EQ(secondConnectionAccepted, std::optional<bool>(false));
    EXPECT_THAT(redirect.closedWith().toStdString(), HasSubstr(connectedPage));
    // The idle connection is closed with no answer at all.
    EXPECT_EQ(idle.closedWith(), QByteArray());
    EXPECT_EQ(google.codeExchanges, 1);
}

// Any local process can reach the port. Nothing but this sign-in's redirect ends the wait: the
// rest is answered and closed, and the browser's redirect still gets through afterwards.
TEST_F(SignInTest, OtherRequestsFromLocalPeersAreRefusedAndTheWaitGoesOn) {
    // The listener is exercised with a series of wrong requests, each answered and closed, before
    // the real redirect arrives.
    browser.behaviour = ScriptedBrowser::Behaviour::stay;
    auto auth = makeAuth();
    QCoro::Task<std::string> signIn = auth->signIn();
    const quint16 port = browser.redirectPort();
    const QByteArray state = QByteArray::fromStdString(browser.parameter("state"));

    struct Case {
        const char* what;
        QByteArray request;
        const char* answer;
    };
    // Only GET on "/" with exactly this sign-in's state is the redirect. A different path, a
    // missing, foreign or longer state, or a line that is no request gets a 404.
    const Case cases[] = {
        {"another path", "GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
         "HTTP/1.1 404 Not Found\r\n"},
        {"another path with the state", "GET /x?state=" + state + "&code=c HTTP/1.1\r\n\r\n",
         "HTTP/1.1 404 Not Found\r\n"},
        {"a state of its own", redirectRequest("c", "guessed"), "HTTP/1.1 404 Not Found\r\n"},
        {"no state", "GET /?code=c HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found\r\n"},
        {"a longer state", redirectRequest("c", state.toStdString() + "x"),
         "HTTP/1.1 404 Not Found\r\n"},
        {"no request line", "hello\r\n\r\n", "HTTP/1.1 404 Not Found\r\n"},
        {"a head over 16 KiB", "GET /?state=" + state + " HTTP/1.1\r\nX: " +
                                   QByteArray(16 * 1024, 'a'),
         "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
    };
    // Each peer opens its own connection, and the test checks only the status line that starts the
    // answer.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RawClient peer(port);
        peer.send(c.request);
        EXPECT_TRUE(peer.closedWith().startsWith(c.answer));
    }
    // None of the wrong requests caused a code exchange.
    EXPECT_EQ(google.codeExchanges, 0);

    RawClient redirect(port);
    // A correct redirect still ends the wait after all the refusals.
    redirect.send(redirectRequest(consentCode(browser), state.toStdString()));
    const std::string access = runTask(std::move(signIn));
    ASSERT_EQ(google.issuedAccessTokens.size(), 1u);
    EXPECT_EQ(access, google.issuedAccessTokens[0]);
    EXPECT_THAT(redirect.closedWith().toStdString(), HasSubstr(connectedPage));
}

// Connections held open without a request neither pile up nor outlast their time: the listener
// keeps at most 16 (a new one pushes out the oldest) and closes each after 10 seconds.
TEST_F(SignInTest, IdleConnectionsAreCappedAndTimedOut) {
    // The browser stays put, so only the raw connections below reach the listener.
    browser.behaviour = ScriptedBrowser::Behaviour::stay;
    auto auth = makeAuth();
    QCoro::Task<std::string> signIn = auth->signIn();
    const quint16 port = browser.redirectPort();

    std::vector<std::unique_ptr<RawClient>> idle;
    // 40 idle connections against a cap of 16: the first 24 (40 - 16) are pushed out.
    for (int i = 0; i < 40; ++i) {
        idle.push_back(std::make_unique<RawClient>(port));
    }
    for (int i = 0; i < 24; ++i) {
        EXPECT_EQ(idle[i]->closedWith(), QByteArray()) << "connection " << i;
    }
    for (int i = 24; i < 40; ++i) {
        EXPECT_TRUE(idle[i]->open()) << "connection " << i;
    }

    clock.advance(9s);
    // This connection is opened at 9 seconds, so its own 10 seconds run to 19 seconds and it
    // outlives the idle ones.
    RawClient redirect(port);  // opened late: its own 10 seconds have just begun
    EXPECT_TRUE(idle[39]->open());
    // At 10 seconds the 16 remaining idle connections have timed out and are closed with no
    // answer.
    clock.advance(1s);
    for (int i = 24; i < 40; ++i) {
        EXPECT_EQ(idle[i]->closedWith(), QByteArray()) << "connection " << i;
    }

    redirect.send(redirectRequest(consentCode(browser), browser.parameter("state")));
    const std::string access = runTask(std::move(signIn));
    ASSERT_EQ(google.issuedAccessTokens.size(), 1u);
    EXPECT_EQ(access, google.issuedAccessTokens[0]);
    // With the redirect handled, no idle-connection timer is left on the clock.
    EXPECT_EQ(clock.liveTimers(), 0);
}

TEST_F(SignInTest, PeerOnANonLoopbackAddressIsIgnored) {
    // The first IPv4 address outside the loopback network, if any, is used as the source of the
    // connection.
    QHostAddress outside;
    for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback()) {
            outside = address;
            break;
        }
    }
    if (outside.isNull()) {
        GTEST_SKIP() << "this machine has no IPv4 address outside the loopback network";
    }
    browser.behaviour = ScriptedBrowser::Behaviour::stay;
    auto auth = makeAuth();
    QCoro::Task<std::string> signIn = auth->signIn();
    const quint16 port = browser.redirectPort();

    // Linux lets a socket bound to the machine's own outside address reach 127.0.0.1; the
    // listener sees that address as the peer. It sends a well-formed redirect with the right state.
    RawClient stranger(port, outside);
    // The bind must have taken, or the test would only prove that a loopback peer is served.
    ASSERT_EQ(stranger.localAddress(), outside);
    stranger.send(redirectRequest("4/0Ab-stranger", browser.parameter("state")));
    // The stranger gets no answer at all, even though its redirect carries the right state. No
    // exchange follows, and the listener keeps waiting.
    EXPECT_EQ(stranger.closedWith(), QByteArray());
    EXPECT_EQ(google.codeExchanges, 0);
    EXPECT_TRUE(portAccepts(port));  // still waiting for the real browser

    // Only the five-minute limit ends this sign-in.
    clock.advance(300s);
    EXPECT_THAT(failureOf(std::move(signIn)), HasSubstr("timed out"));
}

TEST_F(SignInTest, NoClientAnywhereFailsAtOnceWithoutABrowser) {
    DriveConfig none = config();
    none.builtInClientId.clear();
    // Both the built-in id and secret are cleared, and the config file is not written, so no
    // client exists anywhere.
    none.builtInClientSecret.clear();
    auto auth = makeAuth(none);

    // The failure comes at once, before any browser opens or request is sent.
    const std::string failure = failureOf(auth->signIn());

    EXPECT_THAT(failure, HasSubstr("No Google OAuth client is set: add your own under "
                                   "Settings \u2192 Google Drive."));
    // Where a user sets one, not a file to edit or a build to make.
    EXPECT_THAT(failure, Not(HasSubstr("drive_config.json")));
    EXPECT_THAT(failure, Not(HasSubstr("BRIMLOFT_")));
    EXPECT_TRUE(browser.opened.empty());
    EXPECT_TRUE(google.server().requests().empty());
}

TEST_F(SignInTest, UsersOwnClientFromTheConfigFileSignsInWhenNoneIsBuiltIn) {
    DriveConfig own = config();
    own.builtInClientId.clear();
    own.builtInClientSecret.clear();
    // The fake is told to expect the user's own credentials, so the exchange succeeds only if the
    // file's client is the one used.
    google.clientId = "users-own.apps.googleusercontent.com";
    google.clientSecret = "users-own-secret";
    createFolders(std::filesystem::path(own.configFile).parent_path());
    // The config file carries the user's client id and secret.
    replaceFileAtomically(
        own.configFile,
        R"({"clientId": "users-own.apps.googleusercontent.com", "clientSecret": "users-own-secret"})");
    auto auth = makeAuth(own);

    const std::string access = runTask(auth->signIn());
    EXPECT_EQ(access, google.issuedAccessTokens.at(0));
    // The file's client id is the one sent to Google.
    EXPECT_EQ(browser.parameter("client_id"), "users-own.apps.googleusercontent.com");
}

TEST(DriveConfigTest, LoadTakesTextValuesAndIgnoresADamagedFile) {
    TempHome home;
    struct Case {
        const char* what;
        std::optional<std::string> file;
        std::string id;
        std::string secret;
    };
    // The preset "before" values show what load overwrote. A valid file sets both values. A null
    // or absent value clears to an empty string. A damaged file, a non-object, or a non-text id
    // leaves both values. A non-text secret leaves only the secret.
    const Case cases[] = {
        {"no file", std::nullopt, "before-id", "before-secret"},
        {"both", R"({"clientId": "id.apps", "clientSecret": "s"})", "id.apps", "s"},
        {"null and absent", R"({"clientId": null})", "", ""},
        {"bad JSON", R"({"clientId": )", "before-id", "before-secret"},
        {"not an object", R"(["id"])", "before-id", "before-secret"},
        {"id not text", R"({"clientId": 5, "clientSecret": "s"})", "before-id", "before-secret"},
        {"secret not text", R"({"clientId": "id.apps", "clientSecret": 5})", "id.apps",
         "before-secret"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DriveConfig config;
        // The config file lies under the temporary home's .config/brimloft.
        EXPECT_EQ(config.configFile, home.path() + "/.config/brimloft/drive_config.json");
        // Any file from an earlier case is removed, so "no file" really has none.
        std::filesystem::remove(config.configFile);
        if (c.file) {
            createFolders(std::filesystem::path(config.configFile).parent_path());
            replaceFileAtomically(config.configFile, *c.file);
        }
        config.fileClientId = "before-id";
        config.fileClientSecret = "before-secret";
        // load reads the file into fileClientId and fileClientSecret.
        config.load();
        EXPECT_EQ(config.fileClientId, c.id);
        EXPECT_EQ(config.fileClientSecret, c.secret);
    }
}

TEST(DriveConfigTest, BuiltInClientWinsOverTheFile) {
    DriveConfig config;
    config.builtInClientId = "built.apps";
    config.builtInClientSecret = "built-secret";
    config.fileClientId = "own.apps";
    config.fileClientSecret = "own-secret";
    // A non-empty built-in id wins, and the built-in secret goes with it.
    EXPECT_EQ(config.clientId(), "built.apps");
    EXPECT_EQ(config.clientSecret(), "built-secret");
    // With only the built-in id cleared, both the id and the secret come from the file, even
    // though the built-in secret is still set.
    config.builtInClientId.clear();
    EXPECT_EQ(config.clientId(), "own.apps");
    EXPECT_EQ(config.clientSecret(), "own-secret");
}

}  // namespace
}  // namespace brimloft::test
