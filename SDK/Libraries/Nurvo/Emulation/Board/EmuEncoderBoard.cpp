/*
 * Answers the driver's encoder-board request for one instance of the card. Load reads the board's
 * identity, timing and failures, and must come first, since it also sets the card pointer, journal
 * path and boot time used later. A DMA write lands in the board memory; a doorbell write makes the
 * memory take the structure image, and if it does, UpdateDataPlane carries the settings to the
 * multiplexer, the ffmpeg encoder and the card's receiver. The outcome waits as a pending answer
 * until a later read stores it in the command status word. Requests and source changes share this
 * state under m_Mutex.
 */
#include "Board/EmuEncoderBoard.h"

#include "Core/EmuCard.h"
#include "Core/EmuStatus.h"
#include "Core/EmuWire.h"
#include "Hal/OrbIoctl.h"
#include "Orb/EmuOrbCard.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

using EmuWire::Get;

namespace {

constexpr uint32_t DmaMagic = 0x1234;
// Nine 32-bit words, 9 x 4 = 36 bytes: the size of the array Dma copies them into.
constexpr size_t DmaHeader = 36;
// Neither answer is 0, so m_Answer can use 0 for "none pending".
constexpr uint32_t Taken = 0x2;
constexpr uint32_t Refused = 0x40000000u;

} // namespace

// Stops at the first bad value with error set and returns false. Values that need a check or share
// one string go through locals; the card pointer, journal path and boot time are set only after
// the last check.
bool EmuEncoderBoard::Load(EmuCard& card, const EmuSection& section, std::string& error)
{
    std::string firmware = "10.2.150";
    std::string shrink;
    std::string instances;
    std::string temperatures;
    if (!section.GetInt("sub-device", m_SubDvc, error) || !section.GetString("firmware", firmware, error) ||
        !section.GetString("date", m_Options.m_Date, error) || !section.GetInt("boot-ms", m_BootMs, error) ||
        !section.GetInt("boot-status", m_BootStatus, error) ||
        !section.GetInt("power-fail-after-ms", m_PowerFailMs, error) ||
        !section.GetInt("fan-fail-after-ms", m_FanFailMs, error) ||
        !section.GetBool("no-answer", m_NoAnswer, error) || !section.GetString("shrink", shrink, error) ||
        !section.GetString("duplicate", m_Options.m_DuplicateTag, error) ||
        !section.GetString("omit", m_Options.m_OmitTag, error) ||
        !section.GetString("magic", m_Options.m_Magic, error) || !section.GetString("instances", instances, error) ||
        !section.GetString("temperatures", temperatures, error) ||
        !section.GetString("debug", m_Debug, error))
        return false;
    if (m_SubDvc < 0 || m_SubDvc >= card.NumInstances())
    {
        error = section.Where() + ": \"sub-device\" names an instance";
        return false;
    }
    int major = 0, minor = 0, bugfix = 0;
    // The count of numbers read decides what was given: "10.2" gives 2, so the bugfix becomes 0.
    // Text without a leading number gives 0 and empty text a negative count; both are refused.
    const int parts = std::sscanf(firmware.c_str(), "%d.%d.%d", &major, &minor, &bugfix);
    if (parts < 1 || major < 0 || minor < 0 || bugfix < 0)
    {
        error = section.Where() + ": \"firmware\" is MAJOR.MINOR.BUGFIX";
        return false;
    }
    m_Options.m_Major = major;
    m_Options.m_Minor = parts > 1 ? minor : 0;
    m_Options.m_Bugfix = parts > 2 ? bugfix : 0;
    if (!shrink.empty())
    {
        // The tag ends at the first white space and the number follows; anything after the number
        // is not looked at.
        std::istringstream in(shrink);
        if (!(in >> m_Options.m_ShrinkTag >> m_Options.m_ShrinkBytes) || m_Options.m_ShrinkBytes < 0 ||
            m_Options.m_ShrinkBytes > 1024)
        {
            error = section.Where() + ": \"shrink\" is TAG BYTES";
            return false;
        }
    }
    if (!instances.empty())
    {
        std::istringstream in(instances);
        if (!(in >> m_Options.m_CountTag >> m_Options.m_Count) || m_Options.m_Count < 0)
        {
            error = section.Where() + ": \"instances\" is TAG COUNT";
            return false;
        }
    }
    if (!temperatures.empty())
    {
        std::istringstream in(temperatures);
        // 64 bits wide, so that a value above 32 bits is refused below instead of being cut by the
        // cast.
        int64_t t1 = -1, t2 = -1;
        if (!(in >> t1 >> t2) || t1 < 0 || t2 < 0 || t1 > 0xFFFFFFFFll || t2 > 0xFFFFFFFFll)
        {
            error = section.Where() + ": \"temperatures\" is T1 T2";
            return false;
        }
        m_Options.m_Temperature1 = static_cast<uint32_t>(t1);
        m_Options.m_Temperature2 = static_cast<uint32_t>(t2);
    }
    if (m_BootMs < 0)
    {
        error = section.Where() + ": \"boot-ms\" is not negative";
        return false;
    }
    m_pCard = &card;
    m_JournalPath = card.Dir() + "/encoder-board-" + card.Name() + ".journal";
    // The memory is built from the options, so this has to follow all the parsing above.
    m_Memory.Reset(m_Options);
    m_BootStart = Clock::now();
    return true;
}

// Counts from Load or the last Reboot on the steady clock, so a change of the host's time does not
// move the boot.
int64_t EmuEncoderBoard::MsSinceBoot() const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_BootStart).count();
}

// Opens the file for appending and closes it again within the call, so earlier lines stay and a
// reader can see the new ones once the call returns.
void EmuEncoderBoard::Journal(const std::vector<std::string>& lines)
{
    std::ofstream out(m_JournalPath, std::ios::app);
    for (const std::string& line : lines)
        out << line << '\n';
}

// Walks the public ports from number 1 until the card has no more and returns the first one of
// this instance with the "AVENC" capability. A card of another kind leaves orb null and gives no
// port, so a port that is not null means that orb can be used.
const EmuPort* EmuEncoderBoard::EncoderPort(EmuOrbCard*& orb) const
{
    orb = dynamic_cast<EmuOrbCard*>(m_pCard);
    for (int number = 1; orb != nullptr && orb->PublicPort(number) != nullptr; ++number)
    {
        const EmuPort* port = orb->PublicPort(number);
        if (port->m_SubDvc == m_SubDvc && port->m_Caps.count("AVENC") != 0)
            return port;
    }
    return nullptr;
}

std::vector<int> EmuEncoderBoard::SelectedPairs() const
{
    // The selector is register 12 of the encoder port's REGISTERS_FWB block:
    // entry k in bits 8 + 3k to 10 + 3k.
    std::vector<int> pairs;
    EmuOrbCard* orb = nullptr;
    const EmuPort* port = EncoderPort(orb);
    if (port == nullptr)
        return pairs;
    auto block = port->m_Properties.find("REGISTERS_FWB");
    int64_t base = 0;
    std::shared_ptr<EmuRegisterWindow> window = orb->Window(m_SubDvc);
    if (block == port->m_Properties.end() || !EmuParseInt(block->second, base) || base < 0 || !window)
        return pairs;
    // Example: the word 0x00000100 has 1 in bits 8 to 10, so the first slot pair takes input pair
    // 1, which is channels 2 and 3. An empty list, returned above when the selector cannot be
    // found, makes the encoder route each slot pair straight through.
    const uint32_t word = window->Peek(static_cast<uint32_t>(base) + 12);
    for (int k = 0; k < 8; ++k)
        pairs.push_back(static_cast<int>((word >> (8 + 3 * k)) & 7));
    return pairs;
}

// Runs on each DMA read outside the doorbell, just before the bytes are copied; between reads the
// counters in the memory stand still.
void EmuEncoderBoard::RefreshStatus()
{
    // Captured: what the encoder took in; encoded: what left the multiplexer.
    const EmuEncoderFfmpeg::Counts c = m_Encoder->GetCounts();
    m_Memory.SetStatus("VCP", 0, "NUM_FRAMES", static_cast<uint32_t>(c.m_VideoFrames));
    m_Memory.SetStatus("VEN", 0, "NUM_FRAMES",
                       static_cast<uint32_t>(m_Mux->PesSent(static_cast<int>(m_Memory.Field("VEN", 0, "PID")))));
    // The 64-bit count is split over two words: 5,000,000,000 bytes give 1 in the high word and
    // 705,032,704 in the low one.
    m_Memory.SetStatus("VEN", 0, "NUM_BYTES_H", static_cast<uint32_t>(c.m_VideoBytes >> 32));
    m_Memory.SetStatus("VEN", 0, "NUM_BYTES_L", static_cast<uint32_t>(c.m_VideoBytes));
    m_Memory.SetStatus("TMX", 0, "NUM_BYTES", static_cast<uint32_t>(m_Mux->Bytes()));
    for (int i = 0; i < 8; ++i)
    {
        // One audio frame a PES.
        const bool on = m_Memory.Field("AEN", i, "ENCODER_TYPE") != 0;
        // The multiplexer counts by PID, so the current PID field picks the counter; an encoder
        // that is off shows 0 whatever its PID field holds.
        const int pid = static_cast<int>(m_Memory.Field("AEN", i, "PID"));
        m_Memory.SetStatus("AEN", i, "NUM_FRAMES", on ? static_cast<uint32_t>(m_Mux->PesSent(pid)) : 0);
        m_Memory.SetStatus("AEN", i, "NUM_SAMPS", on ? static_cast<uint32_t>(m_Mux->SamplesSent(pid)) : 0);
    }
}

// Needs m_Mutex held. The multiplexer object stays the same, so the receiver's feed and the source
// callback remain valid, and m_Fed and m_Watching keep their values.
void EmuEncoderBoard::Reboot()
{
    // Stopping first ends the reader thread, so it cannot queue or count anything after the reset
    // below. Start does not clear the encoder's counts, so a new object replaces the old one.
    m_Encoder->Stop();
    m_Encoder = std::make_unique<EmuEncoderFfmpeg>(m_Mux);
    m_EncoderArgs.clear();
    m_Mux->ResetCounts();
    m_Memory.Reset(m_Options);
    m_BootStart = Clock::now();
    m_Answer = 0;
    Journal({"reboot"});
    // Comes last because it reads the state and fields of the memory just reset.
    UpdateDataPlane();
}

// Needs m_Mutex held and must not lock it again, as the mutex is not recursive. It can be run
// after any change: the multiplexer is configured anew each time, while the encoder restarts only
// if it has ended or its arguments differ.
void EmuEncoderBoard::UpdateDataPlane()
{
    const int state = m_Memory.State();
    const EmuEncoderMux::Mode mode = state == EmuEncoderMemory::RUNNING ? EmuEncoderMux::RUNNING
                                     : state == EmuEncoderMemory::HOLD  ? EmuEncoderMux::HOLDING
                                                                         : EmuEncoderMux::OFF;
    EmuEncoderMux::Config config;
    config.m_Rate = m_Memory.Field("TMX", 0, "BITRATE");
    config.m_PatItvMs = static_cast<int>(m_Memory.Field("TMX", 0, "PAT_ITV"));
    config.m_TsId = static_cast<int>(m_Memory.Field("TMX", 0, "TS_ID"));
    config.m_PmtPid = static_cast<int>(m_Memory.Field("TPG", 0, "PMT_PID"));
    config.m_PcrPid = static_cast<int>(m_Memory.Field("TPG", 0, "PCR_PID"));
    config.m_PmtItvMs = static_cast<int>(m_Memory.Field("TPG", 0, "PMT_ITV"));
    config.m_PcrItvMs = static_cast<int>(m_Memory.Field("TPG", 0, "PCR_ITV"));
    EmuEncoderMux::Stream video;
    video.m_Pid = static_cast<int>(m_Memory.Field("VEN", 0, "PID"));
    // 0x1B is H.264 and 0x02 MPEG-2 video in the PMT; the test on ENC_TYPE matches the one that
    // picks the video codec in the ffmpeg arguments.
    video.m_StreamType = m_Memory.Field("VEN", 0, "ENC_TYPE") == 0 ? 0x1B : 0x02;
    config.m_Streams.push_back(video);
    for (int i = 0; i < 8; ++i)
    {
        // Type 0 means off. The list of ffmpeg services skips by the same test, so the PMT and the
        // encoder's outputs name the same audio encoders.
        if (m_Memory.Field("AEN", i, "ENCODER_TYPE") == 0)
            continue;
        EmuEncoderMux::Stream audio;
        audio.m_Pid = static_cast<int>(m_Memory.Field("AEN", i, "PID"));
        audio.m_StreamType = EmuEncoderFfmpeg::StreamType(EmuEncoderFfmpeg::CodecOf(m_Memory, i), audio.m_Descriptors);
        config.m_Streams.push_back(audio);
    }
    // The PIDs are set here before the encoder below can start to queue packets on them.
    m_Mux->Configure(config, mode);
    // The encoder runs while the board does, restarted when what it is
    // told changes.
    EmuOrbCard* orb = nullptr;
    const EmuPort* port = EncoderPort(orb);
    // Registered once, as soon as a port is found. The callback takes the mutex itself, so it must
    // not run on a thread that already holds it, and the board must outlive it.
    if (port != nullptr && !m_Watching)
    {
        // A new source takes effect at once, without a structure.
        orb->OnEndecSource([this]() {
            std::lock_guard<std::mutex> guard(m_Mutex);
            UpdateDataPlane();
        });
        m_Watching = true;
    }
    // The driver's source 1 is source port 2.
    const int source = port != nullptr && orb->EndecSource(port->m_SubDvc, port->m_DriverPort) == 1 ? 2 : 1;
    std::vector<EmuEncoderFfmpeg::Service> services;
    // Fills services along with the arguments; Start needs the two from the same call.
    const std::vector<std::string> args = EmuEncoderFfmpeg::Arguments(m_Memory, source, SelectedPairs(), services);
    if (mode != EmuEncoderMux::RUNNING)
    {
        m_Encoder->Stop();
        m_EncoderArgs.clear();
    }
    else if (!m_Encoder->Running() || args != m_EncoderArgs)
    {
        std::string error;
        m_EncoderArgs = args;
        if (!m_Encoder->Start(m_Memory, services, args, error))
        {
            // A failed start does not turn a command into a refusal: the image is already taken,
            // and the cause shows in the error text and the journal.
            m_Memory.SetErrorText(error);
            Journal({error});
        }
    }
    if (mode == EmuEncoderMux::OFF || m_Fed)
        return;
    // The receiver of the encoder port takes the stream from the first run.
    if (port == nullptr)
        return;
    // Without a receiver m_Fed stays false, so the next update tries again. Once set, the feed is
    // not touched any more, even when the board stops.
    if (EmuOrbMemless* receiver = orb->Memless(port->m_SubDvc, port->m_DriverPort))
    {
        receiver->SetFeed(m_Mux);
        m_Fed = true;
    }
}

// Needs m_Mutex held. Returns a status and leaves reply alone when the request is malformed. A
// write must have the exact length, so 4 bytes of data make a command of 40; for a read, bytes
// after the header are ignored.
int EmuEncoderBoard::Dma(const uint8_t* command, size_t length, std::vector<uint8_t>& reply)
{
    if (length < DmaHeader)
        return EMU_ST_INVALID_ARG;
    uint32_t w[9];
    // Copied out because the command need not be aligned for 32-bit access.
    std::memcpy(w, command, DmaHeader);
    const bool write = w[0] == 1;
    const uint32_t address = w[2];
    const uint32_t count = w[3];
    if ((w[0] != 0 && w[0] != 1) || w[1] != DmaMagic || (write && length != DmaHeader + count))
        return EMU_ST_INVALID_ARG;
    // Handled ahead of the range check; the value is not stored in the board memory.
    if (write && address == EmuEncoderMemory::Doorbell)
    {
        if (count != 4)
            return EMU_ST_INVALID_ARG;
        uint32_t bell = 0;
        // On a little-endian host the bytes 00 00 00 03 read as 0x03000000. Any other value is
        // acknowledged below without effect.
        std::memcpy(&bell, command + DmaHeader, 4);
        // The word arrives as the board reads it: big-endian 3.
        if (bell == 0x03000000u)
        {
            std::string error;
            std::vector<std::string> journal;
            const bool taken = m_Memory.TakeImage(error, journal);
            if (!taken)
                m_Memory.SetErrorText(error);
            Journal(journal);
            if (taken)
                UpdateDataPlane();
            // Only noted here; a read at least 3 ms later puts it in the status word, so the
            // driver has to poll as with a board that takes time.
            m_Answer = taken ? Taken : Refused;
            m_AnswerAt = Clock::now() + std::chrono::milliseconds(3);
        }
        reply.assign(command, command + DmaHeader);
        return 0;
    }
    // Compared by subtraction, since a 32-bit sum could wrap: address 0x10 with count 0xFFFFFFF8
    // adds up to 8 and would pass.
    if (address > EmuEncoderMemory::Size || count > EmuEncoderMemory::Size - address)
        return EMU_ST_INVALID_ARG;
    std::vector<uint8_t>& bytes = m_Memory.Bytes();
    const uint32_t status = EmuEncoderMemory::CommandArea + 12;
    if (write)
    {
        std::memcpy(&bytes[address], command + DmaHeader, count);
        // Only a write over all four bytes of the status word drops a pending answer, so that the
        // old answer cannot be taken for that of the new command.
        if (address <= status && address + count >= status + 4)
            m_Answer = 0;   // a new command begins
        reply.assign(command, command + DmaHeader);
        return 0;
    }
    // The answer is stored once and then forgotten, so later reads do not overwrite the word. With
    // m_NoAnswer it stays pending and the word keeps what was last written.
    if (m_Answer != 0 && !m_NoAnswer && Clock::now() >= m_AnswerAt)
    {
        m_Memory.SetWord(status, m_Answer);
        m_Answer = 0;
    }
    // Has to come before the copy, so that the reply carries the current counters.
    RefreshStatus();
    reply.assign(bytes.begin() + address, bytes.begin() + address + count);
    reply.insert(reply.end(), command, command + DmaHeader);
    return 0;
}

// Returns false when the request is not for this board's instance, and true once it is, with
// failures reported through result.
bool EmuEncoderBoard::Request(EmuOpenFile& file, unsigned long code, void* argument, int& result)
{
    if (code != ORB_IOCTL_VEXOR_CMD || argument == nullptr || file.Instance() != m_SubDvc)
        return false;
    EmuRequest req;
    req.m_pFile = &file;
    req.m_Code = ORB_IOCTL_VEXOR_CMD;
    req.m_pBuf = static_cast<uint8_t*>(argument);
    req.m_Header = true;
    int failure = 0;
    if (!req.Start(true, failure) || req.NeedIn(sizeof(_OrbIoctlCmdHdr)) != 0)
    {
        result = failure != 0 ? failure : EmuFail(EMU_ST_INVALID_ARG);
        return true;
    }
    // Held to the end of the request, reply included, so a source change cannot alter the memory
    // halfway.
    std::lock_guard<std::mutex> guard(m_Mutex);
    std::vector<uint8_t> reply;
    switch (Get<uint32_t>(req.m_In, 0))
    {
    case ORB_VEXOR_CMD_SEND_COMMAND:
    case ORB_VEXOR_CMD_DEBUG_READ:
    {
        // The two commands differ in layout: a send has the command length at byte 8 and the room
        // at byte 12, a debug read has the room at byte 8.
        const bool send = Get<uint32_t>(req.m_In, 0) == ORB_VEXOR_CMD_SEND_COMMAND;
        if (int status = req.NeedIn(send ? sizeof(_OrbIoctlVexorSendInput) : 16))
        {
            result = EmuFail(status);
            return true;
        }
        const int32_t commandLength = send ? Get<int32_t>(req.m_In, 8) : 0;
        const int32_t room = Get<int32_t>(req.m_In, send ? 12 : 8);
        // The signs are tested first, because a negative length cast to size_t would become a huge
        // one.
        if (commandLength < 0 || room < 0 ||
            (send && req.NeedIn(sizeof(_OrbIoctlVexorSendInput) + static_cast<size_t>(commandLength)) != 0))
        {
            result = EmuFail(EMU_ST_INVALID_ARG);
            return true;
        }
        std::vector<uint8_t> data;
        if (send)
        {
            if (int status = Dma(req.m_In.data() + sizeof(_OrbIoctlVexorSendInput),
                                 static_cast<size_t>(commandLength), data))
            {
                result = EmuFail(status);
                return true;
            }
        }
        else
            data.assign(m_Debug.begin(), m_Debug.end());
        // A read of 64 bytes gives 64 + 36 = 100 bytes; with room for 40, the first 40 are
        // returned and the length word says 40.
        if (data.size() > static_cast<size_t>(room))
            data.resize(static_cast<size_t>(room));
        EmuWire::Put<int32_t>(reply, 0, static_cast<int32_t>(data.size()));
        reply.insert(reply.end(), data.begin(), data.end());
        break;
    }
    case ORB_VEXOR_CMD_STATUS:
    {
        const int64_t ms = MsSinceBoot();
        const bool booted = ms >= m_BootMs;
        const int32_t status = booted ? m_BootStatus : 0;
        // The failure delays count from the end of the boot: with boot-ms 200 and a delay of 500,
        // the counter turns 1 at 700 ms. A negative delay, the default, turns the failure off.
        const int32_t a = booted && m_PowerFailMs >= 0 && ms - m_BootMs >= m_PowerFailMs ? 1 : 0;
        const int32_t b = booted && m_FanFailMs >= 0 && ms - m_BootMs >= m_FanFailMs ? 1 : 0;
        for (int32_t word : {status, a, b, 0})
            EmuWire::Put<int32_t>(reply, reply.size(), word);
        break;
    }
    case ORB_VEXOR_CMD_REBOOT:
        // The reply stays empty, and the boot status reads 0 again until boot-ms has passed.
        Reboot();
        break;
    default:
        result = EmuFail(EMU_ST_NOT_SUPPORTED);
        return true;
    }
    result = EmuFail(req.Reply(reply.data(), reply.size()));
    return true;
}
