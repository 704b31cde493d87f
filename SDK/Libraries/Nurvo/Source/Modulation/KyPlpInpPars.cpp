/*
 * Resets and compares the PLP-input, big-TS split, virtual-output and test-point records, and
 * passes the XML work of two of them to serializers. A KyPlpInpPars contains a KyBigTsSplitPars,
 * so its Init and IsEqual run through to the nested record. Records with an Enabled flag compare
 * their other fields only while enabled; two disabled ones are equal whatever else they hold.
 */
#include "Modulation/KyPlpInpParsXml.h"

#include "Nurvo.h"

#include <cstring>

// The extern is needed because a const at namespace scope is otherwise private to its source file
// in C++, and other files could not link to the table.
extern const int NURVO_DVBT2_TESTPOINTS[29] = {0, 1, 3, 4, 6, 8, 9, 11, 12, 15, 16, 19, 20, 21, 22,
                                               23, 24, 25, 26, 27, 28, 29, 30, 32, 33, 34, 50, 51, 53};
// The values are not in ascending order (1 comes last), so a lookup has to scan the table rather
// than bisect it.
extern const int NURVO_DVBC2_TESTPOINTS[18] = {7, 8, 10, 13, 15, 18, 20, 22, 26,
                                               27, 31, 32, 33, 37, 40, 41, 42, 1};
extern const int NURVO_ATSC3_TESTPOINTS[24] = {4, 5, 6, 7, 8, 9, 10, 14, 15, 21, 22, 26,
                                               30, 31, 32, 34, 37, 39, 40, 42, 43, 45, 48, 50};

void KyBigTsSplitPars::Init()
{
    m_Enabled = false;
    m_IsCommonPlp = false;
    m_SplitSdtIn = false;
    m_Pids.clear();
    // The XML reader calls Init first, so these -1 values remain for elements it does not find.
    m_OnwId = -1;
    m_TsId = -1;
    m_ServiceId = -1;
    m_PmtPid = -1;
    m_NewTsId = -1;
    m_SdtLoopDataLen = 0;
}

bool KyBigTsSplitPars::IsEqual(const KyBigTsSplitPars& o) const
{
    if (m_Enabled != o.m_Enabled)
        return false;
    if (!m_Enabled)
        return true;
    if (m_IsCommonPlp != o.m_IsCommonPlp || m_SplitSdtIn != o.m_SplitSdtIn || m_OnwId != o.m_OnwId
        || m_ServiceId != o.m_ServiceId || m_PmtPid != o.m_PmtPid || m_NewTsId != o.m_NewTsId
        || m_Pids != o.m_Pids || m_SdtLoopDataLen != o.m_SdtLoopDataLen)
        return false;
    // A length outside the array compares the whole array.
    int used = m_SdtLoopDataLen < 0 || m_SdtLoopDataLen > 168 ? 168 : m_SdtLoopDataLen;
    return std::memcmp(m_SdtLoopData, o.m_SdtLoopData, static_cast<size_t>(used)) == 0;
}

void KyPlpInpPars::Init(int fifoIdx, InDataType dataType)
{
    m_FifoIdx = fifoIdx;
    m_DataType = dataType;
    m_BigTsSplit.Init();
}

bool KyPlpInpPars::IsEqual(const KyPlpInpPars& o) const
{
    return m_FifoIdx == o.m_FifoIdx && m_DataType == o.m_DataType && m_BigTsSplit == o.m_BigTsSplit;
}

NURVO_RESULT KyPlpInpPars::ToXml(const std::wstring& elemName, std::wstring& xml)
{
    KyPlpInpParsXml serializer;
    return serializer.KyPlpInpParsToXml(*this, elemName, xml);
}

NURVO_RESULT KyPlpInpPars::FromXml(const std::wstring& xml, const std::wstring& elemName)
{
    // The serializer lives for one call, so no document or position carries over from an earlier
    // conversion.
    KyPlpInpParsXml serializer;
    return serializer.KyPlpInpParsFromXml(xml, elemName, *this);
}

void KyVirtualOutPars::Init()
{
    m_Enabled = false;
    m_DataType = KyVirtualOutData::IQ_INT16;
    m_Gain = 1.0;
}

bool KyVirtualOutPars::IsEqual(const KyVirtualOutPars& o) const
{
    if (m_Enabled != o.m_Enabled)
        return false;
    return !m_Enabled || (m_DataType == o.m_DataType && m_Gain == o.m_Gain);
}

NURVO_RESULT KyVirtualOutPars::ToXml(const std::wstring& elemName, std::wstring& xml)
{
    KyVirtualOutParsXml serializer;
    return serializer.KyVirtualOutParsToXml(*this, elemName, xml);
}

NURVO_RESULT KyVirtualOutPars::FromXml(const std::wstring& xml, const std::wstring& elemName)
{
    KyVirtualOutParsXml serializer;
    return serializer.KyVirtualOutParsFromXml(xml, elemName, *this);
}

void KyTestPointOutPars::Init()
{
    m_Enabled = false;
}

bool KyTestPointOutPars::IsEqual(const KyTestPointOutPars& o) const
{
    if (m_Enabled != o.m_Enabled)
        return false;
    // The callback and its opaque pointer are compared by address; Init leaves both untouched,
    // which is harmless here because a disabled record never gets this far.
    return !m_Enabled || (m_pOpaque == o.m_pOpaque && m_pCallback == o.m_pCallback);
}
