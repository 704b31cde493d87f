/*
 * Rebuilds variable-length ALP packets from the payload of fixed-size TS packets. ExtractAlp
 * gathers payload in one buffer from one start packet to the next, and m_State tells whether such
 * a run is open. The next start packet supplies the run's last bytes, after which ForwardAlp cuts
 * the buffer into packets by the lengths that PacketLength works out. A marker packet leaves its
 * PLP id in m_PlpId, and the next packet written uses it up.
 */
#include "Demodulation/TsToAlp.h"

#include <cstring>

namespace {

constexpr int TsSize = 188;
// Data bytes of a start packet after its pointer field, and of any other.
constexpr int StartData = 184;
constexpr int ContinuationData = 185;

} // namespace

TsToAlp::TsToAlp(IConverterOutput& output) : m_pBuffer(new unsigned char[BUFFER_SIZE]), m_pOutput(&output)
{
}

TsToAlp::~TsToAlp()
{
    delete[] m_pBuffer;
}

// Keeps m_PlpId, so a marker still counts after a dropped run; Restart clears that too.
void TsToAlp::Reset()
{
    m_Fill = 0;
    m_State = 0;
}

void TsToAlp::Restart()
{
    Reset();
    m_PlpId = -1;
}

bool TsToAlp::Append(unsigned char const* data, int count)
{
    // An overflow drops the whole run, and collecting resumes at the next start packet.
    if (m_Fill + count > BUFFER_SIZE)
    {
        Reset();
        return false;
    }
    std::memcpy(m_pBuffer + m_Fill, data, static_cast<size_t>(count));
    m_Fill += count;
    return true;
}

void TsToAlp::ExtractAlp(unsigned char const* packet, KyTimeOfDay time, bool ainca)
{
    const int pid = (packet[1] & 0x1F) << 8 | packet[2];
    if (packet[0] != 0x47 || pid != ALP_PID || (packet[1] & 0x80) != 0)
        return;
    if ((packet[1] & 0x40) == 0)
    {
        if (m_State == 1)
            Append(packet + 3, ContinuationData);
        return;
    }
    const int pointer = packet[3];
    if (pointer > StartData)
    {
        Reset();
        return;
    }
    if (m_State == 1)
    {
        if (!Append(packet + 4, pointer))
            return;
        ForwardAlp(ainca);
        m_Fill = 0;
    }
    m_State = 1;
    m_StartTime = time;
    // With pointer 10, bytes 4 to 13 end the old run and the 174 bytes from 14 on open the new
    // one.
    Append(packet + 4 + pointer, StartData - pointer);
    static_assert(4 + StartData == TsSize, "a start packet ends with its data");
}

bool TsToAlp::AddExtension(unsigned char const* data, int left, int at, int& total)
{
    if (at + 1 >= left)
        return false;
    // Two header bytes plus a length stored less one: a stored 0 means 3 bytes in all.
    total += data[at + 1] + 3;
    // The PLP id only from a byte that was collected.
    if (data[at] == 0xF1 && at + 2 < left)
        m_PlpId = data[at + 2] >> 2;
    return true;
}

int TsToAlp::PacketLength(unsigned char const* data, int left, bool ainca, bool& marker)
{
    marker = left >= 4 && data[0] == 0x08 && data[1] == 0x00 && data[2] == 0x05 &&
             (data[3] == 0xF0 || data[3] == 0xF1);
    if (marker)
    {
        int total = 3;
        return AddExtension(data, left, 3, total) ? total : 0;
    }
    if (left < 2)
        return 0;
    const int type = data[0] >> 5;
    if (type == 7)
    {
        int n = (data[0] >> 1) & 0xF;
        if (n == 0)
            n = 16;
        if ((data[0] & 1) == 0)
            return 1 + 187 * n;
        // The first TS packet keeps its 187 bytes, the later ones lose 3 header bytes each: n = 3
        // gives 189 + 368 = 557.
        if ((data[1] & 0x80) != 0 && n > 1)
            return 189 + 184 * (n - 1);
        return 2 + 187 * n;
    }
    int length = (data[0] & 7) << 8 | data[1];
    if (type == 4 && !ainca)
        length += 5;
    else if (type == 6)
        length += 2;
    const int shape = (data[0] >> 3) & 3;
    if (shape == 0)
        return length + 2;
    if (left < 3)
        return 0;
    const int extra = data[2];
    // Twelve bits for each of c + 1 entries, rounded up to bytes: c = 2 needs 36 bits, so 5 bytes.
    if (shape == 3)
        return length + 3 + (12 * ((extra >> 1) & 7) + 16) / 8 + (extra & 1);
    int total = length + 3;
    if (shape == 1)
        total += 2048 * (extra >> 3);
    if ((extra & 2) != 0)
        total++;
    if ((extra & 1) != 0 && !AddExtension(data, left, 3 + ((extra & 2) != 0 ? 1 : 0), total))
        return 0;
    return total;
}

void TsToAlp::ForwardAlp(bool ainca)
{
    int pos = 0;
    while (pos < m_Fill)
    {
        unsigned char const* data = m_pBuffer + pos;
        const int left = m_Fill - pos;
        bool marker = false;
        const int total = PacketLength(data, left, ainca, marker);
        // A zero length must end the walk, as pos would never advance.
        if (total == 0 || total > left)
            break;
        if (!marker)
        {
            m_pOutput->Write(m_StartTime, m_PlpId, data, total);
            m_PlpId = -1;
        }
        pos += total;
    }
}
