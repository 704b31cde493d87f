// The state of one emulated network-attached device, loaded from a
// "family = zep" card of an emulation description. It knows nothing of SOAP:
// the protocol side (StandInSoap.cpp) turns each request into one call here
// and each call returns the device's result code.
#ifndef NURVO_TOOLS_STANDINDEVICE_H
#define NURVO_TOOLS_STANDINDEVICE_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "StandInCard.h"

struct EmuCardDesc;
class EmuJtag;
class EmuRegisterWindow;

class StandInDevice : public StandInCard
{
public:
    StandInDevice();
    ~StandInDevice();

    // Reads the card (StandInCard::Load) and its [jtag] section (the chain
    // behind the debug port's registers 8 and 28, see EmuJtag.h); every key
    // and section must be known. stateDir: where the state lives
    // (StandInState.cpp); empty for none.
    bool Load(const EmuCardDesc& card, std::string& error, const std::string& stateDir = "");

    // Every operation below takes the device lock itself.

    // Device port.
    uint64_t Attach(uint32_t& deviceId);
    uint64_t Detach(uint32_t deviceId);
    uint64_t CheckDevice(uint32_t deviceId);
    uint64_t GetIoConfig(uint32_t deviceId, int port, int& ioConfig, int& parXtra);
    uint64_t SetIoConfig(uint32_t deviceId, int port, int ioConfig, int parXtra);
    uint64_t GetDisplayName(uint32_t deviceId, std::string& name);
    uint64_t SetDisplayName(uint32_t deviceId, const std::string& name);
    uint64_t I2cRead(uint32_t deviceId, int address, int count, std::string& bytes);
    uint64_t I2cWrite(uint32_t deviceId, int address, const std::string& bytes);

    // Vital product data, per section (0 for the device port's own items).
    uint64_t VpdRead(uint32_t section, const std::string& keyword, std::vector<uint8_t>& item);
    uint64_t VpdWrite(uint32_t section, const std::string& keyword,
                      const std::vector<uint8_t>& item);
    uint64_t VpdDelete(uint32_t section, const std::string& keyword);
    uint64_t VpdReadRaw(uint32_t section, uint32_t offset, int size, std::vector<uint8_t>& data);
    uint64_t VpdWriteRaw(uint32_t section, uint32_t offset, const std::vector<uint8_t>& data);

    // Input and output channels, named by the handle Attach gives.
    uint64_t AttachChannel(int portNumber, bool output, bool probeOnly, uint32_t& channelId);
    uint64_t DetachChannel(uint32_t channelId, bool output);
    uint64_t CheckChannel(uint32_t channelId, bool output);
    // The polls a blind scan answers 4104 (running) before its result.
    void SetScanPolls(int polls);
    int ScanPolls();
    // A setting of a channel (0 until set).
    int64_t Get(uint32_t channelId, const std::string& key);
    void Set(uint32_t channelId, const std::string& key, int64_t value);
    std::vector<uint8_t> GetBytes(uint32_t channelId, const std::string& key);
    void SetBytes(uint32_t channelId, const std::string& key, const std::vector<uint8_t>& value);

    // The settings of the channel attached on a port in one direction, with
    // its id as "ChannelId"; false when there is none.
    bool ChannelSettings(int portNumber, bool output, std::map<std::string, int64_t>& values);
    // Counts the attaches, detaches and settings of channels: settings read
    // after a count are current while the count stays.
    uint64_t ChannelChanges() const { return m_ChannelChanges; }
    // When change number n (counted from 1) was made; false when it was
    // not made yet or is too old to be kept.
    bool ChannelChangeTime(uint64_t n, std::chrono::steady_clock::time_point& time) const;

    // Manufacturing service: attached by the device's address as a key.
    uint64_t ManufAttach(uint32_t key, uint32_t& deviceId);
    // The handle a request carries is checked against the one allotted, by
    // the rule of ZepHandleScramble.h.
    uint64_t ManufDetach(uint32_t scrambled);
    uint64_t ManufCheck(uint32_t scrambled);
    uint64_t UploadFirmware(const std::vector<uint8_t>* image, uint32_t flags, uint32_t& progress);
    uint64_t SetApplication(uint32_t application);
    uint32_t Application();

    // Registers of the debug port: a register file with the JTAG chain
    // behind 8 and 28 and the EEPROM protection at 0x84 (write) and 0x88
    // (read: bit 31 set while unprotected). StandInDebug.cpp.
    uint32_t ReadRegister(uint32_t offset);
    void WriteRegister(uint32_t offset, uint32_t value);
    // A register command list: records of opcode (18 write each value, 24
    // write each and read back, 1 read count times), count (1-255), 32-bit
    // offset, then the values for 18 and 24. The answer holds a word per
    // read. NURVO_E_INVALID_ARG for a malformed list, nothing done.
    uint64_t RegisterCmd(const std::vector<uint8_t>& list, std::vector<uint8_t>& reply);

    // What the tests ask of the device.
    void RecordFlash(int numFlashes, int onTime, int offTime);
    std::string Flashes();
    // "<bytes> <flags> <fnv-1a 64 of the image>" of the last upload.
    std::string LastUpload();
    // "<device handles> <channels>" attached now.
    std::string Attachments();

private:
    struct Channel
    {
        int m_Port = 0;
        bool m_Output = false;
        std::map<std::string, int64_t> m_Values;
        std::map<std::string, std::vector<uint8_t>> m_Bytes;
    };
    Channel* FindChannel(uint32_t channelId);
    const StandInPort* FindPort(int number) const;
    // The debug port's registers; false with a message when the chain's
    // image cannot be made.
    bool LoadDebug(const EmuCardDesc& card, const std::string& stateDir, std::string& error);
    // State kept in <stateDir>/<serial>.state (StandInState.cpp), under the
    // device lock: read at Load, written after every change.
    bool LoadState(std::string& error);
    void SaveState();
    bool ManufHandle(uint32_t scrambled) const;

    mutable std::mutex m_Lock;
    std::string m_DisplayName;

    std::vector<uint32_t> m_Attachments;
    uint32_t m_NextDeviceId = 1;
    std::map<uint32_t, Channel> m_Channels;
    uint32_t m_NextChannelId = 1;
    std::atomic<uint64_t> m_ChannelChanges{0};
    // The times of the last changes, by their number; ChannelChanged counts
    // one (under the device lock).
    static constexpr size_t KeptChangeTimes = 64;
    std::chrono::steady_clock::time_point m_ChangeTimes[KeptChangeTimes];
    void ChannelChanged();
    bool m_ManufAttached = false;
    uint32_t m_ManufId = 0;
    std::map<std::pair<uint32_t, std::string>, std::vector<uint8_t>> m_Vpd;
    std::map<uint32_t, std::vector<uint8_t>> m_VpdRaw;
    std::map<int, std::string> m_I2c;
    uint32_t m_Application = 0;
    size_t m_FirmwareBytes = 0;
    std::vector<uint8_t> m_Firmware;
    uint32_t m_FirmwareFlags = 0;
    int m_Flash[3] = {-1, -1, -1};
    int m_ScanPolls = 0;
    std::string m_StatePath;
    std::unique_ptr<EmuRegisterWindow> m_pRegisters;
    std::unique_ptr<EmuJtag> m_pJtag;
    int m_UnlockStep = 0;
    bool m_EepromUnprotected = false;
};

#endif // NURVO_TOOLS_STANDINDEVICE_H
