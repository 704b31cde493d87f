// Outside programs run by tests and benchmarks inside a network namespace
// (GStreamer, tshark peers), and small helpers around their files.
#ifndef NURVO_TESTSUPPORT_PEERPROGRAM_H
#define NURVO_TESTSUPPORT_PEERPROGRAM_H

#include <sys/types.h>

#include <cstdint>

#include <string>
#include <vector>

class NetNamespace;

// A program started in a namespace with its standard output and error in a
// log file; stopped with SIGINT when the object ends.
class PeerProgram
{
public:
    PeerProgram(const NetNamespace& ns, std::vector<std::string> argv, const std::string& log);
    ~PeerProgram();
    PeerProgram(const PeerProgram&) = delete;
    PeerProgram& operator=(const PeerProgram&) = delete;

    // Whether the program has ended by itself.
    bool Exited();
    // Waits for the program to end; its exit status (-1 when it did not
    // exit normally or could not start).
    int Wait();
    // SIGINT, then the exit status (-1 when it had to be killed).
    int Stop();
    // The program's process id while it runs (`ip netns exec` becomes the
    // program), else -1.
    pid_t Pid() const { return m_Pid > 0 ? m_Pid : -1; }
    // How many datagrams the kernel dropped, for want of room while nobody
    // read them, on the UDP sockets bound to a port in the program's
    // namespace (/proc/<pid>/net/udp); -1 when that cannot be read.
    int64_t UdpDrops(unsigned short port) const;

private:
    void Reap(int status);

    pid_t m_Pid = -1;
    int m_Status = -1;
};

// Whether a program of that name is on the PATH.
bool HaveProgram(const char* name);

// The parts of the peer programs that a test names, so that it depends on
// nothing else the machine's installation may or may not hold. Each answers
// the first part that is missing, with what it is ("GStreamer element
// rtpvrawpay"; the program itself when it is not installed), or an empty
// string when the machine has every part; answers are kept for the process.
// GStreamer elements, as gst-launch-1.0 names them.
std::string MissingGstElement(const std::vector<std::string>& elements);
// FFmpeg's parts, as "encoder=v210", "decoder=h264", "filter=testsrc2",
// "muxer=mpegts", "demuxer=mpegts" or "bsf=h264_mp4toannexb" (the names of
// ffmpeg -h).
std::string MissingFfmpegPart(const std::vector<std::string>& parts);
// The protocols tshark dissects ("rtp", "mp2t"), as tshark -G protocols
// lists them by filter name.
std::string MissingTsharkProtocol(const std::vector<std::string>& protocols);
// What a shell command writes to its standard output; empty when it fails.
std::vector<uint8_t> CommandOutput(const std::string& command);
// The MD5 column of FFmpeg's framemd5 lines, one entry a frame.
std::vector<std::string> FrameMd5s(const std::vector<uint8_t>& text);
// The bytes of a file; empty when it cannot be read.
std::vector<char> ReadFile(const std::string& path);
std::vector<uint8_t> ReadBytes(const std::string& path);
std::string ReadText(const std::string& path);
// Whether the file comes to hold the text within the time.
bool WaitForText(const std::string& path, const std::string& text, int seconds);

#endif // NURVO_TESTSUPPORT_PEERPROGRAM_H
