// The shared-list reader on an arbitrary block: whatever the service wrote,
// a walk reads only whole entries inside the block and ends.
//
// Input: the start of the block (header and entries); the rest stays zero.
#include "FakeZepService.h"

namespace {

FakeZepService* g_pService;
volatile unsigned g_Sink;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (g_pService == nullptr)
        g_pService = new FakeZepService();
    unsigned char* list = g_pService->List();
    memset(list, 0, NurvoService::ZepListEnum::ListSize);
    memcpy(list, data, size < NurvoService::ZepListEnum::ListSize ? size : NurvoService::ZepListEnum::ListSize);
    NurvoService::ZepListEnum reader;
    if (!reader.Init(false))
        return 0;
    NurvoService::ZepListEntry entry;
    int count = 0;
    while (reader.Next(entry))
    {
        g_Sink += static_cast<unsigned>(entry.m_Serial);
        if (++count > NurvoService::ZepListEnum::MaxEntries)
            abort();
    }
    g_Sink += reader.Changed(0) ? 1u : 0u;
    return 0;
}
