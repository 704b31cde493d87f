// An emulated card and the open files of its driver instances.
//
// EmuCard holds what every emulated family shares: identity, ports with their
// capabilities and power-on I/O configuration, the driver's property store,
// the VPD image, the driver-state file, the lock file, its features (request
// faults, I2C devices, ...) and the open files that receive events. One
// subclass per family (EmuOrbCard for the classic PCIe driver, ...) reads its
// own description keys and answers the family's requests. Families and
// features are registered in EmuHost.cpp.
//
// Description keys of [card] read here (the family reads more):
//   name, family, type-number, sub-type, serial, firmware-version,
//   firmware-variant, instances (driver instances of the card, default 1),
//   absent-instances = N ... (instances whose device file the driver does
//   not create, as when a sub-device of the card fails to start),
//   ref-clock (Hz), property = NAME VALUE, table = NAME A:B ..., vpd-size,
//   vpd-id, vpd = KW text (read-only items), vpd-rw = KW text
// Sections that belong to a card:
//   [port N]  public port N (from 1): sub-device, driver-port, caps,
//             io-config = GROUP VALUE [SUBVALUE|-] [PAR0] [PAR1] (repeatable),
//             property = NAME VALUE, table = NAME A:B ..., mac
//   any other kind: a feature (EmuFeature.h), e.g. [fault] and [i2c ADDR]
#ifndef NURVO_EMULATION_EMUCARD_H
#define NURVO_EMULATION_EMUCARD_H

#include "Core/EmuDescription.h"
#include "Core/EmuFeature.h"
#include "Core/EmuFiles.h"
#include "Core/EmuVpd.h"
#include "Xp/XpDevIo.h"

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

using EmuTable = std::vector<std::pair<uint64_t, uint64_t>>;

struct EmuIoConfig
{
    std::string m_Value;
    std::string m_SubValue;
    int64_t m_ParXtra[2] = {-1, -1};
};

struct EmuPort
{
    int m_Number = 0;                   // public port, from 1
    int m_SubDvc = 0;                   // driver instance that serves it
    int m_DriverPort = 0;               // port inside that instance, from 0
    std::set<std::string> m_Caps;       // capability names without "CAP_"
    std::map<std::string, std::string> m_Properties;
    std::map<std::string, EmuTable> m_Tables;
    std::map<std::string, EmuIoConfig> m_IoConfig;     // power-on, by group
    uint8_t m_Mac[6] = {};
};

struct EmuEvent
{
    uint32_t m_Type = 0;
    int32_t m_Value = 0;
    uint32_t m_Value2 = 0;
};

// Kinds of lock a handle can hold (the lock file's byte = kind << 32 | index).
enum EmuLockKind : uint64_t
{
    EMU_LOCK_PORT = 1,          // exclusive access to a port
    EMU_LOCK_ENDEC = 2,         // encoder/decoder of a port
    EMU_LOCK_FLASH = 3,         // SPI master flash
    EMU_LOCK_PROGITF = 4,       // programming interface
    EMU_LOCK_I2C = 5,           // I2C bus of a port
};
inline uint64_t EmuLockSlot(EmuLockKind kind, int sub, int index)
{
    return (static_cast<uint64_t>(kind) << 32) | (static_cast<uint64_t>(sub & 0xFF) << 24) |
           (static_cast<uint32_t>(index + 1) & 0xFFFFFF);
}

class EmuCard;
class EmuRegisterWindow;

// Per-file data of a family.
class EmuFileState
{
public:
    virtual ~EmuFileState() {}
};

// One open file of a driver instance.
class EmuOpenFile : public IXpEmuFile
{
public:
    EmuOpenFile(std::shared_ptr<EmuCard> card, int instance, std::string path);
    ~EmuOpenFile() override;

    bool Init(std::string& error);

    int EventFd() const override { return m_EventFd; }
    int IoCtl(unsigned long request, void* argument) override;
    int Map(size_t size, off_t offset, std::shared_ptr<IXpEmuWindow>& window) override;
    ssize_t Read(void* buffer, size_t size) override;
    ssize_t Write(const void* buffer, size_t size) override;

    int Instance() const { return m_Instance; }
    const std::string& Path() const { return m_Path; }
    EmuCard& Card() { return *m_Card; }
    EmuLockHandle& Locks() { return m_Locks; }

    // Events: the registration mask (0 = none), the queue, and the readable
    // state of the descriptor while the queue is not empty.
    void SetEventMask(uint32_t mask);
    bool QueueEvent(const EmuEvent& event);
    bool PopEvent(EmuEvent& event);

    std::unique_ptr<EmuFileState>& State() { return m_State; }

private:
    std::shared_ptr<EmuCard> m_Card;
    int m_Instance;
    std::string m_Path;
    int m_EventFd = -1;
    EmuLockHandle m_Locks;
    std::mutex m_EventMutex;
    uint32_t m_EventMask = 0;
    std::deque<EmuEvent> m_Events;
    std::unique_ptr<EmuFileState> m_State;
};

class EmuCard : public std::enable_shared_from_this<EmuCard>
{
public:
    virtual ~EmuCard() {}

    // Builds the card from its description; dir is the emulation directory.
    bool Load(const EmuCardDesc& desc, const std::string& dir, std::string& error);
    // Lets property requests that name another type number reach the card
    // of that type.
    void SetTypeFinder(std::function<std::shared_ptr<EmuCard>(int)> finder) { m_FindType = std::move(finder); }

    const std::string& Name() const { return m_Name; }
    int TypeNumber() const { return m_TypeNumber; }
    int64_t Serial() const { return m_Serial; }
    int NumInstances() const { return m_NumInstances; }
    int64_t RefClockHz() const { return m_RefClockHz; }
    // The card's reference-clock count now (0 for a family without one).
    virtual uint64_t RefClockTicks() const { return 0; }
    // Changes the card's video clock to a `video-clock` text (EmuVideoClock.h);
    // false for a card without one or a text that is not one.
    virtual bool SetVideoClock(const std::string&) { return false; }
    // The card's feature of that class; null without one.
    template <class T>
    T* FeatureOf() const
    {
        for (const std::unique_ptr<EmuFeature>& f : m_Features)
            if (T* t = dynamic_cast<T*>(f.get()))
                return t;
        return nullptr;
    }
    // A public port (from 1); null when the card has no port of that number.
    const EmuPort* PublicPort(int number) const
    {
        return number >= 1 && static_cast<size_t>(number) <= m_Ports.size() ? &m_Ports[static_cast<size_t>(number) - 1]
                                                                              : nullptr;
    }
    // False for an instance without a device file.
    bool InstancePresent(int instance) const { return m_AbsentInstances.count(instance) == 0; }
    const std::string& LockPath() const { return m_LockPath; }
    // The emulation directory, for the image files of features.
    const std::string& Dir() const { return m_Dir; }
    // Driver state every process shares.
    EmuStateFile& StateFile() { return m_StateFile; }
    // The lock word that the card's flash images take for program and erase
    // (shared by every process).
    uint32_t* ImageLockWord() const { return m_Shared.ImageLock(); }
    // The firmware variant and version the card runs: those of the image it
    // last booted (kept in the driver state), else the description's.
    int FirmwareVariant() const;
    int FirmwareVersion() const;
    bool SetRunningFirmware(int variant, int version);
    // The description's "firmware-version": what a factory image runs.
    int DescriptionFirmwareVersion() const { return m_FirmwareVersion; }
    // The device-file prefix; instance n is the prefix and a decimal index.
    virtual const char* DevicePrefix() const = 0;

    std::shared_ptr<EmuOpenFile> Open(int instance, const std::string& path, std::string& error);

    // One request of an open file: faults first, then the family.
    int Request(EmuOpenFile& file, unsigned long code, void* argument);
    virtual int Map(EmuOpenFile& file, size_t size, off_t offset, std::shared_ptr<IXpEmuWindow>& window);
    // The register model of a driver instance; null for a family without one.
    virtual std::shared_ptr<EmuRegisterWindow> RegisterWindow(int instance) const;
    virtual ssize_t FileRead(EmuOpenFile& file, void* buffer, size_t size);
    virtual ssize_t FileWrite(EmuOpenFile& file, const void* buffer, size_t size);

    // Queues an event on every open file of the instance that registered for
    // it; returns how many did.
    int PostEvent(int instance, const EmuEvent& event);

    void AddFile(EmuOpenFile* file);
    void RemoveFile(EmuOpenFile* file);

    // The code of a request name of the family, and the command word of a
    // request (the first word of its input), for the features.
    virtual bool RequestCode(const std::string& name, unsigned& code) const = 0;
    virtual bool RequestCommand(unsigned long code, const void* argument, uint32_t& command) const = 0;

    // The property store. A request names a sub-device and a driver port (-1
    // for the device); the answer is 0 with the value, or a driver status.
    int FindProperty(int subDvc, int port, const std::string& name, std::string& value) const;
    int FindTable(int subDvc, int port, const std::string& name, EmuTable& table) const;
    // I/O configuration: the state file's value, else the power-on one.
    int GetIoConfig(int subDvc, int driverPort, const std::string& group, EmuIoConfig& config) const;

protected:
    virtual bool LoadFamily(const EmuCardDesc& desc, std::string& error) = 0;
    virtual int HandleRequest(EmuOpenFile& file, unsigned long code, void* argument) = 0;
    // Values the family derives from its description (for example its PCI
    // identity words); empty when it has none of that name.
    virtual bool FamilyProperty(int subDvc, int port, const std::string& name, std::string& value) const;

    // The card that answers for a type number (-1 = this card).
    std::shared_ptr<const EmuCard> CardOfType(int typeNumber) const;

    const EmuPort* FindPort(int subDvc, int driverPort) const;
    int NumPortsOf(int subDvc) const;

    struct IoConfigChange
    {
        int m_DriverPort;
        std::string m_Group;
        EmuIoConfig m_Config;
    };
    // All changes or none: a port or group the instance does not have fails.
    int SetIoConfig(int subDvc, const std::vector<IoConfigChange>& changes);
    // The drivers' I/O-configuration requests (one layout in both drivers),
    // with the input behind the size header. Get: the count, then per item
    // the port and the group name (56 bytes); the reply holds per item the
    // value and sub-value names and the two extra parameters (136 bytes).
    // Set: the count, a reserved word, then the driver records.
    int IoConfigGetRequest(int subDvc, const std::vector<uint8_t>& in, std::vector<uint8_t>& reply) const;
    int IoConfigSetRequest(int subDvc, const std::vector<uint8_t>& in);

    // An I2C transfer on the bus of a port (-1: the device's bus): the
    // feature at the address answers; without one the transfer fails.
    int I2cTransfer(int subDvc, int port, int address, bool read, uint8_t* data, int length);

    std::vector<std::unique_ptr<EmuFeature>> m_Features;

    std::string m_Name;
    std::string m_Family;
    std::string m_Dir;
    int m_TypeNumber = -1;
    int m_SubType = 0;
    int64_t m_Serial = 0;
    int m_FirmwareVersion = 0;
    int m_FirmwareVariant = 0;
    int m_NumInstances = 1;
    std::set<int> m_AbsentInstances;
    int64_t m_RefClockHz = 54000000;
    std::map<std::string, std::string> m_Properties;
    std::map<std::string, EmuTable> m_Tables;
    std::vector<EmuPort> m_Ports;       // by public port number
    size_t m_VpdSize = 512;
    size_t m_VpdStart = EmuVpd::VpdStart;   // a family may move it
    EmuVpd m_Vpd;
    EmuSharedPage m_Shared;
    EmuStateFile m_StateFile;
    std::string m_LockPath;

    mutable std::mutex m_Mutex;         // the family's in-process driver state

private:
    // The port a store request names (null for the device); 0, or "not
    // found" for a sub-device or port the card does not have.
    int StoreScope(int subDvc, int port, const EmuPort*& entry) const;
    bool LoadPorts(const EmuCardDesc& desc, std::string& error);
    bool LoadFeatures(const EmuCardDesc& desc, std::string& error);

    std::function<std::shared_ptr<EmuCard>(int)> m_FindType;
    std::mutex m_FilesMutex;
    std::vector<EmuOpenFile*> m_Files;
};

// Reads a "NAME value" or "NAME A:B ..." entry of the description into a map.
bool EmuReadProperty(const EmuEntry& entry, std::map<std::string, std::string>& properties,
                     std::string& error);
bool EmuReadTable(const EmuEntry& entry, std::map<std::string, EmuTable>& tables, std::string& error);

#endif // NURVO_EMULATION_EMUCARD_H
