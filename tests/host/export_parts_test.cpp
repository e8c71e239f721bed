// The export's pure parts: which pictures each range keeps and how each span is written, and
// the H.264 records that let copied and encoded pictures share one track.
#include <gtest/gtest.h>

#include "host/export/export_plan.h"
#include "host/export/h264_stream.h"

namespace brimloft::host {
namespace {

// 30 pictures a second in a 1/15360 time base (512 ticks each), a closed group every 10.
std::vector<PlanFrame> movie(int count, int group = 10) {
    std::vector<PlanFrame> frames;
    for (int i = 0; i < count; ++i) {
        // Picture i starts at i * 512 ticks and lasts 512, and it is a group start only when i is
        // a multiple of group. So with the default of 10, picture 12 starts at 6144 ticks, which
        // is 400 ms.
        frames.push_back({std::int64_t{i} * 512, 512, i % group == 0});
    }
    return frames;
}
// There are 15360 ticks a second, so 512 ticks is exactly 1/30 s. The ms values in the cases
// convert to picture indices through this.
constexpr AVRational kTimeBase{1, 15360};

using Kind = Piece::Kind;

// One planning case: a range in milliseconds, the half-open picture span [begin, end) it should
// keep, and the copy and encode pieces expected to cover that span in order.
struct PlanCase {
    const char* what;
    SourceRange range;
    std::int64_t begin;
    std::int64_t end;
    std::vector<Piece> pieces;
};

TEST(ExportPlanTest, KeepsThePicturesOfEachRangeAndCopiesOnlyWholeGroups) {
    const std::vector<PlanFrame> frames = movie(50);  // 1666 ms; groups start at 0, 10, 20, 30, 40
    // Ends are exclusive. 1200 ms is where picture 36 starts, so 36 is not kept. Inside [12, 36)
    // only [20, 30) is a whole group, so only that piece is copied. In "across one group start
    // only", group 20 starts inside [15, 24) but is not finished by 24, so everything is encoded.
    const std::vector<PlanCase> cases{
        {"on group starts", {0, 1000}, 0, 30, {{Kind::copy, 0, 30}}},
        {"off group starts",
         {400, 1200},
         12,
         36,
         {{Kind::encode, 12, 20}, {Kind::copy, 20, 30}, {Kind::encode, 30, 36}}},
        // 401 ms lies between pictures 12 (400 ms) and 13 (433.3 ms): the first kept is 13.
        {"start between pictures",
         {401, 1000},
         13,
         30,
         {{Kind::encode, 13, 20}, {Kind::copy, 20, 30}}},
        {"inside one group", {350, 600}, 11, 18, {{Kind::encode, 11, 18}}},
        {"across one group start only", {500, 800}, 15, 24, {{Kind::encode, 15, 24}}},
        {"to the very end", {1200, 99000}, 36, 50, {{Kind::encode, 36, 40}, {Kind::copy, 40, 50}}},
        {"one picture", {1000, 1001}, 30, 31, {{Kind::encode, 30, 31}}},
    };
    for (const PlanCase& item : cases) {
        // The true lets whole groups be copied. Each case passes a single range, so exactly one
        // plan must come back.
        const std::vector<RangePlan> plan = planRanges(frames, kTimeBase, {item.range}, true);
        ASSERT_EQ(plan.size(), 1u) << item.what;
        EXPECT_EQ(plan[0].begin, item.begin) << item.what;
        EXPECT_EQ(plan[0].end, item.end) << item.what;
        // Output time is derived from picture indices. For "off group starts", firstPts is 12 *
        // 512 = 6144 and length is (36 - 12) * 512 = 12288.
        EXPECT_EQ(plan[0].firstPts, item.begin * 512) << item.what;
        EXPECT_EQ(plan[0].length, (item.end - item.begin) * 512) << item.what;
        ASSERT_EQ(plan[0].pieces.size(), item.pieces.size()) << item.what;
        for (std::size_t i = 0; i < item.pieces.size(); ++i) {
            EXPECT_EQ(plan[0].pieces[i].kind, item.pieces[i].kind) << item.what << " piece " << i;
            EXPECT_EQ(plan[0].pieces[i].begin, item.pieces[i].begin) << item.what << " piece " << i;
            EXPECT_EQ(plan[0].pieces[i].end, item.pieces[i].end) << item.what << " piece " << i;
        }
    }
}

TEST(ExportPlanTest, RangesFollowEachOtherInListOrderWhateverTheirSourceOrder) {
    const std::vector<PlanFrame> frames = movie(50);
    const std::vector<RangePlan> plan =
        planRanges(frames, kTimeBase,
                   {{1000, 1200}, {0, 200}, {0, 200}, {5000, 6000}, {300, 300}, {100, 700}}, true);
    // The range past the end and the empty one keep nothing and are left out.
    ASSERT_EQ(plan.size(), 4u);
    // Overlapping and repeated ranges each get their own plan in list order. {100, 700} starts at
    // picture 3, because 3 * 1000 / 30 is exactly 100 ms.
    EXPECT_EQ(plan[0].begin, 30);
    EXPECT_EQ(plan[1].begin, 0);
    EXPECT_EQ(plan[2].begin, 0);
    EXPECT_EQ(plan[3].begin, 3);
    // Each plan's outStart must equal the summed lengths of the plans before it. This places the
    // ranges end to end on one output timeline starting at 0.
    std::int64_t out = 0;
    for (const RangePlan& range : plan) {
        EXPECT_EQ(range.outStart, out);
        out += range.length;
    }
}

TEST(ExportPlanTest, EncodesWholeRangesWhenCopyingIsImpossibleOrTheEndIsDamaged) {
    const std::vector<PlanFrame> frames = movie(50);
    // With copying turned off, the same range as "off group starts" becomes one encode piece over
    // [12, 36).
    const auto whole = planRanges(frames, kTimeBase, {{400, 1200}}, false);
    ASSERT_EQ(whole[0].pieces.size(), 1u);
    EXPECT_EQ(whole[0].pieces[0].kind, Kind::encode);
    EXPECT_EQ(whole[0].pieces[0].begin, 12);
    EXPECT_EQ(whole[0].pieces[0].end, 36);

    // A movie cut short: its last group is never copied, even when a range runs to its end.
    const auto damaged = planRanges(frames, kTimeBase, {{0, 99000}}, true, false);
    // The fifth argument marks the end as damaged. The four whole groups [0, 40) still come out as
    // one copy piece, which shows adjacent groups merge. The last group [40, 50) is encoded even
    // though it is whole.
    ASSERT_EQ(damaged[0].pieces.size(), 2u);
    EXPECT_EQ(damaged[0].pieces[0].kind, Kind::copy);
    EXPECT_EQ(damaged[0].pieces[0].end, 40);
    EXPECT_EQ(damaged[0].pieces[1].kind, Kind::encode);
    EXPECT_EQ(damaged[0].pieces[1].end, 50);
}

TEST(ExportPlanTest, RefusesRangesThatEndBeforeTheyStartOrStartBeforeZero) {
    const std::vector<PlanFrame> frames = movie(50);
    // A bad range anywhere in the list makes the whole call throw, even when the ranges before it
    // are valid.
    EXPECT_THROW(planRanges(frames, kTimeBase, {{0, 100}, {500, 400}}, true), ArgumentError);
    EXPECT_THROW(planRanges(frames, kTimeBase, {{-1, 100}}, true), ArgumentError);
}

// An SPS of id 0 and a PPS of id 0 as x264 writes them (High profile, 320x240).
const std::string kSps(
    "\x67\x64\x00\x0d\xac\xd9\x41\x41\xfb\x01\x10\x00\x00\x03\x00\x10\x00\x00"
    "\x03\x03\xc0\xf1\x42\x99\x60",
    25);
const std::string kPps("\x68\xeb\xe3\xcb\x22\xc0", 6);

TEST(H264StreamTest, AvcConfigKeepsSeveralParameterSetsAndItsTail) {
    AvcConfig config;
    config.profile = 100;
    config.compatibility = 0;
    config.level = 13;
    config.sequenceSets = {kSps};
    config.pictureSets = {kPps};
    // The tail holds bytes that follow the parameter sets; the round trip must return them byte
    // for byte.
    config.tail = std::string("\xfd\xf8\xf8\x00", 4);
    const auto parsed = AvcConfig::parse(config.serialize());
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->sequenceSets, config.sequenceSets);
    EXPECT_EQ(parsed->pictureSets, config.pictureSets);
    EXPECT_EQ(parsed->tail, config.tail);
    // lengthSize is never set above, yet the parsed record reports 4. This matches the 4-byte
    // length prefixes used elsewhere in these tests.
    EXPECT_EQ(parsed->lengthSize, 4);

    config.sequenceSets.push_back(std::string("\x67\x64\x00\x0d\xac\x2c\xa5", 7));
    config.pictureSets.push_back(std::string("\x68\x4b\xf8", 3));
    const auto two = AvcConfig::parse(config.serialize());
    ASSERT_TRUE(two.has_value());
    EXPECT_EQ(two->sequenceSets.size(), 2u);
    EXPECT_EQ(two->pictureSets.size(), 2u);

    // A start-code stream is rejected, and so is a real record cut to 12 bytes. Neither is parsed
    // in part.
    EXPECT_FALSE(AvcConfig::parse(std::string("\x00\x00\x00\x01\x67", 5)).has_value());
    std::string cut = config.serialize();
    cut.resize(12);
    EXPECT_FALSE(AvcConfig::parse(cut).has_value());
}

TEST(H264StreamTest, ReadsParameterSetIds) {
    EXPECT_EQ(sequenceSetId(kSps), 0);
    EXPECT_EQ(pictureSetId(kPps), 0);
    // ue(v) 3 is 00100, ue(v) 1 is 010.
    EXPECT_EQ(sequenceSetId(std::string("\x67\x64\x00\x0d\x20", 5)), 3);
    EXPECT_EQ(pictureSetId(std::string("\x68\x40", 2)), 1);
    // Two bytes end before the id field, so no id is returned.
    EXPECT_FALSE(sequenceSetId(std::string("\x67\x64", 2)).has_value());
}

TEST(H264StreamTest, StartCodesBecomeLengths) {
    const std::string annexB(
        "\x00\x00\x00\x01\x67\xaa\x00\x00\x01\x68\xbb\xcc\x00\x00\x00\x01\x65\x01", 18);
    const auto units =
        annexBUnits(reinterpret_cast<const std::uint8_t*>(annexB.data()), annexB.size());
    // Both 4-byte and 3-byte start codes split units. lengthPrefixed then writes each unit's size
    // as 4 big-endian bytes before it: sizes 2, 3 and 2 give 7 payload bytes plus 12 prefix bytes,
    // 19 in all.
    ASSERT_EQ(units.size(), 3u);
    EXPECT_EQ(units[0], std::string("\x67\xaa", 2));
    EXPECT_EQ(units[1], std::string("\x68\xbb\xcc", 3));
    EXPECT_EQ(units[2], std::string("\x65\x01", 2));
    EXPECT_EQ(
        lengthPrefixed(units),
        std::string("\x00\x00\x00\x02\x67\xaa\x00\x00\x00\x03\x68\xbb\xcc\x00\x00\x00\x02\x65\x01",
                    19));
}

// An access unit of length-prefixed NAL units.
std::string accessUnit(const std::vector<std::string>& units) {
    return lengthPrefixed(units);
}

// An SEI unit carrying user data with `text`, as x264 writes its settings.
std::string userDataSei(const std::string& text) {
    const std::string payload = std::string(16, '\x5a') + text + std::string(1, '\0');
    // The payload size is written as a single byte, which holds only while the payload stays under
    // 255 bytes. The header, settings text and 17 fixed bytes here stay well below that.
    return std::string("\x06\x05", 2) + static_cast<char>(payload.size()) + payload + "\x80";
}

TEST(H264StreamTest, ReadsTheRateFactorX264WasSetTo) {
    const std::string head = "x264 - core 164 r3095 - H.264/MPEG-4 AVC codec - options: cabac=1 ";
    const std::string slice("\x65\x88\x84\x00", 4);
    struct Case {
        const char* what;
        std::string unit;
        std::optional<double> factor;
    };
    // The cases expect a factor only for rc=crf inside an SEI user-data unit that begins with the
    // x264 header. crf_max must not be read as crf, and a value out of range or not a number gives
    // nothing. "a length past the end" claims a 256-byte unit that the data does not hold.
    const std::vector<Case> cases{
        {"constant rate factor",
         accessUnit({userDataSei(head + "rc=crf mbtree=1 crf=23.0 qcomp=0.60"), slice}), 23.0},
        {"a fractional one, after other units",
         accessUnit({std::string("\x09\xf0", 2),
                     userDataSei(head + "crf_max=30.0 rc=crf mbtree=1 crf=18.5 qcomp=0.60"),
                     slice}),
         18.5},
        {"average bit rate",
         accessUnit({userDataSei(head + "rc=abr mbtree=1 bitrate=2000"), slice}), std::nullopt},
        {"constant quantiser", accessUnit({userDataSei(head + "rc=cqp mbtree=0 qp=23"), slice}),
         std::nullopt},
        {"another encoder's user data", accessUnit({userDataSei("rc=crf crf=23.0"), slice}),
         std::nullopt},
        {"the text outside an SEI unit",
         accessUnit({std::string("\x0c") + head + "rc=crf crf=23.0 ", slice}), std::nullopt},
        {"no SEI", accessUnit({slice}), std::nullopt},
        {"a length past the end",
         std::string("\x00\x00\x01\x00", 4) + userDataSei(head + "rc=crf crf=23.0 "), std::nullopt},
        {"a rate factor out of x264's range",
         accessUnit({userDataSei(head + "rc=crf mbtree=1 crf=60.0 qcomp=0.60"), slice}),
         std::nullopt},
        {"a rate factor that is no number",
         accessUnit({userDataSei(head + "rc=crf mbtree=1 crf=high"), slice}), std::nullopt},
    };
    // x264RateFactor takes a whole access unit, so it must find the SEI among other units, such as
    // the leading one in the fractional case.
    for (const Case& item : cases) {
        EXPECT_EQ(x264RateFactor(item.unit), item.factor) << item.what;
    }
}

}  // namespace
}  // namespace brimloft::host
