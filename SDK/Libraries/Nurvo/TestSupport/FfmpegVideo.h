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

// A picture whose samples tell the frame, the row and the column (10-bit
// values within 64..940, as a video range picture).
Yuv422p10Picture TestPicture(int width, int height, int frame);
// The picture in V210: six pixels in four little-endian words (Cb Y Cr, Y
// Cb Y, Cr Y Cb, Y Cr Y), lines of 128-byte multiples, as FFmpeg's encoder
// writes it.
std::vector<uint8_t> V210Of(const Yuv422p10Picture& picture);

// The picture's samples in other layouts: three planes of 16-bit words
// (YUV422P_16B, Y then Cb then Cr, each line after the other), UYVY order
// packed 10 bits each least significant bit first (one line after the
// other, each rounded up to a byte), and UYVY order in 8 bits (the upper 8
// bits of each sample).
std::vector<uint8_t> Planes16Of(const Yuv422p10Picture& picture);
std::vector<uint8_t> Uyvy10Of(const Yuv422p10Picture& picture);
std::vector<uint8_t> Uyvy8Of(const Yuv422p10Picture& picture);
// Whether every byte of a is within tolerance of b's.
bool BytesWithin(const uint8_t* a, const uint8_t* b, size_t size, int tolerance);

// count frames of the lavfi source (e.g. "testsrc2") at the size and rate
// ("50", "30000/1001") as yuv422p10le; false with FFmpeg's message.
bool FfmpegSourcePictures(const std::string& source, int width, int height, const std::string& rate, int count,
                          std::vector<Yuv422p10Picture>& pictures, std::string& error);
// FFmpeg's rawvideo bytes of each picture in a pixel format ("uyvy422")
// or through a codec ("v210"): one buffer per picture.
bool FfmpegEncodePictures(const std::vector<Yuv422p10Picture>& pictures, const std::string& format,
                          std::vector<std::vector<uint8_t>>& encoded, std::string& error);

#endif // NURVO_TESTSUPPORT_FFMPEGVIDEO_H
