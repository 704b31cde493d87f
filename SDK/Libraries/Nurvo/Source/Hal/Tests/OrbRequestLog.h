// The requests that reach the emulated classic PCIe driver, as the driver
// sees them: the device file, the request code and the caller's input bytes
// (without the size header of the header types). A test installs the log as
// the emulation's request tap and can have chosen requests answered by a
// function of its own instead of the emulated card.
#ifndef NURVO_HAL_TESTS_ORBREQUESTLOG_H
#define NURVO_HAL_TESTS_ORBREQUESTLOG_H

#include "Core/EmuControl.h"
#include "Hal/OrbIoctl.h"

#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// One request as it stood on arrival. The input bytes are copied, so an entry stays valid after
// the caller's buffer has been overwritten with the reply or released.
struct OrbLoggedRequest
{
    std::string m_Path;
    unsigned m_Code = 0;
    std::vector<uint8_t> m_In;      // the caller's input
    uint32_t m_OutSize = 0;         // header types only

    uint32_t Command() const { return Word<uint32_t>(0); }
    // Copies with memcpy because a field may sit at an offset that is not aligned for T. A field
    // not wholly inside the input reads as zero: with 6 input bytes, Word<uint32_t>(4) needs 8 and
    // returns 0. A test that must tell a real zero from a missing field has to check m_In.size()
    // too.
    template <class T>
    T Word(size_t offset) const
    {
        T value{};
        if (offset + sizeof(T) <= m_In.size())
            std::memcpy(&value, &m_In[offset], sizeof(T));
        return value;
    }
    // The whole field of size bytes must lie inside the input, otherwise the result is empty.
    // Inside it, the text ends at the first NUL, or after size characters if there is none.
    std::string Text(size_t offset, size_t size) const
    {
        if (offset + size > m_In.size())
            return std::string();
        const char* text = reinterpret_cast<const char*>(&m_In[offset]);
        return std::string(text, strnlen(text, size));
    }
};

class OrbRequestLog
{
public:
    // Answers a request instead of the emulated card: returns true with the
    // ioctl result (0, -1 with errno, or a negative driver status) and writes
    // the reply to the argument from byte 0.
    using Answer = std::function<bool(const OrbLoggedRequest& request, void* argument, int& result)>;

    // The tap holds its own reference to the state instead of the log's address, so the function
    // stays valid for as long as something keeps a copy of it.
    OrbRequestLog()
    {
        std::shared_ptr<State> state = m_State;
        EmuControl::SetRequestTap([state](const EmuControl::Request& request, int& result) {
            OrbLoggedRequest logged;
            logged.m_Path = request.m_pPath != nullptr ? request.m_pPath : "";
            logged.m_Code = static_cast<unsigned>(request.m_Code);
            // The input has to be captured before the answer runs, because an answer writes its
            // reply over the same argument from byte 0.
            Capture(request.m_pArgument, logged);
            // The lock is held until the answer has returned. The mutex is not recursive, so an
            // answer must not call SetAnswer, Clear, All or Of on this log; it gets the request as
            // a parameter instead.
            std::lock_guard<std::mutex> guard(state->m_Mutex);
            state->m_Requests.push_back(logged);
            // Without an answer, or when the answer returns false, the request goes on to the
            // emulated card. It has been logged by then in either case.
            return state->m_Answer && state->m_Answer(logged, request.m_pArgument, result);
        });
    }
    ~OrbRequestLog() { EmuControl::SetRequestTap(nullptr); }
    // A copy would share the state, and its destructor would remove the tap while the first log is
    // still in use.
    OrbRequestLog(const OrbRequestLog&) = delete;
    OrbRequestLog& operator=(const OrbRequestLog&) = delete;

    // Replaces the previous answer; an empty function hands requests back to the emulated card.
    void SetAnswer(Answer answer)
    {
        std::lock_guard<std::mutex> guard(m_State->m_Mutex);
        m_State->m_Answer = std::move(answer);
    }
    void Clear()
    {
        std::lock_guard<std::mutex> guard(m_State->m_Mutex);
        m_State->m_Requests.clear();
    }
    std::vector<OrbLoggedRequest> All() const
    {
        std::lock_guard<std::mutex> guard(m_State->m_Mutex);
        return m_State->m_Requests;
    }
    // Works on the snapshot from All() and keeps the order of arrival. It must not take the lock
    // itself, since All() does.
    std::vector<OrbLoggedRequest> Of(unsigned code) const
    {
        std::vector<OrbLoggedRequest> found;
        for (const OrbLoggedRequest& request : All())
            if (request.m_Code == code)
                found.push_back(request);
        return found;
    }

private:
    struct State
    {
        std::mutex m_Mutex;
        std::vector<OrbLoggedRequest> m_Requests;
        Answer m_Answer;
    };

    // Has no bounds check: the argument must reach at least offset + sizeof(T) bytes.
    template <class T>
    static T Peek(const void* argument, size_t offset)
    {
        T value{};
        std::memcpy(&value, static_cast<const uint8_t*>(argument) + offset, sizeof(T));
        return value;
    }

    // The input size of a plain request, from its layout.
    static size_t PlainInputSize(unsigned code, const void* argument)
    {
        // A plain request carries no size, so the code selects the layout. Where one code covers
        // several commands, the command in the first word decides further.
        switch (code)
        {
        case ORB_IOCTL_GET_PROPERTY:
        case ORB_IOCTL_GET_STR_PROPERTY: return sizeof(_OrbIoctlGetPropertyInput);
        case ORB_IOCTL_GET_ADDRESS_REGS: return sizeof(_OrbIoctlAddressRegsInput);
        case ORB_IOCTL_RELEASE_ADDRESS_REGS: return 8;
        case ORB_IOCTL_REGISTER_EVENTS: return sizeof(_OrbIoctlRegisterEventsInput);
        case ORB_IOCTL_DMA_READ:
        case ORB_IOCTL_DMA_WRITE: return sizeof(_OrbIoctlDmaInput);
        case ORB_IOCTL_REBOOT_FIRMWARE: return sizeof(_OrbIoctlRebootFirmwareInput);
        case ORB_IOCTL_SET_MEMTEST_MODE: return sizeof(_OrbIoctlMemTestModeInput);
        case ORB_IOCTL_VCXO_CMD: return sizeof(_OrbIoctlVcxoInput);
        case ORB_IOCTL_NW_CMD: return sizeof(_OrbIoctlPortCmdInput);
        case ORB_IOCTL_HDMI_TX_CMD:
            return Peek<uint32_t>(argument, 0) == ORB_HDMI_CMD_EDID_WRITE ? sizeof(_OrbIoctlHdmiEdidWriteInput) : 24;
        case ORB_IOCTL_NWTX_CMD:
            switch (Peek<uint32_t>(argument, 0))
            {
            case ORB_NWTX_CMD_IP_PARS: return ORB_NWTX_IP_PARS_SIZE;
            case ORB_NWTX_CMD_RAW_IP_PACKET:
                // The packet follows its header, and the word at byte 8 gives its length: for 100
                // the logged input is the header size plus 100 bytes.
                return ORB_NWTX_RAW_PACKET_HDR_SIZE + Peek<uint32_t>(argument, 8);
            default: return sizeof(_OrbIoctlNwChanInput);
            }
        case ORB_IOCTL_NWRX_CMD:
            switch (Peek<uint32_t>(argument, 0))
            {
            case ORB_NWRX_CMD_IP_PARS_SET: return ORB_NWRX_IP_PARS_SIZE;
            case ORB_NWRX_CMD_SRC_FILTER: return ORB_NWRX_SRC_FILTER_SIZE;
            case ORB_NWRX_CMD_SETUP_BUFFERS: return ORB_NWRX_SETUP_BUFFERS_SIZE;
            default: return sizeof(_OrbIoctlNwChanInput);
            }
        case ORB_IOCTL_SHARED_BUF_CMD:
            switch (Peek<uint32_t>(argument, 0))
            {
            case ORB_SHBUF_CMD_ALLOC: return sizeof(_OrbIoctlSharedBufInput);
            case ORB_SHBUF_CMD_FREE: return ORB_SHBUF_FREE_SIZE;
            default: return ORB_SHBUF_RW_SIZE;
            }
        case ORB_IOCTL_I2C_CMD:
            switch (Peek<uint32_t>(argument, 0))
            {
            case ORB_I2C_CMD_LOCK: return sizeof(_OrbIoctlI2cLockInput);
            case ORB_I2C_CMD_READ: return sizeof(_OrbIoctlI2cTransferInput);
            case ORB_I2C_CMD_WRITE:
                // The bytes to write follow the fixed part, and their count is at byte 12; the
                // combined write and read below has it at byte 16.
                return sizeof(_OrbIoctlI2cTransferInput) + Peek<uint32_t>(argument, 12);
            case ORB_I2C_CMD_WRITE_READ:
                return sizeof(_OrbIoctlI2cWriteReadInput) + Peek<uint32_t>(argument, 16);
            default: return sizeof(_OrbIoctlCmdHdr);
            }
        default: return 0;  // requests without input
        }
    }

    static void Capture(const void* argument, OrbLoggedRequest& logged)
    {
        if (argument == nullptr)
            return;
        const uint8_t* bytes = static_cast<const uint8_t*>(argument);
        size_t size = 0;
        // Header types start with two words, input size and output size. With 12 and 64 there,
        // m_In gets the 12 bytes from byte 8 on and m_OutSize becomes 64.
        if (OrbIoctlType(logged.m_Code) == ORB_IOCTL_TYPE_HEADER)
        {
            size = Peek<uint32_t>(argument, 0);
            logged.m_OutSize = Peek<uint32_t>(argument, 4);
            bytes += 8;
        }
        else
            size = PlainInputSize(logged.m_Code, argument);
        logged.m_In.assign(bytes, bytes + size);
    }

    // Created by the member initializer, which runs before the constructor body that shares it
    // with the tap.
    std::shared_ptr<State> m_State = std::make_shared<State>();
};

#endif // NURVO_HAL_TESTS_ORBREQUESTLOG_H
