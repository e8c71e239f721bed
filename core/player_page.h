// The share folder's "index.html": one self-contained page that plays the exported cut beside it
// ("video.mp4") with its chapters and a searchable transcript. A pure function of its inputs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/sidecar.h"
#include "core/storyboard.h"

namespace brimloft {

class PlayerPage {
  public:
    // The whole page. Styles and script are inline; the page requests nothing but "video.mp4".
    static std::string generate(const Sidecar& sidecar, const Storyboard& storyboard);

    // Text made safe for HTML content and for double- or single-quoted attribute values: "&", "<",
    // ">", '"' and "'" become entities; nothing else changes.
    static std::string _esc(std::string_view text);
};

// Minutes and seconds, "m:ss": whole minutes unpadded and never rolling into hours (62:03), the
// seconds within the minute padded to two digits. Negative times count down from the minute
// before (-1000 ms is "-1:59"), as floor division gives.
std::string minutesSeconds(std::int64_t ms);

}  // namespace brimloft
