/*
 * Compares two path or parameter records field by field; settings count even while their enable
 * flag is off.
 */
#include "Nurvo.h"

bool KyCmPath::operator==(const KyCmPath& o) const
{
    return m_Kind == o.m_Kind && m_Attenuation == o.m_Attenuation && m_Delay == o.m_Delay
           && m_Phase == o.m_Phase && m_Frequency == o.m_Frequency;
}

bool KyCmPars::operator==(const KyCmPars& o) const
{
    return m_NoiseEnable == o.m_NoiseEnable && m_Snr == o.m_Snr && m_PathsEnable == o.m_PathsEnable
           && m_Paths == o.m_Paths;
}
