#include "host/silence/sound_levels.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <cstdint>
#include <limits>

namespace brimloft::host {
namespace {

// Decoding starts this much before a span, and what comes out before it is dropped: the first
// frame after a seek lacks the one before it that it overlaps with (AAC's transform), and reads
// too quiet.
constexpr std::int64_t kPrerollUs = 200000;

// The sum of squares of `count` samples of one channel, as floats in -1 … 1.
template <typename Sample>
double sumOfSquares(const Sample* samples, std::int64_t from, std::int64_t count, int stride,
                    double scale) {
    double sum = 0;
    for (std::int64_t i = from; i < from + count; ++i) {
        const double value = static_cast<double>(samples[i * stride]) * scale;
        sum += value * value;
    }
    return sum;
}

double channelSum(const AVFrame& frame, int channel, std::int64_t from, std::int64_t count) {
    const int channels = frame.ch_layout.nb_channels;
    const auto format = static_cast<AVSampleFormat>(frame.format);
    const bool planar = av_sample_fmt_is_planar(format) != 0;
    const std::uint8_t* data = planar ? frame.extended_data[channel] : frame.extended_data[0];
    const int stride = planar ? 1 : channels;
    const int offset = planar ? 0 : channel;
    switch (av_get_packed_sample_fmt(format)) {
        case AV_SAMPLE_FMT_FLT:
            return sumOfSquares(reinterpret_cast<const float*>(data) + offset, from, count, stride,
                                1.0);
        case AV_SAMPLE_FMT_DBL:
            return sumOfSquares(reinterpret_cast<const double*>(data) + offset, from, count,
                                stride, 1.0);
        case AV_SAMPLE_FMT_S16:
            return sumOfSquares(reinterpret_cast<const std::int16_t*>(data) + offset, from, count,
                                stride, 1.0 / 32768.0);
        case AV_SAMPLE_FMT_S32:
            return sumOfSquares(reinterpret_cast<const std::int32_t*>(data) + offset, from, count,
                                stride, 1.0 / 2147483648.0);
        case AV_SAMPLE_FMT_U8: {
            // Unsigned: silence sits at 128.
            double sum = 0;
            for (std::int64_t i = from; i < from + count; ++i) {
                const double value = (data[(i * stride) + offset] - 128.0) / 128.0;
                sum += value * value;
            }
            return sum;
        }
        default:
            throw MediaError("cannot measure the movie's sound: its sample format is unknown");
    }
}

}  // namespace

SoundLevels::SoundLevels(const std::string& path) : _packet(allocPacket()), _frame(allocFrame()) {
    SoundTrackInput input = openSoundTrack(path, kNoSoundToTightenText);
    _format = std::move(input.format);
    _decoder = std::move(input.decoder);
    _stream = input.stream;
    _timeBase = input.timeBase;
    if (_format->duration != AV_NOPTS_VALUE && _format->duration > 0) {
        // A start before zero is the sound encoder's priming, which the decoder drops: the
        // timeline still starts at zero.
        const std::int64_t start =
            _format->start_time != AV_NOPTS_VALUE ? std::max<std::int64_t>(0, _format->start_time)
                                                  : 0;
        _endUs = av_rescale_q(start + _format->duration, AV_TIME_BASE_Q, {1, 1000000});
    }
}

std::vector<LevelCode> SoundLevels::measure(std::int64_t first, std::int64_t end,
                                            const CancelToken& token) {
    const std::int64_t spanEnd = end < 0 ? std::numeric_limits<std::int64_t>::max() : end;
    const std::int64_t spanEndUs =
        end < 0 ? std::numeric_limits<std::int64_t>::max() : end * kLevelWindowUs;
    _power.assign(end < 0 ? 0 : static_cast<std::size_t>(end - first), 0.0);
    _count.assign(_power.size(), 0);
    _nextSample = -1;
    const std::int64_t fromUs = first * kLevelWindowUs;
    if (first > 0) {
        const std::int64_t target =
            av_rescale_q(std::max<std::int64_t>(0, fromUs - kPrerollUs), {1, 1000000}, _timeBase);
        check(av_seek_frame(_format.get(), _stream, target, AVSEEK_FLAG_BACKWARD),
              "cannot seek in the movie's sound");
        avcodec_flush_buffers(_decoder.get());
    }
    // Whether the frames decoded so far have reached the span's end.
    bool past = false;
    auto receive = [&] {
        for (;;) {
            const int received = avcodec_receive_frame(_decoder.get(), _frame.get());
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) {
                return;
            }
            check(received, "cannot decode the movie's sound");
            if (_frame->pts != AV_NOPTS_VALUE) {
                const std::int64_t startUs = av_rescale_q(_frame->pts, _timeBase, {1, 1000000});
                if (startUs >= spanEndUs) {
                    past = true;
                }
            }
            if (!past) {
                add(*_frame, first, spanEnd);
            }
            av_frame_unref(_frame.get());
        }
    };
    while (!past) {
        token.throwIfCancelled();
        // A damaged packet reads as silence.
        const bool more =
            sendNextPacket(_format.get(), _decoder.get(), _stream, _packet.get());
        receive();
        if (!more) {
            break;
        }
    }
    std::vector<LevelCode> levels(_power.size());
    for (std::size_t i = 0; i < levels.size(); ++i) {
        levels[i] = _count[i] > 0 ? levelCode(_power[i] / static_cast<double>(_count[i])) : 0;
    }
    return levels;
}

// Adds a decoded frame's samples to the windows of the span [first, end) they fall in.
void SoundLevels::add(const AVFrame& frame, std::int64_t first, std::int64_t end) {
    const std::int64_t rate = frame.sample_rate;
    const int channels = frame.ch_layout.nb_channels;
    if (rate <= 0 || channels <= 0 || frame.nb_samples <= 0) {
        return;
    }
    // The frame's first sample, counted in samples from the timeline's zero.
    const std::int64_t startSample =
        frame.pts != AV_NOPTS_VALUE ? av_rescale_q(frame.pts, _timeBase, {1, static_cast<int>(rate)})
                                    : std::max<std::int64_t>(0, _nextSample);
    _nextSample = startSample + frame.nb_samples;
    std::int64_t at = 0;
    while (at < frame.nb_samples) {
        const std::int64_t sample = startSample + at;
        // Window of this sample, and the first sample of the window after it.
        const std::int64_t window = sample >= 0 ? sample * 100 / rate : -1;
        const std::int64_t nextWindowSample =
            window >= 0 ? (((window + 1) * rate) + 99) / 100 : 0;
        const std::int64_t count = std::min<std::int64_t>(frame.nb_samples - at,
                                                          nextWindowSample - sample);
        if (window >= first && window < end) {
            const auto index = static_cast<std::size_t>(window - first);
            if (index >= _power.size()) {
                _power.resize(index + 1, 0.0);
                _count.resize(index + 1, 0);
            }
            double sum = 0;
            for (int channel = 0; channel < channels; ++channel) {
                sum += channelSum(frame, channel, at, count);
            }
            _power[index] += sum;
            _count[index] += count * channels;
        }
        at += count;
    }
}

}  // namespace brimloft::host
