#include "host/export/export_plan.h"

extern "C" {
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
#include <libavutil/video_enc_params.h>
}

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>

#include "base/temp_files.h"
#include "host/export/export_audio.h"
#include "host/export/h264_stream.h"
#include "host/export/source_movie.h"
#include "host/threads.h"

namespace brimloft::host {
namespace {

namespace fs = std::filesystem;

constexpr AVRational kMilliseconds{1, 1000};
// In a copied movie the spans at the cuts are encoded with the recorder's own preset at the rate
// factor the source was held to, so they look and weigh like the copied pictures beside them.
// A source that names no rate factor gives each span the bit rate it spends on the groups of
// pictures around it, under the coarsest quantiser it used there, so that no picture starves. A
// movie that cannot be copied is encoded whole, quickly and at a fixed quality close to the
// source's.
constexpr const char* kMatchedPreset = "veryfast";
constexpr const char* kWholePreset = "ultrafast";
constexpr int kWholeCrf = 18;
// Pictures of a span held back while the source's quantisers are still being learnt: enough for
// a keyframe, a predicted and a bidirectional picture of the source to pass by.
constexpr std::size_t kMaxHeldPictures = 8;

bool atOrAfter(std::int64_t pts, AVRational timeBase, std::int64_t ms) {
    return av_compare_ts(pts, timeBase, ms, kMilliseconds) >= 0;
}

// The first index in [from, frames.size()] whose picture shows at or after `ms`.
std::int64_t firstAtOrAfter(const std::vector<PlanFrame>& frames, AVRational timeBase,
                            std::int64_t ms) {
    const auto found = std::partition_point(
        frames.begin(), frames.end(),
        [&](const PlanFrame& frame) { return !atOrAfter(frame.pts, timeBase, ms); });
    return found - frames.begin();
}

// The movie's pictures in presentation order, with where closed groups of pictures begin.
struct PictureOrder {
    std::vector<PlanFrame> frames;
    std::vector<std::int64_t> cutPoints;  // presentation (= decoding) indices, ascending
    std::int64_t copyReorder = 0;         // how far a copied packet's decoding precedes its showing
    std::int64_t longestFrame = 1;
    bool lastGroupWhole = true;
};

PictureOrder pictureOrder(const SourceMovie& source) {
    const std::vector<PacketEntry>& packets = source.video().packets;
    const auto count = static_cast<std::int64_t>(packets.size());
    std::vector<std::int64_t> order(packets.size());
    for (std::int64_t i = 0; i < count; ++i) {
        order[static_cast<std::size_t>(i)] = i;
    }
    std::stable_sort(order.begin(), order.end(), [&](std::int64_t a, std::int64_t b) {
        return packets[static_cast<std::size_t>(a)].pts < packets[static_cast<std::size_t>(b)].pts;
    });
    PictureOrder pictures;
    pictures.frames.resize(packets.size());
    for (std::int64_t j = 0; j < count; ++j) {
        const PacketEntry& entry =
            packets[static_cast<std::size_t>(order[static_cast<std::size_t>(j)])];
        PlanFrame& frame = pictures.frames[static_cast<std::size_t>(j)];
        frame.pts = entry.pts;
        if (j + 1 < count) {
            frame.duration =
                packets[static_cast<std::size_t>(order[static_cast<std::size_t>(j + 1)])].pts -
                entry.pts;
        } else {
            frame.duration =
                entry.duration > 0
                    ? entry.duration
                    : (j > 0 ? pictures.frames[static_cast<std::size_t>(j - 1)].duration : 1);
        }
    }

    // A keyframe is a cut point when nothing decoded before it shows after it and nothing
    // decoded after it shows before it: the group from it to the next cut point is closed.
    std::vector<std::int64_t> suffixMin(packets.size() + 1,
                                        std::numeric_limits<std::int64_t>::max());
    for (std::int64_t i = count - 1; i >= 0; --i) {
        suffixMin[static_cast<std::size_t>(i)] = std::min(
            suffixMin[static_cast<std::size_t>(i + 1)], packets[static_cast<std::size_t>(i)].pts);
    }
    std::int64_t prefixMax = std::numeric_limits<std::int64_t>::min();
    for (std::int64_t i = 0; i < count; ++i) {
        const PacketEntry& entry = packets[static_cast<std::size_t>(i)];
        if (entry.key && prefixMax < entry.pts &&
            suffixMin[static_cast<std::size_t>(i)] >= entry.pts) {
            pictures.cutPoints.push_back(i);
            pictures.frames[static_cast<std::size_t>(i)].cutPoint = true;
        }
        prefixMax = std::max(prefixMax, entry.pts);
    }

    if (source.truncated() && !pictures.cutPoints.empty()) {
        // The last group lost its final packets: keep its pictures only up to the first one
        // missing, and never copy it whole.
        pictures.lastGroupWhole = false;
        const std::int64_t last = pictures.cutPoints.back();
        std::int64_t nominal = pictures.frames[static_cast<std::size_t>(last)].duration;
        if (last > 0) {
            nominal = pictures.frames[static_cast<std::size_t>(last - 1)].duration;
        }
        for (std::int64_t j = last; j + 1 < count; ++j) {
            if (pictures.frames[static_cast<std::size_t>(j)].duration * 2 > nominal * 3) {
                pictures.frames[static_cast<std::size_t>(j)].duration = nominal;
                pictures.frames.resize(static_cast<std::size_t>(j + 1));
                break;
            }
        }
    }

    for (std::size_t j = 0; j < pictures.frames.size(); ++j) {
        pictures.longestFrame = std::max(pictures.longestFrame, pictures.frames[j].duration);
        if (!pictures.cutPoints.empty() &&
            static_cast<std::int64_t>(j) >= pictures.cutPoints.front()) {
            pictures.copyReorder =
                std::max(pictures.copyReorder, pictures.frames[j].pts - packets[j].pts);
        }
    }
    return pictures;
}

std::string profileName(int profile) {
    switch (profile) {
        case FF_PROFILE_H264_BASELINE:
        case FF_PROFILE_H264_CONSTRAINED_BASELINE:
            return "baseline";
        case FF_PROFILE_H264_MAIN:
            return "main";
        default:
            return "high";
    }
}

struct EncoderSettings {
    int width = 0;
    int height = 0;
    AVRational timeBase{1, 1};
    AVRational frameRate{0, 1};
    int profile = FF_PROFILE_UNKNOWN;
    int level = FF_LEVEL_UNKNOWN;
    int parameterSetId = 0;
    const AVCodecParameters* source = nullptr;
    bool matchSource = false;  // spans match the source's quality (only between copied groups)
    std::optional<double> rateFactor;  // the source's, when its encoder says
};

// The mean quantiser of the source's keyframes, predicted and bidirectional pictures, as the
// decoder reports them for each of its macroblocks.
class QuantiserTally {
  public:
    void add(const AVFrame& picture) {
        const AVFrameSideData* data =
            av_frame_get_side_data(&picture, AV_FRAME_DATA_VIDEO_ENC_PARAMS);
        const std::optional<std::size_t> kind = kindOf(picture.pict_type);
        if (data == nullptr || !kind) {
            return;
        }
        auto* parameters = reinterpret_cast<AVVideoEncParams*>(data->data);
        if (parameters->nb_blocks == 0) {
            return;
        }
        double sum = 0;
        for (unsigned int i = 0; i < parameters->nb_blocks; ++i) {
            sum += parameters->qp + av_video_enc_params_block(parameters, i)->delta_qp;
        }
        _sum[*kind] += sum / parameters->nb_blocks;
        ++_count[*kind];
    }

    // True once a predicted picture, and a bidirectional one if the source has them, went by.
    bool settled(bool bidirectional) const {
        return _count[kPredicted] > 0 && (!bidirectional || _count[kBidirectional] > 0);
    }
    bool empty() const { return _count[kKey] + _count[kPredicted] + _count[kBidirectional] == 0; }

    // The coarsest quantiser the source used on average for a kind of picture, rounded up: a
    // span never gets coarser pictures than those the source shows around it.
    int ceiling() const {
        double coarsest = 0;
        for (std::size_t kind = 0; kind < _count.size(); ++kind) {
            if (_count[kind] > 0) {
                coarsest = std::max(coarsest, mean(kind));
            }
        }
        return std::clamp(static_cast<int>(std::ceil(coarsest)), 0, 51);
    }

  private:
    static constexpr std::size_t kKey = 0;
    static constexpr std::size_t kPredicted = 1;
    static constexpr std::size_t kBidirectional = 2;
    static std::optional<std::size_t> kindOf(AVPictureType type) {
        switch (type) {
            case AV_PICTURE_TYPE_I:
                return kKey;
            case AV_PICTURE_TYPE_P:
                return kPredicted;
            case AV_PICTURE_TYPE_B:
                return kBidirectional;
            default:
                return std::nullopt;
        }
    }
    double mean(std::size_t kind) const { return _sum[kind] / _count[kind]; }

    std::array<double, 3> _sum{};
    std::array<int, 3> _count{};
};

// Spans of a copied movie take the source's rate factor or else `bitRate` in bits per second, spent
// under the quantiser ceiling of `match`; otherwise the fixed quality (as for the first encoder,
// which only lends its parameter sets and delay).
CodecContext openVideoEncoder(const EncoderSettings& settings, std::int64_t bitRate = 0,
                              const QuantiserTally* match = nullptr) {
    const AVCodec* h264 = avcodec_find_encoder_by_name("libx264");
    if (h264 == nullptr) {
        throw MediaError("this FFmpeg has no H.264 encoder (libx264)");
    }
    CodecContext encoder(avcodec_alloc_context3(h264));
    if (!encoder) {
        throw MediaError("cannot encode the picture", AVERROR(ENOMEM));
    }
    const AVCodecParameters& source = *settings.source;
    encoder->width = settings.width;
    encoder->height = settings.height;
    encoder->pix_fmt = AV_PIX_FMT_YUV420P;
    encoder->time_base = settings.timeBase;
    if (settings.frameRate.num > 0) {
        encoder->framerate = settings.frameRate;
        encoder->gop_size = std::max(1, static_cast<int>(2 * av_q2d(settings.frameRate) + 0.5));
    }
    encoder->sample_aspect_ratio = source.sample_aspect_ratio;
    encoder->color_range = source.color_range;
    encoder->colorspace = source.color_space;
    encoder->color_primaries = source.color_primaries;
    encoder->color_trc = source.color_trc;
    encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // Several spans are encoded at once, each short: a few threads each are enough.
    encoder->thread_count = 2;
    if (settings.level > 0) {
        encoder->level = settings.level;
    }
    Options options;
    // The same preset for every encoder of an export: the first one's delay stands for all.
    options.set("preset", settings.matchSource ? kMatchedPreset : kWholePreset);
    if (settings.matchSource && settings.rateFactor) {
        // Set as a number: the text form would be read in the user's locale.
        check(av_opt_set_double(encoder->priv_data, "crf", *settings.rateFactor, 0),
              "cannot start the H.264 encoder");
    } else if (bitRate > 0) {
        encoder->bit_rate = bitRate;
    } else {
        options.set("crf", std::to_string(kWholeCrf));
    }
    options.set("profile", profileName(settings.profile));
    // Parameter sets of their own id, in the stream before every keyframe as well as in the
    // track's header, so decoders switch cleanly between copied and encoded pictures.
    std::string params = "sps-id=" + std::to_string(settings.parameterSetId) + ":repeat-headers=1";
    if (profileName(settings.profile) == "high") {
        // The fastest preset alone would fall back to Baseline; the 8x8 transform keeps the
        // encoded pictures in the source's High profile (and is cheap).
        params += ":8x8dct=1";
    }
    if (bitRate > 0 && match != nullptr && !match->empty()) {
        // Over a few pictures the rate control may starve some to keep the bit rate; they would
        // blur, or lose what changed, beside the copied ones.
        params += ":qpmax=" + std::to_string(match->ceiling());
    }
    options.set("x264-params", params);
    check(avcodec_open2(encoder.get(), h264, options.get()), "cannot start the H.264 encoder");
    return encoder;
}

void setExtradata(AVCodecParameters& parameters, const std::string& bytes) {
    av_freep(&parameters.extradata);
    parameters.extradata_size = 0;
    parameters.extradata =
        static_cast<std::uint8_t*>(av_mallocz(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (parameters.extradata == nullptr) {
        throw MediaError("cannot describe the picture stream", AVERROR(ENOMEM));
    }
    std::copy(bytes.begin(), bytes.end(), parameters.extradata);
    parameters.extradata_size = static_cast<int>(bytes.size());
}

// A temporary file that is removed unless it was renamed into place.
class TemporaryFile {
  public:
    explicit TemporaryFile(fs::path path) : _path(std::move(path)) {}
    ~TemporaryFile() {
        if (!_kept) {
            std::error_code ignored;
            fs::remove(_path, ignored);
        }
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    const fs::path& path() const { return _path; }
    void moveTo(const fs::path& target) {
        std::error_code error;
        fs::permissions(_path,
                        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                            fs::perms::others_read,
                        error);
        fs::rename(_path, target, error);
        if (error) {
            throw FileError("cannot put the export at \"" + target.string() +
                            "\": " + error.message());
        }
        _kept = true;
    }

  private:
    fs::path _path;
    bool _kept = false;
};

struct EncodeJob {
    const RangePlan* range = nullptr;
    Piece piece;
};

// Decodes a span of the source from the start of its group of pictures and encodes the wanted
// pictures again; one per worker thread, reused from span to span.
class SpanEncoder {
  public:
    SpanEncoder(const SourceMovie& source, const PictureOrder& pictures,
                const EncoderSettings& settings, const std::function<bool()>& cancelled)
        : _source(source), _pictures(pictures), _settings(settings), _cancelled(cancelled) {
        const AVCodecParameters& parameters = *source.video().parameters;
        const AVCodec* codec = avcodec_find_decoder(parameters.codec_id);
        if (codec == nullptr) {
            throw MediaError("this FFmpeg cannot decode the movie's picture");
        }
        _decoder.reset(avcodec_alloc_context3(codec));
        if (!_decoder) {
            throw MediaError("cannot decode the movie", AVERROR(ENOMEM));
        }
        check(avcodec_parameters_to_context(_decoder.get(), &parameters),
              "cannot decode the movie");
        _decoder->pkt_timebase = source.video().timeBase;
        _decoder->thread_count = kDecoderThreads;
        Options options;
        if (learnsQuantisers()) {
            // Each picture's quantisers, which bound those of the spans encoded again.
            options.set("export_side_data", "venc_params");
        }
        check(avcodec_open2(_decoder.get(), codec, options.get()), "cannot decode the movie");
    }

    // The span's packets in decoding order, length-prefixed, stamped with their times in the
    // new movie.
    std::vector<Packet> encode(const EncodeJob& job) {
        const RangePlan& range = *job.range;
        const Piece& piece = job.piece;
        const std::vector<PacketEntry>& packets = _source.video().packets;
        const auto& cuts = _pictures.cutPoints;
        const auto cut = std::upper_bound(cuts.begin(), cuts.end(), piece.begin);
        const std::size_t groupStart =
            cut == cuts.begin() ? 0 : static_cast<std::size_t>(*(cut - 1));
        std::size_t next = groupStart;
        avcodec_flush_buffers(_decoder.get());
        // The encoder starts once the source's quantisers are known from the pictures decoded so
        // far; the span's first pictures wait for that, a few at most.
        CodecContext encoder;
        QuantiserTally quantisers;
        std::vector<Frame> held;
        // Pictures shown in another order than decoded: the source has bidirectional ones.
        const bool bidirectional = _pictures.copyReorder > 0;

        const std::int64_t firstWanted =
            _pictures.frames[static_cast<std::size_t>(piece.begin)].pts;
        const std::int64_t lastWanted =
            _pictures.frames[static_cast<std::size_t>(piece.end - 1)].pts;
        const std::int64_t wanted = piece.end - piece.begin;
        std::int64_t taken = 0;
        std::int64_t sent = 0;
        std::vector<Packet> out;
        Packet input = allocPacket();
        Packet output = allocPacket();
        Frame frame = allocFrame();

        auto drainEncoder = [&] {
            for (;;) {
                const int received = avcodec_receive_packet(encoder.get(), output.get());
                if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) {
                    return;
                }
                check(received, "cannot encode the picture");
                const std::string bytes = lengthPrefixed(
                    annexBUnits(output->data, static_cast<std::size_t>(output->size)));
                Packet converted = allocPacket();
                check(av_new_packet(converted.get(), static_cast<int>(bytes.size())),
                      "cannot encode the picture");
                std::copy(bytes.begin(), bytes.end(), converted->data);
                converted->flags = output->flags & AV_PKT_FLAG_KEY;
                converted->pts = output->pts;
                av_packet_unref(output.get());
                out.push_back(std::move(converted));
            }
        };
        auto encodeFrame = [&](AVFrame& picture) {
            AVFrame* toEncode = &picture;
            if (picture.format != AV_PIX_FMT_YUV420P || picture.width != encoder->width ||
                picture.height != encoder->height) {
                toEncode = &convert(picture, encoder->width, encoder->height);
            }
            toEncode->pts = picture.pts - range.firstPts + range.outStart;
            toEncode->pict_type = AV_PICTURE_TYPE_NONE;
            check(avcodec_send_frame(encoder.get(), toEncode), "cannot encode the picture");
            ++sent;
            drainEncoder();
        };
        auto startEncoder = [&] {
            encoder = openVideoEncoder(
                _settings, learnsQuantisers() ? sourceBitRate(groupStart, piece) : 0, &quantisers);
            for (Frame& picture : held) {
                encodeFrame(*picture);
            }
            held.clear();
        };
        auto takeFrames = [&] {
            for (;;) {
                const int received = avcodec_receive_frame(_decoder.get(), frame.get());
                if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) {
                    return;
                }
                check(received, "cannot decode the movie");
                const std::int64_t pts =
                    frame->pts != AV_NOPTS_VALUE ? frame->pts : frame->best_effort_timestamp;
                frame->pts = pts;
                if (learnsQuantisers()) {
                    quantisers.add(*frame);
                }
                if (pts >= firstWanted && pts <= lastWanted && taken < wanted) {
                    ++taken;
                    if (encoder) {
                        encodeFrame(*frame);
                    } else {
                        held.emplace_back(av_frame_clone(frame.get()));
                        if (!held.back()) {
                            throw MediaError("cannot decode the movie", AVERROR(ENOMEM));
                        }
                        if (!learnsQuantisers() || quantisers.settled(bidirectional) ||
                            held.size() >= kMaxHeldPictures) {
                            startEncoder();
                        }
                    }
                }
                av_frame_unref(frame.get());
            }
        };
        while (taken < wanted && next < packets.size()) {
            if (_cancelled()) {
                throw ExportCancelled();
            }
            _source.read(packets[next++], *input);
            check(avcodec_send_packet(_decoder.get(), input.get()), "cannot decode the movie");
            takeFrames();
        }
        if (taken < wanted) {
            check(avcodec_send_packet(_decoder.get(), nullptr), "cannot decode the movie");
            takeFrames();
        }
        if (!encoder && !held.empty()) {
            startEncoder();
        }
        if (sent != wanted) {
            throw MediaError("some pictures of the movie cannot be decoded");
        }
        check(avcodec_send_frame(encoder.get(), nullptr), "cannot encode the picture");
        drainEncoder();
        return out;
    }

  private:
    // Whether the spans are encoded at the source's bit rate under its quantisers, which the
    // decoder then reports.
    bool learnsQuantisers() const { return _settings.matchSource && !_settings.rateFactor; }

    // The bits per second the source spends on the groups of pictures that hold `piece`, which
    // start at `groupStart`; 0 when nothing is copied (the source is not one we can match).
    std::int64_t sourceBitRate(std::size_t groupStart, const Piece& piece) const {
        const auto& cuts = _pictures.cutPoints;
        const auto& frames = _pictures.frames;
        if (cuts.empty() || !_settings.matchSource) {
            return 0;
        }
        const auto after = std::lower_bound(cuts.begin(), cuts.end(), piece.end);
        const std::size_t groupEnd = std::min(
            frames.size(), after == cuts.end() ? frames.size() : static_cast<std::size_t>(*after));
        if (groupEnd <= groupStart) {
            return 0;
        }
        std::int64_t bytes = 0;
        for (std::size_t i = groupStart; i < groupEnd; ++i) {
            bytes += _source.video().packets[i].size;
        }
        const PlanFrame& last = frames[groupEnd - 1];
        const std::int64_t span = last.pts + last.duration - frames[groupStart].pts;
        const double seconds = static_cast<double>(span) * av_q2d(_settings.timeBase);
        return seconds > 0 ? static_cast<std::int64_t>(static_cast<double>(bytes) * 8 / seconds)
                           : 0;
    }

    // Sources of another pixel format or an odd size (only when nothing is copied).
    AVFrame& convert(const AVFrame& picture, int width, int height) {
        if (!_scaler) {
            _scaler.reset(sws_getContext(
                picture.width, picture.height, static_cast<AVPixelFormat>(picture.format), width,
                height, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr));
            if (!_scaler) {
                throw MediaError("cannot convert the movie's pictures");
            }
        }
        _scaled = allocFrame();
        _scaled->format = AV_PIX_FMT_YUV420P;
        _scaled->width = width;
        _scaled->height = height;
        check(av_frame_get_buffer(_scaled.get(), 0), "cannot convert the movie's pictures");
        sws_scale(_scaler.get(), picture.data, picture.linesize, 0, picture.height, _scaled->data,
                  _scaled->linesize);
        return *_scaled;
    }

    static constexpr int kDecoderThreads = 3;

    const SourceMovie& _source;
    const PictureOrder& _pictures;
    const EncoderSettings& _settings;
    const std::function<bool()>& _cancelled;
    CodecContext _decoder;
    Scaler _scaler;
    Frame _scaled;
};

// Encodes the spans on a few threads at once, a few ahead of the one being written (which
// bounds the memory), and hands them out in order. The threads hold slots of the host's thread
// budget, so there may be none: the thread that takes the spans encodes those it waits for.
class EncodeWorkers {
  public:
    EncodeWorkers(const SourceMovie& source, const PictureOrder& pictures,
                  const EncoderSettings& settings, std::vector<EncodeJob> jobs, int threads,
                  const std::function<bool()>& cancelled, ThreadBudget* budget)
        : _source(source),
          _pictures(pictures),
          _settings(settings),
          _cancelled(cancelled),
          _jobs(std::move(jobs)),
          _results(_jobs.size()),
          _wanted(static_cast<int>(
              std::clamp<std::int64_t>(threads, 1, static_cast<std::int64_t>(_jobs.size())))),
          _ahead(_wanted + 1),
          _helpers(budget, "export picture", [this] { work(); }) {
        _helpers.grow(_wanted);
    }
    ~EncodeWorkers() {
        {
            const std::lock_guard lock(_mutex);
            _stopping = true;
        }
        _changed.notify_all();
        _helpers.join();
    }
    EncodeWorkers(const EncodeWorkers&) = delete;
    EncodeWorkers& operator=(const EncodeWorkers&) = delete;

    // The packets of span `index`, in the order the spans were given.
    std::vector<Packet> take(std::int64_t index) {
        std::unique_lock lock(_mutex);
        auto& result = _results[static_cast<std::size_t>(index)];
        while (!_failure && !result.has_value()) {
            // Encoding a span itself beats waiting; with nothing to claim, a helper encodes the
            // one wanted, and a slot freed meanwhile brings one more.
            if (!encodeNext(lock, _own)) {
                _helpers.grow(_wanted);
                _changed.wait(lock);
            }
        }
        if (_failure) {
            std::rethrow_exception(_failure);
        }
        std::vector<Packet> packets = std::move(*result);
        result.reset();
        _taken = index + 1;
        _changed.notify_all();
        return packets;
    }

  private:
    void work() {
        std::optional<SpanEncoder> encoder;
        std::unique_lock lock(_mutex);
        for (;;) {
            _changed.wait(lock, [&] {
                return _stopping || _failure || _next >= static_cast<std::int64_t>(_jobs.size()) ||
                       _next < _taken + _ahead;
            });
            if (!encodeNext(lock, encoder)) {
                return;
            }
        }
    }

    // Claims the next span and encodes it with `encoder` (made on first use), with the lock
    // released meanwhile; false when no span may be claimed now. A failure stops every thread.
    bool encodeNext(std::unique_lock<std::mutex>& lock, std::optional<SpanEncoder>& encoder) {
        if (_stopping || _failure || _next >= static_cast<std::int64_t>(_jobs.size()) ||
            _next >= _taken + _ahead) {
            return false;
        }
        const std::int64_t index = _next++;
        std::vector<Packet> packets;
        std::exception_ptr failure = runUnlocked(lock, [&] {
            if (!encoder) {
                encoder.emplace(_source, _pictures, _settings, _cancelled);
            }
            packets = encoder->encode(_jobs[static_cast<std::size_t>(index)]);
        });
        if (failure) {
            if (!_failure) {
                _failure = std::move(failure);
            }
        } else {
            _results[static_cast<std::size_t>(index)] = std::move(packets);
        }
        _changed.notify_all();
        return true;
    }

    const SourceMovie& _source;
    const PictureOrder& _pictures;
    const EncoderSettings& _settings;
    const std::function<bool()>& _cancelled;
    std::vector<EncodeJob> _jobs;
    std::vector<std::optional<std::vector<Packet>>> _results;
    const int _wanted;
    const std::int64_t _ahead;
    std::mutex _mutex;
    std::condition_variable _changed;
    std::int64_t _next = 0;
    std::int64_t _taken = 0;
    std::exception_ptr _failure;
    bool _stopping = false;
    std::optional<SpanEncoder> _own;  // the taking thread's
    HelperThreads _helpers;           // last: joined before the rest goes
};

// Writes one export; the steps share the source, the plan and the muxer.
class Exporter {
  public:
    Exporter(const SourceMovie& source, const std::function<bool()>& cancelled,
             const ExportOptions& options)
        : _source(source), _cancelled(cancelled), _options(options) {}

    ExportSummary run(const std::vector<SourceRange>& ranges, const fs::path& temporary);

  private:
    void checkCancel() const {
        if (_cancelled()) {
            throw ExportCancelled();
        }
    }
    bool decideCopy();
    void openOutput(const fs::path& temporary);
    void copyPiece(const RangePlan& range, const Piece& piece);
    std::int64_t reservedIndexBytes(const std::vector<RangePlan>& plan) const;
    void writeEncoded(const RangePlan& range, const Piece& piece);
    // Writes a packet whose decoding slot is the picture at presentation index `slot`.
    void writeVideo(AVPacket& packet, const RangePlan& range, std::int64_t pts, std::int64_t slot);
    void writeAudioUpTo(std::int64_t videoDts);
    std::int64_t outPts(const RangePlan& range, std::int64_t index) const {
        return _pictures.frames[static_cast<std::size_t>(index)].pts - range.firstPts +
               range.outStart;
    }

    const SourceMovie& _source;
    const std::function<bool()>& _cancelled;
    ExportOptions _options;
    PictureOrder _pictures;
    AVRational _timeBase{1, 1};
    bool _copy = false;
    std::optional<AvcConfig> _sourceConfig;
    EncoderSettings _encoderSettings;
    CodecContext _firstEncoder;  // opened early for its parameter sets and delay
    std::int64_t _delay = 0;     // decoding runs this far ahead of showing, in the time base
    std::unique_ptr<EncodeWorkers> _encoders;
    std::int64_t _nextEncoded = 0;
    std::unique_ptr<AudioExport> _audio;
    OutputFormat _output;
    int _videoStream = 0;
    int _audioStream = -1;
    ExportSummary _summary;
    // Copied packets are read into recycled buffers: the muxer lets go of each once written.
    BufferPool _copyBuffers;
    int _copyBufferSize = 0;
    std::int64_t _indexBytes = 0;
};

bool Exporter::decideCopy() {
    const AVCodecParameters& parameters = *_source.video().parameters;
    if (parameters.codec_id != AV_CODEC_ID_H264 || parameters.format != AV_PIX_FMT_YUV420P ||
        parameters.width % 2 != 0 || parameters.height % 2 != 0 || _pictures.cutPoints.empty()) {
        return false;
    }
    _sourceConfig = AvcConfig::parse(
        std::string(reinterpret_cast<const char*>(parameters.extradata),
                    static_cast<std::size_t>(std::max(0, parameters.extradata_size))));
    if (!_sourceConfig || _sourceConfig->lengthSize != 4 || _sourceConfig->sequenceSets.empty() ||
        _sourceConfig->sequenceSets.size() >= 31 || _sourceConfig->pictureSets.empty()) {
        return false;
    }
    // The encoded pictures need an SPS and PPS id that no source parameter set uses.
    std::vector<int> used;
    for (const std::string& sps : _sourceConfig->sequenceSets) {
        const auto id = sequenceSetId(sps);
        if (!id) {
            return false;
        }
        used.push_back(*id);
    }
    for (const std::string& pps : _sourceConfig->pictureSets) {
        const auto id = pictureSetId(pps);
        if (!id) {
            return false;
        }
        used.push_back(*id);
    }
    for (int id = 1; id < 32; ++id) {
        if (std::find(used.begin(), used.end(), id) == used.end()) {
            _encoderSettings.parameterSetId = id;
            return true;
        }
    }
    return false;
}

void Exporter::openOutput(const fs::path& temporary) {
    const std::string url = "file:" + temporary.string();
    AVFormatContext* context = nullptr;
    check(avformat_alloc_output_context2(&context, nullptr, "mp4", url.c_str()),
          "cannot prepare the export");
    _output.reset(context);
    // The muxer reopens the file to move the index to the front; plain files only.
    _output->protocol_whitelist = av_strdup("file");

    AVStream* video = avformat_new_stream(_output.get(), nullptr);
    if (video == nullptr) {
        throw MediaError("cannot add a stream to the export", AVERROR(ENOMEM));
    }
    _videoStream = video->index;
    const std::vector<std::string> encoderUnits = annexBUnits(
        _firstEncoder->extradata, static_cast<std::size_t>(_firstEncoder->extradata_size));
    AvcConfig config;
    if (_copy) {
        check(avcodec_parameters_copy(video->codecpar, _source.video().parameters.get()),
              "cannot describe the picture stream");
        config = *_sourceConfig;
    } else {
        check(avcodec_parameters_from_context(video->codecpar, _firstEncoder.get()),
              "cannot describe the picture stream");
    }
    for (const std::string& unit : encoderUnits) {
        const int type = unit.empty() ? 0 : (unit[0] & 0x1f);
        if (type == 7) {
            if (config.sequenceSets.empty()) {
                config.profile = static_cast<std::uint8_t>(unit.size() > 1 ? unit[1] : 0);
                config.compatibility = static_cast<std::uint8_t>(unit.size() > 2 ? unit[2] : 0);
                config.level = static_cast<std::uint8_t>(unit.size() > 3 ? unit[3] : 0);
            }
            config.sequenceSets.push_back(unit);
        } else if (type == 8) {
            config.pictureSets.push_back(unit);
        }
    }
    if (!_copy && config.profile >= 100) {
        // The High-profile extension: 4:2:0, 8-bit, no SPS extensions.
        config.tail = std::string("\xfd\xf8\xf8\x00", 4);
    }
    setExtradata(*video->codecpar, config.serialize());
    video->codecpar->codec_tag = 0;
    video->time_base = _timeBase;
    video->avg_frame_rate = _source.video().frameRate;

    if (_audio) {
        AVStream* audio = avformat_new_stream(_output.get(), nullptr);
        if (audio == nullptr) {
            throw MediaError("cannot add a stream to the export", AVERROR(ENOMEM));
        }
        _audioStream = audio->index;
        check(avcodec_parameters_from_context(audio->codecpar, &_audio->encoder()),
              "cannot describe the sound stream");
        audio->time_base = AVRational{1, _audio->sampleRate()};
    }

    Options io;
    io.set("protocol_whitelist", "file");
    check(avio_open2(&_output->pb, url.c_str(), AVIO_FLAG_WRITE, nullptr, io.get()),
          ("cannot write the export at " + temporary.string()).c_str());
    Options options;
    // Room for the index at the front of the file, where browsers look for it, so the muxer need
    // not move every byte after the fact as "faststart" would.
    options.set("moov_size", _indexBytes);
    check(avformat_write_header(_output.get(), options.get()), "cannot start the export");
}

void Exporter::writeAudioUpTo(std::int64_t videoDts) {
    if (!_audio) {
        return;
    }
    std::int64_t pts = 0;
    const AVRational audioBase{1, _audio->sampleRate()};
    Packet packet = allocPacket();
    while (_audio->peek(pts) && (videoDts == std::numeric_limits<std::int64_t>::max() ||
                                 av_compare_ts(pts, audioBase, videoDts, _timeBase) <= 0)) {
        _audio->take(*packet);
        packet->stream_index = _audioStream;
        av_packet_rescale_ts(packet.get(), audioBase, _output->streams[_audioStream]->time_base);
        check(av_interleaved_write_frame(_output.get(), packet.get()), "cannot write the export");
    }
}

void Exporter::writeVideo(AVPacket& packet, const RangePlan& range, std::int64_t pts,
                          std::int64_t slot) {
    // In a closed group the n-th packet in decoding order takes the n-th presentation time as its
    // decoding time, less the delay common to the whole track, and that picture's duration, so
    // the durations add up to the length of the range.
    const std::int64_t dts = outPts(range, slot) - _delay;
    packet.duration = _pictures.frames[static_cast<std::size_t>(slot)].duration;
    if (dts > pts) {
        throw MediaError("the export's picture order came out wrong");
    }
    writeAudioUpTo(dts);
    packet.pts = pts;
    packet.dts = dts;
    packet.stream_index = _videoStream;
    packet.pos = -1;
    av_packet_rescale_ts(&packet, _timeBase, _output->streams[_videoStream]->time_base);
    ++_summary.frames;
    check(av_interleaved_write_frame(_output.get(), &packet), "cannot write the export");
}

void Exporter::copyPiece(const RangePlan& range, const Piece& piece) {
    Packet packet = allocPacket();
    const std::vector<PacketEntry>& packets = _source.video().packets;
    if (!_copyBuffers) {
        for (const PacketEntry& entry : packets) {
            _copyBufferSize = std::max(_copyBufferSize, entry.size);
        }
        _copyBufferSize += AV_INPUT_BUFFER_PADDING_SIZE;
        _copyBuffers.reset(av_buffer_pool_init(static_cast<std::size_t>(_copyBufferSize), nullptr));
        if (!_copyBuffers) {
            throw MediaError("cannot read the movie", AVERROR(ENOMEM));
        }
    }
    for (std::int64_t i = piece.begin; i < piece.end; ++i) {
        checkCancel();
        const PacketEntry& entry = packets[static_cast<std::size_t>(i)];
        av_packet_unref(packet.get());
        packet->buf = av_buffer_pool_get(_copyBuffers.get());
        if (packet->buf == nullptr) {
            throw MediaError("cannot read the movie", AVERROR(ENOMEM));
        }
        _source.readInto(entry, *packet);
        writeVideo(*packet, range, entry.pts - range.firstPts + range.outStart, i);
        ++_summary.copiedFrames;
    }
}

void Exporter::writeEncoded(const RangePlan& range, const Piece& piece) {
    std::vector<Packet> packets = _encoders->take(_nextEncoded++);
    if (static_cast<std::int64_t>(packets.size()) != piece.end - piece.begin) {
        throw MediaError("the encoder lost pictures");
    }
    for (std::size_t i = 0; i < packets.size(); ++i) {
        checkCancel();
        AVPacket& packet = *packets[i];
        writeVideo(packet, range, packet.pts, piece.begin + static_cast<std::int64_t>(i));
    }
}

std::int64_t Exporter::reservedIndexBytes(const std::vector<RangePlan>& plan) const {
    // The sample tables at their largest: per picture a size, time, composition offset and sync
    // entry (4 + 8 + 8 + 4 bytes), per sound packet a size and time entry (4 + 8), and per chunk
    // a 64-bit offset and a samples-per-chunk entry (8 + 12). Sound is written between pictures,
    // so its chunks are at most one more than the pictures. The headers and sample descriptions
    // take the fixed part. What is left over stays in the file as a free box, which a still
    // screen's cut would otherwise feel.
    std::int64_t frames = 0;
    for (const RangePlan& range : plan) {
        frames += range.end - range.begin;
    }
    const std::int64_t audioPackets = _audio ? _audio->totalSamples() / 1024 + 4 : 0;
    const std::int64_t chunks = frames + std::min(audioPackets, frames + 1);
    return 16384 + 2048 * static_cast<std::int64_t>(plan.size()) + 24 * frames + 12 * audioPackets +
           20 * chunks;
}

ExportSummary Exporter::run(const std::vector<SourceRange>& ranges, const fs::path& temporary) {
    _timeBase = _source.video().timeBase;
    _pictures = pictureOrder(_source);
    _copy = decideCopy();
    const std::vector<RangePlan> plan =
        planRanges(_pictures.frames, _timeBase, ranges, _copy, _pictures.lastGroupWhole);
    if (plan.empty()) {
        throw ArgumentError("the cut holds no picture of the movie");
    }

    const AVCodecParameters& parameters = *_source.video().parameters;
    _encoderSettings.source = &parameters;
    _encoderSettings.width = std::max(2, parameters.width & ~1);
    _encoderSettings.height = std::max(2, parameters.height & ~1);
    _encoderSettings.timeBase = _timeBase;
    _encoderSettings.frameRate = _source.video().frameRate;
    if (_copy) {
        _encoderSettings.profile = parameters.profile;
        _encoderSettings.level = parameters.level;
        _encoderSettings.matchSource = true;
        Packet first = allocPacket();
        _source.read(_source.video().packets.front(), *first);
        _encoderSettings.rateFactor =
            x264RateFactor(std::string(reinterpret_cast<const char*>(first->data),
                                       static_cast<std::size_t>(std::max(0, first->size))));
    }
    _firstEncoder = openVideoEncoder(_encoderSettings);
    _delay = std::max(_copy ? _pictures.copyReorder : 0,
                      (_firstEncoder->has_b_frames + 1) * _pictures.longestFrame);

    std::int64_t total = 0;
    for (const RangePlan& range : plan) {
        total = range.outStart + range.length;
    }
    if (_source.audio()) {
        const int rate = _source.audio()->parameters->sample_rate;
        const AVRational samples{1, std::max(1, rate)};
        const AVRational audioBase = _source.audio()->timeBase;
        (void)audioBase;
        std::vector<AudioSpan> spans;
        for (const RangePlan& range : plan) {
            AudioSpan span;
            span.outStart = av_rescale_q(range.outStart, _timeBase, samples);
            span.count =
                av_rescale_q(range.outStart + range.length, _timeBase, samples) - span.outStart;
            span.sourceStart = av_rescale_q(range.firstPts, _timeBase, samples);
            if (span.count > 0) {
                spans.push_back(span);
            }
        }
        if (!spans.empty()) {
            _audio =
                std::make_unique<AudioExport>(_source, std::move(spans), _options.audioPieceSeconds,
                                              _options.audioThreads, _cancelled, _options.budget);
            _summary.audioSamples = _audio->totalSamples();
        }
    }

    _indexBytes = reservedIndexBytes(plan);
    openOutput(temporary);
    _firstEncoder.reset();
    if (_audio) {
        _audio->start();
    }
    std::vector<EncodeJob> jobs;
    for (const RangePlan& range : plan) {
        for (const Piece& piece : range.pieces) {
            if (piece.kind == Piece::Kind::encode) {
                jobs.push_back({&range, piece});
            }
        }
    }
    if (!jobs.empty()) {
        _encoders =
            std::make_unique<EncodeWorkers>(_source, _pictures, _encoderSettings, std::move(jobs),
                                            _options.videoThreads, _cancelled, _options.budget);
    }
    for (const RangePlan& range : plan) {
        for (const Piece& piece : range.pieces) {
            if (piece.kind == Piece::Kind::copy) {
                copyPiece(range, piece);
            } else {
                writeEncoded(range, piece);
            }
        }
    }
    writeAudioUpTo(std::numeric_limits<std::int64_t>::max());
    checkCancel();
    check(av_write_trailer(_output.get()), "cannot finish the export");
    check(avio_closep(&_output->pb), "cannot finish the export");
    _summary.durationUs = av_rescale_q(total, _timeBase, AVRational{1, 1000000});
    return _summary;
}

}  // namespace

std::vector<RangePlan> planRanges(const std::vector<PlanFrame>& frames, AVRational timeBase,
                                  const std::vector<SourceRange>& ranges, bool canCopy,
                                  bool lastGroupWhole) {
    const auto count = static_cast<std::int64_t>(frames.size());
    std::vector<std::int64_t> boundaries;
    for (std::int64_t i = 0; i < count; ++i) {
        if (frames[static_cast<std::size_t>(i)].cutPoint) {
            boundaries.push_back(i);
        }
    }
    if (lastGroupWhole && !boundaries.empty()) {
        boundaries.push_back(count);
    }
    std::vector<RangePlan> plan;
    std::int64_t outStart = 0;
    for (const SourceRange& range : ranges) {
        if (range.inMs < 0) {
            throw ArgumentError("a segment starts before the movie does");
        }
        if (range.outMs < range.inMs) {
            throw ArgumentError("a segment ends before it starts");
        }
        RangePlan item;
        item.begin = firstAtOrAfter(frames, timeBase, range.inMs);
        item.end = firstAtOrAfter(frames, timeBase, range.outMs);
        if (item.begin >= item.end) {
            continue;
        }
        const PlanFrame& first = frames[static_cast<std::size_t>(item.begin)];
        const PlanFrame& last = frames[static_cast<std::size_t>(item.end - 1)];
        item.firstPts = first.pts;
        item.length = last.pts + last.duration - first.pts;
        item.outStart = outStart;
        outStart += item.length;

        const auto head = std::lower_bound(boundaries.begin(), boundaries.end(), item.begin);
        const auto tail = std::upper_bound(boundaries.begin(), boundaries.end(), item.end);
        const std::int64_t copyFrom = head == boundaries.end() ? count + 1 : *head;
        const std::int64_t copyTo = tail == boundaries.begin() ? -1 : *(tail - 1);
        if (!canCopy || copyFrom >= copyTo) {
            item.pieces.push_back({Piece::Kind::encode, item.begin, item.end});
        } else {
            if (item.begin < copyFrom) {
                item.pieces.push_back({Piece::Kind::encode, item.begin, copyFrom});
            }
            item.pieces.push_back({Piece::Kind::copy, copyFrom, copyTo});
            if (copyTo < item.end) {
                item.pieces.push_back({Piece::Kind::encode, copyTo, item.end});
            }
        }
        plan.push_back(std::move(item));
    }
    return plan;
}

ExportSummary exportMovie(const std::string& sourcePath, const std::vector<SourceRange>& ranges,
                          const std::string& outPath, const std::function<bool()>& cancelled,
                          const ExportOptions& options) {
    if (ranges.empty()) {
        throw ArgumentError("the cut is empty: there is nothing to export");
    }
    const fs::path source(sourcePath);
    const fs::path target(outPath);
    if (outPath.empty() || !target.has_filename()) {
        throw ArgumentError("the export needs a file name");
    }
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::error_code error;
    if (!fs::is_directory(folder, error)) {
        throw FileError("cannot export to \"" + outPath + "\": the folder does not exist");
    }
    if (fs::is_directory(target, error)) {
        throw FileError("cannot export to \"" + outPath + "\": it is a folder");
    }
    if (!fs::is_regular_file(source, error)) {
        throw FileError("cannot export \"" + sourcePath + "\": the movie does not exist");
    }
    if ((fs::exists(target, error) && fs::equivalent(source, target, error)) ||
        fs::weakly_canonical(source, error) == fs::weakly_canonical(target, error)) {
        throw ArgumentError("the export would overwrite its own source movie");
    }

    const SourceMovie movie(sourcePath, cancelled);
    TemporaryFile temporary(createExclusiveFile(folder, "." + target.filename().string() + ".",
                                                ".part", currentTimeMs()));
    ExportSummary summary;
    {
        Exporter exporter(movie, cancelled, options);
        summary = exporter.run(ranges, temporary.path());
    }
    if (cancelled()) {
        throw ExportCancelled();
    }
    temporary.moveTo(target);
    return summary;
}

}  // namespace brimloft::host
