// Pictures of FFmpeg's test sources and FFmpeg's encodings of pictures, for
// the video tests and benchmarks (FFmpeg is their peer: HaveProgram
// ("ffmpeg") tells whether it is there).
#ifndef NURVO_TESTSUPPORT_FFMPEGVIDEO_H
#define NURVO_TESTSUPPORT_FFMPEGVIDEO_H

#include <cstdint>
#include <string>
#include <vector>

// A yuv422p10le picture: the Y, Cb and Cr planes of 10-bit samples.
struct Yuv422p10Picture
{
    int m_Width = 0;
    int m_Height = 0;
    std::vector<uint16_t> m_Y;      // width x height
    std::vector<uint16_t> m_Cb;     // width / 2 x height
    std::vector<uint16_t> m_Cr;

    Yuv422p10Picture() = default;
    Yuv422p10Picture(int width, int height);
    uint16_t& Y(int x, int y) { return m_Y[static_cast<size_t>(y) * m_Width + x]; }
    uint16_t& Cb(int x, int y) { return m_Cb[static_cast<size_t>(y) * (m_Width / 2) + x]; }
    uint16_t& Cr(int x, int y) { return m_Cr[static_cast<size_t>(y) * (m_Width / 2) + x]; }
    bool operator==(const Yuv422p10Picture& other) const;
};

// count frames of the lavfi source (e.g. "testsrc2") at the size and rate
// ("50", "30000/1001") as yuv422p10le; false with FFmpeg's message.
bool FfmpegSourcePictures(const std::string& source, int width, int height, const std::string& rate, int count,
                          std::vector<Yuv422p10Picture>& pictures, std::string& error);
// FFmpeg's rawvideo bytes of each picture in a pixel format ("uyvy422")
// or through a codec ("v210"): one buffer per picture.
bool FfmpegEncodePictures(const std::vector<Yuv422p10Picture>& pictures, const std::string& format,
                          std::vector<std::vector<uint8_t>>& encoded, std::string& error);

#endif // NURVO_TESTSUPPORT_FFMPEGVIDEO_H
