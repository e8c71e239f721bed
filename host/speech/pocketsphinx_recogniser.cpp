#include "host/speech/pocketsphinx_recogniser.h"

#include <pocketsphinx.h>
#include <sphinxbase/cmn.h>
#include <sphinxbase/err.h>
#include <sphinxbase/feat.h>

#include <algorithm>
#include <mutex>

namespace brimloft::host {
namespace {

// The package that holds the model, named in the error when it is missing.
constexpr const char* kModelPackage = "pocketsphinx-en-us";

// Feeding a tenth of a second at a time keeps a stop request answered quickly.
constexpr std::size_t kFeedSamples = kSpeechSampleRate / 10;

// pocketsphinx's default frame rate: one feature frame every 10 ms.
constexpr std::int64_t kMsPerFrame = 10;

struct ConfigFreer {
    void operator()(cmd_ln_t* config) const noexcept { cmd_ln_free_r(config); }
};
using Config = std::unique_ptr<cmd_ln_t, ConfigFreer>;

struct DecoderFreer {
    void operator()(ps_decoder_t* decoder) const noexcept { ps_free(decoder); }
};
using Decoder = std::unique_ptr<ps_decoder_t, DecoderFreer>;

// The engine reports every step on standard error otherwise; nobody reads it here. The log
// target is the one piece of pocketsphinx state shared by all decoders, so it is set once.
void silenceTheEngine() {
    static std::once_flag once;
    std::call_once(once, [] { err_set_logfp(nullptr); });
}

class PocketsphinxRecogniser : public Recogniser {
  public:
    PocketsphinxRecogniser(const std::filesystem::path& folder,
                           const std::vector<std::string>& settings) {
        silenceTheEngine();
        std::vector<std::string> arguments = {"-hmm",  (folder / "en-us").string(),
                                              "-lm",   (folder / "en-us.lm.bin").string(),
                                              "-dict", (folder / "cmudict-en-us.dict").string()};
        arguments.insert(arguments.end(), settings.begin(), settings.end());
        std::vector<char*> argv;
        for (std::string& argument : arguments) {
            argv.push_back(argument.data());
        }
        _config.reset(
            cmd_ln_parse_r(nullptr, ps_args(), static_cast<int32>(argv.size()), argv.data(), TRUE));
        if (!_config) {
            throw Error("cannot configure speech recognition with the model in " + folder.string());
        }
        _decoder.reset(ps_init(_config.get()));
        if (!_decoder) {
            throw Error("cannot load the speech model in " + folder.string() +
                        "; reinstalling the package " + kModelPackage + " may help");
        }
        _cmn = ps_get_feat(_decoder.get())->cmn_struct;
        if (_cmn != nullptr) {
            _initialMean.resize(static_cast<std::size_t>(_cmn->veclen));
            cmn_live_get(_cmn, _initialMean.data());
        }
    }

    std::vector<RecognisedWord> recognise(std::span<const std::int16_t> samples,
                                          const StopRequested& stop) override {
        // A new stream restarts the frame count, so times count from this chunk's first sample
        // (within one stream, pocketsphinx counts on from the utterances before).
        startChannelEstimate(samples);
        if (ps_start_stream(_decoder.get()) < 0 || ps_start_utt(_decoder.get()) < 0) {
            throw Error("speech recognition could not start");
        }
        for (std::size_t at = 0; at < samples.size(); at += kFeedSamples) {
            if (stop()) {
                ps_end_utt(_decoder.get());
                throw JobStopped();
            }
            const std::size_t count = std::min(kFeedSamples, samples.size() - at);
            if (ps_process_raw(_decoder.get(), samples.data() + at, count, FALSE, FALSE) < 0) {
                ps_end_utt(_decoder.get());
                throw Error("speech recognition failed on the movie's sound");
            }
        }
        if (ps_end_utt(_decoder.get()) < 0) {
            throw Error("speech recognition failed on the movie's sound");
        }
        std::vector<RecognisedWord> words;
        for (ps_seg_t* segment = ps_seg_iter(_decoder.get()); segment != nullptr;
             segment = ps_seg_next(segment)) {
            const char* token = ps_seg_word(segment);
            std::optional<std::string> word = spokenWord(token != nullptr ? token : "");
            if (!word) {
                continue;
            }
            int firstFrame = 0;
            int lastFrame = 0;
            ps_seg_frames(segment, &firstFrame, &lastFrame);
            words.push_back(
                {firstFrame * kMsPerFrame, (lastFrame + 1) * kMsPerFrame, std::move(*word)});
        }
        return words;
    }

  private:
    // The decoder normalises each frame by a running estimate of the channel (the cepstral mean).
    // It starts from this chunk's own mean, as the model was trained on whole utterances, so
    // the words neither depend on which chunks the decoder saw before nor suffer from a poor
    // start. Silent chunks keep the model's initial estimate.
    void startChannelEstimate(std::span<const std::int16_t> samples) {
        if (_cmn == nullptr) {
            return;
        }
        fe_t* frontEnd = ps_get_fe(_decoder.get());
        const auto width = static_cast<std::size_t>(fe_get_output_size(frontEnd));
        constexpr int kFrames = 256;
        std::vector<mfcc_t> cepstra(width * kFrames);
        std::vector<mfcc_t*> rows(kFrames);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            rows[i] = cepstra.data() + i * width;
        }
        std::vector<double> sum(width);
        std::int64_t frames = 0;
        auto add = [&](int count) {
            for (int f = 0; f < count; ++f) {
                for (std::size_t c = 0; c < width && c < sum.size(); ++c) {
                    sum[c] += static_cast<double>(rows[static_cast<std::size_t>(f)][c]);
                }
            }
            frames += count;
        };
        fe_start_stream(frontEnd);
        fe_start_utt(frontEnd);
        const std::int16_t* data = samples.data();
        std::size_t left = samples.size();
        while (left > 0) {
            int count = kFrames;
            if (fe_process_frames(frontEnd, &data, &left, rows.data(), &count, nullptr) < 0) {
                break;
            }
            add(count);
        }
        int last = 0;
        fe_end_utt(frontEnd, rows[0], &last);
        add(last);
        std::vector<mfcc_t> mean = _initialMean;
        if (frames > 0) {
            for (std::size_t c = 0; c < mean.size() && c < sum.size(); ++c) {
                mean[c] = static_cast<mfcc_t>(sum[c] / static_cast<double>(frames));
            }
        }
        cmn_live_set(_cmn, mean.data());
    }

    Config _config;
    Decoder _decoder;
    cmn_t* _cmn = nullptr;  // the decoder's own
    std::vector<mfcc_t> _initialMean;
};

}  // namespace

PocketsphinxModel::PocketsphinxModel(std::filesystem::path folder,
                                     std::vector<std::string> settings)
    : _folder(std::move(folder)), _settings(std::move(settings)) {}

void PocketsphinxModel::checkInstalled() const {
    for (const char* part : {"en-us/mdef", "en-us.lm.bin", "cmudict-en-us.dict"}) {
        std::error_code error;
        if (!std::filesystem::is_regular_file(_folder / part, error)) {
            throw Error(std::string("The speech model is not installed: install the package ") +
                        kModelPackage + " (" + (_folder / part).string() + " is missing).");
        }
    }
}

std::unique_ptr<Recogniser> PocketsphinxModel::makeRecogniser() const {
    checkInstalled();
    return std::make_unique<PocketsphinxRecogniser>(_folder, _settings);
}

std::optional<std::string> spokenWord(std::string_view token) {
    const bool silence = token.empty() || (token.front() == '<' && token.back() == '>');
    const bool noise = token.size() >= 2 && token.front() == '[' && token.back() == ']';
    const bool filler = token.size() >= 4 && token.starts_with("++") && token.ends_with("++");
    if (silence || noise || filler) {
        return std::nullopt;
    }
    // An alternate pronunciation: "word(2)".
    if (token.back() == ')') {
        const std::size_t open = token.rfind('(');
        if (open != std::string_view::npos && open > 0 && open + 2 < token.size() &&
            std::all_of(token.begin() + static_cast<std::ptrdiff_t>(open) + 1, token.end() - 1,
                        [](char c) { return c >= '0' && c <= '9'; })) {
            token = token.substr(0, open);
        }
    }
    return std::string(token);
}

}  // namespace brimloft::host
