// A hardware layer and a device family for the tests of the device base: the
// property store, tables, I/O configurations, port maps and VPD items are
// plain containers, and every call of interest is logged.
#ifndef NURVO_DEVICE_TESTS_DEVICETESTHAL_H
#define NURVO_DEVICE_TESTS_DEVICETESTHAL_H

#include "Device/Device.h"
#include "MemoryHal.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

// One I/O-configuration record.
inline KyIoConfig IoConfig(int port, int group, int value, int subValue = -1)
{
    KyIoConfig config;
    config.m_Port = port;
    config.m_Group = group;
    config.m_Value = value;
    config.m_SubValue = subValue;
    return config;
}

// Tests fill the containers through the setters or directly, and the device reaches them through
// the overridden calls. Calls that keep a log add to it before they look anything up or return a
// set failure, so refused calls are logged as well. A lookup that finds nothing gives
// NURVO_E_NOT_FOUND, except for numeric properties, which fall back to MemoryHal.
class DeviceTestHal : public MemoryHal
{
public:
    typedef std::pair<std::string, int> Key;  // name, port

    // Driver properties per name and port; a name stored for port -1 only
    // is the device's.
    void SetPortProperty(const std::string& name, int port, uint64_t value)
    {
        m_PortProperties[Key(name, port)] = value;
    }
    void SetStringProperty(const std::string& name, int port, const std::string& text)
    {
        m_Strings[Key(name, port)] = text;
    }
    void SetTable(const std::string& name, int port, std::vector<_KyTableEntry> entries)
    {
        m_Tables[Key(name, port)] = std::move(entries);
    }
    void SetConfig(int port, int group, int value, int subValue = -1)
    {
        m_Configs[std::make_pair(port, group)] = IoConfig(port, group, value, subValue);
    }
    // Returns a pointer into the map, or null if nothing is stored. A later write to the same port
    // and group changes the record it points to.
    const KyIoConfig* Config(int port, int group) const
    {
        auto found = m_Configs.find(std::make_pair(port, group));
        return found == m_Configs.end() ? nullptr : &found->second;
    }

    struct VpdCall
    {
        std::string m_Op;
        int m_Section;
        std::string m_Keyword;   // "(null)" for a null keyword
        // For a read this is the room the caller offered, not the length delivered; for a delete
        // it is 0.
        int m_Length;
        // Passed by writes; reads and deletes log 0.
        int m_Flags;
        int m_Port;
    };

    // A value stored here for the exact name and port wins over MemoryHal, including a failure set
    // there with FailProperty.
    NURVO_RESULT PropertyGet(const char* name, KyPropScope scope, _KyPropertyValueType type,
                             uint64_t& value) override
    {
        m_NamesRead.push_back(name);
        auto found = m_PortProperties.find(Key(name, scope.m_Port));
        if (found == m_PortProperties.end())
            return MemoryHal::PropertyGet(name, scope, type, value);
        value = found->second;
        return NURVO_OK;
    }
    // On entry length is the room including the terminator, on return the text length without it.
    // It is set even when the room is too small, so the caller learns the size needed.
    NURVO_RESULT PropertyGet(const char* name, KyPropScope scope, char* buffer,
                             int& length) override
    {
        auto found = m_Strings.find(Key(name, scope.m_Port));
        if (found == m_Strings.end())
            return NURVO_E_NOT_FOUND;
        const int capacity = length;
        length = static_cast<int>(found->second.size());
        // Equality is too small as well: a text of 3 characters needs room for 4.
        if (capacity <= length)
            return NURVO_E_BUF_TOO_SMALL;
        std::copy(found->second.c_str(), found->second.c_str() + length + 1, buffer);
        return NURVO_OK;
    }
    // Finds the table by name and port; the other selectors in the scope are just logged. The
    // count is the full table size even when it exceeds maxEntries, in which case no entry is
    // copied.
    NURVO_RESULT GetTable(KyPropScope scope, const char* name, uint32_t maxEntries,
                          _KyTableEntry* entries, uint32_t& count) override
    {
        m_TableScopes.push_back(scope);
        auto found = m_Tables.find(Key(name, scope.m_Port));
        if (found == m_Tables.end())
            return NURVO_E_NOT_FOUND;
        count = static_cast<uint32_t>(found->second.size());
        if (count > maxEntries)
            return NURVO_E_BUF_TOO_SMALL;
        std::copy(found->second.begin(), found->second.end(), entries);
        return NURVO_OK;
    }

    // Fills the records in place and stops at the first one that is not stored, so earlier records
    // may already be replaced when it fails.
    NURVO_RESULT IoConfigGet(KyIoConfig* configs, int count) override
    {
        // The copy is taken before the records are overwritten and so shows the request as the
        // device made it.
        m_ConfigReads.push_back(std::vector<KyIoConfig>(configs, configs + count));
        if (m_IoConfigGetFailure != NURVO_OK)
            return m_IoConfigGetFailure;
        for (int i = 0; i < count; i++)
        {
            const KyIoConfig* stored = Config(configs[i].m_Port, configs[i].m_Group);
            if (stored == nullptr)
                return NURVO_E_NOT_FOUND;
            configs[i] = *stored;
        }
        return NURVO_OK;
    }
    // A set failure leaves the stored configurations unchanged, though the attempt is logged. If a
    // call names the same port and group twice, the later record stays.
    NURVO_RESULT IoConfigSet(KyIoConfig* configs, int count) override
    {
        m_ConfigWrites.push_back(std::vector<KyIoConfig>(configs, configs + count));
        if (m_IoConfigSetFailure != NURVO_OK)
            return m_IoConfigSetFailure;
        for (int i = 0; i < count; i++)
            m_Configs[std::make_pair(configs[i].m_Port, configs[i].m_Group)] = configs[i];
        return NURVO_OK;
    }

    // The map is chosen by sub-device; the type number is logged without affecting the lookup.
    // With the overlay on, a caller's map of 5 entries and a stored one of 3 end as 3 new entries
    // followed by the caller's last 2. A caller's map that is too short is replaced as a whole.
    NURVO_RESULT PortMapGet(int typeNumber, int subDvc, std::vector<KyPortMap>& map) override
    {
        m_PortMapTypeNumbers.push_back(typeNumber);
        auto found = m_PortMaps.find(subDvc);
        if (found == m_PortMaps.end())
            return NURVO_E_NOT_FOUND;
        // A layer may keep what the map held and overwrite only its entries.
        if (m_PortMapsOverlay && map.size() >= found->second.size())
            std::copy(found->second.begin(), found->second.end(), map.begin());
        else
            map = found->second;
        return NURVO_OK;
    }

    // Port layers: plain test layers that count their clones.
    NURVO_RESULT Clone(IKyHal*& clone, int port, bool exclusive) override
    {
        // Logged ahead of the failure check, so a refused clone counts too.
        m_Clones.push_back(std::make_pair(port, exclusive));
        if (m_CloneFailure != NURVO_OK)
            return m_CloneFailure;
        // The new layer starts empty and takes over none of this one's properties or
        // configurations. No pointer to it is kept here.
        clone = new DeviceTestHal;
        return NURVO_OK;
    }
    NURVO_RESULT Close() override { return NURVO_OK; }

    // The maximum travels as the result value itself, not through an output parameter.
    NURVO_RESULT VpdMaxItemLength() override { return m_VpdMaxRo; }
    NURVO_RESULT VpdIntMaxItemLength() override { return m_VpdMaxRw; }
    // Items are found by keyword alone; section and port go into the log. A null keyword is turned
    // into "(null)", because a std::string cannot be built from a null pointer. No terminator is
    // added to the buffer.
    NURVO_RESULT VpdReadItem(int section, const char* keyword, char* buffer, int& length,
                             int port) override
    {
        m_VpdCalls.push_back({"read", section, keyword ? keyword : "(null)", length, 0, port});
        auto found = m_VpdItems.find(keyword ? keyword : "(null)");
        if (found == m_VpdItems.end())
            return NURVO_E_NOT_FOUND;
        // An exact fit is accepted, as no room for a terminator is asked for. On failure length
        // keeps the caller's value.
        if (static_cast<int>(found->second.size()) > length)
            return NURVO_E_BUF_TOO_SMALL;
        length = static_cast<int>(found->second.size());
        std::copy(found->second.begin(), found->second.end(), buffer);
        return NURVO_OK;
    }
    // Takes exactly length bytes, so the value needs no terminator. An item with the same keyword
    // is replaced, whichever section it was written to.
    NURVO_RESULT VpdWriteItem(int section, const char* keyword, const char* value,
                              uint32_t length, int flags, int port) override
    {
        const std::string name = keyword ? keyword : "(null)";
        // The cast is needed because braces do not allow narrowing from uint32_t to int.
        m_VpdCalls.push_back({"write", section, name, static_cast<int>(length), flags, port});
        m_VpdItems[name] = std::string(value, length);
        return NURVO_OK;
    }
    // erase returns the number of items removed, so deleting a missing item gives
    // NURVO_E_NOT_FOUND.
    NURVO_RESULT VpdDeleteItem(int section, const char* keyword, int port) override
    {
        m_VpdCalls.push_back({"delete", section, keyword ? keyword : "(null)", 0, 0, port});
        return m_VpdItems.erase(keyword ? keyword : "(null)") ? NURVO_OK : NURVO_E_NOT_FOUND;
    }

    // This and the other GPS and clock calls below succeed with whatever the test has set, so any
    // judgement of the values is the device's.
    NURVO_RESULT Gps1ppsErrorsGet(int& errors) override
    {
        errors = m_GpsPpsErrors;
        return NURVO_OK;
    }
    NURVO_RESULT TxExtClkFreqGet(int& frequency) override
    {
        frequency = m_ExtClkHz;
        return NURVO_OK;
    }
    NURVO_RESULT Gps10MHzStatusGet(int& status) override
    {
        status = m_Gps10MHzStatus;
        return NURVO_OK;
    }
    NURVO_RESULT Gps1ppsStatusGet(int& status) override
    {
        status = m_Gps1ppsStatus;
        return NURVO_OK;
    }
    NURVO_RESULT GpsTimeGet(int& time) override
    {
        time = m_GpsTime;
        return NURVO_OK;
    }
    // Accepts any state; limits on the state have to come from the device.
    NURVO_RESULT LedControl(int state) override
    {
        m_LedStates.push_back(state);
        return NURVO_OK;
    }
    // Always refuses after logging, so a caller that gets NURVO_E_IN_USE is known to have passed
    // on the layer's answer.
    NURVO_RESULT ExclusiveAccess(int command, int port) override
    {
        m_ExclusiveCalls.push_back(std::make_pair(command, port));
        return NURVO_E_IN_USE;
    }

    std::vector<std::string> m_NamesRead;
    std::map<Key, uint64_t> m_PortProperties;
    std::map<Key, std::string> m_Strings;
    std::map<Key, std::vector<_KyTableEntry>> m_Tables;
    std::vector<KyPropScope> m_TableScopes;
    // Keyed by port number and group.
    std::map<std::pair<int, int>, KyIoConfig> m_Configs;
    std::vector<std::vector<KyIoConfig>> m_ConfigReads;
    std::vector<std::vector<KyIoConfig>> m_ConfigWrites;
    NURVO_RESULT m_IoConfigGetFailure = NURVO_OK;
    NURVO_RESULT m_IoConfigSetFailure = NURVO_OK;
    // Keyed by sub-device.
    std::map<int, std::vector<KyPortMap>> m_PortMaps;
    std::vector<int> m_PortMapTypeNumbers;
    bool m_PortMapsOverlay = false;
    // Tests that change either maximum do so before calling Init.
    int m_VpdMaxRo = 64;
    int m_VpdMaxRw = 256;
    std::map<std::string, std::string> m_VpdItems;
    std::vector<VpdCall> m_VpdCalls;
    int m_GpsPpsErrors = 0;
    int m_ExtClkHz = 0;
    int m_Gps10MHzStatus = 0;
    int m_Gps1ppsStatus = 0;
    int m_GpsTime = 0;
    std::vector<int> m_LedStates;
    std::vector<std::pair<int, int>> m_ExclusiveCalls;
    std::vector<std::pair<int, bool>> m_Clones;
    NURVO_RESULT m_CloneFailure = NURVO_OK;
};

// A device family over the test layer: its device information is a fixed
// identity, and it adds the PCIe link values to the descriptor.
class TestDevice : public Device
{
public:
    // The flag behind deleted is written by the destructor and so must outlive the device; null
    // turns it off.
    explicit TestDevice(DeviceTestHal* hal, int category = 0, bool* deleted = nullptr)
        : Device(category, hal, nullptr), m_pDeleted(deleted)
    {}
    ~TestDevice() override
    {
        if (m_pDeleted != nullptr)
            *m_pDeleted = true;
    }

    // Copies the m_Info fields, so tests must set those before Init. The facts are assigned even
    // when the result is a failure.
    NURVO_RESULT InitDeviceInfo() override
    {
        m_Serial = m_InfoSerial;
        m_TypeNumber = m_InfoTypeNumber;
        m_FirmwareVersion = 3;
        m_FwStatus = m_InfoFwStatus;
        return m_InfoResult;
    }
    // Adds the link values whether or not the base class succeeded, and passes its result on. Slot
    // 1 is left as the base class had it.
    NURVO_RESULT GetDescriptor(KyDeviceDesc& desc) override
    {
        const NURVO_RESULT result = Device::GetDescriptor(desc);
        desc.m_PcieLink[0] = m_LinkWidth;
        desc.m_PcieLink[2] = m_LinkGeneration;
        return result;
    }
    NURVO_RESULT Clone(IDevice*&, bool) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT RebootFirmware(int) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT VpdFormat(int, bool, int) override { return NURVO_E_NOT_SUPPORTED; }

    int64_t m_InfoSerial = 0x123456;
    int m_InfoTypeNumber = 2178;
    int m_InfoFwStatus = 0;
    NURVO_RESULT m_InfoResult = NURVO_OK;
    int m_LinkWidth = 4;
    int m_LinkGeneration = 3;
    bool* m_pDeleted;
};

// A test layer of a device with the given number of ports.
inline DeviceTestHal* NewTestHal(int ports)
{
    DeviceTestHal* hal = new DeviceTestHal;
    // Init fails when the layer reports an error for the port count or the reference clock, so
    // both are stored before the layer is handed out.
    hal->SetProperty("PORT_COUNT", ports);
    hal->SetProperty("REF_CLK_FREQ", 27000000);
    return hal;
}

#endif // NURVO_DEVICE_TESTS_DEVICETESTHAL_H
