// The assist's prompt text and the checks on the model's answer, as tables: rounding, stamps,
// fences, titles, chapters and the failures; then what an answer does to a sidecar.
#include <gtest/gtest.h>

#include <chrono>

#include "ai_assist/ai_assist.h"
#include "base/errors.h"

namespace brimloft {
namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono;

// The table pins assistSeconds to rounding halves away from zero: 12499 ms gives 12 and 12500
// gives 13, while -500 gives -1 rather than 0, so a negative length rounds the same way a positive
// one does.
TEST(AssistPromptTest, LengthIsRoundedHalvesAwayFromZero) {
    const std::vector<std::pair<std::int64_t, std::int64_t>> table = {
        {0, 0},      {499, 0},    {500, 1},        {12499, 12},
        {12500, 13}, {60000, 60}, {3599999, 3600}, {-500, -1},
    };
    for (const auto& [totalMs, seconds] : table) {
        EXPECT_EQ(assistSeconds(totalMs), seconds) << totalMs;
    }
}

// Where the last digit falls on a half, the binary value decides. For example, 1235 gives "1.24"
// but 1005 gives "1.00", because the double nearest 1.005 lies just under the half while the one
// nearest 1.235 lies just over it.
TEST(AssistPromptTest, StampsHaveExactlyTwoDecimals) {
    // Rounded from the exact binary value of ms / 1000, as a fixed two-decimal text is.
    const std::vector<std::pair<std::int64_t, std::string>> table = {
        {0, "0.00"},    {1234, "1.23"},       {1235, "1.24"}, {5, "0.01"},
        {15, "0.01"},   {25, "0.03"},         {999, "1.00"},  {1005, "1.00"},
        {2675, "2.67"}, {3600000, "3600.00"}, {10, "0.01"},   {123456789, "123456.79"},
    };
    for (const auto& [startMs, stamp] : table) {
        EXPECT_EQ(assistStamp(startMs), stamp) << startMs;
    }
}

// The header's length comes from assistSeconds of the total, so 62500 ms reads as 63 seconds. Each
// cue becomes "[stamp s] words" on its own line, with no newline after the last, and 61005 ms
// stamps as "61.01".
TEST(AssistPromptTest, TheUserMessage) {
    const std::vector<OutputCue> cues = {
        {.startMs = 0, .endMs = 900, .text = "Hi, this is the demo."},
        {.startMs = 1234, .endMs = 3000, .text = "First we open the settings."},
        {.startMs = 61005, .endMs = 62000, .text = "Done."},
    };
    EXPECT_EQ(assistPrompt(cues, 62500),
              "Transcript of a 63-second screen recording (timestamps are seconds from the "
              "start):\n\n"
              "[0.00s] Hi, this is the demo.\n"
              "[1.23s] First we open the settings.\n"
              "[61.01s] Done.");
    // With no cues the header and its blank line still stand, and nothing follows them.
    EXPECT_EQ(assistPrompt({}, 12499),
              "Transcript of a 12-second screen recording (timestamps are seconds from the "
              "start):\n\n");
}

// The system prompt is one line, and its opening and closing words are fixed.
TEST(AssistPromptTest, TheSystemPromptIsOneLine) {
    EXPECT_EQ(kAssistSystemPrompt.find('\n'), std::string_view::npos);
    EXPECT_TRUE(kAssistSystemPrompt.starts_with("You title screen recordings. Reply with ONLY"));
    EXPECT_TRUE(kAssistSystemPrompt.ends_with("strictly increasing, within the duration."));
}

// The surrounding white space is trimmed, including no-break and ideographic spaces. The opening
// fence line goes whatever its tag or the tag's case, and the last closing fence goes with
// everything after it. That is why a fence inside a JSON string survives, and why "then ``` more"
// cuts at its own fence. A one-line fence keeps its opening because no newline ends it, and words
// before the fence leave the reply whole.
TEST(StripFencesTest, Table) {
    const std::vector<std::pair<std::string, std::string>> table = {
        {R"({"title":"A"})", R"({"title":"A"})"},
        {"  \n{\"title\":\"A\"}\n\n ", R"({"title":"A"})"},
        {"```json\n{\"title\":\"A\"}\n```", R"({"title":"A"})"},
        {"```\n{\"title\":\"A\"}\n```\n", R"({"title":"A"})"},
        {"\n ```JSON  \n{\"a\":1}\n```  ", R"({"a":1})"},
        {"```json\n{\"a\":1}\n``` and then some words", R"({"a":1})"},
        {"```json\n{\"a\":\"```\"}\n```", R"({"a":"```"})"},
        {"```json\n{\"a\":1}\n```\nthen ``` more", "{\"a\":1}\n```\nthen"},  // at the last
        {"```json\n{\"a\":1}", R"({"a":1})"},                                // no closing fence
        {"```{\"a\":1}```", "```{\"a\":1}"},  // one line: the opening stays
        {"```", ""},
        {"Here you go:\n```json\n{}\n```", "Here you go:\n```json\n{}\n```"},
        {"\u00A0```json\n{}\n```\u3000", "{}"},  // any white space around it
    };
    // On a mismatch the reply is streamed so the failing row can be seen.
    for (const auto& [reply, stripped] : table) {
        EXPECT_EQ(stripFences(reply), stripped) << reply;
    }
}

// assistTitle trims any white space, Unicode spaces included. A title that is blank, empty, null
// or absent gives none.
TEST(AssistTitleTest, Table) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> table = {
        {R"({"title": "Setting up the build"})", "Setting up the build"},
        {R"({"title": "  Padded title \n"})", "Padded title"},
        {R"({"title": "\u00a0Wide\u3000"})", "Wide"},
        {R"({"title": "   "})", std::nullopt},
        {R"({"title": ""})", std::nullopt},
        {R"({"title": null})", std::nullopt},
        {R"({})", std::nullopt},
    };
    for (const auto& [answer, title] : table) {
        EXPECT_EQ(assistTitle(Json::parse(answer)), title) << answer;
    }
}

// Each case pairs a chapters list, as JSON text, with the chapters expected back in milliseconds.
TEST(AssistChaptersTest, Table) {
    struct Case {
        std::string chapters;
        std::vector<Chapter> kept;
    };
    // Seconds become milliseconds rounded half up, and a chapter is kept only where that time lies
    // in [0, duration). So -0.0004 s rounds to 0 and stays, while 59.9995 s rounds to 60000, the
    // end itself, and goes. Entries with a wrong type or a missing field are dropped one by one,
    // as are values too large for a 64-bit count. Kept titles are trimmed, but the given order and
    // any repeated time stay as they are: 30, 5, 5.
    const std::vector<Case> table = {
        {R"([{"atSeconds": 0, "title": "Intro"}, {"atSeconds": 10.5, "title": "Setup"},
             {"atSeconds": 99999, "title": "Beyond"}])",
         {{0, "Intro"}, {10500, "Setup"}}},
        {R"([{"atSeconds": -1, "title": "Before"}, {"atSeconds": -0.0004, "title": "Rounds to 0"}])",
         {{0, "Rounds to 0"}}},
        {R"([{"atSeconds": 59.9994, "title": "Last ms"}, {"atSeconds": 59.9995, "title": "Rounds to the end"},
             {"atSeconds": 60, "title": "At the end"}])",
         {{59999, "Last ms"}}},
        {R"([{"atSeconds": 0.0005, "title": "Half up"}, {"atSeconds": 0.0015, "title": "Half again"}])",
         {{1, "Half up"}, {2, "Half again"}}},
        {R"([{"atSeconds": "12", "title": "Text time"}, {"atSeconds": 3, "title": 4},
             {"title": "No time"}, {"atSeconds": 5}, {"atSeconds": null, "title": "Null"},
             {"atSeconds": 6, "title": "Kept"}])",
         {{6000, "Kept"}}},
        {R"([{"atSeconds": 1e300, "title": "Huge"}, {"atSeconds": -1e300, "title": "Tiny"},
             {"atSeconds": 18446744073709551615, "title": "Too big"},
             {"atSeconds": 9223372036854775807, "title": "Max"}])",
         {}},
        {R"([{"atSeconds": 30, "title": "  Later  "}, {"atSeconds": 5, "title": ""},
             {"atSeconds": 5, "title": "Again"}])",
         {{30000, "Later"}, {5000, ""}, {5000, "Again"}}},
        {R"([])", {}},
        {R"(null)", {}},
    };
    // Each case's list is wrapped into an answer object under "chapters", with a 60-second cut.
    for (const Case& c : table) {
        const Json answer = Json::parse(R"({"chapters": )" + c.chapters + "}");
        EXPECT_EQ(assistChapters(answer, 60000), c.kept) << c.chapters;
    }
    // An answer without "chapters" keeps none, and a cut of length 0 keeps none because no time
    // lies before its end.
    EXPECT_TRUE(assistChapters(Json::object(), 60000).empty());
    EXPECT_TRUE(
        assistChapters(Json::parse(R"({"chapters": [{"atSeconds": 0, "title": "A"}]})"), 0).empty())
        << "an empty cut keeps no chapter";
}

// Each of these replies must throw a FormatError whose text starts with the given prefix. A fence
// on one line keeps its opening, so the reply is not JSON. The rest fail on shape: the top level
// is not an object, the title is not text, "chapters" is not a list, or a chapter is not an
// object.
TEST(AssistAnswerTest, Failures) {
    struct Case {
        std::string reply;
        std::string text;  // the error's text starts with this
    };
    const std::vector<Case> table = {
        {"I could not find a title.", "AI answer is not JSON: "},
        {"", "AI answer is not JSON: "},
        {"```json {\"title\": \"A\"}```", "AI answer is not JSON: "},
        {R"(["title", "A"])", "AI answer is not a JSON object"},
        {R"("A title")", "AI answer is not a JSON object"},
        {R"({"title": 5})", "AI answer: \"title\" is not text"},
        {R"({"title": ["A"]})", "AI answer: \"title\" is not text"},
        {R"({"title": "A", "chapters": {"atSeconds": 0}})",
         "AI answer: \"chapters\" is not a list"},
        {R"({"title": "A", "chapters": "none"})", "AI answer: \"chapters\" is not a list"},
        {R"({"title": "A", "chapters": [{"atSeconds": 0, "title": "x"}, 3]})",
         "AI answer: a chapter is not an object"},
        {R"({"title": "A", "chapters": [null]})", "AI answer: a chapter is not an object"},
    };
    // A reply that parses counts as a failure. Only FormatError is caught here, so any other
    // exception fails the test by escaping.
    for (const Case& c : table) {
        try {
            parseAssistAnswer(c.reply, 60000);
            ADD_FAILURE() << "accepted: " << c.reply;
        } catch (const FormatError& error) {
            EXPECT_TRUE(std::string(error.what()).starts_with(c.text))
                << c.reply << " gave: " << error.what();
        }
    }
}

// The sidecar starts with an old title, old chapters and an old aiSummary next to an unrelated
// "later" key, so each test can show what an answer replaces and what it leaves.
class ApplyAnswerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        sidecar.aiTitle = "Old title";
        sidecar.chapters = {{0, "Old start"}, {20000, "Old middle"}};
        sidecar.extra = Json::parse(R"({"aiSummary": {"summary": "old"}, "later": 1})");
    }

    Sidecar sidecar;
    // A fixed wall time, down to the millisecond, lets the written generatedAt stamp be compared
    // as exact text.
    const WallTime now = sys_days{year{2025} / March / 4} + 10h + 11min + 12s + 345ms;
};

// The title is trimmed and the chapter past the cut is dropped. The aiSummary record is replaced
// whole by summary, provider and generatedAt, with the time in UTC and its milliseconds. The
// "later" key survives, and the ordered JSON keeps its place after aiSummary.
TEST_F(ApplyAnswerTest, AFullAnswerReplacesTitleSummaryAndChapters) {
    const AssistAnswer answer = parseAssistAnswer(
        "```json\n{\"title\": \" New title \", \"summary\": \"Two sentences. Plain.\", "
        "\"chapters\": [{\"atSeconds\": 0, \"title\": \"Start\"}, "
        "{\"atSeconds\": 10.5, \"title\": \"Build\"}, {\"atSeconds\": 99999, \"title\": "
        "\"X\"}]}\n```",
        60000);
    applyAssistAnswer(sidecar, answer, now);
    EXPECT_EQ(sidecar.aiTitle, "New title");
    EXPECT_EQ(sidecar.chapters, (std::vector<Chapter>{{0, "Start"}, {10500, "Build"}}));
    EXPECT_EQ(sidecar.extra.dump(),
              R"({"aiSummary":{"summary":"Two sentences. Plain.","provider":"byo-claude",)"
              R"("generatedAt":"2025-03-04T10:11:12.345Z"},"later":1})");
}

TEST_F(ApplyAnswerTest, NothingUsableStillRecordsTheSummary) {
    // A blank title, chapters all outside the cut and no summary: the old title and chapters
    // stay, and a new summary record (with null) is written.
    applyAssistAnswer(sidecar,
                      parseAssistAnswer(R"({"title": "  ", "chapters": [{"atSeconds": 61,
                          "title": "Out"}, {"atSeconds": -2, "title": "Out"}]})",
                                        60000),
                      now);
    EXPECT_EQ(sidecar.aiTitle, "Old title");
    EXPECT_EQ(sidecar.chapters, (std::vector<Chapter>{{0, "Old start"}, {20000, "Old middle"}}));
    EXPECT_EQ(
        sidecar.extra["aiSummary"].dump(),
        R"({"summary":null,"provider":"byo-claude","generatedAt":"2025-03-04T10:11:12.345Z"})");
}

// Only text goes where text is meant: a summary of another type (a reply of 300 nested lists once
// made a sidecar the reader refuses) is refused whole, and nothing is applied.
TEST_F(ApplyAnswerTest, TheSummaryIsTextKeptAsGivenAndAnythingElseIsRefused) {
    // The summary is stored exactly as given, with its leading and trailing spaces and its inner
    // newline.
    applyAssistAnswer(sidecar, parseAssistAnswer(R"({"summary": "  Two lines.\nPlain. "})", 60000),
                      now);
    EXPECT_EQ(sidecar.extra["aiSummary"]["summary"], "  Two lines.\nPlain. ");

    // Each refused reply must throw with exactly this message. The snapshot then proves the
    // sidecar is untouched, even where a valid title arrives beside a bad summary.
    const Sidecar before = sidecar;
    const std::string replies[] = {
        R"({"summary": {"points": [1, 2]}})",
        R"({"summary": ["a", "b"]})",
        R"({"summary": 5})",
        R"({"summary": true})",
        R"({"title": "New", "summary": )" + std::string(300, '[') + std::string(300, ']') + "}",
    };
    for (const std::string& reply : replies) {
        try {
            applyAssistAnswer(sidecar, parseAssistAnswer(reply, 60000), now);
            ADD_FAILURE() << "accepted: " << reply.substr(0, 60);
        } catch (const FormatError& error) {
            EXPECT_STREQ(error.what(), "AI answer: \"summary\" is not text");
        }
        EXPECT_EQ(sidecar, before);
    }
}

TEST_F(ApplyAnswerTest, ARejectedAnswerChangesNothing) {
    // The answer is checked whole before any of it is applied, so a bad chapter list does not
    // leave a new title half-applied.
    const Sidecar before = sidecar;
    // A number where the chapter list should be throws, even though the title and summary beside
    // it are valid.
    EXPECT_THROW(
        applyAssistAnswer(
            sidecar, parseAssistAnswer(R"({"title": "New", "summary": "S", "chapters": 1})", 60000),
            now),
        FormatError);
    EXPECT_EQ(sidecar, before);
}

}  // namespace
}  // namespace brimloft
