/*
 * Drives SDI receive channels through their proxies, one kind with a DMA ring and one without. For
 * the ring channel, Configure maps the driver's buffer, SetRxControl starts reception at offset 0,
 * and Read or Seek then consume data. The fill level comes from m_ReadOffset, kept here, and the
 * device's write offset, queried anew by LoadOf. The channel without a ring passes its calls on
 * and adds idling before a configuration. Both share the owner naming and the detection of the
 * video standard.
 */
#include "Proxies/KyPalSdiRx.h"

#include "Proxies/KyPalCDMAC.h"
#include "Xp/XpUtil.h"

#include <algorithm>

std::string KySdiChannelOwner(const std::string& owner)
{
    std::string name = owner;
    // An empty owner is replaced by the process name and id, as in "player:1234"; the result is
    // cut to 64 characters either way.
    if (name.empty())
        name = XpUtil::GetCurrentProcessName() + ":" + std::to_string(XpUtil::GetCurrentProcessId());
    if (name.size() > 64)
        name.resize(64);
    return name;
}

//-----------------------------------------------------------------------------
// KyPalCHSDIRX

NURVO_RESULT KyPalCHSDIRX::Attach(bool flag, const std::string& owner)
{
    return m_pProxy->Attach(flag, KySdiChannelOwner(owner));
}

NURVO_RESULT KyPalCHSDIRX::Detach()
{
    return m_pProxy->Detach();
}

NURVO_RESULT KyPalCHSDIRX::Configure(const KyProxyCHSDIRX::Configuration& config)
{
    if (config.m_BufferSize < 1)
        return NURVO_E_INVALID_ARG;
    // A ring that is already mapped blocks a second configuration.
    if (m_pDmaBuf != nullptr)
        return NURVO_E_INIT_ERROR;
    NURVO_RESULT result = m_pProxy->SetOperationalMode(KY_OPMODE_IDLE);
    if (result == NURVO_OK)
        result = m_pProxy->Configure(config);
    if (result != NURVO_OK)
        return result;
    unsigned char* buffer = nullptr;
    int size = 0;
    int maxLoad = 0;
    result = m_pProxy->MapDmaBufferToUser(buffer, size, maxLoad);
    // A mapping that succeeds but delivers no usable buffer is turned into a driver error, so a
    // success means there is a ring.
    if (result != NURVO_OK || buffer == nullptr || size <= 0)
    {
        m_pDmaBuf = nullptr;
        m_BufSize = 0;
        m_MaxLoad = 0;
        return result != NURVO_OK ? result : NURVO_E_DEV_DRIVER;
    }
    // Set only once everything has worked, because the other methods take a non-null m_pDmaBuf as
    // the sign that the channel is configured.
    m_pDmaBuf = buffer;
    m_BufSize = size;
    m_MaxLoad = maxLoad;
    return NURVO_OK;
}

NURVO_RESULT KyPalCHSDIRX::GetDmaBufPtr(const unsigned char*& buffer) const
{
    if (m_pDmaBuf == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    buffer = m_pDmaBuf;
    return NURVO_OK;
}

NURVO_RESULT KyPalCHSDIRX::GetDmaBufSize(int& size) const
{
    if (m_pDmaBuf == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    size = m_BufSize;
    return NURVO_OK;
}

NURVO_RESULT KyPalCHSDIRX::GetMaxLoad(int& maxLoad) const
{
    if (m_pDmaBuf == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    maxLoad = m_MaxLoad;
    return NURVO_OK;
}

NURVO_RESULT KyPalCHSDIRX::LoadOf(unsigned& load)
{
    unsigned device = 0;
    NURVO_RESULT result = m_pProxy->GetWriteOffset(device);
    if (result != NURVO_OK)
        return result;
    const unsigned size = static_cast<unsigned>(m_BufSize);
    // Rejects an offset outside the ring; this also catches a size of 0 before the modulo below.
    if (device >= size)
        return NURVO_E_DEV_DRIVER;
    // In a ring of 1000 bytes, a read offset of 900 and a device offset of 50 give (1000 + 50 -
    // 900) % 1000 = 150. Equal offsets mean empty.
    load = (size + device - m_ReadOffset) % size;
    return NURVO_OK;
}

NURVO_RESULT KyPalCHSDIRX::GetLoad(int& load)
{
    if (m_pDmaBuf == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    // An idle channel counts as empty without asking the device, whereas Peek, Read and Seek
    // report NURVO_E_IDLE.
    if (m_RxControl == RX_IDLE)
    {
        load = 0;
        return NURVO_OK;
    }
    unsigned value = 0;
    NURVO_RESULT result = LoadOf(value);
    if (result == NURVO_OK)
        load = static_cast<int>(value);
    return result;
}

NURVO_RESULT KyPalCHSDIRX::GetReadOffset(unsigned& offset) const
{
    // m_ReadOffset can still hold the position of the last reception while idle, so 0 is reported
    // instead.
    offset = m_RxControl == RX_IDLE ? 0 : m_ReadOffset;
    return NURVO_OK;
}

NURVO_RESULT KyPalCHSDIRX::GetWriteOffset(unsigned& offset)
{
    if (m_RxControl == RX_IDLE)
    {
        offset = 0;
        return NURVO_OK;
    }
    return m_pProxy->GetWriteOffset(offset);
}

const unsigned char* KyPalCHSDIRX::GetReadPointer(int& load, int& contiguous)
{
    contiguous = 0;
    if (m_RxControl == RX_IDLE || m_pDmaBuf == nullptr)
        return nullptr;
    int value = 0;
    if (GetLoad(value) != NURVO_OK)
        return nullptr;
    load = value;
    // Of 150 bytes at offset 900 in a ring of 1000, 100 are contiguous; the caller finds the other
    // 50 at the start of the buffer.
    contiguous = std::min(value, m_BufSize - static_cast<int>(m_ReadOffset));
    return m_pDmaBuf + m_ReadOffset;
}

const unsigned char* KyPalCHSDIRX::GetReadPointer(int& load)
{
    int contiguous = 0;
    return GetReadPointer(load, contiguous);
}

const unsigned char* KyPalCHSDIRX::GetReadPointer()
{
    int load = 0;
    return GetReadPointer(load);
}

NURVO_RESULT KyPalCHSDIRX::Peek(unsigned char* buffer, int n)
{
    if (m_RxControl == RX_IDLE)
        return NURVO_E_IDLE;
    if (m_pDmaBuf == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    unsigned load = 0;
    NURVO_RESULT result = LoadOf(load);
    if (result != NURVO_OK)
        return result;
    // The read offset stays where it is, so the same bytes can be fetched again.
    return KyRingPeek(m_pDmaBuf, static_cast<unsigned>(m_BufSize), m_ReadOffset, load, buffer, n);
}

NURVO_RESULT KyPalCHSDIRX::Read(unsigned char* buffer, int n)
{
    // Peek does the state checks and the copy. n is not checked again here, so the step below
    // relies on KyRingPeek refusing a count the load does not cover.
    NURVO_RESULT result = Peek(buffer, n);
    if (result != NURVO_OK)
        return result;
    m_ReadOffset = (m_ReadOffset + static_cast<unsigned>(n)) % static_cast<unsigned>(m_BufSize);
    // Sent after the copy, since it gives the space back to the device, which may then overwrite
    // it.
    return m_pProxy->SetReadOffset(m_ReadOffset);
}

NURVO_RESULT KyPalCHSDIRX::Seek(int step)
{
    if (m_RxControl == RX_IDLE)
        return NURVO_E_IDLE;
    if (m_pDmaBuf == nullptr)
        return NURVO_E_NOT_INITIALIZED;
    unsigned load = 0;
    NURVO_RESULT result = LoadOf(load);
    if (result != NURVO_OK)
        return result;
    // The sign is tested before the cast, which would turn -1 into a huge count. Going beyond the
    // load would pass the device and present old bytes as new.
    if (step < 0 || static_cast<unsigned>(step) > load)
        return NURVO_E_INVALID_SIZE;
    const unsigned offset = (m_ReadOffset + static_cast<unsigned>(step)) % static_cast<unsigned>(m_BufSize);
    result = m_pProxy->SetReadOffset(offset);
    if (result == NURVO_OK)
        m_ReadOffset = offset;
    return result;
}

NURVO_RESULT KyPalCHSDIRX::SetReadOffset(unsigned offset)
{
    if (m_RxControl == RX_IDLE)
        return NURVO_E_IDLE;
    NURVO_RESULT result = m_pProxy->SetReadOffset(offset);
    if (result == NURVO_OK)
        m_ReadOffset = offset;
    return result;
}

NURVO_RESULT KyPalCHSDIRX::SetRxControl(int control)
{
    // Going idle is allowed without a ring; other states need Configure first.
    if (m_pDmaBuf == nullptr && control != RX_IDLE)
        return NURVO_E_NOT_INITIALIZED;
    // Repeating the current state must not reach the code below, where a second RX_RECEIVE would
    // reset the read offset in the middle of a stream.
    if (control == m_RxControl)
        return NURVO_OK;
    NURVO_RESULT result;
    if (control == RX_RECEIVE)
    {
        // Both sides start from offset 0 before the channel runs; a leftover offset would make the
        // first load wrong.
        m_ReadOffset = 0;
        result = m_pProxy->SetReadOffset(0);
        if (result != NURVO_OK)
            return result;
        result = m_pProxy->SetOperationalMode(KY_OPMODE_RUN);
    }
    else
        result = m_pProxy->SetOperationalMode(KY_OPMODE_IDLE);
    // The state changes only when the device followed, so after a failure the same call can be
    // tried again.
    if (result == NURVO_OK)
        m_RxControl = control;
    return result;
}

NURVO_RESULT KyPalCHSDIRX::GetRxControl(int& control) const
{
    control = m_RxControl;
    return NURVO_OK;
}

NURVO_RESULT KyPalCHSDIRX::GetStreamAlignment(int& alignment)
{
    KyProxyCHSDIRX::ChannelProperties properties;
    NURVO_RESULT result = m_pProxy->GetProperties(properties);
    if (result == NURVO_OK)
        alignment = properties.m_StreamAlignment;
    return result;
}

NURVO_RESULT KyPalCHSDIRX::WaitForFmtEvent(int timeout, int& counter, int& value, bool& flag)
{
    // Refused while idle instead of waiting out the timeout.
    if (m_RxControl == RX_IDLE)
        return NURVO_E_IDLE;
    return m_pProxy->WaitForFmtEvent(timeout, counter, value, flag);
}

NURVO_RESULT KyPalCHSDIRX::DetectVidStd(KyDetVidStd& detected, bool singleLink)
{
    KyProxyCHSDIRX::SdiStatus status;
    NURVO_RESULT result = m_pProxy->GetSdiStatus(status);
    // The standard is derived from a single status snapshot; if that cannot be read, detected is
    // left as it was.
    if (result == NURVO_OK)
        KySdiDetectVidStd(status, detected, singleLink);
    return result;
}

//-----------------------------------------------------------------------------
// KyPalCHSDIRXPHYONLY

NURVO_RESULT KyPalCHSDIRXPHYONLY::Attach(bool flag, const std::string& owner)
{
    return m_pProxy->Attach(flag, KySdiChannelOwner(owner));
}

NURVO_RESULT KyPalCHSDIRXPHYONLY::Detach()
{
    return m_pProxy->Detach();
}

NURVO_RESULT KyPalCHSDIRXPHYONLY::Configure(const KyProxyCHSDIRXPHYONLY::Configuration& config)
{
    // The channel is idled before its settings change and is not restarted here, so the caller has
    // to set the running mode afterwards.
    NURVO_RESULT result = m_pProxy->SetOperationalMode(KY_OPMODE_IDLE);
    if (result != NURVO_OK)
        return result;
    return m_pProxy->Configure(config);
}

NURVO_RESULT KyPalCHSDIRXPHYONLY::GetOperationalMode(KyOperationalMode& mode)
{
    return m_pProxy->GetOperationalMode(mode);
}

NURVO_RESULT KyPalCHSDIRXPHYONLY::SetOperationalMode(KyOperationalMode mode)
{
    return m_pProxy->SetOperationalMode(mode);
}

NURVO_RESULT KyPalCHSDIRXPHYONLY::DetectVidStd(KyDetVidStd& detected, bool singleLink)
{
    KyProxyCHSDIRXPHYONLY::SdiStatus status;
    NURVO_RESULT result = m_pProxy->GetSdiStatus(status);
    if (result == NURVO_OK)
        KySdiDetectVidStd(status, detected, singleLink);
    return result;
}
