/*
 * Sends raw network packets through the attached output channel, and can wrap a caller's data in
 * loop-back packets. The wrapping path splits the data, puts a header with a time stamp before
 * each part and sends it through the DVB or NDIS raw write. Both kinds share one running time
 * stamp. The class also remembers whether it switched loop-back on, so that detaching can switch
 * it off.
 */
#include "Programming/NwOutpChannelInt.h"

#include "Channels/OutpChannel.h"

#include <algorithm>
#include <cstring>

NURVO_RESULT NwOutpChannelInt::NwEnableLoopBack(bool on)
{
    if (m_pOutp == nullptr)
        return NURVO_E_NOT_ATTACHED;
    const NURVO_RESULT result = m_pOutp->NwEnableLoopBack(on);
    // The flag follows the implementation only on success; a failed call leaves the earlier state
    // on record.
    if (result == NURVO_OK)
        m_LoopBackEnabled = on;
    return result;
}

NURVO_RESULT NwOutpChannelInt::Detach(int detachMode)
{
    // Has to run before the base Detach, while the implementation can still be reached. The result
    // of switching off is ignored, so it cannot keep the channel from detaching.
    if (m_LoopBackEnabled && m_pOutp != nullptr)
    {
        m_pOutp->NwEnableLoopBack(false);
        m_LoopBackEnabled = false;
    }
    return KyOutpChannel::Detach(detachMode);
}

NURVO_RESULT NwOutpChannelInt::NwWriteDvb(char* data, int length)
{
    if (m_pOutp == nullptr)
        return NURVO_E_NOT_ATTACHED;
    return m_pOutp->WriteRawDvbIpPacket(reinterpret_cast<unsigned char*>(data), length);
}

NURVO_RESULT NwOutpChannelInt::NwWriteNdis(char* data, int length)
{
    if (m_pOutp == nullptr)
        return NURVO_E_NOT_ATTACHED;
    return m_pOutp->WriteRawNdisIpPacket(reinterpret_cast<unsigned char*>(data), length);
}

NURVO_RESULT NwOutpChannelInt::NwWriteLoopBackDvb(char* data, int length)
{
    return NwWriteLoopBack(data, length, true);
}

NURVO_RESULT NwOutpChannelInt::NwWriteLoopBackNdis(char* data, int length)
{
    return NwWriteLoopBack(data, length, false);
}

NURVO_RESULT NwOutpChannelInt::NwWriteLoopBack(char* data, int length, bool dvb)
{
    if (m_pOutp == nullptr)
        return NURVO_E_NOT_ATTACHED;
    if (length < 0)
        return NURVO_E_INVALID_SIZE;
    if (data == nullptr && length > 0)
        return NURVO_E_INVALID_BUF;
    // Only the DVB path asks for transmit control and refuses to send while idle.
    if (dvb)
    {
        int control = 0;
        const NURVO_RESULT result = m_pOutp->GetTxControl(control);
        if (result != NURVO_OK)
            return result;
        if (control == 1)
            return NURVO_E_IDLE;
    }
    int rate = 0;
    NURVO_RESULT result = m_pOutp->GetTsRate(rate);
    if (result != NURVO_OK)
        return result;
    if (rate <= 0)
        return NURVO_E_NO_TSRATE;
    // The time between packets shrinks as the rate grows, and the division drops the fraction. The
    // test above keeps a zero rate out of the divisor.
    const uint32_t step = static_cast<uint32_t>(LOOPBACK_STEP_TICKS / static_cast<uint64_t>(rate));

    char packet[LOOPBACK_HEADER_SIZE + LOOPBACK_MAX_PAYLOAD];
    for (int done = 0; done < length;)
    {
        const int payload = std::min(LOOPBACK_MAX_PAYLOAD, length - done);
        // Clears what the previous packet left, so header bytes not set below are zero.
        std::memset(packet, 0, LOOPBACK_HEADER_SIZE);
        const uint32_t tag = LOOPBACK_TAG;
        std::memcpy(packet, &tag, 4);
        packet[4] = LOOPBACK_HEADER_SIZE;
        packet[7] = 1;
        std::memcpy(packet + 8, &m_LoopBackTimeStamp, 4);
        // The payload length without the header, low byte first, with 3 bits in the second byte:
        // 300 is stored as 0x2C and 0x01.
        packet[16] = static_cast<char>(payload & 0xFF);
        packet[17] = static_cast<char>((payload >> 8) & 0x07);
        std::memcpy(packet + LOOPBACK_HEADER_SIZE, data + done, static_cast<size_t>(payload));
        result = dvb ? NwWriteDvb(packet, payload + LOOPBACK_HEADER_SIZE)
                     : NwWriteNdis(packet, payload + LOOPBACK_HEADER_SIZE);
        // Packets already sent stay sent, and the time stamp is not advanced for the one that
        // failed.
        if (result != NURVO_OK)
            return result;
        // Kept in the object, so the next call carries on from here.
        m_LoopBackTimeStamp += step;
        done += payload;
    }
    return NURVO_OK;
}
