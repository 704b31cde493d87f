// The checks of the peer programs' parts: a part the machine has is found, a
// missing one is named, and under CI a missing part fails the test that
// needs it.
#include "PeerCheck.h"
#include "PeerProgram.h"

#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

struct PartCase
{
    const char* program;
    std::function<std::string(const std::vector<std::string>&)> missing;
    std::vector<std::string> present;
    std::string absent;
    std::string absentName;
};

TEST(PeerParts, PresentPartsAreFoundAndAMissingOneIsNamed)
{
    const PartCase cases[] = {
        {"gst-inspect-1.0", MissingGstElement, {"fakesink", "filesrc"}, "nurvo-no-such-element",
         "GStreamer element nurvo-no-such-element"},
        // "test" is a prefix of testsrc and testsrc2: only the whole name counts.
        {"ffmpeg", MissingFfmpegPart, {"encoder=v210", "decoder=v210", "filter=testsrc2", "muxer=rawvideo",
                                       "demuxer=v210", "bsf=null"},
         "filter=test", "FFmpeg filter test"},
        {"ffmpeg", MissingFfmpegPart, {}, "v210", "FFmpeg part v210 (not of the form kind=name)"},
        {"tshark", MissingTsharkProtocol, {"rtp", "udp"}, "nurvo_no_such_protocol",
         "tshark protocol nurvo_no_such_protocol"},
    };
    for (const PartCase& c : cases)
    {
        SCOPED_TRACE(c.absent);
        if (!HaveProgram(c.program))
            NURVO_PEER_MISSING() << c.program << " is not installed";
        EXPECT_EQ("", c.missing(c.present));
        std::vector<std::string> withAbsent = c.present;
        withAbsent.insert(withAbsent.begin() + static_cast<long>(withAbsent.size() / 2), c.absent);
        EXPECT_EQ(c.absentName, c.missing(withAbsent));
        // Asked again, from the kept answers.
        EXPECT_EQ(c.absentName, c.missing({c.absent}));
    }
}

void NeedsAMissingElement()
{
    NURVO_REQUIRE_PEER_PARTS(MissingGstElement({"nurvo-no-such-element"})) << " (as the test wants)";
    ADD_FAILURE() << "went on without its peer";
}

TEST(PeerParts, UnderCiAMissingPartFailsWithItsName)
{
    if (!HaveProgram("gst-inspect-1.0"))
        NURVO_PEER_MISSING() << "gst-inspect-1.0 is not installed";
    const char* before = std::getenv("CI");
    const std::string saved = before != nullptr ? before : "";
    ::setenv("CI", "true", 1);
    EXPECT_FATAL_FAILURE(NeedsAMissingElement(), "GStreamer element nurvo-no-such-element is not installed");
    if (before != nullptr)
        ::setenv("CI", saved.c_str(), 1);
    else
        ::unsetenv("CI");
}

} // namespace
