/*
 * Runs a device on a serial port through a worker thread. Setters store a wanted frequency or
 * level under the critical section, and the thread turns each change into a text command, follows
 * it with a status request and parses the bracketed replies into a shared status. Getters return a
 * copy of that status, so they don't wait for a reply from the device. A scan finds the ports, and
 * the public class at the end wraps one device object, which must be attached before its settings
 * or readings can be used.
 */
#include "Device/OrbPlusDevice.h"

#include "Xp/XpUtil.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace {

// Includes the terminating null, so a command has at most 31 characters.
constexpr int MaxCommandLength = 32;
constexpr int MaxScanInstances = 50;
const char* const BridgeProductName = "ORB-PLUS USB to UART Bridge Controller";

// Drops the first count bytes of the buffer.
void Consume(char* buffer, int& length, int count)
{
    // The two ranges can overlap, which memmove allows and memcpy does not. count must not exceed
    // length.
    std::memmove(buffer, buffer + count, static_cast<size_t>(length - count));
    length -= count;
}

} // namespace

// Takes every complete message out of the buffer and leaves an unfinished one at the front for the
// next call. With "ab[x]cd", the open bracket is at 2 and the close at 4, so five bytes go and
// "cd" stays. When several messages match, the last one wins; when none does, status is untouched
// and the result is false.
bool OrbPlusParseInput(char* buffer, int& length, OrbPlusStatus& status)
{
    bool updated = false;
    // Each message consumes the buffer up to its "]", so the search starts
    // at the front every time.
    while (length > 0)
    {
        const char* open =
            static_cast<const char*>(std::memchr(buffer, '[', static_cast<size_t>(length)));
        if (open == nullptr)
            break;
        const int openPos = static_cast<int>(open - buffer);
        const char* close = static_cast<const char*>(
            std::memchr(open, ']', static_cast<size_t>(length - openPos)));
        if (close == nullptr)
        {
            // The rest of the message comes with a later read.
            Consume(buffer, length, openPos);
            break;
        }
        const int closePos = static_cast<int>(close - buffer);
        // Ends the string for sscanf, as the buffer has no terminator of its own. The final "]" of
        // the format then finds nothing to match, but the count of 7 covers conversions alone. For
        // "Temp=1(40)", the control value is 1 and the temperature 40.
        buffer[closePos] = '\0';
        int agc = 0;
        int adc1 = 0;
        int adc2 = 0;
        int attenuation = 0;
        int dac = 0;
        int tempControl = 0;
        int temperature = 0;
        if (std::sscanf(buffer + openPos, "[AGC=%d(ADC=%d/%d,ATTN=%d,DAC=%d),Temp=%d(%d)]", &agc,
                        &adc1, &adc2, &attenuation, &dac, &tempControl, &temperature)
            == 7)
        {
            status.m_Agc = agc;
            status.m_TempControl = tempControl;
            status.m_Temperature = temperature;
            updated = true;
        }
        Consume(buffer, length, closePos + 1);
    }
    // Text without a complete message stays in the buffer. Dropping it past this limit keeps room
    // for the next read.
    if (length > OrbPlusDevice::MaxKeptInput)
        length = 0;
    return updated;
}

OrbPlusDevice::OrbPlusDevice() : m_pCritSec(Xp::Instance()->NewCritSec())
{
    // A null critical section marks the failed setup, which Attach then reports as out of memory.
    if (m_pCritSec != nullptr && NurvoFailed(m_pCritSec->Init()))
    {
        delete m_pCritSec;
        m_pCritSec = nullptr;
    }
}

OrbPlusDevice::~OrbPlusDevice()
{
    if (m_Attached)
        Detach();
    delete m_pThread;
    delete m_pDriver;
    if (m_pCritSec != nullptr)
    {
        m_pCritSec->Close();
        delete m_pCritSec;
    }
}

NURVO_RESULT OrbPlusDevice::Attach(const KyOrbPlusDeviceDesc& desc)
{
    // The driver and thread objects are made on demand. If the port fails to open, both stay for
    // the next attempt.
    if (m_Attached)
        return NURVO_E_ATTACHED;
    if (m_pCritSec == nullptr)
        return NURVO_E_OUT_OF_MEM;
    if (m_pDriver == nullptr)
        m_pDriver = Xp::Instance()->NewDriver(&_XpDriverIf::OrbPlus);
    if (m_pThread == nullptr)
        m_pThread = Xp::Instance()->NewThread();
    if (m_pDriver == nullptr || m_pThread == nullptr)
        return NURVO_E_OUT_OF_MEM;
    NURVO_RESULT result = m_pDriver->OpenSerial(desc.m_DevicePath.c_str());
    if (NurvoFailed(result))
        return result;
    m_Serial = desc.m_Serial;
    {
        CritSecAutoLock lock(m_pCritSec);
        // Wanted and sent values start equal, so nothing is sent until a setter asks for something
        // other than -1.
        m_Status = OrbPlusStatus();
        m_FreqSent = -1;
        m_FreqWanted = -1;
        m_LevelSent = -1;
        m_LevelWanted = -1;
    }
    // The thread uses these fields without the lock, so they are set before it starts. A stop flag
    // left over from an earlier Detach would end its loop at once.
    m_InputLength = 0;
    m_Countdown = 0;
    m_Stop = false;
    result = m_pThread->Create(&OrbPlusDevice::CommThread, this);
    if (NurvoFailed(result))
    {
        m_pThread->Close();
        delete m_pThread;
        m_pThread = nullptr;
        m_pDriver->Close();
        return result;
    }
    m_Attached = true;
    return NURVO_OK;
}

NURVO_RESULT OrbPlusDevice::Detach()
{
    if (!m_Attached)
        return NURVO_E_NOT_ATTACHED;
    // The flag comes first so that the loop can end, and the driver is closed last because the
    // thread reads and writes through it.
    m_Stop = true;
    m_pThread->Close();
    delete m_pThread;
    m_pThread = nullptr;
    m_pDriver->Close();
    m_Attached = false;
    return NURVO_OK;
}

NURVO_RESULT OrbPlusDevice::SetFreq(int frequency)
{
    CritSecAutoLock lock(m_pCritSec);
    // Overwrites a value not yet sent, so of several quick calls just the latest reaches the
    // device.
    m_FreqWanted = frequency;
    return NURVO_OK;
}

NURVO_RESULT OrbPlusDevice::SetRfOutLevel(int level)
{
    CritSecAutoLock lock(m_pCritSec);
    m_LevelWanted = level;
    return NURVO_OK;
}

OrbPlusStatus OrbPlusDevice::Status()
{
    CritSecAutoLock lock(m_pCritSec);
    return m_Status;
}

void OrbPlusDevice::CommThread(void* arg)
{
    OrbPlusDevice* device = static_cast<OrbPlusDevice*>(arg);
    while (!device->m_Stop.load())
        device->DoReadWrite();
}

void OrbPlusDevice::Send(const char* text, int length)
{
    if (length > 0)
        m_pDriver->Write(text, length);
}

void OrbPlusDevice::DoReadWrite()
{
    XpUtil::Sleep(CycleMs);
    // A running countdown holds back further commands until the status request has gone out. From
    // 3, the request leaves in the third cycle, and the next command can follow in the fourth.
    if (m_Countdown > 0)
    {
        if (m_Countdown == 1)
            Send("g\r\n", 3);
        m_Countdown--;
    }
    else
    {
        CritSecAutoLock lock(m_pCritSec);
        char command[MaxCommandLength];
        int length = 0;
        // One command goes out per countdown. If both values changed, the frequency goes first and
        // the level waits for a later cycle.
        if (m_FreqWanted != m_FreqSent)
        {
            length = std::snprintf(command, sizeof(command), "attn_freq %d\r\n", m_FreqWanted);
            m_FreqSent = m_FreqWanted;
        }
        else if (m_LevelWanted != m_LevelSent)
        {
            length = std::snprintf(command, sizeof(command), "attn_output %d\r\n", m_LevelWanted);
            m_LevelSent = m_LevelWanted;
        }
        if (length > 0)
        {
            // snprintf returns the untruncated length, so it is capped at the characters the array
            // really holds.
            Send(command, length < MaxCommandLength ? length : MaxCommandLength - 1);
            m_Countdown = StatusDelayCycles;
        }
    }

    int read = 0;
    m_pDriver->Read(m_Input + m_InputLength, InputBufferSize - m_InputLength, read);
    if (read <= 0)
        return;
    m_InputLength += read;
    // Parsing works on a copy, so the lock is held just for copying. While the thread runs,
    // nothing else writes the status, so no update is lost.
    OrbPlusStatus status = Status();
    if (OrbPlusParseInput(m_Input, m_InputLength, status))
    {
        CritSecAutoLock lock(m_pCritSec);
        m_Status = status;
    }
}

//-----------------------------------------------------------------------------
// Public class and scan

NURVO_RESULT NurvoOrbPlusDeviceScan(int numEntries, int& numFound, KyOrbPlusDeviceDesc* descs)
{
    numFound = 0;
    IXpDriver* driver = Xp::Instance()->NewDriver(&_XpDriverIf::OrbPlus);
    if (driver == nullptr)
        return NURVO_E_OUT_OF_MEM;
    // Failed instances are skipped, not taken as the end, so gaps in the numbering don't hide
    // later devices. A port that exists but denies access still counts.
    for (int i = 0; i < MaxScanInstances; i++)
    {
        std::string path;
        const NURVO_RESULT result = driver->Open(static_cast<unsigned>(i), false, false,
                                                 BridgeProductName, &path);
        if (result != NURVO_OK && result != NURVO_E_NO_PERMISSION)
            continue;
        // Counting goes on when the array is full. With room for 2 and 3 devices present, two
        // entries are filled, numFound is 3 and the result is NURVO_E_BUF_TOO_SMALL.
        if (descs != nullptr && numFound < numEntries)
        {
            descs[numFound].m_Serial = -1;
            descs[numFound].m_DevicePath = path;
        }
        numFound++;
        driver->Close();
    }
    delete driver;
    if (numFound == 0)
        return NURVO_E_NO_DEVICE;
    if (numFound > numEntries)
        return NURVO_E_BUF_TOO_SMALL;
    return NURVO_OK;
}

KyOrbPlusDevice::KyOrbPlusDevice() : m_pDevice(nullptr) {}

KyOrbPlusDevice::~KyOrbPlusDevice()
{
    if (m_pDevice != nullptr && m_pDevice->IsAttached())
        m_pDevice->Detach();
    delete m_pDevice;
}

bool KyOrbPlusDevice::IsAttached() const
{
    return m_pDevice != nullptr && m_pDevice->IsAttached();
}

NURVO_RESULT KyOrbPlusDevice::AttachToDevice(const KyOrbPlusDeviceDesc& desc)
{
    if (IsAttached())
        return NURVO_E_ATTACHED;
    // The object outlives Detach and is used again by the next attach.
    if (m_pDevice == nullptr)
    {
        m_pDevice = new (std::nothrow) OrbPlusDevice();
        if (m_pDevice == nullptr)
            return NURVO_E_OUT_OF_MEM;
    }
    return m_pDevice->Attach(desc);
}

NURVO_RESULT KyOrbPlusDevice::AttachToSerial(long long serial)
{
    if (IsAttached())
        return NURVO_E_ATTACHED;
    // Has one entry for each instance the scan tries, so the scan can't run out of room.
    KyOrbPlusDeviceDesc descs[MaxScanInstances];
    int found = 0;
    const NURVO_RESULT result = NurvoOrbPlusDeviceScan(MaxScanInstances, found, descs);
    if (NurvoFailed(result))
        return result;
    for (int i = 0; i < found && i < MaxScanInstances; i++)
        if (descs[i].m_Serial == serial)
            return AttachToDevice(descs[i]);
    return NURVO_E_NOT_FOUND;
}

NURVO_RESULT KyOrbPlusDevice::Detach()
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    return NurvoFailed(m_pDevice->Detach()) ? NURVO_E_INTERNAL : NURVO_OK;
}

NURVO_RESULT KyOrbPlusDevice::GetDeviceStatus(int& status)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    // Comes from the last parsed message; until one arrives after attaching, it is the default of
    // OrbPlusStatus.
    status = m_pDevice->Status().m_Agc;
    return NURVO_OK;
}

NURVO_RESULT KyOrbPlusDevice::GetTemperature(int& temperature)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    temperature = m_pDevice->Status().m_Temperature;
    return NURVO_OK;
}

NURVO_RESULT KyOrbPlusDevice::GetTempControlStatus(int& status)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    status = m_pDevice->Status().m_TempControl;
    return NURVO_OK;
}

NURVO_RESULT KyOrbPlusDevice::GetSerialNumber(long long& serial)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    serial = m_pDevice->Serial();
    return NURVO_OK;
}

NURVO_RESULT KyOrbPlusDevice::SetFreq(int frequency)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    // Success means the value was stored; the thread sends it later.
    return m_pDevice->SetFreq(frequency);
}

NURVO_RESULT KyOrbPlusDevice::SetRfOutLevel(int level)
{
    if (!IsAttached())
        return NURVO_E_NOT_ATTACHED;
    return m_pDevice->SetRfOutLevel(level);
}
