/*
 * Streams a movie's sound through the chunker under one read lock and recognises each chunk with a
 * pooled decoder, so several threads can work on one run at once. `nextChunk` pulls blocks from
 * the movie until the chunker has a chunk ready or the sound ends, and counts the quiet it dropped
 * as done. `recogniseNext` then borrows a decoder, recognises the chunk, gives the decoder back
 * and moves word times onto the movie's clock. An exception on either path goes through `fail`,
 * whose flag every later call and every running recognition checks. `merge` puts the chunks back
 * in stream order.
 */
#include "host/speech/speech_run.h"

#include <algorithm>

namespace brimloft::host {
namespace {

std::int64_t chunkLengthUs(const SoundChunk& chunk) {
    return static_cast<std::int64_t>(chunk.samples.size()) * 1000000 / kSpeechSampleRate;
}

}  // namespace

SpeechRun::SpeechRun(std::string path, std::shared_ptr<const SpeechModel> model)
    : _path(std::move(path)), _model(std::move(model)) {}

SpeechRun::~SpeechRun() = default;

void SpeechRun::open() {
    _model->checkInstalled();
    auto audio = std::make_unique<MovieAudio>(_path);
    // Stored before the audio is published; it is atomic because `progress` reads it from other
    // threads.
    _totalUs = audio->durationUs();
    const std::lock_guard lock(_readMutex);
    _audio = std::move(audio);
}

SpeechRun::Progress SpeechRun::progress() const {
    const std::int64_t total = _totalUs;
    // When the movie states no length (0), done reads as 0 too.
    return Progress{.doneUs = std::min(_doneUs.load(), total), .totalUs = total};
}

void SpeechRun::fail(std::exception_ptr failure) {
    const std::lock_guard lock(_failureMutex);
    // Only the first exception is kept; later ones come from threads giving up after it.
    if (!_firstFailure) {
        _firstFailure = std::move(failure);
    }
    _failed = true;
}

std::exception_ptr SpeechRun::firstFailure() const {
    const std::lock_guard lock(_failureMutex);
    return _firstFailure;
}

std::optional<SoundChunk> SpeechRun::nextChunk(const StopRequested& stop) {
    const std::lock_guard lock(_readMutex);
    // Checked under the read lock, so no thread reads more sound once the run has failed.
    if (_failed) {
        throw Error("the transcription stopped after an earlier failure");
    }
    try {
        for (;;) {
            if (std::optional<SoundChunk> chunk = _chunker.take()) {
                // The quiet the chunker dropped before this chunk needs no recognising: done.
                _doneUs += std::max<std::int64_t>(0, chunk->startUs - _readUs);
                // The max keeps `_readUs` from moving back.
                _readUs = std::max(_readUs, chunk->startUs + chunkLengthUs(*chunk));
                return chunk;
            }
            if (_ended) {
                // And the quiet after the last one.
                _doneUs += std::max<std::int64_t>(0, _totalUs - _readUs);
                _readUs = std::max<std::int64_t>(_readUs, _totalUs);
                return std::nullopt;
            }
            if (_stopRequested || stop()) {
                throw JobStopped();
            }
            if (!_audio) {
                throw Error("the movie is not open");
            }
            if (std::optional<SoundBlock> block = _audio->next()) {
                _chunker.add(block->startUs, block->samples);
            } else {
                _chunker.finish();
                _ended = true;
                _audio.reset();  // nothing more to read: let the file go now
            }
        }
    } catch (...) {
        // A stop goes through here too, so JobStopped can be the recorded failure and the other
        // threads give up.
        fail(std::current_exception());
        throw;
    }
}

std::unique_ptr<Recogniser> SpeechRun::borrowRecogniser() {
    {
        const std::lock_guard lock(_recognisersMutex);
        if (!_idle.empty()) {
            std::unique_ptr<Recogniser> recogniser = std::move(_idle.back());
            _idle.pop_back();
            return recogniser;
        }
    }
    // Every decoder is busy on another thread: this thread gets its own.
    return _model->makeRecogniser();
}

void SpeechRun::giveBack(std::unique_ptr<Recogniser> recogniser) {
    const std::lock_guard lock(_recognisersMutex);
    _idle.push_back(std::move(recogniser));
}

std::optional<ChunkWords> SpeechRun::recogniseNext(const StopRequested& stop) {
    std::optional<SoundChunk> chunk = nextChunk(stop);
    if (!chunk) {
        return std::nullopt;
    }
    try {
        auto stopOrFailed = [&] { return _failed || _stopRequested || stop(); };
        std::unique_ptr<Recogniser> recogniser = borrowRecogniser();
        if (stopOrFailed()) {
            throw JobStopped();  // loading the model took a while
        }
        // Passing `stopOrFailed` lets a long chunk be abandoned when another thread fails. If this
        // throws, the decoder is not given back and is destroyed with its pointer.
        std::vector<RecognisedWord> words = recogniser->recognise(chunk->samples, stopOrFailed);
        giveBack(std::move(recogniser));
        // A chunk's time counts as done only once its recognition has succeeded.
        _doneUs += chunkLengthUs(*chunk);
        // Word times count from the chunk's first sample; the chunk knows its place in the movie.
        const std::int64_t offsetMs = chunk->startUs / 1000;
        for (RecognisedWord& word : words) {
            word.startMs = std::max<std::int64_t>(0, word.startMs + offsetMs);
            // The end is kept at or after the start, even after the start was clamped to 0.
            word.endMs = std::max(word.startMs, word.endMs + offsetMs);
        }
        return ChunkWords{chunk->index, std::move(words)};
    } catch (...) {
        fail(std::current_exception());
        throw;
    }
}

std::vector<RecognisedWord> SpeechRun::merge(std::vector<ChunkWords> chunks) {
    // Threads finish chunks out of order; the chunker's index, which counts dropped chunks too,
    // restores the stream order.
    std::sort(chunks.begin(), chunks.end(),
              [](const ChunkWords& a, const ChunkWords& b) { return a.index < b.index; });
    std::vector<RecognisedWord> words;
    for (ChunkWords& chunk : chunks) {
        std::move(chunk.words.begin(), chunk.words.end(), std::back_inserter(words));
    }
    return words;
}

}  // namespace brimloft::host
