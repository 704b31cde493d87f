// Internal base of every output-channel implementation.
//
// Only what the public output channel relies on is declared so far; the
// channel implementations and the rest of the base come with the channels.
#ifndef NURVO_CHANNELS_OUTPCHANNEL_H
#define NURVO_CHANNELS_OUTPCHANNEL_H

#include "Device/IDevice.h"
#include "Xp/Xp.h"

class OutpChannel
{
public:
    virtual ~OutpChannel()
    {
        if (m_pWriteAccessMutex != nullptr)
        {
            m_pWriteAccessMutex->Close();
            delete m_pWriteAccessMutex;
        }
    }

    virtual NURVO_RESULT InitOutpChannel(IDevice* device) = 0;
    // The port's capabilities.
    virtual KyCaps Capabilities() = 0;
    // An error once a power or removal event of the device was seen.
    virtual NURVO_RESULT IsChannelOperational() = 0;
    virtual NURVO_RESULT LedControl(int state) = 0;
    virtual NURVO_RESULT Reset(int mode) = 0;
    // 1 idle, 2 hold, 3 send.
    virtual NURVO_RESULT SetTxControl(int control) = 0;
    // Waits until the buffered data is sent.
    virtual NURVO_RESULT WaitUntilSend() = 0;

    // The operations below are not supported unless the implementation
    // offers them.
    virtual NURVO_RESULT GetFifoLoad(int&) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT GetFifoSize(int&) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT GetTsRate(int&) { return NURVO_E_NOT_SUPPORTED; }
    // 1 idle, 2 hold, 3 send.
    virtual NURVO_RESULT GetTxControl(int&) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT Write(char*, int) { return NURVO_E_NOT_SUPPORTED; }
    // Flags other than 0 are refused.
    virtual NURVO_RESULT Write(char* buffer, int numBytes, int flags)
    {
        return flags != 0 ? NURVO_E_INVALID_ARG : Write(buffer, numBytes);
    }
    virtual NURVO_RESULT TxRegRead(unsigned int, unsigned int&) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT TxRegReadMasked(unsigned int, unsigned int, unsigned int, unsigned int&)
    {
        return NURVO_E_NOT_SUPPORTED;
    }
    virtual NURVO_RESULT TxRegWrite(unsigned int, unsigned int) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT TxRegWriteMasked(unsigned int, unsigned int, unsigned int, unsigned int)
    {
        return NURVO_E_NOT_SUPPORTED;
    }
    virtual NURVO_RESULT ReadLoopBackData(char*, int) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT SetLoopBackMode(int) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT SetJitter(int, int) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT SetPacketRemoval(int, int, int) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT SetTxControlForSyncStart(int) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT MeasurePowerLevel(double&, unsigned int&, int) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT SetExclAccess(char const*, bool) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT GetStatistics(int, int&, bool) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT SetAttnControl(int, int) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT SetAttnControl(int, int*) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT SetNlcControl(bool, int, int, int, int) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT SetRfFreqAndMode(long long, int) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT SetSfnFixedDelay(long long, long long&) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT SetTestTone(bool, int) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT WriteRawDvbIpPacket(unsigned char*, int) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT WriteRawNdisIpPacket(unsigned char*, int) { return NURVO_E_NOT_SUPPORTED; }
    virtual NURVO_RESULT NwEnableLoopBack(bool) { return NURVO_E_NOT_SUPPORTED; }

    // The write-access mutex, held around writes and state changes;
    // NURVO_E_OUT_OF_MEM while there is none.
    NURVO_RESULT WriteAccessLock()
    {
        return m_pWriteAccessMutex != nullptr ? m_pWriteAccessMutex->Lock() : NURVO_E_OUT_OF_MEM;
    }
    NURVO_RESULT WriteAccessUnlock()
    {
        return m_pWriteAccessMutex != nullptr ? m_pWriteAccessMutex->Unlock() : NURVO_E_OUT_OF_MEM;
    }

    // Owned; made when the implementation initialises.
    IXpMutex* m_pWriteAccessMutex = nullptr;
    // Write hands the caller's buffer straight to the driver: buffer address
    // and length must be multiples of 4, and writes are taken while idle.
    bool m_DirectWrite = false;
};

#endif // NURVO_CHANNELS_OUTPCHANNEL_H
