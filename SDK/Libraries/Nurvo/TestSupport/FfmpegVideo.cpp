#include "FfmpegVideo.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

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
    if (bytes.size() != frame * static_cast<size_t>(count))
    {
        error = "ffmpeg gave " + std::to_string(bytes.size()) + " bytes for " + std::to_string(count) + " pictures";
        return false;
    }
    pictures.clear();
    for (int i = 0; i < count; ++i)
    {
        Yuv422p10Picture picture(width, height);
        const uint8_t* at = bytes.data() + frame * static_cast<size_t>(i);
        for (std::vector<uint16_t>* plane : {&picture.m_Y, &picture.m_Cb, &picture.m_Cr})
            for (uint16_t& sample : *plane)
            {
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
    const int width = pictures[0].m_Width, height = pictures[0].m_Height;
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
    std::fclose(file);
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const std::string output = format == "v210" ? "-c:v v210" : "-pix_fmt " + format;
    const std::string command = "ffmpeg -nostdin -loglevel error -f rawvideo -pix_fmt yuv422p10le -s " + size +
                                " -i " + input.Path() + " " + output + " -f rawvideo - 2>/dev/null";
    std::vector<uint8_t> bytes;
    if (!RunCapture(command, bytes, error))
        return false;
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
