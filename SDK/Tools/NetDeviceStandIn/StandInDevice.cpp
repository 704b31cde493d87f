/*
 * Keeps the state of an emulated device in memory and answers requests on it with result codes.
 * Load has to finish before other calls begin, as it takes no lock itself while it fills in the
 * name and state path. Callers then attach for a device handle or channel id and pass it back on
 * later calls; the checks answer NURVO_E_NOT_ATTACHED once it is detached. FindPort, FindChannel,
 * ChannelChanged and ManufHandle leave locking to their callers, because m_Lock is not recursive.
 * Changes to port configuration, display name, product data and application are followed by
 * SaveState under that lock; channel, I2C and firmware changes are not.
 */
#include "StandInDevice.h"

#include <algorithm>
#include <cstdio>

#include "Core/EmuDescription.h"
#include "Flash/EmuJtag.h"
#include "Core/EmuRegisters.h"
#include "NetDevice/ZepHandleScramble.h"
#include "Nurvo.h"
#include "Xp/XpSocketHeaders.h"

// Constructor and destructor are defaulted here rather than in the header, where EmuRegisterWindow
// and EmuJtag are only forward declared: the unique_ptr members need the complete types to delete
// them.
StandInDevice::StandInDevice() = default;
StandInDevice::~StandInDevice() = default;

bool StandInDevice::Load(const EmuCardDesc& desc, std::string& error, const std::string& stateDir)
{
    if (!StandInCard::Load(desc, error))
        return false;
    const EmuSection& card = desc.m_Card;
    // The card's name is only the starting value. Assigning it after LoadState would undo any name
    // set there.
    m_DisplayName = m_Name;
    if (!stateDir.empty())
    {
        // The serial comes from the card, so the path can only be built after StandInCard::Load.
        m_StatePath = stateDir + "/" + std::to_string(m_Serial) + ".state";
        if (!LoadState(error))
            return false;
    }

    // A key or section nobody read is a mistake in the description.
    if (const EmuEntry* unused = card.FirstUnused())
    {
        error = "line " + std::to_string(unused->m_Line) + ": unknown key \"" + unused->m_Key + "\"";
        return false;
    }
    // Has to run before the loop below, which reports keys still unread: LoadDebug is what reads
    // the [jtag] section.
    if (!LoadDebug(desc, stateDir, error))
        return false;
    for (const EmuSection& part : desc.m_Parts)
    {
        const EmuEntry* unused = part.FirstUnused();
        if (part.m_Kind != "port" && part.m_Kind != "jtag")
        {
            error = part.Where() + ": unknown section";
            return false;
        }
        if (unused != nullptr)
        {
            error = part.Where() + ": " +
                    (unused ? "unknown key \"" + unused->m_Key + "\"" : std::string("unknown section"));
            return false;
        }
    }
    return true;
}

// Takes no lock; the callers hold it while they use the returned pointer, which points into
// m_Ports. A linear search, with nullptr for an unknown number.
const StandInPort* StandInDevice::FindPort(int number) const
{
    for (const StandInPort& p : m_Ports)
        if (p.m_Number == number)
            return &p;
    return nullptr;
}

uint64_t StandInDevice::Attach(uint32_t& deviceId)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // Handles start at 1 and count up, so a detached handle is not given out again to the next
    // caller. Several can be attached at once.
    deviceId = m_NextDeviceId++;
    m_Attachments.push_back(deviceId);
    return NURVO_OK;
}

uint64_t StandInDevice::Detach(uint32_t deviceId)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    auto it = std::find(m_Attachments.begin(), m_Attachments.end(), deviceId);
    if (it == m_Attachments.end())
        return NURVO_E_NOT_ATTACHED;
    m_Attachments.erase(it);
    return NURVO_OK;
}

uint64_t StandInDevice::CheckDevice(uint32_t deviceId)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return std::find(m_Attachments.begin(), m_Attachments.end(), deviceId) == m_Attachments.end()
               ? NURVO_E_NOT_ATTACHED
               : NURVO_OK;
}


uint64_t StandInDevice::GetIoConfig(uint32_t deviceId, int port, int& ioConfig, int& parXtra)
{
    // CheckDevice takes and releases m_Lock itself, so it must be called before the lock below;
    // the other way round would deadlock. The test relies on NURVO_OK being zero. The methods
    // below that take a deviceId follow the same order.
    if (uint64_t r = CheckDevice(deviceId))
        return r;
    std::lock_guard<std::mutex> lock(m_Lock);
    const StandInPort* p = FindPort(port);
    if (p == nullptr)
        return NURVO_E_INVALID_ARG;
    ioConfig = p->m_IoConfig;
    parXtra = p->m_ParXtra;
    return NURVO_OK;
}

uint64_t StandInDevice::SetIoConfig(uint32_t deviceId, int port, int ioConfig, int parXtra)
{
    if (uint64_t r = CheckDevice(deviceId))
        return r;
    std::lock_guard<std::mutex> lock(m_Lock);
    // FindPort is const and hands out a pointer to const. The cast is valid because this method is
    // not const, so the port it points to may be written.
    StandInPort* p = const_cast<StandInPort*>(FindPort(port));
    if (p == nullptr)
        return NURVO_E_INVALID_ARG;
    p->m_IoConfig = ioConfig;
    p->m_ParXtra = parXtra;
    SaveState();
    return NURVO_OK;
}

uint64_t StandInDevice::GetDisplayName(uint32_t deviceId, std::string& name)
{
    if (uint64_t r = CheckDevice(deviceId))
        return r;
    std::lock_guard<std::mutex> lock(m_Lock);
    name = m_DisplayName;
    return NURVO_OK;
}

uint64_t StandInDevice::SetDisplayName(uint32_t deviceId, const std::string& name)
{
    if (uint64_t r = CheckDevice(deviceId))
        return r;
    std::lock_guard<std::mutex> lock(m_Lock);
    m_DisplayName = name;
    SaveState();
    return NURVO_OK;
}

uint64_t StandInDevice::I2cRead(uint32_t deviceId, int address, int count, std::string& bytes)
{
    if (uint64_t r = CheckDevice(deviceId))
        return r;
    if (count < 0)
        return NURVO_E_INVALID_SIZE;
    std::lock_guard<std::mutex> lock(m_Lock);
    // An address not written before reads as an empty string, and a count beyond the stored length
    // returns just what is there: 4 bytes asked of 2 stored gives 2, with NURVO_OK.
    bytes = m_I2c[address].substr(0, static_cast<size_t>(count));
    return NURVO_OK;
}

uint64_t StandInDevice::I2cWrite(uint32_t deviceId, int address, const std::string& bytes)
{
    if (uint64_t r = CheckDevice(deviceId))
        return r;
    std::lock_guard<std::mutex> lock(m_Lock);
    // Replaces the whole string at the address, so a shorter write leaves nothing of a longer one
    // behind.
    m_I2c[address] = bytes;
    return NURVO_OK;
}

uint64_t StandInDevice::VpdRead(uint32_t section, const std::string& keyword,
                                std::vector<uint8_t>& item)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    auto it = m_Vpd.find({section, keyword});
    if (it == m_Vpd.end())
        return NURVO_E_NOT_FOUND;
    item = it->second;
    return NURVO_OK;
}

uint64_t StandInDevice::VpdWrite(uint32_t section, const std::string& keyword,
                                 const std::vector<uint8_t>& item)
{
    if (keyword.empty())
        return NURVO_E_INVALID_ARG;
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Vpd[{section, keyword}] = item;
    SaveState();
    return NURVO_OK;
}

uint64_t StandInDevice::VpdDelete(uint32_t section, const std::string& keyword)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // Deleting a missing item is an error and leaves the state file alone, since nothing changed.
    if (m_Vpd.erase({section, keyword}) == 0)
        return NURVO_E_NOT_FOUND;
    SaveState();
    return NURVO_OK;
}

// Reads the raw image of a section, which is held apart from the keyword items: the calls here do
// not carry a change from one to the other.
uint64_t StandInDevice::VpdReadRaw(uint32_t section, uint32_t offset, int size,
                                   std::vector<uint8_t>& data)
{
    if (size < 0 || offset > 65536 || size > 65536)
        return NURVO_E_INVALID_SIZE;
    std::lock_guard<std::mutex> lock(m_Lock);
    const std::vector<uint8_t>& raw = m_VpdRaw[section];
    // The answer has the full requested size, with 0xFF wherever the section has no data. With 4
    // bytes stored, offset 2 and size 4 return bytes 2 and 3 followed by two 0xFF.
    data.assign(static_cast<size_t>(size), 0xFF);
    for (size_t i = 0; i < data.size() && offset + i < raw.size(); i++)
        data[i] = raw[offset + i];
    return NURVO_OK;
}

uint64_t StandInDevice::VpdWriteRaw(uint32_t section, uint32_t offset,
                                    const std::vector<uint8_t>& data)
{
    if (offset > 65536 || data.size() > 65536)
        return NURVO_E_INVALID_SIZE;
    std::lock_guard<std::mutex> lock(m_Lock);
    std::vector<uint8_t>& raw = m_VpdRaw[section];
    // The section grows as needed but does not shrink, and a gap before the offset is filled with
    // 0xFF. Writing 2 bytes at offset 4 of an empty section makes it 6 bytes long, the first four
    // 0xFF.
    if (raw.size() < offset + data.size())
        raw.resize(offset + data.size(), 0xFF);
    std::copy(data.begin(), data.end(), raw.begin() + offset);
    SaveState();
    return NURVO_OK;
}

// The pointer leads into m_Channels, so it is good only while the caller holds the lock and until
// that channel is erased.
StandInDevice::Channel* StandInDevice::FindChannel(uint32_t channelId)
{
    auto it = m_Channels.find(channelId);
    return it == m_Channels.end() ? nullptr : &it->second;
}

uint64_t StandInDevice::AttachChannel(int portNumber, bool output, bool probeOnly,
                                      uint32_t& channelId)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    const StandInPort* port = FindPort(portNumber);
    if (port == nullptr)
        return NURVO_E_INVALID_ARG;
    // A port carries at most one input and one output channel; the two directions do not block
    // each other.
    for (const auto& c : m_Channels)
        if (c.second.m_Port == portNumber && c.second.m_Output == output)
            return NURVO_E_IN_USE;
    // A probe uses up an id but creates no channel, so it shows whether an attach would succeed
    // without occupying the port. CheckChannel then refuses that id.
    channelId = m_NextChannelId++;
    if (probeOnly)
        return NURVO_OK;
    Channel& c = m_Channels[channelId];
    c.m_Port = portNumber;
    c.m_Output = output;
    ChannelChanged();
    return NURVO_OK;
}

uint64_t StandInDevice::DetachChannel(uint32_t channelId, bool output)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    Channel* c = FindChannel(channelId);
    // The direction has to match too: an input channel's id is refused when it is detached as an
    // output.
    if (c == nullptr || c->m_Output != output)
        return NURVO_E_NOT_ATTACHED;
    m_Channels.erase(channelId);
    ChannelChanged();
    return NURVO_OK;
}

uint64_t StandInDevice::CheckChannel(uint32_t channelId, bool output)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    Channel* c = FindChannel(channelId);
    return (c == nullptr || c->m_Output != output) ? NURVO_E_NOT_ATTACHED : NURVO_OK;
}

void StandInDevice::SetScanPolls(int polls)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_ScanPolls = polls;
}

int StandInDevice::ScanPolls()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_ScanPolls;
}

// An unknown channel and a setting not made both read as 0; use CheckChannel first to tell them
// apart.
int64_t StandInDevice::Get(uint32_t channelId, const std::string& key)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    Channel* c = FindChannel(channelId);
    if (c == nullptr)
        return 0;
    auto it = c->m_Values.find(key);
    return it == c->m_Values.end() ? 0 : it->second;
}

void StandInDevice::Set(uint32_t channelId, const std::string& key, int64_t value)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    if (Channel* c = FindChannel(channelId))
    {
        // Counts as a change even when the value is the same as before. An unknown channel is
        // ignored without an error.
        c->m_Values[key] = value;
        ChannelChanged();
    }
}

std::vector<uint8_t> StandInDevice::GetBytes(uint32_t channelId, const std::string& key)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    Channel* c = FindChannel(channelId);
    if (c == nullptr)
        return {};
    auto it = c->m_Bytes.find(key);
    return it == c->m_Bytes.end() ? std::vector<uint8_t>() : it->second;
}

// Does not advance the change count, and ChannelSettings does not return these byte values either.
void StandInDevice::SetBytes(uint32_t channelId, const std::string& key,
                             const std::vector<uint8_t>& value)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    if (Channel* c = FindChannel(channelId))
        c->m_Bytes[key] = value;
}

void StandInDevice::ChannelChanged()
{
    // Change n is kept in slot n % 64, so the time goes into the slot of the number the count is
    // about to reach. Change 65 lands in slot 1 and replaces change 1.
    m_ChangeTimes[(m_ChannelChanges + 1) % KeptChangeTimes] = std::chrono::steady_clock::now();
    m_ChannelChanges++;
}

bool StandInDevice::ChannelChangeTime(uint64_t n, std::chrono::steady_clock::time_point& time) const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // Numbers start at 1, and only the last 64 still have their slot. After 65 changes, number 1
    // fails as 65 - 1 is 64, while number 2 is still found.
    if (n == 0 || n > m_ChannelChanges || m_ChannelChanges - n >= KeptChangeTimes)
        return false;
    time = m_ChangeTimes[n % KeptChangeTimes];
    return true;
}

bool StandInDevice::ChannelSettings(int portNumber, bool output,
                                    std::map<std::string, int64_t>& values)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    for (const auto& c : m_Channels)
        if (c.second.m_Port == portNumber && c.second.m_Output == output)
        {
            values = c.second.m_Values;
            // Added after the copy, so it replaces a setting that happens to be named "ChannelId".
            values["ChannelId"] = c.first;
            return true;
        }
    return false;
}

uint64_t StandInDevice::ManufAttach(uint32_t key, uint32_t& deviceId)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    in_addr addr;
    inet_pton(AF_INET, m_Ip.c_str(), &addr);
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&addr.s_addr);
    // The key is the address with its first octet in the lowest byte: octets 10, 0, 0, 5 give
    // 0x0500000A. The cast keeps a last octet of 128 or more from overflowing a signed int in the
    // shift.
    const uint32_t expected = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
    if (key != expected)
        return NURVO_E_INVALID_ARG;
    if (m_ManufAttached)
        return NURVO_E_IN_USE;
    m_ManufAttached = true;
    // Drawn from the same counter as Attach, so the two kinds of handle do not collide. It is not
    // added to m_Attachments, so CheckDevice does not accept it.
    m_ManufId = m_NextDeviceId++;
    deviceId = m_ManufId;
    return NURVO_OK;
}

bool StandInDevice::ManufHandle(uint32_t scrambled) const
{
    // Call with the lock held. The flag has to be tested as well, because m_ManufId keeps its old
    // value after ManufDetach.
    return m_ManufAttached && ZepUnscrambleHandle(scrambled, 0) == m_ManufId;
}

uint64_t StandInDevice::ManufDetach(uint32_t scrambled)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    if (!ManufHandle(scrambled))
        return NURVO_E_NOT_ATTACHED;
    m_ManufAttached = false;
    return NURVO_OK;
}

uint64_t StandInDevice::ManufCheck(uint32_t scrambled)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return ManufHandle(scrambled) ? NURVO_OK : NURVO_E_NOT_ATTACHED;
}

uint64_t StandInDevice::UploadFirmware(const std::vector<uint8_t>* image, uint32_t flags,
                                       uint32_t& progress)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    const bool empty = image == nullptr || image->empty();
    // Flags 1 marks an upload without an image.
    if (empty != ((flags & 1) != 0))
        return NURVO_E_INVALID_ARG;
    // Image and flag must agree by this point: flags 0 without an image and flags 1 with one were
    // both refused above. The image is only stored, so progress is complete at once.
    m_FirmwareBytes = empty ? 0 : image->size();
    m_Firmware = empty ? std::vector<uint8_t>() : *image;
    m_FirmwareFlags = flags;
    progress = 100;
    return NURVO_OK;
}

uint64_t StandInDevice::SetApplication(uint32_t application)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Application = application;
    SaveState();
    return NURVO_OK;
}

uint32_t StandInDevice::Application()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Application;
}
