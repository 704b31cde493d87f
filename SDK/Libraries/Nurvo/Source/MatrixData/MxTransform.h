// The classic matrix engine's data transforms: pixel-format and symbol-width
// conversions, copies, downscaling, 4K split and merge over four links, and
// field weaving. One process-wide working instance, of the best class for the
// processor, serves every caller; the operations keep no state.
#ifndef NURVO_MATRIXDATA_MXTRANSFORM_H
#define NURVO_MATRIXDATA_MXTRANSFORM_H

#include "Nurvo.h"

#include <cstdint>
#include <vector>

// Declared at global scope, ahead of Zod1_0, because BestIsa takes it by reference; users of the
// transforms then need not include the header that defines it.
class CpuInfo;

namespace Zod1_0 {

// What an index means depends on the operation: a plane in Copy420YuvP2_8B, a field in Weave, one
// of four links in the S425 merges and splits.
typedef std::vector<KyPlaneDesc> KyPlaneDescs;

// One class plays two parts: it holds the scalar code that the vector classes fall back on, and it
// is the type of the holder. A method called on the holder itself runs the scalar version, since
// the holder's own type is MxTransform; the processor's version is reached through m_pImpl.
class MxTransform
{
public:
    // The classes by instruction set, lowest first.
    enum Isa { ISA_SCALAR = 0, ISA_SSSE3 = 1, ISA_SSE41 = 2, ISA_AVX2 = 3 };

    // Leaves m_pImpl null, so an object made this way owns nothing. The derived classes are built
    // through this constructor.
    MxTransform() {}
    // The holder: makes the working instance of the best class.
    explicit MxTransform(bool);
    // Virtual: the holder deletes the working instance, of a derived class,
    // through its base pointer.
    virtual ~MxTransform();
    // The destructor deletes m_pImpl, so two copies of a holder would delete the same working
    // instance twice.
    MxTransform(const MxTransform&) = delete;
    MxTransform& operator=(const MxTransform&) = delete;

    // Best class for a processor report, no higher than cap (tests lower it).
    static Isa BestIsa(const CpuInfo& cpu, Isa cap = ISA_AVX2);
    // A new instance of the class of an instruction set; the caller deletes it.
    static MxTransform* NewInstance(Isa isa);

    // Copies n bytes with cache-bypassing stores; ends with a store fence.
    static void BigMemCpy(void* pDst, const void* pSrc, int n);
    // Copies bytesPerLine bytes of each line and leaves any padding in the destination untouched.
    // Strides are in bytes and may exceed the line: Weave passes twice the output stride to fill
    // alternate lines. One store fence follows the last line.
    static void StrideMemCpy(void* pDst, const void* pSrc, int bytesPerLine, int numLines,
                             int srcStride, int dstStride);

    // In these signatures a single descriptor stands for packed data and a KyPlaneDescs for data
    // spread over planes, links or fields. Const on a descriptor does not protect the samples, as
    // m_pBuf can still be written through it.
    virtual void PxFmt422YuvPToUyvy_16BTo10B(KyPlaneDescs& in, const KyPlaneDesc& out) const;
    virtual void PxFmt422YuvP2ToUyvy_16BTo10B(KyPlaneDescs& in, const KyPlaneDesc& out) const;
    virtual void PxFmt422SwapUyvy_10BTo8B(const KyPlaneDesc& in, const KyPlaneDesc& out) const;
    virtual void PxFmt422SwapUyvy_10BTo16B(const KyPlaneDesc& in, const KyPlaneDesc& out) const;
    virtual void PxFmt422UyvyToY_16BTo8B(const KyPlaneDesc& in, const KyPlaneDesc& out) const;
    virtual void DataFmt16BTo8B(const KyPlaneDesc& in, const KyPlaneDesc& out) const;
    virtual void DataFmt16BTo10B(const KyPlaneDesc& in, const KyPlaneDesc& out) const;
    virtual void DataFmt10BTo8B(const KyPlaneDesc& in, const KyPlaneDesc& out) const;
    virtual void DataFmt10BTo16B(const KyPlaneDesc& in, const KyPlaneDesc& out) const;
    virtual void DataFmt10BTo10BNbo(const KyPlaneDesc& in, const KyPlaneDesc& out) const;
    // The copies take the line width from the input and the number of lines from the output, so
    // the input must have at least that many lines. No derived class overrides them; even the
    // scalar class copies with SSE2 streaming stores.
    virtual void Copy422Uyvy_8B(const KyPlaneDesc& in, const KyPlaneDesc& out) const;
    virtual void Copy422Uyvy_10B(const KyPlaneDesc& in, const KyPlaneDesc& out) const;
    virtual void Copy422Uyvy_16B(const KyPlaneDesc& in, const KyPlaneDesc& out) const;
    // Copies planes 0 and 1, so both vectors need at least two entries. Each plane uses its own
    // symbol and line counts.
    virtual void Copy420YuvP2_8B(KyPlaneDescs& in, KyPlaneDescs& out) const;
    virtual void CopyBgr_8B(const KyPlaneDesc& in, const KyPlaneDesc& out) const;
    // The byte count of a line comes from the format's stride rule and not from a size per symbol,
    // because V210 packs 12 symbols into 16 bytes.
    virtual void CopyV210(const KyPlaneDesc& in, const KyPlaneDesc& out) const;
    virtual void PxFmt422SwapUyvy_8B(const KyPlaneDesc& in, const KyPlaneDesc& out) const;
    virtual void PxFmt422SwapUyvy_10B(const KyPlaneDesc& in, const KyPlaneDesc& out) const;
    virtual void PxFmt422SwapUyvy_16B(const KyPlaneDesc& in, const KyPlaneDesc& out) const;
    virtual void PxFmt422UyvyToYuvP2_8B(const KyPlaneDesc& in, KyPlaneDescs& out) const;
    virtual void PxFmt422UyvyToYuvP2_16B(const KyPlaneDesc& in, KyPlaneDescs& out) const;
    virtual void PxFmt422UyvyToYuv420P2_8B(const KyPlaneDesc& in, KyPlaneDescs& out) const;
    virtual void PxFmt422UyvyToYuv420P2_10BTo8B(const KyPlaneDesc& in, KyPlaneDescs& out) const;
    virtual void PxFmt422YuvP2ToUyvy_8B(KyPlaneDescs& in, const KyPlaneDesc& out) const;
    virtual void PxFmt422YuvP2ToUyvy_16B(KyPlaneDescs& in, const KyPlaneDesc& out) const;
    virtual void PxFmt420YuvP2ToUyvy_8B(KyPlaneDescs& in, const KyPlaneDesc& out) const;
    virtual void PxFmt422UyvyToYuvP_8B(const KyPlaneDesc& in, KyPlaneDescs& out) const;
    virtual void PxFmt422UyvyToYuvP_16B(const KyPlaneDesc& in, KyPlaneDescs& out) const;
    virtual void PxFmt422UyvyToY_8B(const KyPlaneDesc& in, const KyPlaneDesc& out) const;
    virtual void PxFmt422UyvyToY_16B(const KyPlaneDesc& in, const KyPlaneDesc& out) const;
    virtual void PxFmt422YuyvToY_8B(const KyPlaneDesc& in, const KyPlaneDesc& out) const;
    virtual void PxFmt422YuvPToUyvy_8B(KyPlaneDescs& in, const KyPlaneDesc& out) const;
    virtual void PxFmt422YuvPToUyvy_16B(KyPlaneDescs& in, const KyPlaneDesc& out) const;
    virtual void PxFmt422UyvyToBgr_8B(const KyPlaneDesc& in, const KyPlaneDesc& out) const;
    virtual void PxFmt422UyvyToBgr_10BTo8B(const KyPlaneDesc& in, const KyPlaneDesc& out) const;
    virtual void PxFmt422UyvyToBgrx_8B(const KyPlaneDesc& in, const KyPlaneDesc& out) const;
    virtual void PxFmt422UyvyToBgrx_10BTo8B(const KyPlaneDesc& in, const KyPlaneDesc& out) const;
    virtual void PxFmtBgrTo422Uyvy_8B(const KyPlaneDesc& in, const KyPlaneDesc& out) const;
    virtual void PxFmt422UyvyToV210(const KyPlaneDesc& in, const KyPlaneDesc& out) const;
    virtual void PxFmtV210To422Uyvy(const KyPlaneDesc& in, const KyPlaneDesc& out) const;
    // Output sizes drive the scaling. The input needs twice the output's lines and symbols, so a
    // 1920-symbol output line reads 3840 symbols from each of two input lines.
    virtual void Scale2X422Uyvy_8B(const KyPlaneDesc& in, const KyPlaneDesc& out) const;
    // As for the factor of two, but with four times the lines and symbols; each luma output is
    // then the mean of 16 samples.
    virtual void Scale4X422Uyvy_8B(const KyPlaneDesc& in, const KyPlaneDesc& out) const;
    virtual void Scale2X422Uyvy_10B(const KyPlaneDesc& in, const KyPlaneDesc& out) const;
    virtual void Scale4X422Uyvy_10B(const KyPlaneDesc& in, const KyPlaneDesc& out) const;
    virtual void Scale2X422Uyvy_16B(const KyPlaneDesc& in, const KyPlaneDesc& out) const;
    virtual void Scale4X422Uyvy_16B(const KyPlaneDesc& in, const KyPlaneDesc& out) const;
    // Even output lines come from links 0 and 1, odd ones from links 2 and 3, alternating four
    // symbols from each link of the pair. A line of 7680 symbols has 1920 such groups, 960 from
    // each link. After an odd number of lines the AVX2 version calls ExchangeLinkPairs on links,
    // which is why the vector is not const; do not assume its order is unchanged.
    virtual void S425Merge_422Uyvy_8B(KyPlaneDescs& links, const KyPlaneDesc& out) const;
    virtual void S425Merge_422Uyvy_10B(KyPlaneDescs& links, const KyPlaneDesc& out) const;
    virtual void S425Merge_422Uyvy_10BTo16B(KyPlaneDescs& links, const KyPlaneDesc& out) const;
    virtual void S425Merge_422Uyvy_16B(KyPlaneDescs& links, const KyPlaneDesc& out) const;
    virtual void S425Merge_422UyvyToYuvP_8B(KyPlaneDescs& links, KyPlaneDescs& out) const;
    virtual void S425Merge_422UyvyToYuvP_10BTo16B(KyPlaneDescs& links, KyPlaneDescs& out) const;
    virtual void S425Merge_422UyvyToYuvP_16B(KyPlaneDescs& links, KyPlaneDescs& out) const;
    virtual void S425Merge_422UyvyToV210(KyPlaneDescs& links, const KyPlaneDesc& out) const;
    virtual void S425BMerge_422Uyvy_8B(KyPlaneDescs& links, const KyPlaneDesc& out) const;
    virtual void S425BMerge_422Uyvy_10B(KyPlaneDescs& links, const KyPlaneDesc& out) const;
    virtual void S425BMerge_422Uyvy_16B(KyPlaneDescs& links, const KyPlaneDesc& out) const;
    virtual void S425BMerge_422UyvyToV210(KyPlaneDescs& links, const KyPlaneDesc& out) const;
    virtual void S425BMerge_422UyvyToYuv420P2_8B(KyPlaneDescs& links, KyPlaneDescs& out) const;
    virtual void S425BMerge_422UyvyToYuvP_10BTo16B(KyPlaneDescs& links, KyPlaneDescs& out) const;
    // Interleaves single symbols instead of groups of four: in the AVX2 version, frame symbols 4k
    // to 4k + 3 are symbol k of the four links. Line count and width come from the frame, and the
    // stride of links[0] serves all four links, so they must share one layout.
    virtual void S425MergeToSdi_422Uyvy_10B(KyPlaneDescs& links, const KyPlaneDesc& out) const;
    virtual void S425MergeToSdi_422Uyvy_16B(KyPlaneDescs& links, const KyPlaneDesc& out) const;
    virtual void S425BSplit_422Uyvy_8B(const KyPlaneDesc& in, KyPlaneDescs& links) const;
    virtual void S425BSplit_422Uyvy_10B(const KyPlaneDesc& in, KyPlaneDescs& links) const;
    virtual void S425BSplit_422Uyvy_16B(const KyPlaneDesc& in, KyPlaneDescs& links) const;
    virtual void S425BSplit_422Uyvy_16BTo10B(const KyPlaneDesc& in, KyPlaneDescs& links) const;
    virtual void S425BSplit_422YuvPToUyvy_8B(KyPlaneDescs& in, KyPlaneDescs& links) const;
    virtual void S425BSplit_422YuvPToUyvy_16B(KyPlaneDescs& in, KyPlaneDescs& links) const;
    virtual void S425BSplit_422YuvPToUyvy_16BTo10B(KyPlaneDescs& in, KyPlaneDescs& links) const;
    virtual void S425BSplit_V210ToUyvy(const KyPlaneDesc& in, KyPlaneDescs& links) const;
    virtual void S425Split_422Uyvy_8B(const KyPlaneDesc& in, KyPlaneDescs& links) const;
    virtual void S425Split_422Uyvy_10B(const KyPlaneDesc& in, KyPlaneDescs& links) const;
    virtual void S425Split_422Uyvy_16B(const KyPlaneDesc& in, KyPlaneDescs& links) const;
    virtual void S425Split_422YuvPToUyvy_8B(KyPlaneDescs& in, KyPlaneDescs& links) const;
    virtual void S425Split_422YuvPToUyvy_16B(KyPlaneDescs& in, KyPlaneDescs& links) const;
    virtual void S425Split_422YuvPToUyvy_16BTo10B(KyPlaneDescs& in, KyPlaneDescs& links) const;
    virtual void S425Split_V210ToUyvy(const KyPlaneDesc& in, KyPlaneDescs& links) const;
    // The reverse of S425MergeToSdi_422Uyvy_10B, with the same rule that all four links share the
    // stride of links[0]. A frame line of 7680 symbols gives 1920 to each link.
    virtual void S425SplitSdi_422Uyvy_10B(const KyPlaneDesc& in, KyPlaneDescs& links) const;
    virtual void S425SplitSdi_422Uyvy_16B(const KyPlaneDesc& in, KyPlaneDescs& links) const;
    virtual void Weave_422Uyvy_8B(KyPlaneDescs& fields, const KyPlaneDesc& out) const;
    virtual void Weave_422Uyvy_10B(KyPlaneDescs& fields, const KyPlaneDesc& out) const;
    // Builds a full frame from fields[0] alone by writing each of its lines twice; other entries
    // are not read.
    virtual void Bob_422Uyvy_8B(KyPlaneDescs& fields, const KyPlaneDesc& out) const;
    virtual void Bob_422Uyvy_10B(KyPlaneDescs& fields, const KyPlaneDesc& out) const;
    // Keeps field 0 as the even lines and computes the odd ones from both fields, so it needs two
    // entries. Unlike Weave, it takes the line count from the output.
    virtual void Blend_422Uyvy_8B(KyPlaneDescs& fields, const KyPlaneDesc& out) const;
    virtual void Blend_422Uyvy_10B(KyPlaneDescs& fields, const KyPlaneDesc& out) const;
    // Reverses Weave: even frame lines go to fields[0], odd ones to fields[1]. The caller sets the
    // sizes of the fields beforehand, as they decide how much is copied.
    virtual void UnWeave_422Uyvy_8B(const KyPlaneDesc& in, KyPlaneDescs& fields) const;
    virtual void UnWeave_V210(const KyPlaneDesc& in, KyPlaneDescs& fields) const;
    // For a format chosen by the caller. It must have two symbols per pixel, because the line
    // width in pixels is taken as half the symbol count.
    virtual void UnWeave_2SymPerPixel(const KyPlaneDesc& in, KyMxPixelFormat format,
                                      KyPlaneDescs& fields) const;

    // The holder; its m_pImpl is the working instance.
    static MxTransform m_TransformInst;
    // Owned, and deleted with the holder. It is set by the bool constructor and stays null in
    // working instances, so call through it only from the holder.
    MxTransform* m_pImpl = nullptr;

protected:
    // Shared by the scalar and the vector classes.
    void S425Merge2Si(KyPlaneDescs& links, KyPlaneDescs& out, int linkFmt, int fmt4k,
                      bool exchangeLinks) const;
    void S425Split2Si(KyPlaneDescs& in, int fmt4k, KyPlaneDescs& links, int linkFmt,
                      bool exchangeLinks) const;
    // The AVX2 class has its own template for this work, also with one body for both directions.
    // The frame descriptor can be const whichever way data flows, since constness does not extend
    // to its buffer.
    void S425SdiInterleave(KyPlaneDescs& links, const KyPlaneDesc& frame, bool tenBit,
                           bool merge) const;
    // Format matters only for the number of bytes in a line; samples are moved unchanged.
    void Weave(KyPlaneDescs& fields, const KyPlaneDesc& out, KyMxPixelFormat format) const;
    void UnWeave(const KyPlaneDesc& in, KyMxPixelFormat format, KyPlaneDescs& fields) const;
    void Blend(KyPlaneDescs& fields, const KyPlaneDesc& out, bool tenBit) const;
    // Factor must be 2 or 4: the shift that turns a luma sum into a mean is chosen for these two
    // values.
    void Scale(const KyPlaneDesc& in, const KyPlaneDesc& out, int factor, int container) const;
    void UyvyToYuv420(const KyPlaneDesc& in, KyPlaneDescs& out, bool tenBit) const;
    void UyvyToRgb(const KyPlaneDesc& in, const KyPlaneDesc& out, bool tenBit, bool bgrx) const;
};

// Overrides part of the operations and adds no data. Whatever is not listed here runs the scalar
// code, so a change to a scalar method also reaches processors with SSSE3 and above unless a
// derived class replaces it.
class MxTransformSsse3 : public MxTransform
{
public:
    void PxFmt422SwapUyvy_10BTo16B(const KyPlaneDesc& in, const KyPlaneDesc& out) const override;
    void DataFmt10BTo16B(const KyPlaneDesc& in, const KyPlaneDesc& out) const override;
    void PxFmt422SwapUyvy_8B(const KyPlaneDesc& in, const KyPlaneDesc& out) const override;
    void PxFmt422SwapUyvy_16B(const KyPlaneDesc& in, const KyPlaneDesc& out) const override;
    void PxFmt422UyvyToYuvP2_8B(const KyPlaneDesc& in, KyPlaneDescs& out) const override;
    void PxFmt422UyvyToYuvP2_16B(const KyPlaneDesc& in, KyPlaneDescs& out) const override;
    void PxFmt422UyvyToYuv420P2_8B(const KyPlaneDesc& in, KyPlaneDescs& out) const override;
    void PxFmt422UyvyToYuvP_8B(const KyPlaneDesc& in, KyPlaneDescs& out) const override;
    void PxFmt422UyvyToYuvP_16B(const KyPlaneDesc& in, KyPlaneDescs& out) const override;
    void PxFmt422UyvyToY_8B(const KyPlaneDesc& in, const KyPlaneDesc& out) const override;
    void PxFmt422UyvyToY_16B(const KyPlaneDesc& in, const KyPlaneDesc& out) const override;
    void PxFmt422UyvyToBgr_8B(const KyPlaneDesc& in, const KyPlaneDesc& out) const override;
    void PxFmt422UyvyToBgrx_8B(const KyPlaneDesc& in, const KyPlaneDesc& out) const override;
    void PxFmtBgrTo422Uyvy_8B(const KyPlaneDesc& in, const KyPlaneDesc& out) const override;
    // Scaling has vector code for a factor of two at 8 and 16 bits. The 10-bit version and all
    // factors of four stay with Scale in every class.
    void Scale2X422Uyvy_8B(const KyPlaneDesc& in, const KyPlaneDesc& out) const override;
    void Scale2X422Uyvy_16B(const KyPlaneDesc& in, const KyPlaneDesc& out) const override;
    // The 8-bit packed merge is absent here and in the SSE4.1 class, so below AVX2 it runs the
    // scalar code.
    void S425Merge_422Uyvy_10B(KyPlaneDescs& links, const KyPlaneDesc& out) const override;
    void S425Merge_422Uyvy_10BTo16B(KyPlaneDescs& links, const KyPlaneDesc& out) const override;
    void S425Merge_422UyvyToYuvP_8B(KyPlaneDescs& links, KyPlaneDescs& out) const override;
    void S425Merge_422UyvyToYuvP_16B(KyPlaneDescs& links, KyPlaneDescs& out) const override;
    void S425BMerge_422UyvyToYuv420P2_8B(KyPlaneDescs& links, KyPlaneDescs& out) const override;
    void S425BMerge_422UyvyToYuvP_10BTo16B(KyPlaneDescs& links, KyPlaneDescs& out) const override;
    void S425Split_422Uyvy_10B(const KyPlaneDesc& in, KyPlaneDescs& links) const override;
};

// Adds the four raw SDI operations to what it inherits from the SSSE3 class. Deriving the levels
// from one another means a processor gets the highest version available for each method.
class MxTransformSse41 : public MxTransformSsse3
{
public:
    void S425MergeToSdi_422Uyvy_10B(KyPlaneDescs& links, const KyPlaneDesc& out) const override;
    void S425MergeToSdi_422Uyvy_16B(KyPlaneDescs& links, const KyPlaneDesc& out) const override;
    void S425SplitSdi_422Uyvy_10B(const KyPlaneDesc& in, KyPlaneDescs& links) const override;
    void S425SplitSdi_422Uyvy_16B(const KyPlaneDesc& in, KyPlaneDescs& links) const override;
};

// Replaces one merge and three of the four SDI operations. The 16-bit SDI merge is not among them,
// so an AVX2 processor runs the SSE4.1 version.
class MxTransformAvx2 : public MxTransformSse41
{
public:
    void S425Merge_422Uyvy_8B(KyPlaneDescs& links, const KyPlaneDesc& out) const override;
    void S425MergeToSdi_422Uyvy_10B(KyPlaneDescs& links, const KyPlaneDesc& out) const override;
    void S425SplitSdi_422Uyvy_10B(const KyPlaneDesc& in, KyPlaneDescs& links) const override;
    void S425SplitSdi_422Uyvy_16B(const KyPlaneDesc& in, KyPlaneDescs& links) const override;
};

} // namespace Zod1_0

#endif
