// What the sign-in, upload and publish tests share: a HOME of their own, loopback Google, a
// scripted browser and a fake clock.
#pragma once

#include <gtest/gtest.h>

#include <QCoroTask>
#include <exception>
#include <memory>
#include <string>

#include "sharing/google_auth.h"
#include "tests/support/fake_clock.h"
#include "tests/support/http_peers/fake_google.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_home.h"

namespace brimloft::test {

class GoogleFixture : public ::testing::Test {
  protected:
    // Configuration pointing at the loopback Google, with its client built in.
    DriveConfig config() const;
    // A GoogleAuth over `config` that uses the scripted browser and the fake clock.
    std::unique_ptr<GoogleAuth> makeAuth(DriveConfig config);
    std::unique_ptr<GoogleAuth> makeAuth() { return makeAuth(config()); }

    std::string tokenFile() const;
    // Writes a token file as an earlier sign-in would have, and lets Google accept its tokens.
    void writeTokens(const std::string& access, const std::string& refresh, FakeClock::Time expiry);
    // Waits until the browser shows the page the app answered with.
    const ScriptedBrowser::Page& shownPage();

    TempHome home;  // first: GoogleAuth takes its paths from HOME when it is made
    FakeGoogle google;
    ScriptedBrowser browser;
    FakeClock clock;
};

// The text of the failure the task ends with, or "(no failure)".
template <typename T>
std::string failureOf(QCoro::Task<T> task) {
    try {
        runTask(std::move(task));
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(no failure)";
}

// Whether a TCP connection to 127.0.0.1:port is accepted by the system right now.
bool portAccepts(quint16 port);

inline constexpr const char* connectedPage =
    "<h2>Connected.</h2><p>Brimloft can now publish to your Drive. You can close this tab.</p>";
inline constexpr const char* cancelledPage = "<h2>Sign-in was cancelled.</h2>";

}  // namespace brimloft::test
