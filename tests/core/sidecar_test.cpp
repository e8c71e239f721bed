/*
 * Checks the sidecar format. Sidecar::parse and fromJson read JSON text or a tree into typed
 * fields plus an ordered extra object for unknown keys. toJson, toText and toCompactText write it
 * back with the known keys first in a fixed order and the extension keys after them in the order
 * read. The tests pin the exact written text, round trips from text to Sidecar and back, the
 * FormatError text for each kind of bad input, and the writer's refusal of anything the reader
 * would refuse. writeSidecarFile and readSidecarFile run in a temporary folder, including a write
 * that fails part way, and the path helpers are checked on sample names.
 */
#include "core/sidecar.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <functional>
#include <limits>
#include <random>

#include "base/errors.h"
#include "base/files.h"
#include "tests/support/sidecar_round_trip.h"
#include "tests/support/temp_folder.h"

namespace brimloft {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Expects `run` to throw FormatError whose text holds `fragment`.
void expectFormatError(const std::function<void()>& run, const std::string& fragment,
                       const std::string& label) {
    // Any other std::exception counts as the wrong kind of error. Exceptions not derived from
    // std::exception pass out of the helper.
    try {
        run();
        ADD_FAILURE() << label << ": accepted";
    } catch (const FormatError& error) {
        EXPECT_NE(std::string(error.what()).find(fragment), std::string::npos)
            << label << ": " << error.what();
    } catch (const std::exception& error) {
        ADD_FAILURE() << label << ": wrong error kind: " << error.what();
    }
}

TEST(SidecarTest, MediaAloneReadsAsDefaultsAndWritesAllEightKeys) {
    // Only media is required. Every other field takes a default, and the generator reads as
    // "unknown".
    const Sidecar sidecar =
        Sidecar::parse(R"({"media": {"file": "Take.mov", "durationMs": 60000}})");
    EXPECT_EQ(sidecar.generator, "unknown");
    EXPECT_EQ(sidecar.file, "Take.mov");
    EXPECT_EQ(sidecar.durationMs, 60000);
    EXPECT_TRUE(sidecar.segments.empty());
    EXPECT_TRUE(sidecar.order.empty());
    EXPECT_TRUE(sidecar.cues.empty());
    EXPECT_TRUE(sidecar.chapters.empty());
    EXPECT_FALSE(sidecar.aiTitle.has_value());
    EXPECT_TRUE(sidecar.extra.empty());
    // specVersion is always written as "0.1", and the title key stays present as null when unset.
    EXPECT_EQ(sidecar.toText(), R"({
  "specVersion": "0.1",
  "generator": "unknown",
  "media": {
    "file": "Take.mov",
    "durationMs": 60000
  },
  "segments": [],
  "order": [],
  "transcript": {
    "cues": []
  },
  "chapters": [],
  "ai": {
    "title": null
  }
})");
}

// Every kind of key: known keys in an unusual order, unknown keys at the top, in segments and in
// the three objects whose other keys are dropped, nulls for the optional values, extension values
// of every JSON type.
constexpr const char* everyKind = R"({
  "createdAt": "2025-02-03T09:05:07.123Z",
  "specVersion": "2.0",
  "generator": "brimloft/0.1.0",
  "media": {"note": "dropped", "file": "Take 1.mov", "durationMs": 60000},
  "recording": {"capture": "display", "video": {"width": 1920, "height": 1080},
                "pauses": [{"atMs": 5000}], "scraps": []},
  "segments": [
    {"id": "seg_01", "sourceInMs": 0, "sourceOutMs": 5000, "state": "kept", "title": "Intro",
     "color": "red", "tags": ["a", 1, 2.5, null, true]},
    {"sourceOutMs": 9000, "x": {"deep": [1, {"k": "v"}]}, "id": "seg_02", "sourceInMs": 5000},
    {"id": "seg_03", "sourceInMs": 9000, "sourceOutMs": 60000, "state": "deleted", "title": null}
  ],
  "order": ["seg_01", "seg_02", "ghost"],
  "transcript": {"language": "en", "cues": [
    {"segId": "seg_01", "startMs": 100, "endMs": 900, "text": "Hi \"you\" — ünï 🎬"},
    {"text": "later", "endMs": 7000, "startMs": 6000, "segId": "seg_02"}]},
  "chapters": [{"atMs": 0, "title": "Start"}, {"title": "Middle", "atMs": 4000}],
  "ai": {"title": "Q&A <Live>", "model": "dropped"},
  "handoff": {"exports": [{"kind": "file", "path": "/m/x.mp4", "renderedAt": "2025-02-03T09:05:07.123Z"}]},
  "numbers": [18446744073709551615, -9223372036854775808, 0.1, 60000.0, false, null]
})";

// What toText writes for everyKind. Known keys come first in a fixed order, and the unknown keys
// of media, transcript and ai are dropped. The top-level unknown keys follow ai in read order.
// Each segment's known keys come first, with state "kept" and title null filled in. Numbers in
// extension data keep their written form, so 60000.0 stays a decimal and the largest unsigned
// 64-bit value stays whole.
constexpr const char* everyKindWritten = R"({
  "specVersion": "0.1",
  "generator": "brimloft/0.1.0",
  "media": {
    "file": "Take 1.mov",
    "durationMs": 60000
  },
  "segments": [
    {
      "id": "seg_01",
      "sourceInMs": 0,
      "sourceOutMs": 5000,
      "state": "kept",
      "title": "Intro",
      "color": "red",
      "tags": [
        "a",
        1,
        2.5,
        null,
        true
      ]
    },
    {
      "id": "seg_02",
      "sourceInMs": 5000,
      "sourceOutMs": 9000,
      "state": "kept",
      "title": null,
      "x": {
        "deep": [
          1,
          {
            "k": "v"
          }
        ]
      }
    },
    {
      "id": "seg_03",
      "sourceInMs": 9000,
      "sourceOutMs": 60000,
      "state": "deleted",
      "title": null
    }
  ],
  "order": [
    "seg_01",
    "seg_02",
    "ghost"
  ],
  "transcript": {
    "cues": [
      {
        "segId": "seg_01",
        "startMs": 100,
        "endMs": 900,
        "text": "Hi \"you\" — ünï 🎬"
      },
      {
        "segId": "seg_02",
        "startMs": 6000,
        "endMs": 7000,
        "text": "later"
      }
    ]
  },
  "chapters": [
    {
      "atMs": 0,
      "title": "Start"
    },
    {
      "atMs": 4000,
      "title": "Middle"
    }
  ],
  "ai": {
    "title": "Q&A <Live>"
  },
  "createdAt": "2025-02-03T09:05:07.123Z",
  "recording": {
    "capture": "display",
    "video": {
      "width": 1920,
      "height": 1080
    },
    "pauses": [
      {
        "atMs": 5000
      }
    ],
    "scraps": []
  },
  "handoff": {
    "exports": [
      {
        "kind": "file",
        "path": "/m/x.mp4",
        "renderedAt": "2025-02-03T09:05:07.123Z"
      }
    ]
  },
  "numbers": [
    18446744073709551615,
    -9223372036854775808,
    0.1,
    60000.0,
    false,
    null
  ]
})";

TEST(SidecarTest, EveryKindOfKeyRoundTripsInOrder) {
    Sidecar sidecar = Sidecar::parse(everyKind);
    // seg_02 had no state or title, so the defaults are filled in on read.
    EXPECT_EQ(sidecar.segments[1].state, "kept");
    EXPECT_FALSE(sidecar.segments[1].title.has_value());
    EXPECT_EQ(sidecar.order, (std::vector<std::string>{"seg_01", "seg_02", "ghost"}))
        << "order ids are not checked against the segments when read";
    EXPECT_EQ(sidecar.aiTitle, "Q&A <Live>");
    EXPECT_EQ(sidecar.toText(), everyKindWritten);
    // Both the indented and the compact text read back to an equal sidecar.
    EXPECT_EQ(Sidecar::parse(sidecar.toText()), sidecar);
    EXPECT_EQ(Sidecar::parse(sidecar.toCompactText()), sidecar);
    EXPECT_EQ(sidecar.toCompactText().find('\n'), std::string::npos);

    // Keys added later go after the ones read; a reserved name in `extra` never shadows a field.
    sidecar.extra["aiSummary"] = Json{{"provider", "byo-claude"}};
    // The written "media" and the segment's written "id" come from the fields. The copies in extra
    // are left out, as the assertions below show.
    sidecar.extra["media"] = "shadow";
    sidecar.segments[0].extra["id"] = "shadow";
    const Json written = sidecar.toJson();
    std::vector<std::string> keys;
    for (const auto& [key, value] : written.items()) {
        keys.push_back(key);
    }
    // The new aiSummary goes last, and the extra media key adds no second entry.
    EXPECT_EQ(keys, (std::vector<std::string>{"specVersion", "generator", "media", "segments",
                                              "order", "transcript", "chapters", "ai", "createdAt",
                                              "recording", "handoff", "numbers", "aiSummary"}));
    EXPECT_EQ(written["media"]["file"], "Take 1.mov");
    EXPECT_EQ(written["segments"][0]["id"], "seg_01");
}

// The file text is written straight from the records; it must be exactly what the JSON library
// makes of `toJson()`, whatever the strings hold.
TEST(SidecarTest, TextIsTheLibrarysEncodingOfTheObject) {
    // Plain, escaped and control text, an embedded NUL, valid UTF-8, and byte sequences that are
    // not valid UTF-8 in several ways. Each string is put in every text field and used as an
    // extension name, so every writing path sees it.
    std::vector<std::string> strings = {"",
                                        "plain",
                                        "quote \" backslash \\ slash /",
                                        "\b\f\n\r\t",
                                        std::string("nul\0x", 5),
                                        "\x01\x1f\x7f",
                                        "ü € 🎬",
                                        "\xC3",
                                        "caf\xE9 ok",
                                        "\xE2\x82",
                                        "\xED\xA0\x80",
                                        "\xF4\x90\x80\x80",
                                        "\xC0\xAF",
                                        "\xFF\xFE",
                                        "a\xF0\x9F\x8E",
                                        "\xE0\x80\x80"};
    Sidecar sidecar = Sidecar::parse(everyKind);
    for (std::size_t i = 0; i < strings.size(); ++i) {
        const std::string& text = strings[i];
        sidecar.segments.push_back({.id = text,
                                    .sourceInMs = 1,
                                    .sourceOutMs = 2,
                                    .state = text,
                                    .title = text,
                                    .extra = {{text, text}}});
        sidecar.order.push_back(text);
        sidecar.cues.push_back({.segId = text, .startMs = -1, .endMs = INT64_MAX, .text = text});
        sidecar.chapters.push_back({.atMs = INT64_MIN, .title = text});
        // Numbered: several of the names are alike once their bad bytes are replaced, and the
        // writer refuses a record whose names would stand twice in the file.
        sidecar.extra[std::to_string(i) + text] =
            Json{{"nested", Json::array({text, Json::object(), Json::array()})}};
    }
    sidecar.generator = strings[2];
    sidecar.file = strings[6];
    sidecar.aiTitle = strings[8];
    sidecar.extra["empty"] = Json::object();
    const auto replace = Json::error_handler_t::replace;
    // The expected text is the library's dump with indent 2, ensure_ascii off and invalid bytes
    // replaced. The compact form uses indent -1.
    EXPECT_EQ(sidecar.toText(), sidecar.toJson().dump(2, ' ', false, replace));
    EXPECT_EQ(sidecar.toCompactText(), sidecar.toJson().dump(-1, ' ', false, replace));
    const Sidecar bare{.file = "a.mov"};
    // A sidecar holding only ASCII text matches the library's default dump.
    EXPECT_EQ(bare.toText(), bare.toJson().dump(2));
}

TEST(SidecarTest, BuiltInMemoryMatchesWhatIsRead) {
    const Sidecar built{
        .generator = "brimloft/0.1.0",
        .file = "Take.mov",
        .durationMs = 8000,
        .segments = {Segment{.id = "seg_01", .sourceInMs = 0, .sourceOutMs = 3000},
                     Segment{.id = "seg_02",
                             .sourceInMs = 3000,
                             .sourceOutMs = 8000,
                             .state = "deleted",
                             .extra = {{"reason", "scrap-last-10"}}}},
        .order = {"seg_01"},
        .extra = {{"createdAt", "2025-02-03T09:05:07.123Z"}},
    };
    // The segment key "reason" is unknown, so it lands in that segment's extra and matches the
    // built value.
    const Sidecar read = Sidecar::parse(R"({
      "generator": "brimloft/0.1.0", "media": {"file": "Take.mov", "durationMs": 8000},
      "segments": [{"id": "seg_01", "sourceInMs": 0, "sourceOutMs": 3000},
                   {"id": "seg_02", "sourceInMs": 3000, "sourceOutMs": 8000, "state": "deleted",
                    "reason": "scrap-last-10"}],
      "order": ["seg_01"], "createdAt": "2025-02-03T09:05:07.123Z"})");
    EXPECT_EQ(read, built);
    // The toJson and fromJson of each part round trip on their own.
    EXPECT_EQ(Segment::fromJson(built.segments[1].toJson()), built.segments[1]);
    const TranscriptCue cue{.segId = "seg_01", .startMs = 1, .endMs = 2, .text = "x"};
    EXPECT_EQ(TranscriptCue::fromJson(cue.toJson()), cue);
    const Chapter chapter{.atMs = 7, .title = "c"};
    EXPECT_EQ(Chapter::fromJson(chapter.toJson()), chapter);
}

TEST(SidecarTest, AcceptsTheWholeRangeOfValues) {
    struct Case {
        const char* media;
        std::int64_t durationMs;
    };
    // Durations from 0 to INT64_MAX are read, and -0 is an integer zero.
    const Case cases[] = {
        {R"({"file": "a.mov", "durationMs": 60000})", 60000},
        {R"({"file": "a.mov", "durationMs": 9223372036854775807})", INT64_MAX},
        {R"({"file": "a.mov", "durationMs": 0})", 0},
        {R"({"file": "a.mov", "durationMs": -0})", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Sidecar::parse(std::string(R"({"media": )") + c.media + "}").durationMs,
                  c.durationMs)
            << c.media;
    }
    // A null for any optional value reads as its default.
    const Sidecar nulls = Sidecar::parse(R"({
      "generator": null, "media": {"file": "a.mov", "durationMs": 1}, "segments": null,
      "order": null, "transcript": {"cues": null}, "chapters": null, "ai": {"title": null}})");
    EXPECT_EQ(nulls.generator, "unknown");
    EXPECT_FALSE(nulls.aiTitle.has_value());
    // Whatever specVersion holds, even an object, the writer puts "0.1".
    EXPECT_EQ(Sidecar::parse(R"({"media": {"file": "a.mov", "durationMs": 1},
                                 "transcript": null, "ai": null, "specVersion": {"x": 1}})")
                  .toJson()["specVersion"],
              "0.1");
    const Segment segment =
        Segment::fromJson(Json::parse(R"({"id": "s", "sourceInMs": 5, "sourceOutMs": 5,
                                          "state": null, "title": null})"));
    EXPECT_EQ(segment.state, "kept");
    EXPECT_EQ(segment.sourceOutMs, 5) << "an empty segment is a length of zero, not an error";
    // Bounds may lie before the movie's start. Only an out point before the in point is refused.
    const Segment beforeTheMovie =
        Segment::fromJson(Json::parse(R"({"id": "s", "sourceInMs": -40, "sourceOutMs": -20})"));
    EXPECT_EQ(beforeTheMovie.sourceInMs, -40) << "only the length must not be negative";
}

// Values that would give a negative length are refused as the file is read, not when a cut is
// measured from them.
TEST(SidecarTest, RefusesNegativeLengths) {
    struct Case {
        const char* text;
        const char* fragment;
    };
    // The last case has its in point at INT64_MAX and its out point at INT64_MIN. Its error names
    // the bound order, which holds even where out minus in would not fit in 64 bits.
    const Case cases[] = {
        {R"({"media": {"file": "a.mov", "durationMs": -1}})",
         "\"media\".\"durationMs\" is negative"},
        {R"({"media": {"file": "a.mov", "durationMs": -9223372036854775808}})",
         "\"media\".\"durationMs\" is negative"},
        {R"({"media": {"file": "a.mov", "durationMs": 9},
             "segments": [{"id": "a", "sourceInMs": 0, "sourceOutMs": 5},
                          {"id": "b", "sourceInMs": 5, "sourceOutMs": 4}]})",
         "\"segments\"[1].\"sourceOutMs\" lies before its \"sourceInMs\""},
        {R"({"media": {"file": "a.mov", "durationMs": 9},
             "segments": [{"id": "a", "sourceInMs": 9223372036854775807,
                           "sourceOutMs": -9223372036854775808}]})",
         "\"segments\"[0].\"sourceOutMs\" lies before"},
    };
    for (const Case& c : cases) {
        expectFormatError([&] { Sidecar::parse(c.text); }, c.fragment, c.text);
    }
    // A segment read on its own names its fields with the prefix "segment." instead of a list
    // index.
    expectFormatError(
        [] {
            Segment::fromJson(Json{{"id", "s"}, {"sourceInMs", 2}, {"sourceOutMs", 1}});
        },
        "segment.\"sourceOutMs\" lies before", "segment alone");
}

// Numbers the parser cannot hold at all must come out as the reader's own error, never as the
// JSON library's, wherever in the document they stand.
TEST(SidecarTest, NumbersTooLargeToReadAreAFormatError) {
    // A 100000-digit integer and exponents beyond the double range cannot be held by the parser.
    // That is true whether they stand in durationMs, in a segment or deep in extension data.
    const std::string hugeInteger(100000, '7');
    const std::string media = R"({"media": {"file": "a.mov", "durationMs": )";
    const std::string cases[] = {
        media + "1e400}}",
        media + "-1e400}}",
        media + hugeInteger + "}}",
        media + "-" + hugeInteger + "}}",
        media + R"(1}, "extension": {"deep": [1, 2, 1e999]}})",
        media + "1}, \"extension\": " + hugeInteger + "}",
        media + R"(1}, "segments": [{"id": "a", "sourceInMs": 0, "sourceOutMs": 1e400}]})",
    };
    for (const std::string& text : cases) {
        expectFormatError([&] { Sidecar::parse(text); }, "is too large to be read",
                          text.substr(0, 80));
    }
    // The largest and smallest numbers the parser holds still read.
    const Sidecar edge = Sidecar::parse(
        media + R"(1}, "x": [1.7976931348623157e308, 4.9e-324, 18446744073709551615]})");
    EXPECT_EQ(edge.extra["x"][2].get<std::uint64_t>(), UINT64_MAX);
}

// The reader builds objects itself; it must give the tree the JSON library gives, repeated keys
// included, for small objects and for ones large enough to be indexed.
TEST(SidecarTest, ObjectsReadAsTheLibraryReadsThem) {
    const std::string media = R"("media": {"file": "a.mov", "durationMs": 1})";
    // Builds an object with keys k<count> down to k1 holding 0 upward, then the repeat members.
    // For example, membersText(7, "\"k3\": \"again\"") repeats k3, which first stands fifth with
    // value 4.
    const auto membersText = [](int count, const std::string& repeat) {
        std::string text = "{";
        for (int i = 0; i < count; ++i) {
            text += "\"k" + std::to_string(count - i) + "\": " + std::to_string(i) + ", ";
        }
        return text + repeat + "}";
    };
    // Seven, eight and two hundred members, with repeats placed late, cover small and large
    // objects. The last entry holds arrays with every value type.
    const std::string extensions[] = {
        "{}",
        R"({"a": 1, "a": 2})",
        R"({"b": 1, "a": [1, {"c": null, "c": true}], "b": {"x": "y"}})",
        membersText(7, R"("k3": "again")"),
        membersText(8, R"("k8": "again")"),
        membersText(200, R"("k1": "again", "k150": [], "new": 0)"),
        R"([[], {}, [{}], "", -0, 0.5, true, false, null])",
    };
    for (const std::string& extension : extensions) {
        SCOPED_TRACE(extension.substr(0, 60));
        // x2 follows x, so the object under test is never the last member.
        const std::string text = "{" + media + ", \"x\": " + extension + ", \"x2\": 1}";
        const Sidecar read = Sidecar::parse(text);
        const Json expected = Json::parse(text);
        EXPECT_EQ(read.extra["x"], expected["x"]);
        EXPECT_EQ(read.extra["x"].dump(), expected["x"].dump()) << "member order";
    }
    // Repeated keys at the top: the last value in the first place, as the library does it.
    const Sidecar repeated = Sidecar::parse(
        R"({"z": 1, "media": {"file": "a.mov", "durationMs": 1}, "y": 2, "z": 3,
            "media": {"file": "b.mov", "durationMs": 5}})");
    // The second media object replaces the first, and media is never kept in extra.
    EXPECT_EQ(repeated.file, "b.mov");
    EXPECT_EQ(repeated.extra.dump(), R"({"z":3,"y":2})");
}

// A sidecar with many keys (an extension record that grew, or a file made to slow the library
// down) reads and writes back byte for byte, keys in their order.
TEST(SidecarTest, ManyKeysRoundTripInOrder) {
    Sidecar sidecar = Sidecar::parse(everyKind);
    Json wide = Json::object();
    // Keys are added in descending name order, so a reader that sorted them would put "key 0"
    // first.
    for (int i = 0; i < 20000; ++i) {
        wide.get_ref<Json::object_t&>().emplace_back("key " + std::to_string(19999 - i), i);
    }
    sidecar.extra["wide"] = wide;
    sidecar.segments[0].extra["wide"] = wide;
    const std::string text = sidecar.toText();
    const Sidecar read = Sidecar::parse(text);
    // Writing what was read gives the same bytes.
    EXPECT_EQ(read.toText(), text);
    EXPECT_EQ(read.extra["wide"].begin().key(), "key 19999");
    EXPECT_EQ(read.segments[0].extra["wide"].size(), 20000u);
}

TEST(SidecarTest, RejectsWrongTypes) {
    struct Case {
        const char* label;
        std::function<void(Json&)> change;
        const char* fragment;  // where the text points
    };
    const Case cases[] = {
        {"media missing", [](Json& d) { d.erase("media"); }, "\"media\" is missing"},
        {"media not object", [](Json& d) { d["media"] = "Take.mov"; },
         "\"media\" is not an object"},
        {"file missing", [](Json& d) { d["media"].erase("file"); }, "\"media\".\"file\""},
        {"file not text", [](Json& d) { d["media"]["file"] = 5; },
         "\"media\".\"file\" is not text"},
        {"duration as decimal", [](Json& d) { d["media"]["durationMs"] = 60000.0; },
         "\"media\".\"durationMs\" is not an integer"},
        {"duration as text", [](Json& d) { d["media"]["durationMs"] = "60000"; }, "durationMs"},
        {"duration beyond int64", [](Json& d) { d["media"]["durationMs"] = 9223372036854775808u; },
         "beyond 64 bits"},
        {"duration null", [](Json& d) { d["media"]["durationMs"] = nullptr; }, "durationMs"},
        {"generator number", [](Json& d) { d["generator"] = 1; }, "\"generator\" is not text"},
        {"segments object", [](Json& d) { d["segments"] = Json::object(); },
         "\"segments\" is not a list"},
        {"segment not object", [](Json& d) { d["segments"][1] = "seg_02"; },
         "\"segments\"[1] is not an object"},
        {"segment without id", [](Json& d) { d["segments"][0].erase("id"); },
         "\"segments\"[0].\"id\" is missing"},
        {"segment id number", [](Json& d) { d["segments"][0]["id"] = 1; },
         "\"segments\"[0].\"id\""},
        {"segment bound decimal", [](Json& d) { d["segments"][1]["sourceInMs"] = 1.5; },
         "\"segments\"[1].\"sourceInMs\""},
        {"segment without out", [](Json& d) { d["segments"][1].erase("sourceOutMs"); },
         "sourceOutMs\" is missing"},
        {"segment state number", [](Json& d) { d["segments"][0]["state"] = 0; },
         "\"state\" is not text"},
        {"segment title list", [](Json& d) { d["segments"][0]["title"] = Json::array(); },
         "\"title\" is not text"},
        {"order text", [](Json& d) { d["order"] = "seg_01"; }, "\"order\" is not a list"},
        {"transcript list", [](Json& d) { d["transcript"] = Json::array(); },
         "\"transcript\" is not an object"},
        {"cues object", [](Json& d) { d["transcript"]["cues"] = Json::object(); },
         "\"cues\" is not a list"},
        {"cue without text", [](Json& d) { d["transcript"]["cues"][0].erase("text"); },
         "\"text\" is missing"},
        {"cue end text", [](Json& d) { d["transcript"]["cues"][0]["endMs"] = "9"; },
         "\"endMs\" is not an integer"},
        {"cue start exponent", [](Json& d) { d["transcript"]["cues"][0]["startMs"] = 1e3; },
         "\"startMs\" is not an integer"},
        {"cue segId null", [](Json& d) { d["transcript"]["cues"][0]["segId"] = nullptr; },
         "\"segId\" is not text"},
        {"chapters object", [](Json& d) { d["chapters"] = Json::object(); },
         "\"chapters\" is not a list"},
        {"chapter number", [](Json& d) { d["chapters"][0] = 0; },
         "\"chapters\"[0] is not an object"},
        {"chapter title null", [](Json& d) { d["chapters"][0]["title"] = nullptr; },
         "\"chapters\"[0].\"title\" is not text"},
        {"chapter without atMs", [](Json& d) { d["chapters"][0].erase("atMs"); },
         "\"atMs\" is missing"},
        {"ai text", [](Json& d) { d["ai"] = "title"; }, "\"ai\" is not an object"},
        {"ai title number", [](Json& d) { d["ai"]["title"] = 1; }, "\"ai\".\"title\" is not text"},
    };
    // Every case changes one value of a valid copy of everyKind, so the error can only come from
    // that change.
    const Json valid = Json::parse(everyKind);
    ASSERT_NO_THROW(Sidecar::fromJson(valid));
    for (const Case& c : cases) {
        Json document = valid;
        c.change(document);
        expectFormatError([&] { Sidecar::fromJson(document); }, c.fragment, c.label);
    }
    // The top level must be an object.
    for (const char* top : {"[]", "\"sidecar\"", "null", "7"}) {
        expectFormatError([&] { Sidecar::parse(top); }, "not a JSON object", top);
    }
    // Integers the parser can only hold as floating point.
    for (const char* duration :
         {"18446744073709551616", "-9223372036854775809", "6e4", "60000.0"}) {
        expectFormatError(
            [&] {
                Sidecar::parse(std::string(R"({"media": {"file": "a.mov", "durationMs": )") +
                               duration + "}}");
            },
            "durationMs", duration);
    }
}

TEST(SidecarTest, MovieNameMustBeAFileBesideTheSidecar) {
    const auto withFile = [](const std::string& file) {
        Json document = Json::parse(everyKind);
        document["media"]["file"] = file;
        return Sidecar::fromJson(document);
    };
    // Refused: empty and dot names, absolute and relative paths, a trailing slash and an embedded
    // NUL. The name must be one plain name.
    for (const std::string& file :
         {std::string(""), std::string("."), std::string(".."), std::string("/etc/passwd"),
          std::string("../Other.mov"), std::string("sub/Take.mov"), std::string("Take.mov/"),
          std::string("Take\0.mov", 9)}) {
        expectFormatError([&] { withFile(file); }, "\"media\".\"file\"", "file '" + file + "'");
    }
    // Dots, spaces, backslashes and non-ASCII letters are allowed in the name.
    for (const std::string file : {"Take 1.mov", "..mov", ".hidden.mov", "a\\b.mov", "ü.mov"}) {
        EXPECT_EQ(withFile(file).file, file);
    }
}

TEST(SidecarTest, NonTextOrderElementIsCountedAndRemembered) {
    const Sidecar sidecar = Sidecar::parse(R"({"media": {"file": "a.mov", "durationMs": 9},
        "segments": [{"id": "s", "sourceInMs": 0, "sourceOutMs": 9}],
        "order": ["s", 7, {"id": "s"}]})");
    // The non-text elements still count as entries. The error is kept for later instead of thrown,
    // and it names index 1, the first bad element.
    EXPECT_EQ(sidecar.order.size(), 3u) << "the library counts the cut's elements";
    ASSERT_TRUE(sidecar.orderTypeError.has_value());
    EXPECT_NE(sidecar.orderTypeError->find("\"order\"[1] is not text"), std::string::npos)
        << *sidecar.orderTypeError;
}

TEST(SidecarTest, TextThatIsNotJsonOrNotUtf8IsAFormatError) {
    const std::string media = R"("media": {"file": "a.mov", "durationMs": 1})";
    struct Case {
        std::string text;
        const char* fragment;
    };
    // Empty, truncated and trailing-comma text is malformed. Bytes inside a string that are not
    // UTF-8 are named as such. 100000 nested brackets are refused for their depth.
    const Case cases[] = {
        {"", "malformed JSON"},
        {"{" + media, "malformed JSON"},
        {"{" + media + ",}", "malformed JSON"},
        {"{" + media + R"(, "x": "caf)" + "\xE9" + "\"}", "not UTF-8"},
        {"{" + media + R"(, "x": ")" + "\xC0\xAF" + "\"}", "not UTF-8"},
        {"{" + media + R"(, "x": ")" + "\xED\xA0\x80" + "\"}", "not UTF-8"},
        {"{" + media + ", \"x\": " + std::string(100000, '[') + std::string(100000, ']') + "}",
         "nested deeper"},
    };
    for (const Case& c : cases) {
        expectFormatError([&] { Sidecar::parse(c.text); }, c.fragment, c.text.substr(0, 60));
    }
    // Brackets inside strings are text, not nesting.
    const Sidecar sidecar =
        Sidecar::parse("{" + media + R"(, "x": ")" + std::string(1000, '[') + R"(\"]"})");
    // 1000 brackets, an escaped quote and a closing bracket, all inside one string, make 1002
    // characters.
    EXPECT_EQ(sidecar.extra["x"].get<std::string>().size(), 1002u);
}

// `depth` lists, one inside the other, around `inner`.
Json nestedLists(int depth, Json inner = "x") {
    // With depth 0, inner is returned as it is.
    for (int i = 0; i < depth; ++i) {
        Json outer = Json::array();
        outer.push_back(std::move(inner));
        inner = std::move(outer);
    }
    return inner;
}

// The writer refuses what the reader would refuse, so that a saved sidecar always opens again: an
// AI answer nested 300 levels deep once made a recording that neither the editor nor the library
// could open.
TEST(SidecarTest, WriterRefusesWhatTheReaderWouldRefuse) {
    struct Case {
        const char* label;
        std::function<void(Sidecar&)> change;
        const char* fragment;
    };
    // Depth counts the top object as level 1, so 256 lists under it make 257 levels. A segment's
    // extra starts at level 3, under the segments list and the segment object, so 254 lists there
    // also reach 257.
    const Case cases[] = {
        {"record 256 levels deep", [](Sidecar& s) { s.extra["aiSummary"] = nestedLists(256); },
         "nested deeper than 256"},
        {"record 300 levels deep",
         [](Sidecar& s) { s.extra["aiSummary"] = Json{{"summary", nestedLists(300)}}; },
         "nested deeper than 256"},
        {"segment record 254 levels deep",
         [](Sidecar& s) { s.segments[0].extra["x"] = nestedLists(254); }, "nested deeper"},
        {"object inside", [](Sidecar& s) { s.extra["x"] = Json{{"k", nestedLists(255)}}; },
         "nested deeper"},
        {"movie name empty", [](Sidecar& s) { s.file.clear(); }, "\"media\".\"file\""},
        {"movie name with a folder", [](Sidecar& s) { s.file = "../Other.mov"; },
         "\"media\".\"file\""},
        {"movie name with a NUL", [](Sidecar& s) { s.file = std::string("a\0.mov", 6); },
         "\"media\".\"file\""},
        {"negative duration", [](Sidecar& s) { s.durationMs = -1; }, "is negative"},
        {"segment ends before it begins",
         [](Sidecar& s) { s.segments[1].sourceOutMs = s.segments[1].sourceInMs - 1; },
         "\"segments\"[1] ends before it begins"},
        {"not a number", [](Sidecar& s) { s.extra["x"] = Json::array({1, NAN}); },
         "not finite"},
        {"infinity in a segment",
         [](Sidecar& s) { s.segments[0].extra["x"] = -std::numeric_limits<double>::infinity(); },
         "not finite"},
        {"binary", [](Sidecar& s) { s.extra["x"] = Json::binary({1, 2, 3}); }, "binary"},
        {"records not an object", [](Sidecar& s) { s.extra = Json::array({1}); },
         "not an object"},
        {"segment records not an object", [](Sidecar& s) { s.segments[2].extra = "x"; },
         "not an object"},
        // Bad bytes are written as U+FFFD: these names would stand twice in the file.
        {"names alike once repaired",
         [](Sidecar& s) {
             s.extra["k\xff"] = 1;
             s.extra["k\xfe"] = 2;
         },
         "two names that read alike"},
        {"a bad name alike a repaired one",
         [](Sidecar& s) {
             s.segments[0].extra["k\xff"] = 1;
             s.segments[0].extra["k\xef\xbf\xbd"] = 2;
         },
         "\"segments\"[0]'s extension records holds two names"},
        {"names alike deeper inside",
         [](Sidecar& s) { s.extra["x"] = Json::array({Json{{"\xc0", 1}, {"\xc1", 2}}}); },
         "two names that read alike"},
    };
    // Each of the three writers must refuse, since toText and toCompactText must not write what
    // toJson would refuse.
    for (const Case& c : cases) {
        Sidecar sidecar = Sidecar::parse(everyKind);
        c.change(sidecar);
        expectFormatError([&] { (void)sidecar.toText(); }, c.fragment, c.label);
        expectFormatError([&] { (void)sidecar.toCompactText(); }, c.fragment, c.label);
        expectFormatError([&] { (void)sidecar.toJson(); }, c.fragment, c.label);
    }
    // Right at the limit the writer writes and the reader reads.
    Sidecar deepest = Sidecar::parse(everyKind);
    deepest.extra["x"] = nestedLists(255);
    deepest.segments[0].extra["x"] = nestedLists(253);
    EXPECT_EQ(Sidecar::parse(deepest.toText()), deepest);
    EXPECT_EQ(Sidecar::parse(deepest.toCompactText()), deepest);
    Sidecar noRecords = Sidecar::parse(everyKind);
    // Null records are written as none and read back as an empty object.
    noRecords.extra = nullptr;
    EXPECT_EQ(Sidecar::parse(noRecords.toText()).extra, Json::object());
}

// Whatever the writer accepts, the reader reads back equal, up to the writer's documented changes
// (U+FFFD for bytes that are not UTF-8, reserved names left out of the records). Arbitrary
// sidecars reach what the reader never makes; the fuzzer runs the same property on its inputs.
TEST(SidecarTest, WhateverTheWriterAcceptsTheReaderReadsBackEqual) {
    // A fixed seed makes every run see the same 3000 inputs.
    std::mt19937 random(27);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<std::size_t> length(0, 600);
    int accepted = 0;
    for (int run = 0; run < 3000; ++run) {
        std::string bytes(length(random), '\0');
        for (char& c : bytes) {
            c = static_cast<char>(byte(random));
        }
        // The support helpers build a sidecar from the bytes and describe any way writing it and
        // reading it back differs.
        const Sidecar sidecar = test::sidecarFromBytes(bytes);
        const std::optional<std::string> fault = test::roundTripFault(sidecar);
        ASSERT_EQ(fault, std::nullopt) << "run " << run;
        // A refusal is allowed. Only sidecars the writer accepts are counted.
        try {
            (void)sidecar.toCompactText();
            ++accepted;
        } catch (const FormatError&) {
        }
    }
    // Most inputs must reach the reader, or the property says little.
    EXPECT_GT(accepted, 300);
}

// Each test gets its own temporary folder. names lists what the folder holds, so a file left
// behind by a write shows up.
class SidecarFileTest : public ::testing::Test {
  protected:
    fs::path file(const std::string& name) const { return folder.file(name); }
    std::vector<std::string> names() const { return folder.names(); }
    test::TempFolder folder;
};

TEST_F(SidecarFileTest, WritesTheIndentedTextAndReadsItBack) {
    Sidecar sidecar = Sidecar::parse(everyKind);
    // The file holds the indented text, byte for byte.
    writeSidecarFile(file("Take 1.showfile.json"), sidecar);
    EXPECT_EQ(readFile(file("Take 1.showfile.json")), everyKindWritten);
    EXPECT_EQ(readSidecarFile(file("Take 1.showfile.json")), sidecar);

    sidecar.segments.pop_back();
    writeSidecarFile(file("Take 1.showfile.json"), sidecar);
    EXPECT_EQ(readSidecarFile(file("Take 1.showfile.json")), sidecar);
    // Writing twice leaves only the one file in the folder.
    EXPECT_EQ(names(), std::vector<std::string>{"Take 1.showfile.json"});
}

// The element is held as an empty id only for counting: writing that back would replace 7 with "".
TEST_F(SidecarFileTest, NonTextOrderElementIsNeverWrittenBack) {
    const std::string original = R"({"media": {"file": "a.mov", "durationMs": 9},
        "segments": [{"id": "s", "sourceInMs": 0, "sourceOutMs": 9}], "order": ["s", 7]})";
    // The text is written as it is, without passing through the writer, so the file can hold a
    // non-text order element.
    replaceFileAtomically(file("a.showfile.json"), original);
    Sidecar sidecar = readSidecarFile(file("a.showfile.json"));
    sidecar.aiTitle = "an edit elsewhere";
    const std::function<void()> writers[] = {
        [&] { writeSidecarFile(file("a.showfile.json"), sidecar); },
        [&] { (void)sidecar.toText(); },
        [&] { (void)sidecar.toCompactText(); },
        [&] { (void)sidecar.toJson(); },
    };
    for (const auto& write : writers) {
        expectFormatError(write, "\"order\"[1] is not text but number", "write");
    }
    // After the refused writes the file is byte for byte as it was, with no other file beside it.
    EXPECT_EQ(readFile(file("a.showfile.json")), original);
    EXPECT_EQ(names(), std::vector<std::string>{"a.showfile.json"});
}

TEST_F(SidecarFileTest, TextThatIsNotUtf8InMemoryIsWrittenReplaced) {
    Sidecar sidecar = Sidecar::parse(R"({"media": {"file": "a.mov", "durationMs": 1}})");
    // Invalid bytes are set in memory, not read from a file.
    sidecar.aiTitle = std::string("caf\xE9 ok");
    sidecar.cues.push_back({.segId = "s", .startMs = 0, .endMs = 1, .text = "\xFF"});
    writeSidecarFile(file("a.showfile.json"), sidecar);
    const Sidecar read = readSidecarFile(file("a.showfile.json"));
    // The bad byte comes back as U+FFFD.
    EXPECT_EQ(read.aiTitle, "caf\xEF\xBF\xBD ok");
    EXPECT_EQ(read.cues[0].text, "\xEF\xBF\xBD");
    EXPECT_EQ(Sidecar::parse(sidecar.toCompactText()).aiTitle, read.aiTitle);
}

TEST_F(SidecarFileTest, ReadErrorsNameTheFile) {
    EXPECT_THROW(readSidecarFile(file("missing.showfile.json")), FileError);
    replaceFileAtomically(file("bad.showfile.json"), "{\"media\": 1}");
    // The message starts with the file's path, then "Invalid sidecar" and the field.
    expectFormatError([&] { readSidecarFile(file("bad.showfile.json")); },
                      "bad.showfile.json\": Invalid sidecar: \"media\" is not an object", "bad");
    replaceFileAtomically(file("torn.showfile.json"), "{\"media\": {\"fi");
    expectFormatError([&] { readSidecarFile(file("torn.showfile.json")); }, "malformed JSON",
                      "torn");
}

// Writes a large sidecar under a file-size limit smaller than it, as on a full disk; exits 3 when
// the write reports the failure.
void writeOnAFullDisk(const fs::path& path) {
    ::signal(SIGXFSZ, SIG_IGN);
    // SIGXFSZ is ignored so that a write past the limit fails with an error instead of ending the
    // process. The 4096-byte limit applies only in the death test's child process, where this
    // function runs.
    const rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    Sidecar big = readSidecarFile(path);
    // A thousand extra cues push the indented text well past 4096 bytes.
    for (int i = 0; i < 1000; ++i) {
        big.cues.push_back({.segId = "seg_01", .startMs = i, .endMs = i + 1, .text = "words"});
    }
    try {
        writeSidecarFile(path, big);
    } catch (const FileError&) {
        // _Exit ends the child at once with the code and skips destructors and exit handlers. Code
        // 3 means the write reported the failure, and 0 means it did not.
        std::_Exit(3);
    }
    std::_Exit(0);
}

TEST_F(SidecarFileTest, FailedWriteLeavesThePreviousSidecarWhole) {
    writeSidecarFile(file("Take.showfile.json"), Sidecar::parse(everyKind));
    EXPECT_EXIT(writeOnAFullDisk(file("Take.showfile.json")), ::testing::ExitedWithCode(3), "");
    // The whole sidecar written before the failed attempt is still there, and no partial or
    // temporary file remains.
    EXPECT_EQ(readFile(file("Take.showfile.json")), everyKindWritten);
    EXPECT_EQ(names(), std::vector<std::string>{"Take.showfile.json"});
}

TEST(SidecarPathsTest, SidecarMovieAndBaseNames) {
    struct Case {
        const char* movie;
        const char* sidecar;
    };
    // The sidecar path is the movie path with its last four characters replaced by
    // ".showfile.json". ".mov" and ".mp4" drop as expected, "/m/clip.webm" loses only "webm", and
    // the three-letter "abc" loses everything.
    const Case cases[] = {
        {"/path/Take.mov", "/path/Take.showfile.json"},
        {"/m/Brimloft/2025-02-03 09.05.07.mp4", "/m/Brimloft/2025-02-03 09.05.07.showfile.json"},
        {"/m/clip.webm", "/m/clip..showfile.json"},  // the last four characters, whatever they are
        {"abc", ".showfile.json"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sidecarPathFor(c.movie), c.sidecar);
    }
    Sidecar sidecar;
    sidecar.file = "Take.mov";
    // The movie sits in the sidecar's folder under the name in file. A bare sidecar name gives
    // "./".
    EXPECT_EQ(moviePathFor("/path/Take.showfile.json", sidecar), "/path/Take.mov");
    EXPECT_EQ(moviePathFor("Take.showfile.json", sidecar), "./Take.mov");
    // recordingBaseName strips the ".showfile.json" suffix and returns any other name whole.
    EXPECT_EQ(recordingBaseName("/path/Take 1.showfile.json"), "Take 1");
    EXPECT_EQ(recordingBaseName("/path/notes.json"), "notes.json");
}

}  // namespace
}  // namespace brimloft
