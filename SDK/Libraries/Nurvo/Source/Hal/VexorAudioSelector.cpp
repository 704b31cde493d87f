/*
 * Reads the 12 V presence and reads or writes eight audio selections packed into one register.
 * Init must come first to create the register access; without it reads give their fallback values
 * and writes do nothing, still with NURVO_OK.
 */
#include "Hal/VexorAudioSelector.h"

#include <new>

namespace {

// The fields of the serial-control block that the selector uses: identity,
// version, the 12 V presence and the eight audio selections of register 12.
const _KyFwField FwbEncVexorSerCtrl[] = {
    FWB_BLOCK_ID,
    FWB_BLOCK_VERSION,
    {8, 0, 1, 0, FWB_READ_ONLY},
    {12, 8, 3, 0, FWB_READ_WRITE},
    {12, 11, 3, 0, FWB_READ_WRITE},
    {12, 14, 3, 0, FWB_READ_WRITE},
    {12, 17, 3, 0, FWB_READ_WRITE},
    {12, 20, 3, 0, FWB_READ_WRITE},
    {12, 23, 3, 0, FWB_READ_WRITE},
    {12, 26, 3, 0, FWB_READ_WRITE},
    {12, 29, 3, 0, FWB_READ_WRITE},
};
// Row numbers in the table above, to be adjusted when rows are added or moved. Input 7 uses row 3
// + 7 = 10, bits 29 to 31 of register 12.
constexpr int PowerPresent = 2;
constexpr int FirstSelection = 3;

} // namespace

void VexorAudioSelector::Init(IKyHal* hal, int port)
{
    m_pAccess.reset(new (std::nothrow) BlockRegAccess(BlockBaseOfPort(hal, port, "REGISTERS_FWB"), hal));
}

NURVO_RESULT VexorAudioSelector::Get12VPrecense(bool& present)
{
    // Set first, so that a missing access or a failed read leaves false.
    present = false;
    uint32_t field = 0;
    if (m_pAccess && m_pAccess->Hal() != nullptr &&
        !NurvoFailed(m_pAccess->Read(FwbEncVexorSerCtrl[PowerPresent], field)))
        present = field == 1;
    return NURVO_OK;
}

NURVO_RESULT VexorAudioSelector::GetAudioSelection(std::vector<int>& selection)
{
    // The caller sizes the vector beforehand; it is filled in place and never resized.
    if (selection.size() != NumSelections)
        return NURVO_E_INVALID_ARG;
    for (int i = 0; i < NumSelections; ++i)
    {
        uint32_t field = 0;
        // Each input is read on its own, so one failure marks only that input with -1.
        bool read = m_pAccess && m_pAccess->Hal() != nullptr &&
                    !NurvoFailed(m_pAccess->Read(FwbEncVexorSerCtrl[FirstSelection + i], field));
        selection[static_cast<size_t>(i)] = read ? static_cast<int>(field) : -1;
    }
    return NURVO_OK;
}

NURVO_RESULT VexorAudioSelector::SetAudioSelection(std::vector<int>& selection)
{
    if (selection.size() != NumSelections)
        return NURVO_E_INVALID_ARG;
    // The result of each write is dropped, and a failed one does not stop the later inputs.
    if (m_pAccess && m_pAccess->Hal() != nullptr)
        for (int i = 0; i < NumSelections; ++i)
            m_pAccess->Write(FwbEncVexorSerCtrl[FirstSelection + i],
                             static_cast<uint32_t>(selection[static_cast<size_t>(i)]));
    return NURVO_OK;
}
