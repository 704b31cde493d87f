/*
 * Only a datagram 1 to 99 ms late is corrected; one on time, early or later still becomes the new
 * anchor.
 */
#include "NetDevice/VtlpRxTimeAnchor.h"

void VtlpRxTimeAnchor::Correct(VtlpMessage& message)
{
    const uint64_t delta = static_cast<uint32_t>(message.m_DevTimeStamp - m_TimeStamp);
    // Rounds to the nearest millisecond: 540,000 ticks give (540,000 + 263 + 27,000) / 54,000 =
    // 10.
    const uint32_t expected = static_cast<uint32_t>((delta + delta / 2048 + 27000) / 54000);
    const uint32_t due = m_RxTime + expected;
    const int32_t late = static_cast<int32_t>(message.m_RxTime - due);
    if (!m_Reanchor && late >= -99 && late <= 99 && late > 0)
    {
        message.m_RxTime = due;
        return;
    }
    m_RxTime = message.m_RxTime;
    m_TimeStamp = message.m_DevTimeStamp;
    m_Reanchor = false;
}
