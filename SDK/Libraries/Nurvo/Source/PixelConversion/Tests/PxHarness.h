// The kernel harness: one case of a fast kernel against its entry's
// reference on random lines between guard pages.
#ifndef NURVO_PIXELCONVERSION_TESTS_PXHARNESS_H
#define NURVO_PIXELCONVERSION_TESTS_PXHARNESS_H

#include "PxLines.h"

#include "Util/CpuInfo.h"

#include <cmath>
#include <sstream>
#include <string>

namespace PxTest {

// Collects the kernels to be tested and judges one run of each, handing back an empty string for a
// pass and a description of the first mismatch otherwise. RunCase turns a picture width into a
// geometry and passes it to RunGeometry, which runs the reference and then the candidate on the
// same lines from the same starting bytes. Most entries must match the reference byte for byte.
// The two colour entries go to CheckColour instead, which recomputes every symbol with the formula
// that belongs to the candidate's instruction set.
struct Candidate
{
    const PxCnvMetadata* m_Entry;
    // Decides whether Runs lets the kernel execute on this processor, and which formula and bounds
    // CheckColour applies to it.
    InstrSet m_Set;
    PxCnvKernel m_Kernel;
    std::string m_Name;
};

#define PX_HARNESS_ENTRY(e, r, o, s, f, a) &Entries::e,
inline const PxCnvMetadata* const* AllEntries()
{
    static const PxCnvMetadata* const all[] = {PX_CNV_ENTRIES(PX_HARNESS_ENTRY)};
    return all;
}
// Has to equal the number of items PX_CNV_ENTRIES expands to, because AllEntries returns a bare
// pointer without a length: a larger value reads past the array, a smaller one leaves entries
// untested.
const int kNumEntries = 44;

// Listed as OPT_C, so these run on every processor and a colour kernel among them is held to the
// portable formula.
#define PX_HARNESS_SCALAR(e) {&Entries::e, OPT_C, e##_Scalar, #e "_Scalar"},

inline std::vector<Candidate> Candidates()
{
    std::vector<Candidate> all;
    for (int i = 0; i < kNumEntries; ++i)
    {
        const PxCnvMetadata* e = AllEntries()[i];
        for (const auto& impl : e->m_Impls)
            if (impl.first != REF)
            {
                std::string name(e->m_Name.begin(), e->m_Name.end());
                const std::wstring set = PxCnvMetadata::InstrSetToStr(impl.first);
                all.push_back({e, impl.first, impl.second, name + "@" + std::string(set.begin(), set.end())});
            }
    }
    const Candidate scalar[] = {PX_CNV_SCALAR_ONLY(PX_HARNESS_SCALAR)};
    all.insert(all.end(), std::begin(scalar), std::end(scalar));
    // Listed as SSSE3 although its name says scalar: the set makes CheckColour use ToRgbFix and
    // the wider bounds instead of ToRgbOptC.
    all.push_back({&Entries::Uyvy10_Rgb10, SSSE3, Uyvy10_Rgb10_FixScalar, "Uyvy10_Rgb10_FixScalar"});
    return all;
}

// The fixed-point YCbCr-to-BGR formula of the SIMD kernels.
inline void ToRgbFix(const PxCnvInOut& io, int y, int cb, int cr, int out[3])
{
    const int16_t* k = io.m_ToRgbFix;
    // The high half of a signed 16 by 16 bit product. It rounds down, not towards zero, so a
    // product of -16 gives -1.
    auto hi = [](int a, int b) { return static_cast<int>(std::floor(static_cast<double>(a) * b / 65536.0)); };
    auto clip = [](int v) { return v < 0 ? 0 : (v > 1023 ? 1023 : v); };
    // Luma is multiplied unsigned: k[0] is stored as int16_t but read back as uint16_t, so a
    // coefficient above 32767 keeps its value.
    const int yp = static_cast<int>((16u * static_cast<unsigned>(y) * static_cast<uint16_t>(k[0])) / 65536u);
    out[0] = clip((yp + hi(16 * cb, k[6]) + k[7]) >> 1);
    out[1] = clip((yp + hi(16 * cb, k[3]) + hi(16 * cr, k[4]) + k[5]) >> 1);
    out[2] = clip((yp + hi(16 * cr, k[1]) + k[2]) >> 1);
}

// The BT.2020 constants of the portable YCbCr-to-BGR kernel.
inline void ToRgbOptC(int y, int cb, int cr, int out[3])
{
    const double t = 4769.0 * y;
    const long long b = static_cast<long long>(t + 8773.0 * cb + 0.5);
    const long long g = static_cast<long long>(t - 767.0 * cb - 2664.0 * cr + 0.5);
    const long long r = static_cast<long long>(t + 6876.0 * cr + 0.5);
    // The limits are the offsets times 4096, so the middle branch yields exactly 0 to 1023: 1171 *
    // 4096 = 4796416 and (1171 + 1024) * 4096 = 8990720. For Y 940 and Cb 512, b is 8974636, b >>
    // 12 is 2191 and blue is 1020.
    out[0] = b < 4796416 ? 0 : (b < 8990720 ? static_cast<int>(b >> 12) - 1171 : 1023);
    out[1] = g < -1449984 ? 0 : (g < 2744320 ? static_cast<int>(g >> 12) + 354 : 1023);
    out[2] = r < 3825664 ? 0 : (r < 8019968 ? static_cast<int>(r >> 12) - 934 : 1023);
}

// The BGR-to-YCbCr forms: 32-bit, or 16-bit with t(v, f) = hi(32 v, f).
inline void FromRgbFix(const PxCnvInOut& io, const unsigned* bgr, bool form16, int out[4])
{
    const int16_t* f = io.m_FromRgbFix;
    auto clip = [](int v) { return v < 0 ? 0 : (v > 1023 ? 1023 : v); };
    auto t = [](int v, int k) { return static_cast<int>(std::floor(32.0 * v * k / 65536.0)); };
    auto row = [&](int r, const unsigned* px) {
        // Coefficients are stored in R, G, B order and pixels in B, G, R, hence px[2] with the
        // first one. This form rounds each product down before the sum, the other only the whole
        // sum, so results can differ in the last bit.
        if (form16)
            return t(static_cast<int>(px[2]), f[3 * r]) + t(static_cast<int>(px[1]), f[3 * r + 1]) +
                   t(static_cast<int>(px[0]), f[3 * r + 2]);
        return (f[3 * r] * static_cast<int>(px[2]) + f[3 * r + 1] * static_cast<int>(px[1]) +
                f[3 * r + 2] * static_cast<int>(px[0])) >> 12;
    };
    if (form16)
    {
        // Output order is Cb, Y, Cr, Y, with chroma taken from the first pixel alone. The added
        // constants hold the offset and the rounding at each form's scale: black gives 2051 >> 2 =
        // 1025 >> 1 = 512 for chroma and 259 >> 2 = 129 >> 1 = 64 for luma.
        out[0] = clip((row(1, bgr) + 2051) >> 2);
        out[1] = clip((row(0, bgr) + 259) >> 2);
        out[2] = clip((row(2, bgr) + 2051) >> 2);
        out[3] = clip((row(0, bgr + 3) + 259) >> 2);
    }
    else
    {
        out[0] = clip(((row(1, bgr)) + 1025) >> 1);
        out[1] = clip(((row(0, bgr)) + 129) >> 1);
        out[2] = clip(((row(2, bgr)) + 1025) >> 1);
        out[3] = clip(((row(0, bgr + 3)) + 129) >> 1);
    }
}

// Reads symbol i of a packed line, low bits first. The shift is 0, 2, 4 or 6, so two bytes always
// hold the symbol: i = 3 starts at bit 30, which is byte 3 shifted by 6.
inline unsigned Sym10(const std::vector<uint8_t>& line, int i)
{
    const int bit = 10 * i;
    return ((line[static_cast<size_t>(bit / 8)] | line[static_cast<size_t>(bit / 8 + 1)] << 8) >> (bit % 8)) & 0x3FF;
}

// Compares the colour kernels' symbols with their formula (exactly) and
// with the reference (within the stated bounds).
inline std::string CheckColour(const Candidate& c, const PxCnvInOut& io, const std::vector<uint8_t>& in,
                        const std::vector<uint8_t>& ref, const std::vector<uint8_t>& got)
{
    const int n = io.m_InPlanes[0].m_NumSymbols;
    std::ostringstream err;
    if (c.m_Entry == &Entries::Uyvy10_Rgb10)
    {
        for (int g = 0; g < n / 4 && err.str().empty(); ++g)
            for (int px = 0; px < 2; ++px)
            {
                const int cb = static_cast<int>(Sym10(in, 4 * g)), cr = static_cast<int>(Sym10(in, 4 * g + 2));
                const int y = static_cast<int>(Sym10(in, 4 * g + 1 + 2 * px));
                int want[3];
                if (c.m_Set == OPT_C)
                    ToRgbOptC(y, cb, cr, want);
                else
                    ToRgbFix(io, y, cb, cr, want);
                for (int k = 0; k < 3; ++k)
                {
                    // Four input symbols make six output symbols, and both pixels of a group share
                    // its Cb and Cr. Group 1, second pixel, third component is symbol 6 + 3 + 2 =
                    // 11.
                    const int s = 6 * g + 3 * px + k;
                    const int v = static_cast<int>(Sym10(got, s)), r = static_cast<int>(Sym10(ref, s));
                    const int lo = c.m_Set == OPT_C ? -1 : -2, hi = c.m_Set == OPT_C ? 0 : 1;
                    if (v != want[k] || v - r < lo || v - r > hi)
                        err << "pixel pair " << g << " component " << s << ": " << v << ", formula " << want[k]
                            << ", reference " << r << " (Y " << y << " Cb " << cb << " Cr " << cr << ")";
                }
            }
        return err.str();
    }
    // BGR to YCbCr: the 16-bit form for the pairs of the vector steps.
    int vectorPairs = 0;
    // Mirrors the vector loop: a step converts 24 symbols, four pairs, and is taken only while
    // more than 28 remain. With 60 symbols the steps start at 60 and 36, so pairs 0 to 7 use the
    // 16-bit form and the last two the 32-bit form. This must change together with the kernel's
    // loop condition.
    if (c.m_Set == SSSE3)
        for (int left = n; left > 28; left -= 24)
            vectorPairs += 4;
    for (int q = 0; q < n / 6 && err.str().empty(); ++q)
    {
        unsigned bgr[6];
        for (int k = 0; k < 6; ++k)
            bgr[k] = Sym10(in, 6 * q + k);
        int want[4];
        FromRgbFix(io, bgr, q < vectorPairs, want);
        for (int k = 0; k < 4; ++k)
        {
            const int v = static_cast<int>(Sym10(got, 4 * q + k)), r = static_cast<int>(Sym10(ref, 4 * q + k));
            if (v != want[k] || v - r < -1 || v - r > 1)
                err << "pixel pair " << q << " symbol " << k << ": " << v << ", formula " << want[k] << ", reference " << r;
        }
    }
    return err.str();
}

// One case on lines of the geometry given; an empty string when the
// kernel's output is what it must be. Whole lines: the kernel converts
// every symbol of its output lines (else the lines end in symbols that
// nothing converts, which must stay as they were).
inline std::string RunGeometry(const Candidate& c, const Geometry& g, int phase, GuardedBuffer::Placement placement,
                               std::mt19937& rng, bool wholeLines = true)
{
    const PxCnvMetadata& e = *c.m_Entry;
    const bool pack = &e == &Entries::Pack_V210, unpack = &e == &Entries::Unpack_V210;
    // Only the side that the phase applies to gets room for it: the input when unpacking, the
    // output when packing or blanking. Packing 4 symbols at phase 2 needs (2 + 4 + 2) / 3 = 2
    // words.
    Side in(g.m_In, placement, unpack ? phase : 0);
    Side out(g.m_Out, placement, pack || &e == &Entries::Blank_Uyvy10 ? phase : 0);
    in.Fill(rng);
    // The output starts random too, so a byte that one kernel writes and the other leaves alone
    // shows up as a difference.
    out.Fill(rng);
    PxCnvInOut io;
    in.Bind(io.m_InPlanes, io.m_NumInPlanes);
    out.Bind(io.m_OutPlanes, io.m_NumOutPlanes);
    io.m_Phase = phase;
    const auto inBefore = in.Bytes();
    const auto outBefore = out.Bytes();
    const int refPhase = RunReference(e, io);
    const auto ref = out.Bytes();
    if (in.Bytes() != inBefore)
        return "the reference changed its input";
    // Puts back the bytes the reference started from. Without this its result would still be in
    // the buffer, and a kernel that wrote nothing would pass.
    out.Set(outBefore);
    const int gotPhase = c.m_Kernel(io);
    const auto got = out.Bytes();
    if (in.Bytes() != inBefore)
        return "the kernel changed its input";
    if (gotPhase != refPhase)
        return "end phase " + std::to_string(gotPhase) + ", reference " + std::to_string(refPhase);
    // These kernels round differently from their reference, so a byte comparison would reject
    // correct output.
    if (&e == &Entries::Uyvy10_Rgb10 || &e == &Entries::Rgb10_Uyvy10)
        return CheckColour(c, io, inBefore[0], ref[0], got[0]);
    const auto planes = out.LinePlanes();
    const bool copy = &e == &Entries::Copy10;
    for (size_t l = 0; l < got.size(); ++l)
    {
        std::vector<uint8_t> a = ref[l], b = got[l];
        // Packed 10-bit lines: the bits above the last symbol in the last
        // byte are 0 after a fast kernel (Copy10 copies that byte whole).
        const int bits = 10 * planes[l].m_Symbols;
        if (wholeLines && planes[l].m_Store == S10 && bits % 8 != 0 && &e != &Entries::Blank_Uyvy10)
        {
            // Six symbols take 60 bits, so the last byte has 4 used bits and keep is 0x0F. The
            // rest is masked off on both sides because the reference need not clear it.
            const uint8_t keep = static_cast<uint8_t>((1u << (bits % 8)) - 1);
            if (!copy && (b.back() & ~keep) != 0)
                return "bits above the last symbol of line " + std::to_string(l) + " not 0";
            a.back() &= keep;
            b.back() &= keep;
        }
        if (a != b)
        {
            size_t i = 0;
            // Needs no bounds check: both are snapshots of the same buffer, equal in size, and are
            // known to differ.
            while (a[i] == b[i])
                ++i;
            std::ostringstream err;
            err << "line " << l << " byte " << i << " of " << a.size() << ": " << int(b[i]) << ", reference " << int(a[i]);
            return err.str();
        }
    }
    return std::string();
}

// One case of a picture width of the format pair.
inline std::string RunCase(const Candidate& c, std::pair<KyMxPixelFormat, KyMxPixelFormat> pair, int width, int phase,
                           GuardedBuffer::Placement placement, std::mt19937& rng)
{
    // Leaves wholeLines at true, so the width must be a multiple of the entry's PixelGranularity.
    return RunGeometry(c, GeometryOf(*c.m_Entry, pair, width), phase, placement, rng);
}

} // namespace PxTest

#endif
