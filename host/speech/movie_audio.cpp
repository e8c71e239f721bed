#include "host/speech/movie_audio.h"

extern "C" {
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <cstdlib>

#include "host/speech/recogniser.h"

namespace brimloft::host {
namespace {

constexpr AVRational kMicroseconds{1, 1000000};
// Stamps that drift from the running sample count by more than this mark a break in the sound (a
// gap in the track, or overlapping stamps); the timing starts afresh there.
constexpr std::int64_t kBreakUs = 20000;

}  // namespace

void MovieAudio::SwrFreer::operator()(SwrContext* context) const noexcept {
    swr_free(&context);
}

MovieAudio::MovieAudio(const std::string& path) : _packet(allocPacket()), _frame(allocFrame()) {
    SoundTrackInput input = openSoundTrack(path, kNoSoundText);
    _format = std::move(input.format);
    _decoder = std::move(input.decoder);
    _stream = input.stream;
    _timeBase = input.timeBase;
}

std::int64_t MovieAudio::durationUs() const {
    const std::int64_t duration = _format->duration;
    return duration == AV_NOPTS_VALUE || duration < 0
               ? 0
               : av_rescale_q(duration, AV_TIME_BASE_Q, kMicroseconds);
}

MovieAudio::~MovieAudio() {
    av_channel_layout_uninit(&_inLayout);
}

std::optional<SoundBlock> MovieAudio::next() {
    while (_ready.empty()) {
        if (_ended || !decodeSome()) {
            break;
        }
    }
    if (_ready.empty()) {
        return std::nullopt;
    }
    SoundBlock block = std::move(_ready.front());
    _ready.pop_front();
    return block;
}

// Reads one packet of the sound track and converts whatever it decodes to; false at the end.
bool MovieAudio::decodeSome() {
    auto receive = [this] {
        for (;;) {
            const int received = avcodec_receive_frame(_decoder.get(), _frame.get());
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) {
                return;
            }
            check(received, "cannot decode the movie's sound");
            convert(_frame.get());
            av_frame_unref(_frame.get());
        }
    };
    // A damaged packet is skipped; the timing check in `convert` keeps the words after it in
    // place.
    const bool more = sendNextPacket(_format.get(), _decoder.get(), _stream, _packet.get());
    receive();
    if (!more) {
        convert(nullptr);  // the resampler's tail
        _ended = true;
    }
    return more;
}

void MovieAudio::startRun(std::int64_t startUs) {
    _runStartUs = startUs;
    _runSamples = 0;
}

// Resamples one decoded frame (or, given none, drains the resampler) into a ready block.
void MovieAudio::convert(AVFrame* frame) {
    if (frame != nullptr) {
        // The decoder moves `pts` past the encoder's priming samples it drops; the best-effort
        // stamp is taken before that, and would put every word that much early.
        const std::int64_t stamp =
            frame->pts != AV_NOPTS_VALUE ? frame->pts : frame->best_effort_timestamp;
        const std::int64_t frameUs = stamp != AV_NOPTS_VALUE
                                         ? av_rescale_q(stamp, _timeBase, kMicroseconds)
                                         : _expectedUs.value_or(0);
        const bool broken = _expectedUs && std::llabs(frameUs - *_expectedUs) > kBreakUs;
        const bool restart = !_resampler || broken || frame->sample_rate != _inRate ||
                             frame->format != _inFormat ||
                             av_channel_layout_compare(&frame->ch_layout, &_inLayout) != 0;
        if (restart && _resampler) {
            convert(nullptr);  // the old run's tail, before the timing starts afresh
        }
        if (restart) {
            SwrContext* context = nullptr;
            AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
            check(swr_alloc_set_opts2(&context, &mono, AV_SAMPLE_FMT_S16, kSpeechSampleRate,
                                      &frame->ch_layout, static_cast<AVSampleFormat>(frame->format),
                                      frame->sample_rate, 0, nullptr),
                  "cannot convert the movie's sound");
            _resampler.reset(context);
            check(swr_init(_resampler.get()), "cannot convert the movie's sound");
            _inRate = frame->sample_rate;
            _inFormat = frame->format;
            av_channel_layout_uninit(&_inLayout);
            check(av_channel_layout_copy(&_inLayout, &frame->ch_layout),
                  "cannot convert the movie's sound");
            startRun(frameUs);
        }
        _expectedUs = frameUs + av_rescale(frame->nb_samples, 1000000, frame->sample_rate);
    } else if (!_resampler) {
        return;
    }
    const int room =
        swr_get_out_samples(_resampler.get(), frame != nullptr ? frame->nb_samples : 0);
    if (room <= 0) {
        return;
    }
    SoundBlock block;
    block.startUs = _runStartUs + av_rescale(_runSamples, 1000000, kSpeechSampleRate);
    block.samples.resize(static_cast<std::size_t>(room));
    std::uint8_t* out[] = {reinterpret_cast<std::uint8_t*>(block.samples.data())};
    const int converted =
        check(swr_convert(_resampler.get(), out, room,
                          frame != nullptr ? const_cast<const std::uint8_t**>(frame->extended_data)
                                           : nullptr,
                          frame != nullptr ? frame->nb_samples : 0),
              "cannot convert the movie's sound");
    block.samples.resize(static_cast<std::size_t>(converted));
    _runSamples += converted;
    if (!block.samples.empty()) {
        _ready.push_back(std::move(block));
    }
    if (frame == nullptr) {
        // Drained: the next frame begins a new run with a fresh resampler state.
        _resampler.reset();
        _expectedUs.reset();
    }
}

}  // namespace brimloft::host
