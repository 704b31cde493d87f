// The internal device API: JTAG programming with Jam byte code, through the
// device's registers (JtagProgramming.h).
#include "Programming/JtagProgramming.h"
#include "Programming/KyDeviceInt.h"

namespace {

// The attached device as a JTAG run reaches it: device-level registers and
// register command lists of the internal device API, the board LED.
class KyDeviceIntJtag : public IJtagDevice
{
public:
    // Keeps references to both objects and owns neither, so it is made for one run and must not
    // outlive the device.
    KyDeviceIntJtag(KyDeviceInt& device, IDevice& internal) : m_Device(device), m_Internal(internal) {}

    int Category() override { return m_Internal.Category(); }
    int TypeNumber() override { return m_Internal.TypeNumber(); }
    NURVO_RESULT GetProgrammingInterface(int& primary, int& secondary) override
    {
        // The JTAG side asks about the device as a whole, so the -1 and the empty name that the
        // device API wants are filled in here.
        return m_Device.GetProgrammingInterface(-1, std::string(), primary, secondary);
    }
    NURVO_RESULT RegRead(uint32_t offset, uint32_t& value) override { return m_Device.RegRead(offset, value, -1); }
    NURVO_RESULT RegWrite(uint32_t offset, uint32_t value) override { return m_Device.RegWrite(offset, value, -1); }
    NURVO_RESULT RegisterCmd(uint8_t* command, uint32_t length, uint8_t* reply, uint32_t& replyLength) override
    {
        return m_Device.RegisterCmd(command, length, reply, replyLength);
    }
    void LedControl(int mode) override { m_Internal.LedControl(mode); }
    // Hands out the flag itself rather than its value, so a run in progress can see a stop request
    // made after it began.
    const volatile std::sig_atomic_t* StopFlag() override { return m_Device.GetStopFlag(); }

private:
    KyDeviceInt& m_Device;
    IDevice& m_Internal;
};

} // namespace

// The erase and program calls below all end here. The action name selects what the byte code is to
// do; this method checks the device and the exclusive access, then passes image and callbacks on
// unchanged.
NURVO_RESULT KyDeviceInt::EepromExecuteJtag(const unsigned char* image, uint32_t size, const char* action,
                                            void* context, pKyMsgCallback msgCallback,
                                            pKyProgressCallback progressCallback, bool verify, bool bypass)
{
    // Has to come before the adapter is built, which dereferences m_pDevice.
    if (m_pDevice == nullptr)
        return NURVO_E_NOT_ATTACHED;
    NURVO_RESULT result = EepromExclAccessCheck(-1);
    if (NurvoFailed(result))
        return result;
    // The adapter lives on the stack, so it is valid until the run returns.
    KyDeviceIntJtag device(*this, *m_pDevice);
    // The leading :: is needed: without it the name would find the member functions of this class
    // and hide the free function.
    return ::EepromExecuteJtag(&device, image, size, action, context, msgCallback, progressCallback, verify, bypass);
}

namespace {

// A negative size would be taken as a huge image.
uint32_t ImageSize(int size)
{
    // For example -1 would convert to 4294967295; it becomes 0 instead, like an empty image.
    return size < 0 ? 0 : static_cast<uint32_t>(size);
}

} // namespace

NURVO_RESULT KyDeviceInt::EepromEraseJtag(const unsigned char* image, int size, void* context,
                                          pKyMsgCallback msgCallback, pKyProgressCallback progressCallback,
                                          bool verify, bool bypass)
{
    return EepromExecuteJtag(image, ImageSize(size), "ERASE", context, msgCallback, progressCallback,
                             verify, bypass);
}

NURVO_RESULT KyDeviceInt::EepromEraseJtag(const unsigned char* image, int size, bool verify, bool bypass)
{
    // Silent form: no context and no callbacks. The three null pointers select the longer
    // overload, so this does not call itself.
    return EepromEraseJtag(image, size, nullptr, nullptr, nullptr, verify, bypass);
}

NURVO_RESULT KyDeviceInt::EepromProgramJtag(const unsigned char* image, int size, void* context,
                                            pKyMsgCallback msgCallback, pKyProgressCallback progressCallback,
                                            bool verify, bool bypass)
{
    return EepromExecuteJtag(image, ImageSize(size), "PROGRAM", context, msgCallback,
                             progressCallback, verify, bypass);
}

NURVO_RESULT KyDeviceInt::EepromProgramJtag(const unsigned char* image, int size, bool verify, bool bypass)
{
    // Passes through the longer overload as well, so the size conversion and the action name stay
    // in one place.
    return EepromProgramJtag(image, size, nullptr, nullptr, nullptr, verify, bypass);
}
