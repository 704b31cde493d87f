// GStreamer inside a test or benchmark process: it sees only the plugins it
// names, through a plugin folder and a registry of its own in the build tree,
// so that neither the plugins the machine happens to have nor the user's
// registry in the home folder change what it loads (or what it leaks), and
// nothing is scanned into or written to the home folder.
//
//     InitPrivateGst();                            // libgstvideo's functions only
//     InitPrivateGst({"coreelements", "app", "rtp"}); // appsrc, fakesink, rtpvrawpay
#ifndef NURVO_TESTSUPPORT_GSTPRIVATE_H
#define NURVO_TESTSUPPORT_GSTPRIVATE_H

#include <initializer_list>
#include <string>

// Runs init, the process's first gst_init, with GStreamer's plugin paths and
// registry set to a private folder holding links to the named system plugins
// (libgst<name>.so), made here, and then gives the variables back their
// values: the programs the process starts later (gst-launch-1.0 peers among
// them) see the machine's plugins. A later call runs nothing and answers
// whether it asked for the same plugins. False with the reason when a named
// plugin or the folder is missing (init runs all the same).
bool UsePrivateGst(std::initializer_list<const char*> plugins, void (*init)(), std::string* error = nullptr);

#if defined(__has_include)
#if __has_include(<gst/gst.h>)
#include <gst/gst.h>

// UsePrivateGst with gst_init. False with the reason when a plugin is
// missing (GStreamer is then initialised without it).
inline bool InitPrivateGst(std::initializer_list<const char*> plugins = {}, std::string* error = nullptr)
{
    return UsePrivateGst(plugins, [] { gst_init(nullptr, nullptr); }, error);
}
#endif
#endif

#endif // NURVO_TESTSUPPORT_GSTPRIVATE_H
