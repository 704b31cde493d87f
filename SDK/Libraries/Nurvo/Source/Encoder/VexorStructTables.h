// Descriptors of the encoder board's structures, one class per tag.
#ifndef NURVO_ENCODER_VEXORSTRUCTTABLES_H
#define NURVO_ENCODER_VEXORSTRUCTTABLES_H

#include "Encoder/VexorStruct.h"

// Gives the descriptor class of each tag its static field and field-name tables, and the overrides
// through which code holding a VexorStructDescrBase pointer reaches them. The macro declares both
// tables with the same length N, so an index valid in one is valid in the other. In every use
// below N equals NC + NS + 3, for example 16 = 11 + 2 + 3 for "AEN", so one more config or status
// field raises two numbers. The tables are defined elsewhere and must match N: too many
// initialisers fail to compile, too few leave null names at the end.
#define NURVO_VEXOR_DESCR(Cls, N, NC, NS)                                              \
public:                                                                                \
    static const VexorField m_pFields[N];                                              \
    static const char* const m_pFieldNames[N];                                         \
    int NumFields() const override { return N; }                                       \
    int NumConfigFields() const override { return NC; }                                \
    int NumStatusFields() const override { return NS; }                                \
    const VexorField* pFields() const override { return m_pFields; }                   \
    const char* const* pFieldNames() const override { return m_pFieldNames; }

// "AAC"
class VexorAacEnc : public VexorStructDescrBase
{
    NURVO_VEXOR_DESCR(VexorAacEnc, 8, 5, 0)
};

// "AC3"
class VexorAc3Enc : public VexorStructDescrBase
{
    NURVO_VEXOR_DESCR(VexorAc3Enc, 8, 5, 0)
};

// "AE3"
class VexorAesEnc : public VexorStructDescrBase
{
    NURVO_VEXOR_DESCR(VexorAesEnc, 4, 1, 0)
};

// "MPA"
class VexorMpaEnc : public VexorStructDescrBase
{
    NURVO_VEXOR_DESCR(VexorMpaEnc, 4, 1, 0)
};

// "AEN"
class VexorAudEnc : public VexorStructDescrBase
{
    NURVO_VEXOR_DESCR(VexorAudEnc, 16, 11, 2)
    static const int EncoderTypes[8];
    // The macro ends in a public section, so these value tables are public too. Their lengths are
    // fixed here, and a longer initialiser list needs the bound raised as well.
    static const int Bitrates[18];
};

// "ACP"
class VexorAudCap : public VexorStructDescrBase
{
    NURVO_VEXOR_DESCR(VexorAudCap, 6, 2, 1)
};

// "DMD"
class VexorDbyMeta : public VexorStructDescrBase
{
    NURVO_VEXOR_DESCR(VexorDbyMeta, 36, 33, 0)
};

// "VEN"
class VexorVidEnc : public VexorStructDescrBase
{
    NURVO_VEXOR_DESCR(VexorVidEnc, 38, 27, 8)
    static const int ClosedCaps[6];
    static const int HorzResols[10];
    static const int Profiles[9];
    static const int Levels[12];
    static const int AfdBars[3];
    static const int PixelDepths[2];
};

// "264"
class VexorH264Enc : public VexorStructDescrBase
{
    NURVO_VEXOR_DESCR(VexorH264Enc, 8, 5, 0)
};

// "MP2"
class VexorMp2vEnc : public VexorStructDescrBase
{
    NURVO_VEXOR_DESCR(VexorMp2vEnc, 9, 6, 0)
};

// "VCP"
class VexorVidCap : public VexorStructDescrBase
{
    NURVO_VEXOR_DESCR(VexorVidCap, 41, 14, 24)
    static const int Widths[3];
    static const int Heights[4];
    // Separate from the arrays of the same names and lengths in VexorVidEnc: a change to one does
    // not reach the other.
    static const int ClosedCaps[6];
    static const int AfdBars[3];
    static const int PixelDepths[2];
};

// "SYS"
class VexorSystem : public VexorStructDescrBase
{
    NURVO_VEXOR_DESCR(VexorSystem, 8, 1, 4)
    static const int Delays[4];
};

// "TMX"
class VexorTsMux : public VexorStructDescrBase
{
    NURVO_VEXOR_DESCR(VexorTsMux, 8, 3, 2)
};

// "TPG"
class VexorTsProg : public VexorStructDescrBase
{
    NURVO_VEXOR_DESCR(VexorTsProg, 7, 4, 0)
};

// "TPD"
class VexorTsPid : public VexorStructDescrBase
{
    // With no config fields NumConfigFields gives 0, so a loop over them does not run.
    NURVO_VEXOR_DESCR(VexorTsPid, 6, 0, 3)
};

// "CNL"
class VexorChannel : public VexorStructDescrBase
{
    NURVO_VEXOR_DESCR(VexorChannel, 5, 1, 1)
    static const int Commands[6];
};

// "HW0"
class VexorHardware : public VexorStructDescrBase
{
    NURVO_VEXOR_DESCR(VexorHardware, 5, 0, 2)
};

#undef NURVO_VEXOR_DESCR

#endif // NURVO_ENCODER_VEXORSTRUCTTABLES_H
