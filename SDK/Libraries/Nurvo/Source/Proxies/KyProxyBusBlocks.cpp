/*
 * Turns typed calls for the serial flash, PROM, SPI, I2C and demodulator interface blocks into
 * numbered requests, with one ioctl code per block. The methods keep no state of their own: they
 * pack arguments into 32-bit words, pass them to the inherited helpers and unpack replies at fixed
 * byte offsets. Flash and PROM data move by start and length through ReadAt and WriteAt, whereas
 * SPI and I2C data move through Transfer. Output structures are filled after the query has
 * succeeded and its checked fields have passed.
 */
#include "Proxies/KyProxyBusBlocks.h"

namespace {

// Device-kind codes of the SPI master's properties and the record's values;
// -1 for the codes the block never reports.
constexpr int SpiDeviceKinds[15] = {4, 3, 2, 1, 0, -1, 5, -1, -1, 6, 7, 8, 9, 10, 11};

} // namespace

//-----------------------------------------------------------------------------
// KyProxySPIMF

NURVO_RESULT KyProxySPIMF::DeviceLock(bool lock)
{
    // The value sent is the inverse of the argument: true sends 0 and false sends 1. Swapping them
    // would unprotect the flash when the caller asks for protection.
    KyProxyRequest request = NewRequest(0, 0, lock ? 0 : 1);
    return Send(KY_IOCTL_SPIMF, request, nullptr);
}

NURVO_RESULT KyProxySPIMF::GetProperties(FlashProperties& properties)
{
    KyProxyBuffer reply(20);
    NURVO_RESULT result = Query(KY_IOCTL_SPIMF, 1, nullptr, 0, reply);
    if (result == NURVO_OK)
    {
        // The reply holds the sizes in the opposite order to the structure: page size at byte 8,
        // sector size at 12, memory size at 16.
        properties.m_MemorySize = reply.Get<int32_t>(16);
        properties.m_SectorSize = reply.Get<int32_t>(12);
        properties.m_PageSize = reply.Get<int32_t>(8);
    }
    return result;
}

NURVO_RESULT KyProxySPIMF::Erase(int start, int length)
{
    const int32_t words[2] = {start, length};
    return SetWords(KY_IOCTL_SPIMF, 2, words, 2);
}

NURVO_RESULT KyProxySPIMF::Read(unsigned char* buffer, int start, int length, int& read)
{
    return ReadAt(KY_IOCTL_SPIMF, 3, buffer, start, length, read);
}

NURVO_RESULT KyProxySPIMF::Write(const unsigned char* data, int start, int length)
{
    return WriteAt(KY_IOCTL_SPIMF, 4, data, start, length);
}

//-----------------------------------------------------------------------------
// KyProxySPIPROM

NURVO_RESULT KyProxySPIPROM::DeviceLock(bool lock)
{
    // Inverted in the same way as for the flash: true sends 0, false sends 1.
    KyProxyRequest request = NewRequest(0, 0, lock ? 0 : 1);
    return Send(KY_IOCTL_SPIPROM, request, nullptr);
}

NURVO_RESULT KyProxySPIPROM::GetProperties(SpiPromProperties& properties)
{
    KyProxyBuffer reply(8);
    NURVO_RESULT result = Query(KY_IOCTL_SPIPROM, 1, nullptr, 0, reply);
    if (result == NURVO_OK)
    {
        // The reply's order differs from the structure's, so copying the eight bytes straight into
        // it would swap the two values.
        properties.m_Value2 = reply.Get<int32_t>(0);
        properties.m_Value1 = reply.Get<int32_t>(4);
    }
    return result;
}

NURVO_RESULT KyProxySPIPROM::Read(unsigned char* buffer, int start, int length, int& read)
{
    return ReadAt(KY_IOCTL_SPIPROM, 2, buffer, start, length, read);
}

NURVO_RESULT KyProxySPIPROM::Write(const unsigned char* data, int start, int length)
{
    return WriteAt(KY_IOCTL_SPIPROM, 3, data, start, length);
}

//-----------------------------------------------------------------------------
// KyProxySPIM

NURVO_RESULT KyProxySPIM::GetProperties(SpiProperties& properties)
{
    KyProxyBuffer reply(20);
    NURVO_RESULT result = Query(KY_IOCTL_SPIM, 0, nullptr, 0, reply);
    if (result != NURVO_OK)
        return result;
    int32_t kind = reply.Get<int32_t>(0);
    int32_t mode = reply.Get<int32_t>(12);
    // The range test must come before the lookup because the kind indexes a table of 15 entries.
    // Kind 6 passes and becomes 5, whereas 5, 7 and 8 map to -1 and are refused, as 15 is by the
    // range test. On refusal properties keeps its old contents.
    if (kind < 0 || kind > 14 || SpiDeviceKinds[kind] < 0 || (mode != 0 && mode != 1))
        return NURVO_E_DEV_DRIVER;
    properties.m_DeviceKind = SpiDeviceKinds[kind];
    properties.m_Value1 = reply.Get<int32_t>(4);
    properties.m_Value2 = reply.Get<int32_t>(8);
    properties.m_ModeFlag = mode;
    properties.m_Value3 = reply.Get<int32_t>(16);
    return NURVO_OK;
}

NURVO_RESULT KyProxySPIM::Read(int length, unsigned char* buffer, int& read)
{
    // A negative length has to stop here: Write passes -1 to Transfer in this position when it
    // wants no data back.
    if (length < 0)
        return NURVO_E_INVALID_ARG;
    if (buffer == nullptr && length > 0)
        return NURVO_E_INVALID_BUF;
    const int32_t words[1] = {length};
    return Transfer(KY_IOCTL_SPIM, 1, words, 1, nullptr, 0, length, buffer, &read);
}

NURVO_RESULT KyProxySPIM::Write(int length, const unsigned char* data)
{
    // A null pointer is accepted together with length 0, so an empty write still reaches Transfer.
    if (data == nullptr && length > 0)
        return NURVO_E_INVALID_BUF;
    const int32_t words[1] = {length};
    return Transfer(KY_IOCTL_SPIM, 2, words, 1, data, length, -1, nullptr, nullptr);
}

NURVO_RESULT KyProxySPIM::WriteRead(int writeLength, const unsigned char* writeData, int readLength,
                                    unsigned char* readBuffer, int& read)
{
    if (readLength < 0)
        return NURVO_E_INVALID_ARG;
    if ((writeData == nullptr && writeLength > 0) || (readBuffer == nullptr && readLength > 0))
        return NURVO_E_INVALID_BUF;
    // The request carries the read length first, although the parameters start with the write
    // length: writing 3 bytes and reading 16 sends {16, 3}. Transfer itself takes the write length
    // before the read length.
    const int32_t words[2] = {readLength, writeLength};
    return Transfer(KY_IOCTL_SPIM, 3, words, 2, writeData, writeLength, readLength, readBuffer, &read);
}

//-----------------------------------------------------------------------------
// KyProxyI2CM

NURVO_RESULT KyProxyI2CM::Read(int address, int length, unsigned char* buffer, int& read)
{
    if (length < 0)
        return NURVO_E_INVALID_ARG;
    if (buffer == nullptr && length > 0)
        return NURVO_E_INVALID_BUF;
    const int32_t words[2] = {address, length};
    return Transfer(KY_IOCTL_I2CM, 0, words, 2, nullptr, 0, length, buffer, &read);
}

NURVO_RESULT KyProxyI2CM::Write(int address, int length, const unsigned char* data)
{
    if (data == nullptr && length > 0)
        return NURVO_E_INVALID_BUF;
    const int32_t words[2] = {address, length};
    return Transfer(KY_IOCTL_I2CM, 1, words, 2, data, length, -1, nullptr, nullptr);
}

NURVO_RESULT KyProxyI2CM::WriteRead(int address, int writeLength, const unsigned char* writeData, int readLength,
                                    unsigned char* readBuffer, int& read)
{
    if (readLength < 0)
        return NURVO_E_INVALID_ARG;
    if ((writeData == nullptr && writeLength > 0) || (readBuffer == nullptr && readLength > 0))
        return NURVO_E_INVALID_BUF;
    // The address leads, followed by the lengths in the same order as for SPI: address 80 with 2
    // bytes to write and 8 to read sends {80, 8, 2}.
    const int32_t words[3] = {address, readLength, writeLength};
    return Transfer(KY_IOCTL_I2CM, 2, words, 3, writeData, writeLength, readLength, readBuffer, &read);
}

//-----------------------------------------------------------------------------
// KyProxySI2166ITF

NURVO_RESULT KyProxySI2166ITF::GetOperationalMode(KyOperationalMode& mode)
{
    return GetOpMode(KY_IOCTL_SI2166ITF, 0, mode);
}

NURVO_RESULT KyProxySI2166ITF::SetOperationalMode(KyOperationalMode mode)
{
    return SetOpMode(KY_IOCTL_SI2166ITF, 1, mode, false);
}

NURVO_RESULT KyProxySI2166ITF::GetConfiguration(Configuration& configuration)
{
    KyProxyBuffer reply(8);
    NURVO_RESULT result = Query(KY_IOCTL_SI2166ITF, 2, nullptr, 0, reply);
    if (result != NURVO_OK)
        return result;
    int32_t selector = reply.Get<int32_t>(0);
    // Checked before either member is written, so an unexpected selector from the block leaves
    // configuration as it was.
    if (selector != 0 && selector != 1)
        return NURVO_E_DEV_DRIVER;
    configuration.m_Selector = selector;
    configuration.m_Value = reply.Get<int32_t>(4);
    return NURVO_OK;
}

NURVO_RESULT KyProxySI2166ITF::SetConfiguration(const Configuration& configuration)
{
    // The same two selectors that GetConfiguration accepts, so a configuration read from the block
    // can be sent back. Here the bad value comes from the caller, hence an argument error instead
    // of a driver error, and no request goes out.
    if (configuration.m_Selector != 0 && configuration.m_Selector != 1)
        return NURVO_E_INVALID_ARG;
    const int32_t words[2] = {configuration.m_Selector, configuration.m_Value};
    return SetWords(KY_IOCTL_SI2166ITF, 3, words, 2);
}
