// A transmit ring in memory for the AV-over-IP data interfaces, with a
// simple header builder: what the tests and benchmarks of the stream kinds
// use in place of a device's pipe. The ring keeps the committed records until
// Take() hands them out (ideal: consumed at once on every commit).
#ifndef NURVO_TESTSUPPORT_AVRAMRING_H
#define NURVO_TESTSUPPORT_AVRAMRING_H

#include "AvIp/AvFifoData.h"

#include <cstring>
#include <vector>

class AvRamRing : public AvFifo::TxRing
{
public:
    static constexpr int HeaderSize = 60;

    AvRamRing(int size, bool ideal) : m_Ring(static_cast<size_t>(size)), m_Ideal(ideal) {}

    unsigned char* Base() override { return m_Ring.data(); }
    int Size() const override { return static_cast<int>(m_Ring.size()); }
    unsigned char* WritePointer(int& free) override
    {
        free = Size() - 4 - m_Used;
        return m_Ring.data() + m_Host;
    }
    void Seek(int bytes) override
    {
        m_Host = (m_Host + bytes) % Size();
        if (m_Ideal)
            m_Device = m_Host;
        else
            m_Used += bytes;
        ++m_Commits;
    }
    uint32_t Id() const override { return 0x11223344; }

    // The committed records since the last call, each copied whole.
    std::vector<std::vector<unsigned char>> Take()
    {
        std::vector<std::vector<unsigned char>> records;
        const int size = Size();
        while (m_Device != m_Host)
        {
            const int length = At(m_Device + 2) * 8;
            if (length == 0)
                break;
            std::vector<unsigned char> record(static_cast<size_t>(length));
            for (int i = 0; i < length; ++i)
                record[static_cast<size_t>(i)] = At(m_Device + i);
            records.push_back(record);
            m_Device = (m_Device + length) % size;
        }
        m_Used = 0;
        return records;
    }
    int Commits() const { return m_Commits; }
    // Pretends that this many bytes wait in the ring.
    void SetUsed(int used) { m_Used = used; }

    // Writes an 18-byte prefix (marker and length) and zero headers up to
    // HeaderSize; the UDP length sits at its usual place (56).
    static AvFifo::HeaderBuilder Builder()
    {
        return [](int& headerSize, unsigned char* buffer, int udpPayload, int) {
            headerSize = HeaderSize;
            if (buffer == nullptr)
                return;
            std::memset(buffer, 0, HeaderSize);
            buffer[0] = buffer[1] = 0xEE;
            const int total = udpPayload + HeaderSize;
            buffer[2] = static_cast<unsigned char>((total + 7) / 8);
            buffer[3] = static_cast<unsigned char>(total - 18);
            buffer[4] = static_cast<unsigned char>(((total - 18) >> 8) & 7);
            buffer[5] = 52 / 4;
            buffer[52 + 4] = static_cast<unsigned char>((udpPayload + 8) >> 8);
            buffer[52 + 5] = static_cast<unsigned char>(udpPayload + 8);
        };
    }

    // A transmit record as a receive ring holds it: the frame length counts
    // the 4-byte frame check sequence; arrival time as given.
    static std::vector<unsigned char> AsReceived(const std::vector<unsigned char>& tx, uint32_t seconds = 0,
                                                 uint32_t ns = 0)
    {
        std::vector<unsigned char> rx = tx;
        const int frame = (tx[3] | ((tx[4] & 7) << 8)) + 4;
        const int total = 18 + frame;
        rx.resize(static_cast<size_t>((total + 7) & ~7), 0);
        rx[2] = static_cast<unsigned char>(rx.size() / 8);
        rx[3] = static_cast<unsigned char>(frame);
        rx[4] = static_cast<unsigned char>((tx[4] & 0xF8) | ((frame >> 8) & 7));
        rx[7] = 0;
        std::memcpy(&rx[8], &ns, 4);
        std::memcpy(&rx[12], &seconds, 4);
        return rx;
    }

private:
    unsigned char At(int offset) const { return m_Ring[static_cast<size_t>(offset % Size())]; }

    std::vector<unsigned char> m_Ring;
    bool m_Ideal;
    int m_Host = 0;
    int m_Device = 0;
    int m_Used = 0;
    int m_Commits = 0;
};

#endif // NURVO_TESTSUPPORT_AVRAMRING_H
