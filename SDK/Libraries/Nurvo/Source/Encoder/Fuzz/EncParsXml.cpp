// Reads arbitrary text as encoder parameters, whole records and single audio
// services. No reader may crash; a record that was read writes a document
// that reads back, and the checks, rates and the mapping onto the board's
// fields take whatever values it holds.
#include "Encoder/EncArgs.h"
#include "Hal/ModelTypes.h"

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

    KyEncPars pars(ModelTypes::ENCODER_MODEL_B);
    if (pars.FromXml(text) == NURVO_OK)
    {
        std::wstring xml;
        KyEncPars back(ModelTypes::ENCODER_MODEL_B);
        if (pars.ToXml(xml) != NURVO_OK || back.FromXml(xml) != NURVO_OK)
            std::abort();
    }
    // Partly read records too: every operation takes any member values.
    pars.CheckValidity(false);
    pars.MinTsRate();
    pars.m_VidPars.TpRate(35);
    // The default record and its block are the same for every input.
    static const KyEncPars defaultPars(ModelTypes::ENCODER_MODEL_B);
    static EncArgs defaults(ModelTypes::ENCODER_MODEL_B);
    static const bool mapped = defaults.Map(defaultPars, -1, -1, -1, -1) == NURVO_OK;
    if (!mapped)
        std::abort();
    EncArgs args(pars.m_EncType);
    args.Map(pars, -1, -1, -1, -1);
    args.ComputeChangeLevel(defaults);
    bool seamless = false;
    KyEncPars::IsSeamless(defaultPars, pars, seamless);

    KyEncAudPars service(ModelTypes::ENCODER_MODEL_B);
    if (service.FromXml(text) == NURVO_OK)
    {
        std::wstring xml;
        KyEncAudPars back(ModelTypes::ENCODER_MODEL_B);
        if (service.ToXml(xml) != NURVO_OK || back.FromXml(xml) != NURVO_OK)
            std::abort();
    }
    service.CheckValidity(1);
    service.TpRate(25);
    return 0;
}
