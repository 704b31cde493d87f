// One stream endpoint of a stand-in port (see StandInStreams.h): its UDP
// socket, its thread, its settings from control lines and its counters.
#ifndef NURVO_TOOLS_STANDINENDPOINT_H
#define NURVO_TOOLS_STANDINENDPOINT_H

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class StandInDevice;
struct StandInDatagram;

class StandInEndpoint
{
public:
    StandInEndpoint(StandInDevice& device, int portNumber, bool output);
    ~StandInEndpoint();
    StandInEndpoint(const StandInEndpoint&) = delete;
    StandInEndpoint& operator=(const StandInEndpoint&) = delete;

    // Binds base + index - 1 (inputs) or base + 100 + index - 1 (outputs);
    // a base of 0 takes a free port.
    bool Start(const std::string& ip, int base, std::string& error);
    int PortNumber() const { return m_PortNumber; }
    // The UDP port bound.
    int UdpPort() const { return m_UdpPort; }
    // One control command (the words after "stream <port>").
    std::string Control(const std::vector<std::string>& words);

private:
    using Clock = std::chrono::steady_clock;
    struct Settings
    {
        int64_t m_Rate = 0;
        std::shared_ptr<const std::vector<uint8_t>> m_File;
        bool m_Generate = false;
        int m_StartSeq = 1;
        int m_Loss = 0, m_Reorder = 0, m_Duplicate = 0, m_Drop = 0;     // per mille
        int m_Refuse = -1, m_Short = -1;
        int m_Jump = 0;
        Clock::time_point m_SilentUntil;
        uint16_t m_Status = 0, m_Error = 0;
        uint32_t m_Seed = 1;
        bool m_Reseed = false;
    };
    struct Channel
    {
        bool m_Attached = false;
        int64_t m_Id = -1;
        sockaddr_in m_Host{};
        int64_t m_Control = 0;
        int64_t m_Rate = 0;
        int64_t m_Clears = 0;
    };

    void Run();
    // Reads the device's settings of the port's channel.
    void LookAtChannel(Clock::time_point now, const Settings& s);
    int64_t OutputRate(const Settings& s) const;
    // The stall a control line asked for: the thread stops between its look
    // at the channel and its receiving, as one the machine does not run.
    void StallWhenAsked();
    std::string Stall(int64_t ms);
    void RunInput(Clock::time_point now, Settings& s);
    void RunOutput(Clock::time_point now, const Settings& s);
    void Received(const StandInDatagram& d, const Settings& s);
    void SendStatus(Clock::time_point now, const Settings& s, uint16_t seq, uint32_t load,
                    uint16_t extraStatus);
    void Send(const StandInDatagram& d);
    bool Chance(int perMille);
    void NextPayload(uint8_t* payload);
    void Play(Clock::time_point now, int64_t rate);
    void ClearOutput();

    StandInDevice& m_Device;
    const int m_PortNumber;
    const bool m_Output;
    int m_Fd = -1;
    int m_UdpPort = 0;
    std::thread m_Thread;
    std::atomic<bool> m_Stop{false};

    std::mutex m_Lock;              // settings, capture file and counters
    Settings m_Settings;
    FILE* m_Capture = nullptr;
    std::map<std::string, uint64_t> m_Stats;
    int m_StallMs = 0;
    std::condition_variable m_StallBegan;

    // State of the thread.
    Channel m_Channel;
    uint64_t m_SeenChanges = 0;     // the device's channel changes at the last look
    Clock::time_point m_LastRefresh, m_LastStatus;
    uint32_t m_Random = 1;
    // Input.
    bool m_Streaming = false;
    Clock::time_point m_StreamStart;
    uint64_t m_BytesSent = 0;
    size_t m_FilePos = 0;
    uint64_t m_GenPacket = 0;
    int m_GenOffset = 0;
    uint16_t m_NextSeq = 1;
    std::vector<uint8_t> m_History;             // 1,024 bytes per sequence number slot
    std::vector<int> m_HistorySeq;
    std::vector<uint8_t> m_Held;                // a datagram sent after the next one
    bool m_Holding = false;
    // Output.
    bool m_HaveExpected = false;
    uint16_t m_Expected = 0;
    std::map<uint16_t, std::vector<uint8_t>> m_Stash;
    std::map<uint16_t, bool> m_Requested;
    std::deque<uint8_t> m_Buffer;
    Clock::time_point m_PlayStart;
    uint64_t m_PlayedSinceStart = 0;
    bool m_PlayedAny = false;
    bool m_UnderflowPending = false;
};

#endif // NURVO_TOOLS_STANDINENDPOINT_H
