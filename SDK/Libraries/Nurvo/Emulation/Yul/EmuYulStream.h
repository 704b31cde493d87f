// The sample stream of the emulated USB modulator: the ring buffer in host
// memory that the host registers with the driver (the shared-buffer request),
// emptied by a device thread while the transmit control says "send".
//
// Ring buffer layout (32-bit little-endian header words, written by the host
// when it sets the ring up):
//   +0   read offset, advanced by the device
//   +4   write offset, advanced by the host
//   +8   data offset (the first data byte, from the buffer's start)
//   +12  ring size in bytes
//   +16  transfer parameter, +20 exit load (not used by the emulation)
// The device takes the bytes from the read offset up to the write offset,
// in order, wrapping at the ring size; read offset = write offset is empty.
//
// The device consumes at most the stream rate (bytes per second; 0 without a
// limit) and appends what it takes to the capture file when there is one.
// While sending with nothing to take, it reports an underflow. A header that
// does not describe a ring inside the registered buffer is not read.
#ifndef NURVO_EMULATION_EMUYULSTREAM_H
#define NURVO_EMULATION_EMUYULSTREAM_H

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class EmuYulStream
{
public:
    static constexpr uint32_t HeaderSize = 24;

    // The buffer stays the host's; it must outlive the stream (the driver's
    // free request ends the stream before the host frees the buffer).
    EmuYulStream(uint8_t* buffer, uint32_t size, int64_t bytesPerSecond, const std::string& capturePath,
                 std::function<void()> onUnderflow);
    ~EmuYulStream();
    EmuYulStream(const EmuYulStream&) = delete;
    EmuYulStream& operator=(const EmuYulStream&) = delete;

    void SetSending(bool sending);
    // Bytes waiting in the ring, and the ring's capacity; 0 when the header
    // is not sane.
    uint32_t Load() const;
    uint32_t Capacity() const;

private:
    struct Ring
    {
        uint32_t m_Read;
        uint32_t m_Write;
        uint32_t m_DataOffset;
        uint32_t m_Size;
    };
    bool ReadHeader(Ring& ring) const;
    void Run();
    void Consume(const Ring& ring, uint32_t count);

    uint8_t* m_pBuffer;
    uint32_t m_Size;
    int64_t m_Rate;
    std::function<void()> m_OnUnderflow;
    FILE* m_pCapture = nullptr;

    std::mutex m_Mutex;
    std::condition_variable m_Wake;
    bool m_Sending = false;
    bool m_Stop = false;
    std::thread m_Thread;
};

#endif // NURVO_EMULATION_EMUYULSTREAM_H
