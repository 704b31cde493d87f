// The SDI receive channel of the emulated block-based card: an owner, a
// format, and a DMA buffer that the library maps from the device file at
// (port index + 1) x 2^28. While the channel runs, a device thread writes
// one frame per frame period into the buffer (the receive pattern of
// EmuKyStream.h, counted over all frames) and queues a format event; it
// never overtakes the host's read offset.
//
// Keys of its [block] section:
//   sdi-status = twelve words of the status reply (as the SDI receiver's);
//                default: no signal
#ifndef NURVO_EMULATION_EMUKYSDIRXCHANNEL_H
#define NURVO_EMULATION_EMUKYSDIRXCHANNEL_H

#include "Ky/EmuKyBlocks.h"

#include <array>
#include <condition_variable>
#include <mutex>
#include <thread>

class EmuKySdiRxChannel : public EmuKyBlock
{
public:
    ~EmuKySdiRxChannel() override;

    bool Load(const EmuSection& section, std::string& error) override;
    bool LocksItself() const override { return true; }
    bool TakesExclusiveAccess() const override { return true; }
    void Reboot() override;
    int Handle(EmuKyRequest& request) override;
    int MapMemory(size_t size, off_t offset, std::shared_ptr<IXpEmuWindow>& window) override;

    // The bytes of one frame of the configured format.
    static uint32_t FrameBytes(int hanc, int video, int lines, uint32_t bufferSize);

private:
    class Buffer;

    void Stop(std::unique_lock<std::mutex>& lock);
    void Run();
    void Frame();

    std::mutex m_Mutex;
    std::array<int32_t, 12> m_Status = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    const EmuOpenFile* m_pOwner = nullptr;
    std::shared_ptr<Buffer> m_Buffer;
    uint32_t m_FrameBytes = 0;
    int64_t m_PeriodUs = 0;
    int32_t m_Mode = 0;
    uint32_t m_Device = 0;
    uint32_t m_Host = 0;
    uint64_t m_Written = 0;
    int32_t m_Events = 0;
    uint32_t m_Dropped = 0;
    std::thread m_Thread;
    std::condition_variable m_Wake;
    std::condition_variable m_Event;
    bool m_Stopping = false;
};

#endif // NURVO_EMULATION_EMUKYSDIRXCHANNEL_H
