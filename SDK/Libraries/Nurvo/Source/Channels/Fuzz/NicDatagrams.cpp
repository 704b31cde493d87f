// Datagrams as the host network card's receive thread takes them from the
// card: each is parsed for its TS packets and stored in the receive mode
// into a queue buffer. A datagram accepted holds whole packets after its RTP
// header; what is stored fits the buffer, is a whole number of stored
// packets and holds the datagram's packets in order.
#include "Channels/Fuzz/ConverterRing.h"
#include "Channels/NicInpChannel.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input in(data, size);
    static const int Modes[] = {17, 18, 19, 20, 25, 2};
    const uint8_t setup = in.Byte();
    const int rxMode = Modes[setup % 6] | ((setup & 0x80) != 0 ? 0x1000000 : 0);
    const int mode = rxMode & 0x1F;
    const bool stamped = (rxMode & 0x1000000) != 0;
    uint16_t counter = 0;
    std::unique_ptr<char[]> buffer(new char[NicInpChannel::BufferData]);
    while (in.Left() > 0)
    {
        // A datagram as the card's read returns it: up to BufferData bytes.
        const int length = 1 + in.Int(NicInpChannel::BufferData);
        const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(length), in.Left()));
        if (n <= 0)
            break;
        std::unique_ptr<uint8_t[]> datagram(new uint8_t[static_cast<size_t>(n)]);
        std::memcpy(datagram.get(), in.Rest(), static_cast<size_t>(n));
        in.Skip(static_cast<size_t>(n));

        NicInpChannel::Datagram d;
        if (!NicInpChannel::ParseDatagram(datagram.get(), n, d))
            continue;
        if ((d.m_Protocol != 0 && d.m_Protocol != 1) || (d.m_PacketSize != 188 && d.m_PacketSize != 204) ||
            d.m_Packets <= 0 || d.m_Offset < 0 || d.m_Offset + d.m_Packets * d.m_PacketSize != n ||
            (d.m_Protocol == 0 && d.m_Offset != 0) || (d.m_Protocol == 1 && d.m_Offset < 12))
            std::abort();
        const uint16_t before = counter;
        const size_t stored =
            NicInpChannel::StorePackets(datagram.get(), d, rxMode, 0x12345678u, counter, buffer.get());
        const int size = mode == 17 ? 188 : mode == 25 ? 208 : mode == 18 ? 204 : d.m_PacketSize;
        const size_t per = static_cast<size_t>(size + (stamped ? 4 : 0));
        if (stored > static_cast<size_t>(NicInpChannel::BufferData) || stored % per != 0)
            std::abort();
        const size_t packets = stored / per;
        // Packets are dropped only when the next one would not fit.
        const size_t room = static_cast<size_t>(NicInpChannel::BufferData);
        if (packets > static_cast<size_t>(d.m_Packets) || (packets < static_cast<size_t>(d.m_Packets) && stored + per <= room))
            std::abort();
        if (mode == 25 && static_cast<uint16_t>(counter - before) != packets)
            std::abort();
        for (size_t p = 0; p < packets; ++p)
        {
            const char* at = buffer.get() + p * per + (stamped ? 4 : 0);
            const uint8_t* packet = datagram.get() + d.m_Offset + p * static_cast<size_t>(d.m_PacketSize);
            const size_t copied = std::min<size_t>(static_cast<size_t>(d.m_PacketSize), mode == 17 ? 188 : 204);
            if (std::memcmp(at, packet, copied) != 0)
                std::abort();
        }
    }
    return 0;
}
