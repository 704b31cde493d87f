// The SDI frame as the memoryless devices code it: a 4K frame travels as
// one coded frame of twice the lines and twice the symbols per line of one
// 1080-line link, with two HANC and two VANC sections per coded line.
#ifndef NURVO_MATRIXMEMORYLESS_MXCODEDFRAMEPROPSSDI_H
#define NURVO_MATRIXMEMORYLESS_MXCODEDFRAMEPROPSSDI_H

#include "Util/MxVidStdPropsSdi.h"

#include <cstdint>

class MxCodedFramePropsSdi : public MxFramePropsSdi
{
public:
    explicit MxCodedFramePropsSdi(const KyVideoStandard& vidStd);
    explicit MxCodedFramePropsSdi(const MxVidStdPropsSdi& props);
    ~MxCodedFramePropsSdi() override {}
    MxCodedFramePropsSdi(const MxCodedFramePropsSdi&) = default;
    MxCodedFramePropsSdi& operator=(const MxCodedFramePropsSdi&) = default;
    MxCodedFramePropsSdi& operator=(const MxVidStdPropsSdi& props);

    bool Init(const KyVideoStandard& vidStd);
    int LineNumSymbolsHancSection(bool withTimingRefs) const
    {
        return LineNumSymbolsHanc(withTimingRefs) / m_NumHancSections;
    }
    int LineNumSymbolsVancSection() const { return LineNumSymbolsVanc() / m_NumVancSections; }
    static int ToDefaultCodedLineFormat(const KyVideoStandard& vidStd)
    {
        return MxVidStdPropsSdi::Is4k(vidStd) ? 1 : 0;
    }

    int32_t m_NumHancSections = 1;
    int32_t m_NumVancSections = 1;
};

#endif // NURVO_MATRIXMEMORYLESS_MXCODEDFRAMEPROPSSDI_H
