// Adds, reads back and deletes SDI ancillary packets through the installed
// library, as an application built against it does, on the emulated SDI
// matrix card (ORB-2188) of a card description in which port 2 is an output
// that feeds input 3:
//
//   output 5 --> input 1 = row 0 of an SDI matrix, with output 2 --> input 3
//
// Output 5 sends two VANC packets with every frame: one without a line,
// which must go on the first VANC line, and one on line 12 that tells the
// frame. The matrix row reads both back from its input, deletes the first
// and passes the frame on; input 3 receives the frames without it.
//
//   NURVO_EMULATION=<dir with that cards.ini> AncPackets
#include "Nurvo.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr long long MatrixCard = 4702188000019;
constexpr int Vanc = 4;
constexpr int Luma = 2;
constexpr int PlacedDid = 0x61, MarkerDid = 0x62, Sdid = 0x01;
constexpr int MarkerLine = 12;
constexpr int Words = 40;

// The user words of a packet of a frame: its 16-bit number in the first
// two words, then a pattern of it, all with parity.
std::vector<uint16_t> UserWords(long long frame, int did)
{
    std::vector<uint16_t> words;
    for (int i = 0; i < Words; ++i)
    {
        const int byte = static_cast<int>(i < 2 ? frame >> (8 * i) : frame * 5 + did + i) & 0xFF;
        int ones = 0;
        for (int b = 0; b < 8; ++b)
            ones += (byte >> b) & 1;
        words.push_back(static_cast<uint16_t>(byte | (ones & 1) << 8 | ((ones & 1) ^ 1) << 9));
    }
    return words;
}

bool Check(bool ok, const char* what, long long frame = -1)
{
    if (!ok)
        std::fprintf(stderr, "AncPackets: %s (frame %lld)\n", what, frame);
    return ok;
}

bool Failed(NURVO_RESULT result, const char* what)
{
    if (result == NURVO_OK)
        return false;
    std::fprintf(stderr, "AncPackets: %s: %s\n", what, NurvoResult2Str(result));
    return true;
}

// The packet of a DID on a frame of an input; false when there is none.
bool Received(KyFrameBuffer& input, long long frame, int did, AncPacket& packet)
{
    AncPacket found[2];
    int count = 2;
    const NURVO_RESULT result = input.AncGetPacket(frame, did, Sdid, found, count, Vanc, Luma);
    if (result != NURVO_OK || count != 1)
        return false;
    packet = found[0];
    return true;
}

// Whether a received packet holds the words sent for a frame.
bool Holds(const AncPacket& packet, long long frame, int did)
{
    const std::vector<uint16_t> words = UserWords(frame, did);
    if (packet.m_NumUserWords != Words || packet.m_pUserWords == nullptr)
        return false;
    for (int i = 0; i < Words; ++i)
        if (packet.m_pUserWords[i] != words[static_cast<size_t>(i)])
            return false;
    return true;
}

// The frame a marker packet tells.
long long FrameOf(const AncPacket& marker)
{
    return (marker.m_pUserWords[0] & 0xFF) | (marker.m_pUserWords[1] & 0xFF) << 8;
}

} // namespace

int main()
{
    KyDevice device;
    if (Failed(device.AttachToSerial(MatrixCard), "attach the matrix card"))
        return 1;
    KyFrameBuffer output, reader;
    KySdiMatrix matrix;
    int rows = 0;
    if (Failed(output.AttachToOutput(&device, 5, 0), "attach output 5") ||
        Failed(reader.AttachToInput(&device, 3), "attach input 3") ||
        Failed(matrix.Attach(&device, rows), "attach the matrix"))
        return 1;
    KyFrameBuffer& row = matrix.Row(0);
    if (Failed(row.AttachToInput(&device, 1), "attach input 1 to the row") ||
        Failed(row.AttachToOutput(&device, 2, 3), "attach output 2 to the row") ||
        Failed(output.Start(true), "start output 5") || Failed(reader.Start(true), "start input 3") ||
        Failed(matrix.Start(true), "start the matrix"))
        return 1;

    bool ok = true;
    int readBack = 0, passedOn = 0;
    long long nextOut = -1, nextRow = -1, nextIn = -1;
    for (int round = 0; ok && round < 40 && (readBack < 3 || passedOn < 3); ++round)
    {
        long long first = 0, last = 0;
        // Output 5: both packets in every frame of its window.
        ok = !Failed(output.WaitFrame(first, last), "wait for output 5");
        for (long long frame = nextOut < 0 ? last - 1 : nextOut; ok && frame <= last; ++frame)
        {
            if (frame <= first)
                continue;
            const std::vector<uint16_t> placed = UserWords(frame, PlacedDid);
            const std::vector<uint16_t> marked = UserWords(frame, MarkerDid);
            AncPacket noLine, marker;
            ok = !Failed(noLine.Create(placed.data(), Words), "create a packet") &&
                 !Failed(marker.Create(marked.data(), Words), "create a packet");
            noLine.m_Did = PlacedDid;
            noLine.m_SdidOrDbn = Sdid;
            marker.m_Did = MarkerDid;
            marker.m_SdidOrDbn = Sdid;
            marker.m_Line = MarkerLine;
            ok = ok && !Failed(output.AncAddPacket(frame, noLine, Vanc, Luma), "add a packet without a line") &&
                 Check(noLine.m_Line == 1, "the packet without a line is not placed on line 1", frame) &&
                 !Failed(output.AncAddPacket(frame, marker, Vanc, Luma), "add a packet on a line") &&
                 !Failed(output.AncCommit(frame), "commit a frame of output 5");
        }
        nextOut = last + 1;

        // The row: reads both back, deletes the one placed and passes the
        // frame on, in the matrix's window (the frames its outputs have yet
        // to play).
        ok = ok && !Failed(matrix.WaitFrame(first, last), "wait for the matrix");
        for (long long frame = nextRow < 0 ? last : std::max(nextRow, first); ok && frame <= last; ++frame)
        {
            AncPacket marker, placed;
            if (Received(row, frame, MarkerDid, marker))
            {
                const long long sent = FrameOf(marker);
                ok = Check(Holds(marker, sent, MarkerDid) && marker.m_Line == MarkerLine,
                           "the row received a wrong marker", frame) &&
                     Check(Received(row, frame, PlacedDid, placed), "the row did not receive the placed packet", frame) &&
                     Check(Holds(placed, sent, PlacedDid) && placed.m_Line == 1,
                           "the row received the placed packet wrong", frame) &&
                     !Failed(row.AncDelPacket(frame, PlacedDid, Sdid, 1, -1, Vanc, Luma, 2), "delete a packet");
                readBack += ok ? 1 : 0;
            }
            ok = ok && !Failed(row.AncCommit(frame), "commit a frame of the row");
        }
        nextRow = last + 1;

        // Input 3: the frames the row passed on, without the deleted packet.
        ok = ok && !Failed(reader.WaitFrame(first, last), "wait for input 3");
        for (long long frame = nextIn < 0 ? last : std::max(nextIn, first); ok && frame <= last; ++frame)
        {
            AncPacket marker, placed;
            if (!Received(reader, frame, MarkerDid, marker))
                continue;
            ok = Check(Holds(marker, FrameOf(marker), MarkerDid), "input 3 received a wrong marker", frame) &&
                 Check(!Received(reader, frame, PlacedDid, placed), "the deleted packet was passed on", frame);
            passedOn += ok ? 1 : 0;
        }
        nextIn = last + 1;
    }
    ok = ok && Check(readBack >= 3, "the row read fewer than three frames back") &&
         Check(passedOn >= 3, "input 3 received fewer than three frames from the row");
    matrix.Start(false);
    reader.Start(false);
    output.Start(false);
    if (ok)
        std::printf("AncPackets: %d frames read back with their packets, %d passed on without the deleted one\n",
                    readBack, passedOn);
    return ok ? 0 : 1;
}
