// The inputs of the emulated memoryless SDI card /dev/KyPcie4 for the tests
// of the receive channel, the input stage and the input rows: the card with
// the video clock and stream alignment a test asks for, and input files of
// coded frames (synthetic pictures, or FFmpeg's).
#ifndef NURVO_MATRIXMEMORYLESS_TESTS_MXMEMLESSINPUTRIG_H
#define NURVO_MATRIXMEMORYLESS_TESTS_MXMEMLESSINPUTRIG_H

#include "DefaultCards.h"
#include "EmulationFixture.h"
#include "SdiCodedFiles.h"
#include "Matrix/MxPortImpl.h"
#include "Nurvo.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

constexpr const char* KyPcie4Path = "/dev/KyPcie4";

// A slowed video clock for the tests that run the card's frames through a
// process: the factor, and an eighth of it in the sanitized build (whose
// conversions are many times slower), so that the process keeps up on a
// loaded machine.
inline std::string MemlessClock(double factor)
{
#if defined(__SANITIZE_ADDRESS__)
    factor /= 8;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    factor /= 8;
#endif
#endif
    return std::to_string(factor);
}

inline MxVidStdPropsSdi MemlessProps(int code, int linkStd = -1)
{
    return MxVidStdPropsSdi(KyVideoStandard{code, 0}, linkStd);
}

// The picture size of a standard.
inline void MemlessPictureSize(const MxVidStdPropsSdi& props, int& width, int& height)
{
    const int scale = props.Is4k() ? 2 : 1;
    width = props.m_FrameProps.LineNumSymbolsVideo() / 2 * scale;
    height = props.m_FrameProps.NumLinesVideo(3) * scale;
}

inline std::vector<uint8_t> MemlessV210(const Yuv422p10Picture& picture)
{
    return V210Of(picture);
}

// The packets of test frame i: two of DID 0x50 SDID 0x01 on VANC line 12
// (32 words: the frame index, then a pattern) and one of DID 0x51 SDID 0x02
// in the HANC of line 12.
inline std::vector<SdiAncPacket> MemlessTestPackets(int frame)
{
    std::vector<SdiAncPacket> packets;
    for (int k = 0; k < 2; ++k)
    {
        SdiAncPacket p;
        p.m_Did = 0x50;
        p.m_Sdid = 0x01;
        p.m_Line = 12;
        p.m_Position = 40 * k;
        p.m_Words.push_back(SdiAncWord(frame & 0xFF));
        p.m_Words.push_back(SdiAncWord(frame >> 8));
        for (int w = 2; w < 32; ++w)
            p.m_Words.push_back(SdiAncWord(w * 5 + k));
        packets.push_back(p);
    }
    SdiAncPacket h;
    h.m_Did = 0x51;
    h.m_Sdid = 0x02;
    h.m_Line = 12;
    h.m_Hanc = true;
    h.m_Position = 100;
    for (int w = 0; w < 10; ++w)
        h.m_Words.push_back(SdiAncWord(0xA0 + w + frame));
    packets.push_back(h);
    return packets;
}

// The card's memoryless inputs in a fresh emulation directory.
class MemlessInputFixture : public EmulationFixture
{
protected:
    // The default card set with the card's video clock and alignment (bits).
    void UseCard(const std::string& clock = "ideal", int alignmentBits = 128)
    {
        std::string cards = EmuControl::DefaultDescription();
        const size_t card = cards.find("kypcie2174");
        ASSERT_TRUE(ReplaceFirst(cards, "video-clock = real", "video-clock = " + clock, card));
        ASSERT_TRUE(ReplaceFirst(cards, "stream-alignment = 128",
                                 "stream-alignment = " + std::to_string(alignmentBits), card));
        WriteCards(cards);
        m_AlignmentBytes = alignmentBits / 8;
        ASSERT_EQ(NURVO_OK, m_Device.AttachToSerial(KyPcie4Serial));
    }
    void TearDown() override
    {
        EmuControl::SetRequestTap(nullptr);
        m_Device.Detach();
        EmulationFixture::TearDown();
    }

    // Writes the file of the pictures (each carrying the packets of
    // packets(i)) in the emulation directory.
    void WriteInput(const std::string& name, const MxVidStdPropsSdi& props,
                    const std::vector<Yuv422p10Picture>& pictures,
                    const std::function<std::vector<SdiAncPacket>(int)>& packets = nullptr)
    {
        ASSERT_TRUE(WriteSdiCodedFile(PathOf(name), props, m_AlignmentBytes, pictures, packets)) << name;
    }
    // Synthetic pictures of the standard.
    std::vector<Yuv422p10Picture> Pictures(const MxVidStdPropsSdi& props, int count)
    {
        int width = 0, height = 0;
        MemlessPictureSize(props, width, height);
        std::vector<Yuv422p10Picture> pictures;
        for (int i = 0; i < count; ++i)
            pictures.push_back(TestPicture(width, height, i));
        return pictures;
    }
    void SetInput(int port, const std::string& file, const std::string& ioStd)
    {
        std::string error;
        ASSERT_TRUE(EmuControl::SetKySdiInput(KyPcie4Path, port, file, ioStd, error)) << error;
    }
    // A port set of the card's ports with a standard.
    MxPortImpl Ports(const std::vector<int>& ports, int code, int linkStd = -1)
    {
        MxPortImpl set;
        for (int port : ports)
            set.AddPort(m_Device.m_pDevice, port, false, 0, 0);
        set.m_VidStd = KyVideoStandard{code, 0};
        set.m_LinkStd = linkStd;
        return set;
    }

    KyDevice m_Device;
    int m_AlignmentBytes = 16;
};

#endif // NURVO_MATRIXMEMORYLESS_TESTS_MXMEMLESSINPUTRIG_H
