// Block-based demodulator channel of I/Q ports with a CID input: the I/Q
// channel plus the port's CID function, whose serial input block runs
// while reception runs. The CID function is taken for exclusive use even
// by a channel without exclusive access, and given back on every path.
#ifndef NURVO_DEMODULATION_DEMODINPCHANNELCID_BB2_H
#define NURVO_DEMODULATION_DEMODINPCHANNELCID_BB2_H

#include "Demodulation/DemodInpChannelIq_Bb2.h"

class KyProxyIOSERIN;

class DemodInpChannelCid_Bb2 : public DemodInpChannelIq_Bb2
{
public:
    explicit DemodInpChannelCid_Bb2(int port);
    ~DemodInpChannelCid_Bb2() override;

protected:
    NURVO_RESULT InitInpChannel_Specific(IDevice* device, bool exclusive) override;
    NURVO_RESULT Cleanup_Specific() override;
    NURVO_RESULT SetRxControl_Specific(int control) override;

private:
    KyAf* m_pCidAf = nullptr;
    KyProxyIOSERIN* m_pSerIn = nullptr;
    bool m_CidExclusive = false;
};

#endif // NURVO_DEMODULATION_DEMODINPCHANNELCID_BB2_H
