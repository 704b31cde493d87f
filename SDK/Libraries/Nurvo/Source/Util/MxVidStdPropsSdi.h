// A video standard with the link standard of a 4K picture carried over SDI
// links, and the SDI frame of one link.
#ifndef NURVO_UTIL_MXVIDSTDPROPSSDI_H
#define NURVO_UTIL_MXVIDSTDPROPSSDI_H

#include "Util/MxFramePropsSdi.h"

class MxVidStdPropsSdi
{
public:
    // Invalid properties: standard -1, link -1.
    MxVidStdPropsSdi();
    MxVidStdPropsSdi(const KyVideoStandard& vidStd, int linkStd);
    virtual ~MxVidStdPropsSdi() {}
    MxVidStdPropsSdi(const MxVidStdPropsSdi&) = default;
    MxVidStdPropsSdi& operator=(const MxVidStdPropsSdi&) = default;

    // A 4K standard needs a link standard 0 to 3; the frame properties are
    // then those of the 1080-line standard of one link.
    bool Init(const KyVideoStandard& vidStd, int linkStd);
    bool IsValid() const { return m_VidStd.m_VidStd != -1; }
    bool IsVidStd(int code) const { return IsValid() && m_VidStd.m_VidStd == code; }
    bool IsLinkStd(int linkStd) const { return IsValid() && m_LinkStd == linkStd; }

    // Frame rate of a standard; 0/1 for an unknown code.
    static KyFractionInt Fps(const KyVideoStandard& vidStd);
    KyFractionInt Fps() const { return Fps(m_VidStd); }
    static bool Is4k(const KyVideoStandard& vidStd);
    bool Is4k() const { return Is4k(m_VidStd); }
    // Two-sample interleave (link standards 0, 2, 3) and square division (1).
    bool Is4k_2SI() const;
    bool Is4k_SquareDivision() const;
    // The standard a payload identifier names; invalid when it names none.
    static MxVidStdPropsSdi FromSmpte352(int vpid);
    // The standard of a measured frame (arguments as MxFramePropsSdi::Deduce):
    // the payload identifier's when its frame agrees with the measurements,
    // else the frame table's; a 4K frame has link standard 2 at 6G and 3 at
    // 12G and is invalid at any other rate.
    static MxVidStdPropsSdi Deduce(int field1Lines, int field2Lines, int hancSymbols,
                                   int activeSymbols, double frameRate, bool levelB, int vpid,
                                   int spare, int sdiRate);

    // The frame pieces of the standard in a pixel format: the active video
    // (4K: the whole picture), the HANC area of every line, and the VANC
    // lines above and below the active lines of each field.
    KyMxVideoProps VideoProps(KyMxPixelFormat format) const { return KyMxVideoProps(*this, format); }
    KyMxHancProps HancProps(KyMxPixelFormat format) const
    {
        return KyMxHancProps(m_FrameProps, format);
    }
    std::vector<KyMxVancProps> VancProps(KyMxPixelFormat format) const;

    static int NumLogicalLinks(int linkStd) { return linkStd == -1 ? 1 : 4; }
    static int NumPhysicalLinks(int linkStd) { return (linkStd == 0 || linkStd == 1) ? 4 : 1; }
    int NumLogicalLinks() const { return NumLogicalLinks(m_LinkStd); }
    int NumPhysicalLinks() const { return NumPhysicalLinks(m_LinkStd); }

    KyVideoStandard m_VidStd;       // as passed in (for 4K the 2160-line code)
    int m_LinkStd;
    MxFramePropsSdi m_FrameProps;   // the frame of one link
};

#endif // NURVO_UTIL_MXVIDSTDPROPSSDI_H
