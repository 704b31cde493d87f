/*
 * Builds an emulated card from its description and then serves the files opened on it. Load reads
 * the card section, opens the shared lock file and the state file, and goes on to ports, features,
 * family data and VPD. A file's ioctl goes to the host's tap, then through the features in order,
 * then to the identity handler and last to the family's HandleRequest. Events travel the other
 * way, from PostEvent into the queues of the open files. Firmware numbers and I/O configurations
 * changed at run time live in the state file and override the description.
 */
#include "Core/EmuCard.h"

#include "Core/EmuHost.h"
#include "Core/EmuStatus.h"
#include "Core/EmuWindowsIdentity.h"
#include "Core/EmuWire.h"
#include "Hal/DriverUtils.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace {

// The name becomes part of the lock, state and VPD file names, so a slash must not pass; refusing
// a leading dot also rules out "..".
bool ValidName(const std::string& name)
{
    if (name.empty() || name[0] == '.')
        return false;
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.'))
            return false;
    return true;
}

// Reading and writing the state must build the same key: sub-device 0, driver port 1 and group G
// give "ioconfig.0.1.G".
std::string IoConfigKey(int subDvc, int driverPort, const std::string& group)
{
    return "ioconfig." + std::to_string(subDvc) + "." + std::to_string(driverPort) + "." + group;
}

// Writes the form that ParseIoConfig reads back. An empty sub-value becomes "-", since otherwise
// the first parameter would be taken for it.
std::string FormatIoConfig(const EmuIoConfig& config)
{
    return config.m_Value + " " + (config.m_SubValue.empty() ? "-" : config.m_SubValue) + " " +
           std::to_string(config.m_ParXtra[0]) + " " + std::to_string(config.m_ParXtra[1]);
}

// "VALUE [SUBVALUE|-] [PAR0] [PAR1]"
bool ParseIoConfig(const std::vector<std::string>& words, size_t first, EmuIoConfig& config)
{
    // One to four words must follow the starting index, which is 1 in a description line, where
    // the group name comes first, and 0 in a stored value.
    if (words.size() <= first || words.size() > first + 4)
        return false;
    // Starting afresh gives the omitted words their defaults, but it also means the caller's
    // configuration is changed even when a number then fails to parse.
    config = EmuIoConfig();
    config.m_Value = words[first];
    if (words.size() > first + 1 && words[first + 1] != "-")
        config.m_SubValue = words[first + 1];
    for (size_t i = 0; i < 2 && words.size() > first + 2 + i; ++i)
        if (!EmuParseInt(words[first + 2 + i], config.m_ParXtra[i]))
            return false;
    return true;
}

bool ParseMac(const std::string& text, uint8_t* mac)
{
    unsigned bytes[6];
    char end;
    // The extra %c catches trailing text: six conversions mean exactly six numbers, while a
    // seventh means something follows them.
    if (std::sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x%c", &bytes[0], &bytes[1], &bytes[2], &bytes[3],
                    &bytes[4], &bytes[5], &end) != 6)
        return false;
    for (int i = 0; i < 6; ++i)
    {
        // %x accepts more than two digits, so 100 would get this far. Bytes before a bad one have
        // already been stored when this fails.
        if (bytes[i] > 0xFF)
            return false;
        mac[i] = static_cast<uint8_t>(bytes[i]);
    }
    return true;
}

std::string LineError(const EmuEntry& entry, const std::string& text)
{
    return "line " + std::to_string(entry.m_Line) + ": " + text;
}

} // namespace

//-----------------------------------------------------------------------------
// Description helpers

bool EmuReadProperty(const EmuEntry& entry, std::map<std::string, std::string>& properties,
                     std::string& error)
{
    size_t blank = entry.m_Value.find_first_of(" \t");
    std::string name = entry.m_Value.substr(0, blank);
    // The whole run of blanks after the name is skipped, but blanks inside the value are kept:
    // "NAME two words" gives "two words".
    std::string value = blank == std::string::npos ? "" : entry.m_Value.substr(entry.m_Value.find_first_not_of(" \t", blank));
    if (name.empty() || name.size() >= 50 || blank == std::string::npos)
    {
        error = LineError(entry, "\"property\" needs a name of at most 49 characters and a value");
        return false;
    }
    // A later entry with the same name replaces the earlier one.
    properties[name] = value;
    return true;
}

bool EmuReadTable(const EmuEntry& entry, std::map<std::string, EmuTable>& tables, std::string& error)
{
    std::vector<std::string> words = EmuSplit(entry.m_Value);
    if (words.empty() || words[0].size() >= 50)
    {
        error = LineError(entry, "\"table\" needs a name of at most 49 characters");
        return false;
    }
    EmuTable& table = tables[words[0]];
    // A repeated table starts over instead of growing, and a name without entries makes a valid
    // empty table.
    table.clear();
    for (size_t i = 1; i < words.size(); ++i)
    {
        size_t colon = words[i].find(':');
        int64_t first = 0;
        int64_t second = 0;
        if (colon == std::string::npos || !EmuParseInt(words[i].substr(0, colon), first) ||
            !EmuParseInt(words[i].substr(colon + 1), second))
        {
            error = LineError(entry, "table entries are written FIRST:SECOND");
            return false;
        }
        // Negative numbers keep their bit pattern, so -1 is stored as the largest 64-bit value.
        table.emplace_back(static_cast<uint64_t>(first), static_cast<uint64_t>(second));
    }
    return true;
}

//-----------------------------------------------------------------------------
// EmuOpenFile

EmuOpenFile::EmuOpenFile(std::shared_ptr<EmuCard> card, int instance, std::string path)
    : m_Card(std::move(card)), m_Instance(instance), m_Path(std::move(path))
{
}

EmuOpenFile::~EmuOpenFile()
{
    // The file leaves the card's list before its descriptor is closed, so PostEvent cannot write
    // to a closed or reused descriptor.
    m_Card->RemoveFile(this);
    if (m_EventFd >= 0)
        ::close(m_EventFd);
}

bool EmuOpenFile::Init(std::string& error)
{
    // In semaphore mode a read takes 1 from the counter, which lets it follow the number of queued
    // events. Being non-blocking, a read at zero fails instead of hanging while the event mutex is
    // held.
    m_EventFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE);
    if (m_EventFd < 0 || !m_Locks.Open(m_Card->LockPath()))
    {
        error = "cannot set up " + m_Path;
        return false;
    }
    // Joining the card's list comes last, so PostEvent never meets a file that lacks its event
    // descriptor.
    m_Card->AddFile(this);
    return true;
}

int EmuOpenFile::IoCtl(unsigned long request, void* argument)
{
    int tapped = 0;
    // A tap that takes the request replaces the card's answer completely; features and family do
    // not see it.
    if (EmuHost::Instance().RunTap(m_Path, request, argument, tapped))
        return tapped;
    return m_Card->Request(*this, request, argument);
}

int EmuOpenFile::Map(size_t size, off_t offset, std::shared_ptr<IXpEmuWindow>& window)
{
    return m_Card->Map(*this, size, offset, window);
}

ssize_t EmuOpenFile::Read(void* buffer, size_t size)
{
    return m_Card->FileRead(*this, buffer, size);
}

ssize_t EmuOpenFile::Write(const void* buffer, size_t size)
{
    return m_Card->FileWrite(*this, buffer, size);
}

void EmuOpenFile::SetEventMask(uint32_t mask)
{
    std::lock_guard<std::mutex> guard(m_EventMutex);
    m_EventMask = mask;
    if (mask == 0)
    {
        // Unregistering drops what was queued.
        uint64_t count;
        // One read goes with one dropped event, so the descriptor stops polling as readable once
        // the queue is empty.
        while (!m_Events.empty())
        {
            m_Events.pop_front();
            if (::read(m_EventFd, &count, sizeof(count)) < 0)
                break;
        }
    }
}

bool EmuOpenFile::QueueEvent(const EmuEvent& event)
{
    std::lock_guard<std::mutex> guard(m_EventMutex);
    // The mask and the type are compared bit by bit: a mask of 0x6 accepts type 0x2 and refuses
    // type 0x1.
    if ((m_EventMask & event.m_Type) == 0)
        return false;
    m_Events.push_back(event);
    uint64_t one = 1;
    // Raising the counter makes the descriptor readable and wakes a waiting poller, which then
    // finds the event already in the queue.
    return ::write(m_EventFd, &one, sizeof(one)) == sizeof(one);
}

bool EmuOpenFile::PopEvent(EmuEvent& event)
{
    std::lock_guard<std::mutex> guard(m_EventMutex);
    if (m_Events.empty())
        return false;
    event = m_Events.front();
    m_Events.pop_front();
    uint64_t count;
    if (::read(m_EventFd, &count, sizeof(count)) < 0)
        return true;    // the queue, not the counter, is the truth
    return true;
}

//-----------------------------------------------------------------------------
// EmuCard: description

bool EmuCard::Load(const EmuCardDesc& desc, const std::string& dir, std::string& error)
{
    const EmuSection& card = desc.m_Card;
    m_Dir = dir;
    if (!card.Require("family", error) || !card.Require("type-number", error) || !card.Require("serial", error))
        return false;
    std::string vpdId;
    // The size is read into a signed 64-bit number so that a negative or huge value is still
    // recognisable in the range check further down, before it is narrowed to size_t.
    int64_t vpdSize = static_cast<int64_t>(m_VpdSize);
    if (!card.GetString("family", m_Family, error) || !card.GetInt("type-number", m_TypeNumber, error) ||
        !card.GetInt("serial", m_Serial, error) || !card.GetInt("sub-type", m_SubType, error) ||
        !card.GetInt("firmware-version", m_FirmwareVersion, error) ||
        !card.GetInt("firmware-variant", m_FirmwareVariant, error) ||
        !card.GetInt("instances", m_NumInstances, error) || !card.GetInt("ref-clock", m_RefClockHz, error) ||
        !card.GetInt("vpd-size", vpdSize, error) || !card.GetString("vpd-id", vpdId, error))
        return false;
    // The default name needs family, type number and serial, so it is formed after they are read:
    // family F, type 10 and serial 7 give "F10-7". An explicit "name" then replaces it.
    m_Name = m_Family + std::to_string(m_TypeNumber) + "-" + std::to_string(m_Serial);
    if (!card.GetString("name", m_Name, error))
        return false;
    if (!ValidName(m_Name))
    {
        error = card.Where() + ": the name \"" + m_Name + "\" must be letters, digits, '-', '_' and '.'";
        return false;
    }
    if (m_NumInstances < 1 || m_NumInstances > 16)
    {
        error = card.Where() + ": \"instances\" must lie in 1 to 16";
        return false;
    }
    if (const EmuEntry* absent = card.Find("absent-instances"))
    {
        std::vector<int64_t> numbers;
        // A list that does not parse is turned into the single number -1, which fails the range
        // check below and so shares its error message.
        if (!EmuParseInts(absent->m_Value, numbers))
            numbers.assign(1, -1);
        for (int64_t number : numbers)
        {
            if (number < 0 || number >= m_NumInstances)
            {
                error = "line " + std::to_string(absent->m_Line) +
                        ": \"absent-instances\" are instance numbers below \"instances\"";
                return false;
            }
            m_AbsentInstances.insert(static_cast<int>(number));
        }
    }
    if (vpdSize < static_cast<int64_t>(EmuVpd::MinSize) || vpdSize > 0x10000)
    {
        error = card.Where() + ": \"vpd-size\" must lie in 512 to 65536";
        return false;
    }
    m_VpdSize = static_cast<size_t>(vpdSize);
    for (const EmuEntry* entry : card.FindAll("property"))
        if (!EmuReadProperty(*entry, m_Properties, error))
            return false;
    for (const EmuEntry* entry : card.FindAll("table"))
        if (!EmuReadTable(*entry, m_Tables, error))
            return false;

    // The first list takes the "vpd" items and the second the "vpd-rw" items; "vpd-hex" items are
    // appended to the second, after all textual ones, wherever they stand in the section.
    EmuVpd::Items items[2];
    const char* keys[2] = {"vpd", "vpd-rw"};
    for (int i = 0; i < 2; ++i)
        for (const EmuEntry* entry : card.FindAll(keys[i]))
        {
            size_t blank = entry->m_Value.find_first_of(" \t");
            std::string keyword = entry->m_Value.substr(0, blank);
            std::string text = blank == std::string::npos ? "" : entry->m_Value.substr(entry->m_Value.find_first_not_of(" \t", blank));
            items[i].emplace_back(keyword, text);
        }
    // Read-write items of binary data: the keyword, then the bytes in hex.
    for (const EmuEntry* entry : card.FindAll("vpd-hex"))
    {
        std::istringstream in(entry->m_Value);
        std::string keyword, hex, digits;
        in >> keyword;
        // Groups of digits are joined before they are cut into pairs, so "KW 01 02" and "KW 0102"
        // give the same two bytes.
        while (in >> digits)
            hex += digits;
        std::string data;
        // A keyword without digits is valid and makes an item with empty data; an odd number of
        // digits is refused.
        bool valid = !keyword.empty() && hex.size() % 2 == 0;
        for (size_t at = 0; valid && at < hex.size(); at += 2)
        {
            // Both digits are checked first because std::stoi would throw on "g1" and quietly read
            // "1g" as 1.
            valid = std::isxdigit(static_cast<unsigned char>(hex[at])) &&
                    std::isxdigit(static_cast<unsigned char>(hex[at + 1]));
            if (valid)
                data.push_back(static_cast<char>(std::stoi(hex.substr(at, 2), nullptr, 16)));
        }
        if (!valid)
        {
            error = "line " + std::to_string(entry->m_Line) + ": \"vpd-hex\" is a keyword and bytes in hexadecimal";
            return false;
        }
        items[1].emplace_back(keyword, data);
    }

    // The first page of the lock file holds the words the processes share.
    m_LockPath = dir + "/" + m_Name + ".locks";
    if (!m_Shared.Open(m_LockPath))
    {
        error = "cannot use " + m_LockPath + ": " + std::strerror(errno);
        return false;
    }
    // The state file uses a counter that lies in the shared page, so the lock file has to be open
    // by now.
    m_StateFile.SetPath(dir + "/" + m_Name + ".state", m_Shared.StateCounter());
    if (!LoadPorts(desc, error) || !LoadFeatures(desc, error) || !LoadFamily(desc, error))
        return false;

    std::string vpdError;
    if (!m_Vpd.Init(dir + "/" + m_Name + ".vpd", m_VpdSize, vpdId, items[0], items[1], vpdError, m_VpdStart))
    {
        error = card.Where() + ": " + vpdError;
        return false;
    }
    return true;
}

bool EmuCard::LoadPorts(const EmuCardDesc& desc, std::string& error)
{
    // Holds the next default driver port of each instance. If ports 1 and 2 lie on sub-device 0
    // and port 3 on sub-device 1, they get 0, 1 and 0; an explicit driver port of 4 makes the next
    // default on that instance 5.
    std::vector<int> nextDriverPort(static_cast<size_t>(m_NumInstances), 0);
    for (const EmuSection& section : desc.m_Parts)
    {
        if (section.m_Kind != "port")
            continue;
        section.m_Claimed = true;
        EmuPort port;
        int64_t number = 0;
        // A port is appended at the end of its pass, so the list's length plus 1 is the number
        // expected here; gaps, repeats and a wrong order all fail.
        if (!EmuParseInt(section.m_Arg, number) || number != static_cast<int64_t>(m_Ports.size()) + 1)
        {
            error = section.Where() + ": ports are numbered 1, 2, ... in order";
            return false;
        }
        port.m_Number = static_cast<int>(number);
        if (!section.GetInt("sub-device", port.m_SubDvc, error))
            return false;
        if (port.m_SubDvc < 0 || port.m_SubDvc >= m_NumInstances)
        {
            error = section.Where() + ": \"sub-device\" names no driver instance of the card";
            return false;
        }
        port.m_DriverPort = nextDriverPort[static_cast<size_t>(port.m_SubDvc)];
        if (!section.GetInt("driver-port", port.m_DriverPort, error))
            return false;
        // The search covers the ports loaded so far, and the same driver port may be used again on
        // another sub-device.
        if (port.m_DriverPort < 0 || FindPort(port.m_SubDvc, port.m_DriverPort) != nullptr)
        {
            error = section.Where() + ": \"driver-port\" is taken or negative";
            return false;
        }
        nextDriverPort[static_cast<size_t>(port.m_SubDvc)] = port.m_DriverPort + 1;
        if (const EmuEntry* caps = section.Find("caps"))
            for (const std::string& cap : EmuSplit(caps->m_Value))
                port.m_Caps.insert(cap);
        for (const EmuEntry* entry : section.FindAll("io-config"))
        {
            std::vector<std::string> words = EmuSplit(entry->m_Value);
            EmuIoConfig config;
            if (words.empty() || !ParseIoConfig(words, 1, config))
            {
                error = LineError(*entry, "\"io-config\" is GROUP VALUE [SUBVALUE|-] [PAR0] [PAR1]");
                return false;
            }
            port.m_IoConfig[words[0]] = config;
        }
        for (const EmuEntry* entry : section.FindAll("property"))
            if (!EmuReadProperty(*entry, port.m_Properties, error))
                return false;
        for (const EmuEntry* entry : section.FindAll("table"))
            if (!EmuReadTable(*entry, port.m_Tables, error))
                return false;
        if (const EmuEntry* mac = section.Find("mac"))
            if (!ParseMac(mac->m_Value, port.m_Mac))
            {
                error = LineError(*mac, "\"mac\" is six hexadecimal bytes a:b:c:d:e:f");
                return false;
            }
        m_Ports.push_back(port);
    }
    return true;
}

bool EmuCard::LoadFeatures(const EmuCardDesc& desc, std::string& error)
{
    // Request faults see a request before the parts that answer it, wherever
    // their sections stand.
    size_t faults = 0;
    for (const EmuSection& section : desc.m_Parts)
    {
        if (section.m_Kind == "port")
            continue;
        std::unique_ptr<EmuFeature> feature = EmuCreateFeature(section.m_Kind);
        if (!feature)
            continue;      // reported as an unknown section
        section.m_Claimed = true;
        // The feature joins the list after it has loaded, so one that fails is destroyed here and
        // never receives a request.
        if (!feature->Load(*this, section, error))
            return false;
        // The counter is the insertion point just behind the earlier faults. Sections A, fault 1,
        // B, fault 2 end up as fault 1, fault 2, A, B, so both groups keep their own order.
        if (section.m_Kind == "fault")
            m_Features.insert(m_Features.begin() + static_cast<std::ptrdiff_t>(faults++), std::move(feature));
        else
            m_Features.push_back(std::move(feature));
    }
    return true;
}

//-----------------------------------------------------------------------------
// EmuCard: files, requests and events

std::shared_ptr<EmuOpenFile> EmuCard::Open(int instance, const std::string& path, std::string& error)
{
    // The file shares ownership of the card and so keeps it alive until closed. For
    // shared_from_this to work, the card itself must be held by a shared_ptr.
    auto file = std::make_shared<EmuOpenFile>(shared_from_this(), instance, path);
    if (!file->Init(error))
        return nullptr;
    return file;
}

// The first feature to return true ends the search, which makes the order of the features
// significant. A feature may also act on a request and still return false, as EmuVcxo does, to let
// a later handler answer it.
int EmuCard::Request(EmuOpenFile& file, unsigned long code, void* argument)
{
    int result = 0;
    for (const auto& feature : m_Features)
        if (feature->Request(file, code, argument, result))
            return result;
    if (EmuWindowsIdentity(file, code, argument, result))
        return result;
    return HandleRequest(file, code, argument);
}

// The default for a card without mappings returns the error number itself, unlike FileRead and
// FileWrite, which set errno and return -1.
int EmuCard::Map(EmuOpenFile&, size_t, off_t, std::shared_ptr<IXpEmuWindow>&)
{
    return ENODEV;
}

ssize_t EmuCard::FileRead(EmuOpenFile&, void*, size_t)
{
    errno = EINVAL;
    return -1;
}

ssize_t EmuCard::FileWrite(EmuOpenFile&, const void*, size_t)
{
    errno = EINVAL;
    return -1;
}

// Returns how many files took the event, 0 when none on this instance has registered for its type.
// QueueEvent locks a file's event mutex while the list's mutex is held, so code that holds an
// event mutex must not call back into this list.
int EmuCard::PostEvent(int instance, const EmuEvent& event)
{
    std::lock_guard<std::mutex> guard(m_FilesMutex);
    int count = 0;
    for (EmuOpenFile* file : m_Files)
        if (file->Instance() == instance && file->QueueEvent(event))
            ++count;
    return count;
}

void EmuCard::AddFile(EmuOpenFile* file)
{
    std::lock_guard<std::mutex> guard(m_FilesMutex);
    m_Files.push_back(file);
}

// A pointer that is not in the list is ignored, which the destructor relies on when Init failed
// before the file was added.
void EmuCard::RemoveFile(EmuOpenFile* file)
{
    std::lock_guard<std::mutex> guard(m_FilesMutex);
    for (auto it = m_Files.begin(); it != m_Files.end(); ++it)
        if (*it == file)
        {
            m_Files.erase(it);
            break;
        }
}

//-----------------------------------------------------------------------------
// EmuCard: property store

bool EmuCard::FamilyProperty(int, int, const std::string&, std::string&) const
{
    return false;
}

std::shared_ptr<EmuRegisterWindow> EmuCard::RegisterWindow(int) const
{
    return nullptr;
}

// The result points into the port list, so it must not be kept across an append. Null means that
// the sub-device has no such driver port.
const EmuPort* EmuCard::FindPort(int subDvc, int driverPort) const
{
    for (const EmuPort& port : m_Ports)
        if (port.m_SubDvc == subDvc && port.m_DriverPort == driverPort)
            return &port;
    return nullptr;
}

int EmuCard::NumPortsOf(int subDvc) const
{
    int count = 0;
    for (const EmuPort& port : m_Ports)
        if (port.m_SubDvc == subDvc)
            ++count;
    return count;
}

// Type -1 stands for this card. Other types go through the lookup function, and the result is null
// if none has been set.
std::shared_ptr<const EmuCard> EmuCard::CardOfType(int typeNumber) const
{
    if (typeNumber == -1 || typeNumber == m_TypeNumber)
        return shared_from_this();
    return m_FindType ? m_FindType(typeNumber) : nullptr;
}

namespace {

// A missing name leaves the value untouched, so callers can try one source after another with the
// same output variable.
template <class Map, class Value>
bool Lookup(const Map& map, const std::string& name, Value& value)
{
    auto it = map.find(name);
    if (it == map.end())
        return false;
    value = it->second;
    return true;
}

} // namespace

// Turns a sub-device and port into the scope of a lookup. A negative port means the card itself:
// the status is 0 and the entry stays null, so callers must test the entry as well as the status.
int EmuCard::StoreScope(int subDvc, int port, const EmuPort*& entry) const
{
    entry = nullptr;
    if (subDvc < 0 || subDvc >= m_NumInstances)
        return EMU_ST_NOT_FOUND;
    if (port >= 0)
    {
        entry = FindPort(subDvc, port);
        if (entry == nullptr)
            return EMU_ST_NOT_FOUND;
    }
    return 0;
}

// Lookup order: the port's own entries and capabilities, the card's entries,
// the family's values, and the values the card derives from its description.
int EmuCard::FindProperty(int subDvc, int port, const std::string& name, std::string& value) const
{
    const EmuPort* entry = nullptr;
    if (int status = StoreScope(subDvc, port, entry))
        return status;
    if (entry != nullptr)
    {
        if (Lookup(entry->m_Properties, name, value))
            return 0;
        // The driver knows every capability: a port without one reads 0.
        if (name.compare(0, 4, "CAP_") == 0)
        {
            // The prefix is cut off before the lookup, so "CAP_X" reads 1 if "caps" lists X.
            // Without a port this branch is not reached, and the name is sought like any other.
            value = entry->m_Caps.count(name.substr(4)) != 0 ? "1" : "0";
            return 0;
        }
    }
    if (Lookup(m_Properties, name, value) || FamilyProperty(subDvc, port, name, value))
        return 0;
    for (const auto& feature : m_Features)
        if (feature->Property(subDvc, port, name, value))
            return 0;
    if (name == "PORT_COUNT")
        value = std::to_string(NumPortsOf(subDvc));
    else if (name == "REF_CLK_FREQ")
        value = std::to_string(m_RefClockHz);
    else if (name == "VPD_SIZE")
        value = std::to_string(m_VpdSize);
    else if (name == "VPD_RO_SIZE" || name == "VPD_RW_SIZE")
        value = "256";
    else
        return EMU_ST_NOT_FOUND;
    return 0;
}

int EmuCard::FindTable(int subDvc, int port, const std::string& name, EmuTable& table) const
{
    const EmuPort* entry = nullptr;
    if (int status = StoreScope(subDvc, port, entry))
        return status;
    // A table missing from a port is not looked for on the card, whereas a missing property falls
    // back to the card's values.
    if (entry != nullptr)
        return Lookup(entry->m_Tables, name, table) ? 0 : EMU_ST_NOT_FOUND;
    // The port map of a card of several driver instances: for each port of
    // the sub-device, {public port, driver port}, both from 1.
    if (name == "SUBDVC_PORT_MAP" && m_NumInstances > 1)
    {
        // The generated map comes before a described table of the same name. If public ports 3 and
        // 4 are driver ports 0 and 1 of the sub-device, it holds {3, 1} and {4, 2}.
        table.clear();
        for (const EmuPort& entry : m_Ports)
            if (entry.m_SubDvc == subDvc)
                table.emplace_back(static_cast<uint64_t>(entry.m_Number),
                                   static_cast<uint64_t>(entry.m_DriverPort + 1));
        return 0;
    }
    return Lookup(m_Tables, name, table) ? 0 : EMU_ST_NOT_FOUND;
}

//-----------------------------------------------------------------------------
// EmuCard: running firmware

namespace {

// A number of the driver state, else the description's value.
int StoredOr(const EmuStateFile& state, const char* key, int otherwise)
{
    EmuStateFile::Values values;
    int64_t value = 0;
    // State that cannot be read and a value that does not parse both lead to the description's
    // number, so callers get no error.
    if (state.Read(values) && EmuParseInt(values[key], value))
        return static_cast<int>(value);
    return otherwise;
}

} // namespace

int EmuCard::FirmwareVariant() const
{
    return StoredOr(m_StateFile, "firmware.variant", m_FirmwareVariant);
}

int EmuCard::FirmwareVersion() const
{
    return StoredOr(m_StateFile, "firmware.version", m_FirmwareVersion);
}

bool EmuCard::SetRunningFirmware(int variant, int version)
{
    // Variant and version go into one update, so a single result covers the pair; FirmwareVariant
    // and FirmwareVersion read the same keys back.
    return m_StateFile.Update([variant, version](EmuStateFile::Values& values) {
        values["firmware.variant"] = std::to_string(variant);
        values["firmware.version"] = std::to_string(version);
        return 0;
    }) == 0;
}

//-----------------------------------------------------------------------------
// EmuCard: I/O configuration

int EmuCard::GetIoConfig(int subDvc, int driverPort, const std::string& group, EmuIoConfig& config) const
{
    const EmuPort* port = FindPort(subDvc, driverPort);
    if (port == nullptr)
        return EMU_ST_INVALID_ARG;
    auto it = port->m_IoConfig.find(group);
    // The description decides which groups a port has. A stored value can change such a group but
    // cannot add one.
    if (it == port->m_IoConfig.end())
        return EMU_ST_NOT_SUPPORTED;
    config = it->second;
    EmuStateFile::Values values;
    // The status starts as an error, so a failed read that leaves it alone is still not reported
    // as success.
    int status = EMU_ST_DEVICE;
    if (!m_StateFile.Read(values, &status))
        return status;
    auto stored = values.find(IoConfigKey(subDvc, driverPort, group));
    if (stored != values.end())
    {
        // ParseIoConfig alters its output even when it fails, so it works on a copy here; a stored
        // line that does not parse leaves the described configuration in force.
        EmuIoConfig parsed;
        if (ParseIoConfig(EmuSplit(stored->second), 0, parsed))
            config = parsed;
    }
    return 0;
}

int EmuCard::SetIoConfig(int subDvc, const std::vector<IoConfigChange>& changes)
{
    // The whole list is checked before anything is stored, so one bad change rejects the request
    // and leaves the state as it was.
    for (const IoConfigChange& change : changes)
    {
        const EmuPort* port = FindPort(subDvc, change.m_DriverPort);
        if (port == nullptr)
            return EMU_ST_INVALID_ARG;
        if (port->m_IoConfig.count(change.m_Group) == 0)
            return EMU_ST_NOT_SUPPORTED;
        // The stored form separates its words by blanks. A blank inside a word, or an empty value,
        // would shift the words after it when the line is read back.
        if (change.m_Config.m_Value.empty() || change.m_Config.m_Value.find(' ') != std::string::npos ||
            change.m_Config.m_SubValue.find(' ') != std::string::npos)
            return EMU_ST_CONFIG;
    }
    int result = m_StateFile.Update([&](EmuStateFile::Values& values) {
        for (const IoConfigChange& change : changes)
            values[IoConfigKey(subDvc, change.m_DriverPort, change.m_Group)] = FormatIoConfig(change.m_Config);
        return 0;
    });
    return EmuStateStatus(result);
}

int EmuCard::IoConfigGetRequest(int subDvc, const std::vector<uint8_t>& in, std::vector<uint8_t>& reply) const
{
    using EmuWire::Get;
    // The request is a 4-byte count and items of 56 bytes, with the driver port at offset 0 and
    // the group name at 4. A reply item has two 50-byte names and, from offset 104, two 64-bit
    // parameters; its last 16 bytes stay zero.
    constexpr size_t Header = 4;
    constexpr size_t Item = 56;
    constexpr size_t ReplyItem = 136;
    constexpr size_t NameSize = 50;
    constexpr size_t ParXtra = 104;
    if (in.size() < Header)
        return EMU_ST_INVALID_ARG;
    uint32_t count = Get<uint32_t>(in, 0);
    // The limit on the count comes first and bounds the reply to 4096 * 136 = 557056 bytes. Two
    // items need at least 4 + 2 * 56 = 116 bytes of input; extra bytes are ignored.
    if (count > 4096 || in.size() < Header + count * Item)
        return EMU_ST_INVALID_ARG;
    std::vector<uint8_t> output(count * ReplyItem, 0);
    for (uint32_t i = 0; i < count; ++i)
    {
        size_t item = Header + i * Item;
        bool valid = false;
        std::string group = EmuWire::NameField(in, item + 4, NameSize, valid);
        if (!valid)
            return EMU_ST_INVALID_ARG;
        EmuIoConfig config;
        if (int status = GetIoConfig(subDvc, Get<int32_t>(in, item), group, config))
            return status;
        size_t at = i * ReplyItem;
        EmuWire::PutName(output, at, config.m_Value, NameSize);
        EmuWire::PutName(output, at + NameSize, config.m_SubValue, NameSize);
        EmuWire::Put<int64_t>(output, at + ParXtra, config.m_ParXtra[0]);
        EmuWire::Put<int64_t>(output, at + ParXtra + 8, config.m_ParXtra[1]);
    }
    // The answer is built aside and swapped in at the end, so an error in a later item leaves the
    // caller's reply unchanged.
    reply.swap(output);
    return 0;
}

int EmuCard::IoConfigSetRequest(int subDvc, const std::vector<uint8_t>& in)
{
    // The header here is 8 bytes, not 4 as in the get request, and the count is its first word.
    constexpr size_t Header = 8;
    if (in.size() < Header)
        return EMU_ST_INVALID_ARG;
    uint32_t count = EmuWire::Get<uint32_t>(in, 0);
    if (count > 4096 || in.size() < Header + count * sizeof(_KyIoctlIoConfig))
        return EMU_ST_INVALID_ARG;
    std::vector<IoConfigChange> changes;
    for (uint32_t i = 0; i < count; ++i)
    {
        _KyIoctlIoConfig record;
        // The record is copied out because its place in the byte vector need not be aligned for
        // the structure.
        std::memcpy(&record, &in[Header + i * sizeof(record)], sizeof(record));
        IoConfigChange change;
        change.m_DriverPort = record.m_PortIndex;
        const char* names[3] = {record.m_Group, record.m_Value, record.m_SubValue};
        std::string* fields[3] = {&change.m_Group, &change.m_Config.m_Value, &change.m_Config.m_SubValue};
        for (int n = 0; n < 3; ++n)
        {
            // strnlen stops at the field's size, so a name without a terminator is detected and
            // refused instead of being read beyond its field.
            size_t length = strnlen(names[n], sizeof(record.m_Group));
            if (length == sizeof(record.m_Group))
                return EMU_ST_INVALID_ARG;
            fields[n]->assign(names[n], length);
        }
        change.m_Config.m_ParXtra[0] = record.m_ParXtra[0];
        change.m_Config.m_ParXtra[1] = record.m_ParXtra[1];
        changes.push_back(change);
    }
    // Nothing has been stored up to this point; SetIoConfig checks the collected changes together
    // and then writes them in one update.
    return SetIoConfig(subDvc, changes);
}

//-----------------------------------------------------------------------------
// EmuCard: I2C

int EmuCard::I2cTransfer(int subDvc, int port, int address, bool read, uint8_t* data, int length)
{
    // The first feature that claims the transfer decides its status, even if that is an error. If
    // two devices share an address, the one whose section comes first answers.
    int status = 0;
    for (const auto& feature : m_Features)
        if (feature->I2cTransfer(subDvc, port, address, read, data, length, status))
            return status;
    // No device answers the address.
    return EMU_ST_DEVICE;
}
