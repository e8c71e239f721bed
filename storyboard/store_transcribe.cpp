// The storyboard store's transcription: the host's recognised words of the movie become the
// sidecar's caption cues, each tagged with the segment it starts in.
#include <exception>

#include "captions/cue_builder.h"
#include "base/errors.h"
#include "host_client/host_failures.h"
#include "storyboard/storyboard_store.h"

namespace brimloft {

QCoro::Task<void> StoryboardStore::transcribe() {
    const auto self = _hold();
    _transcribing = true;
    _errorText.reset();
    notify();
    try {
        if (!co_await _capture.requestSpeechPermission()) {
            throw Exception("Speech recognition permission not granted.");
        }
        const std::vector<TranscribedWord> heard =
            co_await _capture.transcribeWords(mediaPath(), _jobId);
        std::vector<TimedText> words;
        words.reserve(heard.size());
        for (const TranscribedWord& word : heard) {
            words.push_back(TimedText{word.startMs, word.endMs, word.text});
        }
        const std::vector<TimedText> grouped = groupWordsIntoCues(words);
        // Tagged against the segments as they are now: the user may have edited while the
        // recogniser ran.
        std::vector<TranscriptCue> cues;
        cues.reserve(grouped.size());
        for (const TimedText& cue : grouped) {
            cues.push_back(TranscriptCue{.segId = segIdFor(_sidecar.segments, cue.startMs),
                                         .startMs = cue.startMs,
                                         .endMs = cue.endMs,
                                         .text = cue.text});
        }
        _sidecar.cues = std::move(cues);
        // A failed save keeps the cues in memory; the next save writes them.
        _save();
    } catch (const std::exception& error) {
        _errorText = plainHostFailure(error);
    }
    _transcribing = false;
    notify();
}

}  // namespace brimloft
