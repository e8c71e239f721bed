/*
 * Encodes an export's sound as AAC in parallel. The output timeline is cut into pieces made of
 * whole 1024-sample frames, and helper threads claim pieces in order. Each piece decodes its
 * source spans with its own SourceAudioReader and encodes with its own encoder. That encoder is
 * fed kOverlap extra samples on each side and keeps only the packets whose timestamps fall in the
 * piece. The consumer calls peek, then take, which hand out packets piece by piece and free each
 * finished piece's slot. Helpers may claim at most threadCount + 2 pieces beyond the first
 * unconsumed one. The first failure in any thread is stored and rethrown from peek.
 */
#include "host/export/export_audio.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "host/export/export_plan.h"

namespace brimloft::host {
namespace {

constexpr int kFrameSamples = 1024;  // one AAC packet
// Samples an encoder sees before and after its piece: two packets, so that the overlap of the
// transform at each join is computed from the real sound on both sides.
constexpr std::int64_t kOverlap = 2 * kFrameSamples;
// Samples decoded before the first wanted one, so the decoder's own overlap has settled.
constexpr std::int64_t kPreroll = 4 * kFrameSamples;

// Decodes spans of the source's sound; consecutive reads continue without seeking.
class SourceAudioReader {
  public:
    // Opens a decoder of its own from the track's stored parameters. Packets come from the track's
    // index through source.read, not from a demuxer.
    SourceAudioReader(const SourceMovie& source, int sampleRate, int channels)
        : _source(source), _track(*source.audio()), _sampleRate(sampleRate), _channels(channels) {
        const AVCodec* codec = avcodec_find_decoder(_track.parameters->codec_id);
        if (codec == nullptr) {
            throw MediaError("this FFmpeg cannot decode the movie's sound");
        }
        _decoder.reset(avcodec_alloc_context3(codec));
        if (!_decoder) {
            throw MediaError("cannot decode the movie's sound", AVERROR(ENOMEM));
        }
        check(avcodec_parameters_to_context(_decoder.get(), _track.parameters.get()),
              "cannot decode the movie's sound");
        _decoder->pkt_timebase = _track.timeBase;
        check(avcodec_open2(_decoder.get(), codec, nullptr), "cannot decode the movie's sound");
    }

    // Writes `count` source samples from `start` into planes[c][offset…]; silence where the
    // source has no sound.
    void read(std::int64_t start, std::int64_t count, float* const* planes, std::int64_t offset) {
        // A read that starts where the previous one ended continues with the decoder's state as it
        // is; any other start seeks.
        if (start != _cursor) {
            seek(start);
        }
        while (count > 0) {
            // A new frame is needed when none is held or the held one ends at or before `start`. A
            // frame at 2048 with 1024 samples covers 2048 to 3071, so a start of 3072 decodes on.
            if (!_haveFrame || _framePos + _frame->nb_samples <= start) {
                if (!decodeNext()) {
                    // Past the end of the sound, the rest of the request is zeros.
                    silence(planes, offset, count);
                    start += count;
                    break;
                }
                continue;
            }
            std::int64_t n = 0;
            // A gap before the held frame's first sample is filled with zeros up to that sample.
            if (_framePos > start) {
                n = std::min(count, _framePos - start);
                silence(planes, offset, n);
            } else {
                // Copies from sample `from` of the frame, at most to the frame's end, one plane
                // per channel.
                const std::int64_t from = start - _framePos;
                n = std::min(count, _frame->nb_samples - from);
                for (int c = 0; c < _channels; ++c) {
                    std::memcpy(planes[c] + offset,
                                reinterpret_cast<const float*>(_frame->extended_data[c]) + from,
                                static_cast<std::size_t>(n) * sizeof(float));
                }
            }
            start += n;
            offset += n;
            count -= n;
        }
        _cursor = start;
    }

  private:
    void silence(float* const* planes, std::int64_t offset, std::int64_t count) {
        for (int c = 0; c < _channels; ++c) {
            std::fill_n(planes[c] + offset, count, 0.0f);
        }
    }

    void seek(std::int64_t start) {
        // Aims kPreroll samples early: a start of 48000 at 48 kHz gives 43904 samples, which is
        // then rescaled into the track's time base.
        const std::int64_t target =
            av_rescale_q(start - kPreroll, AVRational{1, _sampleRate}, _track.timeBase);
        const auto& packets = _track.packets;
        // Picks the last packet whose pts is at or before the target, or the first packet when
        // none is. upper_bound needs the index sorted by pts.
        auto after = std::upper_bound(
            packets.begin(), packets.end(), target,
            [](std::int64_t t, const PacketEntry& entry) { return t < entry.pts; });
        _nextPacket =
            after == packets.begin() ? 0 : static_cast<std::size_t>(after - packets.begin() - 1);
        // Flushing drops what was decoded for the old position. Resetting _draining lets packets
        // be sent again after an earlier drain.
        avcodec_flush_buffers(_decoder.get());
        _haveFrame = false;
        _draining = false;
    }

    bool decodeNext() {
        for (;;) {
            const int received = avcodec_receive_frame(_decoder.get(), _frame.get());
            if (received == 0) {
                // Every frame must match the planar float format, channel count and rate that
                // read() copies as they are; a change mid-stream throws.
                if (_frame->format != AV_SAMPLE_FMT_FLTP ||
                    _frame->ch_layout.nb_channels != _channels ||
                    _frame->sample_rate != _sampleRate) {
                    throw MediaError("the movie's sound changes its format");
                }
                const std::int64_t pts = _frame->best_effort_timestamp != AV_NOPTS_VALUE
                                             ? _frame->best_effort_timestamp
                                             : _frame->pts;
                // The frame's position in samples: pts 90000 in a 1/90000 time base at 48 kHz
                // gives 48000.
                _framePos = av_rescale_q(pts, _track.timeBase, AVRational{1, _sampleRate});
                _haveFrame = true;
                return true;
            }
            if (received == AVERROR_EOF) {
                _haveFrame = false;
                return false;
            }
            // EAGAIN means the decoder wants input; any other error code throws.
            if (received != AVERROR(EAGAIN)) {
                check(received, "cannot decode the movie's sound");
            }
            if (_nextPacket < _track.packets.size()) {
                _source.read(_track.packets[_nextPacket++], *_packet);
                check(avcodec_send_packet(_decoder.get(), _packet.get()),
                      "cannot decode the movie's sound");
                av_packet_unref(_packet.get());
            } else if (!_draining) {
                _draining = true;
                check(avcodec_send_packet(_decoder.get(), nullptr),
                      "cannot decode the movie's sound");
            } else {
                _haveFrame = false;
                return false;
            }
        }
    }

    const SourceMovie& _source;
    const SourceTrack& _track;
    int _sampleRate;
    int _channels;
    CodecContext _decoder;
    Packet _packet = allocPacket();
    Frame _frame = allocFrame();
    bool _haveFrame = false;
    bool _draining = false;
    std::int64_t _framePos = 0;
    std::size_t _nextPacket = 0;
    // Starts at the int64 minimum, so the first read always seeks.
    std::int64_t _cursor = std::numeric_limits<std::int64_t>::min();
};

}  // namespace

AudioExport::AudioExport(const SourceMovie& source, std::vector<AudioSpan> spans,
                         double pieceSeconds, int threads, std::function<bool()> cancelled,
                         ThreadBudget* budget)
    : _source(source),
      _spans(std::move(spans)),
      _cancelled(std::move(cancelled)),
      _helpers(budget, "export sound", [this] { work(); }) {
    const AVCodecParameters& parameters = *source.audio()->parameters;
    _sampleRate = parameters.sample_rate;
    _channels = parameters.ch_layout.nb_channels;
    // An unknown rate or channel count, or more than 8 channels, is refused before anything is
    // encoded.
    if (_sampleRate <= 0 || _channels <= 0 || _channels > 8) {
        throw MediaError("the movie's sound has no usable format");
    }
    for (const AudioSpan& span : _spans) {
        // The output length is the furthest end of any span; samples between spans are encoded as
        // silence.
        _total = std::max(_total, span.outStart + span.count);
    }
    // A piece is a whole number of AAC frames, at least four. For 10 s at 48 kHz, llround(468.75)
    // gives 469 frames, which is 480256 samples.
    const auto frames =
        std::max<std::int64_t>(4, std::llround(pieceSeconds * _sampleRate / kFrameSamples));
    _pieceSamples = frames * kFrameSamples;
    // Rounds up and keeps at least one piece: 1000000 samples in pieces of 480256 make 3.
    _pieceCount = std::max<std::int64_t>(1, (_total + _pieceSamples - 1) / _pieceSamples);
    // Threads beyond the piece count would have nothing to claim.
    _threadCount = static_cast<int>(std::clamp<std::int64_t>(threads, 1, _pieceCount));
    // Opening one encoder here fails early when AAC is missing or refuses the source's format.
    _template = openEncoder();
}

// Sets _stopping under the lock before waking the helpers, so each one sees it in its wait
// predicate and returns. join then waits for any piece still being encoded.
AudioExport::~AudioExport() {
    {
        const std::lock_guard lock(_mutex);
        _stopping = true;
    }
    _changed.notify_all();
    _helpers.join();
}

// Holds the settings every piece shares: planar float at the source's rate and layout, 160 kb/s,
// and a 1/sampleRate time base so pts count samples. The global header flag puts the codec header
// in extradata for the container.
CodecContext AudioExport::openEncoder() const {
    const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (aac == nullptr) {
        throw MediaError("this FFmpeg has no AAC encoder");
    }
    CodecContext encoder(avcodec_alloc_context3(aac));
    if (!encoder) {
        throw MediaError("cannot encode the sound", AVERROR(ENOMEM));
    }
    encoder->sample_fmt = AV_SAMPLE_FMT_FLTP;
    encoder->sample_rate = _sampleRate;
    const AVChannelLayout& layout = _source.audio()->parameters->ch_layout;
    // An unordered source layout carries only a channel count, so the default layout for that
    // count is used.
    if (layout.order == AV_CHANNEL_ORDER_UNSPEC) {
        av_channel_layout_default(&encoder->ch_layout, _channels);
    } else {
        check(av_channel_layout_copy(&encoder->ch_layout, &layout), "cannot encode the sound");
    }
    encoder->bit_rate = 160000;
    encoder->time_base = AVRational{1, _sampleRate};
    encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    check(avcodec_open2(encoder.get(), aac, nullptr), "cannot start the AAC encoder");
    return encoder;
}

void AudioExport::start() {
    // Helpers are started here; peek grows them again when it finds nothing it can claim.
    _helpers.grow(_threadCount);
}

void AudioExport::work() {
    std::unique_lock lock(_mutex);
    // Only a few pieces beyond the one being written are encoded ahead, which bounds the memory
    // whatever the length of the movie.
    const std::int64_t ahead = _threadCount + 2;
    for (;;) {
        // Wakes on stop, on failure, once all pieces are claimed, or when a slot is free. In the
        // first three cases encodeNext returns false and the helper ends. With 2 threads, ahead is
        // 4, so once piece 0 is consumed, pieces up to index 4 may be claimed.
        _changed.wait(lock, [&] {
            return _stopping || _failure || _nextToClaim >= _pieceCount ||
                   _nextToClaim < _consumedPieces + ahead;
        });
        if (!encodeNext(lock)) {
            return;
        }
    }
}

// Claims the next piece and encodes it, with the lock released meanwhile; false when no piece may
// be claimed now. A failure stops every thread.
bool AudioExport::encodeNext(std::unique_lock<std::mutex>& lock) {
    // This is the same test as the wait in work, so a helper woken for a free slot always claims
    // one.
    const std::int64_t ahead = _threadCount + 2;
    if (_stopping || _failure || _nextToClaim >= _pieceCount ||
        _nextToClaim >= _consumedPieces + ahead) {
        return false;
    }
    // Claimed under the lock, so each index goes to exactly one thread.
    const std::int64_t index = _nextToClaim++;
    std::vector<Packet> packets;
    if (std::exception_ptr failure = runUnlocked(lock, [&] { encodePiece(index, packets); })) {
        // Only the first failure is kept; later ones are dropped.
        if (!_failure) {
            _failure = std::move(failure);
        }
    } else {
        // Slots are indexed from the first unconsumed piece. A piece finished ahead of earlier
        // ones grows the deque with empty, not-done slots: finishing piece 3 with 1 consumed fills
        // slot 2.
        const auto slot = static_cast<std::size_t>(index - _consumedPieces);
        while (_pieces.size() <= slot) {
            _pieces.emplace_back();
        }
        _pieces[slot].packets = std::move(packets);
        _pieces[slot].done = true;
    }
    // Wakes peek for a finished piece and helpers for the claim state, after a failure too, so
    // that waiters see it.
    _changed.notify_all();
    return true;
}

void AudioExport::encodePiece(std::int64_t index, std::vector<Packet>& out) {
    // Each piece decodes with a reader of its own, in one sweep through its source spans.
    SourceAudioReader reader(_source, _sampleRate, _channels);

    const bool first = index == 0;
    const bool last = index == _pieceCount - 1;
    const std::int64_t begin = index * _pieceSamples;
    // With pieces of 4096 samples, piece 2 owns samples 8192 to 12287. When it is not the last, it
    // is fed 6144 to 14335, kOverlap wider on each side.
    const std::int64_t end = last ? _total : begin + _pieceSamples;
    const std::int64_t feedFrom = first ? 0 : begin - kOverlap;
    const std::int64_t feedTo = last ? _total : std::min(_total, end + kOverlap);
    // The first and last pieces keep every packet on their open side, whatever its pts.
    const std::int64_t keepFrom = first ? std::numeric_limits<std::int64_t>::min() : begin;
    const std::int64_t keepTo = last ? std::numeric_limits<std::int64_t>::max() : end;

    CodecContext encoder = openEncoder();
    Frame frame = allocFrame();
    Packet packet = allocPacket();
    auto drain = [&] {
        for (;;) {
            const int received = avcodec_receive_packet(encoder.get(), packet.get());
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) {
                return;
            }
            check(received, "cannot encode the sound");
            // Packets are kept by the pts the encoder gives them; the ones coded from the overlap
            // are left to the neighbouring piece.
            if (packet->pts >= keepFrom && packet->pts < keepTo) {
                Packet kept = allocPacket();
                av_packet_move_ref(kept.get(), packet.get());
                out.push_back(std::move(kept));
            } else {
                av_packet_unref(packet.get());
            }
        }
    };

    // Starts at the last span beginning at or before feedFrom, or at the first span. The binary
    // search needs the spans sorted by outStart.
    auto span = std::upper_bound(
        _spans.begin(), _spans.end(), feedFrom,
        [](std::int64_t position, const AudioSpan& s) { return position < s.outStart; });
    if (span != _spans.begin()) {
        --span;
    }
    // Frame starts are multiples of 1024 in every piece, since pieces and the overlap are, so
    // packets line up across joins. Only the last frame may be short.
    for (std::int64_t position = feedFrom; position < feedTo; position += kFrameSamples) {
        // Checked once per frame, so a cancelled export stops this piece within 1024 samples.
        if (_cancelled()) {
            throw ExportCancelled();
        }
        const int count =
            static_cast<int>(std::min<std::int64_t>(kFrameSamples, feedTo - position));
        // av_frame_get_buffer needs a frame without buffers, so the previous buffer is released
        // here, and a fresh one is allocated for each frame.
        av_frame_unref(frame.get());
        frame->format = AV_SAMPLE_FMT_FLTP;
        frame->sample_rate = _sampleRate;
        frame->nb_samples = count;
        check(av_channel_layout_copy(&frame->ch_layout, &encoder->ch_layout),
              "cannot encode the sound");
        check(av_frame_get_buffer(frame.get(), 0), "cannot encode the sound");
        auto* const* planes = reinterpret_cast<float* const*>(frame->extended_data);
        std::int64_t filled = 0;
        while (filled < count) {
            const std::int64_t at = position + filled;
            // Skips spans that end at or before this sample; the iterator only moves forward
            // through the piece.
            while (span != _spans.end() && span->outStart + span->count <= at) {
                ++span;
            }
            std::int64_t n = count - filled;
            // Before the next span or past the last one, the frame gets zeros up to that span or
            // to the frame's end.
            if (span == _spans.end() || span->outStart > at) {
                if (span != _spans.end()) {
                    n = std::min(n, span->outStart - at);
                }
                for (int c = 0; c < _channels; ++c) {
                    std::fill_n(planes[c] + filled, n, 0.0f);
                }
            } else {
                n = std::min(n, span->outStart + span->count - at);
                // Inside a span, the source position is sourceStart plus the offset into the span.
                // With outStart 1000 and sourceStart 50000, a sample at 1200 reads source sample
                // 50200, at most to the span's end.
                reader.read(span->sourceStart + (at - span->outStart), n, planes, filled);
            }
            filled += n;
        }
        // pts in samples, matching the encoder's 1/sampleRate time base.
        frame->pts = position;
        check(avcodec_send_frame(encoder.get(), frame.get()), "cannot encode the sound");
        drain();
    }
    // Flushes the encoder, so its last packets pass the same keep test.
    check(avcodec_send_frame(encoder.get(), nullptr), "cannot encode the sound");
    drain();
}

bool AudioExport::peek(std::int64_t& pts) {
    std::unique_lock lock(_mutex);
    for (;;) {
        if (_failure) {
            // A failure from any helper is rethrown to the reader before anything more is handed
            // out.
            std::rethrow_exception(_failure);
        }
        if (_consumedPieces >= _pieceCount) {
            return false;
        }
        // The slot for the piece being read may not exist yet when no piece at or beyond it has
        // finished.
        if (_pieces.empty()) {
            _pieces.emplace_back();
        }
        Piece& piece = _pieces.front();
        if (!piece.done) {
            // Encoding a piece itself beats waiting; with nothing to claim, a helper encodes the
            // one wanted, and a slot freed meanwhile brings one more.
            if (!encodeNext(lock)) {
                _helpers.grow(_threadCount);
                // Woken by any notify: a finished piece, a failure or a freed slot.
                _changed.wait(lock);
            }
            continue;
        }
        // Does not advance: take moves out this same packet and then steps _nextPacket.
        if (_nextPacket < piece.packets.size()) {
            pts = piece.packets[_nextPacket]->pts;
            return true;
        }
        // Freeing a finished piece's slot lets helpers claim one more piece.
        _pieces.pop_front();
        ++_consumedPieces;
        _nextPacket = 0;
        _changed.notify_all();
    }
}

// Expects a preceding peek that returned true, which left the front piece done and holding this
// packet.
void AudioExport::take(AVPacket& packet) {
    const std::lock_guard lock(_mutex);
    av_packet_move_ref(&packet, _pieces.front().packets[_nextPacket++].get());
}

}  // namespace brimloft::host
