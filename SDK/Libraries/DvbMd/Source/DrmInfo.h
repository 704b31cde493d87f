// What a DRM input stream tells about its transmission: the tag items of
// the multiplex distribution interface carried in the payloads of AF
// packets (the payloads only, as the modulator takes them).
#ifndef DVBMD_DRMINFO_H
#define DVBMD_DRMINFO_H

#include <cstddef>
#include <cstdint>

class DrmStreamReader
{
public:
    // Takes one AF payload: a sequence of tag items, each a 4-character
    // name, a 32-bit big-endian length in bits and the value padded to whole
    // bytes. Negative when an item runs past the payload (nothing of it is
    // kept); 0 otherwise. Unknown tags are skipped.
    int Feed(const uint8_t* payload, size_t length);
    // info[0] 1 when both the robustness mode ("robm", 0-3 for A-D, 4 for
    // E) and the fast access channel ("fac_") were seen, else 0; info[1] the
    // robustness mode; info[2] the spectrum occupancy (FAC byte 0, bits 3-1);
    // info[3] 0; info[4] and info[5] FAC bytes 1 and 2 (MSC mode, SDC mode,
    // services, reconfiguration index and toggle). The latest items count.
    void Info(unsigned char info[6]) const;

private:
    bool m_HaveRobustness = false;
    bool m_HaveFac = false;
    uint8_t m_Robustness = 0;
    uint8_t m_Fac[3] = {0, 0, 0};
};

#endif // DVBMD_DRMINFO_H
