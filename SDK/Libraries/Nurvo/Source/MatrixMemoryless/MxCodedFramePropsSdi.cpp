// Coded SDI frame geometry of the memoryless devices.
#include "MatrixMemoryless/MxCodedFramePropsSdi.h"

namespace {

KyVideoStandard NoStandard()
{
    KyVideoStandard s;
    s.m_VidStd = -1;
    return s;
}

KyVideoStandard StandardOf(const MxVidStdPropsSdi& props)
{
    // Invalid properties turn into standard -1 instead of passing on whatever code they hold.
    return props.IsValid() ? props.m_VidStd : NoStandard();
}

} // namespace

MxCodedFramePropsSdi::MxCodedFramePropsSdi(const KyVideoStandard& vidStd) : MxFramePropsSdi()
{
    Init(vidStd);
}

MxCodedFramePropsSdi::MxCodedFramePropsSdi(const MxVidStdPropsSdi& props) : MxFramePropsSdi()
{
    Init(StandardOf(props));
}

MxCodedFramePropsSdi& MxCodedFramePropsSdi::operator=(const MxVidStdPropsSdi& props)
{
    Init(StandardOf(props));
    return *this;
}

bool MxCodedFramePropsSdi::Init(const KyVideoStandard& vidStd)
{
    // Reset first: an object that held a 4K standard may be set to another one, and that path
    // leaves at one of the early returns below.
    m_NumHancSections = 1;
    m_NumVancSections = 1;
    if (!MxFramePropsSdi::Init(vidStd))
        return false;
    if (!MxVidStdPropsSdi::Is4k(vidStd) || m_Fields.empty())
        return true;
    m_NumHancSections = 2;
    m_NumVancSections = 2;
    m_NumSymbolsEav *= 2;
    m_NumSymbolsHanc *= 2;
    m_NumSymbolsSav *= 2;
    m_NumSymbolsVideo *= 2;
    FieldProps& f = m_Fields[0];
    f.m_EndLine *= 2;
    f.m_VideoEndLine *= 2;
    f.m_VideoStartLine = 2 * f.m_VideoStartLine - 1;
    if (f.m_SwitchingLine != -1)
        f.m_SwitchingLine = 2 * f.m_SwitchingLine - 1;
    return true;
}
