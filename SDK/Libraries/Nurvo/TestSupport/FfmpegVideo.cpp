/*
 * Builds 10-bit 4:2:2 test pictures, packs them into several byte layouts, and gets pictures or
 * encoded bytes from the ffmpeg command line. Yuv422p10Picture, with its separate Y, Cb and Cr
 * planes, is the common form: the packers read it row by row, and the ffmpeg functions turn it
 * into raw planar bytes or fill it from them. Both ffmpeg functions go through RunCapture and
 * check the size of the output before cutting it into pictures. Widths are expected to be even,
 * since two neighbouring pixels share one Cb and one Cr sample.
 */
#include "FfmpegVideo.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Runs the command and collects its standard output.
bool RunCapture(const std::string& command, std::vector<uint8_t>& out, std::string& error)
{
    out.clear();
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
    {
        error = "cannot run ffmpeg";
        return false;
    }
    uint8_t buffer[1 << 16];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        out.insert(out.end(), buffer, buffer + got);
    // pclose waits for the command to end. Output already collected stays in the buffer when the
    // status is nonzero, so callers go by the return value.
    const int status = ::pclose(pipe);
    if (status != 0)
    {
        error = "ffmpeg failed: " + command;
        return false;
    }
    return true;
}

size_t PictureBytes(int width, int height)
{
    // Equals the size of the three planes only for an even width: 4 x 2 pixels have 8 Y, 4 Cb and
    // 4 Cr samples, 32 bytes.
    return static_cast<size_t>(width) * static_cast<size_t>(height) * 4;    // 2 x 2 bytes per pixel
}

// A temporary file that goes with the object.
class TempFile
{
public:
    TempFile()
    {
        const char* dir = std::getenv("TMPDIR");
        std::string pattern = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/nurvo-ffmpeg-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        // mkstemp creates the file and opens it. Only the name is kept, for later opening by path;
        // on failure the path stays empty, and callers must check for that.
        const int fd = ::mkstemp(name.data());
        if (fd >= 0)
        {
            ::close(fd);
            m_Path = name.data();
        }
    }
    ~TempFile()
    {
        if (!m_Path.empty())
            std::remove(m_Path.c_str());
    }
    const std::string& Path() const { return m_Path; }

private:
    std::string m_Path;
};

} // namespace

// Chroma planes have half the width but the full height, and all samples start at zero.
Yuv422p10Picture::Yuv422p10Picture(int width, int height)
    : m_Width(width), m_Height(height), m_Y(static_cast<size_t>(width) * height),
      m_Cb(static_cast<size_t>(width / 2) * height), m_Cr(static_cast<size_t>(width / 2) * height)
{
}

bool Yuv422p10Picture::operator==(const Yuv422p10Picture& other) const
{
    return m_Width == other.m_Width && m_Height == other.m_Height && m_Y == other.m_Y && m_Cb == other.m_Cb &&
           m_Cr == other.m_Cr;
}

// Fills the picture with a repeatable pattern in the range 64 to 939, clear of the codes 10-bit
// video reserves for synchronisation. Each plane has its own multipliers, so swapped planes,
// shifted rows or a wrong frame number change the values. At x = 2, y = 1, frame 1 the samples are
// Y 182, Cb 112 and Cr 130.
Yuv422p10Picture TestPicture(int width, int height, int frame)
{
    Yuv422p10Picture picture(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            picture.Y(x, y) = static_cast<uint16_t>(64 + (x * 7 + y * 3 + frame * 101) % 876);
            if (x % 2 == 0)
            {
                picture.Cb(x / 2, y) = static_cast<uint16_t>(64 + (x * 5 + y + frame * 37) % 876);
                picture.Cr(x / 2, y) = static_cast<uint16_t>(64 + (x + y * 11 + frame * 53) % 876);
            }
        }
    return picture;
}

std::vector<uint8_t> V210Of(const Yuv422p10Picture& picture)
{
    // v210 lines are padded to whole groups of 48 pixels, 128 bytes each: a width of 1280 needs 27
    // groups, so 3456 bytes. The padding stays zero from the vector's initial fill.
    const size_t stride = static_cast<size_t>((picture.m_Width + 47) / 48 * 128);
    std::vector<uint8_t> bytes(stride * static_cast<size_t>(picture.m_Height), 0);
    std::vector<uint16_t> samples(2 * static_cast<size_t>(picture.m_Width));
    const size_t half = static_cast<size_t>(picture.m_Width / 2);
    for (int y = 0; y < picture.m_Height; ++y)
    {
        const size_t row = static_cast<size_t>(y);
        for (size_t q = 0; q < half; ++q)
        {
            samples[4 * q] = picture.m_Cb[row * half + q];
            samples[4 * q + 1] = picture.m_Y[row * picture.m_Width + 2 * q];
            samples[4 * q + 2] = picture.m_Cr[row * half + q];
            samples[4 * q + 3] = picture.m_Y[row * picture.m_Width + 2 * q + 1];
        }
        uint8_t* line = bytes.data() + stride * row;
        // Three samples share a 32-bit word, at bits 0, 10 and 20. The last word may be partly
        // filled: 1280 pixels give 2560 samples, so word 854 holds just one.
        for (size_t i = 0; i < samples.size(); i += 3)
        {
            uint32_t word = 0;
            for (size_t k = 0; k < 3 && i + k < samples.size(); ++k)
                word |= static_cast<uint32_t>(samples[i + k] & 0x3FF) << (10 * k);
            // Copies the word in the host's byte order, which matches v210's little-endian words
            // on a little-endian host.
            std::memcpy(line + 4 * (i / 3), &word, 4);
        }
    }
    return bytes;
}

namespace {

// The samples of a line in UYVY order.
void UyvyLine(const Yuv422p10Picture& picture, int y, std::vector<uint16_t>& samples)
{
    const size_t half = static_cast<size_t>(picture.m_Width / 2);
    const size_t row = static_cast<size_t>(y);
    // Sized from the pixel pairs, so the caller can reuse one buffer for every line.
    samples.resize(4 * half);
    for (size_t q = 0; q < half; ++q)
    {
        samples[4 * q] = picture.m_Cb[row * half + q];
        samples[4 * q + 1] = picture.m_Y[row * picture.m_Width + 2 * q];
        samples[4 * q + 2] = picture.m_Cr[row * half + q];
        samples[4 * q + 3] = picture.m_Y[row * picture.m_Width + 2 * q + 1];
    }
}

} // namespace

std::vector<uint8_t> Planes16Of(const Yuv422p10Picture& picture)
{
    std::vector<uint8_t> bytes;
    bytes.reserve(2 * (picture.m_Y.size() + picture.m_Cb.size() + picture.m_Cr.size()));
    for (const std::vector<uint16_t>* plane : {&picture.m_Y, &picture.m_Cb, &picture.m_Cr})
        for (uint16_t sample : *plane)
        {
            // Low byte first whatever the host's order, giving the same layout as ffmpeg's
            // yuv422p10le.
            bytes.push_back(static_cast<uint8_t>(sample));
            bytes.push_back(static_cast<uint8_t>(sample >> 8));
        }
    return bytes;
}

std::vector<uint8_t> Uyvy10Of(const Yuv422p10Picture& picture)
{
    // Two samples per pixel at 10 bits, rounded up to whole bytes so that each line starts on a
    // byte: 1920 pixels take 4800 bytes.
    const size_t line = (2 * static_cast<size_t>(picture.m_Width) * 10 + 7) / 8;
    std::vector<uint8_t> bytes(line * static_cast<size_t>(picture.m_Height), 0);
    std::vector<uint16_t> samples;
    for (int y = 0; y < picture.m_Height; ++y)
    {
        UyvyLine(picture, y, samples);
        uint8_t* out = bytes.data() + line * static_cast<size_t>(y);
        for (size_t i = 0; i < samples.size(); ++i)
        {
            // Samples are packed from the lowest bit up without gaps. Sample 1 starts at bit 10,
            // so it is shifted by 2 and puts six bits into byte 1 and four into byte 2. The shift
            // is at most 6, so two bytes always suffice.
            const size_t bit = 10 * i;
            const uint32_t v = static_cast<uint32_t>(samples[i] & 0x3FF) << (bit & 7);
            // ORed in because neighbouring samples share a byte, which relies on the buffer
            // starting at zero.
            out[bit >> 3] = static_cast<uint8_t>(out[bit >> 3] | v);
            out[(bit >> 3) + 1] = static_cast<uint8_t>(out[(bit >> 3) + 1] | (v >> 8));
        }
    }
    return bytes;
}

std::vector<uint8_t> Uyvy8Of(const Yuv422p10Picture& picture)
{
    std::vector<uint8_t> bytes;
    bytes.reserve(2 * picture.m_Y.size());
    std::vector<uint16_t> samples;
    for (int y = 0; y < picture.m_Height; ++y)
    {
        UyvyLine(picture, y, samples);
        // Drops the two lowest bits without rounding, so 939 becomes 234.
        for (uint16_t sample : samples)
            bytes.push_back(static_cast<uint8_t>(sample >> 2));
    }
    return bytes;
}

// The tolerance is inclusive, and both buffers must hold at least size bytes. A size of zero
// compares as equal.
bool BytesWithin(const uint8_t* a, const uint8_t* b, size_t size, int tolerance)
{
    for (size_t i = 0; i < size; ++i)
    {
        const int d = static_cast<int>(a[i]) - static_cast<int>(b[i]);
        if (d > tolerance || d < -tolerance)
            return false;
    }
    return true;
}

bool FfmpegSourcePictures(const std::string& source, int width, int height, const std::string& rate, int count,
                          std::vector<Yuv422p10Picture>& pictures, std::string& error)
{
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const std::string command = "ffmpeg -nostdin -loglevel error -f lavfi -i " + source + "=s=" + size + ":r=" +
                                rate + " -frames:v " + std::to_string(count) +
                                " -pix_fmt yuv422p10le -f rawvideo - 2>/dev/null";
    std::vector<uint8_t> bytes;
    if (!RunCapture(command, bytes, error))
        return false;
    const size_t frame = PictureBytes(width, height);
    // An exact match is required because the loop below reads whole pictures without further
    // bounds checks.
    if (bytes.size() != frame * static_cast<size_t>(count))
    {
        error = "ffmpeg gave " + std::to_string(bytes.size()) + " bytes for " + std::to_string(count) + " pictures";
        return false;
    }
    // Cleared only after the checks, so a failed call leaves the caller's pictures as they were.
    pictures.clear();
    for (int i = 0; i < count; ++i)
    {
        Yuv422p10Picture picture(width, height);
        const uint8_t* at = bytes.data() + frame * static_cast<size_t>(i);
        for (std::vector<uint16_t>* plane : {&picture.m_Y, &picture.m_Cb, &picture.m_Cr})
            for (uint16_t& sample : *plane)
            {
                // Joins two little-endian bytes: 0x34 followed by 0x12 gives 0x1234.
                sample = static_cast<uint16_t>(at[0] | at[1] << 8);
                at += 2;
            }
        pictures.push_back(std::move(picture));
    }
    return true;
}

bool FfmpegEncodePictures(const std::vector<Yuv422p10Picture>& pictures, const std::string& format,
                          std::vector<std::vector<uint8_t>>& encoded, std::string& error)
{
    encoded.clear();
    if (pictures.empty())
        return true;
    // The first picture's size is given to ffmpeg for the whole stream, so all pictures must share
    // it.
    const int width = pictures[0].m_Width, height = pictures[0].m_Height;
    // Removed on every return path; RunCapture waits for ffmpeg, so the file outlasts its reader.
    TempFile input;
    if (input.Path().empty())
    {
        error = "no temporary file";
        return false;
    }
    FILE* file = std::fopen(input.Path().c_str(), "wb");
    if (file == nullptr)
    {
        error = "cannot write " + input.Path();
        return false;
    }
    for (const Yuv422p10Picture& picture : pictures)
        for (const std::vector<uint16_t>* plane : {&picture.m_Y, &picture.m_Cb, &picture.m_Cr})
            for (uint16_t sample : *plane)
            {
                const uint8_t bytes[2] = {static_cast<uint8_t>(sample), static_cast<uint8_t>(sample >> 8)};
                std::fwrite(bytes, 1, 2, file);
            }
    // Closing flushes the buffered samples, which must be in the file before ffmpeg opens it.
    std::fclose(file);
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    // ffmpeg offers v210 as a codec and not as a pixel format, so it needs a different option from
    // the other formats.
    const std::string output = format == "v210" ? "-c:v v210" : "-pix_fmt " + format;
    const std::string command = "ffmpeg -nostdin -loglevel error -f rawvideo -pix_fmt yuv422p10le -s " + size +
                                " -i " + input.Path() + " " + output + " -f rawvideo - 2>/dev/null";
    std::vector<uint8_t> bytes;
    if (!RunCapture(command, bytes, error))
        return false;
    // The encoded size per picture is not known beforehand, so the output must divide evenly among
    // the pictures. Empty output needs its own test because zero divides evenly too.
    if (bytes.size() % pictures.size() != 0 || bytes.empty())
    {
        error = "ffmpeg gave " + std::to_string(bytes.size()) + " bytes";
        return false;
    }
    const size_t each = bytes.size() / pictures.size();
    for (size_t i = 0; i < pictures.size(); ++i)
        encoded.emplace_back(bytes.begin() + static_cast<long>(i * each), bytes.begin() + static_cast<long>((i + 1) * each));
    return true;
}
