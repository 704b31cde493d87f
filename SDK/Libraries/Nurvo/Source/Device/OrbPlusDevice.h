// The serial-attached accessory (an RF front end with attenuator, automatic
// gain control and temperature control behind a USB-to-serial bridge).
//
// A communication thread cycles every 10 ms: it sends the frequency or RF
// output level that the application wanted when it differs from the value
// last sent ("attn_freq %d\r\n", "attn_output %d\r\n"), asks for the status
// ("g\r\n") five cycles after each command, and reads and parses what the
// accessory sends: status messages
// "[AGC=%d(ADC=%d/%d,ATTN=%d,DAC=%d),Temp=%d(%d)]".
#ifndef NURVO_DEVICE_ORBPLUSDEVICE_H
#define NURVO_DEVICE_ORBPLUSDEVICE_H

#include "Nurvo.h"
#include "Xp/Xp.h"

#include <atomic>
#include <cstdint>

// The values of the accessory's last status message.
struct OrbPlusStatus
{
    int m_Agc = -1;             // gain-control value
    int m_TempControl = -1;     // temperature-control state
    int m_Temperature = -1;
};

// Parses the status messages in the first length bytes of buffer (whose
// room is at least length + 1 bytes): every "[" with a later "]" is one
// message, and everything up to that "]" is consumed; a "[" without a "]"
// is kept at the front for the next read; more than MaxKeptInput bytes left
// are dropped. Returns whether a message updated status.
bool OrbPlusParseInput(char* buffer, int& length, OrbPlusStatus& status);

class OrbPlusDevice
{
public:
    static constexpr int InputBufferSize = 2048;
    static constexpr int MaxKeptInput = 100;
    static constexpr int CycleMs = 10;
    // Cycles from a command to its status request.
    static constexpr int StatusDelayCycles = 5;

    OrbPlusDevice();
    ~OrbPlusDevice();
    OrbPlusDevice(const OrbPlusDevice&) = delete;
    OrbPlusDevice& operator=(const OrbPlusDevice&) = delete;

    // Opens the serial device of the descriptor and starts the thread.
    // NURVO_E_ATTACHED when attached already.
    NURVO_RESULT Attach(const KyOrbPlusDeviceDesc& desc);
    // Stops the thread and closes the device; NURVO_E_NOT_ATTACHED when not
    // attached.
    NURVO_RESULT Detach();
    bool IsAttached() const { return m_Attached; }

    // The wanted values: the thread sends them.
    NURVO_RESULT SetFreq(int frequency);
    NURVO_RESULT SetRfOutLevel(int level);
    OrbPlusStatus Status();
    int64_t Serial() const { return m_Serial; }

private:
    static void CommThread(void* arg);
    // One cycle of the thread.
    void DoReadWrite();
    // Sends one command text.
    void Send(const char* text, int length);

    int64_t m_Serial = -1;
    OrbPlusStatus m_Status;
    int m_FreqSent = -1;
    int m_FreqWanted = -1;
    int m_LevelSent = -1;
    int m_LevelWanted = -1;
    IXpCritSec* m_pCritSec;
    IXpDriver* m_pDriver = nullptr;
    IXpThread* m_pThread = nullptr;
    std::atomic<bool> m_Stop{false};
    int m_Countdown = 0;
    char m_Input[InputBufferSize + 1];
    int m_InputLength = 0;
    bool m_Attached = false;
};

#endif // NURVO_DEVICE_ORBPLUSDEVICE_H
