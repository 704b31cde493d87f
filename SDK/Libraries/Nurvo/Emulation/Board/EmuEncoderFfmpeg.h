// The encoder of the emulated encoder board: ffmpeg, started as a child
// process with a fixed argument vector (no shell), encodes the board's
// built-in sources as the board's structures say and writes a transport
// stream to a pipe; a reader thread takes its PES packets, gives them the
// board's PIDs and stream ids and queues them in the multiplexer, counting
// what it took. The child is ended by its pid.
//
// Sources: source port 1 is a moving test pattern with input audio channel
// c a sine of 250 * (c + 1) Hz at 48 kHz; source port 2 has no signal: the
// "VEN" SYNC_LOSS_IMAGE (0 colour bars, 1 black) and silence.
//
// Audio: slot pair k (slots 2k, 2k + 1) carries input pair pairs[k]
// (channels 2p, 2p + 1) as the audio selector routes it. Capture unit u
// takes slots 8u to 8u + 7 by its "ACP" CAP_MODE: 1, 2, 5 and 6 one to four
// stereo pairs from slot 8u on, 9 one 5.1 service on slots 8u to 8u + 5, 10
// that and a pair on slots 8u + 6 and 8u + 7 (the other modes capture
// nothing). The enabled "AEN" encoders take the captured services of unit 0
// and then unit 1 in index order; one left without a service encodes
// silence. A pair's STEREO_MODE 2 or 3 encodes its left or right channel
// alone. By ENCODER_TYPE: 17 AC-3 (the "DMD" dialnorm, bit-stream mode,
// production information, copyright and original bits and mix levels
// through the encoder's options), 7 E-AC-3, 3 AAC (ffmpeg has no HE-AAC
// encoder: every profile comes out as LC), 1 MPEG-1 layer II, others SMPTE
// 302M at the "AE3" BITS_PER_SAMP; a PASS_THROUGH service is carried as
// SMPTE 302M of its input bits whatever its type.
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
    enum Codec { AC3, EAC3, AAC, MP2, S302M };

    // What one enabled audio encoder makes.
    struct Service
    {
        int m_Encoder = 0;              // "AEN" index
        Codec m_Codec = S302M;
        std::vector<int> m_Channels;    // input audio channels in coding order; empty: silence
    };
    struct Output
    {
        int m_Pid = 0;          // on the board's multiplex
        int m_StreamId = 0;
        Codec m_Codec = S302M;  // of an audio output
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

    // The enabled audio encoders in index order with the services they take.
    static std::vector<Service> Services(const EmuEncoderMemory& memory, const std::vector<int>& pairs);
    static Codec CodecOf(const EmuEncoderMemory& memory, int encoder);
    // The PMT's stream type and ES descriptors of an audio codec.
    static int StreamType(Codec codec, std::vector<uint8_t>& descriptors);
    // Samples per channel of one PES packet of the codec; 0 when it tells
    // none.
    static uint64_t PesSamples(Codec codec, const uint8_t* pes, size_t size);

    // The argument vector for the structures in memory, on source port 1
    // or 2; services gets the audio outputs in order.
    static std::vector<std::string> Arguments(const EmuEncoderMemory& memory, int source,
                                              const std::vector<int>& pairs, std::vector<Service>& services);
    // Starts the encoder with these arguments, the multiplexer awaiting its
    // first packet for at most StartTimeOutMs; false with the reason when it
    // cannot start.
    bool Start(const EmuEncoderMemory& memory, const std::vector<Service>& services, std::vector<std::string> args,
               std::string& error);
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
