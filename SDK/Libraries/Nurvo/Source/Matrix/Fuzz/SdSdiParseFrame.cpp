// Feeds arbitrary symbols to the SD-SDI frame parser: a black frame of the
// standard and form that the first byte picks gets the rest of the input
// written over it from a place the next four bytes pick. Every entry of the
// table, both fields' active video and the audio of every DID found are then
// read. The frame is allocated to its exact size, so the sanitizers catch a
// read past it.
#include "Nurvo.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 5)
        return 0;
    const int flags = 0x01 | ((data[0] & 1) != 0 ? 0x08 : 0x10) | ((data[0] & 2) != 0 ? 0x20 : 0x40);
    const int options = (flags & 0x20) != 0 ? 1 : 1 + (data[0] >> 2) % 3;
    uint32_t at = 0;
    std::memcpy(&at, data + 1, 4);
    data += 5;
    size -= 5;

    KySdi sdi;
    int bytes = (flags & 0x08) != 0 ? ((flags & 0x20) != 0 ? 1080000 : 1350000)
                                    : ((flags & 0x20) != 0 ? 900900 : 1126128);
    std::unique_ptr<unsigned int[]> frame(new unsigned int[static_cast<size_t>(bytes) / 4 + 1]);
    int written = bytes;
    if (sdi.CreateBlackFrame(frame.get(), written, flags) != NURVO_OK)
        __builtin_trap();
    // An exact copy of the frame's bytes.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[static_cast<size_t>(bytes)]);
    std::memcpy(exact.get(), frame.get(), static_cast<size_t>(bytes));
    const size_t offset = at % static_cast<uint32_t>(bytes);
    std::memcpy(exact.get() + offset, data, std::min(size, static_cast<size_t>(bytes) - offset));

    const unsigned int* words = reinterpret_cast<const unsigned int*>(exact.get());
    KySdiTocEntry* toc = nullptr;
    int entries = 0;
    sdi.ParseFrame(words, bytes, flags, options, toc, entries);
    if (sdi.GetTableOfContents(toc, entries) != NURVO_OK)
        return 0;
    std::vector<unsigned short> buffer(289 * 720);
    std::vector<int> dids;
    for (int i = 0; i < entries; i++)
    {
        int capacity = static_cast<int>(buffer.size());
        if (toc[i].m_EntryType == 1)
            sdi.GetActiveVideo(toc[i], buffer.data(), capacity);
        else
        {
            sdi.GetAncillaryData(toc[i], buffer.data(), capacity);
            if (std::find(dids.begin(), dids.end(), toc[i].m_Did) == dids.end())
                dids.push_back(toc[i].m_Did);
        }
    }
    for (int field : {1, 2})
    {
        int capacity = static_cast<int>(buffer.size());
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
