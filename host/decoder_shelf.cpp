/*
 * Caches idle, opened decoders under a key built from the stream's codec parameters and the thread
 * count. take searches newest first under the mutex and opens a new decoder only on a miss. put
 * flushes a decoder, appends it at the back, and evicts from the front once past the capacity.
 * Decoders that are dropped or cleared are freed only after the lock is released.
 */
#include "host/decoder_shelf.h"

#include <utility>

namespace brimloft::host {

std::string DecoderShelf::keyOf(const AVCodecParameters& parameters, int threadCount) {
    // Everything the decoder is opened from: the same key opens the same decoder.
    std::string key = std::to_string(parameters.codec_id) + ':' + std::to_string(parameters.width) +
                      'x' + std::to_string(parameters.height) + ':' +
                      std::to_string(parameters.format) + ':' + std::to_string(parameters.profile) +
                      ':' + std::to_string(parameters.level) + ':' + std::to_string(threadCount) +
                      ':';
    // The extradata bytes go in raw, so streams match only when their headers are byte-identical.
    // std::string holds any zero bytes among them.
    if (parameters.extradata != nullptr && parameters.extradata_size > 0) {
        key.append(reinterpret_cast<const char*>(parameters.extradata),
                   static_cast<std::size_t>(parameters.extradata_size));
    }
    return key;
}

CodecContext DecoderShelf::take(const AVCodecParameters& parameters, int threadCount) {
    const std::string key = keyOf(parameters, threadCount);
    {
        const std::lock_guard lock(_mutex);
        // Searches newest first, so the decoder shelved most recently for this key is reused and
        // older ones age out at the front.
        for (auto kept = _kept.rbegin(); kept != _kept.rend(); ++kept) {
            if (kept->key == key) {
                CodecContext decoder = std::move(kept->decoder);
                // Converts the reverse iterator to the forward iterator of the same element before
                // erasing it.
                _kept.erase(std::next(kept).base());
                return decoder;
            }
        }
    }
    // On a miss the decoder is opened outside the lock, so other threads can take and put
    // meanwhile.
    const AVCodec* codec = avcodec_find_decoder(parameters.codec_id);
    if (codec == nullptr) {
        throw MediaError("the movie's picture is in a format this computer cannot decode");
    }
    CodecContext decoder(avcodec_alloc_context3(codec));
    if (!decoder) {
        throw MediaError("cannot decode the movie", AVERROR(ENOMEM));
    }
    check(avcodec_parameters_to_context(decoder.get(), &parameters), "cannot decode the movie");
    // Set before avcodec_open2, which is where the decoder starts its threads.
    decoder->thread_count = threadCount;
    check(avcodec_open2(decoder.get(), codec, nullptr), "cannot decode the movie");
    return decoder;
}

void DecoderShelf::put(CodecContext decoder, const AVCodecParameters& parameters, int threadCount) {
    // Flushed before shelving, so the next take gets no pictures or references left over from the
    // last stream.
    avcodec_flush_buffers(decoder.get());
    std::string key = keyOf(parameters, threadCount);
    CodecContext dropped;  // freed outside the lock: closing joins the decoder's threads
    const std::lock_guard lock(_mutex);
    _kept.push_back(Kept{std::move(key), std::move(decoder)});
    // With capacity 2 and three kept, the oldest is moved into `dropped`. It is freed on return,
    // after the lock guard, which was declared later, has been destroyed.
    if (_kept.size() > _capacity) {
        dropped = std::move(_kept.front().decoder);
        _kept.pop_front();
    }
}

void DecoderShelf::clear() {
    // The decoders are moved out under the lock and freed when `idle` goes out of scope, after the
    // lock is released.
    std::deque<Kept> idle;
    {
        const std::lock_guard lock(_mutex);
        idle.swap(_kept);
    }
}

}  // namespace brimloft::host
