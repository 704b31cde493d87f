// GStreamer for the AV-over-IP benchmarks, which share one process: every
// benchmark asks for the same plugins (a process sets GStreamer up once),
// those of the payloaders beside the library's (appsrc, fakesink, the RTP
// elements) and of the peer sender beside the emulated card (audiotestsrc,
// udpsink).
#ifndef NURVO_AVIP_BENCHMARKS_AVBENCHGST_H
#define NURVO_AVIP_BENCHMARKS_AVBENCHGST_H

#include "GstPrivate.h"

#include <string>

// False with the reason when a plugin is missing.
inline bool AvBenchInitGst(std::string* error)
{
    return InitPrivateGst({"coreelements", "app", "rtp", "audiotestsrc", "udp"}, error);
}

#endif // NURVO_AVIP_BENCHMARKS_AVBENCHGST_H
