// Software modulator without a modulation kit run: see the header.
#include "SoftModem/SoftModulation.h"

NURVO_RESULT SoftModulation::SwmInit(IDevice*, IKyHal*, IModControl*, ModPars*, bool, int, int)
{
    return NURVO_E_NOT_SUPPORTED;
}

NURVO_RESULT SoftModulation::SwmUnInit() { return NURVO_OK; }
NURVO_RESULT SoftModulation::SwmTxIdle2Hold() { return NURVO_OK; }
NURVO_RESULT SoftModulation::SwmTxHold2Send() { return NURVO_OK; }
NURVO_RESULT SoftModulation::SwmTxSend2Hold() { return NURVO_OK; }
NURVO_RESULT SoftModulation::SwmTxHold2Idle() { return NURVO_OK; }
NURVO_RESULT SoftModulation::SwmWriteToPreMod(unsigned char*, int, int) { return NURVO_E_NUM_CHAN; }
NURVO_RESULT SoftModulation::SwmWritePacketToPreMod(unsigned char*, int, const KyFraction&) { return NURVO_E_NUM_CHAN; }

NURVO_RESULT SoftModulation::SwmGetFifoLoad(int& load, int)
{
    load = 0;
    return NURVO_OK;
}

NURVO_RESULT SoftModulation::GetSwmBufLoads(int& outputLoad, int& deviceLoad, int& deviceLimit)
{
    outputLoad = deviceLoad = deviceLimit = 0;
    return NURVO_OK;
}

NURVO_RESULT SoftModulation::GetSwmBufLoadsRaw(int& preModLoad, int& outputLoad, int& deviceLoad, int& deviceLimit)
{
    preModLoad = outputLoad = deviceLoad = deviceLimit = 0;
    return NURVO_OK;
}

NURVO_RESULT SoftModulation::SwmGetFlags(int& status, int& latched)
{
    status = latched = 0;
    return NURVO_OK;
}

NURVO_RESULT SoftModulation::SwmClearFlags(int) { return NURVO_OK; }
NURVO_RESULT SoftModulation::SwmSetSymRate() { return NURVO_OK; }

NURVO_RESULT SoftModulation::GetSfnStatus(int& status, int& errors)
{
    status = errors = 0;
    return NURVO_OK;
}

NURVO_RESULT SoftModulation::ClearSfnErrors() { return NURVO_OK; }

NURVO_RESULT SoftModulation::GetSfnModDelay(int& delay)
{
    delay = 0;
    return NURVO_OK;
}
