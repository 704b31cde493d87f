// A converter output that keeps every write, and byte helpers for the tests
// of the demodulator data converters.
#ifndef NURVO_DEMODULATION_TESTS_CONVERTERSINK_H
#define NURVO_DEMODULATION_TESTS_CONVERTERSINK_H

#include "Channels/TrpFmtConverter.h"

#include <cstdint>
#include <vector>

struct ConverterSink : IConverterOutput
{
    struct Chunk
    {
        KyTimeOfDay m_Time;
        int m_Tag;
        std::vector<unsigned char> m_Bytes;
    };

    int Free() const override { return m_Free; }
    void Write(KyTimeOfDay const& time, int tag, unsigned char const* data, int length) override
    {
        m_Chunks.push_back(Chunk{time, tag, std::vector<unsigned char>(data, data + length)});
        m_Bytes.insert(m_Bytes.end(), data, data + length);
    }

    int m_Free = 1 << 30;
    std::vector<Chunk> m_Chunks;
    std::vector<unsigned char> m_Bytes;     // all writes in order
};

inline void PutLe32(unsigned char* at, uint32_t value)
{
    for (int i = 0; i < 4; i++)
        at[i] = static_cast<unsigned char>(value >> (8 * i));
}

#endif // NURVO_DEMODULATION_TESTS_CONVERTERSINK_H
