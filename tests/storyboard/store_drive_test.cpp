// The store's Drive publish with loopback Google peers and a scripted browser: the link recorded
// in the sidecar, the private temporary movie gone afterwards, and a refused step that records
// nothing.
#include <gtest/gtest.h>

#include "sharing/drive_client.h"
#include "sharing/drive_publish.h"
#include "store_ops_fixture.h"
#include "tests/sharing/sharing_fixture.h"

namespace brimloft::test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using Step = FakeGoogle::DriveStep;

class StoreDriveTest : public StoreOpsFixture<GoogleFixture> {
  protected:
    void SetUp() override {
        auth = makeAuth();
        publisher = std::make_unique<DrivePublisher>(*auth);
    }

    std::string tempName() const {
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch());
        return "brimloft-drive-" + std::to_string(ms.count()) + ".mp4";
    }

    std::unique_ptr<GoogleAuth> auth;
    std::unique_ptr<DrivePublisher> publisher;
    std::vector<std::string> addressesSeen;
};

TEST_F(StoreDriveTest, PublishesTheCutAndRecordsTheLink) {
    Sidecar sidecar = twoPieces();
    sidecar.aiTitle = "Team Sync";
    open(sidecar);

    QSignalSpy changed(store.get(), &StoryboardStore::changed);
    const std::optional<std::string> link = runTask(store->publishToDrive(*publisher));
    ASSERT_TRUE(link) << store->errorText().value_or("");
    EXPECT_EQ(store->errorText(), std::nullopt);
    EXPECT_FALSE(store->exporting());
    // Start and end, and the browser's address shown and gone while the first use signed in.
    EXPECT_EQ(changed.count(), 4);

    // The cut went to a private temporary movie, up under the AI title, and the movie is gone.
    ASSERT_EQ(exports.size(), 1u);
    EXPECT_EQ(exports[0].outPath, temp.file(tempName()).string());
    EXPECT_EQ(exports[0].mode, 0600u);
    EXPECT_EQ(exports[0].segments, (std::vector<SourceRange>{{0, 4000}, {10000, 12000}}));
    EXPECT_EQ(exports[0].jobId, store->jobId());
    ASSERT_EQ(google.uploads.size(), 1u);
    EXPECT_EQ(google.uploads[0].name, "Team Sync.mp4");
    EXPECT_EQ(google.uploads[0].bytes, static_cast<qint64>(movieBytes.size()));
    EXPECT_EQ(*link,
              "https://drive.google.com/file/d/" + google.uploads[0].fileId + "/view?usp=drivesdk");
    EXPECT_TRUE(temp.names().empty());

    // The first publish on a sidecar without a record: "exports" empty, then "publishes".
    const Json expected = {
        {"exports", Json::array()},
        {"publishes",
         {{{"kind", "gdrive"}, {"url", *link}, {"publishedAt", isoUtc(clock.now())}}}}};
    EXPECT_EQ(fileJson()["handoff"].dump(), expected.dump());
    EXPECT_EQ(fileText(), store->session().sidecar().toText());

    // A second publish appends its own link.
    clock.advance(5s);
    const std::optional<std::string> second =
        runTask(store->publishToDrive(*publisher));
    ASSERT_TRUE(second);
    EXPECT_NE(*second, *link);
    const Json publishes = fileJson()["handoff"]["publishes"];
    ASSERT_EQ(publishes.size(), 2u);
    EXPECT_EQ(publishes[1]["url"], *second);
    EXPECT_TRUE(temp.names().empty());
}

TEST_F(StoreDriveTest, ARefusedStepOrAFailedSaveRecordsNothingAndRemovesTheMovie) {
    open(twoPieces());
    const std::string before = fileText();
    const Sidecar inMemory = store->session().sidecar();
    const std::string refused = R"({"error": {"code": 401, "message": "Invalid Credentials"}})";
    google.driveAnswers[Step::sessionStart] = CannedResponse::json(401, refused);

    QSignalSpy changed(store.get(), &StoryboardStore::changed);
    EXPECT_EQ(runTask(store->publishToDrive(*publisher)), std::nullopt);
    EXPECT_EQ(store->errorText(), "Bad state: Drive upload could not start (401): " + refused);
    EXPECT_FALSE(store->exporting());
    EXPECT_EQ(changed.count(), 4);  // with the first use's sign-in
    EXPECT_TRUE(temp.names().empty());
    EXPECT_EQ(fileText(), before);

    // The upload goes through but the sidecar cannot be written: nothing is recorded, in the file
    // or in memory, and the movie is gone all the same.
    google.driveAnswers.clear();
    clock.advance(1s);
    breakSaving();
    EXPECT_EQ(runTask(store->publishToDrive(*publisher)), std::nullopt);
    ASSERT_TRUE(store->errorText());
    EXPECT_NE(store->errorText()->find(path.string()), std::string::npos) << *store->errorText();
    EXPECT_EQ(store->session().sidecar(), inMemory);
    EXPECT_TRUE(temp.names().empty());
    repairSaving();

    // A failed render never reaches Drive.
    const std::size_t uploads = google.uploads.size();
    host.fail("export", "disk full");
    clock.advance(1s);
    EXPECT_EQ(runTask(store->publishToDrive(*publisher)), std::nullopt);
    EXPECT_EQ(store->errorText(), "The export did not finish: disk full.");
    EXPECT_EQ(google.uploads.size(), uploads);
    EXPECT_TRUE(temp.names().empty());
}

TEST_F(StoreDriveTest, TheSignInComesFirstAndAFailedOrCancelledOneRendersNothing) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::optional<std::string> message;  // none: ends without one
    };
    const Case cases[] = {
        {"no OAuth client",
         [this] {
             DriveConfig none = config();
             none.builtInClientId.clear();
             none.builtInClientSecret.clear();
             auth = makeAuth(none);
             publisher = std::make_unique<DrivePublisher>(*auth);
         },
         "No Google OAuth client is set: add your own under Settings \u2192 Google Drive."},
        {"consent refused",
         [this] { google.consent = FakeGoogle::Consent::deny; },
         "Bad state: Google sign-in did not complete."},
        {"cancelled while the browser is out",
         [this] {
             browser.behaviour = ScriptedBrowser::Behaviour::stay;
             // Called off as soon as the store shows where the browser went.
             QObject::connect(store.get(), &StoryboardStore::changed, store.get(), [this] {
                 if (store->signInAddress()) {
                     addressesSeen.push_back(*store->signInAddress());
                     store->cancelSignIn();
                 }
             });
         },
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open(twoPieces());
        exports.clear();
        browser.opened.clear();
        auth = makeAuth();
        publisher = std::make_unique<DrivePublisher>(*auth);
        c.arrange();
        const std::string before = fileText();

        EXPECT_EQ(runTask(store->publishToDrive(*publisher)), std::nullopt);
        EXPECT_EQ(store->errorText(), c.message);
        if (c.message) {
            EXPECT_EQ(store->errorFrom(), StoryboardStore::MessageFrom::handOff);
        }
        EXPECT_TRUE(exports.empty()) << "rendered before the sign-in";
        EXPECT_TRUE(google.uploads.empty());
        EXPECT_TRUE(temp.names().empty());
        EXPECT_EQ(fileText(), before);
        EXPECT_FALSE(store->exporting());
        EXPECT_EQ(store->signInAddress(), std::nullopt);
    }
    // The cancelled one showed the very address the browser was sent to.
    ASSERT_EQ(addressesSeen.size(), 1u);
    ASSERT_EQ(browser.opened.size(), 1u);
    EXPECT_EQ(addressesSeen[0], browser.opened[0].toString(QUrl::FullyEncoded).toStdString());
}

TEST_F(StoreDriveTest, TheRenderWaitsForTheBrowserToComeBack) {
    open(twoPieces());
    std::optional<std::size_t> rendersWhenOpened;
    browser.onOpen = [&](const QUrl&) { rendersWhenOpened = exports.size(); };
    ASSERT_TRUE(runTask(store->publishToDrive(*publisher)));
    EXPECT_EQ(rendersWhenOpened, 0u);
    EXPECT_EQ(exports.size(), 1u);
    EXPECT_EQ(google.codeExchanges, 1);
}

}  // namespace
}  // namespace brimloft::test
