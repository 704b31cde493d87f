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

// Sets GStreamer's plugin paths and registry for this process to a private
// folder holding links to the named system plugins (libgst<name>.so), and
// makes the folder. Must come before the process's first gst_init; a later
// call changes nothing and answers whether it asked for the same plugins.
// False with the reason when a named plugin or the folder is missing.
bool UsePrivateGst(std::initializer_list<const char*> plugins, std::string* error = nullptr);

#if defined(__has_include)
#if __has_include(<gst/gst.h>)
#include <gst/gst.h>

// UsePrivateGst, then gst_init. False with the reason when a plugin is
// missing (GStreamer is then initialised without it).
inline bool InitPrivateGst(std::initializer_list<const char*> plugins = {}, std::string* error = nullptr)
{
    const bool ok = UsePrivateGst(plugins, error);
    gst_init(nullptr, nullptr);
    return ok;
}
#endif
#endif

#endif // NURVO_TESTSUPPORT_GSTPRIVATE_H
