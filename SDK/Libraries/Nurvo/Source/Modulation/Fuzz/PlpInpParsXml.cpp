// Reads arbitrary text as the XML forms of a PLP input and a virtual output.
// The SDT loop never grows past its 168 bytes, and a record that was read
// writes a document that reads back to an equal record.
#include "Nurvo.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::wstring text;
    text.reserve(size);
    for (size_t i = 0; i < size; i++)
        text.push_back(static_cast<wchar_t>(static_cast<signed char>(data[i])));

    KyPlpInpPars input;
    NURVO_RESULT r = input.FromXml(text, L"P");
    if (input.m_BigTsSplit.m_SdtLoopDataLen < 0 || input.m_BigTsSplit.m_SdtLoopDataLen > 168)
        std::abort();
    if (r == NURVO_OK)
    {
        std::wstring xml;
        if (input.ToXml(L"P", xml) != NURVO_OK)
            std::abort();
        KyPlpInpPars back;
        if (back.FromXml(xml, L"P") != NURVO_OK || back != input)
            std::abort();
    }

    KyVirtualOutPars output;
    if (output.FromXml(text, L"V") == NURVO_OK)
    {
        std::wstring xml;
        KyVirtualOutPars back;
        if (output.ToXml(L"V", xml) != NURVO_OK || back.FromXml(xml, L"V") != NURVO_OK)
            std::abort();
        if (back.m_Enabled != output.m_Enabled || back.m_DataType != output.m_DataType)
            std::abort();
    }
    return 0;
}
