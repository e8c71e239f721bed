// The publish steps around the upload: the exclusive temporary movie, its removal in every
// outcome, and the publish entries in the sidecar (core's HandoffRecord), with loopback Google and
// a scripted browser.
#include "sharing/drive_publish.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "base/errors.h"
#include "base/files.h"
#include "core/extension_records.h"
#include "tests/sharing/sharing_fixture.h"
#include "tests/support/temp_folder.h"

namespace brimloft::test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using ::testing::HasSubstr;
using Step = FakeGoogle::DriveStep;

// Each test starts with a sidecar "Take 1.showfile.json" under the temporary home's
// Videos/Brimloft, titled "Team Sync", and with no saved tokens, so the first publish must sign in
// through the scripted browser.
class DrivePublishTest : public GoogleFixture {
  protected:
    void SetUp() override {
        recordings = std::filesystem::path(home.path()) / "Videos" / "Brimloft";
        createFolders(recordings);
        sidecarPath = recordings / "Take 1.showfile.json";
        // aiTitle is set so driveFileName yields "Team Sync.mp4" rather than a name from the base
        // name.
        Sidecar sidecar{.generator = "brimloft/0.1.0", .file = "Take 1.mov", .durationMs = 8000};
        sidecar.aiTitle = "Team Sync";
        writeSidecarFile(sidecarPath, sidecar);
        auth = makeAuth();
        publisher = std::make_unique<DrivePublisher>(*auth);
    }

    // What the storyboard store does around the steps: its sidecar, its export and its save.
    QCoro::Task<std::string> publish() {
        // The sidecar is read again on each call, so a second publish appends to the entries the
        // first one wrote.
        Sidecar sidecar = readSidecarFile(sidecarPath);
        // The steps stand in for the storyboard store. exportCut writes the movie, upload goes
        // through the fixture's publisher, and recordPublish saves the link.
        DrivePublishSteps steps{
            .exportCut = [this](std::string path) -> QCoro::Task<void> { co_await exportTo(path); },
            .upload = uploadWith(*publisher),
            .recordPublish =
                [this, sidecar](const std::string& link) mutable {
                    HandoffRecord record = HandoffRecord::of(sidecar);
                    // The entry's publishedAt is the fake clock's now at recording time.
                    record.addPublish(link, clock.now());
                    record.storeIn(sidecar);
                    writeSidecarFile(sidecarPath, sidecar);
                },
            .driveName = driveFileName(sidecar, sidecarPath),
            .tempFolder = temp.path(),
            .clock = clock.clock(),
        };
        return publishCutToDrive(std::move(steps));
    }

    // The native export: checks what it was given, then writes the movie.
    QCoro::Task<void> exportTo(const std::string& path) {
        // The path is recorded before the checks and before any failure is thrown, so exportedTo
        // shows that export was reached in every case.
        exportedTo.push_back(path);
        struct stat info {};
        // lstat does not follow links. The checks demand a regular, owner-only (0600), empty file
        // made for the export; a symlink in its place would fail S_ISREG.
        EXPECT_EQ(::lstat(path.c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        EXPECT_EQ(info.st_size, 0);
        // The throw comes after the temporary file exists, so the failure tests check that the
        // file is still removed.
        if (exportFailure) {
            throw Exception(*exportFailure);
        }
        replaceFileAtomically(path, movieBytes);
        co_return;
    }

    // The temporary name uses the fake clock's milliseconds since the epoch. For example,
    // 1,000,000 ms gives "brimloft-drive-1000000.mp4", so each clock advance gives a new name.
    std::string tempName() const {
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch());
        return "brimloft-drive-" + std::to_string(ms.count()) + ".mp4";
    }

    TempFolder temp;
    std::filesystem::path recordings;
    std::filesystem::path sidecarPath;
    std::unique_ptr<GoogleAuth> auth;
    std::unique_ptr<DrivePublisher> publisher;
    std::vector<std::string> exportedTo;
    std::optional<std::string> exportFailure;
    // 200 * 1024 = 204,800 bytes of 'm'. The first test compares this size with the uploaded size.
    std::string movieBytes = std::string(200 * 1024, 'm');
};

TEST_F(DrivePublishTest, FirstPublishSignsInUploadsRecordsTheLinkAndRemovesTheMovie) {
    const std::string link = runTask(publish());

    // Signed in through the browser on first use, then uploaded under the AI title.
    EXPECT_EQ(shownPage().body, connectedPage);
    ASSERT_EQ(google.uploads.size(), 1u);
    EXPECT_EQ(google.uploads[0].name, "Team Sync.mp4");
    EXPECT_EQ(google.uploads[0].bytes, static_cast<qint64>(movieBytes.size()));
    EXPECT_EQ(link,
              "https://drive.google.com/file/d/" + google.uploads[0].fileId + "/view?usp=drivesdk");
    // Export was given exactly one path: the temporary name in the temp folder.
    EXPECT_EQ(exportedTo, std::vector<std::string>{temp.file(tempName()).string()});
    EXPECT_TRUE(temp.names().empty());

    // The handoff record is compared as dumped ordered_json, so key order matters: exports before
    // publishes, and kind, url, publishedAt within an entry.
    const Json handoff = Json::parse(readFile(sidecarPath))["handoff"];
    const Json expected = {
        {"exports", Json::array()},
        {"publishes", {{{"kind", "gdrive"}, {"url", link}, {"publishedAt", isoUtc(clock.now())}}}}};
    EXPECT_EQ(handoff.dump(), expected.dump());

    // A second publish appends a second entry with its own link; no second sign-in.
    clock.advance(90s);
    // After 90 seconds the second publish gets a new temporary name, and the fake issues a
    // different link.
    const std::string second = runTask(publish());
    EXPECT_NE(second, link);
    const Json publishes = Json::parse(readFile(sidecarPath))["handoff"]["publishes"];
    ASSERT_EQ(publishes.size(), 2u);
    EXPECT_EQ(publishes[1]["url"], second);
    EXPECT_EQ(publishes[1]["publishedAt"], isoUtc(clock.now()));
    // The tokens saved by the first sign-in serve the second publish, so the browser opened only
    // once.
    EXPECT_EQ(browser.opened.size(), 1u);
    EXPECT_TRUE(temp.names().empty());
}

TEST_F(DrivePublishTest, TemporaryMovieIsRemovedAndNothingRecordedWhenAnyStepFails) {
    const std::string refused = R"({"error": {"code": 401, "message": "Invalid Credentials"}})";
    struct Case {
        const char* what;
        std::function<void()> script;
        std::string failure;
    };
    // The cases cover each step in turn: export, sign-in, session, upload, share, and finally
    // recording into a sidecar whose handoff is unusable.
    const std::vector<Case> cases = {
        {"export fails", [this] { exportFailure = "export failed: disk full"; },
         "Exception: export failed: disk full"},
        {"sign-in cancelled", [this] { google.consent = FakeGoogle::Consent::deny; },
         "Bad state: Google sign-in did not complete."},
        {"session refused",
         [this, &refused] {
             google.driveAnswers[Step::sessionStart] = CannedResponse::json(401, refused);
         },
         "Bad state: Drive upload could not start (401): " + refused},
        {"upload refused",
         [this] { google.driveAnswers[Step::upload] = CannedResponse::json(503, "unavailable"); },
         "Bad state: Drive upload failed (503): unavailable"},
        {"share refused",
         [this] { google.driveAnswers[Step::share] = CannedResponse::json(403, "forbidden"); },
         "Bad state: Could not create the share link (403): forbidden"},
        {"handoff is not an object",
         [this] {
             // The sidecar's handoff is replaced by a string, so the upload and share succeed and
             // the failure comes at the recording step.
             Sidecar sidecar = readSidecarFile(sidecarPath);
             sidecar.extra["handoff"] = "published";
             writeSidecarFile(sidecarPath, sidecar);
         },
         "The sidecar's \"handoff\" record is not an object."},
    };
    // The starting sidecar is kept as text, so each case can restore it before its script runs.
    const std::string pristine = readFile(sidecarPath);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every knob is reset at the top of each case, so a script from an earlier case does not
        // carry over.
        google.consent = FakeGoogle::Consent::allow;
        google.driveAnswers.clear();
        exportFailure.reset();
        browser.page.reset();
        writeSidecarFile(sidecarPath, Sidecar::parse(pristine));
        c.script();
        // before is read after the script, so the corrupted-handoff case compares against its own
        // corrupted file rather than the pristine one.
        const std::string before = readFile(sidecarPath);
        // Advancing one second gives each case its own temporary name, which the last check
        // compares with.
        clock.advance(1s);

        EXPECT_EQ(failureOf(publish()), c.failure);
        EXPECT_TRUE(temp.names().empty());
        EXPECT_EQ(readFile(sidecarPath), before);
        // Even a cancelled sign-in reaches export, so export runs before sign-in. exportedTo
        // accumulates across cases, and back() is this case's path.
        ASSERT_FALSE(exportedTo.empty());
        EXPECT_EQ(exportedTo.back(), temp.file(tempName()).string());
    }
}

TEST_F(DrivePublishTest, ExistingFileOrLinkAtTheTemporaryNameIsNeitherUsedNorRemoved) {
    const auto victim = temp.file("victim");
    replaceFileAtomically(victim, "keep me");
    // A symlink to another file is planted at the exact temporary name this publish will use.
    std::filesystem::create_symlink(victim, temp.file(tempName()));

    EXPECT_THAT(failureOf(publish()),
                HasSubstr("Cannot create \"" + temp.file(tempName()).string() + "\": File exists"));
    // The creation fails with "File exists" before export and before sign-in. The link is left in
    // place, and its target keeps its content.
    EXPECT_TRUE(exportedTo.empty());
    EXPECT_TRUE(std::filesystem::is_symlink(temp.file(tempName())));
    EXPECT_EQ(readFile(victim), "keep me");
    EXPECT_TRUE(browser.opened.empty());
}

// With an aiTitle the Drive name is the title plus ".mp4". Without one, ".showfile.json" in the
// sidecar's name is replaced by ".mp4".
TEST(DriveFileNameTest, AiTitleOrBaseName) {
    const std::filesystem::path path = "/x/Brimloft 2025-02-03 at 09.05.07.showfile.json";
    Sidecar sidecar;
    sidecar.aiTitle = "Team Sync";
    EXPECT_EQ(driveFileName(sidecar, path), "Team Sync.mp4");
    sidecar.aiTitle.reset();
    EXPECT_EQ(driveFileName(sidecar, path), "Brimloft 2025-02-03 at 09.05.07.mp4");
}

}  // namespace
}  // namespace brimloft::test
