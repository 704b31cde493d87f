// One session of the library's service clients with the background
// service's stand-in (SDK/Tools/ServiceStandIn), run by the Linux and the
// Windows build alike: the services proxy attaches, reads and writes values
// of every kind and detaches; the global client checks the version and
// reports a device state. Both builds must leave the transcript lines of
// kServicesSessionLines in the stand-in, which are those of the Linux build:
// the Windows build's services messages carry their documents in 2-byte
// units, so there a services message of n bytes on Linux has 4 + (n - 4) / 2.
#ifndef NURVO_SERVICES_TESTS_SERVICESSESSION_H
#define NURVO_SERVICES_TESTS_SERVICESSESSION_H

#include "Nurvo.h"
#include "Services/KyGlobalSvcClient.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

class ServicesSessionDevice : public KyDevice
{
public:
    ServicesSessionDevice() { m_DvcDesc.m_Serial = 4712345678901LL; }
    bool IsAttached() const override { return true; }
};

// Runs the session; what the calls answered, one text a call (a failure as
// its reason).
inline std::vector<std::string> RunServicesSession()
{
    using namespace Service;
    std::vector<std::string> answers;
    auto text = [](const Variant& v) { return std::to_string(v.m_Type) + ":" + v.ToString(); };
    auto call = [&answers](const std::string& what, const std::function<std::string()>& run) {
        try
        {
            answers.push_back(what + " " + run());
        }
        catch (const Exc& e)
        {
            answers.push_back(what + " failure " + std::to_string(e.m_Reason));
        }
    };
    ServicesSessionDevice device;
    Proxy proxy;
    call("attach", [&] { proxy.Attach(device, 2, 7, true); return std::string(); });
    call("groups", [&] {
        std::string all;
        for (const std::string& group : proxy.GetParGroups())
            all += group + ";";
        return all;
    });
    call("descs", [&] {
        std::string all;
        for (const ParDesc& d : proxy.GetParDescs("General"))
            all += std::to_string(d.m_ParId) + "=" + d.m_Name + ";";
        return all;
    });
    call("get", [&] { return text(proxy.GetParVal(1)); });
    call("set", [&] { proxy.SetParVal(1, Variant(-0.25)); return std::string(); });
    call("set", [&] { proxy.SetParVal(5, Variant("Studio 2 <A&B>")); return std::string(); });
    call("set read-only", [&] { proxy.SetParVal(6, Variant(1)); return std::string(); });
    call("gets", [&] {
        std::string all;
        for (const ParIdValue& v : proxy.GetParVals({1, 5, 3}))
            all += std::to_string(v.m_ParId) + "=" + text(v.m_Value) + ";";
        return all;
    });
    call("sets", [&] {
        proxy.SetParVals({{2, Variant(0)}, {3, Variant(uint64_t(858000000))}});
        return std::string();
    });
    call("save", [&] { proxy.SaveCurrentSettingsAsStartupValues(); return std::string(); });
    call("detach", [&] { proxy.Detach(); return std::string(); });

    KyGlobalSvcClient global;
    answers.push_back("init " + std::to_string(global.InitClient()));
    int major = 0, minor = 0, patch = 0, build = 0;
    const NURVO_RESULT version = global.ServiceVersion(major, minor, patch, build);
    answers.push_back("version " + std::to_string(version) + " " + std::to_string(major) + "." +
                      std::to_string(minor) + "." + std::to_string(patch) + "." + std::to_string(build));
    answers.push_back("state " + std::to_string(global.SetDeviceState("Orb-2144/0", true)));
    answers.push_back("close " + std::to_string(global.CloseClient()));
    return answers;
}

// What the calls answer.
inline const char* const kServicesSessionAnswers[] = {
    "attach ",
    "groups General;Advanced;",
    "descs 1=Gain;2=Channel;4=Enabled;5=Label;",
    "get 1:1.500000",
    "set ",
    "set ",
    "set read-only failure 22",
    "gets 1=1:-0.250000;5=5:Studio 2 <A&B>;3=3:474000000;",
    "sets ",
    "save ",
    "detach ",
    "init 0",
    "version 0 3.2.0.0",
    "state 0",
    "close 0",
};

// The transcript, as the Linux stand-in writes it.
inline const char* const kServicesSessionLines[] = {
    "ServicesPipe\t8\t1\t",
    "ServicesPipe\t364\t2\t<Attach Serial=\"4712345678901\" Port=\"1\" Instance=\"0\" ServiceType=\"7\" Exclusive=\"true\"/>\\r\\n",
    "ServicesPipe\t8\t4\t",
    "ServicesPipe\t120\t5\t<GroupName Val=\"General\"/>\\r\\n",
    "ServicesPipe\t80\t6\t<ParId Val=\"1\"/>\\r\\n",
    "ServicesPipe\t204\t7\t<SetParVal Id=\"1\" ParId=\"1\" VT=\"1\" VV=\"-0.25\"/>\\r\\n",
    "ServicesPipe\t280\t7\t<SetParVal Id=\"1\" ParId=\"5\" VT=\"5\" VV=\"Studio 2 &lt;A&amp;B&gt;\"/>\\r\\n",
    "ServicesPipe\t188\t7\t<SetParVal Id=\"1\" ParId=\"6\" VT=\"2\" VV=\"1\"/>\\r\\n",
    "ServicesPipe\t292\t8\t<ParIds Cnt=\"3\">\\r\\n<I Val=\"1\"/>\\r\\n<I Val=\"5\"/>\\r\\n<I Val=\"3\"/>\\r\\n</ParIds>\\r\\n",
    "ServicesPipe\t620\t9\t<SetParVals Id=\"1\">\\r\\n<ParIdVals Cnt=\"2\">\\r\\n<ParIdVal ParId=\"2\" VT=\"2\" VV=\"0\"/>\\r\\n<ParIdVal ParId=\"3\" VT=\"3\" VV=\"858000000\"/>\\r\\n</ParIdVals>\\r\\n</SetParVals>\\r\\n",
    "ServicesPipe\t68\t10\t<Id Val=\"1\"/>\\r\\n",
    "ServicesPipe\t68\t3\t<Id Val=\"1\"/>\\r\\n",
    "ServicesPipe\t4\t0\t",
    "KyGlobalRecvPipe\t4\t0",
    "KyGlobalRecvPipe\t4\t0",
    "KyGlobalRecvPipe\t268\t1\tOrb-2144/0\t1",
    "KyGlobalRecvPipe\t4\t-1",
};

// The lines of a transcript pipe by pipe, each pipe's in their order (the
// stand-in serves the pipes on threads of their own, so the order between
// pipes is not the calls').
inline std::vector<std::string> ServicesSessionByPipe(const std::vector<std::string>& lines)
{
    std::vector<std::string> sorted = lines;
    std::stable_sort(sorted.begin(), sorted.end(), [](const std::string& a, const std::string& b) {
        return a.substr(0, a.find('\t')) < b.substr(0, b.find('\t'));
    });
    return sorted;
}

// A transcript line of kServicesSessionLines as this build's stand-in
// writes it.
inline std::string ServicesSessionLine(const std::string& linuxLine)
{
    const std::string pipe = "ServicesPipe\t";
    if (sizeof(wchar_t) == 4 || linuxLine.compare(0, pipe.size(), pipe) != 0)
        return linuxLine;
    const size_t end = linuxLine.find('\t', pipe.size());
    const int length = std::atoi(linuxLine.substr(pipe.size(), end - pipe.size()).c_str());
    const int here = length > 4 ? 4 + (length - 4) / 4 * static_cast<int>(sizeof(wchar_t)) : length;
    return pipe + std::to_string(here) + linuxLine.substr(end);
}

#endif // NURVO_SERVICES_TESTS_SERVICESSESSION_H
