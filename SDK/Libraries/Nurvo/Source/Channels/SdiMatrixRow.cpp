// Matrix rows and frame rings of the SDI engines of block-based ports.
#include "Channels/SdiMatrixRow.h"

#include "Channels/ChannelCodes.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace ChannelCodes;

// The temporary device is needed only to describe the port and is detached whether or not that
// worked. The physical port number is one higher than the port index. The callback is registered
// last, once the row is attached.
NURVO_RESULT SdiMatrixRow::Attach(KyMxProcess& process, int row, IDevice* device, int port, const KyIoConfig& ioStd,
                                  bool input, KyMxCallback callback, void* context)
{
    KyDevice attached;
    NURVO_RESULT result = attached.AttachToSerial(device->Serial());
    if (result >= 4096)
        return result;
    KyMxPort mxPort(KyVideoStandard{ioStd.m_SubValue, 0}, -1);
    result = mxPort.AddPhysicalPort(&attached, port + 1, 0, 0);
    attached.Detach();
    if (result < 4096)
        result = input ? process.AttachRowToInput(row, mxPort, false) : process.AttachRowToOutput(row, mxPort, 0);
    if (result < 4096)
        result = process.AddMatrixCbFunc(callback, context);
    return result >= 4096 ? result : NURVO_OK;
}

NURVO_RESULT SdiMatrixRow::Configure(KyMxProcess& process, int row, int symType)
{
    KyMxRowConfig config;
    config.m_Enable = true;
    config.m_RawDataEnable = true;
    // A plain cast, so symType must already be a KyMxPixelFormat value.
    config.m_RawData.m_Sdi.m_Format = static_cast<KyMxPixelFormat>(symType);
    const NURVO_RESULT result = process.SetRowConfig(row, config);
    return result >= 4096 ? result : NURVO_OK;
}

NURVO_RESULT SdiMatrixRow::Geometry(const KyIoConfig& ioStd, int width, int& frameBytes, int& frameSize,
                                    double& frameRate)
{
    const int link = ioStd.m_Value == VALUE_6GSDI ? 2 : ioStd.m_Value == VALUE_12GSDI ? 3 : -1;
    KyVidStdInfo info;
    const NURVO_RESULT result = NurvoGetVidStdInfo(KyVideoStandard{ioStd.m_SubValue, 0}, link, info);
    if (result >= 4096)
        return result;
    // Computed in 64 bits, since symbols times width can exceed an int.
    const long long bits = static_cast<long long>(info.m_FrameNumSymbols) * width;
    // A frame must fit the largest ring twice.
    if (bits <= 0 || bits / 8 > 0x2000000)
        return NURVO_E_INVALID_ARG;
    // frameBytes is the data rounded up to bytes, frameSize the same data rounded up to 8-byte
    // words. With 4950000 symbols of 10 bits they are 6187500 and 6187504.
    frameBytes = static_cast<int>((bits + 7) / 8);
    frameSize = static_cast<int>((bits + 63) / 64 * 8);
    frameRate = info.m_FrameRate;
    return NURVO_OK;
}

// Rounds the request up to whole frames, at least one: 10000000 bytes with frames of 6187504
// become 2 frames, 12375008 bytes. The old ring is freed first, so after a failure ring is null
// and size is 0.
NURVO_RESULT SdiMatrixRow::AllocRing(int request, int frameSize, unsigned char*& ring, int& size)
{
    FreeRing(ring, size);
    const long long frames = (static_cast<long long>(request) + frameSize - 1) / frameSize;
    const long long bytes = (frames < 1 ? 1 : frames) * frameSize;
    if (frameSize <= 0 || bytes > 0x7FFFFFFF)
        return NURVO_E_INVALID_ARG;
    // The allocation's own address sits in the 8 bytes before the ring.
    unsigned char* raw = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(bytes) + 4095 + 8));
    if (raw == nullptr)
        return NURVO_E_OUT_OF_MEM;
    // Rounds up to a 4096-byte boundary with at least 8 bytes left in front: raw 0x10010 gives
    // 0x11000.
    const uintptr_t base = (reinterpret_cast<uintptr_t>(raw) + 8 + 4095) & ~uintptr_t(4095);
    ring = reinterpret_cast<unsigned char*>(base);
    std::memcpy(ring - 8, &raw, sizeof raw);
    size = static_cast<int>(bytes);
    return NURVO_OK;
}

// Accepts null, but otherwise only a ring from AllocRing, because the address to free is read from
// just before it.
void SdiMatrixRow::FreeRing(unsigned char*& ring, int& size)
{
    if (ring != nullptr)
    {
        unsigned char* raw = nullptr;
        std::memcpy(&raw, ring - 8, sizeof raw);
        std::free(raw);
    }
    ring = nullptr;
    size = 0;
}
