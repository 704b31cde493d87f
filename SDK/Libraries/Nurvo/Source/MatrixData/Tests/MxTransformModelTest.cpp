// The 4K splits, fields and downscaling against the independent python3 and
// numpy model MxTransformModel.py.
#include "MxTransformTestUtil.h"

#include "MatrixData/MxTransformLines.h"
#include "PeerCheck.h"
#include "TestFiles.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

using namespace MxTransformTest;

namespace {

// One 16-bit word per symbol whatever the container under test, which is also how the model's
// files hold them.
typedef std::vector<std::vector<uint16_t>> ModelLines;

// A python3 that has numpy, or empty.
std::string NumpyPython()
{
    // Asks the shell to import numpy, and an exit status of 0 accepts the interpreter. The one on
    // the path is tried first, so a python3 without numpy there does not rule out the system's.
    for (const char* py : {"python3", "/usr/bin/python3"})
        if (std::system((std::string(py) + " -c 'import numpy' >/dev/null 2>&1").c_str()) == 0)
            return py;
    return "";
}

// Runs the model as a separate process and exchanges pictures through two temporary files. SetUp
// picks the interpreter and the file names, each Model call rewrites the input and reads the
// output, and TearDown deletes both.
class MxTransformModel : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Python = NumpyPython();
        if (m_Python.empty())
            NURVO_PEER_MISSING() << "python3 with numpy (python3-numpy) is not installed";
        // The process id keeps test programs running at the same time from overwriting each
        // other's files.
        m_In = testing::TempDir() + "mxtransform-model-" + std::to_string(getpid()) + ".in";
        m_Out = m_In + ".out";
    }
    void TearDown() override
    {
        std::remove(m_In.c_str());
        std::remove(m_Out.c_str());
    }

    // The model's arrays (count of them, each lines x symbols) for a picture.
    std::vector<ModelLines> Model(const std::string& op, const ModelLines& pic, int count, int lines, int symbols,
                                  const std::string& extra = "")
    {
        // Writes bare words in the machine's byte order, line after line with no header, so the
        // dimensions must travel on the command line.
        std::ofstream in(m_In, std::ios::binary);
        for (const auto& l : pic)
            in.write(reinterpret_cast<const char*>(l.data()), std::streamsize(l.size() * 2));
        // Closing flushes the data; the model runs next and must find the whole picture.
        in.close();
        const std::string cmd = m_Python + " " + SourceRoot() + "/SDK/Libraries/Nurvo/Source/MatrixData/Tests/MxTransformModel.py " +
                                op + " " + m_In + " " + m_Out + " " + std::to_string(pic.size()) + " " +
                                std::to_string(pic[0].size()) + " " + extra;
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
        // function with a result.
        EXPECT_EQ(0, std::system(cmd.c_str())) << cmd;
        std::ifstream f(m_Out, std::ios::binary);
        // The caller states the shape it expects, and the arrays follow one another in the file.
        // For the splits that is four links of linkLines x linkSymbols words.
        auto r = std::vector<ModelLines>(size_t(count), ModelLines(size_t(lines), std::vector<uint16_t>(size_t(symbols))));
        for (auto& a : r)
            for (auto& l : a)
                f.read(reinterpret_cast<char*>(l.data()), std::streamsize(l.size() * 2));
        // A read past the end sets the stream's fail state, so a missing or too short output is
        // reported here.
        EXPECT_TRUE(bool(f)) << op;
        return r;
    }

    std::string m_Python, m_In, m_Out;
};

// Pictures in containers (0 bytes, 1 packed 10 bits, 2 words) and back.
std::vector<uint8_t> Put(const ModelLines& p, int c)
{
    // Takes the width from the first line, so the picture must not be empty and its lines must be
    // equally long. Lines are stored without gaps.
    const int S = int(p[0].size());
    const int64_t lb = Zod1_0::MxLines::LineBytes(c, S);
    std::vector<uint8_t> b(size_t(lb) * p.size());
    for (size_t i = 0; i < p.size(); i++)
        Zod1_0::MxLines::WriteLine(c, &b[i * size_t(lb)], p[i].data(), S);
    return b;
}

// The reverse of Put; N and S must describe the picture exactly, as the bytes hold no dimensions.
ModelLines Get(const std::vector<uint8_t>& b, int c, int N, int S)
{
    const int64_t lb = Zod1_0::MxLines::LineBytes(c, S);
    auto p = ModelLines(size_t(N), std::vector<uint16_t>(size_t(S)));
    for (int i = 0; i < N; i++)
        Zod1_0::MxLines::ReadLine(c, &b[size_t(i) * size_t(lb)], p[i].data(), S);
    return p;
}

TEST_F(MxTransformModel, LinkMappingsOfEveryClass)
{
    const int W = 3840, S = 2 * W, N = 16;
    const ModelLines pic = RandomLines(N, S, 1023, 31);
    // Each link carries a quarter of the 16 x 7680 symbols: 8 lines of 3840 for the first four
    // cases, 16 lines of 1920 for the sdi ones.
    const struct
    {
        const char* op;
        int linkLines, linkSymbols, container;
        void (MxTransform::*split)(const KyPlaneDesc&, KyPlaneDescs&) const;
    } cases[] = {
        {"2si", N / 2, S / 2, 2, &MxTransform::S425Split_422Uyvy_16B},
        {"2si", N / 2, S / 2, 1, &MxTransform::S425Split_422Uyvy_10B},
        {"square", N / 2, S / 2, 2, &MxTransform::S425BSplit_422Uyvy_16B},
        {"square", N / 2, S / 2, 1, &MxTransform::S425BSplit_422Uyvy_10B},
        {"sdi", N, S / 4, 2, &MxTransform::S425SplitSdi_422Uyvy_16B},
        {"sdi", N, S / 4, 1, &MxTransform::S425SplitSdi_422Uyvy_10B},
    };
    for (const auto& c : cases)
    {
        // The model runs once per case, outside the class loop, so all classes are held to one
        // result and the process is not started again for each.
        const std::vector<ModelLines> want = Model(c.op, pic, 4, c.linkLines, c.linkSymbols);
        std::vector<uint8_t> frame = Put(pic, c.container);
        for (MxTransform::Isa isa : RunnableIsas())
        {
            SCOPED_TRACE(testing::Message() << c.op << ", container " << c.container << ", class " << isa);
            std::unique_ptr<MxTransform> t(MxTransform::NewInstance(isa));
            const int64_t lb = Zod1_0::MxLines::LineBytes(c.container, c.linkSymbols);
            std::vector<std::vector<uint8_t>> links(4, std::vector<uint8_t>(size_t(lb) * c.linkLines));
            // The descriptors point into links, which must keep its size and storage until the
            // results are read back.
            KyPlaneDescs ld;
            for (auto& l : links)
                ld.push_back(KyPlaneDesc(l.data(), c.linkSymbols, c.linkLines));
            ((*t).*c.split)(KyPlaneDesc(frame.data(), S, N), ld);
            for (int l = 0; l < 4; l++)
                EXPECT_TRUE(Get(links[l], c.container, c.linkLines, c.linkSymbols) == want[l]) << "link " << l;
        }
    }
}

TEST_F(MxTransformModel, FieldsBobBlendAndDownscaling)
{
    const int W = 1920, S = 2 * W, N = 16;
    // Only the best class for this CPU is used here, unlike the link mappings above.
    std::unique_ptr<MxTransform> t(MxTransform::NewInstance(MxTransform::BestIsa(CpuInfo())));
    for (int c : {0, 1, 2})
    {
        SCOPED_TRACE(testing::Message() << "container " << c);
        // Bytes hold 8-bit values; packed 10 bits and 16-bit words both carry 10-bit ones.
        const int top = c == 0 ? 255 : 1023;
        const ModelLines pic = RandomLines(N, S, unsigned(top), uint32_t(40 + c));
        std::vector<uint8_t> frame = Put(pic, c);
        const KyPlaneDesc in(frame.data(), S, N);
        const KyMxPixelFormat fmt = Zod1_0::MxLines::UyvyFormat(c);

        // field 0 holds the even lines
        const std::vector<ModelLines> f = Model("fields", pic, 2, N / 2, S);
        std::vector<uint8_t> f0(frame.size() / 2), f1(frame.size() / 2);
        KyPlaneDescs fd{KyPlaneDesc(f0.data(), S, N / 2), KyPlaneDesc(f1.data(), S, N / 2)};
        t->UnWeave_2SymPerPixel(in, fmt, fd);
        EXPECT_TRUE(Get(f0, c, N / 2, S) == f[0] && Get(f1, c, N / 2, S) == f[1]);

        for (int factor : {2, 4})
        {
            const std::vector<ModelLines> want = Model(factor == 2 ? "scale2" : "scale4", pic, 1, N / factor, S / factor);
            std::vector<uint8_t> out(size_t(Zod1_0::MxLines::LineBytes(c, S / factor)) * (N / factor));
            const KyPlaneDesc o(out.data(), S / factor, N / factor);
            typedef void (MxTransform::*Op)(const KyPlaneDesc&, const KyPlaneDesc&) const;
            // Rows follow the container c and columns the factor: factor / 4 is 0 for 2 and 1 for
            // 4.
            const Op ops[3][2] = {{&MxTransform::Scale2X422Uyvy_8B, &MxTransform::Scale4X422Uyvy_8B},
                                  {&MxTransform::Scale2X422Uyvy_10B, &MxTransform::Scale4X422Uyvy_10B},
                                  {&MxTransform::Scale2X422Uyvy_16B, &MxTransform::Scale4X422Uyvy_16B}};
            ((*t).*ops[c][factor / 4])(in, o);
            EXPECT_TRUE(Get(out, c, N / factor, S / factor) == want[0]) << "downscale by " << factor;
        }
        if (c == 2)
            continue;  // bob and blend: 8 and 10 bits

        // The first eight lines of the picture serve as a field of their own, and the model makes
        // sixteen lines of them.
        const ModelLines field0(pic.begin(), pic.begin() + N / 2);
        const std::vector<ModelLines> bob = Model("bob", field0, 1, N, S);
        std::vector<uint8_t> out(frame.size());
        KyPlaneDescs only0{KyPlaneDesc(f0.data(), S, N / 2), KyPlaneDesc(f1.data(), S, N / 2)};
        std::vector<uint8_t> src0 = Put(field0, c);
        // Replaces the unwoven field by the model's input, so that both sides bob the same lines.
        // Field 1 stays as a filled plane.
        only0[0].m_pBuf = src0.data();
        if (c == 0)
            t->Bob_422Uyvy_8B(only0, KyPlaneDesc(out.data(), S, N));
        else
            t->Bob_422Uyvy_10B(only0, KyPlaneDesc(out.data(), S, N));
        EXPECT_TRUE(Get(out, c, N, S) == bob[0]) << "bob";

        // blend of the two halves of the picture as fields
        const std::vector<ModelLines> blend = Model("blend", pic, 1, N, S, std::to_string(top));
        std::vector<uint8_t> a = Put(ModelLines(pic.begin(), pic.begin() + N / 2), c);
        std::vector<uint8_t> b = Put(ModelLines(pic.begin() + N / 2, pic.end()), c);
        KyPlaneDescs ab{KyPlaneDesc(a.data(), S, N / 2), KyPlaneDesc(b.data(), S, N / 2)};
        if (c == 0)
            t->Blend_422Uyvy_8B(ab, KyPlaneDesc(out.data(), S, N));
        else
            t->Blend_422Uyvy_10B(ab, KyPlaneDesc(out.data(), S, N));
        EXPECT_TRUE(Get(out, c, N, S) == blend[0]) << "blend";
    }
}

} // namespace
