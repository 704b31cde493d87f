// GStreamer set up privately in a test process: gst_init there sees only the
// named plugins, and the programs the process starts afterwards see the
// environment it had before.
#include "GstPrivate.h"
#include "PeerCheck.h"
#include "TestChild.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#if defined(NURVO_HAVE_GST)
#include <gst/gst.h>
#endif

namespace {

// "NAME=value" or "NAME unset" for each variable that chooses GStreamer's
// plugins and registry.
std::string GstVariables()
{
    std::string text;
    for (const char* name : {"GST_PLUGIN_SYSTEM_PATH_1_0", "GST_REGISTRY_1_0", "GST_PLUGIN_PATH_1_0", "GST_PLUGIN_PATH",
                             "GST_PLUGIN_SYSTEM_PATH", "GST_REGISTRY"})
    {
        const char* value = std::getenv(name);
        text += std::string(text.empty() ? "" : "; ") + name + (value != nullptr ? std::string("=") + value : " unset");
    }
    return text;
}

// A plugin folder of the user's (unless the user has one), which the private
// set-up leaves out of the process's GStreamer but not out of its children.
class UserPluginFolder
{
public:
    UserPluginFolder() : m_Added(std::getenv(Name) == nullptr)
    {
        if (m_Added)
            ::setenv(Name, "/nonexistent/nurvo-user-plugins", 1);
    }
    ~UserPluginFolder()
    {
        if (m_Added)
            ::unsetenv(Name);
    }
    UserPluginFolder(const UserPluginFolder&) = delete;
    UserPluginFolder& operator=(const UserPluginFolder&) = delete;

private:
    static constexpr const char* Name = "GST_PLUGIN_PATH_1_0";
    const bool m_Added;
};

NURVO_TEST_CHILD_ROLE(ReportGstVariables)
{
    TestChildReport(GstVariables());
    return 0;
}

TEST(GstPrivate, OnlyTheNamedPluginsInTheProcessAndTheOwnEnvironmentForItsChildren)
{
#if !defined(NURVO_HAVE_GST)
    NURVO_PEER_MISSING() << "GStreamer (libgstreamer1.0-dev) is not installed";
#else
    const UserPluginFolder userFolder;
    const std::string before = GstVariables();

    std::string error;
    ASSERT_TRUE(InitPrivateGst({"coreelements"}, &error)) << error;
    EXPECT_EQ(before, GstVariables());
    EXPECT_EQ(before, TestChild::ReportOf("ReportGstVariables"));
    // Asked again, for the same plugins: nothing changes.
    EXPECT_TRUE(InitPrivateGst({"coreelements"}, &error)) << error;
    EXPECT_EQ(before, GstVariables());

    for (const auto& element : {std::make_pair("fakesink", true), std::make_pair("filesrc", true),
                                std::make_pair("videotestsrc", false), std::make_pair("appsrc", false)})
    {
        GstElementFactory* factory = gst_element_factory_find(element.first);
        EXPECT_EQ(element.second, factory != nullptr) << element.first;
        if (factory != nullptr)
            gst_object_unref(factory);
    }
#endif
}

} // namespace
