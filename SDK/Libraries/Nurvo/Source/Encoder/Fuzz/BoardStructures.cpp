// Structures as the encoder board reports them: size words, configuration
// and status bytes and the directory's date text are the board's, not ours.
// Nothing read may crash, and a structure is only ever built from a size
// word that can hold its header.
#include "Encoder/VexorEncControl.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <list>
#include <vector>

namespace {

const char* const Tags[] = {"AAC", "AC3", "AE3", "MPA", "AEN", "ACP", "DMD", "VEN", "264",
                            "MP2", "VCP", "SYS", "TMX", "TPG", "TPD", "CNL", "HW0", "XYZ"};

uint32_t Word(const uint8_t*& p, size_t& left)
{
    uint32_t w = 0;
    for (int i = 0; i < 4; ++i)
        w = (w << 8) | (left > 0 ? (--left, *p++) : 0);
    return w;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    VexorEncControl::BuildStamp(reinterpret_cast<const char*>(data), static_cast<int>(std::min<size_t>(size, 16)));
    const uint8_t* p = data;
    size_t left = size;
    VexorConfig a, b;
    while (left >= 8)
    {
        const VexorStructId id(Tags[*p % (sizeof(Tags) / sizeof(Tags[0]))], p[1] % 10);
        p += 2;
        left -= 2;
        const uint32_t sizeWord = Word(p, left);
        if (!VexorStructure::IsValidSizeWord(id, sizeWord) || (sizeWord & 0xFFFFu) > 1024)
            continue;
        VexorStructure* s = (left & 1) ? a.AddStruct(id, sizeWord, 0) : b.AddStruct(id, sizeWord, 0);
        std::vector<unsigned> config(static_cast<size_t>(s->NumConfigBytes()) / 4);
        for (unsigned& w : config)
            w = Word(p, left);
        s->SetConfigData(config.data(), s->NumConfigBytes());
        std::vector<unsigned> status(static_cast<size_t>(s->NumStatusBytes()) / 4 + 1);
        for (unsigned& w : status)
            w = Word(p, left);
        s->SetStatusData(status.data(), s->NumStatusBytes());
        if (s->NumConfigBytes() < 12 || s->Id() != id)
            std::abort();
        s->FieldsAsString(false);
        s->ConfigAsString();
        s->DifferenceAsString(VexorStructure(id, sizeWord, 0));
        s->VerifySettings(VexorStructure(id, sizeWord, 0));
    }
    a.ConfigAsString();
    std::list<VexorStructId> ids;
    VexorConfig c = a;
    a.DetermineDifference(c, ids);
    return 0;
}
