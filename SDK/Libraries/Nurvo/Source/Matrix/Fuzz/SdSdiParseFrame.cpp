// Feeds arbitrary symbols to the SD-SDI frame parser: a black frame of the
// standard and form that the first byte picks gets the rest of the input
// written over it from a place the next four bytes pick. Every packet of the
// table, a few active lines, both fields' active video into a small buffer and
// the audio of every DID found are then read. The frame is allocated to its exact size, so the sanitizers catch a
// read past it.
#include "Nurvo.h"
#include "Matrix/KySdiUtility.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 5)
        return 0;
    const int format = data[0] & 3;
    const int flags = 0x01 | ((data[0] & 1) != 0 ? 0x08 : 0x10) | ((data[0] & 2) != 0 ? 0x20 : 0x40);
    const int options = (flags & 0x20) != 0 ? 1 : 1 + (data[0] >> 2) % 3;
    uint32_t at = 0;
    std::memcpy(&at, data + 1, 4);
    data += 5;
    size -= 5;

    static KySdi sdi;
    // The black frames of the four formats, made once.
    static std::vector<uint8_t> blacks[4];
    std::vector<uint8_t>& black = blacks[format];
    if (black.empty())
    {
        int size = KySdiUtility::GetFrameSizeBytes(flags);
        std::vector<unsigned int> words(static_cast<size_t>(size) / 4 + 1);
        if (sdi.CreateBlackFrame(words.data(), size, flags) != NURVO_OK)
            __builtin_trap();
        black.assign(reinterpret_cast<uint8_t*>(words.data()),
                     reinterpret_cast<uint8_t*>(words.data()) + KySdiUtility::GetFrameSizeBytes(flags));
    }
    const int bytes = static_cast<int>(black.size());
    // An exact copy of the frame's bytes.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[static_cast<size_t>(bytes)]);
    std::memcpy(exact.get(), black.data(), static_cast<size_t>(bytes));
    const size_t offset = at % static_cast<uint32_t>(bytes);
    std::memcpy(exact.get() + offset, data, std::min(size, static_cast<size_t>(bytes) - offset));

    const unsigned int* words = reinterpret_cast<const unsigned int*>(exact.get());
    KySdiTocEntry* toc = nullptr;
    int entries = 0;
    sdi.ParseFrame(words, bytes, flags, options, toc, entries);
    if (sdi.GetTableOfContents(toc, entries) != NURVO_OK)
        return 0;
    std::vector<unsigned short> buffer(4 * 720);
    std::vector<int> dids;
    int lines = 0;
    for (int i = 0; i < entries; i++)
    {
        int capacity = static_cast<int>(buffer.size());
        // Active lines are all alike: a few of them.
        if (toc[i].m_EntryType == 1)
        {
            if (lines++ < 4)
                sdi.GetActiveVideo(toc[i], buffer.data(), capacity);
        }
        else
        {
            sdi.GetAncillaryData(toc[i], buffer.data(), capacity);
            if (std::find(dids.begin(), dids.end(), toc[i].m_Did) == dids.end())
                dids.push_back(toc[i].m_Did);
        }
    }
    // Room for three lines of a field: the fourth answers at once.
    for (int field : {1, 2})
    {
        int capacity = 3 * 720;
        sdi.GetActiveVideo(buffer.data(), capacity, field, -1);
    }
    for (int did : dids)
    {
        int mask = 0xF;
        int capacity = static_cast<int>(buffer.size());
        sdi.GetAudio(did, mask, reinterpret_cast<short*>(buffer.data()), capacity);
    }
    return 0;
}
