// JTAG programming through a board's JTAG control register: runs one action
// of a Jam byte-code image with the player, whose hooks drive the chain by
// register accesses of the device.
//
// The control register (32 bits): 1 TDO (read), 2 TMS (in a bulk control
// word: raise TMS with the last bit of the shift), 3 TCK, 4 TDI, 5 enable
// (the host drives the chain), 6 busy (interface 4 on PCI boards: every
// access waits until it reads 0), 8-13 the bit count of the next bulk shift.
//
// JTAG kinds of programming interface:
//   1 legacy boards with a control register of their own (the models of
//     JtagLegacyModels only), single cycles;
//   2 control register at 8 clocked by the host, single cycles;
//   4 control register at 8 with hardware clocking and bulk shifts through
//     the data register at 28 (network-attached devices always use it, by
//     register command lists).
//
// One run at a time per process: the run context and the player's state are
// process-wide, so runs are serialised here.
#ifndef NURVO_PROGRAMMING_JTAGPROGRAMMING_H
#define NURVO_PROGRAMMING_JTAGPROGRAMMING_H

#include "Nurvo.h"

#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

// Callbacks of the long flash operations; both may be null.
typedef void (*pKyMsgCallback)(void* context, const wchar_t* message);
typedef void (*pKyProgressCallback)(void* context, int percentage);

// What a JTAG run needs of the device it programs. Register offsets are
// device-level registers (port -1).
class IJtagDevice
{
public:
    virtual ~IJtagDevice() = default;

    // Device category: 0 PCI board, 3 network-attached device, ...
    virtual int Category() = 0;
    virtual int TypeNumber() = 0;
    // The programming-interface codes of the whole device.
    virtual NURVO_RESULT GetProgrammingInterface(int& primary, int& secondary) = 0;
    virtual NURVO_RESULT RegRead(uint32_t offset, uint32_t& value) = 0;
    virtual NURVO_RESULT RegWrite(uint32_t offset, uint32_t value) = 0;
    // A register command list (network-attached devices); replyLength in:
    // the reply buffer's size, out: the bytes of the reply.
    virtual NURVO_RESULT RegisterCmd(uint8_t* command, uint32_t length, uint8_t* reply,
                                     uint32_t& replyLength) = 0;
    // Sets the board LED mode (0-5); the result does not matter to a run.
    virtual void LedControl(int mode) = 0;
    // A flag that asks the run to stop (non-zero), or null.
    virtual const volatile std::sig_atomic_t* StopFlag() { return nullptr; }
};

// A legacy board programmed through interface 1.
struct JtagLegacyModel
{
    int m_TypeNumber;
    uint32_t m_ControlRegister;
    bool m_DriveLed; // the LED shows the run
};

// Settings: the two legacy models (control registers 28 and 60) and the model
// whose runs add "do_real_time_isp=1" to the init list.
extern const JtagLegacyModel JtagLegacyModels[2];
extern const int JtagRealTimeIspModel;

// How long a register access waits for the busy bit before the chain counts
// as hung (ms).
constexpr uint32_t JtagBusyTimeoutMs = 1000;

// The register command lists of network-attached devices are at most this
// long; a longer shift is sent as several lists.
constexpr uint32_t JtagCommandListSize = 16384;

// The init list of a run: "do_secure=1" (without bypass), "do_verify=0"
// (without verify), "do_bypass_cfm=1" and "do_bypass_ufm=1" (bypass), and
// "do_real_time_isp=1" for the real-time model.
std::vector<std::string> JtagInitList(bool verify, bool bypass, int typeNumber);

// Runs an action ("PROGRAM", "ERASE", ...) of a byte-code image on the
// device's JTAG chain, reporting progress and one message per step through
// the callbacks. Results: the programming-interface query's failure;
// NURVO_E_NOT_SUPPORTED without a JTAG interface (or interface 1 on a model
// outside the legacy table); the register result when the chain cannot be
// taken (NURVO_E_TIMEOUT when it stays busy); NURVO_E_INVALID_BUF for an
// image whose CRC does not match; NURVO_E_INTERNAL when the player fails or
// the program exits with a non-zero code; NURVO_E_TIMEOUT when the chain
// hung during an otherwise successful run; else NURVO_OK.
NURVO_RESULT EepromExecuteJtag(IJtagDevice* device, const unsigned char* image, uint32_t size,
                               const char* action, void* context, pKyMsgCallback msgCallback,
                               pKyProgressCallback progressCallback, bool verify, bool bypass);

#endif // NURVO_PROGRAMMING_JTAGPROGRAMMING_H
