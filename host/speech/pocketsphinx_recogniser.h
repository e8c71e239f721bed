// Speech recognition with pocketsphinx and Debian's US English model (package pocketsphinx-en-us).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "host/speech/recogniser.h"

namespace brimloft::host {

// Where Debian installs the pocketsphinx-en-us model.
inline constexpr const char* kPocketsphinxModelFolder = "/usr/share/pocketsphinx/model/en-us";

class PocketsphinxModel : public SpeechModel {
  public:
    // `folder` holds the acoustic model "en-us", the language model "en-us.lm.bin" and the
    // dictionary "cmudict-en-us.dict", as the Debian package lays them out.
    explicit PocketsphinxModel(std::filesystem::path folder = kPocketsphinxModelFolder);

    void checkInstalled() const override;
    std::unique_ptr<Recogniser> makeRecogniser() const override;

  private:
    std::filesystem::path _folder;
};

// The word a pocketsphinx hypothesis token stands for: "read(2)" (an alternate pronunciation) is
// "read"; silence and filler tokens ("<s>", "</s>", "<sil>", "[NOISE]", "++BREATH++") are none.
std::optional<std::string> spokenWord(std::string_view token);

}  // namespace brimloft::host
