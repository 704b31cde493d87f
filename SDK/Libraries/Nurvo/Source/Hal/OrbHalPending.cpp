// The PCIe card layer: the operations of the receive and transmit ports.
// This layer does not offer them yet: each answers NURVO_E_NOT_SUPPORTED and
// touches nothing, so callers probing for a feature see it missing.
#include "Hal/OrbHal.h"

NURVO_RESULT OrbHal::RxClearFlags(int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::RxClkFrequencyGet(int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::RxEqualise(int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::RxFlagsGet(int&, int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::RxGenrefStateGet(int, bool&, bool&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::RxReset(int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::RxStatusGet(int&, int&, int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::RxTsRateBpsGet(int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::RxViolCountGet(int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::TxClearFlags(int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::TxExitLoadGet(int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::TxExtClkFreqGet(int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::TxFailsafeAliveSet() { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::TxFailsafeAliveSet(int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::TxFailsafeConfigSet(bool, int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::TxFailsafeConfigSet(int, bool, int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::TxFailsafeInfoGet(bool&, int&, bool&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::TxFailsafeInfoGet(int, bool&, int&, bool&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::TxFlagsGet(int&, int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::TxNcoPhaseModGet(uint32_t&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::TxNcoPhaseModSet(uint32_t) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::TxPowerSet(int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::TxRateLock2InputGet(bool&, int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::TxRateLock2InputSet(bool, int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::TxReset(int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::TxLoopBackModeSet(int) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT OrbHal::MultiPortTxControlSet(std::vector<int>&, int) { return NURVO_E_NOT_SUPPORTED; }
