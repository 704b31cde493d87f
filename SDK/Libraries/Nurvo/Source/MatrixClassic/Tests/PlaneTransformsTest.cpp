// The public plane transforms: 4K split and merge of every kernel against a
// model of the link layouts written here (two-sample interleave: odd picture
// lines on links 1 and 2, even lines on links 3 and 4, sample pairs taking
// turns between the links of a pair; square division: quadrants) and against
// FFmpeg's crop and il filters, and the 10-bit UYVY to V210 transform against
// FFmpeg's v210 encoder.
#include "AllocationFaults.h"
#include "PeerCheck.h"
#include "PeerProgram.h"

#include "Nurvo.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

typedef std::vector<uint16_t> PtSymbols;  // UYVY symbols, row after row

// A picture of UYVY symbols.
struct PtPicture
{
    int width = 0;  // pixels
    int height = 0;
    PtSymbols sym;
    // 4:2:2 has two symbols per pixel: one luma each, and a Cb and a Cr shared by two pixels.
    int Syms() const { return 2 * width; }
    // Symbol k of a row, in groups of four for two pixels: Cb, luma, Cr, luma. At 3840 pixels a
    // row has 7680 symbols, so At(1, 2) reads sym[7682], the first Cr of the second row. Neither
    // index is checked.
    uint16_t At(int row, int k) const { return sym[size_t(row) * size_t(Syms()) + size_t(k)]; }
};

// A scratch directory removed with the object.
struct PtTempDir
{
    PtTempDir()
    {
        // mkdtemp writes the final name into its argument, so this has to be a writable array and
        // not a pointer to a literal. On failure path stays empty, which the destructor and the
        // tests look at.
        char name[] = "/tmp/nurvo-planes-XXXXXX";
        if (mkdtemp(name) != nullptr)
            path = name;
    }
    ~PtTempDir()
    {
        if (!path.empty())
            (void)std::system(("rm -rf '" + path + "'").c_str());
    }
    std::string path;
};

// True only if the command exits with status 0. Its output is dropped, so a test that fails here
// has to say itself what went wrong.
bool PtRun(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

std::vector<uint8_t> PtRead(const std::string& path)
{
    std::vector<char> c = ReadFile(path);
    return std::vector<uint8_t>(c.begin(), c.end());
}

// Puts the value together from bytes, so neither the host's byte order nor the alignment of p
// matters.
uint16_t PtLe16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

// FFmpeg's testsrc in 10-bit 4:2:2, as UYVY symbols; empty without FFmpeg.
PtPicture PtTestSrc(int w, int h)
{
    // Stays empty until the file has proved complete; each early return hands this empty picture
    // to the caller as the sign of failure.
    PtPicture pic;
    if (!MissingFfmpegPart({"filter=testsrc"}).empty())
        return pic;
    PtTempDir dir;
    const std::string file = dir.path + "/src.yuv";
    if (!PtRun("ffmpeg -nostdin -loglevel error -f lavfi -i testsrc=s=" + std::to_string(w) + "x" + std::to_string(h)
               + " -frames 1 -pix_fmt yuv422p10le -f rawvideo -y " + file))
        return pic;
    const std::vector<uint8_t> raw = PtRead(file);
    // Samples of yuv422p10le take two bytes, and each chroma plane has half the width at full
    // height. For 3840 x 2160 that is 16588800 bytes of luma and 8294400 for each chroma plane,
    // 33177600 in all.
    const size_t ySize = size_t(w) * h * 2, cSize = ySize / 2;
    if (raw.size() != ySize + 2 * cSize)
        return pic;
    pic.width = w;
    pic.height = h;
    pic.sym.resize(size_t(w) * h * 2);
    for (int r = 0; r < h; r++)
        for (int g = 0; g < w / 2; g++)
        {
            // g counts pixel pairs. For row 0 and g = 1 the four symbols start at sym[4], the
            // chroma samples lie 2 bytes into their planes, and the two luma samples are at bytes
            // 4 and 6.
            uint16_t* s = &pic.sym[size_t(r) * w * 2 + size_t(g) * 4];
            const size_t c = (size_t(r) * (w / 2) + size_t(g)) * 2;
            const size_t y = (size_t(r) * w + size_t(g) * 2) * 2;
            s[0] = PtLe16(&raw[ySize + c]);
            s[1] = PtLe16(&raw[y]);
            s[2] = PtLe16(&raw[ySize + cSize + c]);
            s[3] = PtLe16(&raw[y + 2]);
        }
    return pic;
}

// A picture of random 10-bit symbols (when FFmpeg is missing).
PtPicture PtRandom(int w, int h)
{
    PtPicture pic;
    pic.width = w;
    pic.height = h;
    pic.sym.resize(size_t(w) * h * 2);
    // A fixed seed makes each run use the same picture, so a failure can be repeated.
    std::mt19937 rng(7);
    for (uint16_t& s : pic.sym)
        s = uint16_t(rng() & 0x3FF);
    return pic;
}

// Drops the two low bits, so 1023 becomes 255 and 514 becomes 128. The symbols stay in 16-bit
// elements, and PtEncode can narrow them to bytes without loss.
PtPicture PtTo8Bit(const PtPicture& p)
{
    PtPicture q = p;
    for (uint16_t& s : q.sym)
        s = uint16_t(s >> 2);
    return q;
}

// The link pictures of the model; link 0..3.
std::vector<PtPicture> PtLinks(const PtPicture& p, bool square)
{
    std::vector<PtPicture> links(4);
    // S is the number of symbols in a picture line, LS below that of a link line, which is half as
    // many.
    const int S = p.Syms();
    for (int l = 0; l < 4; l++)
    {
        PtPicture& q = links[size_t(l)];
        q.width = p.width / 2;
        q.height = p.height / 2;
        const int LS = q.Syms();
        q.sym.resize(size_t(LS) * size_t(q.height));
        for (int r = 0; r < q.height; r++)
        {
            uint16_t* dst = &q.sym[size_t(r) * size_t(LS)];
            if (square)
            {
                // l / 2 picks the upper or lower half and l % 2 the left or right one. Link 3
                // begins at row q.height and symbol LS, link 1 at row 0 and symbol LS.
                const uint16_t* src = &p.sym[size_t(r + (l / 2) * q.height) * size_t(S) + size_t((l % 2) * LS)];
                std::copy(src, src + LS, dst);
            }
            else
            {
                const uint16_t* src = &p.sym[size_t(2 * r + l / 2) * size_t(S)];
                for (int g = l % 2, j = 0; 4 * g < S; g += 2, j++)
                    std::copy(src + 4 * g, src + 4 * g + 4, dst + 4 * j);
            }
        }
    }
    return links;
}

// A picture in memory in one format: its planes and their descriptors.
struct PtImage
{
    // The descriptors point into these planes. Moving an image keeps the pointers right, but the
    // descriptors of a copy still point at the source's planes until they are set again, as
    // PtBlank does.
    std::vector<std::vector<uint8_t>> planes;
    std::vector<KyPlaneDesc> descs;
};


PtImage PtEncode(const PtPicture& p, KyMxPixelFormat f)
{
    PtImage im;
    const int S = p.Syms(), W = p.width, H = p.height;
    switch (f)
    {
    case KY_PXFMT_UYVY422_8B:
        // Each 16-bit symbol is cut to its low byte, so this format needs a picture that has gone
        // through PtTo8Bit.
        im.planes.emplace_back(p.sym.begin(), p.sym.end());
        im.descs.emplace_back(nullptr, S, H);
        break;
    case KY_PXFMT_UYVY422_10B:
    {
        // symbol k in bits 10k to 10k + 9 of the line, least significant first
        const size_t lb = (size_t(S) * 10 + 7) / 8;
        // The two spare bytes take the overhang of the last line, since each symbol touches three
        // bytes. With 128 symbols a line has 160 bytes, and the last symbol starts in byte 158 and
        // touches byte 160. The zero fill matters because symbols are joined with OR.
        im.planes.emplace_back(lb * H + 2, 0);
        for (int r = 0; r < H; r++)
        {
            uint8_t* line = &im.planes[0][r * lb];
            const uint16_t* src = &p.sym[size_t(r) * size_t(S)];
            for (int k = 0; k < S; k++)
            {
                // Symbol 1 starts at bit 10, that is in byte 1 shifted by 2. The shift is at most
                // 6, so the ten bits fit the first two bytes and the third gets only zeros; on a
                // line's end that leaves the next line's first byte unchanged.
                const size_t bit = size_t(k) * 10;
                const uint32_t v = uint32_t(src[k] & 0x3FF) << (bit % 8);
                line[bit / 8] |= uint8_t(v);
                line[bit / 8 + 1] |= uint8_t(v >> 8);
                line[bit / 8 + 2] |= uint8_t(v >> 16);
            }
        }
        // Cuts off the spare bytes, so the plane has exactly the size that comparisons and
        // descriptors expect.
        im.planes[0].resize(lb * H);
        im.descs.emplace_back(nullptr, S, H);
        break;
    }
    case KY_PXFMT_UYVY422_16B:
        im.planes.emplace_back(p.sym.size() * 2);
        // The symbols go over as they lie in memory: ten significant bits at the low end of each
        // 16-bit word, not shifted up.
        std::memcpy(im.planes[0].data(), p.sym.data(), p.sym.size() * 2);
        im.descs.emplace_back(nullptr, S, H);
        break;
    case KY_PXFMT_YUV422P_8B:
    case KY_PXFMT_YUV422P_16B:
    {
        const int bytes = f == KY_PXFMT_YUV422P_16B ? 2 : 1;
        im.planes.emplace_back(size_t(W) * H * bytes);
        im.planes.emplace_back(size_t(W / 2) * H * bytes);
        im.planes.emplace_back(size_t(W / 2) * H * bytes);
        // i counts samples, not bytes; for the 16-bit format the low byte is stored first.
        auto put = [bytes](std::vector<uint8_t>& v, size_t i, uint16_t x) {
            if (bytes == 2)
                v[2 * i] = uint8_t(x), v[2 * i + 1] = uint8_t(x >> 8);
            else
                v[i] = uint8_t(x);
        };
        for (int r = 0; r < H; r++)
            for (int g = 0; g < W / 2; g++)
            {
                // Plane 0 takes the luma, plane 1 the Cb and plane 2 the Cr. Pair g gives one
                // sample to each chroma plane and the two luma samples 2g and 2g + 1.
                put(im.planes[1], size_t(r) * (W / 2) + g, p.At(r, 4 * g));
                put(im.planes[0], size_t(r) * W + 2 * g, p.At(r, 4 * g + 1));
                put(im.planes[2], size_t(r) * (W / 2) + g, p.At(r, 4 * g + 2));
                put(im.planes[0], size_t(r) * W + 2 * g + 1, p.At(r, 4 * g + 3));
            }
        im.descs.emplace_back(nullptr, W, H);
        im.descs.emplace_back(nullptr, W / 2, H);
        im.descs.emplace_back(nullptr, W / 2, H);
        break;
    }
    case KY_PXFMT_V210:
    {
        // three symbols a little-endian word, lines of whole 6-pixel groups
        const size_t lb = size_t((W + 5) / 6) * 16;
        // A line of 1920 pixels has 320 groups of 16 bytes, 5120 in all. The planes start at zero
        // because the symbols are joined with OR; the top two bits of each word stay zero.
        im.planes.emplace_back(lb * H, 0);
        for (int r = 0; r < H; r++)
            for (int k = 0; k < S; k++)
            {
                // Symbol k belongs to word k / 3 at bit 10 * (k % 3). Symbol 4, for example, fills
                // bits 10 to 19 of word 1. The word is read and written byte by byte, so the
                // result is little-endian on any host.
                uint8_t* w = &im.planes[0][r * lb + size_t(k / 3) * 4];
                uint32_t v = uint32_t(w[0]) | uint32_t(w[1]) << 8 | uint32_t(w[2]) << 16 | uint32_t(w[3]) << 24;
                v |= uint32_t(p.At(r, k) & 0x3FF) << (10 * (k % 3));
                for (int b = 0; b < 4; b++)
                    w[b] = uint8_t(v >> (8 * b));
            }
        im.descs.emplace_back(nullptr, S, H);
        break;
    }
    default:
        // YUV420P2 ends up here as well; PtEncode420 builds that layout.
        ADD_FAILURE() << "no model of format " << f;
    }
    // The descriptors were made with null buffers and get their pointers only now, when the planes
    // have their final size.
    for (size_t i = 0; i < im.descs.size(); i++)
        im.descs[i].m_pBuf = im.planes[i].data();
    return im;
}

// The 4:2:0 two-plane picture of square division's 8-bit merge: luma, and
// per line pair the Cb/Cr of both lines averaged (rounded down, or up); blank: a
// picture of that layout filled with a marker.
PtImage PtEncode420(const PtPicture& p, bool blank, bool roundUp = false)
{
    PtImage im;
    const int W = p.width, H = p.height;
    // The marker fills both planes first. A blank image keeps it, so bytes that a merge leaves out
    // stand out in the comparison.
    im.planes.emplace_back(size_t(W) * H, 0x5A);
    im.planes.emplace_back(size_t(W) * (H / 2), 0x5A);
    if (!blank)
        for (int r = 0; r < H; r++)
            for (int g = 0; g < W / 2; g++)
            {
                im.planes[0][size_t(r) * W + 2 * g] = uint8_t(p.At(r, 4 * g + 1));
                im.planes[0][size_t(r) * W + 2 * g + 1] = uint8_t(p.At(r, 4 * g + 3));
                // Chroma is taken once per line pair and reads line r + 1, so the height must be
                // even. Two lines with 100 and 101 give 100, or 101 with roundUp; with an even sum
                // both ways agree.
                if (r % 2 == 0)
                    for (int c = 0; c < 2; c++)
                        im.planes[1][size_t(r / 2) * W + 2 * g + c] =
                            uint8_t((p.At(r, 4 * g + 2 * c) + p.At(r + 1, 4 * g + 2 * c) + (roundUp ? 1 : 0)) / 2);
            }
    im.descs.emplace_back(im.planes[0].data(), W, H);
    im.descs.emplace_back(im.planes[1].data(), W, H / 2);
    return im;
}

// An image of the same layout filled with a marker byte.
PtImage PtBlank(const PtImage& like, uint8_t marker)
{
    PtImage im = like;
    for (auto& pl : im.planes)
        std::fill(pl.begin(), pl.end(), marker);
    // The copied descriptors still point into the source image. Without this step a transform
    // would write over the picture it is later compared with.
    for (size_t i = 0; i < im.descs.size(); i++)
        im.descs[i].m_pBuf = im.planes[i].data();
    return im;
}

// The four link images of a link format, in the model's content.
std::vector<PtImage> PtEncodeLinks(const std::vector<PtPicture>& links, KyMxPixelFormat f)
{
    std::vector<PtImage> r;
    for (const PtPicture& l : links)
        r.push_back(PtEncode(l, f));
    return r;
}

// Takes only the first plane, which is enough because the link formats used here are packed. The
// pointers lead into the given images, so those must stay alive as long as the descriptors are
// used.
std::vector<KyPlaneDesc> PtLinkDescs(std::vector<PtImage>& links)
{
    std::vector<KyPlaneDesc> d;
    for (PtImage& l : links)
        d.push_back(l.descs[0]);
    return d;
}

class PlaneTransforms4k : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Made once for the whole suite, as a 4K picture takes an FFmpeg run and some 33 MB.
        // Without FFmpeg the kernels are still checked against the model with random symbols;
        // s_FromFfmpeg tells the tests which picture they have.
        s_Pic = PtTestSrc(3840, 2160);
        s_FromFfmpeg = !s_Pic.sym.empty();
        if (!s_FromFfmpeg)
            s_Pic = PtRandom(3840, 2160);
        s_Pic8 = PtTo8Bit(s_Pic);
    }
    static void TearDownTestSuite()
    {
        s_Pic = PtPicture();
        s_Pic8 = PtPicture();
    }

    static PtPicture s_Pic;
    static PtPicture s_Pic8;
    static bool s_FromFfmpeg;
};

PtPicture PlaneTransforms4k::s_Pic;
PtPicture PlaneTransforms4k::s_Pic8;
bool PlaneTransforms4k::s_FromFfmpeg = false;


struct PtKernel
{
    KyMxPixelFormat pic;
    KyMxPixelFormat link;
    // This and the next flag say for which link layout the kernel exists. Where the flag is false,
    // the public function has to answer NURVO_E_NOT_SUPPORTED.
    bool square;
    bool interleave;
};

bool PtIs8(KyMxPixelFormat f) { return f == KY_PXFMT_UYVY422_8B || f == KY_PXFMT_YUV422P_8B; }

// Every split kernel gives the model's link pictures; where the merge kernel
// of the opposite direction exists, merge(split(x)) is x again; every merge
// kernel reads the model's links into the picture; pairs without a kernel
// answer NURVO_E_NOT_SUPPORTED.
void PtCheckKernels(const PtPicture& pic10, const PtPicture& pic8, const std::vector<int>& linkStds)
{
    // All of these exist in both layouts but one: 16-bit UYVY goes into 10-bit links only with
    // square division.
    const PtKernel kSplits[] = {
        {KY_PXFMT_UYVY422_8B, KY_PXFMT_UYVY422_8B, true, true},
        {KY_PXFMT_UYVY422_10B, KY_PXFMT_UYVY422_10B, true, true},
        {KY_PXFMT_UYVY422_16B, KY_PXFMT_UYVY422_10B, true, false},
        {KY_PXFMT_UYVY422_16B, KY_PXFMT_UYVY422_16B, true, true},
        {KY_PXFMT_YUV422P_8B, KY_PXFMT_UYVY422_8B, true, true},
        {KY_PXFMT_YUV422P_16B, KY_PXFMT_UYVY422_10B, true, true},
        {KY_PXFMT_YUV422P_16B, KY_PXFMT_UYVY422_16B, true, true},
        {KY_PXFMT_V210, KY_PXFMT_UYVY422_10B, true, true},
    };
    // Merges: links (link) in, picture (pic) out.
    const PtKernel kMerges[] = {
        {KY_PXFMT_UYVY422_8B, KY_PXFMT_UYVY422_8B, true, true},
        {KY_PXFMT_YUV422P_8B, KY_PXFMT_UYVY422_8B, false, true},
        {KY_PXFMT_YUV420P2_8B, KY_PXFMT_UYVY422_8B, true, false},
        {KY_PXFMT_UYVY422_10B, KY_PXFMT_UYVY422_10B, true, true},
        {KY_PXFMT_UYVY422_16B, KY_PXFMT_UYVY422_10B, false, true},
        {KY_PXFMT_YUV422P_16B, KY_PXFMT_UYVY422_10B, true, true},
        {KY_PXFMT_V210, KY_PXFMT_UYVY422_10B, true, true},
        {KY_PXFMT_UYVY422_16B, KY_PXFMT_UYVY422_16B, true, true},
        {KY_PXFMT_YUV422P_16B, KY_PXFMT_UYVY422_16B, false, true},
    };
    // Each picture and link image of the model is encoded once.
    std::map<int, PtImage> pics;
    // std::map leaves its elements in place when others are added, so the references handed out by
    // picOf and linksOf stay valid while later formats are encoded.
    std::map<std::pair<bool, int>, std::vector<PtImage>> linkImages;
    std::map<std::pair<bool, bool>, std::vector<PtPicture>> linkPics;
    // 8-bit formats take the picture already reduced to eight bits, the others the 10-bit one, so
    // PtEncode only has to pack symbols and not convert their depth.
    auto picOf = [&](KyMxPixelFormat f) -> const PtImage& {
        if (!pics.count(f))
            pics[f] = PtEncode(PtIs8(f) ? pic8 : pic10, f);
        return pics[f];
    };
    // Two caches in a row: the model's link pictures depend on layout and depth, the encoded
    // images on layout and format. The 10-bit and 16-bit links are thus encoded from the same link
    // pictures.
    auto linksOf = [&](bool square, KyMxPixelFormat f) -> const std::vector<PtImage>& {
        const bool is8 = f == KY_PXFMT_UYVY422_8B;
        if (!linkPics.count({square, is8}))
            linkPics[{square, is8}] = PtLinks(is8 ? pic8 : pic10, square);
        if (!linkImages.count({square, f}))
            linkImages[{square, f}] = PtEncodeLinks(linkPics[{square, is8}], f);
        return linkImages[{square, f}];
    };
    for (int linkStd : linkStds)
    {
        // Only standard 1 is square division; each other value passed in is checked against the
        // two-sample interleave.
        const bool square = linkStd == 1;
        for (const PtKernel& k : kSplits)
        {
            SCOPED_TRACE(testing::Message() << "split " << k.pic << " -> " << k.link << " link standard " << linkStd);
            const PtImage& in = picOf(k.pic);
            std::vector<PtImage> got;
            // Only the sizes are wanted here. Links have half the width and height in both
            // layouts, so the square ones do for either. The marker makes bytes the split leaves
            // unwritten show up as differences.
            for (const PtImage& e : linksOf(true, k.link))
                got.push_back(PtBlank(e, 0xA5));
            std::vector<KyPlaneDesc> out = PtLinkDescs(got);
            const NURVO_RESULT r = Nurvo4kSplit(in.descs, k.pic, out, k.link, linkStd);
            if (!(square ? k.square : k.interleave))
            {
                EXPECT_EQ(NURVO_E_NOT_SUPPORTED, r);
                continue;
            }
            ASSERT_EQ(NURVO_OK, r);
            const std::vector<PtImage>& expect = linksOf(square, k.link);
            for (size_t l = 0; l < 4; l++)
                ASSERT_TRUE(expect[l].planes[0] == got[l].planes[0]) << "link " << l;
            // Goes back only if this layout has both directions. 16-bit UYVY over 10-bit links,
            // for example, splits in square division but merges in interleave, so it takes no
            // round trip.
            for (const PtKernel& m : kMerges)
            {
                if (m.pic != k.pic || m.link != k.link || !(square ? m.square : m.interleave))
                    continue;
                PtImage back = PtBlank(in, 0x5A);
                ASSERT_EQ(NURVO_OK, Nurvo4kMerge(PtLinkDescs(got), k.link, back.descs, k.pic, linkStd));
                for (size_t p = 0; p < in.planes.size(); p++)
                    ASSERT_TRUE(in.planes[p] == back.planes[p]) << "plane " << p;
            }
        }
        for (const PtKernel& m : kMerges)
        {
            SCOPED_TRACE(testing::Message() << "merge " << m.link << " -> " << m.pic << " link standard " << linkStd);
            // A copy of the images whose descriptors still point into the cached ones. These stay
            // in the map for the whole function, and the merge takes them as its input.
            std::vector<PtImage> links = linksOf(square, m.link);
            const bool to420 = m.pic == KY_PXFMT_YUV420P2_8B;
            // PtEncode would report a failure for 4:2:0, so that case borrows the UYVY picture for
            // this reference and does not compare with it; what it is compared with is built below
            // by PtEncode420.
            const PtImage& expect = to420 ? picOf(KY_PXFMT_UYVY422_8B) : picOf(m.pic);
            PtImage got = to420 ? PtEncode420(pic8, true) : PtBlank(expect, 0x5A);
            const NURVO_RESULT r = Nurvo4kMerge(PtLinkDescs(links), m.link, got.descs, m.pic, linkStd);
            if (!(square ? m.square : m.interleave))
            {
                EXPECT_EQ(NURVO_E_NOT_SUPPORTED, r);
                continue;
            }
            ASSERT_EQ(NURVO_OK, r);
            const PtImage want = to420 ? PtEncode420(pic8, false) : expect;
            for (size_t p = 0; p < want.planes.size(); p++)
            {
                if (to420 && p == 1)
                {
                    // The vector kernels average chroma rounding up: one more
                    // where the two lines' sum is odd.
                    const PtImage up = PtEncode420(pic8, false, true);
                    // Each byte may match either rounding, so one picture may mix both, as when a
                    // vector kernel leaves the end of a line to scalar code. Luma is still
                    // compared exactly.
                    for (size_t i = 0; i < want.planes[1].size(); i++)
                        ASSERT_TRUE(got.planes[1][i] == want.planes[1][i] || got.planes[1][i] == up.planes[1][i])
                            << "chroma byte " << i;
                    continue;
                }
                ASSERT_TRUE(want.planes[p] == got.planes[p]) << "plane " << p;
            }
        }
    }
}

// Both link standards' layouts on a 3840 x 2160 testsrc frame.
TEST_F(PlaneTransforms4k, SplitAndMergeEveryKernelMatchModel)
{
    PtCheckKernels(s_Pic, s_Pic8, {1, 0});
}

// Link standards 2 and 3 are two-sample interleave too.
TEST(PlaneTransforms, LinkStandards2And3AreTwoSampleInterleave)
{
    // A V210 line of 384 pixels has 64 groups of 16 bytes, 1024 in all, which is eight blocks of
    // 128. The 16 lines leave 8 for each link.
    const PtPicture pic = PtRandom(384, 16);  // whole V210 blocks
    PtCheckKernels(pic, PtTo8Bit(pic), {2, 3});
}

// Pairs outside the tables, link standards outside 0 to 3, and missing
// planes are answered without touching memory.
TEST(PlaneTransforms, RefusesWhatHasNoKernel)
{
    PtPicture small = PtRandom(64, 8);
    PtImage in = PtEncode(small, KY_PXFMT_UYVY422_10B);
    std::vector<PtImage> links = PtEncodeLinks(PtLinks(small, false), KY_PXFMT_UYVY422_10B);
    std::vector<KyPlaneDesc> out = PtLinkDescs(links);
    // Kept to show at the end that none of the refused calls wrote into link 0.
    const std::vector<uint8_t> before = links[0].planes[0];
    struct Case
    {
        // Named from the split's side; the merge below is called with the two exchanged.
        KyMxPixelFormat in, out;
        int linkStd;
        size_t links;
        NURVO_RESULT expect;
    };
    const Case cases[] = {
        {KY_PXFMT_UYVY422_10B, KY_PXFMT_UYVY422_10B, -1, 4, NURVO_E_NOT_SUPPORTED},
        {KY_PXFMT_UYVY422_10B, KY_PXFMT_UYVY422_10B, 4, 4, NURVO_E_NOT_SUPPORTED},
        {KY_PXFMT_UYVY422_10B, KY_PXFMT_UYVY422_8B, 0, 4, NURVO_E_NOT_SUPPORTED},
        {KY_PXFMT_Y_8B, KY_PXFMT_UYVY422_8B, 1, 4, NURVO_E_NOT_SUPPORTED},
        {KY_PXFMT_UYVY422_10B, KY_PXFMT_UYVY422_10B, 0, 2, NURVO_E_INVALID_ARG},
        {KY_PXFMT_UYVY422_10B, KY_PXFMT_UYVY422_10B, 1, 1, NURVO_E_INVALID_ARG},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.in << " -> " << c.out << " link standard " << c.linkStd);
        // Hands over only the first c.links descriptors, so a short list is tested with planes
        // that are valid in themselves.
        std::vector<KyPlaneDesc> o(out.begin(), out.begin() + long(c.links));
        // The 10-bit buffers serve for all cases, even those that name another format, because a
        // refusal has to come before any pixel is read. Both directions must give the same answer.
        EXPECT_EQ(c.expect, Nurvo4kSplit(in.descs, c.in, o, c.out, c.linkStd));
        EXPECT_EQ(c.expect, Nurvo4kMerge(o, c.out, in.descs, c.in, c.linkStd));
    }
    EXPECT_TRUE(before == links[0].planes[0]);
    std::vector<KyPlaneDesc> none;
    EXPECT_EQ(NURVO_E_INVALID_ARG, Nurvo4kSplit(none, KY_PXFMT_UYVY422_10B, out, KY_PXFMT_UYVY422_10B, 0));
}

// FFmpeg cuts the same pictures: crop for square division; for two-sample
// interleave, il deinterleaves the lines and, between two transposes, the
// sample pairs. The 8-bit picture is read as RGBA (one 4-byte pixel a
// sample pair), the 10-bit one in 16-bit words as RGBA64 (8 bytes a pair):
// the split's links, which the kernel tests compare with the model, are
// FFmpeg's.
TEST_F(PlaneTransforms4k, SplitMatchesFfmpegCropAndInterleave)
{
    NURVO_REQUIRE_PEER_PARTS(MissingFfmpegPart({"filter=testsrc", "filter=il", "filter=transpose", "filter=crop"}));
    // The needed FFmpeg parts are there at this point, so having fallen back to random symbols is
    // a failure and no reason to skip.
    ASSERT_TRUE(s_FromFfmpeg) << "ffmpeg made no testsrc picture";
    PtTempDir dir;
    ASSERT_FALSE(dir.path.empty());
    struct Depth
    {
        KyMxPixelFormat fmt;
        const char* ffmpeg;
        // Bytes of two pixels, that is of four symbols: 4 with 8-bit symbols and 8 with 16-bit
        // ones. To FFmpeg each such pair is one RGBA pixel.
        size_t pairBytes;
    };
    for (const Depth& depth : {Depth{KY_PXFMT_UYVY422_8B, "rgba", 4}, Depth{KY_PXFMT_UYVY422_16B, "rgba64le", 8}})
    {
        SCOPED_TRACE(depth.ffmpeg);
        const PtPicture& pic = depth.fmt == KY_PXFMT_UYVY422_8B ? s_Pic8 : s_Pic;
        PtImage in = PtEncode(pic, depth.fmt);
        const std::string src = dir.path + "/uyvy.raw";
        {
            // The inner block closes the file before FFmpeg opens it, so that all buffered bytes
            // are on disk by then.
            FILE* f = std::fopen(src.c_str(), "wb");
            ASSERT_NE(nullptr, f);
            ASSERT_EQ(in.planes[0].size(), std::fwrite(in.planes[0].data(), 1, in.planes[0].size(), f));
            std::fclose(f);
        }
        // 3840 pixels make 1920 sample pairs, hence a width of 1920 at the full 2160 lines. Since
        // FFmpeg sees a pair as one pixel, its filters move pairs without taking them apart.
        const std::string input =
            std::string("ffmpeg -nostdin -loglevel error -f rawvideo -pix_fmt ") + depth.ffmpeg + " -s 1920x2160 -i " + src;
        // Quadrants of the 2SI view: rows even/odd, pairs even/odd.
        // (il works on every component of the packed pixels.)
        ASSERT_TRUE(PtRun(input + " -vf il=l=d:c=d:a=d,transpose,il=l=d:c=d:a=d,transpose -f rawvideo -y "
                          + dir.path + "/il.raw"));
        // The input goes through split because each crop needs a stream of its own. For q = 3 the
        // loop adds crop=960:1080:960:1080, the lower right quadrant, which is link 3 of square
        // division.
        std::string crops = " -filter_complex \"[0]split=4[a][b][c][d]";
        for (int q = 0; q < 4; q++)
            crops += ";[" + std::string(1, char('a' + q)) + "]crop=960:1080:" + std::to_string((q % 2) * 960) + ":"
                     + std::to_string((q / 2) * 1080) + "[o" + std::to_string(q) + "]";
        crops += "\"";
        for (int q = 0; q < 4; q++)
            crops += " -map [o" + std::to_string(q) + "] -f rawvideo -y " + dir.path + "/crop" + std::to_string(q)
                     + ".raw";
        ASSERT_TRUE(PtRun(input + crops));

        const std::vector<uint8_t> il = PtRead(dir.path + "/il.raw");
        ASSERT_EQ(in.planes[0].size(), il.size());
        // A link line holds 960 pairs: 3840 bytes with 8-bit symbols, 7680 with 16-bit ones.
        const size_t lineBytes = 960 * depth.pairBytes;
        for (int linkStd : {0, 1})
        {
            SCOPED_TRACE(linkStd);
            std::vector<PtImage> links(4);
            for (PtImage& l : links)
            {
                l.planes.emplace_back(lineBytes * 1080, 0xA5);
                // The width of a descriptor counts symbols: 960 pairs of four are 3840 for a link
                // line of 1920 pixels.
                l.descs.emplace_back(l.planes[0].data(), 3840, 1080);
            }
            std::vector<KyPlaneDesc> out = PtLinkDescs(links);
            ASSERT_EQ(NURVO_OK, Nurvo4kSplit(in.descs, depth.fmt, out, depth.fmt, linkStd));
            for (int l = 0; l < 4; l++)
            {
                std::vector<uint8_t> ref;
                if (linkStd == 1)
                    ref = PtRead(dir.path + "/crop" + std::to_string(l) + ".raw");
                else
                    for (int r = 0; r < 1080; r++)
                    {
                        const uint8_t* row = &il[(size_t(r + (l / 2) * 1080) * 1920 + size_t(l % 2) * 960) * depth.pairBytes];
                        ref.insert(ref.end(), row, row + lineBytes);
                    }
                ASSERT_TRUE(ref == links[size_t(l)].planes[0]) << "link " << l;
            }
        }
    }
}

// 10-bit UYVY of a 1080-line testsrc into V210 equals FFmpeg's v210 encoder
// byte for byte (its lines are whole 128-byte blocks, as V210 strides are).
TEST(PlaneTransforms, UyvyToV210MatchesFfmpegEncoder)
{
    NURVO_REQUIRE_PEER_PARTS(MissingFfmpegPart({"filter=testsrc", "encoder=v210"}));
    const PtPicture pic = PtTestSrc(1920, 1080);
    ASSERT_FALSE(pic.sym.empty()) << "ffmpeg made no testsrc picture";
    PtTempDir dir;
    const std::string file = dir.path + "/v210.raw";
    ASSERT_TRUE(PtRun("ffmpeg -nostdin -loglevel error -f lavfi -i testsrc=s=1920x1080 -frames 1 -pix_fmt yuv422p10le"
                      " -c:v v210 -f rawvideo -y " + file));
    const std::vector<uint8_t> ref = PtRead(file);
    // 1920 pixels are 320 groups of 16 bytes, so a line has 5120 bytes, or 40 blocks of 128.
    // Checking the size first keeps a truncated file from passing for a pixel difference.
    ASSERT_EQ(size_t(5120) * 1080, ref.size());
    PtImage in = PtEncode(pic, KY_PXFMT_UYVY422_10B);
    std::vector<uint8_t> v210(ref.size(), 0xEE);
    // 3840 symbols a line with the stride given outright, so the lines fall where FFmpeg's encoder
    // puts them.
    std::vector<KyPlaneDesc> out{KyPlaneDesc(v210.data(), 3840, 1080, 5120)};
    ASSERT_EQ(NURVO_OK, NurvoPxFmtTransform(in.descs, KY_PXFMT_UYVY422_10B, out, KY_PXFMT_V210));
    EXPECT_TRUE(ref == v210);
    // And back.
    PtImage back = PtBlank(in, 0);
    // The descriptors that received the V210 picture now serve as input; the blank image takes the
    // result, so equality cannot come from data left over.
    ASSERT_EQ(NURVO_OK, NurvoPxFmtTransform(out, KY_PXFMT_V210, back.descs, KY_PXFMT_UYVY422_10B));
    EXPECT_TRUE(back.planes[0] == in.planes[0]);
}

// Format checks of the public functions: unequal formats, pairs and methods
// without an operation, missing planes.
TEST(PlaneTransforms, AnswersForFormatsAndPlanes)
{
    std::vector<uint8_t> a(4096, 1), b(4096, 2), c(4096, 3);
    // One picture of four lines and two fields of two lines each: planes that fit together, so the
    // refusals below come from formats, methods or the number of planes.
    std::vector<KyPlaneDesc> one{KyPlaneDesc(a.data(), 16, 4)};
    std::vector<KyPlaneDesc> two{KyPlaneDesc(b.data(), 16, 2), KyPlaneDesc(c.data(), 16, 2)};
    std::vector<KyPlaneDesc> none;
    EXPECT_EQ(NURVO_E_INVALID_ARG, NurvoInterlace(one, KY_PXFMT_UYVY422_8B, two, KY_PXFMT_UYVY422_10B));
    EXPECT_EQ(NURVO_E_INVALID_ARG,
              NurvoDeinterlace(two, KY_PXFMT_UYVY422_8B, one, KY_PXFMT_V210, KY_DEINTERLACE_WEAVE));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED,
              NurvoDeinterlace(two, KY_PXFMT_UYVY422_16B, one, KY_PXFMT_UYVY422_16B, KY_DEINTERLACE_BOB));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, NurvoDeinterlace(two, KY_PXFMT_UYVY422_8B, one, KY_PXFMT_UYVY422_8B,
                                                      static_cast<KyMxDeinterlaceMethod>(3)));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, NurvoInterlace(one, KY_PXFMT_YUV422P_8B, two, KY_PXFMT_YUV422P_8B));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, NurvoPxFmtTransform(one, KY_PXFMT_Y_8B, two, KY_PXFMT_Y_8B));
    EXPECT_EQ(NURVO_E_NOT_SUPPORTED, NurvoPxFmtTransform(one, KY_PXFMT_Y_10B, two, KY_PXFMT_Y_10B));
    // YUV422P needs three planes and gets one; the last line of this group likewise offers one
    // plane where two fields are needed.
    EXPECT_EQ(NURVO_E_INVALID_ARG, NurvoPxFmtTransform(one, KY_PXFMT_UYVY422_8B, one, KY_PXFMT_YUV422P_8B));
    EXPECT_EQ(NURVO_E_INVALID_ARG, NurvoPxFmtTransform(none, KY_PXFMT_V210, one, KY_PXFMT_V210));
    EXPECT_EQ(NURVO_E_INVALID_ARG, NurvoInterlace(one, KY_PXFMT_UYVY422_8B, one, KY_PXFMT_UYVY422_8B));

    // Interlace then weave gives the picture back.
    std::mt19937 rng(3);
    // Random bytes replace the constant fill: with equal lines, fields in the wrong order would go
    // unnoticed.
    for (uint8_t& x : a)
        x = uint8_t(rng());
    std::vector<uint8_t> f1(2048), f2(2048), back(4096, 0);
    // Two fields of 32 lines with 32 symbols make a picture of 64 lines, 2048 bytes. That is half
    // of the 4096-byte buffers, which is why the comparison stops at 2048.
    std::vector<KyPlaneDesc> fields{KyPlaneDesc(f1.data(), 32, 32), KyPlaneDesc(f2.data(), 32, 32)};
    std::vector<KyPlaneDesc> pic{KyPlaneDesc(a.data(), 32, 64)};
    std::vector<KyPlaneDesc> res{KyPlaneDesc(back.data(), 32, 64)};
    ASSERT_EQ(NURVO_OK, NurvoInterlace(pic, KY_PXFMT_UYVY422_8B, fields, KY_PXFMT_UYVY422_8B));
    ASSERT_EQ(NURVO_OK, NurvoDeinterlace(fields, KY_PXFMT_UYVY422_8B, res, KY_PXFMT_UYVY422_8B, KY_DEINTERLACE_WEAVE));
    EXPECT_TRUE(std::equal(back.begin(), back.begin() + 2048, a.begin()));
}

// A plane in a block of exactly its bytes between two guard areas.
struct PtGuarded
{
    // Bytes on either side of the plane. A transform that reaches less than this far outside still
    // hits memory of the block, so a stray write shows as a changed guard.
    static constexpr size_t Guard = 256;
    PtGuarded(size_t bytes, uint8_t fill) : block(bytes + 2 * Guard, 0xEE), size(bytes)
    {
        // Only the middle gets the fill value, the guards keep 0xEE. A fill other than 0xEE keeps
        // plane and guard apart.
        std::fill(block.begin() + long(Guard), block.begin() + long(Guard + bytes), fill);
    }
    uint8_t* Data() { return block.data() + Guard; }
    bool GuardsKept() const
    {
        const auto kept = [](uint8_t x) { return x == 0xEE; };
        return std::all_of(block.begin(), block.begin() + long(Guard), kept)
               && std::all_of(block.end() - long(Guard), block.end(), kept);
    }
    std::vector<uint8_t> block;
    size_t size;
};

// Descriptors of odd widths, of 4:2:2 chroma of (w + 1) / 2 samples and of
// lists whose planes differ: the transforms keep to the bytes each
// descriptor covers, and refuse links or fields of unequal strides, which
// the kernels read with the first one's.
TEST(PlaneTransforms, KeepToTheBytesTheDescriptorsCover)
{
    struct Plane
    {
        // Width in symbols, number of lines, and the stride in bytes, where -1 stands for lines
        // back to back.
        int symbols, lines, stride;
        // Exactly what the descriptor covers, so that the guard begins at the first byte outside.
        size_t bytes;
    };
    struct Case
    {
        const char* what;
        int function;   // 0 pixel format, 2 merge, 3 deinterlace
        KyMxPixelFormat in, out;
        int linkStd;
        std::vector<Plane> inPlanes, outPlanes;
        NURVO_RESULT expect;
    };
    // The last line of a strided plane counts only its own bytes: 8 symbols on 4 lines at stride
    // 64 cover 3 * 64 + 8 = 200. Seven pixels of 10-bit UYVY are 14 symbols or 140 bits, which
    // take 18 bytes a line and 36 for two lines. Five pixels of 4:2:2 need (5 + 1) / 2 = 3 chroma
    // samples.
    const Case cases[] = {
        {"YUV422P 8-bit to UYVY, 5 pixels", 0, KY_PXFMT_YUV422P_8B, KY_PXFMT_UYVY422_8B, 0,
         {{5, 3, -1, 15}, {3, 3, -1, 9}, {3, 3, -1, 9}}, {{10, 3, -1, 30}}, NURVO_OK},
        {"YUV422P 16-bit to UYVY 10-bit, 7 pixels", 0, KY_PXFMT_YUV422P_16B, KY_PXFMT_UYVY422_10B, 0,
         {{7, 2, -1, 28}, {4, 2, -1, 16}, {4, 2, -1, 16}}, {{14, 2, 18, 36}}, NURVO_OK},
        {"UYVY to YUV420P2, 3 pixels", 0, KY_PXFMT_UYVY422_8B, KY_PXFMT_YUV420P2_8B, 0,
         {{6, 4, -1, 24}}, {{3, 4, -1, 12}, {2, 2, -1, 4}}, NURVO_OK},
        {"YUV420P2 to UYVY, 5 lines", 0, KY_PXFMT_YUV420P2_8B, KY_PXFMT_UYVY422_8B, 0,
         {{6, 5, -1, 30}, {6, 2, -1, 12}}, {{12, 5, -1, 60}}, NURVO_OK},
        {"two-sample interleave merge of 3-pixel links", 2, KY_PXFMT_UYVY422_8B, KY_PXFMT_UYVY422_8B, 0,
         {{6, 2, -1, 12}, {6, 2, -1, 12}, {6, 2, -1, 12}, {6, 2, -1, 12}}, {{12, 4, -1, 48}}, NURVO_OK},
        {"square merge of links with unequal strides", 2, KY_PXFMT_UYVY422_8B, KY_PXFMT_UYVY422_8B, 1,
         {{8, 4, 64, 200}, {8, 4, -1, 32}, {8, 4, -1, 32}, {8, 4, -1, 32}}, {{16, 8, -1, 128}},
         NURVO_E_INVALID_ARG},
        {"weave of fields with unequal strides", 3, KY_PXFMT_UYVY422_8B, KY_PXFMT_UYVY422_8B, 0,
         {{16, 4, 64, 208}, {16, 4, -1, 64}}, {{16, 8, -1, 128}}, NURVO_E_INVALID_ARG},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::vector<PtGuarded> blocks;
        // Room for all blocks at once, so that appending does not move the earlier ones whose data
        // the descriptors already point to.
        blocks.reserve(c.inPlanes.size() + c.outPlanes.size());
        std::vector<KyPlaneDesc> in, out;
        for (const Plane& p : c.inPlanes)
        {
            blocks.emplace_back(p.bytes, 0x80);
            in.push_back(KyPlaneDesc(blocks.back().Data(), p.symbols, p.lines, p.stride));
        }
        for (const Plane& p : c.outPlanes)
        {
            // Output planes start with a value other than the input's 0x80, so bytes that were not
            // written can be told from converted ones.
            blocks.emplace_back(p.bytes, 0x11);
            out.push_back(KyPlaneDesc(blocks.back().Data(), p.symbols, p.lines, p.stride));
        }
        const NURVO_RESULT r = c.function == 0   ? NurvoPxFmtTransform(in, c.in, out, c.out)
                               : c.function == 2 ? Nurvo4kMerge(in, c.in, out, c.out, c.linkStd)
                                                 : NurvoDeinterlace(in, c.in, out, c.out, KY_DEINTERLACE_WEAVE);
        EXPECT_EQ(c.expect, r);
        // Checked for refused calls too, and for input planes as well as output planes.
        for (size_t b = 0; b < blocks.size(); b++)
            EXPECT_TRUE(blocks[b].GuardsKept()) << "plane block " << b;
        if (c.expect == NURVO_OK)
        {
            // Outputs are added after the inputs, so the last block is the last output plane.
            EXPECT_TRUE(std::all_of(blocks.back().Data(), blocks.back().Data() + blocks.back().size,
                                    [](uint8_t x) { return x != 0x11; }))
                << "the output's last plane is written whole";
        }
    }
}

// The five transforms by number: 0 pixel format, 1 split, 2 merge,
// 3 deinterlace (weave), 4 interlace.
NURVO_RESULT PtTransform(int function, std::vector<KyPlaneDesc>& in, KyMxPixelFormat inFmt,
                         std::vector<KyPlaneDesc>& out, KyMxPixelFormat outFmt, int linkStd)
{
    // linkStd matters only to split and merge, and deinterlacing is fixed to weave. Every number
    // other than 0 to 3 means interlace.
    switch (function)
    {
    case 0: return NurvoPxFmtTransform(in, inFmt, out, outFmt);
    case 1: return Nurvo4kSplit(in, inFmt, out, outFmt, linkStd);
    case 2: return Nurvo4kMerge(in, inFmt, out, outFmt, linkStd);
    case 3: return NurvoDeinterlace(in, inFmt, out, outFmt, KY_DEINTERLACE_WEAVE);
    default: return NurvoInterlace(in, inFmt, out, outFmt);
    }
}

// Descriptors that no buffer can stand behind: a null plane anywhere in a
// list, and sizes whose doubled lines or whose bytes no int or int64
// holds. The transforms answer before they read or write anything.
TEST(PlaneTransforms, RefusesDescriptorsOfNoBuffer)
{
    std::vector<uint8_t> mem(4096, 0x3C);
    const std::vector<uint8_t> kept = mem;
    uint8_t* const buf = mem.data();
    // The picture covers 256 * 16 = 4096 bytes, all of mem, a link 1024 and a field 2048. All
    // planes share one buffer, which does no harm because each of these calls has to be refused
    // before it touches any data.
    const KyPlaneDesc pic(buf, 256, 16), link(buf, 128, 8), field(buf, 256, 8);
    // Doubled, this is 2147483650, just above INT_MAX, so a picture height worked out from it in
    // an int would overflow.
    const int kHuge = (1 << 30) + 1;
    struct Case
    {
        const char* what;
        int function;
        KyMxPixelFormat in, out;
        int linkStd;
        std::vector<KyPlaneDesc> inPlanes, outPlanes;
        int nullIn, nullOut;  // the plane whose buffer is null, -1 none
        // The interlace of 8-bit Y is the one case that expects NURVO_E_NOT_SUPPORTED: with a pair
        // that has no kernel, the format decides the answer even if the sizes are impossible too.
        NURVO_RESULT expect;
    };
    const KyMxPixelFormat U8 = KY_PXFMT_UYVY422_8B, U10 = KY_PXFMT_UYVY422_10B;
    const std::vector<KyPlaneDesc> links4(4, link), links2(2, link);
    // Where a plane has no symbols it covers no bytes, so the number of lines alone must lead to
    // the refusal. In the packed 10-bit case one line of INT_MAX - 1 symbols already takes
    // 2684354558 bytes, more than an int can hold.
    const Case cases[] = {
        {"split, null link 1", 1, U8, U8, 0, {pic}, links4, -1, 1, NURVO_E_INVALID_ARG},
        {"split, null link 2", 1, U8, U8, 0, {pic}, links4, -1, 2, NURVO_E_INVALID_ARG},
        {"split, null link 3", 1, U8, U8, 0, {pic}, links4, -1, 3, NURVO_E_INVALID_ARG},
        {"square split, null link 3", 1, U8, U8, 1, {pic}, links4, -1, 3, NURVO_E_INVALID_ARG},
        {"square split of one half, null link 1", 1, U8, U8, 1, {pic}, links2, -1, 1, NURVO_E_INVALID_ARG},
        {"merge, null link 1", 2, U8, U8, 0, links4, {pic}, 1, -1, NURVO_E_INVALID_ARG},
        {"merge, null link 2", 2, U8, U8, 0, links4, {pic}, 2, -1, NURVO_E_INVALID_ARG},
        {"merge, null link 3", 2, U8, U8, 0, links4, {pic}, 3, -1, NURVO_E_INVALID_ARG},
        {"square merge of one half, null link 1", 2, U8, U8, 1, links2, {KyPlaneDesc(buf, 256, 8)}, 1, -1,
         NURVO_E_INVALID_ARG},
        {"deinterlace, null field 2", 3, U8, U8, 0, {field, field}, {pic}, 1, -1, NURVO_E_INVALID_ARG},
        {"interlace, null field 2", 4, U8, U8, 0, {pic}, {field, field}, -1, 1, NURVO_E_INVALID_ARG},
        {"YUV422P to UYVY, null chroma", 0, KY_PXFMT_YUV422P_8B, U8, 0,
         {KyPlaneDesc(buf, 8, 4), KyPlaneDesc(buf, 4, 4), KyPlaneDesc(buf, 4, 4)}, {KyPlaneDesc(buf, 16, 4)}, 2, -1,
         NURVO_E_INVALID_ARG},
        {"split into links of 2^30 + 1 lines", 1, U8, U8, 0, {pic}, std::vector<KyPlaneDesc>(4, KyPlaneDesc(buf, 1, kHuge)),
         -1, -1, NURVO_E_INVALID_ARG},
        {"merge of links of 2^30 + 1 lines", 2, U8, U8, 0, std::vector<KyPlaneDesc>(4, KyPlaneDesc(buf, 1, kHuge)), {pic},
         -1, -1, NURVO_E_INVALID_ARG},
        {"deinterlace of fields of 2^30 + 1 lines", 3, U8, U8, 0, {KyPlaneDesc(buf, 0, kHuge), KyPlaneDesc(buf, 0, kHuge)},
         {KyPlaneDesc(buf, 0, 2)}, -1, -1, NURVO_E_INVALID_ARG},
        {"interlace into fields of 2^30 + 1 lines", 4, U8, U8, 0, {KyPlaneDesc(buf, 0, 2)},
         {KyPlaneDesc(buf, 0, kHuge), KyPlaneDesc(buf, 0, kHuge)}, -1, -1, NURVO_E_INVALID_ARG},
        {"interlace of fields of 2^30 + 1 lines, no kernel", 4, KY_PXFMT_Y_8B, KY_PXFMT_Y_8B, 0,
         {KyPlaneDesc(buf, 1, 2)}, {KyPlaneDesc(buf, 1, kHuge), KyPlaneDesc(buf, 1, kHuge)}, -1, -1,
         NURVO_E_NOT_SUPPORTED},
        {"packed 10-bit stream of INT_MAX x INT_MAX symbols", 0, U10, U10, 0,
         {KyPlaneDesc(buf, INT_MAX - 1, INT_MAX)}, {KyPlaneDesc(buf, INT_MAX - 1, INT_MAX)}, -1, -1,
         NURVO_E_INVALID_ARG},
        {"4:2:0 chroma of INT_MAX lines", 0, U8, KY_PXFMT_YUV420P2_8B, 0, {KyPlaneDesc(buf, 0, INT_MAX)},
         {KyPlaneDesc(buf, 0, INT_MAX), KyPlaneDesc(buf, 0, INT_MAX / 2 - 7)}, -1, -1, NURVO_E_INVALID_ARG},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The table is constant, so the null pointers are put into copies of its lists.
        std::vector<KyPlaneDesc> in = c.inPlanes, out = c.outPlanes;
        if (c.nullIn >= 0)
            in[size_t(c.nullIn)].m_pBuf = nullptr;
        if (c.nullOut >= 0)
            out[size_t(c.nullOut)].m_pBuf = nullptr;
        EXPECT_EQ(c.expect, PtTransform(c.function, in, c.in, out, c.out, c.linkStd));
        EXPECT_TRUE(mem == kept);
    }
}

// The bytes a plane covers.
int64_t PtCovered(const KyPlaneDesc& d, int64_t lineBytes)
{
    if (d.m_NumLines <= 0)
        return 0;
    // With a stride, the last line counts only its own bytes and not the gap after it: 4 lines of
    // 8 bytes at stride 64 cover 200 bytes, back to back they cover 32.
    return d.m_Stride > 0 ? int64_t(d.m_NumLines - 1) * d.m_Stride + lineBytes : int64_t(d.m_NumLines) * lineBytes;
}

// Tall pictures of narrow lines: a call takes no more than eight times the
// bytes its descriptors cover (a picture of no bytes next to none), and a
// call whose allocations fail answers NURVO_E_OUT_OF_MEM, lets no
// exception out and leaves the caller's output as it was.
TEST(PlaneTransforms, MemoryInProportionToTheDescribedBytes)
{
    // About four million lines: any memory taken per line, even a few bytes, outgrows the bytes of
    // such narrow pictures and breaks the limit below.
    const int kLines = 1 << 22;
    struct Plane
    {
        int symbols, lines;  // 8-bit symbols, lines back to back
    };
    struct Case
    {
        const char* what;
        int function;
        KyMxPixelFormat in, out;
        std::vector<Plane> inPlanes, outPlanes;
    };
    const KyMxPixelFormat U8 = KY_PXFMT_UYVY422_8B;
    const Case cases[] = {
        {"UYVY of no symbols", 0, U8, U8, {{0, kLines}}, {{0, kLines}}},
        {"UYVY of one pixel", 0, U8, U8, {{2, kLines}}, {{2, kLines}}},
        {"UYVY of one pixel to YUV422P", 0, U8, KY_PXFMT_YUV422P_8B, {{2, kLines}},
         {{1, kLines}, {1, kLines}, {1, kLines}}},
        {"split into links of one pixel", 1, U8, U8, {{4, kLines}},
         {{2, kLines / 2}, {2, kLines / 2}, {2, kLines / 2}, {2, kLines / 2}}},
        {"merge of links of no symbols", 2, U8, U8,
         {{0, kLines / 2}, {0, kLines / 2}, {0, kLines / 2}, {0, kLines / 2}}, {{0, kLines}}},
        {"weave of fields of one pixel", 3, U8, U8, {{2, kLines / 2}, {2, kLines / 2}}, {{2, kLines}}},
        {"interlace of a picture of one pixel", 4, U8, U8, {{2, kLines}}, {{2, kLines / 2}, {2, kLines / 2}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::vector<std::vector<uint8_t>> mem;
        std::vector<KyPlaneDesc> in, out;
        int64_t covered = 0;
        std::mt19937 rng(5);
        for (const Plane& p : c.inPlanes)
        {
            const int64_t line = p.symbols;
            // At least one byte, so that a plane without symbols still has a buffer; data() of an
            // empty vector may be null, and a null plane is refused.
            mem.emplace_back(std::max<size_t>(1, size_t(line) * size_t(p.lines)));
            for (uint8_t& x : mem.back())
                x = uint8_t(rng());
            // The pointer stays good as mem grows, because the inner vectors are moved and keep
            // their storage.
            in.push_back(KyPlaneDesc(mem.back().data(), p.symbols, p.lines));
            covered += PtCovered(in.back(), line);
        }
        // Planes from this index on are outputs; the ones before it are inputs.
        const size_t firstOut = mem.size();
        for (const Plane& p : c.outPlanes)
        {
            const int64_t line = p.symbols;
            mem.emplace_back(std::max<size_t>(1, size_t(line) * size_t(p.lines)), 0xC3);
            out.push_back(KyPlaneDesc(mem.back().data(), p.symbols, p.lines));
            covered += PtCovered(out.back(), line);
        }
        // The outputs as they are before any call, all 0xC3, to compare with after each failed
        // one.
        const std::vector<std::vector<uint8_t>> before(mem.begin() + long(firstOut), mem.end());

        bool failed = false;
        // Counting covers just the transform: the buffers and the copy above are made before it,
        // and the checks come after it has stopped.
        AllocationFaults::CountAllocations(-1);
        const NURVO_RESULT r = PtTransform(c.function, in, c.in, out, c.out, 0);
        const long count = AllocationFaults::StopCounting(failed);
        const unsigned long long bytes = AllocationFaults::CountedBytes();
        ASSERT_EQ(NURVO_OK, r);
        // The megabyte leaves room for needs that do not grow with the picture. One-pixel UYVY
        // covers 8388608 bytes in and as many out, so its limit is 8 * 16777216 + 1048576 =
        // 135266304 bytes.
        EXPECT_LE(bytes, 8 * uint64_t(covered) + (1u << 20)) << "described bytes " << covered;
        // With nothing covered, the limit above would still allow a whole megabyte, so a picture
        // of no bytes gets a much tighter one.
        if (covered == 0)
        {
            EXPECT_LT(bytes, 4096u) << "a picture of no bytes";
        }
        // Equal formats in function 0 mean a plain copy, the one case whose result can be checked
        // without a model.
        if (c.function == 0 && c.in == c.out && covered > 0)
        {
            EXPECT_TRUE(mem[0] == mem[firstOut]) << "the copy";
        }

        // Puts the marker back before each attempt: the counted call above has filled the outputs,
        // and so would any attempt that succeeds.
        const auto start = [&] {
            for (size_t i = firstOut; i < mem.size(); i++)
                std::fill(mem[i].begin(), mem[i].end(), uint8_t(0xC3));
            return PtTransform(c.function, in, c.in, out, c.out, 0);
        };
        const auto check = [&] {
            EXPECT_TRUE(std::equal(before.begin(), before.end(), mem.begin() + long(firstOut)))
                << "the output was written";
        };
        // Four attempts, their failing allocations spread over the count found above. A transform
        // keeps nothing running, so the stop step has nothing to do.
        AllocationFaults::EachAllocationFails(count, 4, start, [] { return NURVO_OK; }, check);
    }
}

} // namespace
