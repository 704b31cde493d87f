// The encoder of the emulated encoder board: ffmpeg, started as a child
// process with a fixed argument vector (no shell), encodes the board's
// built-in sources (a moving test pattern, channel c of the input audio a
// sine of 250 * (c + 1) Hz) as the board's structures say and writes a
// transport stream to a pipe; a reader thread takes its PES packets, gives
// them the board's PIDs and stream ids and queues them in the multiplexer,
// counting what it took. The child is ended by its pid.
#ifndef NURVO_EMULATION_EMUENCODERFFMPEG_H
#define NURVO_EMULATION_EMUENCODERFFMPEG_H

#include "Board/EmuEncoderMux.h"

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

class EmuEncoderMemory;

class EmuEncoderFfmpeg
{
public:
    struct Output
    {
        int m_Pid = 0;          // on the board's multiplex
        int m_StreamId = 0;
    };
    struct Counts
    {
        uint64_t m_VideoFrames = 0;
        uint64_t m_VideoBytes = 0;
        uint64_t m_AudioBytes[8] = {};
        uint64_t m_AudioPes[8] = {};
    };

    static constexpr int StartTimeOutMs = 120000;

    explicit EmuEncoderFfmpeg(std::shared_ptr<EmuEncoderMux> mux) : m_Mux(std::move(mux)) {}
    ~EmuEncoderFfmpeg() { Stop(); }

    // The argument vector for the structures in memory; services gets the
    // enabled "AEN" indexes in output order. The k-th enabled service is
    // stereo on slot pair k, which the audio selector fills from input pair
    // pairs[k] (channels 2p and 2p + 1). Source port 2 has no signal: the
    // "VEN" SYNC_LOSS_IMAGE (0 colour bars, 1 black) and silence.
    static std::vector<std::string> Arguments(const EmuEncoderMemory& memory, int source,
                                              const std::vector<int>& pairs, std::vector<int>& services);
    // Starts the encoder with these arguments, the multiplexer awaiting its
    // first packet for at most StartTimeOutMs; false with the reason when it
    // cannot start.
    bool Start(const EmuEncoderMemory& memory, std::vector<std::string> args, std::string& error);
    // Ends the child and the reader; what was queued stays queued.
    void Stop();
    bool Running() const { return m_Pid > 0; }
    Counts GetCounts() const;

    // The reader's parts, also for fuzzing: the streams to take (ffmpeg's
    // PID to the board's; output k - 1 is "AEN" services[k - 1]), whole
    // packets of a TS (returns the bytes taken), the end of the TS.
    void SetOutputs(const std::map<int, Output>& outputs, const std::vector<int>& services);
    size_t TakeTs(const uint8_t* data, size_t size);
    void EndTs();

private:
    void Read(int fd);
    void Deliver(int pid, std::vector<uint8_t>& pes);

    std::shared_ptr<EmuEncoderMux> m_Mux;
    pid_t m_Pid = -1;
    std::thread m_Reader;
    std::map<int, Output> m_Outputs;            // ffmpeg's PID to the board's
    std::vector<int> m_Services;                // output k - 1 is this "AEN"
    std::map<int, std::vector<uint8_t>> m_Pending;      // PES being gathered, by PID
    std::atomic<uint64_t> m_VideoFrames{0}, m_VideoBytes{0};
    std::atomic<uint64_t> m_AudioBytes[8] = {}, m_AudioPes[8] = {};
};

#endif // NURVO_EMULATION_EMUENCODERFFMPEG_H
