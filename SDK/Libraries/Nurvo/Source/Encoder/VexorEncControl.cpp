/*
 * Drives an encoder board through the HAL, turning each access to board memory into a DMA request.
 * InitEncoder has to run first: it reads the board's directory and fills the command area, the
 * error area, m_Config, m_Channel and m_Hardware, on which the other operations rely. ApplyEncArgs
 * compares wanted settings with m_Config and sends the structures that differ, while SetEncState
 * sends commands through m_Channel; both use the handshake in VexorWriteConfig and update the
 * host's copy only after the board has accepted. GetStatistics rereads status parts on demand.
 * Results of board calls count as failures from 4096 upwards.
 */
#include "Encoder/VexorEncControl.h"

#include "Channels/ChannelFactory.h"
#include "Device/DeviceCodes.h"
#include "Hal/OrbHal.h"
#include "Xp/XpUtil.h"

#include <climits>
#include <cstdio>
#include <cstring>

using namespace DeviceCodes;

namespace {

constexpr unsigned DmaMagic = 0x1234;
// Nine 32-bit words, the size of the header that DmaRequest puts before the data. A reply is also
// this much longer than the data it carries.
constexpr int DmaHeader = 36;
// Largest configuration part in bytes. Discovery refuses a bigger one, so a structure taken from
// the board fits VexorWriteConfig.
constexpr int MaxImage = 1024;
constexpr int PieceSize = 128;
// Refused and Taken are bits of the board's answer in the word at offset 12 of the command area.
constexpr unsigned Refused = 0x40000000u;
constexpr unsigned Taken = 0x2;

// The bytes are made unsigned before the shift, since a byte of 0x80 or more shifted by 24 would
// not fit an int.
unsigned BigEndian(const unsigned char* p)
{
    return (unsigned(p[0]) << 24) | (unsigned(p[1]) << 16) | (unsigned(p[2]) << 8) | p[3];
}

// Lays the bytes out with the highest first whatever the host's order. 3 becomes 00 00 00 03 in
// memory, which a little-endian host sees as 0x03000000.
unsigned HostToBoard(unsigned v)
{
    unsigned char b[4] = {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                          static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
    unsigned w;
    std::memcpy(&w, b, 4);
    return w;
}

struct TagLimit
{
    const char* m_Tag;
    unsigned m_Max;
};
// How many structures of each tag ParseDirectory takes at most. The 8 for "AEN" matches the arrays
// of eight in GetStatistics, so raising it means changing both.
const TagLimit Limits[] = {
    {"264", 1}, {"ACP", 2}, {"AAC", 8}, {"AC3", 8}, {"AE3", 8}, {"AEN", 8}, {"DMD", 8},
    {"MPA", 8}, {"MP2", 1}, {"SYS", 1}, {"TMX", 1}, {"TPG", 1}, {"VCP", 1}, {"VEN", 1},
};

// The values must stay contiguous from TempEncoder to MuxNumBytes, because GetStatistics tests for
// its own ids by that range. GetSupportedStatistics repeats them as plain numbers.
enum StatId
{
    TempEncoder = 23,
    VideoStatus = 24,
    VidFramesCapt = 25,
    VidFramesEnc = 26,
    VidBytesEnc = 27,
    AudSamplesEnc = 28,
    AudFramesEnc = 29,
    MuxNumBytes = 30,
};

} // namespace

VexorEncControl::VexorEncControl(int port)
    : EncControl(port), m_AudioSelection(8, 0), m_ExtractModes(8, KY_AUD_EXTRACT_NONE)
{
}

// The qualified call runs the base class part alone, so destruction skips the reboot in this
// class's own UninitChannelDrvd.
VexorEncControl::~VexorEncControl()
{
    // The initialisation thread calls this class: it ends before the class does.
    EncControl::UninitChannelDrvd();
}

//.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-
// Board access

NURVO_RESULT VexorEncControl::DmaRequest(bool write, unsigned address, const unsigned char* in,
                                         unsigned char* out, int size)
{
    IOrbHal* orb = OrbHal();
    if (orb == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    // A size of 0 is allowed with null buffers. The upper bound of 16 MiB keeps the sums with the
    // header far inside an int.
    if (size < 0 || size > (1 << 24) || (size > 0 && (write ? in == nullptr : out == nullptr)))
        return NURVO_E_INVALID_ARG;
    // The header words go out in host order, unlike the data behind them, which callers supply in
    // board order.
    const unsigned words[9] = {write ? 1u : 0u, DmaMagic, address, static_cast<unsigned>(size), 0, 0, 0, 0, 0};
    const int commandSize = DmaHeader + (write ? size : 0);
    // Reading 4 bytes sends 36 and expects 40 back; writing 4 bytes sends 40 and expects 36 back.
    const int expected = write ? DmaHeader : size + DmaHeader;
    // Small requests, most of them, need no allocation.
    unsigned char localCommand[DmaHeader + 256];
    unsigned char localReply[DmaHeader + 256];
    // Declared at function scope because command and reply may point into them until the reply has
    // been copied out.
    std::vector<unsigned char> largeCommand, largeReply;
    unsigned char* command = localCommand;
    unsigned char* reply = localReply;
    if (commandSize > static_cast<int>(sizeof(localCommand)))
    {
        largeCommand.resize(static_cast<size_t>(commandSize));
        command = largeCommand.data();
    }
    if (expected > static_cast<int>(sizeof(localReply)))
    {
        largeReply.resize(static_cast<size_t>(expected));
        reply = largeReply.data();
    }
    std::memcpy(command, words, DmaHeader);
    if (write && size > 0)
        std::memcpy(command + DmaHeader, in, static_cast<size_t>(size));
    std::memset(reply, 0, static_cast<size_t>(expected));
    // Goes in as the room in the reply and comes back as the length received.
    int length = expected;
    const NURVO_RESULT result =
        orb->VexorSendCommand(command, commandSize, reply, length, write ? 1000 : 2000);
    if (result >= 4096)
        return result;
    // A reply of another length is an error even if the call succeeded; out is then left
    // untouched.
    if (length != expected)
        return NURVO_E_DEV_DRIVER;
    // The data stands at the start of the reply, not behind a header as in a command; the 36 bytes
    // after it are not used.
    if (!write && size > 0)
        std::memcpy(out, reply, static_cast<size_t>(size));
    return NURVO_OK;
}

NURVO_RESULT VexorEncControl::VexorDmaRead(unsigned address, unsigned char* out, int size)
{
    return DmaRequest(false, address, nullptr, out, size);
}

NURVO_RESULT VexorEncControl::VexorDmaWrite(unsigned address, const unsigned char* in, int size)
{
    return DmaRequest(true, address, in, nullptr, size);
}

// Converts from board order, and leaves value unchanged when the read fails.
NURVO_RESULT VexorEncControl::VexorDmaReadUInt32(unsigned address, unsigned& value)
{
    unsigned char b[4];
    const NURVO_RESULT result = VexorDmaRead(address, b, 4);
    if (result < 4096)
        value = BigEndian(b);
    return result;
}

// Sends the value as it lies in memory, so callers pass it through HostToBoard first. The reading
// counterpart does its conversion itself.
NURVO_RESULT VexorEncControl::VexorDmaWriteUInt32(unsigned address, unsigned value)
{
    return VexorDmaWrite(address, reinterpret_cast<const unsigned char*>(&value), 4);
}

// The structure must already have its address and sizes. SetConfigData also returns false for
// values outside their range, which it stores all the same, so NURVO_E_INTERNAL can come with s
// already updated.
NURVO_RESULT VexorEncControl::VexorReadConfig(VexorStructure& s)
{
    std::vector<unsigned> words(static_cast<size_t>(s.NumConfigBytes()) / 4);
    const NURVO_RESULT result =
        VexorDmaRead(s.Address(), reinterpret_cast<unsigned char*>(words.data()), s.NumConfigBytes());
    if (result >= 4096)
        return result;
    return s.SetConfigData(words.data(), s.NumConfigBytes()) ? NURVO_OK : NURVO_E_INTERNAL;
}

NURVO_RESULT VexorEncControl::VexorReadStatus(VexorStructure& s)
{
    // Status parts are small: the words stay on the stack unless one is not.
    unsigned local[64];
    std::vector<unsigned> large;
    unsigned* words = local;
    if (static_cast<size_t>(s.NumStatusBytes()) > sizeof(local))
    {
        large.resize(static_cast<size_t>(s.NumStatusBytes()) / 4);
        words = large.data();
    }
    // The status part follows the configuration part directly in board memory: with sizes C40/S12
    // it is read from the address plus 40.
    const NURVO_RESULT result = VexorDmaRead(s.Address() + static_cast<unsigned>(s.NumConfigBytes()),
                                             reinterpret_cast<unsigned char*>(words), s.NumStatusBytes());
    if (result >= 4096)
        return result;
    return s.SetStatusData(words, s.NumStatusBytes()) ? NURVO_OK : NURVO_E_INTERNAL;
}

// Splits the error area into texts at zero bytes. Runs of zeros give no empty entries: "ab", two
// zeros and "c" yield "ab" and "c". If the read fails, errors keeps its old content.
NURVO_RESULT VexorEncControl::VexorReadErrors(std::vector<std::string>& errors)
{
    unsigned char area[1024];
    const NURVO_RESULT result = VexorDmaRead(m_ErrorArea, area, sizeof(area));
    if (result >= 4096)
        return result;
    errors.clear();
    std::string text;
    for (unsigned char c : area)
    {
        if (c != 0)
            text += static_cast<char>(c);
        else if (!text.empty())
        {
            errors.push_back(text);
            text.clear();
        }
    }
    // The last text may run to the end of the area without a closing zero.
    if (!text.empty())
        errors.push_back(text);
    return NURVO_OK;
}

// Hands one structure to the board: the image goes to the command area, the word at offset 12 is
// reset, the doorbell is rung, and the answer is polled from that same word. The image has to be
// complete before the doorbell, as that is what makes the board look at it.
NURVO_RESULT VexorEncControl::VexorWriteConfig(const VexorStructure& s)
{
    const int size = s.NumConfigBytes();
    if (size > MaxImage)
        return NURVO_E_INTERNAL;
    std::vector<unsigned> image(static_cast<size_t>(size) / 4);
    if (!s.GetConfigData(image.data(), size))
        return NURVO_E_INTERNAL;
    unsigned char* bytes = reinterpret_cast<unsigned char*>(image.data());
    // Bytes 8 and 9 are the upper half of the size word, the status size. Clearing them leaves the
    // configuration size alone: 00 0C 00 28 becomes 00 00 00 28 for C40/S12.
    bytes[8] = 0;
    bytes[9] = 0;
    for (int offset = 0; offset < size; offset += PieceSize)
    {
        // A size of 300 goes out in pieces of 128, 128 and 44.
        const int piece = std::min(PieceSize, size - offset);
        if (NURVO_RESULT r = VexorDmaWrite(m_CommandArea + 16 + static_cast<unsigned>(offset),
                                           bytes + offset, piece);
            r >= 4096)
            return r;
    }
    // The value 1 has neither answer bit set, so the answer to an earlier structure can't be
    // mistaken for this one.
    if (NURVO_RESULT r = VexorDmaWriteUInt32(m_CommandArea + 12, HostToBoard(1)); r >= 4096)
        return r;
    if (NURVO_RESULT r = VexorDmaWriteUInt32(Doorbell, HostToBoard(3)); r >= 4096)
        return r;
    // At most 100 reads with 10 ms between them, so the wait lasts about a second plus the time of
    // the reads.
    for (int poll = 0; poll < 100; ++poll)
    {
        unsigned status = 0;
        if (NURVO_RESULT r = VexorDmaReadUInt32(m_CommandArea + 12, status); r >= 4096)
            return r;
        // Tested before Taken, so a word with both bits counts as a refusal.
        if (status & Refused)
        {
            std::vector<std::string> errors;
            VexorReadErrors(errors);
            return NURVO_E_DEVICE;
        }
        if (status & Taken)
            return NURVO_OK;
        XpUtil::Sleep(10);
    }
    return NURVO_E_TIMEOUT;
}

//.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-
// Boot and discovery

NURVO_RESULT VexorEncControl::GetEncStatus(bool& running, int& a, int& b, int& c)
{
    IOrbHal* orb = OrbHal();
    if (orb == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    int status = 0;
    const NURVO_RESULT result = orb->VexorStatusGet(status, a, b, c);
    running = status == 5;
    return result;
}

// Codes 0 and 4 mean that the boot is still under way: the call succeeds with done false, and the
// caller asks again. Code 5 ends the wait, and the others end it with an error. On errors done is
// not written.
NURVO_RESULT VexorEncControl::TryFinishBoot(bool& done)
{
    IOrbHal* orb = OrbHal();
    if (orb == nullptr)
        return NURVO_E_NOT_SUPPORTED;
    int status = 0, a = 0, b = 0, c = 0;
    const NURVO_RESULT result = orb->VexorStatusGet(status, a, b, c);
    if (result >= 4096)
        return result;
    switch (status)
    {
    case 0:
    case 4: done = false; return NURVO_OK;
    case 5: done = true; return NURVO_OK;
    case 2: return NURVO_E_NO_POWER;
    case 3: return NURVO_E_FAN_FAIL;
    default: return NURVO_E_INIT_ERROR;
    }
}

// Packs a date text into one number that sorts by date: "Mar 5 2020" gives 2020 * 65536 + 3 * 256
// + 5 = 132383493. A text that does not parse gives 0.
int VexorEncControl::BuildStamp(const char* date, int size)
{
    char text[32] = {};
    // Copying at most 31 bytes into the zeroed buffer leaves a terminator, which the source text
    // need not have.
    std::memcpy(text, date, static_cast<size_t>(std::min(size, 31)));
    char word[32] = {};
    int day = 0, year = 0;
    // The text is the board's: a stamp must fit its 32 bits.
    if (std::sscanf(text, "%31s %d %d", word, &day, &year) != 3 || day < 0 || day > 255 || year < 0 ||
        year > 32767)
        return 0;
    // December is the default: its third letter has no case below, and an unknown word ends up
    // here as well.
    int month = 12;
    const size_t n = std::strlen(word);
    const char third = n >= 3 ? word[2] : '\0';
    switch (third)
    {
    // The third letter tells the months apart except for two pairs: Jan and Jun share 'n' and
    // differ in the second letter, Mar and Apr share 'r' and differ in the first.
    case 'n': month = word[1] == 'a' ? 1 : 6; break;
    case 'b': month = 2; break;
    case 'r': month = word[0] == 'M' ? 3 : 4; break;
    case 'y': month = 5; break;
    case 'l': month = 7; break;
    case 'g': month = 8; break;
    case 'p': month = 9; break;
    case 't': month = 10; break;
    case 'v': month = 11; break;
    default: break;
    }
    return year * 65536 + month * 256 + day;
}

bool VexorEncControl::IsTakenSizeWord(const VexorStructId& id, unsigned sizeWord)
{
    return VexorStructure::IsValidSizeWord(id, sizeWord) && (sizeWord & 0xFFFFu) <= MaxImage;
}

NURVO_RESULT VexorEncControl::AddBoardStruct(VexorStructId id, unsigned address, VexorStructure* fixed)
{
    // The size word at offset 8 has to be read and checked first, as it determines how many bytes
    // the following configuration read asks for.
    unsigned sizeWord = 0;
    if (NURVO_RESULT r = VexorDmaReadUInt32(address + 8, sizeWord); r >= 4096)
        return r;
    // The board's size words are not trusted.
    if (!IsTakenSizeWord(id, sizeWord))
        return NURVO_E_DEVICE;
    if (fixed != nullptr)
    {
        *fixed = VexorStructure(id, sizeWord, address);
        return VexorReadConfig(*fixed);
    }
    return VexorReadConfig(*m_Config.AddStruct(id, sizeWord, address));
}

// Decodes the directory without touching the board. The buffer must hold 116 + 64 * 168 = 10868
// bytes, since all 64 entries are visited.
bool VexorEncControl::ParseDirectory(const unsigned char* d, Directory& out)
{
    // Reset before the signature test, so a false return leaves nothing from an earlier directory.
    out = Directory();
    // Four bytes are compared, so the zero after "DIR" has to match too.
    if (std::memcmp(d, "DIR", 4) != 0)
        return false;
    out.m_Version[0] = static_cast<int>(BigEndian(&d[72]));
    out.m_Version[1] = static_cast<int>(BigEndian(&d[76]));
    out.m_Version[2] = static_cast<int>(BigEndian(&d[80]));
    out.m_Version[3] = BuildStamp(reinterpret_cast<const char*>(&d[84]), 16);
    for (int e = 0; e < 64; ++e)
    {
        const unsigned char* entry = &d[116 + 168 * static_cast<size_t>(e)];
        // A tag is three letters and a zero byte; other entries name nothing
        // the host takes.
        const VexorStructId tag(BigEndian(entry), 0);
        if (tag.IdWord() == 0 || entry[3] != 0)
            continue;
        // An entry is the tag, a count, and then addresses from byte 8 on; tags with one structure
        // use the first address only.
        const unsigned count = BigEndian(entry + 4);
        const unsigned first = BigEndian(entry + 8);
        const std::string name = tag.IdAsString();
        if (name == "ERR")
            out.m_ErrorArea = first + 16;
        else if (name == "CFG")
            out.m_CommandArea = first;
        else if ((name == "CNL" || name == "HW0") && count != 0)
            out.m_Structs.push_back({tag, first, name == "CNL" ? Directory::CHANNEL : Directory::HARDWARE});
        else
        {
            for (const TagLimit& limit : Limits)
            {
                if (name != limit.m_Tag)
                    continue;
                // The count is the board's, so it is cut to the tag's limit and to the 40
                // addresses an entry of 168 bytes has room for (8 + 40 * 4). Twelve "AEN"
                // structures are taken as eight.
                const unsigned n = std::min(std::min(count, limit.m_Max), 40u);
                for (unsigned i = 0; i < n; ++i)
                    out.m_Structs.push_back(
                        {VexorStructId(limit.m_Tag, i), BigEndian(entry + 8 + 4 * i), Directory::CONFIG});
            }
        }
    }
    return true;
}

NURVO_RESULT VexorEncControl::InitEncoder()
{
    // What an earlier start found is dropped first, so a failure below can't leave old addresses
    // or structures in use.
    m_Config.Clear();
    m_CommandArea = 0;
    m_ErrorArea = 0;
    m_Channel = VexorStructure();
    m_Hardware = VexorStructure();
    m_AudioSelector.Init(m_pHal, m_Port);
    unsigned dir = 0;
    // Board address 12 holds a pointer to the directory, not the directory itself.
    if (NURVO_RESULT r = VexorDmaReadUInt32(12, dir); r >= 4096)
        return r;
    std::vector<unsigned char> d(DirectorySize);
    if (NURVO_RESULT r = VexorDmaRead(dir, d.data(), static_cast<int>(DirectorySize)); r >= 4096)
        return r;
    Directory directory;
    if (!ParseDirectory(d.data(), directory))
        return NURVO_E_DEVICE;
    for (int i = 0; i < 4; ++i)
        m_Version[i] = directory.m_Version[i];
    m_CommandArea = directory.m_CommandArea;
    m_ErrorArea = directory.m_ErrorArea;
    for (const Directory::Entry& e : directory.m_Structs)
    {
        // The channel and hardware structures live in their own members and stay out of m_Config,
        // so comparing and verifying configurations never includes them.
        VexorStructure* fixed = e.m_Role == Directory::CHANNEL ? &m_Channel
                                : e.m_Role == Directory::HARDWARE ? &m_Hardware
                                                                  : nullptr;
        if (NURVO_RESULT r = AddBoardStruct(e.m_Id, e.m_Address, fixed); r >= 4096)
            return r;
    }
    // These three are required; an address of 0 means that the directory did not name them.
    if (m_CommandArea == 0 || m_Channel.Address() == 0 || m_Hardware.Address() == 0)
        return NURVO_E_DEVICE;
    IOrbHal* orb = OrbHal();
    m_AudioSelection.assign(8, 0);
    if (NURVO_RESULT r = m_AudioSelector.GetAudioSelection(m_AudioSelection); r >= 4096)
        return r;
    if (NURVO_RESULT r = orb->EnDecSourcePortGet(m_SourcePort); r >= 4096)
        return r;
    // Extraction modes are read only if the source port can receive SDI. The sign test comes
    // first, because the port number may be negative.
    if (m_pDevice != nullptr && m_SourcePort >= 0 && HasCap(m_pDevice->PortCaps(m_SourcePort), CAP_SDIRX))
        return orb->AudChanExtractModeGet(m_SourcePort, m_ExtractModes);
    return NURVO_OK;
}

NURVO_RESULT VexorEncControl::GetEncVersionDrvd(int& major, int& minor, int& bugfix, int& build) const
{
    major = m_Version[0];
    minor = m_Version[1];
    bugfix = m_Version[2];
    build = m_Version[3];
    return NURVO_OK;
}

NURVO_RESULT VexorEncControl::RebootDrvd()
{
    // The state falls back to idle before the request, and stays there even if the reboot fails.
    m_BoardState = ES_IDLE;
    IOrbHal* orb = OrbHal();
    return orb != nullptr ? orb->VexorReboot() : NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT VexorEncControl::UninitChannelDrvd()
{
    const NURVO_RESULT result = EncControl::UninitChannelDrvd();
    KyEncControl::OpState s;
    // The board is left running only when its status is being watched and reads idle or encoding;
    // in every other case it is rebooted. The returned result is the base class's.
    const bool ready = m_StatusWatching && GetOperationalState(s) < 4096 &&
                       (s.m_State == OS_IDLE || s.m_State == OS_ENCODING);
    if (!ready)
        if (IOrbHal* orb = OrbHal())
            orb->VexorReboot();
    return result;
}

//.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-
// Configuration and state

NURVO_RESULT VexorEncControl::ApplyEncArgs(const EncArgs& args)
{
    if (NURVO_RESULT r = Gate())
        return r;
    const VexorEncArgs* block = dynamic_cast<const VexorEncArgs*>(args.Specific());
    if (block == nullptr)
        return NURVO_E_INVALID_ARG;
    // Changes are made on a copy, so m_Config goes on describing what the board holds until each
    // structure has been accepted.
    VexorConfig next(m_Config);
    std::vector<int> selection;
    std::vector<KyAudExtractMode> modes;
    int vidStd = -1, source = -1;
    if (NURVO_RESULT r = block->Apply(next); r >= 4096)
        return r;
    block->ApplyAudSelection(selection);
    block->ApplyAudExtractMode(modes);
    block->ApplyVidStdSelection(vidStd);
    block->ApplySourceSelection(source);
    std::list<VexorStructId> ids;
    if (NURVO_RESULT r = m_Config.DetermineDifference(next, ids); r >= 4096)
        return r;
    // The order of the ids matters and must be kept: DetermineDifference puts the mux first when
    // its rate rises and last when it falls.
    for (const VexorStructId& id : ids)
    {
        VexorStructure* s = nullptr;
        next.GetStruct(id, s);
        const NURVO_RESULT r = VexorWriteConfig(*s);
        if (r >= 4096)
        {
            // Structures sent earlier stay in force on the board and in m_Config. The refused one
            // is read back so that the host's copy follows the board's.
            VexorStructure* held = nullptr;
            if (m_Config.GetStruct(id, held) == NURVO_OK)
                VexorReadConfig(*held);
            return r;
        }
        m_Config.SetStruct(*s);
    }
    IOrbHal* orb = OrbHal();
    // From here on an error does not stop the remaining steps at once; the first one is kept and
    // returned at the end. A failed audio selection can thus be reported although the source port
    // was changed.
    NURVO_RESULT first = m_AudioSelector.SetAudioSelection(selection);
    if (first < 4096)
        m_AudioSelection = selection;
    NURVO_RESULT r = NURVO_OK;
    const bool sdiRx = m_pDevice != nullptr && source >= 0 && source < m_NumPorts &&
                       HasCap(m_pDevice->PortCaps(source), CAP_SDIRX);
    if (sdiRx)
    {
        r = orb->AudChanExtractModeSet(source, modes);
        if (r < 4096)
            m_ExtractModes = modes;
        else if (first < 4096)
            first = r;
    }
    // The video standard and the source port are skipped when setting the extraction modes failed.
    // The port is set only after the standard, and m_VidStd keeps the new standard even if the
    // port is then refused.
    if (!sdiRx || r < 4096)
    {
        r = orb->EnDecVidStdSet(vidStd);
        if (r < 4096)
        {
            m_VidStd = vidStd;
            r = orb->EnDecSourcePortSet(source);
            if (r < 4096)
                m_SourcePort = source;
        }
        if (r >= 4096 && first < 4096)
            first = r;
    }
    return first;
}

NURVO_RESULT VexorEncControl::SetEncState(EncState target)
{
    if (NURVO_RESULT r = Gate())
        return r;
    if (target == m_BoardState)
        return NURVO_OK;
    int command = 0;
    if (target == ES_HOLD)
    {
        // From idle, hold is only noted on the host and no command is sent.
        if (m_BoardState == ES_IDLE)
        {
            m_BoardState = ES_HOLD;
            return NURVO_OK;
        }
        command = 3;
    }
    else if (target == ES_RUNNING)
        command = 2;
    else
    {
        // A running board is stopped in two steps, command 3 and then 6. If the first fails,
        // m_BoardState still says running.
        if (m_BoardState == ES_RUNNING)
            if (NURVO_RESULT r = SetEncState(ES_HOLD); r >= 4096)
                return r;
        command = 6;
    }
    // The command is put into a copy, so m_Channel and m_BoardState change only once the board has
    // taken it.
    VexorStructure channel(m_Channel);
    if (!channel.SetValue(3, command))
        return NURVO_E_INTERNAL;
    if (NURVO_RESULT r = VexorWriteConfig(channel); r >= 4096)
        return r;
    m_Channel = channel;
    m_BoardState = target;
    return NURVO_OK;
}

NURVO_RESULT VexorEncControl::VerifyEncPars(const KyEncPars& pars) const
{
    if (pars.CheckValidity(false) != KY_ENC_OK)
        return NURVO_E_INVALID_PARS;
    // Works without the board: the version read at start selects the mapping, and the mapped
    // arguments are dropped after the type test.
    int major = -1, minor = -1, bugfix = -1, build = -1;
    GetEncVersionDrvd(major, minor, bugfix, build);
    EncArgs args(m_TypeNumber);
    if (NURVO_RESULT r = args.Map(pars, major, minor, bugfix, build); r >= 4096)
        return r;
    return dynamic_cast<VexorEncArgs*>(args.Specific()) != nullptr ? NURVO_OK : NURVO_E_INVALID_PARS;
}

NURVO_RESULT VexorEncControl::VerifySettings()
{
    NURVO_RESULT result = NURVO_OK;
    for (int n = 0; n < m_Config.NumStructs(); ++n)
    {
        const VexorStructure& want = m_Config.GetStructAt(n);
        VexorStructure readBack(want);
        VexorReadConfig(readBack);
        // The wanted structure must be the one asked, since some of its zeros leave the choice to
        // the board. The loop goes on after a mismatch.
        if (want.VerifySettings(readBack) != NURVO_OK)
            result = NURVO_E_INVALID;
    }
    return result;
}

//.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-
// Versions and statistics

NURVO_RESULT VexorEncControl::GetCodecVersion(KyAudEncStd std, std::wstring& version)
{
    if (std == KY_AUDENCSTD_AC3)
    {
        version = L"7.5.2";
        return NURVO_OK;
    }
    version.clear();
    return NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT VexorEncControl::GetCodecVersion(KyVidEncStd, std::wstring& version)
{
    version.clear();
    return NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT VexorEncControl::GetSupportedStatistics(int& count, KyStatistic* stats)
{
    // The count is the room in the caller's array; exactly eight entries are filled.
    if (count < 8)
        return NURVO_E_BUF_TOO_SMALL;
    if (stats == nullptr)
        return NURVO_E_INVALID_BUF;
    const int ids[8] = {29, 28, 30, 23, 24, 27, 25, 26};
    for (int i = 0; i < 8; ++i)
        if (NURVO_RESULT r = stats[i].SetId(ids[i]); r >= 4096)
            return r;
    return NURVO_OK;
}

NURVO_RESULT VexorEncControl::GetStatistics(int count, KyStatistic* stats)
{
    if (NURVO_RESULT r = Gate())
        return r;
    if (count < 0)
        return NURVO_E_BUF_TOO_SMALL;
    if (stats == nullptr && count > 0)
        return NURVO_E_INVALID_BUF;
    // The first pass collects which structures the requests need, so that each status part is read
    // once: video frames and video bytes share a single read of "VEN". The second pass then fills
    // in the values.
    bool needHw = false, needVcp = false, needVen = false, needTmx = false;
    bool needAen[8] = {};
    for (int i = 0; i < count; ++i)
    {
        const int id = stats[i].m_StatisticId;
        const int x = stats[i].m_IdXtra[0];
        needHw = needHw || id == TempEncoder;
        needVcp = needVcp || id == VideoStatus || id == VidFramesCapt;
        needVen = needVen || id == VidFramesEnc || id == VidBytesEnc;
        needTmx = needTmx || id == MuxNumBytes;
        if ((id == AudSamplesEnc || id == AudFramesEnc) && x >= 0 && x < 8)
            needAen[x] = true;
    }
    NURVO_RESULT hwResult = NURVO_E_NOT_FOUND, vcpResult = NURVO_E_NOT_FOUND;
    NURVO_RESULT venResult = NURVO_E_NOT_FOUND, tmxResult = NURVO_E_NOT_FOUND;
    NURVO_RESULT aenResult[8];
    VexorStructure* vcp = nullptr;
    VexorStructure* ven = nullptr;
    VexorStructure* tmx = nullptr;
    VexorStructure* aen[8] = {};
    // On success s points into m_Config itself, whose status part has just been refreshed.
    auto read = [this](VexorStructId id, VexorStructure*& s) {
        NURVO_RESULT r = m_Config.GetStruct(id, s);
        return r >= 4096 ? r : VexorReadStatus(*s);
    };
    if (needHw)
        hwResult = VexorReadStatus(m_Hardware);
    if (needVcp)
        vcpResult = read(VexorStructId("VCP"), vcp);
    if (needVen)
        venResult = read(VexorStructId("VEN"), ven);
    if (needTmx)
        tmxResult = read(VexorStructId("TMX"), tmx);
    for (unsigned i = 0; i < 8; ++i)
        aenResult[i] = needAen[i] ? read(VexorStructId("AEN", i), aen[i]) : NURVO_E_NOT_FOUND;

    for (int i = 0; i < count; ++i)
    {
        KyStatistic& st = stats[i];
        const int id = st.m_StatisticId;
        const int x = st.m_IdXtra[0];
        NURVO_RESULT result = NURVO_E_NOT_SUPPORTED;
        int value = -1;
        switch (id)
        {
        case TempEncoder:
            result = hwResult;
            if (result < 4096)
            {
                // Readings that give no temperature an int holds (a second
                // reading of 0 among them) are the board's fault.
                const unsigned t1 = m_Hardware.GetValueUint(3);
                const unsigned t2 = m_Hardware.GetValueUint(4);
                // With t1 = 500 and t2 = 1000, x is 0.5 and the formula gives 388.53 - 22.63 -
                // 286.41 = 79.49, stored as 79.
                const double x = t2 != 0 ? static_cast<double>(t2 - t1) / t2 : 0.0;
                const double degrees = 777.061 * x - 90.514 * x * x - 286.41;
                // The cast cuts toward zero, so anything strictly between INT_MIN - 1 and INT_MAX
                // + 1 fits an int.
                if (t2 == 0 || !(degrees > INT_MIN - 1.0 && degrees < INT_MAX + 1.0))
                    result = NURVO_E_DEVICE;
                else
                    value = static_cast<int>(degrees);
            }
            break;
        case VideoStatus:
            result = vcpResult;
            if (result < 4096)
            {
                const unsigned s = vcp->GetValueUint(17);
                // 3 becomes 1 and 13 becomes 2. Codes 6 to 9 and those above 15 become -1, and the
                // rest of 0 to 15 become 0.
                value = s > 15 || (s >= 6 && s <= 9) ? -1 : s == 3 ? 1 : s == 13 ? 2 : 0;
            }
            break;
        case VidFramesCapt:
            result = vcpResult;
            if (result < 4096)
                value = vcp->GetValueInt(18);
            break;
        case VidFramesEnc:
            result = venResult;
            if (result < 4096)
                value = ven->GetValueInt(32);
            break;
        case VidBytesEnc:
            result = venResult;
            if (result < 4096)
                value = ven->GetValueInt(34);
            break;
        case AudSamplesEnc:
        case AudFramesEnc:
            // The extra id is the index of the audio encoder; the first pass skipped any outside 0
            // to 7, so it is refused here before it can index the arrays.
            if (x < 0 || x > 7)
                result = NURVO_E_INVALID_ARG;
            else
            {
                result = aenResult[x];
                if (result < 4096)
                    value = aen[x]->GetValueInt(id == AudSamplesEnc ? 14 : 15);
            }
            break;
        case MuxNumBytes:
            result = tmxResult;
            if (result < 4096)
                value = tmx->GetValueInt(7);
            break;
        default:
            break;
        }
        // An id of another kind keeps its value and gets only the result. For these ids a failure
        // stores -1, but -1 is also a valid video status, so callers must look at m_NurvoResult.
        if (id >= TempEncoder && id <= MuxNumBytes)
            st.SetValue(result < 4096 ? value : -1);
        st.m_NurvoResult = result;
    }
    // Failures of single statistics are reported in their own entries, not here.
    return NURVO_OK;
}
