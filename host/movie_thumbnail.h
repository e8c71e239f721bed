// The exact frame of a movie shown at a given time, as PNG no wider than asked, decoded from the
// keyframe before the time up to it.
#pragma once

#include <QByteArray>
#include <cstdint>
#include <string>

#include "host/decoder_shelf.h"

namespace brimloft::host {

// The frame on screen at `atMs` (the last one that starts at or before it; the first frame when
// `atMs` lies before it, the last one past the end), with a decoder from `decoders` that goes back
// there afterwards. Blocking; throws Error.
QByteArray movieFramePng(const std::string& path, std::int64_t atMs, int maxWidth,
                         DecoderShelf& decoders);

}  // namespace brimloft::host
