// GStreamer's ancillary-data parser (libgstvideo) as a peer of the tests: the
// packets it reads from an HD line of interleaved words (Cb Y Cr Y ...)
// rendered as v210. Built only where the library was found
// (NURVO_HAVE_GSTVIDEO).
#ifndef NURVO_MATRIX_TESTS_ANCGSTPEER_H
#define NURVO_MATRIX_TESTS_ANCGSTPEER_H

#include "Matrix/Tests/AncTestData.h"

#if defined(NURVO_HAVE_GSTVIDEO)
#include <gst/video/video.h>
#endif

#include <cstdint>
#include <vector>

namespace AncTest {

// A packet as GStreamer gives it: DID, SDID (or DBN) and the data bytes, as
// many as its data count.
struct GstPacket
{
    int m_Did, m_Sdid;
    std::vector<uint8_t> m_Data;
    bool operator==(const GstPacket& o) const
    {
        return m_Did == o.m_Did && m_Sdid == o.m_Sdid && m_Data == o.m_Data;
    }
};

#if defined(NURVO_HAVE_GSTVIDEO)

// GStreamer's parser of v210 lines of a width.
class GstLineParser
{
public:
    explicit GstLineParser(int pixels)
        : m_Pixels(pixels), m_pParser(gst_video_vbi_parser_new(GST_VIDEO_FORMAT_v210, static_cast<guint32>(pixels)))
    {
    }
    ~GstLineParser()
    {
        if (m_pParser != nullptr)
            gst_video_vbi_parser_free(m_pParser);
    }
    GstLineParser(const GstLineParser&) = delete;
    GstLineParser& operator=(const GstLineParser&) = delete;

    bool IsValid() const { return m_pParser != nullptr; }

    // The packets of a line of numWords interleaved words (blanking behind
    // them), in the order the parser finds them: the luma stream first.
    std::vector<GstPacket> Parse(const uint16_t* words, int numWords)
    {
        std::vector<GstPacket> got;
        if (m_pParser == nullptr)
            return got;
        const std::vector<uint8_t> v210 = ToV210(words, numWords, m_Pixels);
        gst_video_vbi_parser_add_line(m_pParser, v210.data());
        GstVideoAncillary anc;
        while (gst_video_vbi_parser_get_ancillary(m_pParser, &anc) == GST_VIDEO_VBI_PARSER_RESULT_OK)
            got.push_back(GstPacket{anc.DID, anc.SDID_block_number,
                                    std::vector<uint8_t>(anc.data, anc.data + anc.data_count)});
        return got;
    }

private:
    int m_Pixels;
    GstVideoVBIParser* m_pParser;
};

#endif

} // namespace AncTest

#endif // NURVO_MATRIX_TESTS_ANCGSTPEER_H
