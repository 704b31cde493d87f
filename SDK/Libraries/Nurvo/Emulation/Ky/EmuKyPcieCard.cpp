/*
 * Plays the driver of a block-based PCIe card: it builds the card from a parsed description and
 * then answers the driver's ioctl requests from that state. At load the [card] keys come first,
 * then captures, blocks, functions and SDI inputs, since functions look up blocks by name and give
 * them their port. At run time HandleRequest copies the caller's buffer into a request object,
 * lets a card-level handler or the addressed block fill the reply, and copies that reply back over
 * the same buffer. Handlers return 0, a positive EMU_ST status, or a negative value with errno
 * set. Separate mutexes guard the blocks, the stream and pipe tables, the video clock, and the
 * registers with the time of day.
 */
#include "Ky/EmuKyPcieCard.h"

#include "Core/EmuStatus.h"
#include "Core/EmuWire.h"
#include "Proxies/KyProxyCORE.h"
#include "Proxies/KyProxyDataPath.h"
#include "Proxies/KyProxyFactory.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>

// Where the request layouts leave a request's effect open, the emulated
// block-based driver behaves as follows (what a real card plausibly does):
// - A request whose instance uuid names no block, or whose port is not the
//   block's port, answers "not found"; a block request with another block
//   kind's code answers "invalid argument". Request types other than 0xCD
//   and the event request fail with ENOTTY, as the kernel answers.
// - Property requests use the type number (another card of that type answers
//   for a type number that is not the card's) and the port index; the other
//   selectors are not used. A table larger than the room of the reply
//   reports its full count with success and sends the entries that fit.
//   Integer replies carry 0 at byte 0, string replies the text's length.
// - Exclusive access belongs to the open file that took it and ends when it
//   is closed or its process ends. Uuid 0 takes the port, another uuid the
//   block; blocks that do not take part answer "not supported". Releasing
//   what a file does not hold succeeds; a probe reports "in use" only for
//   another file's access; a check answers 0 for the holder, "in use" for
//   another holder and "exclusive access required" when nobody holds it.
// - The event request returns the oldest queued event and fails with EAGAIN
//   when none is queued; a set-event request queues the event on every open
//   file of the card that registered for its kind.
// - I/O configurations are kept in the card's driver-state file; a set
//   applies all its records or, when one names a port or group the card does
//   not have, or an I/O standard (value or sub-value) that is not among the
//   port's capabilities, none ("not supported" for the standard).
// - The time of day is the host's real-time clock plus what was set or
//   adjusted; the phase increment and the ppm adjustment are stored only.
// - Registers of the debug block are a sparse store of 32-bit words, 0 until
//   written.
// - Formatting VPD rebuilds the image with the identifier string kept and
//   both item sections empty. Item requests of the read-only section (or of
//   both) take the keyword "VPDID" for the identifier string.
// - A firmware reboot returns the blocks to their power-on state and boots
//   the variant whose boot code starts the firmware flash (kept in the
//   driver-state file); without a matching boot code the running variant
//   stays.

namespace {

std::string LineError(const EmuEntry& entry, const std::string& text)
{
    return "line " + std::to_string(entry.m_Line) + ": " + text;
}

// Reads exactly count integers of a key. A missing key is a success that leaves words as the
// caller preset them, which is how defaults work here; a wrong count fails and leaves them
// untouched too, because the copy comes after the check.
bool ReadWords(const EmuSection& section, const char* key, size_t count, int64_t* words, std::string& error)
{
    const EmuEntry* entry = section.Find(key);
    if (entry == nullptr)
        return true;
    std::vector<int64_t> numbers;
    if (!EmuParseInts(entry->m_Value, numbers) || numbers.size() != count)
    {
        error = LineError(*entry, "\"" + std::string(key) + "\" is " + std::to_string(count) + " numbers");
        return false;
    }
    std::copy(numbers.begin(), numbers.end(), words);
    return true;
}

using EmuWire::NameField;
using EmuWire::ParseVersion;

// Key in the driver-state file that RebootFirmware writes and RunningFirmware reads. Renaming it
// would make existing state files lose the booted variant.
constexpr const char* FirmwareVariantKey = "firmware-variant";
// The largest framed request: a read or write of the largest SPI flash block
// (256 MiB) with the request header, the block's words and the reply's count.
constexpr uint32_t MaxFramedRequest = 0x10000000 + 0x1000;
// Uuid of the first block whose section has no uuid key; later blocks count up from there. Uuid 0
// stays free because requests use it to mean the port or the core rather than a block.
constexpr int FirstUuid = 16;
// Offset in the VPD image at which its first section ends and the second one starts, as reported
// by the VPD properties request.
constexpr size_t VpdSectionBoundary = 256;

} // namespace

std::shared_ptr<EmuCard> EmuKyPcieCard::Create()
{
    return std::make_shared<EmuKyPcieCard>();
}

//-----------------------------------------------------------------------------
// Description

bool EmuKyPcieCard::LoadFamily(const EmuCardDesc& desc, std::string& error)
{
    const EmuSection& card = desc.m_Card;
    // The handlers below work for a single instance: they pass a constant 0 to FindPort,
    // GetIoConfig, FindProperty and PostEvent and take no instance number from a request.
    if (m_NumInstances != 1)
    {
        error = card.Where() + ": a block-based card has one driver instance";
        return false;
    }
    // The two arrays run in parallel; index 1 is the network driver.
    const char* versionKeys[2] = {"driver-version", "nw-driver-version"};
    int32_t* versions[2] = {m_DriverVersion, m_NwDriverVersion};
    for (int i = 0; i < 2; ++i)
        if (const EmuEntry* entry = card.Find(versionKeys[i]))
        {
            if (!ParseVersion(entry->m_Value, versions[i]))
            {
                error = LineError(*entry, "versions are written A.B.C or A.B.C.D");
                return false;
            }
            // The mere presence of "nw-driver-version" gives the card a network driver. Without
            // the key, DriverVersion answers "not supported" to the network variant of the
            // request.
            m_HasNwDriver = m_HasNwDriver || i == 1;
        }
    // The PCI ids start from the values the members already have, so a card without "pci-ids"
    // keeps those. The location and identity words start at zero, so a missing key there means
    // zeros.
    int64_t ids[4] = {m_PciIds[0], m_PciIds[1], m_PciIds[2], m_PciIds[3]};
    int64_t location[2] = {0, 0};
    int64_t words[6] = {};
    int64_t identity[3] = {};
    if (!ReadWords(card, "pci-ids", 4, ids, error) || !ReadWords(card, "pci-location", 2, location, error) ||
        !ReadWords(card, "location", 6, words, error) || !ReadWords(card, "identity", 3, identity, error) ||
        !card.GetInt("firmware-status", m_FirmwareStatus, error))
        return false;
    for (int i = 0; i < 4; ++i)
        m_PciIds[i] = static_cast<uint16_t>(ids[i]);
    // Joins two keys into one array: elements 0 and 1 are the bus and slot of "pci-location",
    // elements 2 to 7 the six words of "location". For i = 7 the source is words[5].
    for (int i = 0; i < 8; ++i)
        m_Location[i] = static_cast<int32_t>(i < 2 ? location[i] : words[i - 2]);
    for (int i = 0; i < 3; ++i)
        m_Identity[i] = static_cast<int32_t>(identity[i]);
    if (const EmuEntry* date = card.Find("firmware-build-date"))
    {
        // Catches text after the minutes. "2024-03-12 10:30" converts five items and passes;
        // "2024-03-12 10:30:15" also fills this character, makes the count six and is refused.
        char end;
        int* d = m_BuildDate;
        if (std::sscanf(date->m_Value.c_str(), "%d-%d-%d %d:%d%c", &d[0], &d[1], &d[2], &d[3], &d[4], &end) != 5)
        {
            error = LineError(*date, "\"firmware-build-date\" is YYYY-MM-DD HH:MM");
            return false;
        }
    }
    if (!card.GetInt("stream-alignment", m_StreamAlignmentBits, error))
        return false;
    const int alignment = m_StreamAlignmentBits;
    // A power of two has a single bit set, so clearing its lowest set bit leaves zero: 128 & 127
    // is 0, while 96 & 95 is 64 and is refused. The minimum of 8 bits keeps the alignment at one
    // byte or more when LoadSdiInputs divides it by 8.
    if (alignment < 8 || alignment > 4096 || (alignment & (alignment - 1)) != 0)
    {
        // The entry is dereferenced unchecked because a bad value can come only from the key
        // itself. This relies on the member's initial value passing the test above.
        error = LineError(*card.Find("stream-alignment"), "\"stream-alignment\" is a power of two from 8 to 4096 bits");
        return false;
    }
    if (!m_VideoClock.Load(card, error))
        return false;
    // The time of day runs on the card's clock from the host's time at load,
    // on the PTP timescale: TAI from its epoch, UTC plus the 37 leap seconds.
    constexpr int64_t TaiMinusUtcNs = 37000000000LL;
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    // Subtracting the clock's present reading makes origin plus reading equal the wanted time at
    // this moment. With the host at 1000 s and the card clock at 5 s, the origin is 1000 + 37 - 5
    // = 1032 s, and NowNs then starts at 1037 s. The video clock must be loaded before this line.
    m_TodOriginNs = static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec + TaiMinusUtcNs - m_VideoClock.NowNs();
    // The order matters: LoadFunctions searches the blocks that LoadBlocks created. The first
    // failing step ends the load with its own error text.
    return LoadCaptures(desc, error) && LoadBlocks(desc, error) && LoadFunctions(desc, error) &&
           LoadSdiInputs(desc, error);
}

// Attaches a file to the SDI line of each port that names one in "sdi-input"; other ports get no
// line here. The alignment is already checked at this point and is passed on in bytes.
bool EmuKyPcieCard::LoadSdiInputs(const EmuCardDesc& desc, std::string& error)
{
    int port = 0;
    for (const EmuSection& section : desc.m_Parts)
    {
        if (section.m_Kind != "port")
            continue;
        // Counts the [port] sections in description order and uses the count as index into
        // m_Ports, so m_Ports must hold the ports in that same order. The section's own number is
        // not used here.
        ++port;
        std::string file;
        // Standard assumed when the port has an input file but no "sdi-input-std" key.
        std::string standard = "3GSDI 1080P50";
        if (!section.GetString("sdi-input", file, error) || !section.GetString("sdi-input-std", standard, error))
            return false;
        const int driverPort = m_Ports[static_cast<size_t>(port - 1)].m_DriverPort;
        if (!file.empty() && !SdiLine(driverPort).Set(m_Dir, file, standard, m_StreamAlignmentBits / 8, error))
        {
            error = section.Where() + ": " + error;
            return false;
        }
    }
    return true;
}

// Changes the clock while the card runs, under the same mutex that NowNs takes to read it. The
// error text is dropped; the caller learns only whether the text was accepted.
bool EmuKyPcieCard::SetVideoClock(const std::string& text)
{
    std::lock_guard<std::mutex> guard(m_ClockMutex);
    std::string error;
    return m_VideoClock.Set(text, error);
}

// Collects the capture settings of the ports. A negative frame count is an error even on a port
// that names no capture.
bool EmuKyPcieCard::LoadCaptures(const EmuCardDesc& desc, std::string& error)
{
    for (const EmuSection& section : desc.m_Parts)
    {
        if (section.m_Kind != "port")
            continue;
        PortCapture capture;
        int64_t number = 0;
        if (!section.GetString("capture", capture.m_Name, error) ||
            !section.GetInt("capture-frames", capture.m_Frames, error))
            return false;
        if (capture.m_Frames < 0)
        {
            error = section.Where() + ": \"capture-frames\" is not negative";
            return false;
        }
        // Keys are zero-based, unlike the section numbers: [port 2] is stored under 1. A port
        // without a capture name leaves no entry.
        if (!capture.m_Name.empty() && EmuParseInt(section.m_Arg, number))
            m_Captures[static_cast<int>(number) - 1] = capture;
    }
    return true;
}

// Creates one block per [block] section, in description order. That order later decides which
// block BlockOfKind and Map try first, and which uuid a block without a uuid key receives.
bool EmuKyPcieCard::LoadBlocks(const EmuCardDesc& desc, std::string& error)
{
    int nextUuid = FirstUuid;
    for (const EmuSection& section : desc.m_Parts)
    {
        if (section.m_Kind != "block")
            continue;
        section.m_Claimed = true;
        const std::string& name = section.m_Arg;
        std::string clash;
        // The five extra characters leave room for the suffixes "_TYPE" and "_UUID" that
        // FamilyProperty adds to the name, plus a terminator. With names of 50 bytes, 44 + 5 = 49
        // fits and 45 + 5 = 50 does not. A result of 0 from FindProperty means the name is already
        // taken.
        if (name.empty() || name.size() + 5 >= KY_PROPERTY_NAME_SIZE || FindProperty(0, -1, name, clash) == 0)
        {
            error = section.Where() + ": a block needs a name of at most 44 characters that no property has";
            return false;
        }
        std::string code;
        if (!section.Require("code", error) || !section.GetString("code", code, error))
            return false;
        // "none" declares a block that has no type code: it keeps the type KY_PROXY_NONE and
        // answers no "_TYPE" property.
        bool hasCode = code != "none";
        int64_t number = 0;
        if (hasCode && !EmuParseInt(code, number))
        {
            error = LineError(*section.Find("code"), "\"code\" is a number or none");
            return false;
        }
        // The name's prefix selects the number space, because the BC_ and DF_ codes overlap: code
        // 32 is used by both BC_BURSTFIFO_1 and DF_GENLOCKCTRL_0 in the default description. A
        // block with another prefix keeps its number but stays KY_PROXY_NONE.
        KyProxyType type = KY_PROXY_NONE;
        if (hasCode && name.compare(0, 3, "BC_") == 0)
            KyProxyFactory::BcType2Proxy(static_cast<int>(number), type);
        else if (hasCode && name.compare(0, 3, "DF_") == 0)
            KyProxyFactory::DfType2Proxy(static_cast<int>(number), type);
        // The result is used at once without a null check, so EmuNewKyBlock has to deliver a block
        // for KY_PROXY_NONE as well. The identity fields are filled before Load runs, which lets a
        // block's own loading use its name, type and card.
        std::unique_ptr<EmuKyBlock> block = EmuNewKyBlock(type);
        block->m_Name = name;
        block->m_HasCode = hasCode;
        block->m_Code = static_cast<int>(number);
        block->m_Type = type;
        block->m_Uuid = nextUuid;
        block->m_pCard = this;
        // Gives the block the ioctl code it answers. HandleRequest reads a code of 0 as a block
        // that takes no requests.
        if (const KyProxyTypeInfo* info = KyProxyTypeInfoOf(type))
            block->m_RequestCode = info->m_Code;
        // An explicit "uuid" replaces the running number set above. The block's own keys are read
        // last, by its Load.
        if (!section.GetInt("uuid", block->m_Uuid, error) || !section.GetString("role", block->m_Role, error) ||
            !block->Load(section, error))
            return false;
        for (const auto& other : m_Blocks)
            if (other->m_Uuid == block->m_Uuid || other->m_Name == name || block->m_Uuid == 0)
            {
                error = section.Where() + ": block names and uuids must be unique, uuid 0 is the core's";
                return false;
            }
        // Continues above the highest uuid so far: after a block with uuid 40 the next one without
        // a key gets 41, and a block with a low explicit uuid does not pull the counter back.
        nextUuid = std::max(nextUuid, block->m_Uuid + 1);
        m_Blocks.push_back(std::move(block));
    }
    return true;
}

// Reads the [function] sections and places the blocks: a block gets its port from the function
// that lists it, not from its own section.
bool EmuKyPcieCard::LoadFunctions(const EmuCardDesc& desc, std::string& error)
{
    // Blocks already claimed by a function. A block has one port, so a second listing, in the same
    // function or another, is an error.
    std::vector<const EmuKyBlock*> listed;
    for (const EmuSection& section : desc.m_Parts)
    {
        if (section.m_Kind != "function")
            continue;
        section.m_Claimed = true;
        Function function;
        function.m_Name = section.m_Arg;
        int port = 0;
        if (!section.GetString("role", function.m_Role, error) || !section.GetInt("port", port, error))
            return false;
        if (function.m_Name.empty() || port < 0 || port > static_cast<int>(m_Ports.size()))
        {
            error = section.Where() + ": a function has a name and lies on a port of the card (or 0)";
            return false;
        }
        // The description counts ports from 1 and uses 0 for the whole device; the driver counts
        // from 0 and uses -1. So "port = 2" becomes 1, and a function without the key becomes -1.
        function.m_Port = port - 1;
        // Functions of equal name on the same port are told apart by an instance number one above
        // the highest so far. The two AF_ASISDIRX functions on port 1 of the default card need
        // this; its AF_DMA functions lie on different ports and are counted separately.
        for (const Function& other : m_Functions)
            if (other.m_Name == function.m_Name && other.m_Port == function.m_Port)
                function.m_Instance = std::max(function.m_Instance, other.m_Instance);
        ++function.m_Instance;
        // The order of the names is kept, as FamilyProperty publishes each block by its position
        // in this list.
        if (const EmuEntry* blocks = section.Find("blocks"))
            for (const std::string& name : EmuSplit(blocks->m_Value))
            {
                auto it = std::find_if(m_Blocks.begin(), m_Blocks.end(),
                                       [&name](const std::unique_ptr<EmuKyBlock>& b) { return b->m_Name == name; });
                if (it == m_Blocks.end() || std::count(listed.begin(), listed.end(), it->get()) != 0)
                {
                    error = LineError(*blocks, "\"" + name + "\" names no [block], or one listed before");
                    return false;
                }
                (*it)->m_Port = function.m_Port;
                function.m_Blocks.push_back(it->get());
                listed.push_back(it->get());
            }
        m_Functions.push_back(function);
    }
    // Runs after the last function has been read, so each block sees the final port of itself and
    // of the other blocks when it is told it has been placed.
    for (const auto& block : m_Blocks)
        block->Placed();
    return true;
}

// Returns the stream of a port and creates it on first use. The mutex guards the table, not the
// stream: the reference is used after the lock is released, which works because the object sits
// behind a unique_ptr and does not move when the table grows.
EmuKyStream& EmuKyPcieCard::Stream(int port)
{
    std::lock_guard<std::mutex> guard(m_StreamMutex);
    std::unique_ptr<EmuKyStream>& stream = m_Streams[port];
    if (!stream)
        stream.reset(new EmuKyStream);
    return *stream;
}

// Same scheme as Stream, for the SDI line of a port and under the same mutex. Callers that ask for
// the same port share one line.
EmuKySdiLine& EmuKyPcieCard::SdiLine(int port)
{
    std::lock_guard<std::mutex> guard(m_StreamMutex);
    std::unique_ptr<EmuKySdiLine>& line = m_SdiLines[port];
    if (!line)
        line.reset(new EmuKySdiLine);
    return *line;
}

// Registers a pipe for a block and hands out its id from a running counter. The id of a closed
// pipe is not given out again, so a stale id does not reach the owner of a newer pipe.
int EmuKyPcieCard::OpenPipe(EmuKyBlock* owner)
{
    std::lock_guard<std::mutex> guard(m_StreamMutex);
    const int id = m_NextPipe++;
    m_Pipes[id] = owner;
    return id;
}

// Forgets the pipe; closing an id that is not registered changes nothing. Afterwards PipeOwner
// returns null for it.
void EmuKyPcieCard::ClosePipe(int id)
{
    std::lock_guard<std::mutex> guard(m_StreamMutex);
    m_Pipes.erase(id);
}

// Finds the block behind a pipe id. Null means the request is not a pipe request or the id is not
// open, and HandleRequest then treats the same number as a block uuid.
EmuKyBlock* EmuKyPcieCard::PipeOwner(const EmuKyRequest& request)
{
    // The pipe requests, and the close of the open/close request, carry the
    // pipe id in place of the instance uuid.
    if (request.m_Code != KY_IOCTL_NW_PIPE_OP && !(request.m_Code == KY_IOCTL_NW_PIPE && request.m_Command == 3))
        return nullptr;
    std::lock_guard<std::mutex> guard(m_StreamMutex);
    auto it = m_Pipes.find(request.m_Uuid);
    return it != m_Pipes.end() ? it->second : nullptr;
}

// Offers the mapping to each block in turn and lets the first one that accepts provide the window.
// The result is an errno value, unlike the EMU_ST statuses of the request handlers.
int EmuKyPcieCard::Map(EmuOpenFile&, size_t size, off_t offset, std::shared_ptr<IXpEmuWindow>& window)
{
    for (const auto& block : m_Blocks)
        if (block->MapMemory(size, offset, window) == 0)
            return 0;
    return ENODEV;
}

// Answers the property names through which a library discovers the card's functions and blocks. A
// function yields its role under "NAME#instance" and its block names under "NAME#instance.i"; a
// block yields its role, code and uuid under its own name. The port has to match exactly, with -1
// for device-wide ones.
bool EmuKyPcieCard::FamilyProperty(int, int port, const std::string& name, std::string& value) const
{
    for (const Function& function : m_Functions)
    {
        if (function.m_Port != port)
            continue;
        std::string prefix = function.m_Name + "#" + std::to_string(function.m_Instance);
        if (name == prefix)
        {
            value = function.m_Role;
            return true;
        }
        // Positions count from 1: for AF_DMA on the default card's first port, the suffix ".2"
        // yields BC_BURSTFIFO_1. A library can therefore count up until a name is not found.
        for (size_t i = 0; i < function.m_Blocks.size(); ++i)
            if (name == prefix + "." + std::to_string(i + 1))
            {
                value = function.m_Blocks[i]->m_Name;
                return true;
            }
    }
    for (const auto& block : m_Blocks)
    {
        // This is just a prefix match, so the suffix decides. When "BC_CDMAC_10" is asked for, a
        // block BC_CDMAC_1 matches the prefix but leaves "0", which is no known suffix, and the
        // search goes on.
        if (block->m_Port != port || name.compare(0, block->m_Name.size(), block->m_Name) != 0)
            continue;
        std::string suffix = name.substr(block->m_Name.size());
        if (suffix.empty())
            value = block->m_Role;
        else if (suffix == "_TYPE" && block->m_HasCode)
            value = std::to_string(block->m_Code);
        else if (suffix == "_UUID")
            value = std::to_string(block->m_Uuid);
        else
            continue;
        return true;
    }
    return false;
}

// Translates a request's name into its ioctl code, first among a few card-level names and then by
// the class names in the proxy type table. An unknown name returns false and leaves code as it
// was.
bool EmuKyPcieCard::RequestCode(const std::string& name, unsigned& code) const
{
    static const std::pair<const char*, unsigned> Core[] = {
        {"DRIVER_VERSION", KY_IOCTL_DRIVER_VERSION},
        {"DEVICE_INFO", KY_IOCTL_DEVICE_INFO},
        {"EXCL_ACCESS", KY_IOCTL_EXCL_ACCESS},
        {"NW_DRIVER_VERSION", KY_IOCTL_NW_DRIVER_VERSION},
    };
    for (const auto& entry : Core)
        if (name == entry.first)
        {
            code = entry.second;
            return true;
        }
    for (int i = 0; i < KY_PROXY_TYPE_COUNT; ++i)
        if (name == KY_PROXY_TYPES[i].m_pClassName)
        {
            code = KY_PROXY_TYPES[i].m_Code;
            return true;
        }
    return false;
}

// Reads the command word from a raw ioctl argument without handling the request. It lies 8 bytes
// into the request header, and framed requests have two 4-byte sizes before that header, so the
// offset is 16 for them and 8 otherwise. It must stay in step with the parsing in HandleRequest.
bool EmuKyPcieCard::RequestCommand(unsigned long code, const void* argument, uint32_t& command) const
{
    if (argument == nullptr)
        return false;
    const uint8_t* bytes = static_cast<const uint8_t*>(argument);
    if (((code >> 8) & 0xFF) == KY_IOCTL_TYPE_BLOCK)
        bytes += 8;
    std::memcpy(&command, bytes + 8, sizeof(command));
    return true;
}

//-----------------------------------------------------------------------------
// Firmware variants and reboot

void EmuKyPcieCard::AddBootVariant(int variant, int version, const std::vector<uint8_t>& bootCode)
{
    // Registers a variant with the bytes that the flash has to start with for it to boot. The
    // order of registration counts when several match, as RebootFirmware takes the first.
    m_BootVariants.push_back({variant, version, bootCode});
}

// Starts from the description's variant and version and replaces them when the driver-state file
// names a registered boot variant. An unreadable file, a missing key, a value that is no number or
// an unknown variant all leave the description's values.
void EmuKyPcieCard::RunningFirmware(int& variant, int& version) const
{
    variant = m_FirmwareVariant;
    version = m_FirmwareVersion;
    EmuStateFile::Values values;
    int64_t stored = 0;
    if (!m_StateFile.Read(values) || values.count(FirmwareVariantKey) == 0 ||
        !EmuParseInt(values[FirmwareVariantKey], stored))
        return;
    for (const BootVariant& boot : m_BootVariants)
        if (boot.m_Variant == stored)
        {
            variant = boot.m_Variant;
            version = boot.m_Version;
        }
}

// Resets the blocks and then looks for the variant to boot. The choice is written to the state
// file instead of a member, so it also holds for a later load of the card, and RunningFirmware
// picks it up from there.
void EmuKyPcieCard::RebootFirmware()
{
    for (const auto& block : m_Blocks)
        block->Reboot();
    for (const BootVariant& boot : m_BootVariants)
    {
        std::vector<uint8_t> code;
        // Reads as many bytes as this variant's boot code has and compares them in full. A missing
        // reader or a failed read counts as no match, so the stored variant remains.
        if (!m_BootCodeReader || !m_BootCodeReader(boot.m_BootCode.size(), code) || code != boot.m_BootCode)
            continue;
        m_StateFile.Update([&boot](EmuStateFile::Values& values) {
            values[FirmwareVariantKey] = std::to_string(boot.m_Variant);
            return 0;
        });
        return;
    }
}

//-----------------------------------------------------------------------------
// Requests

EmuKyBlock* EmuKyPcieCard::FindBlock(int uuid)
{
    for (const auto& block : m_Blocks)
        if (block->m_Uuid == uuid)
            return block.get();
    return nullptr;
}

int EmuKyPcieCard::HandleRequest(EmuOpenFile& file, unsigned long code, void* argument)
{
    unsigned type = static_cast<unsigned>((code >> 8) & 0xFF);
    bool framed = type == KY_IOCTL_TYPE_BLOCK;
    // Codes above 32 bits are refused before the narrowing below could turn them into a valid one.
    // The event request is the one code accepted without the framed type.
    if (code > 0xFFFFFFFFul || (!framed && code != KY_IOCTL_CORE_EVENT))
    {
        errno = ENOTTY;
        return -1;
    }
    if (argument == nullptr)
    {
        errno = EFAULT;
        return -1;
    }
    uint8_t* buffer = static_cast<uint8_t*>(argument);
    EmuKyRequest request;
    request.m_pFile = &file;
    request.m_Code = static_cast<unsigned>(code);
    const uint8_t* in = buffer;
    uint32_t inSize = KY_REQUEST_HEADER_SIZE;
    if (framed)
    {
        // The first size counts the request header and payload but not these two size words; the
        // second is the room for the reply. The reply is later written from the start of the
        // buffer, over the size words.
        std::memcpy(&inSize, buffer, 4);
        std::memcpy(&request.m_OutSize, buffer + 4, 4);
        in = buffer + 8;
        // Checked before the payload is copied, so a wrong size cannot cause a huge allocation or
        // a read far past the buffer.
        if (inSize > MaxFramedRequest || request.m_OutSize > MaxFramedRequest)
            return EmuFail(EMU_ST_INVALID_ARG);
    }
    else
    {
        // The event request has no size header: its command tells the
        // payload (register: the mask; set: three words and a flag).
        int32_t command = 0;
        std::memcpy(&command, buffer + 8, 4);
        // Adds the payload to the header size: 4 bytes for command 1, 16 for command 2, none for
        // the others. Only command 0 has a reply, the three words of an event, hence the room of
        // 12 bytes.
        inSize += command == 1 ? 4 : command == 2 ? 16 : 0;
        request.m_OutSize = command == 0 ? 12 : 0;
    }
    // Ensures that the four header words are present and that the payload range below does not run
    // backwards.
    if (inSize < KY_REQUEST_HEADER_SIZE)
        return EmuFail(EMU_ST_INVALID_ARG);
    std::memcpy(&request.m_Uuid, in, 4);
    std::memcpy(&request.m_Port, in + 4, 4);
    std::memcpy(&request.m_Command, in + 8, 4);
    std::memcpy(&request.m_Qualifier, in + 12, 4);
    // The payload is a copy, so a handler can build its reply while still reading its input,
    // although both share one buffer on the caller's side.
    request.m_In.assign(in + KY_REQUEST_HEADER_SIZE, in + inSize);

    int status;
    switch (request.m_Code)
    {
    case KY_IOCTL_DRIVER_VERSION: status = DriverVersion(request, false); break;
    case KY_IOCTL_NW_DRIVER_VERSION: status = DriverVersion(request, true); break;
    case KY_IOCTL_DEVICE_INFO: status = DeviceInfo(request); break;
    case KY_IOCTL_EXCL_ACCESS: status = ExclusiveAccess(request); break;
    case KY_IOCTL_CORE_DEBUG: status = Debug(request); break;
    case KY_IOCTL_CORE_EVENT:
        // An empty event queue is reported as -1 with errno already set, so it is returned
        // directly instead of passing through the status conversion at the end.
        status = Event(request);
        if (status < 0)
            return status;
        break;
    case KY_IOCTL_CORE_IOCONFIG: status = IoConfig(request); break;
    case KY_IOCTL_CORE_PROPS: status = Property(request); break;
    case KY_IOCTL_CORE_TOD: status = TimeOfDay(request); break;
    case KY_IOCTL_CORE_VPD: status = Vpd(request); break;
    default:
    {
        // The pipe table is asked first, because for pipe requests the uuid field holds a pipe id
        // that could equal some block's uuid.
        EmuKyBlock* block = PipeOwner(request);
        if (block == nullptr)
            block = FindBlock(request.m_Uuid);
        // The checks run from address to kind: unknown block or wrong port, then a block without a
        // request code, then a code of another kind. KY_PROXY_NW blocks are exempt from the last
        // check, so requests with codes other than their own, such as those for pipes, reach them.
        if (block == nullptr || block->m_Port != request.m_Port)
            status = EMU_ST_NOT_FOUND;
        else if (block->m_RequestCode == 0)
            status = EMU_ST_NOT_SUPPORTED;
        else if (block->m_RequestCode != request.m_Code && block->m_Type != KY_PROXY_NW)
            status = EMU_ST_INVALID_ARG;
        else if (block->LocksItself())
            status = block->Handle(request);
        else
        {
            // Ordinary blocks are handled one request at a time. Blocks that report LocksItself
            // are called without this mutex, so their requests do not hold up the others, and they
            // have to protect their own state.
            std::lock_guard<std::mutex> guard(m_BlockMutex);
            status = block->Handle(request);
        }
        break;
    }
    }
    // What the driver put in the reply reaches the caller also with a
    // failure status (a block reports the size it needs that way).
    if (!request.m_Reply.empty())
    {
        // An oversized reply is refused whole; nothing is written to the caller's buffer.
        if (request.m_Reply.size() > request.m_OutSize)
            return EmuFail(EMU_ST_BUF_TOO_SMALL);
        std::memcpy(buffer, request.m_Reply.data(), request.m_Reply.size());
    }
    // Converts a positive status into a failed ioctl through EmuFail. Zero and negative values
    // pass unchanged, the latter with errno set by the handler.
    return status > 0 ? EmuFail(status) : status;
}

// Replaces the reply with a copy of the given bytes, so a handler may pass a local array, as the
// VPD properties request does.
int EmuKyPcieCard::Reply(EmuKyRequest& request, const void* data, size_t size)
{
    request.m_Reply.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    return 0;
}

// The reply is four 32-bit words, the parts A, B, C and D of the version.
int EmuKyPcieCard::DriverVersion(EmuKyRequest& request, bool network)
{
    if (network && !m_HasNwDriver)
        return EMU_ST_NOT_SUPPORTED;
    return Reply(request, network ? m_NwDriverVersion : m_DriverVersion, 16);
}

int EmuKyPcieCard::DeviceInfo(EmuKyRequest& request)
{
    int variant = 0;
    int version = 0;
    // Variant and version come from here rather than from the members, so that the reply shows the
    // firmware booted by the last reboot.
    RunningFirmware(variant, version);
    request.Out<int32_t>(0, m_TypeNumber);
    request.Out<int32_t>(4, m_SubType);
    request.Out<int32_t>(8, m_Identity[0]);
    // The 64-bit serial number sits at offset 16; bytes 12 to 15 are a gap that keeps it aligned
    // to 8.
    request.Out<int64_t>(16, m_Serial);
    request.Out<int32_t>(24, m_Identity[1]);
    request.Out<int32_t>(28, version);
    request.Out<int32_t>(32, variant);
    request.Out<int32_t>(36, m_Identity[2]);
    request.Out<int32_t>(40, m_FirmwareStatus);
    // The date is packed: the year takes two bytes at 44, then month, day, hour and minute take
    // one byte each at 46 to 49.
    request.Out<uint16_t>(44, static_cast<uint16_t>(m_BuildDate[0]));
    for (int i = 0; i < 4; ++i)
        request.Out<uint8_t>(46 + static_cast<size_t>(i), static_cast<uint8_t>(m_BuildDate[1 + i]));
    // The first two ids change places in the reply: the default card sends 0x1A0E at offset 50 and
    // its device id 0xE884 at 52.
    request.Out<uint16_t>(50, m_PciIds[1]);
    request.Out<uint16_t>(52, m_PciIds[0]);
    request.Out<uint16_t>(54, m_PciIds[2]);
    request.Out<uint16_t>(56, m_PciIds[3]);
    for (int i = 0; i < 8; ++i)
        request.Out<int32_t>(60 + 4 * static_cast<size_t>(i), m_Location[i]);
    // Brings the reply to the fixed size of the structure, with zeros behind the last field
    // written.
    request.m_Reply.resize(KY_DEVICE_INFO_SIZE, 0);
    return 0;
}

int EmuKyPcieCard::ExclusiveAccess(EmuKyRequest& request)
{
    // Uuid 0 keeps this port slot. A block request replaces it with a slot of another lock kind
    // keyed by the block's uuid, so access to a port and access to a block on it are taken
    // separately. Port -1 is accepted as the whole device.
    uint64_t slot = EmuLockSlot(EMU_LOCK_PORT, 0, request.m_Port);
    if (request.m_Uuid != 0)
    {
        EmuKyBlock* block = FindBlock(request.m_Uuid);
        if (block == nullptr || block->m_Port != request.m_Port)
            return EMU_ST_NOT_FOUND;
        if (!block->TakesExclusiveAccess())
            return EMU_ST_NOT_SUPPORTED;
        slot = EmuLockSlot(EMU_LOCK_FLASH, 0, block->m_Uuid);
    }
    else if (request.m_Port != -1 && FindPort(0, request.m_Port) == nullptr)
        return EMU_ST_INVALID_ARG;
    // The locks belong to the open file behind the request, not to the process or thread, so two
    // files opened by one program exclude each other.
    EmuLockHandle& locks = request.m_pFile->Locks();
    switch (request.m_Command)
    {
    case 0: return locks.TryLock(slot) ? 0 : EMU_ST_IN_USE;
    case 1: locks.Unlock(slot); return 0;
    // The probe does not take the lock. It returns 0 both when the slot is free and when this very
    // file holds it; command 3 tells those two cases apart.
    case 2: return locks.HeldByOther(slot) ? EMU_ST_IN_USE : 0;
    case 3:
        if (locks.Holds(slot))
            return 0;
        return locks.HeldByOther(slot) ? EMU_ST_IN_USE : EMU_ST_EXCL_ACCESS_REQD;
    default: return EMU_ST_INVALID_ARG;
    }
}

int EmuKyPcieCard::Debug(EmuKyRequest& request)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    // A block read carries the start address first and the count second; the other commands begin
    // with the count.
    int32_t count = request.In<int32_t>(request.m_Command == 0 ? 4 : 0);
    // Limits a request to 1,048,576 registers before the count is used to size a reply or
    // multiplied into an offset.
    if (count < 0 || count > 0x100000)
        return EMU_ST_INVALID_ARG;
    size_t n = static_cast<size_t>(count);
    switch (request.m_Command)
    {
    case 0:
    {
        // Reads consecutive registers: start 0x100 and count 3 give 0x100, 0x104 and 0x108. The
        // values follow a 16-byte head that stays zero.
        uint32_t start = request.In<uint32_t>(0);
        request.m_Reply.assign(16 + 4 * n, 0);
        for (size_t i = 0; i < n; ++i)
            request.Out<uint32_t>(16 + 4 * i, m_Registers[start + 4 * static_cast<uint32_t>(i)]);
        return 0;
    }
    case 1:
        if (!request.Has(4 + 4 * n))
            return EMU_ST_INVALID_ARG;
        // Reads scattered registers. Each address is repeated in front of its value, so pair i
        // lies at offset 4 + 8 * i and the caller can match them without relying on order.
        request.m_Reply.assign(4 + 8 * n, 0);
        for (size_t i = 0; i < n; ++i)
        {
            uint32_t address = request.In<uint32_t>(4 + 4 * i);
            request.Out<uint32_t>(4 + 8 * i, address);
            request.Out<uint32_t>(8 + 8 * i, m_Registers[address]);
        }
        return 0;
    case 2:
        if (!request.Has(4 + 8 * n))
            return EMU_ST_INVALID_ARG;
        // Writes address and value pairs in the order given, so the last pair wins when an address
        // occurs twice. The size check above covers the whole list, so a short request writes
        // nothing.
        for (size_t i = 0; i < n; ++i)
            m_Registers[request.In<uint32_t>(4 + 8 * i)] = request.In<uint32_t>(8 + 8 * i);
        return 0;
    default:
        return EMU_ST_NOT_SUPPORTED;
    }
}

int EmuKyPcieCard::Event(EmuKyRequest& request)
{
    EmuOpenFile& file = *request.m_pFile;
    switch (request.m_Command)
    {
    case 0:
    {
        // Popping removes the event from this file's queue; a second file registered for the same
        // kind has its own copy.
        EmuEvent event;
        if (!file.PopEvent(event))
        {
            errno = EAGAIN;
            return -1;
        }
        request.Out<uint32_t>(0, event.m_Type);
        request.Out<int32_t>(4, event.m_Value);
        request.Out<uint32_t>(8, event.m_Value2);
        return 0;
    }
    case 1:
        file.SetEventMask(request.In<uint32_t>(0));
        return 0;
    case 2:
    {
        // Builds the event from the first three payload words. Whether the sender gets it back
        // depends on the mask its own file has registered.
        EmuEvent event;
        event.m_Type = request.In<uint32_t>(0);
        event.m_Value = request.In<int32_t>(4);
        event.m_Value2 = request.In<uint32_t>(8);
        PostEvent(0, event);
        return 0;
    }
    case 3:
        file.SetEventMask(0);
        return 0;
    default:
        return EMU_ST_NOT_SUPPORTED;
    }
}

int EmuKyPcieCard::IoConfig(EmuKyRequest& request)
{
    int32_t count = request.In<int32_t>(0);
    if (count < 0 || count > 4096)
        return EMU_ST_INVALID_ARG;
    size_t n = static_cast<size_t>(count);
    if (request.m_Command == 0)
    {
        // A get record is 56 bytes: the port, then the group name at offset 4. Checking the full
        // length here lets the loop read each record without further tests.
        if (!request.Has(4 + 56 * n))
            return EMU_ST_INVALID_ARG;
        request.m_Reply.assign(8 + 136 * n, 0);
        for (size_t i = 0; i < n; ++i)
        {
            size_t entry = 4 + 56 * i;
            bool valid = false;
            std::string group = NameField(request.m_In, entry + 4, KY_PROPERTY_NAME_SIZE, valid);
            if (!valid)
                return EMU_ST_INVALID_ARG;
            EmuIoConfig config;
            // The first port or group that cannot be resolved ends the request with its status;
            // the records after it are not looked up.
            if (int status = GetIoConfig(0, request.In<int32_t>(entry), group, config))
                return status;
            size_t reply = 8 + 136 * i;
            EmuWire::PutName(request.m_Reply, reply, config.m_Value, KY_PROPERTY_NAME_SIZE);
            EmuWire::PutName(request.m_Reply, reply + 50, config.m_SubValue, KY_PROPERTY_NAME_SIZE);
            // A reply record is 136 bytes: value at 0, sub-value at 50 and four 64-bit parameters
            // from 104. The card keeps two parameters, so the other two are answered as -1.
            request.Out<int64_t>(reply + 104, config.m_ParXtra[0]);
            request.Out<int64_t>(reply + 112, config.m_ParXtra[1]);
            request.Out<int64_t>(reply + 120, -1);
            request.Out<int64_t>(reply + 128, -1);
        }
        return 0;
    }
    if (request.m_Command != 1)
        return EMU_ST_NOT_SUPPORTED;
    if (!request.Has(8 + 200 * n))
        return EMU_ST_INVALID_ARG;
    // Changes are collected here and handed over in one call at the end. Returning early on a bad
    // record therefore leaves the configuration as it was, even when earlier records were valid.
    std::vector<IoConfigChange> changes;
    for (size_t i = 0; i < n; ++i)
    {
        size_t entry = 8 + 200 * i;
        IoConfigChange change;
        change.m_DriverPort = request.In<int32_t>(entry);
        bool valid[3] = {};
        change.m_Group = NameField(request.m_In, entry + 4, KY_PROPERTY_NAME_SIZE, valid[0]);
        change.m_Config.m_Value = NameField(request.m_In, entry + 54, KY_PROPERTY_NAME_SIZE, valid[1]);
        change.m_Config.m_SubValue = NameField(request.m_In, entry + 104, KY_PROPERTY_NAME_SIZE, valid[2]);
        if (!valid[0] || !valid[1] || !valid[2])
            return EMU_ST_INVALID_ARG;
        change.m_Config.m_ParXtra[0] = request.In<int64_t>(entry + 160);
        change.m_Config.m_ParXtra[1] = request.In<int64_t>(entry + 168);
        // A port takes only the I/O standards it has the capabilities of.
        const EmuPort* port = FindPort(0, change.m_DriverPort);
        const std::string& sub = change.m_Config.m_SubValue;
        // Applies to the group "IOSTD" alone. On the default card's port 1, "SDI" with sub-value
        // "625I50" passes as both are capabilities, while "SDI" with "1080P50" is refused. An
        // unknown port is not judged here but left to SetIoConfig.
        if (port != nullptr && change.m_Group == "IOSTD"
            && (port->m_Caps.count(change.m_Config.m_Value) == 0 || (!sub.empty() && port->m_Caps.count(sub) == 0)))
            return EMU_ST_NOT_SUPPORTED;
        changes.push_back(change);
    }
    return SetIoConfig(0, changes);
}

int EmuKyPcieCard::Property(EmuKyRequest& request)
{
    // The selectors and the name take 88 bytes; a table request adds a word with the number of
    // entries it has room for.
    if (!request.Has(88 + (request.m_Command == 2 ? 4 : 0)))
        return EMU_ST_INVALID_ARG;
    bool valid = false;
    std::string name = NameField(request.m_In, 24, KY_PROPERTY_NAME_SIZE, valid);
    if (!valid || name.empty())
        return EMU_ST_INVALID_ARG;
    // The type number can select another card than the one the file was opened on. The shared
    // pointer keeps that card alive until the reply is built.
    std::shared_ptr<const EmuCard> card = CardOfType(request.In<int32_t>(0));
    if (!card)
        return EMU_ST_NOT_FOUND;
    int port = request.In<int32_t>(20);
    if (request.m_Command == 2)
    {
        int32_t maximum = request.In<int32_t>(88);
        if (maximum < 0)
            return EMU_ST_INVALID_ARG;
        EmuTable table;
        if (int status = card->FindTable(0, port, name, table))
            return status;
        // The count word reports the full table while the body is cut: five entries with room for
        // two give a count of 5 and a reply of 8 + 32 = 40 bytes. The caller can then ask again
        // with enough room.
        size_t sent = std::min<size_t>(table.size(), static_cast<size_t>(maximum));
        request.m_Reply.assign(8 + 16 * sent, 0);
        request.Out<uint32_t>(0, static_cast<uint32_t>(table.size()));
        for (size_t i = 0; i < sent; ++i)
        {
            request.Out<uint64_t>(8 + 16 * i, table[i].first);
            request.Out<uint64_t>(16 + 16 * i, table[i].second);
        }
        return 0;
    }
    std::string value;
    if (int status = card->FindProperty(0, port, name, value))
        return status;
    if (request.m_Command == 1)
    {
        // The reply is 100 bytes, a length word and up to 96 characters. A text of exactly 96
        // fills it without a terminator, so the reader has to go by the length.
        if (value.size() > 96)
            return EMU_ST_BUF_TOO_SMALL;
        request.m_Reply.assign(100, 0);
        request.Out<uint32_t>(0, static_cast<uint32_t>(value.size()));
        std::memcpy(&request.m_Reply[4], value.data(), value.size());
        return 0;
    }
    if (request.m_Command != 0)
        return EMU_ST_NOT_SUPPORTED;
    // Properties are stored as text and converted on request, so asking for the integer form of a
    // text such as "ASI" gives "invalid argument".
    int64_t number = 0;
    if (!EmuParseInt(value, number))
        return EMU_ST_INVALID_ARG;
    request.m_Reply.assign(16, 0);
    request.Out<int64_t>(8, number);
    return 0;
}

// Current time of day in nanoseconds: the origin fixed at load, the card clock and the offset from
// sets and adjustments. The two mutexes are taken one after the other, not nested. The caller must
// not hold either of them, as they are not recursive.
int64_t EmuKyPcieCard::NowNs()
{
    int64_t card = 0;
    {
        std::lock_guard<std::mutex> guard(m_ClockMutex);
        card = m_VideoClock.NowNs();
    }
    std::lock_guard<std::mutex> guard(m_Mutex);
    return m_TodOriginNs + card + m_TimeOffsetNs;
}

int EmuKyPcieCard::TimeOfDay(EmuKyRequest& request)
{
    // Read before the lock below, because NowNs takes m_Mutex itself and would deadlock under it.
    int64_t current = NowNs();
    std::lock_guard<std::mutex> guard(m_Mutex);
    switch (request.m_Command)
    {
    // Adds a signed number of nanoseconds, so a negative value turns the time back.
    case 0: m_TimeOffsetNs += request.In<int64_t>(0); return 0;
    case 1: request.Out<uint32_t>(0, m_PhaseIncrement); return 0;
    case 2:
        // Clock properties: the nominal frequency in Hz and the counter width.
        request.Out<uint32_t>(0, 54000000u);
        request.Out<uint32_t>(4, 64u);
        return 0;
    case 3:
        // The reply has unsigned seconds, so a time adjusted to before the epoch is reported as 0
        // instead of wrapping to a large number.
        current = std::max<int64_t>(current, 0);
        request.Out<uint32_t>(0, static_cast<uint32_t>(current / 1000000000));
        request.Out<uint32_t>(4, static_cast<uint32_t>(current % 1000000000));
        request.Out<uint32_t>(8, 0);
        return 0;
    case 4: m_PhaseIncrement = request.In<uint32_t>(0); return 0;
    case 5:
    {
        uint32_t nanoseconds = request.In<uint32_t>(4);
        if (nanoseconds >= 1000000000u)
            return EMU_ST_INVALID_ARG;
        int64_t wanted = static_cast<int64_t>(request.In<uint32_t>(0)) * 1000000000 + nanoseconds;
        // Moves the offset by the difference instead of replacing it, since the origin and the
        // clock stay as they are. With the time at 100 s and 130 s wanted, the offset grows by 30
        // s and the time runs on from there.
        m_TimeOffsetNs += wanted - current;
        return 0;
    }
    case 6: m_Ppm = request.In<int64_t>(0); return 0;
    default: return EMU_ST_NOT_SUPPORTED;
    }
}

int EmuKyPcieCard::Vpd(EmuKyRequest& request)
{
    // Item requests select their section through the low three bits of the first word. The raw
    // requests below read that same word again as a start offset.
    uint32_t section = request.In<uint32_t>(0) & 7;
    switch (request.m_Command)
    {
    case 0:
    {
        // The identifier is read first because the rebuilt image overwrites the whole memory. If
        // it cannot be read, the request ends with the old content still in place.
        std::string id;
        if (int status = m_Vpd.ReadItem(1, "", id))
            return status;
        std::vector<uint8_t> image;
        if (!EmuVpd::BuildImage(m_VpdSize, id, {}, {}, {}, image))
            return EMU_ST_DEVICE;
        return m_Vpd.WriteRaw(0, static_cast<uint32_t>(image.size()), image.data());
    }
    case 1:
    {
        // The layout words follow from constants; the fifth, the memory size, is the one that
        // differs between cards.
        const int32_t properties[6] = {static_cast<int32_t>(EmuVpd::VpdStart),
                                       static_cast<int32_t>(VpdSectionBoundary - EmuVpd::VpdStart),
                                       static_cast<int32_t>(VpdSectionBoundary),
                                       static_cast<int32_t>(VpdSectionBoundary - 1),
                                       static_cast<int32_t>(m_VpdSize),
                                       static_cast<int32_t>(EmuVpd::MaxItemLength)};
        return Reply(request, properties, sizeof(properties));
    }
    case 2:
    case 3:
    case 4:
    {
        // Read, write and delete share one layout: section at 0, keyword length at 4, keyword from
        // 8, data length at 28 and data from 32.
        uint32_t keyLength = request.In<uint32_t>(4);
        if (section == 0 || keyLength > 15 || !request.Has(28))
            return EMU_ST_INVALID_ARG;
        std::string keyword(reinterpret_cast<const char*>(&request.m_In[8]), keyLength);
        // The identifier string is the item "VPDID" of the read-only section.
        if (keyword == "VPDID" && (section & 2) != 0)
        {
            section = 1;
            keyword.clear();
        }
        // Delete leaves before the length word is read, since it carries none and needs only the
        // 28 bytes checked above.
        if (request.m_Command == 4)
            return m_Vpd.DeleteItem(section, keyword);
        // For a write this is the number of data bytes that follow; for a read it is the room the
        // caller has.
        uint32_t length = request.In<uint32_t>(28);
        if (request.m_Command == 3)
        {
            if (!request.Has(32 + static_cast<size_t>(length)))
                return EMU_ST_INVALID_ARG;
            std::string data(reinterpret_cast<const char*>(&request.m_In[32]), length);
            return m_Vpd.WriteItem(section, keyword, data);
        }
        std::string data;
        if (int status = m_Vpd.ReadItem(section, keyword, data))
            return status;
        // Reports the item's full length even when fewer bytes are sent: an item of 20 characters
        // with room for 8 answers 20 followed by 8 bytes, which shows the caller that it was cut.
        request.Out<uint32_t>(0, static_cast<uint32_t>(data.size()));
        size_t sent = std::min<size_t>(data.size(), length);
        request.m_Reply.resize(4 + sent);
        std::memcpy(&request.m_Reply[4], data.data(), sent);
        return 0;
    }
    case 5:
    case 6:
    {
        uint32_t start = request.In<uint32_t>(0);
        uint32_t count = request.In<uint32_t>(4);
        // Bounds the count before it sizes a buffer. The start offset goes on to ReadRaw or
        // WriteRaw, whose status is returned.
        if (count > m_VpdSize)
            return EMU_ST_INVALID_ARG;
        if (request.m_Command == 6)
        {
            if (!request.Has(8 + static_cast<size_t>(count)))
                return EMU_ST_INVALID_ARG;
            return m_Vpd.WriteRaw(start, count, &request.m_In[8]);
        }
        std::vector<uint8_t> data(count);
        if (int status = m_Vpd.ReadRaw(start, count, data.data()))
            return status;
        // The raw bytes are sent without a count in front, unlike the item read.
        request.OutBytes(data.data(), data.size());
        return 0;
    }
    default:
        return EMU_ST_NOT_SUPPORTED;
    }
}

//-----------------------------------------------------------------------------
// The default set's block-based card

const char* EmuKyPcieCard::DefaultDescription()
{
    // The text is parsed like a description file, so its lines starting with # belong to the data.
    // No block here sets a uuid, so they are numbered by position: BC_SPIMF_0 gets 16 and
    // BC_REBOOT_0 gets 17. Inserting a block shifts the uuids of those after it. Each name in a
    // "blocks" line needs its own [block] section.
    return R"(
# A block-based PCIe card with two ASI/SDI ports: device file /dev/KyPcie0.
# Its firmware blocks ([block NAME]: the driver code, optional uuid and role,
# the keys of the block's kind) form API functions ([function NAME]: role,
# port, blocks), which the library finds in the driver's property store. The
# SPI flash of role FPGA_FIRMWARE holds the boot code of the running variant,
# the firmware package description at 0x10000 and the images of the two
# firmware variants; its image file is kypcie2180.BC_SPIMF_0.flash.
[card]
name = kypcie2180
family = kypcie
type-number = 2180
sub-type = 0
serial = 4702180000031
firmware-version = 3
firmware-variant = 1
firmware-status = 0
firmware-build-date = 2024-03-12 10:30
driver-version = 2.1.0.400
nw-driver-version = 2.1.0.400
pci-ids = 0xE884 0x1A0E 0x1A0E 0x0884      # device, three further identifiers
pci-location = 6 0                          # bus, slot
identity = 2 0 5                            # revision, qualifier, package version
vpd-size = 512
vpd-id = KyPcie-2180 dual ASI/SDI card
vpd = PN KYPCIE-2180
vpd = SN 4702180000031
vpd = EC Rev 2
vpd = MN 01
property = VPD_ID KyPcie-2180 dual ASI/SDI card
property = FIRMWARE_LAST_VER 3
property = FIRMWARE_DESCR ASI/SDI input and output
property = FIRMWARE_RELEASE_BUILD_DATE_3 2024-03-12 10:30
property = FIRMWARE_RELEASE_N3_0 First release of the package
property = FIRMWARE_PACKAGE_BUILD_DATE_5 2024-03-12 10:30
property = PROGRAMMING_SUPPORTS_FW_REBOOT 1
table = DVC_FW_VARIANTS 0:1 1:2
table = FIRMWARE_PACKAGE_HISTORY 5:3

[port 1]
caps = INPUT OUTPUT ASI SDI DMATESTMODE VALMORST TRPMODE SDI10BNBO 525I59_94 625I50 HDSDI 1080I50
io-config = IODIR INPUT INPUT
io-config = IOSTD ASI
io-config = GENREF FALSE
io-config = DMATESTMODE FALSE

[port 2]
caps = INPUT OUTPUT ASI SDI FAILSAFE DMATESTMODE SDI10BNBO 525I59_94 625I50 HDSDI 1080I50
io-config = IODIR OUTPUT OUTPUT
io-config = IOSTD ASI
io-config = FAILSAFE FALSE
io-config = DMATESTMODE FALSE

[function AF_SPIMF]
role = FPGA_FIRMWARE
blocks = BC_SPIMF_0

[block BC_SPIMF_0]
code = 24
size = 0x400000
sector-size = 0x10000
page-size = 256
contents = package
package = KYPCIE2180 5 2024-03-12 10:30
variant = 1 ASISDI_1 3 2024-03-12 10:30 0x100000 0x80000
variant = 2 ASIMON_2 3 2024-03-12 10:30 0x200000 0x80000

[function AF_REBOOT]
blocks = BC_REBOOT_0

[block BC_REBOOT_0]
code = 13

[function AF_LEDBOARD]
blocks = BC_LEDB_0

[block BC_LEDB_0]
code = 11

[function AF_GENLOCKCTRL_AF]
blocks = DF_GENLOCKCTRL_0

[block DF_GENLOCKCTRL_0]
code = 32
dco-clocks = 2

[function AF_TODCLKCTRL_AF]
blocks = DF_TODCLKCTRL_0

[block DF_TODCLKCTRL_0]
code = 43

[function AF_GPSTIME]
blocks = BC_GPSTIME_0

[block BC_GPSTIME_0]
code = 54

[function AF_TEMPFANMGR_AF]
blocks = DF_TEMPFANMGR_0

[block DF_TEMPFANMGR_0]
code = 26
fans = 1
sensors = 2

[function AF_KEEPALIVE]
port = 2
blocks = BC_KA_0

[block BC_KA_0]
code = 10

[function AF_I2CM]
blocks = BC_I2CM_0

[block BC_I2CM_0]
code = 8

[function AF_SPIM]
blocks = BC_SPIM_0

[block BC_SPIM_0]
code = 22
spi-properties = 0 8 1000000 0 0

# The ASI receiver of port 1 and the transmitter of port 2. Each port's
# AF_DMA moves its stream between the port and a host ring: the DMA channel
# runs at the port's rate (bytes per second) while the test source or sink
# does not run. Port 2's code words leave on the ASI line (27 M symbols/s,
# two bytes each) that feeds port 1's receiver.
[function AF_ASISDIRX]
port = 1
blocks = DF_ASIRX_1 DF_SDIRX_1

[block DF_ASIRX_1]
code = 8

# The SDI receiver of port 1: the standard it sees on the SDI line.
[block DF_SDIRX_1]
code = 19

[function AF_DMA]
port = 1
blocks = BC_CDMAC_1 BC_BURSTFIFO_1 BC_CONSTSOURCE_1

[block BC_CDMAC_1]
code = 4
granularity = 1
reserve = 32768
reorder-size = 16384
rate = 3375000

[block BC_BURSTFIFO_1]
code = 32
size = 65536

[block BC_CONSTSOURCE_1]
code = 30
top-rate = 154320986

[function AF_ASISDITX]
port = 2
blocks = BC_ASITXG_2 BC_ASITXSER_2 DF_SDITXPHY_2

[block BC_ASITXG_2]
code = 2

[block BC_ASITXSER_2]
code = 3

[block DF_SDITXPHY_2]
code = 20

[function AF_DMA]
port = 2
blocks = BC_CDMAC_2 BC_BURSTFIFO_2 BC_CONSTSINK_2

[block BC_CDMAC_2]
code = 4
granularity = 1
reserve = 32768
reorder-size = 16384
rate = 54000000
feeds = 1

[block BC_BURSTFIFO_2]
code = 32
size = 65536

[block BC_CONSTSINK_2]
code = 29

# The SDI receive channel of port 1 (its DMA buffer is mapped from the
# device file) and the device-wide accumulation FIFO with its port switch.
[function AF_ASISDIRX]
port = 1
role = SDI_CHANNEL
blocks = DF_CHSDIRX_1

[block DF_CHSDIRX_1]
code = 55

# The stream probe of port 1 and the inject of port 2: what the inject's
# DMA channel sends comes out of the probe's, in order.
[function AF_VALMORSTPROBE]
port = 1
blocks = BC_CDMAC_P1 BC_BURSTFIFO_P1

[block BC_CDMAC_P1]
code = 4
loop = true

[block BC_BURSTFIFO_P1]
code = 32
size = 65536

[function AF_VALMORSTPROBE]
port = 2
blocks = BC_CDMAC_P2

[block BC_CDMAC_P2]
code = 4
loop-to = 1

[function AF_DMAPERFACCU]
blocks = BC_ACCUFIFO_0 BC_SWITCH_0

[block BC_ACCUFIFO_0]
code = 31

[block BC_SWITCH_0]
code = 25
role = DMA_ACCU_SWITCH

[i2c 0xA0]
size = 256
)";
}

// Returns the first block of a type on a zero-based port (-1 for the device), or null. Description
// order matters: the default card's first port has two blocks of code 4, BC_CDMAC_1 and
// BC_CDMAC_P1, and this finds BC_CDMAC_1.
EmuKyBlock* EmuKyPcieCard::BlockOfKind(KyProxyType type, int port)
{
    for (const auto& block : m_Blocks)
        if (block->m_Type == type && block->m_Port == port)
            return block.get();
    return nullptr;
}

// Narrows BlockOfKind by the role, for ports with several blocks of one type. The match is exact,
// so an empty role finds a block that has none.
EmuKyBlock* EmuKyPcieCard::BlockOfRole(KyProxyType type, int port, const std::string& role)
{
    for (const auto& block : m_Blocks)
        if (block->m_Type == type && block->m_Port == port && block->m_Role == role)
            return block.get();
    return nullptr;
}

// Runs a function on the named block under the mutex that HandleRequest holds for ordinary blocks,
// so it sees no half-finished request of theirs. Blocks that lock themselves are not held off by
// it. The function must not call WithBlock again, as the mutex is not recursive. Returns false,
// without calling the function, when no block has the name.
bool EmuKyPcieCard::WithBlock(const std::string& name, const std::function<void(EmuKyBlock&)>& function)
{
    std::lock_guard<std::mutex> guard(m_BlockMutex);
    for (const auto& block : m_Blocks)
        if (block->m_Name == name)
        {
            function(*block);
            return true;
        }
    return false;
}
