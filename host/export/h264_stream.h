// The H.264 side of copying and re-encoding within one track: the avcC record (several parameter
// sets), parameter-set ids, and the change from start codes to length-prefixed NAL units.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brimloft::host {

// An MP4 avcC record taken apart.
struct AvcConfig {
    std::uint8_t profile = 0;
    std::uint8_t compatibility = 0;
    std::uint8_t level = 0;
    int lengthSize = 4;
    std::vector<std::string> sequenceSets;  // SPS NAL units, without length or start code
    std::vector<std::string> pictureSets;   // PPS NAL units
    std::string tail;                       // the High-profile extension bytes, kept as they are

    // Nothing when `bytes` is not an avcC record.
    static std::optional<AvcConfig> parse(const std::string& bytes);
    std::string serialize() const;
};

// The NAL units of an Annex B byte stream (start codes dropped).
std::vector<std::string> annexBUnits(const std::uint8_t* data, std::size_t size);

// The id an SPS or PPS NAL unit declares; nothing when it cannot be read.
std::optional<int> sequenceSetId(const std::string& sps);
std::optional<int> pictureSetId(const std::string& pps);

// The constant rate factor x264 held its pictures to, read from the settings it writes into an SEI
// unit of its first access unit (NAL units behind 4-byte lengths); nothing when another encoder
// or another kind of rate control made the stream.
std::optional<double> x264RateFactor(const std::string& accessUnit);

// The units again, each behind a 4-byte big-endian length.
std::string lengthPrefixed(const std::vector<std::string>& units);

}  // namespace brimloft::host
