// Arbitrary datagrams: a decoded one lies within the datagram and encodes
// back to the same bytes but for what decoding ignores.
#include "NetDevice/VtlpChannel.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const int length = size > 2048 ? 2048 : static_cast<int>(size);
    VtlpMessage m;
    if (VtlpChannel::ParseBuffer(data, length, m) != NURVO_OK)
        return 0;
    const int header = (m.m_Flags & 0x80) ? 28 : 8;
    if (header + m.m_PayloadLength != length)
        std::abort();
    if (m.m_pPayload != nullptr && (m.m_pPayload != data + header || !(m.m_Flags & 0x10)))
        std::abort();
    unsigned char again[2048];
    int n = 0;
    if (VtlpChannel::CreateBuffer(m, again, sizeof(again), n) != NURVO_OK)
        std::abort();
    // Without a payload flag no payload is written back.
    const int expected = m.m_pPayload != nullptr ? length : header;
    if (n != expected || std::memcmp(again + 4, data + 4, 2) != 0 ||
        (m.m_pPayload != nullptr && std::memcmp(again + header, data + header, m.m_PayloadLength) != 0))
        std::abort();
    return 0;
}
