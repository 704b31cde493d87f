// Records the requests that reach the emulated USB driver: the code and the
// input as the driver sees it (behind the size header for the header type;
// for the plain type, the bytes its layout gives).
#ifndef NURVO_HAL_TESTS_YULREQUESTLOG_H
#define NURVO_HAL_TESTS_YULREQUESTLOG_H

#include "Core/EmuControl.h"

#include "Hal/YulIoctl.h"

#include <cstring>
#include <mutex>
#include <vector>

// Taps the emulated driver from construction to destruction and keeps one entry per request in
// order of arrival. The tap may run on another thread than the test's queries, so the entry list
// is reached only under the mutex.
class YulRequestLog
{
public:
    struct Entry
    {
        unsigned m_Code;
        // The first four bytes of m_In as a host-order word; 0 when the input is shorter than
        // that.
        uint32_t m_FirstWord;
        std::vector<uint8_t> m_In;
    };

    YulRequestLog()
    {
        EmuControl::SetRequestTap([this](const EmuControl::Request& request, int&) {
            Entry entry = {static_cast<unsigned>(request.m_Code), 0, {}};
            const uint8_t* bytes = static_cast<const uint8_t*>(request.m_pArgument);
            // Bits 16 to 29 of a Linux ioctl code give the argument size. With size 0 the argument
            // is not read as memory, and the entry stays without input.
            if (bytes != nullptr && ((entry.m_Code >> 16) & 0x3FFF) != 0)
            {
                if (YulIoctlType(entry.m_Code) == YUL_IOCTL_TYPE_HEADER)
                {
                    uint32_t size = 0;
                    std::memcpy(&size, bytes, 4);
                    // The size header takes eight bytes and its first word counts the input behind
                    // it: a size of 12 copies bytes 8 to 19.
                    entry.m_In.assign(bytes + 8, bytes + 8 + size);
                }
                else
                    entry.m_In.assign(bytes, bytes + PlainInputSize(entry.m_Code, bytes));
                if (entry.m_In.size() >= 4)
                    std::memcpy(&entry.m_FirstWord, entry.m_In.data(), 4);
            }
            std::lock_guard<std::mutex> guard(m_Mutex);
            m_Entries.push_back(entry);
            return false;
        });
    }
    // The tap holds this object's address, so it is taken out before the mutex and the entries are
    // destroyed.
    ~YulRequestLog() { EmuControl::SetRequestTap(nullptr); }

    // Returns copies, so the result stays usable after Clear or further requests.
    std::vector<Entry> Of(unsigned code) const
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        std::vector<Entry> found;
        for (const Entry& entry : m_Entries)
            if (entry.m_Code == code)
                found.push_back(entry);
        return found;
    }
    size_t Count() const
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        return m_Entries.size();
    }
    void Clear()
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        m_Entries.clear();
    }

    // A 32-bit word of an input.
    static uint32_t Word(const std::vector<uint8_t>& in, size_t offset)
    {
        uint32_t value = 0;
        // A word that does not fit whole reads as 0: offset 4 needs an input of at least 8 bytes.
        if (offset + 4 <= in.size())
            std::memcpy(&value, &in[offset], 4);
        return value;
    }

private:
    // The input size of a plain request, from its layout.
    static size_t PlainInputSize(unsigned code, const uint8_t* bytes)
    {
        // Some requests share one code among several commands, and their first word picks the
        // layout. It is read for every code, so the argument must have at least four readable
        // bytes.
        uint32_t command = 0;
        std::memcpy(&command, bytes, 4);
        switch (code)
        {
        case YUL_IOCTL_REG_READ:
        case YUL_IOCTL_REGISTER_EVENTS:
        case YUL_IOCTL_GET_STATE_FLAGS:
        case YUL_IOCTL_GET_DATA_BUF_SIZE:
        case YUL_IOCTL_LOAD_FW_VARIANT: return 4;
        case YUL_IOCTL_SET_RX_MODE:
        case YUL_IOCTL_MOD_TX_CONTROL:
        case YUL_IOCTL_POWER_CTRL: return 8;
        case YUL_IOCTL_RX_RESET:
        case YUL_IOCTL_TX_RESET: return 12;
        case YUL_IOCTL_CHANNEL_CMD: return command == YUL_CHAN_CMD_EXCL_ACCESS ? 12 : 8;
        case YUL_IOCTL_REG_WRITE_MASKED:
        case YUL_IOCTL_REG_BULK_WRITE:
        case YUL_IOCTL_UPLOAD_FPGA_FW: return 16;
        case YUL_IOCTL_DMA_READ:
        case YUL_IOCTL_DMA_WRITE: return 24;
        case YUL_IOCTL_SHARED_BUF_CMD: return command == YUL_SHBUF_CMD_ALLOC ? 32 : 16;
        case YUL_IOCTL_GET_STR_PROPERTY: return sizeof(_YulIoctlGetStrPropertyInput);
        case YUL_IOCTL_GET_PROPERTY: return sizeof(_YulIoctlGetPropertyInput);
        // Unlock takes 8 bytes, lock 12 and the other commands 16.
        case YUL_IOCTL_I2C_CMD:
            return command == YUL_I2C_CMD_UNLOCK ? 8 : command == YUL_I2C_CMD_LOCK ? 12 : 16;
        // A code without a case is still logged, but with empty input and first word 0; a new
        // plain request needs its size here for its bytes to be recorded.
        default: return 0;
        }
    }

    mutable std::mutex m_Mutex;
    std::vector<Entry> m_Entries;
};

#endif // NURVO_HAL_TESTS_YULREQUESTLOG_H
