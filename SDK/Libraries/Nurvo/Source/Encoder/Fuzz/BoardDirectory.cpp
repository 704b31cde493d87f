// The encoder board's directory and the size words of the structures it
// lists, as discovery takes them: the bytes are the board's, not ours.
// Nothing read may crash; the structures taken are of known tags within
// their instance counts, and each is built only from a size word that can
// hold its header.
//
// Input: the directory's bytes (cut or zero-filled to its size), then for
// each structure it lists a size word and configuration words.
#include "Encoder/VexorEncControl.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<unsigned char> dir(VexorEncControl::DirectorySize, 0);
    const size_t head = std::min<size_t>(size, dir.size());
    std::memcpy(dir.data(), data, head);
    VexorEncControl::Directory d;
    if (!VexorEncControl::ParseDirectory(dir.data(), d))
        return 0;
    if (d.m_Structs.size() > 64 * 8)
        std::abort();
    const uint8_t* p = data + head;
    size_t left = size - head;
    auto word = [&p, &left]() {
        uint32_t w = 0;
        for (int i = 0; i < 4; ++i)
            w = (w << 8) | (left > 0 ? (--left, *p++) : 0);
        return w;
    };
    VexorConfig config;
    for (const VexorEncControl::Directory::Entry& e : d.m_Structs)
    {
        const VexorStructDescrBase* descr = VexorStructDescrBase::Id2StructDescr(e.m_Id);
        if (descr == nullptr || e.m_Id.Index() >= 8 ||
            (e.m_Role != VexorEncControl::Directory::CONFIG && e.m_Id.Index() != 0))
            std::abort();
        const uint32_t sizeWord = word();
        if (!VexorEncControl::IsTakenSizeWord(e.m_Id, sizeWord))
            continue;
        VexorStructure* s = config.AddStruct(e.m_Id, sizeWord, e.m_Address);
        if (s->NumConfigBytes() != static_cast<int>(sizeWord & 0xFFFFu) || s->NumConfigBytes() > 1024)
            std::abort();
        std::vector<unsigned> words(static_cast<size_t>(s->NumConfigBytes()) / 4);
        for (unsigned& w : words)
            w = word();
        s->SetConfigData(words.data(), s->NumConfigBytes());
        s->FieldsAsString(true);
    }
    config.ConfigAsString();
    return 0;
}
