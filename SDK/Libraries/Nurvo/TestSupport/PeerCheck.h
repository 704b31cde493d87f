// What a test does when a peer it needs is missing (FFmpeg, GStreamer,
// tshark, network namespaces): it skips with the reason. Under CI (CI=true)
// the same check fails the test instead, since there a missing peer means a
// missing install step that a skip would hide.
//
//     if (!HaveProgram("python3"))
//         NURVO_PEER_MISSING() << "python3 is not installed";
//     NURVO_REQUIRE_PEER_PARTS(MissingGstElement({"udpsrc", "rtpvrawdepay"}));
#ifndef NURVO_TESTSUPPORT_PEERCHECK_H
#define NURVO_TESTSUPPORT_PEERCHECK_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

// Whether a missing peer fails the test rather than skipping it.
inline bool MissingPeerFails()
{
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::strcmp(ci, "true") == 0;
}

inline ::testing::TestPartResult::Type MissingPeerResult()
{
    return MissingPeerFails() ? ::testing::TestPartResult::kFatalFailure : ::testing::TestPartResult::kSkip;
}

inline const char* MissingPeerPrefix()
{
    return MissingPeerFails() ? "a peer is missing under CI=true (install it in scripts/install-deps.sh)" : "";
}

// Returns from the test or fixture SetUp: skipped, or failed under CI. The
// reason is streamed after it, as after GTEST_SKIP().
#define NURVO_PEER_MISSING() return GTEST_MESSAGE_(MissingPeerPrefix(), MissingPeerResult())

// Returns from the test or fixture SetUp, as NURVO_PEER_MISSING, when a part
// of a peer is missing: the argument is a MissingGstElement,
// MissingFfmpegPart or MissingTsharkProtocol answer (PeerProgram.h), the
// missing part's name or empty. Under an if, give that if braces.
#define NURVO_REQUIRE_PEER_PARTS(missing)                                                            \
    if (const std::string nurvoMissingPart_ = (missing); nurvoMissingPart_.empty()) { }               \
    else                                                                                             \
        NURVO_PEER_MISSING() << nurvoMissingPart_ << " is not installed"

// For a peer that only adds a check: whether it is present; under CI its
// absence is also a failure of the test (which goes on).
inline bool OptionalPeer(bool present, const char* what)
{
    if (!present && MissingPeerFails())
        ADD_FAILURE() << MissingPeerPrefix() << ": " << what;
    return present;
}

#endif // NURVO_TESTSUPPORT_PEERCHECK_H
