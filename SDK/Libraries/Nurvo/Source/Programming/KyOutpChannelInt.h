// The internal output channel: the public output channel, the operations of
// its implementation that service programs and the modulator controls need,
// and a write that another thread can stop. The forwards call the
// implementation directly, without the detach lock: callers do not detach
// while they use them. NURVO_E_NOT_ATTACHED while detached,
// NURVO_E_NOT_SUPPORTED from an implementation without the operation.
#ifndef NURVO_PROGRAMMING_KYOUTPCHANNELINT_H
#define NURVO_PROGRAMMING_KYOUTPCHANNELINT_H

#include "Nurvo.h"

#include <atomic>

class KyOutpChannelInt : public KyOutpChannel
{
public:
    using KyOutpChannel::Write;

    NURVO_RESULT SetJitter(int value1, int value2);
    NURVO_RESULT TxRegRead(unsigned int address, unsigned int& value);
    NURVO_RESULT TxRegReadMasked(unsigned int address, unsigned int mask, unsigned int shift, unsigned int& value);
    NURVO_RESULT TxRegWrite(unsigned int address, unsigned int value);
    NURVO_RESULT TxRegWriteMasked(unsigned int address, unsigned int mask, unsigned int shift, unsigned int value);
    NURVO_RESULT ReadLoopBackData(char* buffer, int length);
    NURVO_RESULT SetLoopBackMode(int mode);
    NURVO_RESULT SetNlcControl(bool enable, int value1, int value2, int value3, int value4);
    NURVO_RESULT GetStatistics(int statistic, int& value, bool clear);
    NURVO_RESULT MeasurePowerLevel(double& level, unsigned int& raw, int mode);
    NURVO_RESULT SetPacketRemoval(int value1, int value2, int value3);
    NURVO_RESULT SetTestTone(bool enable, int value);
    NURVO_RESULT SetRfFreqAndMode(long long frequency, int mode);
    NURVO_RESULT SetExclAccess(char const* name, bool exclusive);
    NURVO_RESULT SetAttnControl(int mode, int value);
    NURVO_RESULT SetAttnControl(int mode, int* values);
    NURVO_RESULT SetSfnFixedDelay(long long delay, long long& applied);
    NURVO_RESULT SetTxControlForSyncStart(int control);

    // Without a stop flag, the public Write. With one, the data go into the
    // FIFO chunk by chunk, each once it fits, under the write-access lock;
    // setting the flag ends the wait with NURVO_E_CANCELLED. NURVO_E_IDLE
    // while transmit control is idle.
    NURVO_RESULT Write(char* buffer, int numBytes, const std::atomic<bool>* stop);

    // Between two reads of the FIFO load while a chunk waits for room.
    static constexpr int POLL_INTERVAL_US = 200;
};

#endif // NURVO_PROGRAMMING_KYOUTPCHANNELINT_H
