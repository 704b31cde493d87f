// The serial-control block of the encoder board: the 12 V presence and the
// audio selection of the eight audio inputs. Its block base is the port's
// "REGISTERS_FWB" property, read by Init.
#ifndef NURVO_HAL_VEXORAUDIOSELECTOR_H
#define NURVO_HAL_VEXORAUDIOSELECTOR_H

#include "Hal/BlockRegAccess.h"

#include <memory>
#include <vector>

class VexorAudioSelector
{
public:
    static constexpr int NumSelections = 8;

    void Init(IKyHal* hal, int port);

    // Always NURVO_OK; false when the presence cannot be read.
    NURVO_RESULT Get12VPrecense(bool& present);
    // Eight 3-bit selections; NURVO_E_INVALID_ARG for another count, else
    // NURVO_OK whatever the single accesses give (a selection that cannot be
    // read reads -1).
    NURVO_RESULT GetAudioSelection(std::vector<int>& selection);
    NURVO_RESULT SetAudioSelection(std::vector<int>& selection);

private:
    std::unique_ptr<BlockRegAccess> m_pAccess;
};

#endif // NURVO_HAL_VEXORAUDIOSELECTOR_H
