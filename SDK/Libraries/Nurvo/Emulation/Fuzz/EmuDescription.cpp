// The emulated cards' description reader: any text gives a description or a
// message, never a crash.
#include "Core/EmuDescription.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Built with an explicit size, so zero bytes in the input stay part of the text.
    std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<EmuCardDesc> cards;
    std::string error;
    if (!EmuParseDescription(text, cards, error))
        return 0;
    for (const EmuCardDesc& card : cards)
    {
        // The pointers refer into the parsed cards, which must not change while they are used.
        std::vector<const EmuSection*> sections = {&card.m_Card};
        for (const EmuSection& part : card.m_Parts)
            sections.push_back(&part);
        for (const EmuSection* section : sections)
            for (const EmuEntry& entry : section->m_Entries)
            {
                // Every value goes through every reader, whatever type its key is meant to have.
                // Failed conversions are expected, so the results are ignored.
                int64_t wide = 0;
                int narrow = 0;
                bool flag = false;
                std::vector<int64_t> values;
                section->GetInt(entry.m_Key.c_str(), wide, error);
                section->GetInt(entry.m_Key.c_str(), narrow, error);
                section->GetBool(entry.m_Key.c_str(), flag, error);
                EmuParseInts(entry.m_Value, values);
            }
    }
    return 0;
}
