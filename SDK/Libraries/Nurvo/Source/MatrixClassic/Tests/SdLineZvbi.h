// libzvbi's raw decoder over one line of 8-bit luma at 13.5 MHz, for the
// tests of the WSS and Line 21 lines.
#ifndef NURVO_MATRIXCLASSIC_TESTS_SDLINEZVBI_H
#define NURVO_MATRIXCLASSIC_TESTS_SDLINEZVBI_H

#include <cstdint>
#include <vector>

#if defined(NURVO_HAVE_ZVBI)
#include <libzvbi.h>

struct SdZvbi
{
    static constexpr int Width = 720;

    // scanning 625 or 525; offset of the line's first sample from 0H.
    SdZvbi(int scanning, int line, int offset, unsigned service)
    {
        vbi_raw_decoder_init(&rd);
        rd.scanning = scanning;
        rd.sampling_format = VBI_PIXFMT_YUV420;
        rd.sampling_rate = 13500000;
        rd.bytes_per_line = Width;
        rd.offset = offset;
        rd.start[0] = line;
        rd.count[0] = 1;
        rd.start[1] = 0;
        rd.count[1] = 0;
        rd.interlaced = FALSE;
        rd.synchronous = TRUE;
        services = vbi_raw_decoder_add_services(&rd, service, 0);
    }
    ~SdZvbi() { vbi_raw_decoder_destroy(&rd); }
    SdZvbi(const SdZvbi&) = delete;
    SdZvbi& operator=(const SdZvbi&) = delete;

    // The first two sliced bytes of a line of Width samples; false when
    // nothing was sliced.
    bool Decode(const std::vector<uint8_t>& luma, uint8_t out[2])
    {
        vbi_sliced s[2];
        if (luma.size() < size_t(Width) || vbi_raw_decode(&rd, const_cast<uint8_t*>(luma.data()), s) != 1)
            return false;
        out[0] = s[0].data[0];
        out[1] = s[0].data[1];
        return true;
    }

    vbi_raw_decoder rd;
    unsigned services = 0;
};
#endif

inline bool HaveZvbi()
{
#if defined(NURVO_HAVE_ZVBI)
    return true;
#else
    return false;
#endif
}

#endif // NURVO_MATRIXCLASSIC_TESTS_SDLINEZVBI_H
