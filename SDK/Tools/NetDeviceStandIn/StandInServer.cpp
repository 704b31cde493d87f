/*
 * Serves the SOAP side of the simulated devices: two gSOAP listeners per device, one for the
 * device port and one for the service port, each with its own thread. Listen() must come before
 * Describe() and Start(), which work on the listeners it made. A request passes through
 * CaptureRecv(), which keeps its raw bytes, and Before() logs them and applies the hooks scripted
 * for the operation, while Result() can replace a result code. Control() sets those hooks from
 * command lines; m_Lock guards them and the log between the threads.
 */
#include "StandInServer.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "Soap/ZepNamespaces.h"
#include "NurvoSoapH.h"

namespace {

// Stands in for gSOAP's receive function and calls the one saved in m_Recv, so the listener has
// the request as it came over the wire. At the end of input or on an error n is 0 and nothing is
// appended.
size_t CaptureRecv(struct soap* soap, char* buf, size_t len)
{
    StandInListener* l = static_cast<StandInListener*>(soap->user);
    size_t n = l->m_Recv(soap, buf, len);
    l->m_Request.append(buf, n);
    return n;
}

bool SendAll(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size())
    {
        // send() may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed
        // connection into an error return instead of a SIGPIPE that would end the process.
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Operations that start with "KyManuf:" or "KyDbg:" belong to the service port, all others to the
// device port; rfind() at position 0 tests the start of the name only.
bool ServedOn(const char* op, bool servicePort)
{
    const std::string name(op);
    const bool service = name.rfind("KyManuf:", 0) == 0 || name.rfind("KyDbg:", 0) == 0;
    return service == servicePort;
}

} // namespace

// Holds a reference only, so the device list must outlive the server.
StandInServer::StandInServer(std::vector<std::unique_ptr<StandInDevice>>& devices)
    : m_Devices(devices)
{
}

StandInServer::~StandInServer()
{
    if (m_Log != nullptr)
        fclose(m_Log);
}

// An existing file is emptied. m_Log is set without the lock, so call this before Start().
bool StandInServer::OpenLog(const std::string& path, std::string& error)
{
    m_Log = fopen(path.c_str(), "wb");
    if (m_Log == nullptr)
    {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

// Adds the device listener, then the service listener, for each device; Describe() relies on that
// order. On failure the listeners made so far stay in the list.
bool StandInServer::Listen(int devicePort, int servicePort, std::string& error)
{
    for (auto& device : m_Devices)
    {
        for (int service = 0; service < 2; service++)
        {
            auto l = std::make_unique<StandInListener>();
            l->m_Server = this;
            l->m_Device = device.get();
            l->m_ServicePort = service != 0;
            l->m_Soap = soap_new();
            struct soap* s = l->m_Soap;
            soap_set_namespaces(s, NurvoSoap::NamespaceZepAllPorts);
            s->bind_flags = SO_REUSEADDR;
            s->recv_timeout = 10;
            s->send_timeout = 10;
            s->user = l.get();
            // Saved before it is replaced, as CaptureRecv() would otherwise call itself.
            l->m_Recv = s->frecv;
            s->frecv = CaptureRecv;
            const int port = service ? servicePort : devicePort;
            if (!soap_valid_socket(soap_bind(s, device->Ip().c_str(), port, 16)))
            {
                error = "cannot listen on " + device->Ip() + ":" + std::to_string(port);
                return false;
            }
            // Asks for the port really bound, which differs from the requested one when that is 0.
            // The IPv6 structure is large enough for either address family.
            sockaddr_in6 addr = {};
            socklen_t len = sizeof addr;
            getsockname(s->master, reinterpret_cast<sockaddr*>(&addr), &len);
            l->m_Port = ntohs(addr.sin6_port);  // same offset in sockaddr_in
            m_Listeners.push_back(std::move(l));
        }
    }
    return true;
}

std::vector<std::string> StandInServer::Describe() const
{
    std::vector<std::string> lines;
    // Steps through the pairs: the even entry has the device port, the next one the service port.
    for (size_t i = 0; i + 1 < m_Listeners.size(); i += 2)
        lines.push_back("LISTEN " + m_Listeners[i]->m_Device->Name() + " " +
                        m_Listeners[i]->m_Device->Ip() + " " + std::to_string(m_Listeners[i]->m_Port) +
                        " " + std::to_string(m_Listeners[i + 1]->m_Port));
    return lines;
}

void StandInServer::Start()
{
    for (auto& l : m_Listeners)
    {
        StandInListener* listener = l.get();
        l->m_Thread = std::thread([this, listener] { Serve(*listener); });
        // Nothing waits for these threads, and they use the server and its listeners by plain
        // pointer, so both must live as long as requests are served.
        l->m_Thread.detach();
    }
}

// Handles one connection at a time per listener, which is why m_Request and the soap context need
// no lock.
void StandInServer::Serve(StandInListener& l)
{
    struct soap* s = l.m_Soap;
    for (;;)
    {
        if (!soap_valid_socket(soap_accept(s)))
        {
            // Out of descriptors or the like: back off instead of spinning.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        m_Accepts++;
        l.m_Request.clear();
        NurvoSoap::soap_serve(s);
        // gSOAP wants its C++ objects destroyed before soap_end() frees the remaining data. The
        // socket is then closed even if the client asked to keep it alive.
        soap_destroy(s);
        soap_end(s);
        soap_force_closesock(s);
    }
}

// An entry for the operation itself wins over "*". The pointer leads into the map, so it may be
// used only while m_Lock is held.
template <class T>
const T* StandInServer::Lookup(const std::map<std::string, T>& map, const std::string& op)
{
    auto it = map.find(op);
    if (it == map.end())
        it = map.find("*");
    return it == map.end() ? nullptr : &it->second;
}

// Returns SOAP_OK when the operation should go on as normal; any other value is for the caller to
// return. The hooks are copied under the lock and applied after it, so a delay holds up neither
// other listeners nor control lines.
int StandInServer::Before(struct soap* soap, const char* op)
{
    StandInListener* l = static_cast<StandInListener*>(soap->user);
    int delayMs = 0;
    bool drop = false, fault = false;
    std::string reply;
    bool replay = false;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (m_Log != nullptr)
        {
            // The byte count lets a reader of the log find the end of a request that has line
            // breaks of its own.
            fprintf(m_Log, "=== %s %s:%d %zu\n", op, l->m_Device->Ip().c_str(), l->m_Port,
                    l->m_Request.size());
            fwrite(l->m_Request.data(), 1, l->m_Request.size(), m_Log);
            fputc('\n', m_Log);
            fflush(m_Log);
        }
        if (const int* d = Lookup(m_Hooks.m_Delays, op))
            delayMs = *d;
        drop = m_Hooks.m_Drops.count(op) || m_Hooks.m_Drops.count("*");
        fault = m_Hooks.m_Faults.count(op) || m_Hooks.m_Faults.count("*");
        if (const std::string* r = Lookup(m_Hooks.m_Replies, op))
        {
            reply = *r;
            // A separate flag, so that an empty reply file still counts as a reply.
            replay = true;
        }
    }
    // Tested after logging, so requests on the wrong port are in the log too, but no hook applies
    // to them.
    if (!ServedOn(op, l->m_ServicePort))
        return soap_sender_fault(soap, "Operation not served on this port", nullptr);
    // Goes with any of the other hooks. Of those, a drop comes before a fault and a fault before a
    // reply.
    if (delayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    if (drop)
    {
        ::shutdown(soap->socket, SHUT_RDWR);
        soap->keep_alive = 0;
        // Makes gSOAP end the request without a response of its own.
        return SOAP_STOP;
    }
    if (fault)
        return soap_receiver_fault(soap, "Scripted fault", "the test asked for it");
    if (replay)
    {
        std::ostringstream head;
        head << "HTTP/1.1 200 OK\r\nContent-Type: application/soap+xml; charset=utf-8\r\n"
             << "Content-Length: " << reply.size() << "\r\nConnection: close\r\n\r\n";
        // The file supplies only the body; the HTTP header is made here to match its size. Closing
        // the write side then shows the client the end of the answer.
        SendAll(soap->socket, head.str() + reply);
        ::shutdown(soap->socket, SHUT_WR);
        soap->keep_alive = 0;
        return SOAP_STOP;
    }
    return SOAP_OK;
}

uint64_t StandInServer::Result(const char* op, uint64_t result)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    const uint64_t* r = Lookup(m_Hooks.m_Results, op);
    // Tests the pointer, not the value, so a scripted result of 0 is used as well.
    return r ? *r : result;
}

// Commands without an operation are dealt with first; what remains needs an operation name, or "*"
// for all, as its second word.
std::string StandInServer::Control(const std::string& line)
{
    std::istringstream in(line);
    std::string cmd, op;
    in >> cmd;
    std::lock_guard<std::mutex> lock(m_Lock);
    if (cmd == "accepts")
        return "accepts " + std::to_string(m_Accepts.load());
    if (cmd == "flashes" || cmd == "upload" || cmd == "attached")
    {
        std::string name;
        in >> name;
        for (auto& device : m_Devices)
        {
            // Without a name the first device answers.
            if (!name.empty() && device->Name() != name)
                continue;
            return cmd == "flashes" ? device->Flashes()
                 : cmd == "upload"  ? device->LastUpload()
                                    : device->Attachments();
        }
        return "ERROR no device " + name;
    }
    if (cmd == "scan")
    {
        int polls = -1;
        std::string name;
        if (!(in >> polls) || polls < 0)
            return "ERROR scan needs a number of polls";
        in >> name;
        for (auto& device : m_Devices)
        {
            if (!name.empty() && device->Name() != name)
                continue;
            device->SetScanPolls(polls);
            return "OK";
        }
        return "ERROR no device " + name;
    }
    if (cmd == "channel")
    {
        int port = 0;
        std::string direction, name;
        if (!(in >> port >> direction) || (direction != "input" && direction != "output"))
            return "ERROR channel needs a port and input or output";
        in >> name;
        for (auto& device : m_Devices)
        {
            if (!name.empty() && device->Name() != name)
                continue;
            std::map<std::string, int64_t> values;
            if (!device->ChannelSettings(port, direction == "output", values))
                return "ERROR not attached";
            std::string answer = "channel";
            for (const auto& v : values)
                answer += " " + v.first + "=" + std::to_string(v.second);
            return answer;
        }
        return "ERROR no device " + name;
    }
    if (cmd == "clear")
    {
        // Removes all scripted hooks at once; scan polls belong to the devices and stay as set.
        m_Hooks = Hooks();
        return "OK";
    }
    if (!(in >> op))
        return "ERROR missing operation";
    if (cmd == "result")
    {
        unsigned long long value;
        if (!(in >> value))
            return "ERROR result needs a number";
        m_Hooks.m_Results[op] = value;
    }
    else if (cmd == "delay")
    {
        int ms;
        if (!(in >> ms) || ms < 0)
            return "ERROR delay needs milliseconds";
        m_Hooks.m_Delays[op] = ms;
    }
    else if (cmd == "drop")
        m_Hooks.m_Drops.insert(op);
    else if (cmd == "fault")
        m_Hooks.m_Faults.insert(op);
    else if (cmd == "reply")
    {
        std::string path;
        // Takes the rest of the line, so the path may contain blanks.
        std::getline(in >> std::ws, path);
        std::ifstream f(path, std::ios::binary);
        if (!f)
            return "ERROR cannot read " + path;
        std::ostringstream body;
        body << f.rdbuf();
        // Holds the content, not the path: later changes to the file have no effect until the
        // command is given again.
        m_Hooks.m_Replies[op] = body.str();
    }
    else
        return "ERROR unknown command " + cmd;
    return "OK";
}
