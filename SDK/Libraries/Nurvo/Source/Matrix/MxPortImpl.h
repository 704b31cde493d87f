// A matrix port set: a video standard, a 4K link standard and the physical
// ports that carry it, with the expansion of a single 4K port into the ports
// that really carry it and the validation against the ports' capabilities.
#ifndef NURVO_MATRIX_MXPORTIMPL_H
#define NURVO_MATRIX_MXPORTIMPL_H

#include "Nurvo.h"

#include <vector>

class IDevice;

struct PhysPort
{
    IDevice* m_pDevice = nullptr;   // one reference held by the set
    int m_Port = -1;                // 1-based
    bool m_IsSubPort = false;       // added by expansion as a sub-port
    int m_Param = 0;
    int m_PixelOffset = 0;
};

class MxPortImpl
{
public:
    MxPortImpl() = default;
    MxPortImpl(const MxPortImpl& other);
    MxPortImpl& operator=(const MxPortImpl& other);
    virtual ~MxPortImpl();

    // Releases the devices and forgets the standard.
    void Reset();
    // Appends a port; the set takes its own reference on the device.
    void AddPort(IDevice* device, int port, bool isSubPort, int param, int pixelOffset);
    // A single 4K port expanded into the ports that carry the picture; the
    // caller owns the new set.
    MxPortImpl* Expand() const;
    NURVO_RESULT Validate(bool input) const;
    bool SamePorts(const MxPortImpl& other) const;
    const PhysPort& MasterPort(int& port) const;
    bool IsMaster(int port) const;
    int GetPixelOffset(int port) const;
    NURVO_RESULT DeduceVidStdFromIoConfig(KyVideoStandard& vidStd) const;

    std::vector<PhysPort> m_PhysPorts;
    KyVideoStandard m_VidStd;
    int m_LinkStd = -1;
    bool m_AttachFlag = false;

private:
    void ReleasePorts();
};

#endif // NURVO_MATRIX_MXPORTIMPL_H
