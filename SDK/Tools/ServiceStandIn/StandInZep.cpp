// The network-device request pipe "ZepRecvPipe": the service version, the
// shared device list (a System V segment and a named mutex made through the
// platform layer), properties, attach and exclusive access per (serial,
// port), the VPD cache, forced discovery and events on the clients' event
// pipes.
#include "StandIn.h"

#include "Core/EmuDescription.h"
#include "Hal/IKyHal.h"
#include "Services/PipeMessenger.h"
#include "StandInCard.h"
#include "Xp/XpSocketHeaders.h"
#include "Xp/XpUtil.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

namespace StandIn {

const char* const ZEP_PIPE_NAME = "ZepRecvPipe";

namespace {

using Bytes = std::vector<unsigned char>;

// The header plus a full table: 24 + 512 * 40 = 20504. A change to any of the three constants
// below must be carried over here, as MakeList maps and clears exactly this many bytes.
constexpr unsigned ListSize = 20504;
constexpr size_t ListHeaderSize = 24;
constexpr size_t ListEntrySize = 40;
constexpr int ListCapacity = 512;
constexpr uint32_t ServiceEndpointPort = 8000;
// The event a client hears when the list changed: the event code, and the
// mask bit it needs.
constexpr uint32_t ListChangedEvent = 1;

// Stores the low byte first whatever the host's byte order: 0x01020304 becomes 04 03 02 01. The
// offset is not checked, so the caller must have made the message long enough.
void Put32(Bytes& message, size_t offset, uint32_t value)
{
    for (int i = 0; i < 4; i++)
        message[offset + static_cast<size_t>(i)] = static_cast<unsigned char>(value >> (8 * i));
}

// Low word first, which together with Put32 gives eight bytes in little-endian order.
void Put64(Bytes& message, size_t offset, uint64_t value)
{
    Put32(message, offset, static_cast<uint32_t>(value));
    Put32(message, offset + 4, static_cast<uint32_t>(value >> 32));
}

// The counterpart of Put32, and just as unchecked. For requests, the length test in HandleZep is
// what keeps the reads inside the message.
uint32_t Get32(const Bytes& message, size_t offset)
{
    uint32_t value = 0;
    for (int i = 0; i < 4; i++)
        value |= static_cast<uint32_t>(message[offset + static_cast<size_t>(i)]) << (8 * i);
    return value;
}

int64_t Get64(const Bytes& message, size_t offset)
{
    return static_cast<int64_t>(static_cast<uint64_t>(Get32(message, offset))
                                | (static_cast<uint64_t>(Get32(message, offset + 4)) << 32));
}

// A NUL-terminated text field of at most `size` bytes.
std::string Text(const Bytes& message, size_t offset, size_t size)
{
    // strnlen lets a field be full to its last byte without a NUL: a 16-byte keyword of 16 letters
    // comes back whole.
    const char* text = reinterpret_cast<const char*>(&message[offset]);
    return std::string(text, strnlen(text, size));
}

// The request size of each command (the goodbye has none to check).
size_t RequestSize(int32_t cmd)
{
    // Answer reads at fixed offsets that lie within these sizes, so a command that reads further
    // needs its entry raised first. A command missing from the table yields 0, which HandleZep
    // refuses as an invalid argument.
    static const std::map<int32_t, size_t> sizes = {
        {0, 4},   {1, 72}, {2, 4},   {3, 264}, {4, 24},  {5, 24},
        {6, 32},  {7, 72}, {8, 16},  {9, 40},  {10, 304}, {11, 4},
    };
    const auto it = sizes.find(cmd);
    return it == sizes.end() ? 0 : it->second;
}

// An item can be stored as absent. Command 9 then answers it as not found, just like an item never
// stored.
struct VpdItem
{
    bool m_Present = false;
    Bytes m_Data;
};

// The state of the service, shared by all connections.
class ZepService
{
public:
    // Reads the description, keeps the "zep" cards in file order and then builds the shared list
    // from them. It takes no lock, so it has to be done before any request is answered.
    bool Load(const Options& options, std::string& error)
    {
        std::ifstream file(options.m_NetDevices);
        if (!file)
        {
            error = "cannot read " + options.m_NetDevices;
            return false;
        }
        std::stringstream text;
        text << file.rdbuf();
        std::vector<EmuCardDesc> cards;
        if (!EmuParseDescription(text.str(), cards, error))
            return false;
        for (const EmuCardDesc& card : cards)
        {
            std::string family;
            if (!card.m_Card.GetString("family", family, error))
                return false;
            // Cards of other families are passed over, while a card whose family cannot be read
            // fails the whole load.
            if (family != "zep")
                continue;
            std::unique_ptr<StandInCard> device(new StandInCard());
            if (!device->Load(card, error))
                return false;
            m_Devices.push_back(std::move(device));
        }
        // MakeList places entry after entry without a bound of its own, so the count has to be
        // checked before it runs.
        if (m_Devices.size() > static_cast<size_t>(ListCapacity))
        {
            error = "more devices than the list holds";
            return false;
        }
        return MakeList(options, error);
    }

    // Answers one request of the client behind `messenger`.
    Bytes Answer(PipeMessenger* client, int32_t cmd, const Bytes& request, const Options& options)
    {
        // Held for the whole request, pipe connects and event writes included, so a slow event
        // pipe delays the other clients as well. The private methods rely on it and must not take
        // it again.
        std::lock_guard<std::mutex> lock(m_Mutex);
        switch (cmd)
        {
        case 0:
        {
            // Result at 4, then the four version words at 8, 12, 16 and 20, which fills the 24
            // bytes.
            Bytes reply = Reply(24, NURVO_OK);
            for (int i = 0; i < 4; i++)
                Put32(reply, 8 + 4 * static_cast<size_t>(i),
                      static_cast<uint32_t>(options.m_ZepVersion[i]));
            return reply;
        }
        case 1:
        case 7:
            return Property(cmd, request);
        case 2:
        {
            // The refusal has the same 808 bytes as the success, with the key fields left at zero.
            // Each key has 100 units of four bytes: the first runs from 8 to 408, the second from
            // 408 to 808.
            if (options.m_NoList || !m_pSharedMem)
                return Reply(808, NURVO_E_NOT_FOUND);
            Bytes reply = Reply(808, NURVO_OK);
            PutWide(reply, 8, m_MutexKey);
            PutWide(reply, 408, m_SharedMemKey);
            return reply;
        }
        case 3:
            return Reply(8, Register(client, request));
        case 4:
            return Attach(client, request);
        case 5:
            return Reply(8, Detach(client, Get64(request, 8), Get32(request, 16)));
        case 6:
            return Reply(8, Exclusive(client, Get64(request, 8), Get32(request, 16),
                                      Get32(request, 24)));
        case 8:
        {
            const int64_t serial = Get64(request, 8);
            // Drops the serial's items of every section and keyword. erase returns the next
            // iterator, so the loop must not step on after it. The cache is cleared even for an
            // unknown serial; only the result tells the two apart.
            for (auto it = m_Vpd.begin(); it != m_Vpd.end();)
                it = std::get<0>(it->first) == serial ? m_Vpd.erase(it) : std::next(it);
            return Reply(8, Find(serial) ? NURVO_OK : NURVO_E_NOT_FOUND);
        }
        case 9:
        {
            // Twelve bytes of head and room for 256 of data. The data always fits, because command
            // 10 stores no more than that. A miss answers with the full 268 bytes too.
            Bytes reply = Reply(268, NURVO_OK);
            const auto it = m_Vpd.find(
                VpdKey(Get64(request, 8), Get32(request, 32), Text(request, 16, 16)));
            if (it == m_Vpd.end() || !it->second.m_Present)
            {
                Put32(reply, 4, NURVO_E_NOT_FOUND);
                return reply;
            }
            Put32(reply, 8, static_cast<uint32_t>(it->second.m_Data.size()));
            std::copy(it->second.m_Data.begin(), it->second.m_Data.end(), reply.begin() + 12);
            return reply;
        }
        case 10:
        {
            const uint32_t length = Get32(request, 36);
            // Keeps the copy inside its field: the data starts at 40, so 256 bytes end at 296,
            // where the presence flag lies.
            if (length > 256 || !Find(Get64(request, 8)))
                return Reply(8, length > 256 ? NURVO_E_INVALID_ARG : NURVO_E_NOT_FOUND);
            // Creates the item or replaces an earlier one under the same serial, section and
            // keyword.
            VpdItem& item =
                m_Vpd[VpdKey(Get64(request, 8), Get32(request, 32), Text(request, 16, 16))];
            item.m_Present = request[296] != 0;
            item.m_Data.assign(request.begin() + 40, request.begin() + 40 + length);
            return Reply(8, NURVO_OK);
        }
        case 11:
            if (options.m_RefuseDiscovery)
                return Reply(8, NURVO_E_NOT_SUPPORTED);
            ListChanged();
            return Reply(8, NURVO_OK);
        default:
            return Reply(8, NURVO_E_NOT_SUPPORTED);
        }
    }

    // A client said goodbye: what it held is released, its event pipe closed.
    void Forget(PipeMessenger* client)
    {
        // The maps hold bare messenger pointers as the client's identity, so this has to run while
        // the messenger still exists; a later one at the same address would inherit the holdings.
        // The VPD cache is left alone, as it belongs to the devices and not to a client.
        std::lock_guard<std::mutex> lock(m_Mutex);
        for (auto it = m_Exclusive.begin(); it != m_Exclusive.end();)
            it = it->second == client ? m_Exclusive.erase(it) : std::next(it);
        for (auto it = m_Attached.begin(); it != m_Attached.end();)
            it = it->second.first == client ? m_Attached.erase(it) : std::next(it);
        m_Events.erase(client);
    }

private:
    using DevicePort = std::pair<int64_t, uint32_t>;
    using VpdKeyType = std::tuple<int64_t, uint32_t, std::string>;

    // Owns the connection, so erasing the map entry also destroys it. An entry that outlives
    // Register always has a connection, which ListChanged uses without a test.
    struct EventPipe
    {
        std::unique_ptr<IXpPipeConnection> m_pConnection;
        uint32_t m_Mask = 0;
    };

    static VpdKeyType VpdKey(int64_t serial, uint32_t section, const std::string& keyword)
    {
        return VpdKeyType(serial, section, keyword);
    }

    // Every reply starts zeroed with its result at offset 4, so the size must be at least 8.
    // Fields a command does not fill go out as zero.
    static Bytes Reply(size_t size, uint32_t result)
    {
        Bytes reply(size, 0);
        Put32(reply, 4, result);
        return reply;
    }

    // One character per four-byte unit: "ab" at 8 puts 'a' at 8 and 'b' at 12. The text is cut at
    // 99 units, so the last of the 100 stays the zero that Reply put there and ends the text.
    static void PutWide(Bytes& reply, size_t offset, const std::string& text)
    {
        for (size_t i = 0; i < text.size() && i < 99; i++)
            Put32(reply, offset + 4 * i, static_cast<unsigned char>(text[i]));
    }

    // The pointer belongs to m_Devices, which only Load changes. If a serial comes twice, the
    // first device in the list is taken.
    const StandInCard* Find(int64_t serial) const
    {
        for (const auto& device : m_Devices)
        {
            if (device->Serial() == serial)
                return device.get();
        }
        return nullptr;
    }

    // The device's port counted from 1, when it has it.
    const StandInPort* FindPort(int64_t serial, uint32_t port) const
    {
        const StandInCard* device = Find(serial);
        if (device == nullptr)
            return nullptr;
        for (const StandInPort& p : device->Ports())
        {
            // Matches the port's own number and not its position, so the order of the ports does
            // not matter.
            if (static_cast<uint32_t>(p.m_Number) == port)
                return &p;
        }
        return nullptr;
    }

    bool MakeList(const Options& options, std::string& error)
    {
        m_pMutex.reset(Xp::Instance()->NewNamedMutex());
        m_pSharedMem.reset(Xp::Instance()->NewShMem());
        const std::string name = "NurvoZepList_" + std::to_string(XpUtil::GetCurrentProcessId());
        // Windows names mutexes and mappings in one namespace.
        const std::string mutexName = name + "_Lock";
        void* memory = nullptr;
        char key[128] = {};
        if (!m_pMutex || !m_pSharedMem || m_pMutex->CreateNew(mutexName.c_str()) != NURVO_OK
            || m_pMutex->GetKey(key, sizeof(key)) != NURVO_OK)
        {
            error = "cannot make the list's mutex";
            return false;
        }
        // Copied at once, as the same buffer takes the memory's key next. The mutex is handed over
        // for removal before the memory is made, so a failure there leaves no mutex behind.
        m_MutexKey = key;
        // Removed when the stand-in ends, however it ends.
        ReapListMutex(mutexName, m_MutexKey);
        if (m_pSharedMem->CreateNew(name.c_str(), ListSize, memory) != NURVO_OK || memory == nullptr
            || m_pSharedMem->GetKey(key, sizeof(key)) != NURVO_OK)
        {
            error = "cannot make the list's shared memory";
            return false;
        }
        m_SharedMemKey = key;
        ReapListMemory(name, m_SharedMemKey);
        m_pList = static_cast<unsigned char*>(memory);
        // List version at 0, number of devices at 8 and the change counter at 16, which starts at
        // 1.
        Bytes header(ListHeaderSize, 0);
        Put32(header, 0, options.m_ListVersion);
        Put32(header, 8, static_cast<uint32_t>(m_Devices.size()));
        Put64(header, 16, 1);
        // A client that takes the mutex sees the list either before or after this block, never
        // half filled. Clearing it first leaves the unused entries at zero.
        m_pMutex->Lock(10000);
        memset(m_pList, 0, ListSize);
        memcpy(m_pList, header.data(), header.size());
        for (size_t i = 0; i < m_Devices.size(); i++)
        {
            const StandInCard::Descriptor d = m_Devices[i]->GetDescriptor();
            Bytes entry(ListEntrySize, 0);
            Put64(entry, 0, static_cast<uint64_t>(d.m_Serial));
            Put32(entry, 8, static_cast<uint32_t>(d.m_TypeNumber));
            Put32(entry, 12, static_cast<uint32_t>(d.m_FirmwareVersion));
            Put32(entry, 16, static_cast<uint32_t>(d.m_FirmwareVariant));
            // The address takes bytes 20 to 23 and the MAC 24 to 29. Bytes 30 and 31 stay zero, so
            // that the next word starts at 32.
            memcpy(&entry[20], d.m_Ip, 4);
            memcpy(&entry[24], d.m_Mac, 6);
            Put32(entry, 32, static_cast<uint32_t>(d.m_OpMode));
            Put32(entry, 36, ServiceEndpointPort);
            // The third device (i = 2) starts at 24 + 80 = 104; the last possible one (i = 511)
            // starts at 20464 and ends exactly at 20504.
            memcpy(m_pList + ListHeaderSize + i * ListEntrySize, entry.data(), entry.size());
        }
        m_pMutex->Unlock();
        return true;
    }

    // A discovery round: the change counter moves and the clients hear it.
    void ListChanged()
    {
        // The counter moves before the events go out, so a client that looks at the list on
        // hearing one finds the new count. The first round takes it from 1 to 2.
        if (m_pList != nullptr)
        {
            m_pMutex->Lock(10000);
            int64_t counter = 0;
            memcpy(&counter, m_pList + 16, sizeof(counter));
            counter++;
            memcpy(m_pList + 16, &counter, sizeof(counter));
            m_pMutex->Unlock();
        }
        for (auto& client : m_Events)
        {
            if ((client.second.m_Mask & ListChangedEvent) == 0)
                continue;
            // One message per device, so without devices the clients hear nothing although the
            // counter has moved.
            for (const auto& device : m_Devices)
            {
                // Two bytes of length, low byte first, then 24 bytes of event. The offsets are
                // therefore written as 2 + the place in the event: serial at 8, code at 16.
                Bytes message(2 + 24, 0);
                message[0] = 24;
                Put64(message, 2 + 8, static_cast<uint64_t>(device->Serial()));
                Put32(message, 2 + 16, ListChangedEvent);
                client.second.m_pConnection->Write(reinterpret_cast<const char*>(message.data()),
                                                   static_cast<unsigned>(message.size()), 1000);
            }
        }
    }

    uint32_t Register(PipeMessenger* client, const Bytes& request)
    {
        // A mask of zero withdraws the registration and closes the pipe. It succeeds also for a
        // client that had none.
        const uint32_t mask = Get32(request, 260);
        if (mask == 0)
        {
            m_Events.erase(client);
            return NURVO_OK;
        }
        std::string name;
        // 64 units of four bytes fill the space from 4 up to the mask at 260. The name ends at the
        // first zero unit, or after 64 characters.
        for (size_t i = 0; i < 64; i++)
        {
            const uint32_t unit = Get32(request, 4 + 4 * i);
            if (unit == 0)
                break;
            // Only ASCII without a slash is accepted. The refusal comes before m_Events is
            // touched, so an earlier registration stays as it was.
            if (unit >= 0x80 || unit == '/')
                return NURVO_E_INVALID_ARG;
            name.push_back(static_cast<char>(unit));
        }
        // For a client that already has a pipe only the mask changes; the name in the request is
        // not used and no second connection is made.
        EventPipe& pipe = m_Events[client];
        pipe.m_Mask = mask;
        if (pipe.m_pConnection)
            return NURVO_OK;
        pipe.m_pConnection.reset(Xp::Instance()->NewPipeConnection());
        if (!pipe.m_pConnection || pipe.m_pConnection->Init() != NURVO_OK
            || pipe.m_pConnection->Connect(name.c_str()) != NURVO_OK)
        {
            // Takes out the entry made above, so that none remains without a working connection.
            // The reference `pipe` is dead after this.
            m_Events.erase(client);
            return NURVO_E_CONNECT_TO_SERVICE;
        }
        return NURVO_OK;
    }

    Bytes Attach(PipeMessenger* client, const Bytes& request)
    {
        const int64_t serial = Get64(request, 8);
        const uint32_t port = Get32(request, 16);
        const StandInCard* device = Find(serial);
        in_addr addr;
        // The four address bytes are copied as they came, which is the network order inet_ntoa
        // expects. A right serial with another device's address is refused as not found.
        memcpy(&addr.s_addr, &request[4], 4);
        if (device == nullptr || device->Ip() != inet_ntoa(addr))
            return Reply(16, NURVO_E_NOT_FOUND);
        if (FindPort(serial, port) == nullptr)
            return Reply(16, NURVO_E_INVALID_PORT);
        Bytes reply = Reply(16, NURVO_OK);
        // Handles count up from 1. A client that attaches twice to the same port gets two handles
        // and two entries, and has to detach twice.
        const uint32_t handle = m_NextHandle++;
        m_Attached[handle] = {client, DevicePort(serial, port)};
        // The device's input-channel port names the channel by its port.
        Put32(reply, 8, port);
        Put32(reply, 12, handle);
        return reply;
    }

    uint32_t Detach(PipeMessenger* client, int64_t serial, uint32_t port)
    {
        // The request names serial and port but no handle, so the entry with the lowest handle
        // goes first. Another client's attachment to the same port is never touched.
        for (auto it = m_Attached.begin(); it != m_Attached.end(); ++it)
        {
            if (it->second.first == client && it->second.second == DevicePort(serial, port))
            {
                m_Attached.erase(it);
                return NURVO_OK;
            }
        }
        return NURVO_E_NOT_ATTACHED;
    }

    // Access modes: 0 take, 1 release, 2 ask whether another holds it.
    uint32_t Exclusive(PipeMessenger* client, int64_t serial, uint32_t port, uint32_t mode)
    {
        if (FindPort(serial, port) == nullptr)
            return NURVO_E_INVALID_PORT;
        const DevicePort key(serial, port);
        const auto it = m_Exclusive.find(key);
        // True only when a different client holds the port; free and held by the asker both give
        // false, and the modes below tell those two apart where they must.
        const bool other = it != m_Exclusive.end() && it->second != client;
        switch (mode)
        {
        case 0:
            if (other)
                return NURVO_E_IN_USE;
            // Taking it again while holding it succeeds but is not counted, so one release frees
            // the port.
            m_Exclusive[key] = client;
            return NURVO_OK;
        case 1:
            // Tests for end before the erase, and refuses to release what another client holds.
            if (it == m_Exclusive.end() || other)
                return NURVO_E_NOT_ATTACHED;
            m_Exclusive.erase(it);
            return NURVO_OK;
        case 2:
            return other ? NURVO_E_IN_USE : NURVO_OK;
        default:
            return NURVO_E_INVALID_ARG;
        }
    }

    // Properties by type number and port: PORT_COUNT, CAP_<cap> for each cap
    // of the port, and those of the description (a port's own before the
    // card's).
    Bytes Property(int32_t cmd, const Bytes& request)
    {
        const std::string name = Text(request, 4, 50);
        const int typeNumber = static_cast<int>(Get32(request, 56));
        const uint32_t port = Get32(request, 68);
        const bool text = cmd == 7;
        // Starts as not found, so each break below that comes before the value is put in leaves a
        // finished refusal. Command 7 asks for text, command 1 for a number.
        Bytes reply = Reply(text ? 108 : 24, NURVO_E_NOT_FOUND);
        for (const auto& device : m_Devices)
        {
            // The first device of this type number decides the answer; later ones of the same type
            // are not looked at, even when it lacks the property.
            if (device->TypeNumber() != typeNumber)
                continue;
            std::string value;
            bool found = false;
            // `found` carries the precedence: the port count first, then caps, the port's own
            // properties and last the card's. The port count and the card's properties do not need
            // a port the device has.
            if (name == "PORT_COUNT")
            {
                value = std::to_string(device->Ports().size());
                found = true;
            }
            const StandInPort* p = FindPort(device->Serial(), port);
            if (!found && p != nullptr)
            {
                for (const std::string& cap : p->m_Caps)
                {
                    if (name == "CAP_" + cap)
                        value = "1", found = true;
                }
                for (const auto& property : p->m_Properties)
                {
                    if (!found && property.first == name)
                        value = property.second, found = true;
                }
            }
            for (const auto& property : device->Properties())
            {
                if (!found && property.first == name)
                    value = property.second, found = true;
            }
            if (!found)
                break;
            int64_t number = 0;
            const bool isNumber = EmuParseInt(value, number);
            // The value must be of the kind asked for. A cap's "1" is a number, so command 1 gets
            // it and command 7 gets not found; a text value goes the other way round.
            if (text == isNumber)
                break;
            Put32(reply, 4, NURVO_OK);
            if (text)
            {
                Put32(reply, 8, 0);
                // The text field runs from 12 to 108, which is 96 bytes. Copying 95 at most leaves
                // the closing NUL in place, and longer values are cut.
                memcpy(&reply[12], value.data(), std::min<size_t>(value.size(), 95));
            }
            else
            {
                Put64(reply, 8, static_cast<uint64_t>(number));
                Put32(reply, 16, PROPERTY_VALUE_TYPE_INT);
                Put32(reply, 20, 0);
            }
            break;
        }
        return reply;
    }

    std::mutex m_Mutex;
    std::vector<std::unique_ptr<StandInCard>> m_Devices;
    std::unique_ptr<IXpNamedMutex> m_pMutex;
    std::unique_ptr<IXpSharedMem> m_pSharedMem;
    // Points into the memory that m_pSharedMem owns, and is null until MakeList has mapped it.
    unsigned char* m_pList = nullptr;
    std::string m_MutexKey;
    std::string m_SharedMemKey;
    // By handle: the client and the port it attached to.
    std::map<uint32_t, std::pair<PipeMessenger*, DevicePort>> m_Attached;
    uint32_t m_NextHandle = 1;
    // One holder for each port; a port without an entry is free.
    std::map<DevicePort, PipeMessenger*> m_Exclusive;
    std::map<VpdKeyType, VpdItem> m_Vpd;
    std::map<PipeMessenger*, EventPipe> m_Events;
};

ZepService g_Zep;

} // namespace

bool LoadNetworkDevices(const Options& options, std::string& error)
{
    return g_Zep.Load(options, error);
}

bool HandleZep(PipeMessenger& messenger, const char* body, int length, const Options& options,
               Transcript& transcript)
{
    int32_t cmd = 0;
    const bool hasCmd = FirstWord(body, length, cmd);
    const Bytes request(body, body + length);
    // The name is taken only from a request of the full 72 bytes, since Text reads bytes 4 to 53.
    // Other messages leave the field empty.
    std::wstring detail;
    if (hasCmd && (cmd == 1 || cmd == 7) && length == 72)
        detail = Field(Text(request, 4, 50).c_str());
    // A goodbye releases what the client held before it is written down, so
    // that a transcript that shows it shows the release done.
    if (hasCmd && cmd == -1)
        g_Zep.Forget(&messenger);
    transcript.Write({Field(ZEP_PIPE_NAME), Field(length), hasCmd ? Field(cmd) : std::wstring(),
                      detail});
    if (!hasCmd || cmd == -1)
        return false;
    ExitIfAsked(options, ZEP_PIPE_NAME, cmd);
    // The wait comes before Answer takes the lock, so a delayed command holds up its own
    // connection and not the others. Several entries for one command add up.
    for (const auto& delay : options.m_ZepDelays)
    {
        if (delay.first == cmd)
            std::this_thread::sleep_for(std::chrono::milliseconds(delay.second));
    }
    // The gate in front of Answer: only a known command of exactly its length gets through. All
    // others get eight bytes with the error at 4.
    const size_t expected = RequestSize(cmd);
    Bytes reply;
    if (expected == 0 || request.size() != expected)
    {
        // A message the service does not know: a bare result.
        reply.assign(8, 0);
        Put32(reply, 4, NURVO_E_INVALID_ARG);
    }
    else
        reply = g_Zep.Answer(&messenger, cmd, request, options);
    // One zero byte too many on every reply, refusals included, except that to command 0.
    if (options.m_LongReplies && cmd != 0)
        reply.push_back(0);
    return messenger.WriteMsg(reinterpret_cast<const char*>(reply.data()),
                              static_cast<int>(reply.size()));
}

} // namespace StandIn
