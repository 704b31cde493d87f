// The line descriptor of the pixel-conversion kernels, the packed 10-bit
// symbol access and the random-access symbol pointers.
#ifndef NURVO_PIXELCONVERSION_PXCNVINOUT_H
#define NURVO_PIXELCONVERSION_PXCNVINOUT_H

#include "Nurvo.h"

#include <cstdint>

namespace PixelConversions {

// Colour space of the RGB conversions.
enum KyColorSpace : int32_t
{
    KY_COLORSPACE_BT601 = 1,
    KY_COLORSPACE_BT709 = 2,
    KY_COLORSPACE_BT2020 = 3,
};

// The lines of one plane.
struct PxPlaneLines
{
    int m_NumLines;
    uint8_t* m_Lines[8];
    int m_NumSymbols;
};

// One kernel call: up to three input and three output planes, the packing
// phase at which the line starts and the colour coefficients.
class PxCnvInOut
{
public:
    PxCnvInOut();
    // Fills the four coefficient tables; a value other than 1, 2 or 3 takes
    // BT.2020.
    void SetColorSpace(KyColorSpace colorSpace);

    int64_t m_NumInPlanes;
    PxPlaneLines m_InPlanes[3];
    int64_t m_NumOutPlanes;
    PxPlaneLines m_OutPlanes[3];
    int32_t m_Phase;
    double m_FromRgb[9];
    int16_t m_FromRgbFix[9];
    double m_ToRgb[4];
    int16_t m_ToRgbFix[8];
};

typedef int (*PxCnvKernel)(const PxCnvInOut& io);

// Nothing here is defined inline: the SIMD kernels, built for wider
// instruction sets, include this header, and an inline copy of theirs could
// stand in for the baseline one.

// Sequential reading of a packed 10-bit line from a byte and a phase.
class RdPtr10Exact
{
public:
    RdPtr10Exact(const uint8_t* cur, int phase);
    int Read();

    const uint8_t* m_Cur;
    int m_Phase;
};

// Sequential writing of a packed 10-bit line: ORs into the first byte of a
// symbol, overwrites its second.
class WrPtr10Exact
{
public:
    WrPtr10Exact(uint8_t* cur, int phase);
    void Write(int value);

    uint8_t* m_Cur;
    int m_Phase;
};

// Random access to a line of 8-, 10- or 16-bit symbols stored in groups.
class SymbolPtr
{
public:
    // A pointer of width 10 for 10, 16 for 16 and 8 for any other value;
    // the caller deletes it.
    static SymbolPtr* Create(int numBits);

    virtual void Init(void* data, int numSymbols, const KyFractionInt& packing) = 0;
    virtual unsigned int Get(int index) const = 0;
    virtual void Set(int index, unsigned int value) = 0;
    virtual unsigned int operator[](int index) const = 0;
    virtual ~SymbolPtr() {}
};

template <typename T, int N>
class SymbolPtrImpl : public SymbolPtr
{
public:
    SymbolPtrImpl();
    void Init(void* data, int numSymbols, const KyFractionInt& packing) override;
    unsigned int Get(int index) const override;
    void Set(int index, unsigned int value) override;
    unsigned int operator[](int index) const override;

    uint8_t* m_Data;
    int m_NumBits;
    int m_GroupBits;
    int m_GroupStride;
    int m_SymsPerGroup;

private:
    long long BitOf(int index) const;
};

extern template class SymbolPtrImpl<unsigned char, 8>;
extern template class SymbolPtrImpl<unsigned short, 10>;
extern template class SymbolPtrImpl<unsigned short, 16>;

} // namespace PixelConversions

#endif
