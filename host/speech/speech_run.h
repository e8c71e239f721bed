// One transcription of one movie, shared by the threads that work on it: each call of
// `recogniseNext` reads the next chunk of speech from the movie (one reader at a time) and
// recognises it with a decoder that no other thread is using. Memory stays flat with the movie's
// length: the movie is read as a stream and each thread holds one chunk. Thread-safe.
#pragma once

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/speech/movie_audio.h"
#include "host/speech/recogniser.h"
#include "host/speech/speech_chunker.h"

namespace brimloft::host {

// The words of one chunk, timed in the movie's milliseconds.
struct ChunkWords {
    int index = 0;
    std::vector<RecognisedWord> words;
};

class SpeechRun {
  public:
    SpeechRun(std::string path, std::shared_ptr<const SpeechModel> model);
    ~SpeechRun();
    SpeechRun(const SpeechRun&) = delete;
    SpeechRun& operator=(const SpeechRun&) = delete;

    // Checks the model and opens the movie. Blocking; throws Error (kNoSoundText for a movie
    // without sound, the package to install for a missing model).
    void open();
    // Recognises the next chunk; none once the movie is used up. Blocking; throws Error, or
    // JobStopped once `stop` answers true. After any failure every later call fails too, so the
    // other threads give up promptly.
    std::optional<ChunkWords> recogniseNext(const StopRequested& stop);

    // How much of the movie is done: its time in recognised chunks and in the quiet stretches
    // between them that the chunker dropped, and its length (0 until `open`, or when the movie
    // states none). `doneUs` only grows and never passes `totalUs`.
    struct Progress {
        std::int64_t doneUs = 0;
        std::int64_t totalUs = 0;
    };
    Progress progress() const;

    // Makes every thread working on this run stop at its next check (within a fraction of a
    // second), whatever its own stop request says.
    void requestStop() { _stopRequested = true; }
    // Marks the run failed from outside (a thread's job ended with an error before it ran), so
    // the other threads give up; the first failure recorded is the one `firstFailure` gives.
    void fail(std::exception_ptr failure);
    std::exception_ptr firstFailure() const;

    // The words of every chunk, in the movie's order.
    static std::vector<RecognisedWord> merge(std::vector<ChunkWords> chunks);

  private:
    std::optional<SoundChunk> nextChunk(const StopRequested& stop);
    std::unique_ptr<Recogniser> borrowRecogniser();
    void giveBack(std::unique_ptr<Recogniser> recogniser);

    std::string _path;
    std::shared_ptr<const SpeechModel> _model;

    std::mutex _readMutex;  // the movie and the chunker
    std::unique_ptr<MovieAudio> _audio;
    SpeechChunker _chunker;
    bool _ended = false;

    std::int64_t _readUs = 0;  // where the last chunk taken ends; under `_readMutex`
    std::atomic<std::int64_t> _totalUs = 0;
    std::atomic<std::int64_t> _doneUs = 0;

    std::atomic<bool> _failed = false;  // set by the first thread that fails or stops
    std::atomic<bool> _stopRequested = false;
    mutable std::mutex _failureMutex;
    std::exception_ptr _firstFailure;

    std::mutex _recognisersMutex;
    std::vector<std::unique_ptr<Recogniser>> _idle;  // decoders no thread is using
};

}  // namespace brimloft::host
