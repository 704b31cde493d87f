// Test bench of the Jam player: hooks that record every TCK cycle, text,
// export and delay, and a simulated TAP controller behind them.
#ifndef NURVO_PROGRAMMING_TESTS_JBITESTBENCH_H
#define NURVO_PROGRAMMING_TESTS_JBITESTBENCH_H

#include "JamAssembler.h"
#include "Programming/JbiPlayer.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// One device on the chain: an IEEE 1149.1 TAP with a 10-bit instruction
// register, the IDCODE (0x006), USER (0x00C) and BYPASS (other codes) data
// registers. The instruction register captures ...0001.
class TapModel
{
public:
    static constexpr uint32_t IdcodeInstruction = 0x006;
    static constexpr uint32_t UserInstruction = 0x00C;
    static constexpr int IrLength = 10;

    uint32_t IdCode = 0x12345678;
    size_t UserLength = 16;

    int State = JBI_RESET;
    uint32_t Ir = IdcodeInstruction;
    std::vector<bool> User; // USER register, element 0 nearest TDO

    // One rising TCK edge; returns TDO as it was before the edge.
    int Clock(int tms, int tdi);

private:
    std::vector<bool> m_Shift; // element 0 is next on TDO
};

struct JbiCycle
{
    int Tms;
    int Tdi;
    bool ReadTdo;
    bool Bulk; // part of a jbi_jtag_io_cnt shift
};

struct JbiOutcome
{
    int Result = -1;
    long ErrorAddress = -1;
    int ExitCode = -1;
    int Format = -1;
};

// Installs its hooks for its lifetime; one bench at a time.
class JbiBench
{
public:
    JbiBench();
    ~JbiBench();
    JbiBench(const JbiBench&) = delete;
    JbiBench& operator=(const JbiBench&) = delete;

    JbiOutcome Run(const JamImage& image, const char* action = "A",
                   const std::vector<std::string>& init = {}, bool resetJtag = true);
    JbiOutcome Run(const std::vector<uint8_t>& bytes, const char* action = "A",
                   const std::vector<std::string>& init = {}, bool resetJtag = true);
    // Assembles and runs.
    JbiOutcome Run(const std::string& source, const char* action = "A",
                   const std::vector<std::string>& init = {}, bool resetJtag = true);

    // TMS and TDI of every cycle as '0'/'1' text, first cycle first.
    std::string Tms(size_t from = 0, size_t count = std::string::npos) const;
    std::string Tdi(size_t from = 0, size_t count = std::string::npos) const;
    void Clear();

    TapModel Tap;
    bool Simulate = true;    // drive the TAP model
    bool UseBulkHook = true; // install jbi_jtag_io_cnt
    std::vector<JbiCycle> Cycles;
    std::vector<long> BulkCounts;
    std::vector<std::string> Messages;
    std::vector<std::pair<std::string, long>> IntegerExports;
    std::vector<std::pair<std::string, std::string>> BitExports; // bits as text, element 0 first
    std::vector<long> Delays;
    size_t Allocations = 0;

private:
    static int JtagIo(int tms, int tdi, int readTdo);
    static void JtagIoCnt(long count, const unsigned char* tdi, unsigned char* tdo);
    static void Message(const char* text);
    static void ExportInteger(const char* key, long value);
    static void ExportBits(const char* key, const unsigned char* data, long count);
    static void Delay(long microseconds);
    static void* Malloc(unsigned int size);
    int Cycle(int tms, int tdi, bool readTdo, bool bulk);
    void Install();

    static JbiBench* s_Active;
};

#endif // NURVO_PROGRAMMING_TESTS_JBITESTBENCH_H
