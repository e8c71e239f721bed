#include "host/av_handles.h"

extern "C" {
#include <libavutil/error.h>
}

#include <new>

namespace brimloft::host {

std::string averrorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    if (av_strerror(code, text, sizeof text) < 0) {
        return "error " + std::to_string(code);
    }
    return text;
}

MediaError::MediaError(const std::string& doing, int code)
    : Error(doing + ": " + averrorText(code)) {}

int check(int code, const char* doing) {
    if (code < 0) {
        throw MediaError(doing, code);
    }
    return code;
}

Frame allocFrame() {
    Frame frame(av_frame_alloc());
    if (!frame) {
        throw std::bad_alloc();
    }
    return frame;
}

Packet allocPacket() {
    Packet packet(av_packet_alloc());
    if (!packet) {
        throw std::bad_alloc();
    }
    return packet;
}

InputFormat openMovieFile(const std::string& path) {
    Options options;
    options.set("protocol_whitelist", std::string("file"));
    AVFormatContext* opened = nullptr;
    check(avformat_open_input(&opened, ("file:" + path).c_str(), nullptr, options.get()),
          ("cannot open the movie " + path).c_str());
    return InputFormat(opened);
}

}  // namespace brimloft::host
