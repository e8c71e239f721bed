/*
 * Builds the loopback Google setup the sharing tests share. config points the authorize, token,
 * upload and API hosts at the FakeGoogle origin with its client built in. makeAuth wires a
 * GoogleAuth to the scripted browser and the fake clock. writeTokens registers the tokens with the
 * fake server and also writes them to the token file under the temporary HOME. shownPage waits for
 * the page the browser was answered with, and portAccepts probes a loopback TCP port by trying to
 * connect to it.
 */
#include "tests/sharing/sharing_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSignalSpy>
#include <nlohmann/json.hpp>

#include "base/files.h"

namespace brimloft::test {

DriveConfig GoogleFixture::config() const {
    DriveConfig result;
    result.builtInClientId = google.clientId;
    result.builtInClientSecret = google.clientSecret;
    // The viewer host keeps the public Drive address, so links built from it read like real ones;
    // the tests compare copied links against this prefix.
    result.endpoints = GoogleEndpoints{
        .authorizeHost = google.origin(),
        .tokenHost = google.origin(),
        .uploadHost = google.origin(),
        .apiHost = google.origin(),
        .viewerHost = "https://drive.google.com",
    };
    return result;
}

std::unique_ptr<GoogleAuth> GoogleFixture::makeAuth(DriveConfig driveConfig) {
    auto auth = std::make_unique<GoogleAuth>(std::move(driveConfig));
    auth->openBrowser = browser.opener();
    auth->clock = clock.clock();
    auth->startTimer = clock.timers();
    return auth;
}

std::string GoogleFixture::tokenFile() const {
    return home.path() + "/.config/brimloft/drive_token.json";
}

void GoogleFixture::writeTokens(const std::string& access, const std::string& refresh,
                                FakeClock::Time expiry) {
    // The fake server is told to accept both tokens, so requests that present what this file holds
    // are accepted.
    google.acceptAccessToken(access);
    google.acceptRefreshToken(refresh);
    // Expiry is stored as whole milliseconds since the fake clock's epoch: an expiry 90 s after
    // the epoch writes 90000.
    const nlohmann::ordered_json object = {
        {"access", access},
        {"refresh", refresh},
        {"expiry",
         std::chrono::duration_cast<std::chrono::milliseconds>(expiry.time_since_epoch()).count()}};
    // Missing parent folders are made before the write, which replaces the file atomically and
    // leaves it readable by its owner only.
    createFolders(std::filesystem::path(tokenFile()).parent_path());
    replaceFileAtomically(tokenFile(), object.dump(), FileAccess::ownerOnly);
}

const ScriptedBrowser::Page& GoogleFixture::shownPage() {
    // Waits up to 10 s only when no page has arrived yet; a page that is already shown returns at
    // once.
    if (!browser.page) {
        QSignalSpy shown(&browser, &ScriptedBrowser::pageShown);
        EXPECT_TRUE(shown.wait(10000));
    }
    // On a timeout the EXPECT fails the test, but callers still get an empty static page, so they
    // can compare its text without a null check.
    static const ScriptedBrowser::Page none{};
    return browser.page ? *browser.page : none;
}

bool portAccepts(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool accepted =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return accepted;
}

}  // namespace brimloft::test
