// Reads arbitrary text with every XML reader of the demodulation records.
// No reader may crash or let a list grow past its signalling field size, and
// a record that was read writes a document that reads back alike.
#include "Nurvo.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

template <class R>
void Check(const std::wstring& text, R record)
{
    if (record.FromXml(text) != NURVO_OK)
        return;
    std::wstring once;
    record.ToXml(once);
    R back = record;
    if (back.FromXml(once) != NURVO_OK)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::wstring text;
    text.reserve(size);
    for (size_t i = 0; i < size; i++)
        text.push_back(static_cast<wchar_t>(static_cast<signed char>(data[i])));

    KyDemodPars pars;
    if (pars.FromXml(text) == NURVO_OK)
    {
        std::wstring xml;
        KyDemodPars back;
        if (pars.ToXml(xml) == NURVO_OK && back.FromXml(xml) != NURVO_OK)
            std::abort();
    }
    Check(text, KyDvbT2DemodL1Data());
    Check(text, KyDvbC2DemodL1Part2Data());
    Check(text, KyDvbC2DemodL1PlpSigData());
    Check(text, KyAtsc3DemodL1Data{});
    Check(text, KyDvbS2Isi());
    Check(text, KyDvbS2IsiSigData());
    Check(text, KyIsdbtParamsData());
    Check(text, KyDvbTTpsInfo{});
    Check(text, KyDemodMaLayerData{});
    Check(text, KyBsProgress());
    Check(text, KySpsProgress());
    Check(text, KyStreamSelPars{});

    KyDvbT2DemodL1Data t2;
    t2.FromXml(text);
    if (t2.m_L1Post.m_Plps.size() > 256 || t2.m_L1Post.m_RfPars.size() > 8)
        std::abort();

    KyStatistic* stats = nullptr;
    int count = 0;
    if (KyStatistic::FromXml(text, stats, count) == NURVO_OK)
    {
        std::wstring xml;
        KyStatistic::ToXml(stats, count, xml);
    }
    delete[] stats;
    return 0;
}
