/*
 * Builds the page as one string in a fixed order: the head with the inline styles, then the title,
 * video and controls, then the chapter and transcript columns, then the footer, and finally the
 * inline script. Chapter buttons come from the sidecar's chapters and transcript lines from the
 * storyboard's output cues. Each button and line carries its start time in raw milliseconds in a
 * data-t attribute. The script reads that attribute to seek and to highlight the current line,
 * while the visible "m:ss" label comes from minutesSeconds. Text taken from the inputs passes
 * through _esc before it enters the markup.
 */
#include "core/player_page.h"

namespace brimloft {
namespace {

// Used both as the video's src and as the download link, so the page plays whatever file sits
// beside it under this name; sidecar.file is not consulted.
constexpr std::string_view movieFile = "video.mp4";

// The dark palette only redefines the custom properties, so every rule below follows the colour
// scheme. The script toggles the .cue.active class and the hidden attribute on transcript lines.
constexpr std::string_view styles = R"(:root {
  --bg: #f7f6f3; --ink: #221e1b; --muted: #6e655d; --accent: #c13a2a; --card: #fff;
}
@media (prefers-color-scheme: dark) {
  :root { --bg: #15181b; --ink: #efeae4; --muted: #a69c92; --accent: #c13a2a; --card: #20242a; }
}
* { box-sizing: border-box; margin: 0; }
body {
  background: var(--bg); color: var(--ink);
  font: 16px/1.6 system-ui, sans-serif;
  padding: 1.5rem; max-width: 960px; margin: 0 auto;
}
h1 { font-size: 1.3rem; margin-bottom: .25rem; }
video { width: 100%; border-radius: 8px; background: #000; margin: 1rem 0; }
.row { display: flex; flex-wrap: wrap; gap: 1.5rem; }
.chapters { flex: 1; min-width: 200px; }
.transcript { flex: 2; min-width: 280px; max-height: 50vh; overflow-y: auto; }
.chapters ul { list-style: none; }
.chapters button {
  width: 100%; text-align: left; font: inherit; border: none; background: none;
  color: var(--ink); cursor: pointer; padding: .35rem .5rem; border-radius: 6px;
}
.chapters button:hover { background: var(--card); }
.cue { padding: .2rem .4rem; border-radius: 4px; cursor: pointer; }
.cue:hover, .cue.active { background: var(--card); }
.t { color: var(--accent); font-variant-numeric: tabular-nums; font-size: .85rem; margin-right: .4rem; }
.search {
  width: 100%; padding: .5rem; border: 1px solid var(--muted); border-radius: 6px;
  background: var(--card); color: var(--ink); font: inherit; margin-bottom: .5rem;
}
.controls { display: flex; gap: .75rem; align-items: center; color: var(--muted); font-size: .9rem; }
.dl { color: var(--accent); }
footer { margin-top: 2rem; color: var(--muted); font-size: .8rem; }
footer abbr { text-decoration: none; }
)";

// Everything lives inside one function, so the page's global scope stays untouched.
constexpr std::string_view script = R"((function () {
  'use strict';
  var v = document.getElementById('v');
  var rate = document.getElementById('rate');
  var q = document.getElementById('q');
  var lines = Array.prototype.slice.call(document.querySelectorAll('#cues .cue'));
  var lineTimes = lines.map(function (line) { return parseInt(line.getAttribute('data-t'), 10); });
  var active = null;

  function play() {
    var started = v.play();
    if (started && started.catch) {
      started.catch(function () {});
    }
  }

  rate.addEventListener('change', function () {
    v.playbackRate = parseFloat(rate.options[rate.selectedIndex].text);
  });

  Array.prototype.forEach.call(document.querySelectorAll('.chapters button, #cues .cue'),
    function (target) {
      target.addEventListener('click', function () {
        v.currentTime = parseInt(target.getAttribute('data-t'), 10) / 1000;
        play();
      });
    });

  q.addEventListener('input', function () {
    var query = q.value.toLowerCase();
    lines.forEach(function (line) {
      line.hidden = line.textContent.toLowerCase().indexOf(query) === -1;
    });
  });

  // The last line, in page order, that has started; hidden lines count too.
  v.addEventListener('timeupdate', function () {
    var nowMs = v.currentTime * 1000;
    var current = null;
    for (var i = 0; i < lines.length; i++) {
      if (lineTimes[i] <= nowMs) {
        current = lines[i];
      }
    }
    if (current !== active) {
      if (active) {
        active.classList.remove('active');
      }
      if (current) {
        current.classList.add('active');
      }
      active = current;
    }
  });

  document.addEventListener('keydown', function (event) {
    var tag = event.target && event.target.tagName;
    if (tag === 'INPUT' || tag === 'SELECT') {
      return;
    }
    if (event.key === ' ' || event.key === 'Spacebar') {
      event.preventDefault();
      if (v.paused) {
        play();
      } else {
        v.pause();
      }
    } else if (event.key === 'ArrowRight') {
      v.currentTime = v.currentTime + 5;
    } else if (event.key === 'ArrowLeft') {
      v.currentTime = v.currentTime - 5;
    }
  });
})();
)";

}  // namespace

std::string minutesSeconds(std::int64_t ms) {
    // C++ division truncates toward zero, so for a negative ms the remainder is negative; the
    // branch below turns both into floor results. For -61500: minutes -1 and within -1500 become
    // -2 and 58500, giving "-2:58".
    std::int64_t minutes = ms / 60000;
    std::int64_t within = ms % 60000;
    if (within < 0) {
        --minutes;
        within += 60000;
    }
    // within now lies in [0, 59999], so seconds is 0 to 59 and fits a char. Leftover milliseconds
    // are dropped: 125999 gives "2:05".
    const auto seconds = static_cast<char>(within / 1000);
    return std::to_string(minutes) + ":" + static_cast<char>('0' + seconds / 10) +
           static_cast<char>('0' + seconds % 10);
}

std::string PlayerPage::_esc(std::string_view text) {
    // One pass gives the same text as the five replacements in turn, "&" first.
    std::string result;
    // Only a lower bound, since each replaced character grows the text by three to five bytes.
    result.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                result += "&amp;";
                break;
            case '<':
                result += "&lt;";
                break;
            case '>':
                result += "&gt;";
                break;
            case '"':
                result += "&quot;";
                break;
            case '\'':
                result += "&#39;";
                break;
            default:
                result += c;
        }
    }
    return result;
}

std::string PlayerPage::generate(const Sidecar& sidecar, const Storyboard& storyboard) {
    // Falls back to "Recording" when the sidecar has no AI title; the same escaped text fills both
    // the title tag and the heading.
    const std::string title = _esc(sidecar.aiTitle.value_or("Recording"));
    const std::string movie = _esc(movieFile);

    std::string chapterItems;
    for (const Chapter& chapter : sidecar.chapters) {
        // data-t holds std::to_string output, digits and at most a leading minus, so it needs no
        // escaping; the script divides it by 1000 to seek.
        chapterItems += "<li><button data-t=\"" + std::to_string(chapter.atMs) +
                        "\"><span class=\"t\">" + minutesSeconds(chapter.atMs) + "</span> " +
                        _esc(chapter.title) + "</button></li>";
    }
    std::string cueLines;
    // The script highlights the last line in page order whose data-t has passed, so the highlight
    // follows the order this loop writes the cues in.
    for (const OutputCue& cue : storyboard.outputCues()) {
        cueLines += "<p class=\"cue\" data-t=\"" + std::to_string(cue.startMs) +
                    "\"><span class=\"t\">" + minutesSeconds(cue.startMs) + "</span> " +
                    _esc(cue.text) + "</p>";
    }

    std::string page;
    // The 2048 covers the fixed markup, the title and the movie name around the four large parts.
    page.reserve(styles.size() + script.size() + chapterItems.size() + cueLines.size() + 2048);
    page += "<!doctype html>\n<html lang=\"en\">\n<head>\n";
    page += "<meta charset=\"utf-8\">\n";
    page += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
    page += "<title>" + title + "</title>\n";
    page += "<style>\n";
    page += styles;
    page += "</style>\n</head>\n<body>\n";
    page += "<h1>" + title + "</h1>\n\n";
    // The script looks up the elements with ids "v", "rate", "q" and "cues" by these names, so
    // renaming any of them here breaks seeking, speed, search or highlighting.
    page += "<video id=\"v\" src=\"" + movie + "\" controls preload=\"metadata\"></video>\n";
    // The script sets the playback rate from the selected option's text via parseFloat, so each
    // option's text must stay a plain number.
    page +=
        "<div class=\"controls\"><label for=\"rate\">Speed </label><select id=\"rate\">"
        "<option>0.75</option><option selected>1</option><option>1.25</option>"
        "<option>1.5</option><option>2</option></select>"
        "<a class=\"dl\" href=\"" +
        movie + "\" download>Download</a></div>\n";
    page += "<div class=\"row\">\n";
    page += "<nav class=\"chapters\"><h2>Chapters</h2><ul>" + chapterItems + "</ul></nav>\n";
    page +=
        "<section class=\"transcript\"><h2>Transcript</h2>"
        "<input class=\"search\" id=\"q\" type=\"search\" placeholder=\"Search transcript…\">"
        "<div id=\"cues\">" +
        cueLines + "</div></section>\n";
    page += "</div>\n";
    page +=
        "<footer>Recorded with Brimloft — videos you own. <abbr title=\"This page makes no "
        "network requests and contains no tracking.\">No tracking.</abbr></footer>\n";
    // The script comes last in the body so that every element it looks up already exists when it
    // runs.
    page += "<script>\n";
    page += script;
    page += "</script>\n</body>\n</html>\n";
    return page;
}

}  // namespace brimloft
