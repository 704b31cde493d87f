// Reads arbitrary documents with the readers of the service values and the
// PTP list, and arbitrary bytes as a services-pipe reply. The first byte
// picks the reader; every further byte becomes one wide unit, widened as a
// signed char. A document that reads must write a text that reads back to
// the same text.
#include "Services/SrvcsClient.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

// Writing what was read, reading that and writing it again gives the same
// text: the written form is stable after one pass.
template <class Read, class Write>
void CheckStable(const std::wstring& text, Read read, Write write)
{
    const std::wstring first = write(read(text));
    Check(write(read(first)) == first);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    std::wstring text;
    for (size_t i = 1; i < size; i++)
        text += static_cast<wchar_t>(static_cast<signed char>(data[i]));

    using namespace Service;
    try
    {
        switch (data[0] % 7)
        {
        case 0:
            CheckStable(text, [](const std::wstring& t) { return VectorParDescFromXml(t, L"D"); },
                        [](const std::vector<ParDesc>& v) { return VectorParDescToXml(L"D", v); });
            break;
        case 1:
            CheckStable(text,
                        [](const std::wstring& t) { return VectorParIdValueFromXml(t, L"L"); },
                        [](const std::vector<ParIdValue>& v) {
                            return VectorParIdValueToXml(L"L", v);
                        });
            break;
        case 2:
            CheckStable(text,
                        [](const std::wstring& t) { return VectorParNameValueFromXml(t, L"L"); },
                        [](const std::vector<ParNameValue>& v) {
                            return VectorParStringValueToXml(L"L", v);
                        });
            break;
        case 3:
            CheckStable(text, [](const std::wstring& t) { return VectorStringFromXml(t, L"L"); },
                        [](const std::vector<std::string>& v) { return VectorStringToXml(L"L", v); });
            CheckStable(text, [](const std::wstring& t) { return VectorIntFromXml(t, L"L"); },
                        [](const std::vector<int>& v) { return VectorIntToXml(L"L", v); });
            break;
        case 4:
            CheckStable(text, [](const std::wstring& t) { return Ptp::VectorMasterInfoFromXml(t, L"V"); },
                        [](const std::vector<Ptp::MasterInfo>& v) {
                            return Ptp::VectorMasterInfoToXml(L"V", v);
                        });
            break;
        case 5:
            CheckStable(text, [](const std::wstring& t) { return VariantParFromXml(t, L"V", false); },
                        [](const Variant& v) { return VariantParToXml(L"V", v); });
            break;
        default:
        {
            const std::vector<uint8_t> reply(data + 1, data + size);
            XmlFromGenericResponse(static_cast<int>(reply.size()),
                                   reinterpret_cast<const SrvcsGenericResult*>(reply.data()));
            break;
        }
        }
    }
    catch (const Exc&)
    {
    }
    catch (const std::invalid_argument&)
    {
    }
    catch (const std::out_of_range&)
    {
    }
    return 0;
}
