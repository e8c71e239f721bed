// The pure parts of a take through the screen-cast portal: the pacing of a stream that sends only
// changes, the pixel layouts a stream may send, and what the portal's answers mean.
#include <gtest/gtest.h>
#include <spa/param/video/raw.h>

#include <QDBusObjectPath>
#include <QImage>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "host/av_handles.h"
#include "host/recorder/camera_inset.h"
#include "host/recorder/frame_pacer.h"
#include "host/recorder/picture_converter.h"
#include "host/wayland/pixel_formats.h"
#include "host/wayland/portal_replies.h"

namespace brimloft::host {
namespace {

// A still screen sends one picture in seconds: the slots in between repeat it as time passes, and
// a change that comes after its slot was repeated shows in the next slot instead of being lost.
TEST(SparseStreamPacingTest, StillScreenRepeatsAndLateChangesShowOneSlotLate) {
    // Slot n closes at (n + 0.5) × 33,333.3 µs, so slot 0 closes at 16,667 µs and slot 1 at 50,000
    // µs.
    FramePacer pacer(30);  // a slot is 33.3 ms; its time for a capture ends half a slot later
    EXPECT_EQ(pacer.repeatThrough(1'000'000), std::nullopt) << "nothing to repeat yet";

    // A picture at 10 ms comes before slot 0 closes at 16,667 µs, so it fills slot 0.
    const auto first = pacer.place(10'000);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->to, 0);
    EXPECT_EQ(pacer.repeatThrough(40'000), std::nullopt) << "slot 1 is open until 50 ms";
    const auto still = pacer.repeatThrough(5'000'000);
    ASSERT_TRUE(still.has_value());
    EXPECT_EQ(still->first, 1);
    EXPECT_EQ(still->last, 149);  // slot 149 closed at 4.983 s, slot 150 closes at 5.017 s
    // 150.5 × 1,000,000 / 30 is 5,016,666.67 µs, which the pacer reports rounded to 5,016,667.
    EXPECT_EQ(pacer.slotClosesUs(150), 5'016'667);

    // A change in time for its slot goes there.
    const auto change = pacer.place(5'010'000);
    ASSERT_TRUE(change.has_value());
    EXPECT_EQ(change->repeatFrom, 150);
    EXPECT_EQ(change->from, 150);

    // Slot 155 was repeated before the change captured in its time arrived.
    const auto repeated = pacer.repeatThrough(5'200'000);
    ASSERT_TRUE(repeated.has_value());
    EXPECT_EQ(repeated->first, 151);
    EXPECT_EQ(repeated->last, 155);
    // A capture at 5,170,000 µs falls between slot 154's close at 5,150,000 µs and slot 155's
    // close, so it belongs to slot 155; that slot was already repeated, so it lands in 156.
    const auto late = pacer.place(5'170'000);
    ASSERT_TRUE(late.has_value());
    EXPECT_EQ(late->repeatFrom, 156);
    EXPECT_EQ(late->from, 156);
    EXPECT_EQ(late->to, 156);

    // Slots 1 to 149 and 151 to 155 were repeats; slots 0, 150 and 156 hold placed pictures.
    EXPECT_EQ(pacer.repeated(), 149 + 5);
    EXPECT_EQ(pacer.missed(), 0);
    EXPECT_EQ(pacer.duplicated(), 0);
    // The end is where slot 156 ends: 157 slots × 33,333.3 µs, about 5,233,333 µs.
    EXPECT_EQ(pacer.endUs(), 5'233'333);
}

// Every layout the stream is offered reaches the converter in its own byte order: a pure colour
// written in that order comes out as that colour.
TEST(StreamPixelFormatTest, EveryOfferedLayoutConvertsInItsOwnByteOrder) {
    struct Layout {
        std::uint32_t spa;
        const char* memoryOrder;  // the bytes of one pixel, first to last
    };
    // The eight 32-bit layouts; 'x' is a padding byte and 'A' is alpha, and both are written as
    // 255 below.
    const Layout layouts[] = {
        {SPA_VIDEO_FORMAT_BGRx, "BGRx"}, {SPA_VIDEO_FORMAT_BGRA, "BGRA"},
        {SPA_VIDEO_FORMAT_RGBx, "RGBx"}, {SPA_VIDEO_FORMAT_RGBA, "RGBA"},
        {SPA_VIDEO_FORMAT_xRGB, "xRGB"}, {SPA_VIDEO_FORMAT_ARGB, "ARGB"},
        {SPA_VIDEO_FORMAT_xBGR, "xBGR"}, {SPA_VIDEO_FORMAT_ABGR, "ABGR"},
    };
    // The offered list must hold exactly these eight layouts, so a format added or dropped there
    // fails here.
    ASSERT_EQ(streamPixelFormats().size(), std::size(layouts));
    EXPECT_EQ(streamPixelFormats().front().spa, SPA_VIDEO_FORMAT_BGRx)
        << "compositors draw in BGRx first";
    // Planar and 24-bit layouts have no mapping and give no format.
    EXPECT_EQ(ffmpegPixelFormat(SPA_VIDEO_FORMAT_I420), std::nullopt);
    EXPECT_EQ(ffmpegPixelFormat(SPA_VIDEO_FORMAT_RGB), std::nullopt) << "24-bit is not read";

    struct Colour {
        std::uint8_t r, g, b;
        int y, u, v;  // BT.601 in video range
    };
    // BT.601 video range for red gives Y = 16 + 65.5 ≈ 82, U = 128 − 37.8 ≈ 90 and V = 128 + 112 =
    // 240; for blue it gives Y = 16 + 25.0 ≈ 41, U = 240 and V = 128 − 18.2 ≈ 110.
    const Colour colours[] = {{255, 0, 0, 82, 90, 240}, {0, 0, 255, 41, 240, 110}};
    // A 4 × 4 picture is large enough to fill whole 2 × 2 chroma blocks of the 4:2:0 output.
    constexpr int kSide = 4;
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.memoryOrder);
        const std::optional<AVPixelFormat> format = ffmpegPixelFormat(layout.spa);
        ASSERT_TRUE(format.has_value());
        for (const Colour& colour : colours) {
            std::vector<std::uint8_t> pixels;
            for (int i = 0; i < kSide * kSide; ++i) {
                // One byte is written per letter in the layout's memory order, so each pixel is 4
                // bytes and a row is kSide × 4 bytes.
                for (const char* channel = layout.memoryOrder; *channel != 0; ++channel) {
                    switch (*channel) {
                        case 'R':
                            pixels.push_back(colour.r);
                            break;
                        case 'G':
                            pixels.push_back(colour.g);
                            break;
                        case 'B':
                            pixels.push_back(colour.b);
                            break;
                        default:
                            pixels.push_back(255);
                            break;
                    }
                }
            }
            // The output is a YUV420P frame; an alignment of 0 lets libav choose the row padding.
            Frame picture(av_frame_alloc());
            picture->width = kSide;
            picture->height = kSide;
            picture->format = AV_PIX_FMT_YUV420P;
            ASSERT_GE(av_frame_get_buffer(picture.get(), 0), 0);
            // The input and output sizes are equal, so only the pixel format changes.
            PictureConverter converter(kSide, kSide, *format, kSide, kSide);
            converter.convert(pixels.data(), kSide * 4, *picture);
            // The picture is one colour, so the first sample of each plane stands for the whole
            // plane; ±2 allows for rounding in the conversion.
            EXPECT_NEAR(picture->data[0][0], colour.y, 2) << int(colour.r) << "," << int(colour.b);
            EXPECT_NEAR(picture->data[1][0], colour.u, 2) << int(colour.r) << "," << int(colour.b);
            EXPECT_NEAR(picture->data[2][0], colour.v, 2) << int(colour.r) << "," << int(colour.b);
        }
    }
}

// The camera drawn into the picture: a square a fifth of the shorter edge, a seventh of its side
// in from the chosen corner, and nothing else of the picture touched.
TEST(CameraInsetTest, CameraGoesIntoTheChosenCornerOnly) {
    constexpr int kWidth = 640;
    constexpr int kHeight = 360;
    constexpr int kSide = 72;    // 360 / 5
    constexpr int kMargin = 10;  // 72 / 7, even
    CameraInset camera;
    Frame frame(av_frame_alloc());
    frame->width = kWidth;
    frame->height = kHeight;
    frame->format = AV_PIX_FMT_YUV420P;
    ASSERT_GE(av_frame_get_buffer(frame.get(), 0), 0);
    // Luma 16 and chroma 128 are video-range black; in 4:2:0 the chroma planes have half as many
    // rows.
    const auto clear = [&] {
        for (int plane = 0; plane < 3; ++plane) {
            const int rows = plane == 0 ? kHeight : kHeight / 2;
            std::memset(frame->data[plane], plane == 0 ? 16 : 128,
                        static_cast<std::size_t>(frame->linesize[plane]) * rows);
        }
    };
    // Rows are read through linesize because libav may pad each row beyond the width.
    const auto luma = [&](int x, int y) { return frame->data[0][y * frame->linesize[0] + x]; };

    clear();
    // With no picture set, drawInto reports false and must leave the frame untouched.
    EXPECT_FALSE(camera.drawInto(*frame, CameraInset::Corner::topLeft)) << "no camera yet";
    EXPECT_EQ(luma(kMargin, kMargin), 16);

    // A white 640 × 480 picture; every pixel of the 72 × 72 square must come out bright.
    QImage white(640, 480, QImage::Format_RGB32);
    white.fill(Qt::white);
    camera.setPicture(white);
    ASSERT_TRUE(camera.showing());
    struct Case {
        const char* name;
        int x;
        int y;
    };
    // Right-hand x is 640 − 72 − 10 = 558 and bottom y is 360 − 72 − 10 = 278; the name "middle"
    // is expected in the bottom-right position.
    for (const Case& c :
         {Case{"topLeft", kMargin, kMargin}, Case{"topRight", kWidth - kSide - kMargin, kMargin},
          Case{"bottomLeft", kMargin, kHeight - kSide - kMargin},
          Case{"bottomRight", kWidth - kSide - kMargin, kHeight - kSide - kMargin},
          Case{"middle", kWidth - kSide - kMargin, kHeight - kSide - kMargin}}) {
        SCOPED_TRACE(c.name);
        clear();
        ASSERT_TRUE(camera.drawInto(*frame, CameraInset::cornerNamed(c.name)));
        int brightInside = 0;
        int brightOutside = 0;
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                const bool inside = x >= c.x && x < c.x + kSide && y >= c.y && y < c.y + kSide;
                // Video-range white is near 235 and the cleared picture is 16, so 200 tells the
                // inset apart from the background.
                if (luma(x, y) > 200) {
                    ++(inside ? brightInside : brightOutside);
                }
            }
        }
        // All 72 × 72 = 5,184 pixels of the square are bright, and no pixel outside it is.
        EXPECT_EQ(brightInside, kSide * kSide);
        EXPECT_EQ(brightOutside, 0);
    }

    // An empty picture turns the camera off.
    camera.setPicture(QImage());
    EXPECT_FALSE(camera.showing());
}

TEST(PortalRepliesTest, RequestPathFollowsTheSendersUniqueName) {
    // The sender name loses its leading colon and its dots become underscores, and the token is
    // appended as the last path element.
    EXPECT_EQ(requestPath(":1.42", "brimloft7"),
              "/org/freedesktop/portal/desktop/request/1_42/brimloft7");
    EXPECT_EQ(requestPath(":1.1024", "t"), "/org/freedesktop/portal/desktop/request/1_1024/t");
}

TEST(PortalRepliesTest, ResponsesTellACancelFromARefusalAtEachStep) {
    struct Case {
        std::uint32_t code;
        PortalStep step;
        std::optional<PortalError::Kind> kind;
        const char* message;
    };
    // Code 0 passes at any step and 1 is a cancel at any step; 2, and any other code such as 7, is
    // a refusal whose message depends on the step.
    const Case cases[] = {
        {0, PortalStep::start, std::nullopt, ""},
        {1, PortalStep::selectSources, PortalError::Kind::cancelled,
         "the sharing dialog was cancelled"},
        {1, PortalStep::start, PortalError::Kind::cancelled, "the sharing dialog was cancelled"},
        {2, PortalStep::createSession, PortalError::Kind::refused,
         "the desktop refused to open a screen-sharing session"},
        {2, PortalStep::selectSources, PortalError::Kind::refused,
         "the desktop refused to share what was asked for"},
        {2, PortalStep::start, PortalError::Kind::refused,
         "the desktop refused to share the screen"},
        {7, PortalStep::start, PortalError::Kind::refused,
         "the desktop refused to share the screen"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // A case with no expected kind must return normally, and any case that throws must name a
        // kind and a message.
        try {
            checkResponse(c.code, c.step);
            EXPECT_FALSE(c.kind.has_value());
        } catch (const PortalError& error) {
            ASSERT_TRUE(c.kind.has_value()) << error.what();
            EXPECT_EQ(error.kind(), *c.kind);
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

TEST(PortalRepliesTest, CursorIsDrawnInWhenOfferedAndHiddenOtherwise) {
    using namespace portal;
    struct Case {
        std::uint32_t available;
        bool show;
        std::uint32_t chosen;
    };
    // The embedded cursor is chosen only when it is offered and showing is asked for; metadata
    // alone, or nothing offered, still gives hidden.
    for (const Case& c :
         {Case{kCursorHidden | kCursorEmbedded, true, kCursorEmbedded},
          Case{kCursorHidden | kCursorEmbedded, false, kCursorHidden},
          Case{kCursorHidden | kCursorMetadata, true, kCursorHidden},
          Case{kCursorHidden | kCursorEmbedded | kCursorMetadata, true, kCursorEmbedded},
          Case{0, true, kCursorHidden}}) {
        EXPECT_EQ(chooseCursorMode(c.available, c.show), c.chosen) << c.available << c.show;
    }
}

TEST(PortalRepliesTest, SessionHandleAndRestoreTokenFromResults) {
    // The handle is accepted either as a plain string or as a QDBusObjectPath.
    EXPECT_EQ(sessionHandle({{"session_handle", "/org/freedesktop/portal/desktop/session/1_4/s"}}),
              "/org/freedesktop/portal/desktop/session/1_4/s");
    EXPECT_EQ(
        sessionHandle({{"session_handle", QVariant::fromValue(QDBusObjectPath(
                                              "/org/freedesktop/portal/desktop/session/x"))}}),
        "/org/freedesktop/portal/desktop/session/x");
    EXPECT_EQ(sessionHandle({}), std::nullopt);
    // A missing or empty handle gives no value.
    EXPECT_EQ(sessionHandle({{"session_handle", ""}}), std::nullopt);

    // Other keys in the results are ignored, and an empty token counts as no token.
    EXPECT_EQ(restoreToken({{"restore_token", "2b9c-41"}, {"streams", 1}}), "2b9c-41");
    EXPECT_EQ(restoreToken({{"streams", 1}}), std::nullopt);
    EXPECT_EQ(restoreToken({{"restore_token", ""}}), std::nullopt);
}

}  // namespace
}  // namespace brimloft::host
