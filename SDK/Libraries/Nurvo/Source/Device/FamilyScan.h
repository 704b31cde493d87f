// What the device families' scans share: the filter of a targeted scan, the
// hand-over of each initialised device (descriptor, count, out pointer), the
// scan's result, and the driver-version request of the legacy device files.
#ifndef NURVO_DEVICE_FAMILYSCAN_H
#define NURVO_DEVICE_FAMILYSCAN_H

#include "Device/IDevice.h"
#include "Util/Utility.h"

#include <cstdint>

class FamilyScan
{
public:
    // The filter values a scan type does not use are ignored. The found
    // count and the type counter start at 0.
    FamilyScan(Utility::EScanType type, int room, int& found, KyDeviceDesc* descs,
               IDevice** device, int bus, int slot, int typeNumber, int index, int& typeCount,
               int64_t serial);

    Utility::EScanType Type() const { return m_Type; }
    bool IsListing() const { return m_Type == Utility::SCAN_ALL; }
    // Scan types the PCIe and USB families serve.
    bool IsServed() const { return m_Type >= Utility::SCAN_ALL && m_Type <= Utility::SCAN_TYPE_INDEX; }

    // Whether a device with these facts is the one looked for. Every device
    // of the wanted type number counts in the type counter; the one whose
    // count before it equals the wanted index matches. A family without a
    // PCI location passes hasSlot false and never matches a bus and slot.
    bool Matches(int64_t serial, bool hasSlot, int bus, int slot, int typeNumber);

    // Takes an initialised device (one reference): writes its descriptor
    // into the next free element when there is room, counts it, and hands
    // it to the out pointer of a targeted scan; any device not handed out is
    // released. True when the scan ends (a targeted scan ends at its first
    // device).
    bool Accept(IDevice* device);
    // Takes a device with the result of its initialisation: a device that
    // failed is released, and ends a targeted scan with that failure (kept in
    // failure); one that did not fail goes to Accept. True when the scan
    // ends.
    bool Settle(IDevice* device, NURVO_RESULT result, NURVO_RESULT& failure);

    // A device that is there but could not be read or initialised (result:
    // why; NURVO_OK records nothing). A listing still lists the others but
    // then answers the first such failure, so that nobody takes the listing
    // for complete; a scan by type index, whose count the device would
    // have shifted, hands out no device after one.
    void Skip(NURVO_RESULT result);

    // The family's answer. failure is the code that ended a targeted scan
    // (NURVO_OK when none did).
    NURVO_RESULT Result(NURVO_RESULT failure) const;
    // The answer when the family's driver is not there at all.
    NURVO_RESULT NoDriver() const;

    // The driver version through the legacy device files prefix0 to
    // prefix49: each that opens read-write is sent the bare request with a
    // reply of four 32-bit parts. NURVO_E_NO_DEVICE when none answers.
    static NURVO_RESULT LegacyDriverVersion(const char* prefix, unsigned code, int& major,
                                            int& minor, int& micro, int& build);

private:
    Utility::EScanType m_Type;
    int m_Room;
    int& m_Found;
    KyDeviceDesc* m_pDescs;
    IDevice** m_ppDevice;
    int m_Bus;
    int m_Slot;
    int m_TypeNumber;
    int m_Index;
    int& m_TypeCount;
    int64_t m_Serial;
    NURVO_RESULT m_Skipped = NURVO_OK;
};

#endif // NURVO_DEVICE_FAMILYSCAN_H
