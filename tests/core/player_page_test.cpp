/*
 * Checks PlayerPage::generate, which turns a sidecar and its Storyboard into one HTML page that
 * plays video.mp4 beside it, with chapter buttons and a searchable transcript. The page text is
 * compared whole once its style and script contents are cut out. The helpers _esc and
 * minutesSeconds that fill the page are also checked on their own. Cue times on the page are
 * output times of the cut, so cues in deleted segments are dropped and later cues are shifted. The
 * last test scans the page for any reference other than the movie.
 */
#include "core/player_page.h"

#include <gtest/gtest.h>

#include <regex>

namespace brimloft {
namespace {

// The page with the contents of its style and script elements cut to "…": those are checked in a
// browser.
std::string skeleton(std::string page) {
    // Only the first style element and the first script element are cut. Each close tag is
    // searched from its open tag on, so an earlier close tag cannot match.
    for (const auto& [open, close] :
         {std::pair{"<style>\n", "</style>"}, {"<script>\n", "</script>"}}) {
        const auto start = page.find(open);
        const auto end = page.find(close, start);
        if (start != std::string::npos && end != std::string::npos) {
            const auto from = start + std::string_view(open).size();
            // Keeps the newline after the open tag and replaces everything up to the close tag.
            page.replace(from, end - from, "…");
        }
    }
    return page;
}

// Returns the text between the first open marker and the next close marker.
std::string between(const std::string& page, const std::string& open, const std::string& close) {
    const auto start = page.find(open);
    const auto end = page.find(close, start);
    if (start == std::string::npos || end == std::string::npos) {
        // Returning a marker string instead of an empty result makes a failed expectation print
        // what was missing.
        return "<missing " + open + ">";
    }
    return page.substr(start + open.size(), end - start - open.size());
}

// A long take: A runs from 0 to 4000, D is deleted, and B runs from 10000 to 4000000. Cues in B
// move to output time by subtracting 10000 and adding 4000, so 10500 becomes 4500 and 3729000
// becomes 3723000. The cue in D has no output time.
Sidecar talk() {
    Sidecar sidecar{
        .generator = "brimloft/0.1.0",
        .file = "Take.mov",
        .durationMs = 4000000,
        .segments = {Segment{.id = "A", .sourceInMs = 0, .sourceOutMs = 4000},
                     Segment{
                         .id = "D", .sourceInMs = 4000, .sourceOutMs = 10000, .state = "deleted"},
                     Segment{.id = "B", .sourceInMs = 10000, .sourceOutMs = 4000000}},
        .order = {"A", "B"},
        .cues = {{.segId = "A", .startMs = 1000, .endMs = 2000, .text = "Hello & welcome"},
                 {.segId = "D", .startMs = 5000, .endMs = 6000, .text = "cut words"},
                 {.segId = "B", .startMs = 10500, .endMs = 13000, .text = "Tom's <b>\"best\"</b>"},
                 {.segId = "B", .startMs = 3729000, .endMs = 3730000, .text = "late"}},
        .chapters = {{.atMs = 0, .title = "Intro"}, {.atMs = 3723000, .title = "Q&A"}},
        .aiTitle = "Demo",
    };
    return sidecar;
}

TEST(PlayerPageTest, PageItemsInOrder) {
    Sidecar sidecar = talk();
    const Storyboard board(sidecar);
    const std::string page = PlayerPage::generate(sidecar, board);
    // Chapter times are written as given, while cue times are output times. Labels run past 59
    // minutes, as in 62:03.
    EXPECT_EQ(
        skeleton(page),
        "<!doctype html>\n"
        "<html lang=\"en\">\n"
        "<head>\n"
        "<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        "<title>Demo</title>\n"
        "<style>\n…</style>\n"
        "</head>\n"
        "<body>\n"
        "<h1>Demo</h1>\n"
        "\n"
        "<video id=\"v\" src=\"video.mp4\" controls preload=\"metadata\"></video>\n"
        "<div class=\"controls\"><label for=\"rate\">Speed </label><select id=\"rate\">"
        "<option>0.75</option><option selected>1</option><option>1.25</option>"
        "<option>1.5</option><option>2</option></select>"
        "<a class=\"dl\" href=\"video.mp4\" download>Download</a></div>\n"
        "<div class=\"row\">\n"
        "<nav class=\"chapters\"><h2>Chapters</h2><ul>"
        "<li><button data-t=\"0\"><span class=\"t\">0:00</span> Intro</button></li>"
        "<li><button data-t=\"3723000\"><span class=\"t\">62:03</span> Q&amp;A</button></li>"
        "</ul></nav>\n"
        "<section class=\"transcript\"><h2>Transcript</h2>"
        "<input class=\"search\" id=\"q\" type=\"search\" placeholder=\"Search transcript…\">"
        "<div id=\"cues\">"
        "<p class=\"cue\" data-t=\"1000\"><span class=\"t\">0:01</span> Hello &amp; welcome</p>"
        "<p class=\"cue\" data-t=\"4500\"><span class=\"t\">0:04</span> "
        "Tom&#39;s &lt;b&gt;&quot;best&quot;&lt;/b&gt;</p>"
        "<p class=\"cue\" data-t=\"3723000\"><span class=\"t\">62:03</span> late</p>"
        "</div></section>\n"
        "</div>\n"
        "<footer>Recorded with Brimloft — videos you own. <abbr title=\"This page makes no "
        "network requests and contains no tracking.\">No tracking.</abbr></footer>\n"
        "<script>\n…</script>\n"
        "</body>\n"
        "</html>\n");
}

TEST(PlayerPageTest, TitleFallsBackAndIsEscapedInBothPlaces) {
    struct Case {
        std::optional<std::string> aiTitle;
        std::string shown;
    };
    // With no AI title the page uses "Recording". The same escaped text fills both the title
    // element and the heading.
    const Case cases[] = {
        {std::nullopt, "Recording"},
        {"Q&A <Live>", "Q&amp;A &lt;Live&gt;"},
        {"Say \"hi\" it's", "Say &quot;hi&quot; it&#39;s"},
    };
    for (const Case& c : cases) {
        Sidecar sidecar = talk();
        sidecar.aiTitle = c.aiTitle;
        const std::string page = PlayerPage::generate(sidecar, Storyboard(sidecar));
        EXPECT_EQ(between(page, "<title>", "</title>"), c.shown);
        EXPECT_EQ(between(page, "<h1>", "</h1>"), c.shown);
    }
}

TEST(PlayerPageTest, NoChaptersAndNoCuesStillGiveBothSections) {
    Sidecar sidecar = talk();
    sidecar.chapters.clear();
    sidecar.cues.clear();
    const std::string page = PlayerPage::generate(sidecar, Storyboard(sidecar));
    // Both sections are written even when their lists are empty, so the page's layout does not
    // depend on the data.
    EXPECT_NE(page.find("<nav class=\"chapters\"><h2>Chapters</h2><ul></ul></nav>"),
              std::string::npos);
    EXPECT_NE(page.find("<h2>Transcript</h2>"), std::string::npos);
    EXPECT_NE(page.find("<div id=\"cues\"></div>"), std::string::npos);
}

TEST(PlayerPageTest, EscapesFiveCharactersOnceAndNothingElse) {
    struct Case {
        std::string text;
        std::string escaped;
    };
    // Each of & < > " ' is replaced every time it appears, so an already escaped "&amp;" becomes
    // "&amp;amp;". All other bytes pass through, including tabs, newlines and non-ASCII text.
    const Case cases[] = {
        {"", ""},
        {"plain ü 🎬 \t\n", "plain ü 🎬 \t\n"},
        {"&", "&amp;"},
        {"&amp;", "&amp;amp;"},
        {"<script>alert('x')</script>", "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"},
        {"a\"b'c", "a&quot;b&#39;c"},
        {"&lt;", "&amp;lt;"},
        {"video.mp4", "video.mp4"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PlayerPage::_esc(c.text), c.escaped) << c.text;
    }
}

TEST(PlayerPageTest, TimeLabels) {
    struct Case {
        std::int64_t ms;
        const char* label;
    };
    // Labels are minutes and seconds with no hours, rounded down. So -1 ms is second -1, which is
    // minute -1 and 59 seconds. At INT64_MAX, 9223372036854775 seconds make 153722867280912
    // minutes and 55 seconds. INT64_MIN floors to -9223372036854776 seconds, which is
    // -153722867280913 minutes plus 4 seconds.
    const Case cases[] = {
        {0, "0:00"},
        {999, "0:00"},
        {1000, "0:01"},
        {59999, "0:59"},
        {60000, "1:00"},
        {65000, "1:05"},
        {3599999, "59:59"},
        {3600000, "60:00"},
        {3723000, "62:03"},
        {-1, "-1:59"},
        {-60000, "-1:00"},
        {INT64_MAX, "153722867280912:55"},
        {INT64_MIN, "-153722867280913:04"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(minutesSeconds(c.ms), c.label) << c.ms;
    }
}

TEST(PlayerPageTest, RefersToNothingButTheMovieBesideIt) {
    Sidecar sidecar = talk();
    // The title and the added cue carry src and href attributes. Escaping turns their quotes into
    // &quot;, so the pattern below no longer matches them.
    sidecar.aiTitle = "<img src=\"https://example.com/x.png\">";
    sidecar.cues.push_back({.segId = "A",
                            .startMs = 1,
                            .endMs = 2,
                            .text = "<link rel=\"stylesheet\" href=\"//cdn.example/x.css\">"});
    const std::string page = PlayerPage::generate(sidecar, Storyboard(sidecar));
    // Captures the quoted value of each src, href, action, poster or srcset attribute.
    static const std::regex reference(R"re(\b(src|href|action|poster|srcset)\s*=\s*"([^"]*)")re");
    std::vector<std::string> targets;
    for (auto it = std::sregex_iterator(page.begin(), page.end(), reference);
         it != std::sregex_iterator(); ++it) {
        targets.push_back((*it)[2]);
    }
    // The two references are the video's source and the download link.
    EXPECT_EQ(targets, (std::vector<std::string>{"video.mp4", "video.mp4"}));
    EXPECT_EQ(page.find("url("), std::string::npos);
    EXPECT_EQ(page.find("@import"), std::string::npos);
    EXPECT_EQ(page.find("<script src"), std::string::npos);
}

}  // namespace
}  // namespace brimloft
