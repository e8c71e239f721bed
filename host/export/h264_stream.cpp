/*
 * Reads and writes the H.264 framing that MP4 tracks use. It takes an avcC record apart into its
 * fields and parameter sets and builds it again, and splits an Annex B stream at its start codes.
 * It reads the ids that SPS and PPS units declare through a small Exp-Golomb bit reader, finds
 * x264's rate factor in an SEI unit, and writes units back behind 4-byte lengths. The parsers
 * return nothing rather than throwing on short or malformed bytes.
 */
#include "host/export/h264_stream.h"

#include <charconv>
#include <string_view>

namespace brimloft::host {
namespace {

// Reads Exp-Golomb codes from the bits of a NAL unit after its header byte. Emulation prevention
// bytes are skipped, which only matters past the first bytes but costs nothing.
class BitReader {
  public:
    explicit BitReader(const std::string& unit, std::size_t from) : _unit(unit), _byte(from) {}

    // Bits come most significant first. At a byte boundary, a 3 that follows two zero bytes is an
    // emulation prevention byte and is stepped over; running out of bytes gives nothing.
    std::optional<int> bit() {
        if (_byte >= _unit.size()) {
            return std::nullopt;
        }
        if (_bit == 0 && _byte >= 2 && static_cast<std::uint8_t>(_unit[_byte]) == 3 &&
            _unit[_byte - 1] == 0 && _unit[_byte - 2] == 0) {
            ++_byte;
            if (_byte >= _unit.size()) {
                return std::nullopt;
            }
        }
        const int value = (static_cast<std::uint8_t>(_unit[_byte]) >> (7 - _bit)) & 1;
        if (++_bit == 8) {
            _bit = 0;
            ++_byte;
        }
        return value;
    }

    // Counts leading zeros up to the first 1, then reads that many bits as the suffix: value =
    // 2^zeros − 1 + suffix. Example: the bits 00101 give zeros 2 and suffix 1, so 3 + 1 = 4. More
    // than 30 zeros gives nothing, which keeps the shift within an int.
    std::optional<int> unsignedCode() {
        int zeros = 0;
        for (;;) {
            const auto b = bit();
            if (!b) {
                return std::nullopt;
            }
            if (*b == 1) {
                break;
            }
            if (++zeros > 30) {
                return std::nullopt;
            }
        }
        int value = 0;
        for (int i = 0; i < zeros; ++i) {
            const auto b = bit();
            if (!b) {
                return std::nullopt;
            }
            value = value * 2 + *b;
        }
        return (1 << zeros) - 1 + value;
    }

  private:
    const std::string& _unit;
    std::size_t _byte;
    int _bit = 0;
};

// Writes the low `bytes` bytes of `length`, most significant first: 0x0123 with 2 bytes gives 01
// 23.
void putLength(std::string& out, std::size_t length, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) {
        out.push_back(static_cast<char>((length >> (8 * i)) & 0xff));
    }
}

}  // namespace

std::optional<AvcConfig> AvcConfig::parse(const std::string& bytes) {
    const auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
    // Byte 0 must be version 1. Bytes 1–3 are profile, compatibility and level, byte 4's low two
    // bits hold the length size minus one, and byte 5's low five bits hold the SPS count.
    if (bytes.size() < 7 || at(0) != 1) {
        return std::nullopt;
    }
    AvcConfig config;
    config.profile = at(1);
    config.compatibility = at(2);
    config.level = at(3);
    // For example, 0xff gives 3 + 1, so units sit behind 4-byte lengths.
    config.lengthSize = (at(4) & 3) + 1;
    std::size_t pos = 6;  // past the SPS count
    // Each set is a 2-byte big-endian length and that many bytes; a zero length or one running
    // past the record fails the whole parse.
    const auto readSets = [&](int count, std::vector<std::string>& sets) {
        for (int i = 0; i < count; ++i) {
            if (pos + 2 > bytes.size()) {
                return false;
            }
            const std::size_t length = (std::size_t{at(pos)} << 8) | at(pos + 1);
            pos += 2;
            if (length == 0 || pos + length > bytes.size()) {
                return false;
            }
            sets.push_back(bytes.substr(pos, length));
            pos += length;
        }
        return true;
    };
    if (!readSets(at(5) & 0x1f, config.sequenceSets)) {
        return std::nullopt;
    }
    if (pos >= bytes.size()) {
        return std::nullopt;
    }
    const int pictureCount = at(pos++);
    if (!readSets(pictureCount, config.pictureSets)) {
        return std::nullopt;
    }
    // Whatever follows the last PPS is kept raw and written back unchanged by serialize.
    config.tail = bytes.substr(pos);
    return config;
}

std::string AvcConfig::serialize() const {
    std::string out;
    out.push_back(1);
    out.push_back(static_cast<char>(profile));
    out.push_back(static_cast<char>(compatibility));
    out.push_back(static_cast<char>(level));
    // The reserved bits around the length size and the SPS count are written as ones.
    out.push_back(static_cast<char>(0xfc | (lengthSize - 1)));
    out.push_back(static_cast<char>(0xe0 | sequenceSets.size()));
    for (const std::string& sps : sequenceSets) {
        putLength(out, sps.size(), 2);
        out += sps;
    }
    out.push_back(static_cast<char>(pictureSets.size()));
    for (const std::string& pps : pictureSets) {
        putLength(out, pps.size(), 2);
        out += pps;
    }
    out += tail;
    return out;
}

std::vector<std::string> annexBUnits(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> units;
    std::size_t i = 0;
    std::size_t start = std::string::npos;
    // A unit starts after each 00 00 01, and bytes before the first start code are dropped.
    // Example: 00 00 00 01 AA BB 00 00 01 CC gives the units AA BB and CC.
    while (i + 2 < size) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            if (start != std::string::npos) {
                std::size_t end = i;
                while (end > start && data[end - 1] == 0) {
                    --end;  // a 4-byte start code's leading zero, or trailing zero bytes
                }
                units.emplace_back(reinterpret_cast<const char*>(data + start), end - start);
            }
            i += 3;
            start = i;
        } else {
            ++i;
        }
    }
    // The last unit runs to the end of the data with no zeros stripped.
    if (start != std::string::npos && start < size) {
        units.emplace_back(reinterpret_cast<const char*>(data + start), size - start);
    }
    return units;
}

std::optional<int> sequenceSetId(const std::string& sps) {
    if (sps.size() < 5) {
        return std::nullopt;
    }
    BitReader reader(sps, 4);  // header, profile_idc, constraint flags, level_idc
    return reader.unsignedCode();
}

// The pic_parameter_set_id is the first code after the one-byte NAL header.
std::optional<int> pictureSetId(const std::string& pps) {
    if (pps.size() < 2) {
        return std::nullopt;
    }
    BitReader reader(pps, 1);
    return reader.unsignedCode();
}

std::optional<double> x264RateFactor(const std::string& accessUnit) {
    constexpr int kSeiUnit = 6;
    std::size_t at = 0;
    // Walks units behind 4-byte big-endian lengths. A zero length or one past the data ends the
    // search with nothing, and the first SEI unit carrying x264's settings text decides the
    // answer.
    while (at + 4 <= accessUnit.size()) {
        std::size_t length = 0;
        for (int i = 0; i < 4; ++i) {
            length = length << 8 | static_cast<std::uint8_t>(accessUnit[at + i]);
        }
        at += 4;
        if (length == 0 || length > accessUnit.size() - at) {
            return std::nullopt;
        }
        const std::string_view unit(accessUnit.data() + at, length);
        at += length;
        const std::size_t settings = unit.find("x264 - core ");
        if ((unit[0] & 0x1f) != kSeiUnit || settings == std::string_view::npos) {
            continue;
        }
        const std::string_view text = unit.substr(settings);
        // The rate factor is named only when rate control kept to one.
        const std::size_t key = text.find(" crf=");
        if (key == std::string_view::npos) {
            return std::nullopt;
        }
        double value = 0;
        const char* begin = text.data() + key + 5;
        const std::from_chars_result read =
            std::from_chars(begin, text.data() + text.size(), value);
        // A parse error or a value outside 0 to 51 gives nothing.
        if (read.ec != std::errc() || !(value >= 0 && value <= 51)) {
            return std::nullopt;
        }
        return value;
    }
    return std::nullopt;
}

std::string lengthPrefixed(const std::vector<std::string>& units) {
    std::string out;
    for (const std::string& unit : units) {
        putLength(out, unit.size(), 4);
        out += unit;
    }
    return out;
}

}  // namespace brimloft::host
