// Drive upload against loopback Drive: the resumable session, the streamed body, the share
// permission, each step's failure text, and memory that stays flat for a 1 GB movie.
#include "sharing/drive_client.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <regex>

#include "base/files.h"
#include "tests/sharing/sharing_fixture.h"
#include "tests/support/temp_folder.h"

namespace brimloft::test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using Step = FakeGoogle::DriveStep;

// Each test starts signed in with tokens written to the token file. The publisher is built from
// *auth, and auth is declared before publisher, so publisher is destroyed first.
class DriveUploadTest : public GoogleFixture {
  protected:
    void SetUp() override {
        // The access token expires an hour past the fake clock's now, so every request can carry
        // "Bearer ya29.valid" without a refresh or a browser, as the loop at the end of the first
        // test checks.
        writeTokens("ya29.valid", "1//refresh", clock.now() + 1h);
        auth = makeAuth();
        publisher = std::make_unique<DrivePublisher>(*auth);
    }

    // A movie of random bytes; yields its SHA-256.
    QByteArray writeMovie(const std::filesystem::path& path, qsizetype size) {
        // Qt::Uninitialized skips zero-filling, because the loop below overwrites every byte.
        QByteArray bytes(size, Qt::Uninitialized);
        // The fixed seed of 7 makes the movie the same on every run. Its hash is compared with the
        // hash the fake computes over the bytes it received.
        QRandomGenerator random(7);
        for (char& b : bytes) {
            // bounded(256) yields 0 to 255, so every byte value can occur.
            b = static_cast<char>(random.bounded(256));
        }
        replaceFileAtomically(path, std::string_view(bytes.constData(), bytes.size()));
        // The hash is taken over the buffer in memory, not over the file read back. A mismatch
        // therefore means the bytes changed between here and the fake.
        return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
    }

    // Flattens the fixture server's requests into "METHOD /path" strings with the query dropped,
    // for example "POST /upload/drive/v3/files".
    std::vector<QByteArray> methods() const {
        std::vector<QByteArray> result;
        for (const ReceivedRequest& r : google.server().requests()) {
            result.push_back(r.method + " " + r.url.path().toUtf8());
        }
        return result;
    }

    TempFolder folder;
    std::unique_ptr<GoogleAuth> auth;
    std::unique_ptr<DrivePublisher> publisher;
};

// The size 300 * 1024 + 17 = 307,217 bytes is not a round number, so a byte lost or doubled at the
// end of the stream shows up in bytes and in Content-Length.
TEST_F(DriveUploadTest, UploadsTheWholeFileThenSharesItAndYieldsTheWebViewLink) {
    const auto movie = folder.file("cut.mp4");
    const QByteArray sha = writeMovie(movie, 300 * 1024 + 17);

    // runTask drives the coroutine to completion on the event loop and yields its UploadResult.
    const UploadResult result = runTask(publisher->publishVideo(movie.string(), "Team Sync.mp4"));

    ASSERT_EQ(google.uploads.size(), 1u);
    const FakeGoogle::Upload& upload = google.uploads[0];
    EXPECT_EQ(result.id, upload.fileId);
    // The link is the webViewLink from the fake's upload answer, with its "?usp=drivesdk" suffix
    // kept.
    EXPECT_EQ(result.link,
              "https://drive.google.com/file/d/" + upload.fileId + "/view?usp=drivesdk");
    EXPECT_EQ(upload.bytes, 300 * 1024 + 17);
    EXPECT_EQ(upload.contentLength, std::to_string(300 * 1024 + 17));
    EXPECT_EQ(upload.sha256, sha);
    EXPECT_EQ(upload.contentType, "video/mp4");
    EXPECT_EQ(upload.name, "Team Sync.mp4");
    // The session body must match byte for byte: compact JSON with name before mimeType.
    EXPECT_EQ(google.sessionBodies.at(0), R"({"name":"Team Sync.mp4","mimeType":"video/mp4"})");
    // The share permission makes the file readable by anyone who has the link.
    EXPECT_EQ(google.permissionBodies.at(0), R"({"role":"reader","type":"anyone"})");
    EXPECT_EQ(google.sharedFileIds, std::vector<std::string>{upload.fileId});

    const auto& requests = google.server().requests();
    // Exactly three requests: the session start, the PUT of the body (requests[1], whose content
    // type is checked through upload.contentType), and the permission POST.
    ASSERT_EQ(requests.size(), 3u);
    // The resumable session start asks Drive to answer with only the id and webViewLink fields.
    EXPECT_EQ(requests[0].url.query().toStdString(), "uploadType=resumable&fields=id,webViewLink");
    EXPECT_EQ(requests[0].header("content-type"), "application/json; charset=UTF-8");
    EXPECT_EQ(requests[2].header("content-type"), "application/json; charset=UTF-8");
    for (const ReceivedRequest& request : requests) {
        EXPECT_EQ(request.header("authorization"), "Bearer ya29.valid");
    }
}

TEST_F(DriveUploadTest, AnswerWithoutWebViewLinkGetsTheViewerLinkOfTheId) {
    google.includeWebViewLink = false;
    const auto movie = folder.file("cut.mp4");
    writeMovie(movie, 1000);

    const UploadResult result = runTask(publisher->publishVideo(movie.string(), "a.mp4"));

    // Without a webViewLink the link is built from the id alone and has no "?usp=drivesdk" suffix.
    EXPECT_EQ(result.link, "https://drive.google.com/file/d/" + result.id + "/view");
}

TEST_F(DriveUploadTest, EachStepsFailureHasItsOwnText) {
    const std::string denied = R"({"error": {"code": 401, "message": "Invalid Credentials"}})";
    const std::string broken = R"({"error": {"code": 500, "message": "Backend Error"}})";
    const std::string forbidden =
        R"({"error": {"code": 403, "message": "The user does not have sufficient permissions."}})";
    // what labels the trace. script changes the case's fake before the publisher is built. failure
    // is the exact text expected. requests lists the "METHOD /path" sequence, showing at which
    // step the flow stopped.
    struct Case {
        const char* what;
        std::function<void(FakeGoogle&)> script;
        std::string failure;
        std::vector<QByteArray> requests;
    };
    const std::vector<Case> cases = {
        {"session refused",
         [&](FakeGoogle& g) {
             // HTTP-status failures carry the "Bad state:" prefix and quote the status and the
             // whole answer body.
             g.driveAnswers[Step::sessionStart] = CannedResponse::json(401, denied);
         },
         "Bad state: Drive upload could not start (401): " + denied,
         {"POST /upload/drive/v3/files"}},
        {"no session address",
         [](FakeGoogle& g) { g.includeLocation = false; },
         "Bad state: Drive did not return an upload session.",
         {"POST /upload/drive/v3/files"}},
        {"session on another host",
         [](FakeGoogle& g) { g.locationOrigin = "http://127.0.0.2:9"; },
         "Bad state: Drive returned an upload session on another host.",
         {"POST /upload/drive/v3/files"}},
        {"upload refused",
         [&](FakeGoogle& g) { g.driveAnswers[Step::upload] = CannedResponse::json(500, broken); },
         "Bad state: Drive upload failed (500): " + broken,
         {"POST /upload/drive/v3/files", "PUT /upload/drive/v3/files"}},
        {"upload answer without id",
         [](FakeGoogle& g) {
             // A 2xx answer without an "id" fails with a text of its own, without the "Bad state:"
             // prefix.
             g.driveAnswers[Step::upload] = CannedResponse::json(201, R"({"name": "a.mp4"})");
         },
         "Drive's upload answer has no file \"id\".",
         {"POST /upload/drive/v3/files", "PUT /upload/drive/v3/files"}},
        {"upload answer not JSON",
         [](FakeGoogle& g) {
             // A success status is not enough: a body that does not parse as JSON fails as well.
             g.driveAnswers[Step::upload] = CannedResponse::json(200, "<html>ok</html>");
         },
         "Drive's upload answer is not JSON.",
         {"POST /upload/drive/v3/files", "PUT /upload/drive/v3/files"}},
        {"share refused",
         [&](FakeGoogle& g) { g.driveAnswers[Step::share] = CannedResponse::json(403, forbidden); },
         "Bad state: Could not create the share link (403): " + forbidden,
         {"POST /upload/drive/v3/files", "PUT /upload/drive/v3/files",
          "POST /drive/v3/files/1file-2/permissions"}},
    };
    // One 4096-byte movie serves every case, because no case changes the file.
    const auto movie = folder.file("cut.mp4");
    writeMovie(movie, 4096);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own FakeGoogle, so one script's answers and recorded requests cannot
        // leak into the next case.
        FakeGoogle drive;
        // The new fake must be told which bearer to accept, since it is separate from the
        // fixture's google.
        drive.acceptAccessToken("ya29.valid");
        c.script(drive);
        // The fixture's config is copied, and both the upload host and the API host are pointed at
        // this case's fake.
        DriveConfig hosts = config();
        hosts.endpoints.uploadHost = drive.origin();
        hosts.endpoints.apiHost = drive.origin();
        auto stepAuth = makeAuth(hosts);
        DrivePublisher stepPublisher(*stepAuth);

        // failureOf runs the task and yields the text of the failure it ends with.
        EXPECT_EQ(failureOf(stepPublisher.publishVideo(movie.string(), "a.mp4")), c.failure);
        // The same flattening as methods(), but over this case's fake rather than the fixture's.
        std::vector<QByteArray> seen;
        for (const ReceivedRequest& r : drive.server().requests()) {
            seen.push_back(r.method + " " + r.url.path().toUtf8());
        }
        EXPECT_EQ(seen, c.requests);
    }
}

TEST_F(DriveUploadTest, NetworkFailuresNameTheHostButNotTheSession) {
    // Status 0 with hangUp makes the fake drop the connection on the PUT instead of answering.
    google.driveAnswers[Step::upload] =
        CannedResponse{.status = 0, .headers = {}, .body = {}, .hangUp = true};
    const auto movie = folder.file("cut.mp4");
    writeMovie(movie, 4096);

    const std::string failure = failureOf(publisher->publishVideo(movie.string(), "a.mp4"));

    // The failure names the origin and the path.
    EXPECT_THAT(failure, HasSubstr("Network request to " + google.origin() +
                                   "/upload/drive/v3/files failed"));
    // It must not contain the session address's upload_id.
    EXPECT_THAT(failure, Not(HasSubstr("upload_id")));
    // It must not contain the access token.
    EXPECT_THAT(failure, Not(HasSubstr("ya29")));
}

TEST_F(DriveUploadTest, AnswerThatStopsComingIsGivenUpAfterTheNoProgressLimit) {
    google.driveAnswers[Step::share] =
        CannedResponse{.status = 0, .headers = {}, .body = {}, .hangUp = false, .silent = true};
    // The limit is shortened so the test ends quickly. The failure text prints it as "300 ms".
    publisher->noProgressLimit = 300ms;
    const auto movie = folder.file("cut.mp4");
    writeMovie(movie, 4096);

    const std::string failure = failureOf(publisher->publishVideo(movie.string(), "a.mp4"));
    // The upload itself finished; only the share step stalled.
    ASSERT_EQ(google.uploads.size(), 1u);
    EXPECT_EQ(failure, "No progress for 300 ms from " + google.origin() + "/drive/v3/files/" +
                           google.uploads.at(0).fileId + "/permissions; the request was given up.");
}

TEST_F(DriveUploadTest, MissingMovieFailsBeforeAnyBytesAreSent) {
    const std::string missing = folder.file("gone.mp4").string();
    EXPECT_THAT(failureOf(publisher->publishVideo(missing, "a.mp4")),
                HasSubstr("Cannot open \"" + missing + "\""));
    // The session start is still sent. The missing file is found before the PUT, so no movie bytes
    // go out.
    EXPECT_EQ(methods(), std::vector<QByteArray>{"POST /upload/drive/v3/files"});
}

TEST_F(DriveUploadTest, NotSignedInAndNoClientFailsWithoutBrowserOrRequest) {
    // signOut removes the shared token file, so noClient, built afterwards, finds no tokens.
    auth->signOut();
    DriveConfig none = config();
    // Only the built-in client id is cleared; the check is that no browser opens and no request is
    // made.
    none.builtInClientId.clear();
    auto noClient = makeAuth(none);
    DrivePublisher noClientPublisher(*noClient);
    const auto movie = folder.file("cut.mp4");
    writeMovie(movie, 10);

    EXPECT_THAT(failureOf(noClientPublisher.publishVideo(movie.string(), "a.mp4")),
                HasSubstr("No Google OAuth client is set: add your own under "
                                   "Settings \u2192 Google Drive."));
    EXPECT_TRUE(browser.opened.empty());
    EXPECT_TRUE(google.server().requests().empty());
}

// Returns the number after a "Name:" line of /proc/self/status, in KiB, or -1 if no line starts
// with field. rfind(field, 0) == 0 is a starts-with test.
std::int64_t statusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) {
            // stoll skips the leading blanks and stops at the " kB" unit. For example, "VmRSS:
            // 51234 kB" yields 51234.
            return std::stoll(line.substr(std::strlen(field)));
        }
    }
    return -1;
}

TEST_F(DriveUploadTest, OneGigabyteMovieUploadsWithFlatMemory) {
#if defined(__SANITIZE_ADDRESS__)
    // Under AddressSanitizer freed memory stays resident, so the peak would not reflect the
    // upload.
    GTEST_SKIP() << "measured in the plain build: the sanitizer's quarantine keeps freed buffers "
                    "resident";
#endif
    // 1 << 30 = 1,073,741,824 bytes.
    constexpr qint64 size = qint64(1) << 30;
    const auto movie = folder.file("big.mp4");
    {
        // O_EXCL makes the open fail if the name already exists, so the test always measures a
        // freshly made sparse file.
        const int fd = ::open(movie.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, size), 0);  // sparse: no disk blocks, reads as zeros
        ::close(fd);
    }
    // The fake server keeps at most 1 MiB of each request body, so its own memory does not grow by
    // the movie. Client and peer share this process's RSS.
    google.server().setKeepBodyLimit(1024 * 1024);  // the metadata, not the movie
    // Start the peak-memory mark afresh so it measures this upload alone (client and peer).
    {
        // Writing "5" to clear_refs is the Linux request to reset VmHWM to the current resident
        // size.
        std::ofstream clear("/proc/self/clear_refs");
        clear << "5";
    }
    // before is the resident size in KiB after the reset, the baseline for the peak.
    const std::int64_t before = statusKiB("VmRSS:");
    ASSERT_GT(before, 0);

    const UploadResult result = runTask(publisher->publishVideo(movie.string(), "big.mp4"));

    // VmHWM is the highest resident size since the reset, covering both the client and the
    // loopback server.
    const std::int64_t peak = statusKiB("VmHWM:");
    const std::int64_t growthKiB = peak - before;
    std::cout << "1 GiB upload: resident " << before / 1024 << " MiB before, peak " << peak / 1024
              << " MiB, growth " << growthKiB / 1024 << " MiB\n";
    // RecordProperty adds the growth to the test's XML report, so it can be tracked across runs.
    RecordProperty("peakGrowthKiB", std::to_string(growthKiB));
    ASSERT_EQ(google.uploads.size(), 1u);
    EXPECT_EQ(google.uploads[0].bytes, size);
    EXPECT_EQ(google.uploads[0].contentLength, std::to_string(size));
    EXPECT_EQ(result.id, google.uploads[0].fileId);
    // The limit is 64 MiB, which is 65,536 KiB.
    EXPECT_LT(growthKiB, 64 * 1024);  // a whole-file buffer would be 1,048,576 KiB
}

}  // namespace
}  // namespace brimloft::test
