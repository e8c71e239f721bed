/*
 * Checks the extension records kept in the sidecar's extra object: RecordingRecord under
 * "recording" and HandoffRecord under "handoff". Each is read with of, changed in memory, and
 * written back with storeIn, which replaces only its own key and leaves the other keys and their
 * order as they were. The tests compare the exact JSON text written, the values read back, and the
 * FormatError texts for records whose shape the reader does not accept.
 */
#include "core/extension_records.h"

#include <gtest/gtest.h>

#include "base/errors.h"
#include "tests/support/sidecars.h"

namespace brimloft {
namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono;

// A fixed wall time with a 250 ms part, so the written stamps show the milliseconds as ".250Z".
const WallTime kAt = sys_days{year{2025} / February / 3} + 9h + 5min + 7s + 250ms;

// Starts from the support helper's fresh take and replaces its extension records whole.
Sidecar withExtra(Json extra) {
    Sidecar sidecar = test::freshTake();
    sidecar.extra = std::move(extra);
    return sidecar;
}

TEST(RecordingRecordTest, WrittenInItsKeyOrderAndReadBack) {
    Sidecar sidecar = withExtra(Json{{"createdAt", "2025-02-03T09:05:07.000Z"}});
    const RecordingRecord take{.capture = "window",
                               .width = 1280,
                               .height = 720,
                               .pausesMs = {4000},
                               .scraps = {{1000, 3000}}};
    // The record goes after createdAt, with its keys in a fixed order. The scrap's reason is
    // written though the test never set it.
    take.storeIn(sidecar);
    EXPECT_EQ(sidecar.extra.dump(),
              R"({"createdAt":"2025-02-03T09:05:07.000Z","recording":{"capture":"window",)"
              R"("video":{"width":1280,"height":720},"pauses":[{"atMs":4000}],)"
              R"("scraps":[{"fromMs":1000,"toMs":3000,"reason":"scrap-last-10"}]}})");
    EXPECT_EQ(RecordingRecord::of(sidecar), take);

    // storeIn replaces the whole record: the earlier capture is gone, empty pauses and scraps are
    // written as empty lists, and recovered appears only when it is true.
    const RecordingRecord rebuilt{.width = 640, .height = 360, .recovered = true};
    rebuilt.storeIn(sidecar);
    EXPECT_EQ(sidecar.extra["recording"].dump(),
              R"({"video":{"width":640,"height":360},"pauses":[],"scraps":[],"recovered":true})");
    EXPECT_EQ(RecordingRecord::of(sidecar), rebuilt);
    // A sidecar with no recording record reads as nothing, not as an empty record.
    EXPECT_EQ(RecordingRecord::of(test::freshTake()), std::nullopt);
}

TEST(RecordingRecordTest, ShapesNotOursAreRefused) {
    // A record with no video object is refused, as are wrong types at each level. Every error text
    // names the record.
    for (const char* record :
         {R"("display")", R"({"capture": 3, "video": {"width": 1, "height": 1}})",
          R"({"pauses": []})", R"({"video": {"width": 1.5, "height": 1}})",
          R"({"video": {"width": 1, "height": 1}, "pauses": [{"atMs": "1"}]})",
          R"({"video": {"width": 1, "height": 1}, "scraps": {"fromMs": 1}})",
          R"({"video": {"width": 1, "height": 1}, "scraps": [3]})",
          R"({"video": {"width": 1, "height": 1}, "recovered": "yes"})"}) {
        SCOPED_TRACE(record);
        const Sidecar sidecar = withExtra(Json{{"recording", Json::parse(record)}});
        try {
            RecordingRecord::of(sidecar);
            ADD_FAILURE() << "accepted";
        } catch (const FormatError& error) {
            EXPECT_NE(std::string(error.what()).find("sidecar's \"recording\" record"),
                      std::string::npos)
                << error.what();
        }
    }
}

TEST(HandoffRecordTest, ExportsAndPublishesAppendInPlaceAndKeepWhatElseIsThere) {
    Sidecar sidecar = withExtra(Json{{"createdAt", "x"}, {"aiSummary", Json::object()}});
    // A sidecar with no handoff record gives an empty record that counts as not handed off.
    HandoffRecord record = HandoffRecord::of(sidecar);
    EXPECT_FALSE(record.handedOff());
    record.addExport(handoff_kind::file, "/r/Take — cut.mp4", kAt);
    record.storeIn(sidecar);
    // A new record goes at the end of the extension keys. Each export carries kind, path and a UTC
    // stamp with milliseconds.
    EXPECT_EQ(sidecar.extra.dump(),
              R"({"createdAt":"x","aiSummary":{},"handoff":{"exports":[{"kind":"file",)"
              R"("path":"/r/Take — cut.mp4","renderedAt":"2025-02-03T09:05:07.250Z"}]}})");

    // An existing record keeps its place and its other keys; "publishes" comes after them.
    sidecar.extra["handoff"]["note"] = "mine";
    sidecar.extra["later"] = 1;
    // Reading again picks up the hand-added note. The new export joins the end of exports, and the
    // new publishes list goes after note, while handoff keeps its place before later.
    record = HandoffRecord::of(sidecar);
    record.addPublish("https://drive.example/f/1", kAt);
    record.addExport(handoff_kind::shareFolder, "/r/Take — share", kAt);
    record.storeIn(sidecar);
    EXPECT_EQ(sidecar.extra.dump(),
              R"({"createdAt":"x","aiSummary":{},"handoff":{"exports":[{"kind":"file",)"
              R"("path":"/r/Take — cut.mp4","renderedAt":"2025-02-03T09:05:07.250Z"},)"
              R"({"kind":"own-cloud","path":"/r/Take — share",)"
              R"("renderedAt":"2025-02-03T09:05:07.250Z"}],"note":"mine","publishes":[)"
              R"({"kind":"gdrive","url":"https://drive.example/f/1",)"
              R"("publishedAt":"2025-02-03T09:05:07.250Z"}]},"later":1})");
    const HandoffRecord read = HandoffRecord::of(sidecar);
    EXPECT_EQ(read.exports().size(), 2u);
    // The share-folder kind is written as "own-cloud".
    EXPECT_EQ(read.exports()[1].kind, "own-cloud");
    EXPECT_EQ(read.publishes(),
              (std::vector<HandoffPublish>{
                  {"gdrive", "https://drive.example/f/1", "2025-02-03T09:05:07.250Z"}}));
}

TEST(HandoffRecordTest, APublishGoesAfterTheRecordsOtherKeysAndForeignShapesChangeNothing) {
    // A time built from milliseconds since the epoch. Its 123 ms part shows in the written stamp.
    const WallTime at = WallTime(std::chrono::milliseconds(1738573507123));
    Sidecar sidecar;
    sidecar.extra["handoff"] = Json::parse(
        R"({"exports": [{"kind": "file", "path": "/x/T — cut.mp4", "renderedAt": "t"}], "note": 1})");
    HandoffRecord record = HandoffRecord::of(sidecar);
    record.addPublish("https://drive.google.com/file/d/a/view", at);
    record.storeIn(sidecar);
    EXPECT_EQ(sidecar.extra["handoff"].dump(),
              R"({"exports":[{"kind":"file","path":"/x/T — cut.mp4","renderedAt":"t"}],"note":1,)"
              R"("publishes":[{"kind":"gdrive","url":"https://drive.google.com/file/d/a/view",)"
              R"("publishedAt":"2025-02-03T09:05:07.123Z"}]})");

    // In one case publishes is an object, and in the other the whole record is a list. The throw
    // comes before anything is written, so the sidecar is compared whole afterwards.
    for (const char* handoff : {R"({"exports": [], "publishes": {}})", R"(["exports"])"}) {
        SCOPED_TRACE(handoff);
        Sidecar foreign;
        foreign.extra["handoff"] = Json::parse(handoff);
        const Sidecar before = foreign;
        EXPECT_THROW(HandoffRecord::of(foreign).addPublish("https://l", at), FormatError);
        EXPECT_EQ(foreign, before);
    }
}

TEST(HandoffRecordTest, APublishAloneCountsAsHandedOff) {
    struct Case {
        const char* record;
        bool handedOff;
    };
    // handedOff holds when either list has at least one entry. Empty lists and missing keys count
    // as not handed off.
    for (const Case& c : {Case{R"({"exports": []})", false}, Case{R"({})", false},
                          Case{R"({"exports": [], "publishes": []})", false},
                          Case{R"({"exports": [{"kind": "file"}]})", true},
                          Case{R"({"exports": [], "publishes": [{"kind": "gdrive"}]})", true},
                          Case{R"({"publishes": [{"kind": "gdrive"}]})", true}}) {
        SCOPED_TRACE(c.record);
        EXPECT_EQ(
            HandoffRecord::of(withExtra(Json{{"handoff", Json::parse(c.record)}})).handedOff(),
            c.handedOff);
    }
}

TEST(HandoffRecordTest, OneTextForEachShapeNotOurs) {
    struct Case {
        const char* record;
        const char* text;
    };
    for (const Case& c :
         {Case{R"("published")", "The sidecar's \"handoff\" record is not an object."},
          Case{R"({"exports": 3})",
               "The \"exports\" of the sidecar's \"handoff\" record is not a list."},
          Case{R"({"exports": [], "publishes": {}})",
               "The \"publishes\" of the sidecar's \"handoff\" record is not a list."}}) {
        SCOPED_TRACE(c.record);
        try {
            HandoffRecord::of(withExtra(Json{{"handoff", Json::parse(c.record)}}));
            ADD_FAILURE() << "accepted";
        } catch (const FormatError& error) {
            EXPECT_EQ(std::string(error.what()), c.text);
        }
    }
    // Entries are checked when they are read.
    const HandoffRecord odd =
        HandoffRecord::of(withExtra(Json{{"handoff", Json{{"exports", Json::array({1})}}}}));
    EXPECT_TRUE(odd.handedOff());
    EXPECT_THROW(odd.exports(), FormatError);
}

}  // namespace
}  // namespace brimloft
