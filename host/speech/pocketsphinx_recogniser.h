// Speech recognition with pocketsphinx and Debian's US English model (package pocketsphinx-en-us).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/speech/recogniser.h"

namespace brimloft::host {

// Where Debian installs the pocketsphinx-en-us model.
inline constexpr const char* kPocketsphinxModelFolder = "/usr/share/pocketsphinx/model/en-us";

class PocketsphinxModel : public SpeechModel {
  public:
    // `folder` holds the acoustic model "en-us", the language model "en-us.lm.bin" and the
    // dictionary "cmudict-en-us.dict", as the Debian package lays them out.
    // `settings` are decoder options as pocketsphinx's command line takes them ("-beam", "1e-48",
    // …), after the model's own.
    explicit PocketsphinxModel(std::filesystem::path folder = kPocketsphinxModelFolder,
                               std::vector<std::string> settings = kDecoderSettings);

    void checkInstalled() const override;
    std::unique_ptr<Recogniser> makeRecogniser() const override;

    // What the host decodes with: one pass over the lexicon tree, without the flat second pass
    // or the lattice rescoring, and at most 10,000 active states a frame. On Debian's LibriVox
    // utterances this is about a quarter faster than the defaults and gets fewer words wrong
    // (bench/speech.sh).
    static inline const std::vector<std::string> kDecoderSettings = {
        "-fwdflat", "no", "-bestpath", "no", "-maxhmmpf", "10000"};

  private:
    std::filesystem::path _folder;
    std::vector<std::string> _settings;
};

// The word a pocketsphinx hypothesis token stands for: "read(2)" (an alternate pronunciation) is
// "read"; silence and filler tokens ("<s>", "</s>", "<sil>", "[NOISE]", "++BREATH++") are none.
std::optional<std::string> spokenWord(std::string_view token);

}  // namespace brimloft::host
