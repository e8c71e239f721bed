// What the app and the native host say to each other on "brimloft/player": its method names and
// the keys of their arguments. The client in host_client/ and the player in host/player/ spell them
// through these constants only, so that a name changed here changes both ends, and a name removed
// here fails to compile on both. Every time on this channel is output time (a position in the cut).
#pragma once

namespace brimloft::contract::player {

inline constexpr const char* kChannel = "brimloft/player";

// Methods the host's player serves, each answered once it is done.
namespace method {
inline constexpr const char* kLoad = "load";
inline constexpr const char* kSeek = "seek";
inline constexpr const char* kPlay = "play";
inline constexpr const char* kPause = "pause";
inline constexpr const char* kStop = "stop";
}  // namespace method

// Reports the app serves: the position while playing, and the end of the cut.
namespace app_method {
inline constexpr const char* kPosition = "position";
inline constexpr const char* kEnded = "ended";
}  // namespace app_method

namespace key {
// load: the movie and the cut as a list of source ranges
inline constexpr const char* kPath = "path";
inline constexpr const char* kSegments = "segments";
inline constexpr const char* kInMs = "inMs";
inline constexpr const char* kOutMs = "outMs";
// seek, position
inline constexpr const char* kMs = "ms";
}  // namespace key

}  // namespace brimloft::contract::player
