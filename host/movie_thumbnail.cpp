#include "host/movie_thumbnail.h"

#include <QBuffer>
#include <QImage>
#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "host/av_handles.h"

namespace brimloft::host {
namespace {

// The length of the size field before each unit of an H.264 picture stored the MP4 way (each NAL
// unit prefixed by its size), or 0 for any other picture.
int nalLengthSize(const AVCodecParameters& parameters) {
    const bool avcc = parameters.codec_id == AV_CODEC_ID_H264 && parameters.extradata != nullptr &&
                      parameters.extradata_size > 4 && parameters.extradata[0] == 1;
    return avcc ? (parameters.extradata[4] & 3) + 1 : 0;
}

// Whether an H.264 packet (NAL units prefixed by `lengthSize`-byte sizes) holds only pictures no
// other picture refers to, plus notes (SEI, delimiters, filler) that change nothing after it. The
// decoder would skip such pictures anyway; not sending the packet at all also keeps its frame
// threads for pictures that count.
bool onlyUnreferencedPictures(const AVPacket& packet, int lengthSize) {
    bool anyPicture = false;
    int at = 0;
    while (at < packet.size) {
        if (at + lengthSize > packet.size) {
            return false;
        }
        std::uint32_t length = 0;
        for (int i = 0; i < lengthSize; ++i) {
            length = (length << 8) | packet.data[at + i];
        }
        at += lengthSize;
        if (length == 0 || length > static_cast<std::uint32_t>(packet.size - at)) {
            return false;
        }
        const int type = packet.data[at] & 0x1f;
        const bool referenced = (packet.data[at] & 0x60) != 0;
        if (type >= 1 && type <= 5) {  // slices of a picture
            if (referenced) {
                return false;
            }
            anyPicture = true;
        } else if (type != 6 && type != 9 && type != 12) {  // SEI, delimiter, filler
            return false;
        }
        at += static_cast<int>(length);
    }
    return anyPicture;
}

// Decodes from the current read position (a keyframe) the frame on screen at `target`: the last
// that starts at or before it. Only what that frame needs is decoded:
// - a frame that nothing refers to is skipped unless it is the one shown (not even sent, when the
//   packet says so plainly);
// - a frame shown later is held back until a frame shown by then arrives, since that one may refer
//   to it; held frames still waiting when the shown frame is found are never decoded;
// - a packet decoded after the target starts a frame shown after it, as does every packet after
//   it, so reading stops there and the decoder is drained.
Frame decodeAt(AVFormatContext& format, AVCodecContext& decoder, int streamIndex,
               std::int64_t target) {
    const int lengthSize = nalLengthSize(*format.streams[streamIndex]->codecpar);
    Frame frame = allocFrame();
    Frame best;
    auto takeFrames = [&]() {
        for (;;) {
            const int received = avcodec_receive_frame(&decoder, frame.get());
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) {
                return false;
            }
            check(received, "cannot decode the movie");
            const std::int64_t pts = frame->best_effort_timestamp;
            if (pts != AV_NOPTS_VALUE && pts > target && best) {
                return true;  // the frame on screen at the target is the one before this
            }
            best = std::move(frame);
            frame = allocFrame();
            if (pts != AV_NOPTS_VALUE && pts >= target) {
                return true;
            }
        }
    };
    auto send = [&](AVPacket* packet) {
        // Frames the shown one cannot depend on, and that are not shown themselves.
        const bool unneeded = packet->pts != AV_NOPTS_VALUE &&
                              ((packet->duration > 0 && packet->pts + packet->duration <= target) ||
                               packet->pts > target);
        if (unneeded && lengthSize > 0 && onlyUnreferencedPictures(*packet, lengthSize)) {
            return false;
        }
        decoder.skip_frame = unneeded ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
        check(avcodec_send_packet(&decoder, packet), "cannot decode the movie");
        return takeFrames();
    };

    std::vector<Packet> later;  // frames shown after the target, held in decode order
    bool sentAny = false;
    for (;;) {
        Packet packet = allocPacket();
        const int read = av_read_frame(&format, packet.get());
        if (read == AVERROR_EOF) {
            break;
        }
        check(read, "cannot read the movie");
        if (packet->stream_index != streamIndex) {
            continue;
        }
        if (packet->dts != AV_NOPTS_VALUE && packet->dts > target) {
            if (sentAny) {
                break;
            }
            // Nothing starts at or before the target (the first frame starts after it): the
            // first frame is the picture, so its time becomes the target.
            std::int64_t first = packet->pts;
            for (const Packet& held : later) {
                if (held->pts != AV_NOPTS_VALUE && (first == AV_NOPTS_VALUE || held->pts < first)) {
                    first = held->pts;
                }
            }
            if (first != AV_NOPTS_VALUE) {
                target = first;
            }
            for (Packet& held : std::exchange(later, {})) {
                sentAny = true;
                if (send(held.get())) {
                    return best;
                }
            }
        }
        if (packet->pts != AV_NOPTS_VALUE && packet->pts > target) {
            later.push_back(std::move(packet));
            continue;
        }
        for (Packet& held : std::exchange(later, {})) {
            if (send(held.get())) {
                return best;
            }
        }
        sentAny = true;
        if (send(packet.get())) {
            return best;
        }
    }
    if (!sentAny) {
        // The movie ended before a frame at or before the target: the first frame is the picture.
        for (Packet& held : later) {
            decoder.skip_frame = AVDISCARD_DEFAULT;
            check(avcodec_send_packet(&decoder, held.get()), "cannot decode the movie");
            if (takeFrames()) {
                return best;
            }
        }
    }
    check(avcodec_send_packet(&decoder, nullptr), "cannot decode the movie");
    takeFrames();
    return best;
}

// How many frames lie between the keyframe before `target` and `target`, from the movie's index
// (0 when it has none).
std::int64_t framesAfterKeyframe(AVStream& stream, std::int64_t target) {
    const int at = av_index_search_timestamp(&stream, target, AVSEEK_FLAG_BACKWARD);
    const AVIndexEntry* keyframe = at >= 0 ? avformat_index_get_entry(&stream, at) : nullptr;
    const AVRational rate =
        stream.avg_frame_rate.num > 0 ? stream.avg_frame_rate : stream.r_frame_rate;
    if (keyframe == nullptr || rate.num <= 0 || rate.den <= 0) {
        return 0;
    }
    return av_rescale_q(target - keyframe->timestamp, stream.time_base, av_inv_q(rate));
}

QImage toImage(const AVFrame& frame, int maxWidth) {
    const int width = std::min(frame.width, maxWidth);
    const int height = std::max(1, static_cast<int>(static_cast<std::int64_t>(frame.height) *
                                                    width / std::max(1, frame.width)));
    Scaler scaler(sws_getContext(frame.width, frame.height,
                                 static_cast<AVPixelFormat>(frame.format), width, height,
                                 AV_PIX_FMT_BGRA, SWS_AREA, nullptr, nullptr, nullptr));
    if (!scaler) {
        throw Error("cannot convert the movie's pixels");
    }
    const int colorspace =
        frame.colorspace == AVCOL_SPC_UNSPECIFIED ? SWS_CS_DEFAULT : frame.colorspace;
    sws_setColorspaceDetails(scaler.get(), sws_getCoefficients(colorspace),
                             frame.color_range == AVCOL_RANGE_JPEG ? 1 : 0,
                             sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    QImage image(width, height, QImage::Format_RGB32);
    std::uint8_t* planes[4] = {image.bits(), nullptr, nullptr, nullptr};
    const int strides[4] = {static_cast<int>(image.bytesPerLine()), 0, 0, 0};
    sws_scale(scaler.get(), frame.data, frame.linesize, 0, frame.height, planes, strides);
    return image;
}

}  // namespace

QByteArray movieFramePng(const std::string& path, std::int64_t atMs, int maxWidth,
                         DecoderShelf& decoders) {
    InputFormat format = openMovieFile(path);
    int streamIndex = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    // A movie's header usually says all the decoder needs (the decoder finds the pixel format
    // itself); probing decodes frames, so it is done only when the header leaves the size open.
    if (streamIndex < 0 || format->streams[streamIndex]->codecpar->width <= 0) {
        check(avformat_find_stream_info(format.get(), nullptr), "cannot read the movie");
        streamIndex = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    }
    check(streamIndex, "the movie has no picture");
    AVStream* stream = format->streams[streamIndex];
    const std::int64_t target =
        av_rescale_q(std::max<std::int64_t>(atMs, 0), AVRational{1, 1000}, stream->time_base);
    // Frame threads pay off only over a run of frames: starting them costs more than decoding the
    // keyframe alone, which is what most thumbnails (a card's first frame) need.
    const int threadCount = framesAfterKeyframe(*stream, target) > 4 ? 0 : 1;
    CodecContext decoder = decoders.take(*stream->codecpar, threadCount);

    // Backward seeking lands on the keyframe at or before the target; decoding goes on from there.
    if (av_seek_frame(format.get(), streamIndex, target, AVSEEK_FLAG_BACKWARD) < 0) {
        check(av_seek_frame(format.get(), streamIndex, 0, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_BYTE),
              "cannot seek in the movie");
    }
    const Frame frame = decodeAt(*format, *decoder, streamIndex, target);
    // A decoder that failed midway is not trusted again; this one goes back to the shelf.
    decoders.put(std::move(decoder), *stream->codecpar, threadCount);
    if (!frame) {
        throw Error("the movie has no frame to show");
    }
    const QImage image = toImage(*frame, maxWidth);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // Light compression: the bytes stay in memory, and encoding time is what a card waits for.
    if (!image.save(&buffer, "PNG", 80)) {
        throw Error("cannot encode the thumbnail");
    }
    return bytes;
}

}  // namespace brimloft::host
