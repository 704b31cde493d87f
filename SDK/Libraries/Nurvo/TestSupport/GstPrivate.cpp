#include "GstPrivate.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

bool MakeFolder(const std::string& path, std::string& error)
{
    if (::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST)
        return true;
    error = "cannot make " + path + ": " + std::strerror(errno);
    return false;
}

void Append(std::string& reason, const std::string& text)
{
    reason += (reason.empty() ? "" : "; ") + text;
}

// The folder of one set of plugins: below the build tree where ctest runs
// the program, else below the temporary folder.
std::string PrivateFolder(const std::string& set, std::string& error)
{
    const char* bin = std::getenv("NURVO_TEST_BINARY_DIR");
    const std::string base = bin != nullptr && *bin != '\0' ? std::string(bin) + "/gst-private"
                                                            : "/tmp/nurvo-gst-private-" + std::to_string(::getuid());
    const std::string folder = base + "/" + (set.empty() ? std::string("none") : set);
    if (!MakeFolder(base, error) || !MakeFolder(folder, error) || !MakeFolder(folder + "/plugins", error))
        return std::string();
    return folder;
}

// The variables that choose GStreamer's plugin folders and registry file.
const char* const GstVariables[] = {"GST_PLUGIN_SYSTEM_PATH_1_0", "GST_REGISTRY_1_0", "GST_PLUGIN_PATH_1_0",
                                    "GST_PLUGIN_PATH", "GST_PLUGIN_SYSTEM_PATH", "GST_REGISTRY"};

// The values of those variables, put back when the object ends.
class SavedGstVariables
{
public:
    SavedGstVariables()
    {
        for (size_t i = 0; i < Count; ++i)
        {
            const char* value = std::getenv(GstVariables[i]);
            m_Set[i] = value != nullptr;
            if (m_Set[i])
                m_Values[i] = value;
        }
    }
    ~SavedGstVariables()
    {
        for (size_t i = 0; i < Count; ++i)
        {
            if (m_Set[i])
                ::setenv(GstVariables[i], m_Values[i].c_str(), 1);
            else
                ::unsetenv(GstVariables[i]);
        }
    }
    SavedGstVariables(const SavedGstVariables&) = delete;
    SavedGstVariables& operator=(const SavedGstVariables&) = delete;

private:
    static constexpr size_t Count = sizeof(GstVariables) / sizeof(GstVariables[0]);
    bool m_Set[Count] = {};
    std::string m_Values[Count];
};

std::string SetName(std::initializer_list<const char*> plugins)
{
    std::string set;
    for (const char* p : plugins)
        set += (set.empty() ? "" : "-") + std::string(p);
    return set;
}

} // namespace

bool UsePrivateGst(std::initializer_list<const char*> plugins, void (*init)(), std::string* error)
{
    static std::mutex lock;
    static bool done = false;
    static bool ok = false;
    static std::string firstSet;
    static std::string reason;
    std::lock_guard<std::mutex> guard(lock);
    const std::string set = SetName(plugins);
    if (done)
    {
        const bool same = set == firstSet;
        if (error != nullptr)
            *error = same ? reason : "GStreamer was set up for the plugins \"" + firstSet + "\" first";
        return same && ok;
    }
    done = true;
    firstSet = set;
    const std::string folder = PrivateFolder(set, reason);
    {
        // GStreamer reads these only in its first gst_init; the programs the
        // process starts afterwards get the process's own values.
        const SavedGstVariables saved;
        if (!folder.empty())
        {
            ok = true;
            for (const char* p : plugins)
            {
                const std::string name = std::string("libgst") + p + ".so";
                const std::string system = std::string(NURVO_GST_PLUGINS_DIR) + "/" + name;
                const std::string link = folder + "/plugins/" + name;
                if (::access(system.c_str(), R_OK) != 0)
                {
                    ok = false;
                    Append(reason, "GStreamer plugin " + std::string(p) + " (" + system + ") is not installed");
                }
                else if (::symlink(system.c_str(), link.c_str()) != 0 && errno != EEXIST)
                {
                    ok = false;
                    Append(reason, "cannot link " + link + ": " + std::strerror(errno));
                }
            }
            // The system path replaces both the user's and the system's
            // plugin folders; the registry file replaces the user's cache,
            // which lists every plugin that was ever scanned.
            ::setenv("GST_PLUGIN_SYSTEM_PATH_1_0", (folder + "/plugins").c_str(), 1);
            ::setenv("GST_REGISTRY_1_0", (folder + "/registry.bin").c_str(), 1);
            for (const char* name : {"GST_PLUGIN_PATH_1_0", "GST_PLUGIN_PATH", "GST_PLUGIN_SYSTEM_PATH", "GST_REGISTRY"})
                ::unsetenv(name);
        }
        init();
    }
    if (error != nullptr)
        *error = reason;
    return ok;
}
