// What the emulated drivers share at the request boundary: one request as a
// driver sees it, the little-endian fields and name fields of its buffers,
// and the receive stream that DMA reads deliver.
#ifndef NURVO_EMULATION_EMUWIRE_H
#define NURVO_EMULATION_EMUWIRE_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

class EmuOpenFile;

namespace EmuWire {

template <class T>
T Get(const std::vector<uint8_t>& in, size_t offset)
{
    T value{};
    if (offset + sizeof(T) <= in.size())
        std::memcpy(&value, &in[offset], sizeof(T));
    return value;
}

template <class T>
void Put(std::vector<uint8_t>& out, size_t offset, const T& value)
{
    if (out.size() < offset + sizeof(T))
        out.resize(offset + sizeof(T), 0);
    std::memcpy(&out[offset], &value, sizeof(T));
}

// A NUL-terminated name in a field of size bytes; valid is false when the
// field is missing or holds no terminator.
std::string NameField(const std::vector<uint8_t>& in, size_t offset, size_t size, bool& valid);
// Writes the name into a field of size bytes, cut to leave its terminator.
void PutName(std::vector<uint8_t>& out, size_t offset, const std::string& name, size_t size);

// "A.B.C" or "A.B.C.D" into four numbers.
bool ParseVersion(const std::string& text, int32_t* version);

// The byte at a position of an endless run of null transport-stream packets.
uint8_t NullPacketByte(uint64_t position);

// The code of a request name in a driver's request table.
template <class Info, size_t N>
bool CodeOfName(const Info (&table)[N], const std::string& name, unsigned& code)
{
    for (const Info& info : table)
        if (name == info.m_pName)
        {
            code = info.m_Code;
            return true;
        }
    return false;
}

// The command word of a request: its first word, behind the size header for
// the driver's header type.
bool CommandWord(unsigned long code, const void* argument, unsigned headerType, uint32_t& command);

} // namespace EmuWire

// One request as the driver sees it. For header requests the sizes come from
// the header and the input is copied before any reply is written; a plain
// request's input has the size its layout gives, copied on demand.
struct EmuRequest
{
    EmuOpenFile* m_pFile = nullptr;
    unsigned m_Code = 0;
    uint8_t* m_pBuf = nullptr;
    bool m_Header = false;
    uint32_t m_InSize = 0;          // header requests only
    uint32_t m_OutSize = 0;         // header requests only
    std::vector<uint8_t> m_In;      // copy of the input

    // Checks the buffer and reads the size header of a header request; false
    // with the ioctl result when the request cannot be taken (-1 and EFAULT
    // for a missing buffer, or a driver status).
    bool Start(bool carriesData, int& failure);
    // Reads the size header of a header request; 0 or a driver status.
    int ReadHeader();
    // Makes sure the input holds size bytes (0, or a driver status).
    int NeedIn(size_t size);
    // Writes the reply from byte 0; a header request's reply must fit.
    int Reply(const void* data, size_t size);
};

// The event requests of both drivers: a registration with the event-type mask
// (4 bytes; unregistering is the mask 0), and the wait, which replies the
// oldest queued event {type, value, value 2} (12 bytes) or fails with
// EAGAIN when none is queued.
int EmuRegisterEvents(EmuRequest& req, bool unregister);
int EmuGetEvent(EmuRequest& req);

#endif // NURVO_EMULATION_EMUWIRE_H
