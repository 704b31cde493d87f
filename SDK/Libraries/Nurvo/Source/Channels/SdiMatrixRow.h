// What both SDI engines of block-based ports do with their matrix row and
// their frame ring.
#ifndef NURVO_CHANNELS_SDIMATRIXROW_H
#define NURVO_CHANNELS_SDIMATRIXROW_H

#include "Device/IDevice.h"
#include "Nurvo.h"

#include <cstddef>

class SdiMatrixRow
{
public:
    // Attaches the row to the port (zero-based) for the video standard of
    // the I/O-standard record, as input or output, with the frame callback.
    static NURVO_RESULT Attach(KyMxProcess& process, int row, IDevice* device, int port, const KyIoConfig& ioStd,
                               bool input, KyMxCallback callback, void* context);
    // The row enabled with its raw-SDI part in the symbol type.
    static NURVO_RESULT Configure(KyMxProcess& process, int row, int symType);
    // The frame geometry of the I/O-standard record for symbols of the width:
    // the bytes of the symbols and the bytes a frame takes in the ring (a
    // multiple of 8); the frame rate.
    static NURVO_RESULT Geometry(const KyIoConfig& ioStd, int width, int& frameBytes, int& frameSize,
                                 double& frameRate);
    // A ring of whole frames for at least the size asked, 4,096-byte aligned
    // (NURVO_E_OUT_OF_MEM when it cannot be had); and its release.
    static NURVO_RESULT AllocRing(int request, int frameSize, unsigned char*& ring, int& size);
    static void FreeRing(unsigned char*& ring, int& size);
    // The row's frame of a callback's record; null for a row it lacks.
    static KyMxFrame* RowFrame(KyMxData* data, int row)
    {
        return row >= 0 && row < static_cast<int>(data->m_Rows.size()) ? data->m_Rows[row].m_CurFrame : nullptr;
    }
};

#endif // NURVO_CHANNELS_SDIMATRIXROW_H
