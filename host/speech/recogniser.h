// The seam between the host's transcription and a speech engine: a model that makes recognisers,
// and a recogniser that turns one chunk of 16 kHz mono speech into timed words. Another engine
// plugs in by implementing these two classes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/errors.h"

namespace brimloft::host {

// Sample rate of the audio every recogniser takes: 16 kHz, mono, signed 16-bit.
inline constexpr int kSpeechSampleRate = 16000;

struct RecognisedWord {
    std::int64_t startMs = 0;
    std::int64_t endMs = 0;
    std::string text;  // the spoken word alone: no silence or filler tokens, no markers
    bool operator==(const RecognisedWord&) const = default;
};

// Answers true once the work should stop; polled often enough that a recogniser stops within a
// small fraction of a second.
using StopRequested = std::function<bool()>;

// One decoder. Holds engine state, so it is used by one thread at a time; it may be handed from
// thread to thread between calls.
class Recogniser {
  public:
    virtual ~Recogniser() = default;
    // The words spoken in `samples`, in order, timed in milliseconds from its first sample. Throws
    // Error when the engine fails, and JobStopped when `stop` answered true.
    virtual std::vector<RecognisedWord> recognise(std::span<const std::int16_t> samples,
                                                  const StopRequested& stop) = 0;
};

// An installed engine with its language model. Thread-safe.
class SpeechModel {
  public:
    virtual ~SpeechModel() = default;
    // Throws Error, naming what to install, when the model is not there.
    virtual void checkInstalled() const = 0;
    // A fresh decoder; slow (it loads the model), so callers keep and reuse it.
    virtual std::unique_ptr<Recogniser> makeRecogniser() const = 0;
};

// Thrown by work that noticed a stop request.
class JobStopped : public Error {
  public:
    JobStopped() : Error("the job was cancelled") {}
};

}  // namespace brimloft::host
