// Transcription: the host's recognised words of the movie become the sidecar's caption cues, each
// tagged with the segment it starts in.
#include "base/errors.h"
#include "captions/cue_builder.h"
#include "core/cut_index.h"
#include "storyboard/operations.h"

namespace brimloft {

QCoro::Task<void> transcribeSpeech(HeldSession held,
                                   std::function<void(TranscribeProgress)> onProgress) {
    if (!co_await held.capture.requestSpeechPermission()) {
        throw Exception("Speech recognition permission not granted.");
    }
    const std::vector<TranscribedWord> heard = co_await held.capture.transcribeWords(
        held.session->mediaPath(), held.jobId, std::move(onProgress));
    std::vector<TimedText> words;
    words.reserve(heard.size());
    for (const TranscribedWord& word : heard) {
        words.push_back(TimedText{word.startMs, word.endMs, word.text});
    }
    const std::vector<TimedText> grouped = groupWordsIntoCues(words);
    // Tagged against the segments as they are now: the user may have edited while the recogniser
    // ran.
    held.session->amend([&](Sidecar& sidecar) {
        const SegmentTagger tagger(sidecar.segments);
        std::vector<TranscriptCue> cues;
        cues.reserve(grouped.size());
        for (const TimedText& cue : grouped) {
            cues.push_back(TranscriptCue{.segId = tagger.tagFor(cue.startMs),
                                         .startMs = cue.startMs,
                                         .endMs = cue.endMs,
                                         .text = cue.text});
        }
        sidecar.cues = std::move(cues);
    });
}

}  // namespace brimloft
