/*
 * Plays a Jam image on the JTAG chain of a device and reports the outcome through callbacks and a
 * library result. EepromExecuteJtag serialises the callers, and Run fills the process-wide
 * g_KyJbi, takes the chain, checks the CRC and starts the player. The player calls back into the
 * hooks here, which turn clock cycles into register accesses and find the device in g_KyJbi, since
 * they get no context argument. They cannot report a failed access to the player either, so the
 * first one is kept in g_KyJbi until Outcome or the end of Run turns it into the result.
 */
#include "Programming/JtagProgramming.h"

#include "Device/IDevice.h"
#include "Programming/JbiPlayer.h"
#include "Xp/XpUtil.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>

// Run accepts interface 1 only for the types listed here, because it takes their control register
// and LED setting from this table.
const JtagLegacyModel JtagLegacyModels[2] = {
    {2110, 28, true},
    {2115, 60, false},
};
const int JtagRealTimeIspModel = 2135;

namespace {

// Bits of the control register. Word-wise shifts also put the number of bits to shift into bits 8
// and up, see ControlWord.
constexpr uint32_t CtrlTdo = 0x02;
constexpr uint32_t CtrlTms = 0x04;
constexpr uint32_t CtrlTck = 0x08;
constexpr uint32_t CtrlTdi = 0x10;
constexpr uint32_t CtrlEnable = 0x20;
constexpr uint32_t CtrlBusy = 0x40;

// Interface 1 replaces the control register by the one of its model.
constexpr uint32_t ControlRegister = 8;
constexpr uint32_t DataRegister = 28;

constexpr uint8_t OpWrite = 18;
constexpr uint8_t OpWriteRead = 24;
// The number of values in a record is held in one byte.
constexpr uint32_t MaxRecordValues = 255;
// Opcode, value count and a register offset of four bytes.
constexpr uint32_t RecordHeader = 6;

constexpr int MessageChars = 257;

// The run context: one per process, set up by a run and cleared when it
// releases the chain.
struct KyJbiContext
{
    IJtagDevice* m_pDevice = nullptr;
    int32_t m_CycleCount = 0;      // single cycles since the last LED change
    int32_t m_LedPhase = 0;        // 0 to 5
    int32_t m_ProgressCount = 0;   // single cycles since the phase began
    int32_t m_ExpectedCycles = 0;  // cycles the phase is expected to take
    // Used as a divisor, so it must not be zero.
    int32_t m_ReportStep = 1;      // progress every this many cycles
    int32_t m_StartPercent = 0;
    int32_t m_EndPercent = 0;
    bool m_ProgressActive = false;
    pKyMsgCallback m_pMsgCallback = nullptr;
    pKyProgressCallback m_pProgressCallback = nullptr;
    void* m_pContext = nullptr;
    // 1, 2 or 4 once Run has chosen.
    int m_Interface = 0;
    // Derived once per run.
    uint32_t m_ControlRegister = ControlRegister;
    bool m_WaitBusy = false;  // interface 4 on a PCI board
    bool m_DriveLed = true;
    bool m_Hung = false;      // the busy bit did not clear in time
    // The first register access of the run that failed: the chain did not
    // see the cycles the player counted, nor the player the chain's TDO.
    NURVO_RESULT m_IoFailure = NURVO_OK;
    const volatile std::sig_atomic_t* m_pStopFlag = nullptr;
};

KyJbiContext g_KyJbi;
std::mutex g_RunMutex;

// Keeps the first failure of a register access during the run.
NURVO_RESULT Io(NURVO_RESULT result)
{
    // Results from NURVO_E_ATTACHED upward count as failures here and in the rest of the code;
    // lower ones let the run go on.
    if (result >= NURVO_E_ATTACHED && g_KyJbi.m_IoFailure == NURVO_OK)
        g_KyJbi.m_IoFailure = result;
    return result;
}

bool StopRequested()
{
    return g_KyJbi.m_pStopFlag != nullptr && *g_KyJbi.m_pStopFlag != 0;
}

//-----------------------------------------------------------------------------
// Messages and progress

void JbiMsg(const wchar_t* text)
{
    if (g_KyJbi.m_pMsgCallback != nullptr)
        g_KyJbi.m_pMsgCallback(g_KyJbi.m_pContext, text);
}

// Widens each byte to one wide character.
void JbiMsg(const char* text)
{
    wchar_t wide[MessageChars + 1];
    // Longer texts are cut at MessageChars, which leaves room for the terminator. Going through
    // unsigned char keeps bytes above 127 positive: 0xE9 becomes 0x00E9 and is not sign-extended.
    int i = 0;
    for (; i < MessageChars && text[i] != '\0'; ++i)
        wide[i] = static_cast<wchar_t>(static_cast<unsigned char>(text[i]));
    wide[i] = L'\0';
    JbiMsg(wide);
}

void JbiProgress(int percentage)
{
    if (g_KyJbi.m_pProgressCallback != nullptr)
        g_KyJbi.m_pProgressCallback(g_KyJbi.m_pContext, percentage);
}

//-----------------------------------------------------------------------------
// Register access

bool IsLegacyModel(int typeNumber, const JtagLegacyModel*& model)
{
    // The model is set only when the type is found; otherwise the caller's pointer stays as it
    // was.
    for (const JtagLegacyModel& each : JtagLegacyModels)
        if (each.m_TypeNumber == typeNumber)
        {
            model = &each;
            return true;
        }
    return false;
}

// Waits until the busy bit of the control register is clear (interface 4 on
// PCI boards). A chain that stays busy is marked hung and not waited for
// again in this run.
bool WaitNotBusy()
{
    // Devices without the busy wait pass at once. A hung chain fails at once, so the thousands of
    // cycles that may follow do not each sit out the timeout.
    if (!g_KyJbi.m_WaitBusy || g_KyJbi.m_Hung)
        return !g_KyJbi.m_Hung;
    uint32_t start = XpUtil::GetTickCount();
    for (;;)
    {
        // A failing read ends the wait: the access that follows reports it.
        uint32_t value = 0;
        if (Io(g_KyJbi.m_pDevice->RegRead(ControlRegister, value)) >= NURVO_E_ATTACHED
            || (value & CtrlBusy) == 0)
            return true;
        // Time is judged only after a read that showed the bit set, so the register is read at
        // least once.
        if (XpUtil::GetTickCount() - start >= JtagBusyTimeoutMs)
        {
            // The hooks ignore the false returned here and carry on; the flag is what makes
            // Outcome refuse the run later.
            g_KyJbi.m_Hung = true;
            return false;
        }
    }
}

void SetLed(int mode)
{
    if (g_KyJbi.m_DriveLed)
        g_KyJbi.m_pDevice->LedControl(mode);
}

void JbiCloseHardware()
{
    // Needs a chain taken by OpenHardware. The enable bit is cleared by reading and writing back,
    // so the other bits keep their values, and nothing is written when the read failed. The device
    // pointer is dropped last because the LED call still needs it; no hook may run after this.
    WaitNotBusy();
    uint32_t value = 0;
    if (Io(g_KyJbi.m_pDevice->RegRead(g_KyJbi.m_ControlRegister, value)) < NURVO_E_ATTACHED)
        Io(g_KyJbi.m_pDevice->RegWrite(g_KyJbi.m_ControlRegister, value & ~CtrlEnable));
    SetLed(5);
    g_KyJbi.m_pDevice = nullptr;
}

//-----------------------------------------------------------------------------
// Hooks of the player

int jbi_jtag_io(int tms, int tdi, int readTdo)
{
    IJtagDevice& device = *g_KyJbi.m_pDevice;
    const uint32_t control = g_KyJbi.m_ControlRegister;
    WaitNotBusy();
    // Without a TDO read the word is built from the enable bit alone, which saves a register read
    // in each such cycle.
    uint32_t word = CtrlEnable;
    int tdo = 0;
    if (readTdo)
    {
        // TDO is sampled before the clock edge, as the player expects the bit from before the
        // cycle. The value read also becomes the base of the word written, so the other control
        // bits are carried over.
        Io(device.RegRead(control, word));
        tdo = (word & CtrlTdo) ? 1 : 0;
    }
    word = (word & ~(CtrlTms | CtrlTdi)) | (tms ? CtrlTms : 0) | (tdi ? CtrlTdi : 0);
    // On interface 4 a single write with the TCK bit makes the cycle. The other interfaces have
    // TCK driven by hand: TMS and TDI are set up while it is low, then it rises and falls, and it
    // is left low for the next cycle.
    if (g_KyJbi.m_Interface == 4)
        Io(device.RegWrite(control, word | CtrlTck));
    else
    {
        Io(device.RegWrite(control, word & ~CtrlTck));
        Io(device.RegWrite(control, word | CtrlTck));
        Io(device.RegWrite(control, word & ~CtrlTck));
    }

    // The counter runs from 0 to 10001 before it is reset, so the LED changes at each 10002nd
    // single cycle. The modes follow as 1, 0, 2, 0, 3, 0 and then repeat. Word-wise shifts do not
    // pass through here and do not count.
    if (g_KyJbi.m_CycleCount > 10000)
    {
        static const int LedOfPhase[6] = {0, 1, 0, 2, 0, 3};
        g_KyJbi.m_CycleCount = 0;
        if (++g_KyJbi.m_LedPhase > 5)
            g_KyJbi.m_LedPhase = 0;
        SetLed(LedOfPhase[g_KyJbi.m_LedPhase]);
    }
    else
        ++g_KyJbi.m_CycleCount;

    if (g_KyJbi.m_ProgressActive)
    {
        int32_t count = g_KyJbi.m_ProgressCount++;
        if (count % g_KyJbi.m_ReportStep == 0)
        {
            // In the programming phase (18 to 74 percent, 1890000 cycles) a count of 940000 gives
            // a share of about 0.497, and 0.497 * 56 is cut to 27, so 45 is reported. The cap at
            // 1.0 holds a phase that takes longer than expected at its end percentage.
            double share = std::min(1.0, (count + 1.0) / g_KyJbi.m_ExpectedCycles);
            JbiProgress(g_KyJbi.m_StartPercent +
                        static_cast<int>(share * (g_KyJbi.m_EndPercent - g_KyJbi.m_StartPercent)));
        }
    }
    return tdo;
}

// The words of a shift: word k holds bits 32k upward, least significant
// first, taken from whole bytes of the bit array.
uint32_t ShiftWord(const unsigned char* bits, long count, long word)
{
    // For 40 bits there are five bytes: word 0 takes four of them, word 1 takes the fifth and has
    // zeros above it.
    long bytes = (count + 7) / 8;
    uint32_t value = 0;
    for (long i = 0; i < 4 && word * 4 + i < bytes; ++i)
        value |= static_cast<uint32_t>(bits[word * 4 + i]) << (8 * i);
    return value;
}

void StoreWord(unsigned char* bits, long count, long word, uint32_t value)
{
    // The inverse of ShiftWord. The byte limit keeps the last word from writing past the array
    // when fewer than four bytes are left.
    long bytes = (count + 7) / 8;
    for (long i = 0; i < 4 && word * 4 + i < bytes; ++i)
        bits[word * 4 + i] = static_cast<unsigned char>(value >> (8 * i));
}

uint32_t BitsOfWord(long count, long word)
{
    // A shift of 70 bits is split into words of 32, 32 and 6 bits.
    return static_cast<uint32_t>(std::min<long>(32, count - word * 32));
}

uint32_t ControlWord(uint32_t bits, bool last)
{
    // The TMS bit goes with the last word only, so that the TAP leaves the shift state with the
    // final bit. A last word of 6 bits gives 0x20 + 0x600 + 0x04 = 0x624, a full word before it
    // 0x2020.
    return CtrlEnable | (bits << 8) | (last ? CtrlTms : 0);
}

// Builds and sends the register command lists of a shift on a
// network-attached device.
class CommandList
{
public:
    CommandList(long count, const unsigned char* tdi, unsigned char* tdo)
        : m_Count(count), m_pTdi(tdi), m_pTdo(tdo)
    {}

    // Words with the same bit count share one data record behind one control record. A shift of
    // 100 bits makes four records: control for 32 bits, data with words 0 to 2, control for 4 bits
    // with TMS, data with word 3.
    void Shift()
    {
        long words = (m_Count + 31) / 32;
        uint32_t previousBits = 0;
        for (long k = 0; k < words; ++k)
        {
            uint32_t bits = BitsOfWord(m_Count, k);
            bool last = k == words - 1;
            // Room for a control record, a new data record and the value.
            if (m_List.size() + 2 * RecordHeader + 8 > JtagCommandListSize)
                Send();
            // The last word needs its own control value even when it is a full one, because of
            // TMS. A list that Send has just emptied starts with a control record again, so that
            // no list relies on the one before it.
            if (bits != previousBits || last || m_List.empty())
            {
                CloseRecord();
                OpenRecord(OpWrite, ControlRegister);
                AppendValue(ControlWord(bits, last));
                CloseRecord();
            }
            previousBits = bits;
            // A record is open here only if the previous word went into it and it was not full.
            if (m_RecordStart == NoRecord)
                OpenRecord(m_pTdo != nullptr ? OpWriteRead : OpWrite, DataRegister);
            AppendValue(ShiftWord(m_pTdi, m_Count, k));
            m_ReadWords += m_pTdo != nullptr ? 1 : 0;
            // A full record is closed before its count byte can wrap from 255 to 0. The next word
            // then opens a new data record, and the control value still holds.
            if (m_List[m_RecordStart + 1] == MaxRecordValues)
                CloseRecord();
        }
        Send();
    }

private:
    static constexpr size_t NoRecord = static_cast<size_t>(-1);

    void OpenRecord(uint8_t opcode, uint32_t offset)
    {
        // Kept as an index and not as a pointer, since appending may move the list's storage.
        m_RecordStart = m_List.size();
        m_List.push_back(opcode);
        m_List.push_back(0);
        AppendLe(offset);
    }
    void CloseRecord() { m_RecordStart = NoRecord; }
    void AppendValue(uint32_t value)
    {
        // The count byte follows the opcode and is raised with each value, so a record is complete
        // at any time and closing it writes nothing.
        ++m_List[m_RecordStart + 1];
        AppendLe(value);
    }
    void AppendLe(uint32_t value)
    {
        for (int i = 0; i < 4; ++i)
            m_List.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }

    // Sends the list and stores the TDO words of its reply.
    void Send()
    {
        // The open record's index would be meaningless once the list is cleared.
        CloseRecord();
        if (m_List.empty())
            return;
        // One spare word keeps the buffer non-empty for a list that reads nothing.
        std::vector<uint8_t> reply(m_ReadWords * 4 + 4);
        uint32_t replyLength = static_cast<uint32_t>(m_ReadWords * 4);
        if (Io(g_KyJbi.m_pDevice->RegisterCmd(m_List.data(), static_cast<uint32_t>(m_List.size()),
                                              reply.data(), replyLength))
            >= NURVO_E_ATTACHED)
            replyLength = 0;
        // Only words that the reply covers in full are stored. After a failed command the length
        // is zero and the TDO array keeps what it held.
        for (size_t i = 0; i < m_ReadWords && (i + 1) * 4 <= replyLength; ++i)
        {
            uint32_t value = uint32_t(reply[4 * i]) | (uint32_t(reply[4 * i + 1]) << 8) |
                             (uint32_t(reply[4 * i + 2]) << 16) | (uint32_t(reply[4 * i + 3]) << 24);
            StoreWord(m_pTdo, m_Count, static_cast<long>(m_StoredWords + i), value);
        }
        // Advances by the words asked for, not by those received, so that after a short reply the
        // words of later lists still land at their own positions.
        m_StoredWords += m_ReadWords;
        m_ReadWords = 0;
        m_List.clear();
    }

    long m_Count;
    const unsigned char* m_pTdi;
    unsigned char* m_pTdo;
    std::vector<uint8_t> m_List;
    size_t m_RecordStart = NoRecord;
    size_t m_ReadWords = 0;   // TDO words the list being built asks for
    size_t m_StoredWords = 0; // TDO words stored from earlier lists
};

void jbi_jtag_io_cnt(long count, const unsigned char* tdi, unsigned char* tdo)
{
    // Without this a count of zero would reach the word and bit loops for nothing.
    if (count <= 0)
        return;
    IJtagDevice& device = *g_KyJbi.m_pDevice;
    // Network devices get whole command lists, so one exchange carries many register accesses.
    // Interface 4 is driven word by word through the registers, and what remains is clocked bit by
    // bit through jbi_jtag_io, which also keeps LED and progress moving.
    if (device.Category() == KY_CATEGORY_NETWORK)
    {
        CommandList(count, tdi, tdo).Shift();
        return;
    }
    if (g_KyJbi.m_Interface == 4)
    {
        long words = (count + 31) / 32;
        uint32_t previousBits = 0;
        for (long k = 0; k < words; ++k)
        {
            uint32_t bits = BitsOfWord(count, k);
            bool last = k == words - 1;
            // The bit count stays in force between words. For 100 bits the control register is
            // written before word 0 (32 bits) and before word 3 (4 bits and TMS), not before words
            // 1 and 2.
            if (bits != previousBits || last)
            {
                WaitNotBusy();
                Io(device.RegWrite(ControlRegister, ControlWord(bits, last)));
            }
            previousBits = bits;
            WaitNotBusy();
            Io(device.RegWrite(DataRegister, ShiftWord(tdi, count, k)));
            if (tdo != nullptr)
            {
                // The word just written must have been shifted before the data register is read
                // back for its TDO bits.
                WaitNotBusy();
                uint32_t value = 0;
                Io(device.RegRead(DataRegister, value));
                StoreWord(tdo, count, k, value);
            }
        }
        return;
    }
    for (long i = 0; i < count; ++i)
    {
        // TMS is 1 with the last bit only, and TDO is read only when the caller wants it, as each
        // read costs a register access.
        int bit = jbi_jtag_io(i == count - 1, (tdi[i / 8] >> (i % 8)) & 1, tdo != nullptr);
        if (tdo != nullptr)
        {
            unsigned char mask = static_cast<unsigned char>(1u << (i % 8));
            tdo[i / 8] = static_cast<unsigned char>(bit ? (tdo[i / 8] | mask) : (tdo[i / 8] & ~mask));
        }
    }
}

// PRINT texts: the start of a phase sets the progress range and is shown as
// the phase's message; any other text ends progress tracking.
void jbi_message(const char* text)
{
    struct Phase
    {
        const char* m_Prefix;
        int m_At;
        int32_t m_Expected;
        int32_t m_Step;
        int m_End;
        const wchar_t* m_Message;
    };
    // The ranges join up, 4 to 18 to 74 to 96, so progress does not jump back when the phases come
    // in this order. Below them lie the 0 and 3 reported by Run, above them the 100 reported by
    // Outcome. The cycle numbers are estimates that only scale the display.
    static const Phase Phases[] = {
        {"erasing", 4, 14500, 1000, 18, L"Erasing previous firmware..."},
        {"programming", 18, 1890000, 20000, 74, L"Programming new firmware..."},
        {"verifying", 74, 1890000, 20000, 96, L"Verifying new firmware..."},
    };
    g_KyJbi.m_ProgressCount = 0;
    for (const Phase& phase : Phases)
    {
        size_t length = std::char_traits<char>::length(phase.m_Prefix);
        // Only the beginning of the text is compared, so anything may follow the phase word.
        if (XpUtil::Strnicmp(text, phase.m_Prefix, length) != 0)
            continue;
        JbiProgress(phase.m_At);
        g_KyJbi.m_ExpectedCycles = phase.m_Expected;
        g_KyJbi.m_ReportStep = phase.m_Step;
        g_KyJbi.m_StartPercent = phase.m_At;
        g_KyJbi.m_EndPercent = phase.m_End;
        JbiMsg(phase.m_Message);
        g_KyJbi.m_ProgressActive = true;
        return;
    }
    // Such a text is not passed to the message callback.
    g_KyJbi.m_ProgressActive = false;
}

// Exported values have no receiver here and are dropped.
void jbi_export_integer(const char*, long) {}
void jbi_export_boolean_array(const char*, const unsigned char*, long) {}

// Waits in slices, so that a stop request ends a long wait early (the player
// then stops at its next instruction).
void jbi_delay(long microseconds)
{
    constexpr long SliceUs = 100000;
    while (microseconds > 0 && !StopRequested())
    {
        // A wait of 250000 microseconds sleeps 100000, 100000 and 50000, with the stop flag looked
        // at before each. The slice also keeps the value within an int.
        const long slice = std::min(microseconds, SliceUs);
        XpUtil::USleep(static_cast<int>(slice));
        microseconds -= slice;
    }
}

void* jbi_malloc(unsigned int size)
{
    // The player releases its blocks with std::free, so they must come from std::malloc.
    return std::malloc(size);
}

//-----------------------------------------------------------------------------
// Outcome of a run

const char* ExitCodeText(int exitCode, int format)
{
    // Both tables are indexed by the exit code, so the order of the texts matters. The same code
    // can differ between formats: 6 is an unrecognized device in format 2 and a verify failure in
    // format 1.
    static const char* const Format2[] = {
        "Success",
        "Checking chain failure",
        "Reading IDCODE failure",
        "Reading USERCODE failure",
        "Reading UESCODE failure",
        "Entering ISP failure",
        "Unrecognized device",
        "Device revision is not supported",
        "Erase failure",
        "Device is not blank",
        "Device programming failure",
        "Device verify failure",
        "Read failure",
        "Calculating checksum failure",
        "Setting security bit failure",
        "Querying security bit failure",
        "Exiting ISP failure",
        "Performing system test failure",
    };
    static const char* const Format1[] = {
        "Success",
        "Illegal initialization values",
        "Unrecognized device",
        "Device revision is not supported",
        "Device programming failure",
        "Device is not blank",
        "Device verify failure",
        "SRAM configuration failure",
    };
    if (format == 2 && exitCode >= 0 && exitCode < static_cast<int>(sizeof(Format2) / sizeof(Format2[0])))
        return Format2[exitCode];
    if (format != 2 && exitCode >= 0 && exitCode < static_cast<int>(sizeof(Format1) / sizeof(Format1[0])))
        return Format1[exitCode];
    return "Unknown exit code";
}

// The message and result of the player's outcome.
NURVO_RESULT Outcome(int result, const char* action, long errorAddress, int exitCode, int format)
{
    char text[MessageChars + 1];
    // Stays the result of each branch below that sets no other, including a program that ends with
    // a non-zero exit code.
    NURVO_RESULT code = NURVO_E_INTERNAL;
    // A missing action has its own text, as the next branch prints the name and must not be given
    // null.
    if (result == JBI_ACTION_NOT_FOUND && format == 2 && (action == nullptr || action[0] == '\0'))
        std::snprintf(text, sizeof(text), "ERROR: no action specified");
    else if (result == JBI_ACTION_NOT_FOUND && format == 2)
        std::snprintf(text, sizeof(text), "ERROR: action \"%s\" not supported", action);
    else if (result == JBI_USER_ABORT && StopRequested())
    {
        std::snprintf(text, sizeof(text), "Programming stopped");
        code = NURVO_E_CANCELLED;
    }
    else if (result != JBI_SUCCESS && jbi_error_text(result) != nullptr)
        std::snprintf(text, sizeof(text), "ERROR at address %ld: %s", errorAddress, jbi_error_text(result));
    else if (result != JBI_SUCCESS)
        std::snprintf(text, sizeof(text), "Unknown error code %d", result);
    else
    {
        // From here on the image has run to its end, so progress is completed even if the exit
        // code then tells of a failure.
        JbiProgress(100);
        // A non-zero exit code is reported ahead of register failures and a hung chain; these two
        // only overrule a program that claims success.
        if (exitCode == 0 && g_KyJbi.m_IoFailure != NURVO_OK)
        {
            // Cycles the chain never saw, TDO bits it never gave.
            std::snprintf(text, sizeof(text), "ERROR: JTAG register access failed (%s)",
                          NurvoResult2Str(g_KyJbi.m_IoFailure));
            code = g_KyJbi.m_IoFailure;
        }
        else if (exitCode == 0 && !g_KyJbi.m_Hung)
        {
            std::snprintf(text, sizeof(text), "Firmware has been updated successfully");
            code = NURVO_OK;
        }
        else if (exitCode == 0)
        {
            // The program saw nothing wrong, but cycles were lost to a chain
            // that stayed busy: its work cannot be trusted.
            std::snprintf(text, sizeof(text), "ERROR: the JTAG chain stayed busy");
            code = NURVO_E_TIMEOUT;
        }
        else
            std::snprintf(text, sizeof(text), "ERROR Exit code = %d... %s", exitCode, ExitCodeText(exitCode, format));
    }
    JbiMsg(text);
    return code;
}

bool IsJtagInterface(int code)
{
    return code == 1 || code == 2 || code == 4;
}

// Takes the chain: enable set, TCK low. Reports and returns a failure.
NURVO_RESULT OpenHardware()
{
    IJtagDevice& device = *g_KyJbi.m_pDevice;
    // The one place where the wait's result is used: a chain that is busy before the run ends it
    // here, before anything is clocked.
    if (!WaitNotBusy())
    {
        JbiMsg(L"JTAG chain busy");
        JbiMsg(L"ERROR INITIALISING HARDWARE");
        return NURVO_E_TIMEOUT;
    }
    uint32_t value = 0;
    // Not passed through Io, since the failure is returned directly and ends the run.
    NURVO_RESULT result = device.RegRead(g_KyJbi.m_ControlRegister, value);
    if (result >= NURVO_E_ATTACHED)
    {
        JbiMsg(L"Error reading register");
        JbiMsg(L"ERROR INITIALISING HARDWARE");
        return result;
    }
    result = device.RegWrite(g_KyJbi.m_ControlRegister, (value & ~CtrlTck) | CtrlEnable);
    if (result >= NURVO_E_ATTACHED)
    {
        JbiMsg(L"Error writing register");
        JbiMsg(L"ERROR INITIALISING HARDWARE");
        return result;
    }
    return NURVO_OK;
}

NURVO_RESULT Run(IJtagDevice* device, const unsigned char* image, uint32_t size, const char* action,
                 void* context, pKyMsgCallback msgCallback, pKyProgressCallback progressCallback, bool verify,
                 bool bypass)
{
    // Starting from a fresh context keeps a hung flag or register failure of an earlier run from
    // spoiling this one.
    g_KyJbi = KyJbiContext();
    g_KyJbi.m_pDevice = device;
    g_KyJbi.m_pContext = context;
    g_KyJbi.m_pMsgCallback = msgCallback;
    g_KyJbi.m_pProgressCallback = progressCallback;
    g_KyJbi.m_pStopFlag = device->StopFlag();

    int primary = 0;
    int secondary = 0;
    NURVO_RESULT result = device->GetProgrammingInterface(primary, secondary);
    if (result >= NURVO_E_ATTACHED)
        return result;
    // The primary interface is preferred. With primary 3 and secondary 4 the result is 4, and with
    // neither usable it is 0.
    int itf = IsJtagInterface(primary) ? primary : IsJtagInterface(secondary) ? secondary : 0;
    const JtagLegacyModel* legacy = nullptr;
    // For interface 1 the lookup must succeed, which also fills legacy; the lines below use that
    // pointer only for interface 1.
    if (itf == 0 || (itf == 1 && !IsLegacyModel(device->TypeNumber(), legacy)))
        return NURVO_E_NOT_SUPPORTED;
    g_KyJbi.m_Interface = itf;
    g_KyJbi.m_ControlRegister = itf == 1 ? legacy->m_ControlRegister : ControlRegister;
    g_KyJbi.m_WaitBusy = itf == 4 && device->Category() == KY_CATEGORY_PCIE;
    g_KyJbi.m_DriveLed = itf != 1 || legacy->m_DriveLed;

    JbiProgress(0);
    JbiMsg(L"Prepare upgrading...");
    g_KyJbi.m_ProgressActive = false;
    result = OpenHardware();
    if (result != NURVO_OK)
        return result;
    SetLed(3);
    g_KyJbi.m_CycleCount = 0;
    g_KyJbi.m_LedPhase = 0;

    // The chain is already taken at this point, so this exit has to release it. Any failure of the
    // check, an image that is not in Jam format included, is reported as a CRC mismatch.
    if (jbi_check_crc(image, static_cast<long>(size), nullptr, nullptr) != JBI_SUCCESS)
    {
        JbiMsg(L"CRC MISMATCH");
        JbiCloseHardware();
        return NURVO_E_INVALID_BUF;
    }
    JbiProgress(3);
    if (bypass)
        JbiMsg(L"Bypass enabled.");
    // The list below points into these strings, so they must stay alive and unchanged until the
    // player returns.
    std::vector<std::string> init = JtagInitList(verify, bypass, device->TypeNumber());
    std::vector<const char*> initList;
    for (const std::string& entry : init)
        initList.push_back(entry.c_str());
    // The player finds the end of the list by this null.
    initList.push_back(nullptr);

    JbiHooks hooks = {};
    hooks.jbi_jtag_io = &jbi_jtag_io;
    hooks.jbi_jtag_io_cnt = &jbi_jtag_io_cnt;
    hooks.jbi_message = &jbi_message;
    hooks.jbi_export_integer = &jbi_export_integer;
    hooks.jbi_export_boolean_array = &jbi_export_boolean_array;
    hooks.jbi_delay = &jbi_delay;
    hooks.jbi_malloc = &jbi_malloc;
    jbi_set_hooks(&hooks);
    // Lets the player stop between instructions, while jbi_delay watches the same flag during
    // waits.
    jbi_set_stop_flag(g_KyJbi.m_pStopFlag);
    long errorAddress = 0;
    int exitCode = 0;
    int format = 0;
    // The 1 asks for a final TAP reset, whose cycles still go through the hooks; the chain may
    // therefore be released only afterwards.
    int played = jbi_execute(image, static_cast<long>(size), nullptr, 0, action, initList.data(), 1, &errorAddress,
                             &exitCode, &format);
    // The flag and the hooks belong to this device and run, so both are withdrawn before the
    // context goes away.
    jbi_set_stop_flag(nullptr);
    jbi_set_hooks(nullptr);

    // Evaluated while the context still holds only the failures of the run itself.
    result = Outcome(played, action, errorAddress, exitCode, format);
    // A chain that is not given back is a failure too, whatever it holds.
    JbiCloseHardware();
    // Outcome returns success only without a register failure, so one found now comes from
    // releasing the chain. An earlier error keeps its own code.
    if (result == NURVO_OK && g_KyJbi.m_IoFailure != NURVO_OK)
    {
        JbiMsg(L"ERROR: the JTAG chain could not be released");
        result = g_KyJbi.m_IoFailure;
    }
    return result;
}

} // namespace

std::vector<std::string> JtagInitList(bool verify, bool bypass, int typeNumber)
{
    // An entry is added only where the program's default is to be overridden, so verify on adds
    // nothing. Verify on without bypass for type 2135 gives do_secure=1 and do_real_time_isp=1;
    // verify off with bypass gives do_verify=0 and the two bypass entries.
    std::vector<std::string> list;
    if (!bypass)
        list.push_back("do_secure=1");
    if (!verify)
        list.push_back("do_verify=0");
    if (bypass)
    {
        list.push_back("do_bypass_cfm=1");
        list.push_back("do_bypass_ufm=1");
    }
    if (typeNumber == JtagRealTimeIspModel)
        list.push_back("do_real_time_isp=1");
    return list;
}

NURVO_RESULT EepromExecuteJtag(IJtagDevice* device, const unsigned char* image, uint32_t size,
                               const char* action, void* context, pKyMsgCallback msgCallback,
                               pKyProgressCallback progressCallback, bool verify, bool bypass)
{
    if (device == nullptr)
        return NURVO_E_INVALID_ARG;
    // Held for the whole run, because the context and the player's hooks exist once per process; a
    // second caller waits. The mutex is not recursive, so a callback must not start another run on
    // the same thread.
    std::lock_guard<std::mutex> serialise(g_RunMutex);
    NURVO_RESULT result = Run(device, image, size, action, context, msgCallback, progressCallback, verify, bypass);
    // Cleared on each outcome of Run while the lock is still held, so no pointer to the caller's
    // device, context or callbacks outlives the call.
    g_KyJbi = KyJbiContext();
    return result;
}
