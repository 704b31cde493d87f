/*
 * Keeps a table of faults keyed by call name, plus one field name, which the inject functions
 * write and Fault and FaultField read. One mutex guards both.
 */
#include "Faults.h"

#include "dvbmd.h"

#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace {

std::mutex& Lock()
{
    static std::mutex lock;
    return lock;
}

std::map<std::string, std::pair<int, int>>& Table()
{
    static std::map<std::string, std::pair<int, int>> table;
    return table;
}

std::string& Field()
{
    static std::string field;
    return field;
}

} // namespace

const char* dvbmd::FaultField()
{
    std::lock_guard<std::mutex> guard(Lock());
    // The text is copied so that the returned pointer stays usable after the lock is released; it
    // holds until the same thread calls again.
    static thread_local std::string copy;
    copy = Field();
    return copy.c_str();
}

int dvbmd::Fault(const char* call, int& answer)
{
    std::lock_guard<std::mutex> guard(Lock());
    auto it = Table().find(call);
    if (it == Table().end())
        return FAULT_NONE;
    // Written for any kind of fault found, and left alone when there is none.
    answer = it->second.second;
    return it->second.first;
}

extern "C" void dvbmd_inject_fault(const char* call, int kind, int answer)
{
    std::lock_guard<std::mutex> guard(Lock());
    if (call == nullptr)
    {
        Table().clear();
        return;
    }
    if (kind == dvbmd::FAULT_NONE)
        Table().erase(call);
    else
        Table()[call] = {kind, answer};
}

extern "C" void dvbmd_inject_field_fault(const char* field)
{
    {
        // The inner block ends the lock before dvbmd_inject_fault takes the same non-recursive
        // mutex.
        std::lock_guard<std::mutex> guard(Lock());
        Field() = field != nullptr ? field : "";
    }
    dvbmd_inject_fault("atsc3", field != nullptr ? dvbmd::FAULT_NEGATIVE : dvbmd::FAULT_NONE, 0);
}
