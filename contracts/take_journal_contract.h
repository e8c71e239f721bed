// The take's journal: a small file beside a movie while it is being recorded, so that a take whose
// application died can be rebuilt with its real pieces. The host writes it and the app reads it
// back at the next start (recording/take_journal_file.h); both spell the format through these
// constants. One JSON object per line, each line appended whole (the file is opened for appending
// by both ends, so their lines never overwrite each other):
//   {"journal":1,"fps":30,"width":1920,"height":1080,"startedAt":"2026-12-17T03:10:00Z"}  (host)
//   {"pause":12345}    (host) the movie time (ms) at which a pause began: a piece ends there
//   {"resume":12345}   (host) recording went on; the movie continues from the same time
//   {"scrap":{"fromMs":2000,"toMs":12000}}   (app) a scrapped range of recorded time
// The file appears with the movie (once its first fragment is written). A clean stop removes it;
// after a failed stop or a kill it stays until the movie's sidecar is written.
#pragma once

namespace brimloft::contract::journal {

// The journal of "<movie>" is "<movie>" + kSuffix.
inline constexpr const char* kSuffix = ".journal";

inline constexpr const char* kVersion = "journal";
inline constexpr const char* kFps = "fps";
inline constexpr const char* kWidth = "width";
inline constexpr const char* kHeight = "height";
inline constexpr const char* kStartedAt = "startedAt";
inline constexpr const char* kPause = "pause";
inline constexpr const char* kResume = "resume";
inline constexpr const char* kScrap = "scrap";
inline constexpr const char* kFromMs = "fromMs";
inline constexpr const char* kToMs = "toMs";

}  // namespace brimloft::contract::journal
