// Jam STAPL byte-code player: runs one action of a JTAG programming image
// (".jbc", format versions 1 and 2) and reaches the hardware only through the
// hooks installed with jbi_set_hooks.
//
// Results of the player are its own codes 0 to 24 (JbiResult), not library
// result codes; the JTAG programming glue turns them into messages.
//
// One run at a time per process: the hooks and limits are process-wide.
#ifndef NURVO_PROGRAMMING_JBIPLAYER_H
#define NURVO_PROGRAMMING_JBIPLAYER_H

#include <csignal>
#include <cstdint>

// Result codes of the player.
enum JbiResult
{
    JBI_SUCCESS = 0,
    JBI_OUT_OF_MEMORY = 1,       // allocation failed or the memory limit was reached
    JBI_IO_ERROR = 2,            // not an image, or its layout does not fit the image
    JBI_SYNTAX_ERROR = 3,        // an instruction is cut off by the end of the code
    JBI_UNEXPECTED_EOF = 4,      // execution or compressed data ran past their end
    JBI_UNDEFINED_SYMBOL = 5,    // symbol index outside the symbol table
    JBI_REDEFINED_SYMBOL = 6,    // a procedure appears twice in an action's chain
    JBI_INTEGER_OVERFLOW = 7,    // -2147483648 divided by -1
    JBI_DIVIDE_BY_ZERO = 8,
    JBI_CRC_ERROR = 9,           // only from jbi_check_crc
    JBI_INTERNAL_ERROR = 10,     // JTAG state code outside 0-15
    JBI_BOUNDS_ERROR = 11,
    JBI_TYPE_MISMATCH = 12,      // array used as a scalar or a scalar as a bit array
    JBI_ASSIGN_TO_CONST = 13,    // DYNA on an initialised array
    JBI_NEXT_UNEXPECTED = 14,    // NEXT on an array
    JBI_POP_UNEXPECTED = 15,     // POPV into an array
    JBI_RETURN_UNEXPECTED = 16,
    JBI_ILLEGAL_SYMBOL = 17,     // name of a symbol, action or procedure outside the strings
    JBI_VECTOR_MAP_FAILED = 18,
    JBI_USER_ABORT = 19,         // a run limit (steps, TCK cycles, delay) was reached, or a stop asked
    JBI_STACK_OVERFLOW = 20,     // stack deeper than 127 values, or too few values
    JBI_ILLEGAL_OPCODE = 21,
    JBI_PHASE_ERROR = 22,        // a scan of no bits, or clocking a WAIT in an unstable state
    JBI_SCOPE_ERROR = 23,        // procedure index outside the procedure table
    JBI_ACTION_NOT_FOUND = 24,
};

// The text of a result code 0 to 24 ("success", "out of memory", ...), or
// null for any other value.
const char* jbi_error_text(int code);

// TAP controller states; -1 is the undefined state at the start of a run.
enum JBIE_JTAG_STATE
{
    JBI_ILLEGAL_JTAG_STATE = -1,
    JBI_RESET = 0,
    JBI_IDLE = 1,
    JBI_DRSELECT = 2,
    JBI_DRCAPTURE = 3,
    JBI_DRSHIFT = 4,
    JBI_DREXIT1 = 5,
    JBI_DRPAUSE = 6,
    JBI_DREXIT2 = 7,
    JBI_DRUPDATE = 8,
    JBI_IRSELECT = 9,
    JBI_IRCAPTURE = 10,
    JBI_IRSHIFT = 11,
    JBI_IREXIT1 = 12,
    JBI_IRPAUSE = 13,
    JBI_IREXIT2 = 14,
    JBI_IRUPDATE = 15,
};

// The hooks through which the player reaches the outside. Bit arrays hold
// bit i in byte i / 8 at bit position i % 8; bit 0 is shifted first. A null
// hook means nothing is attached: no cycle is clocked, TDO reads 0, texts
// and exports are dropped, delays return at once, memory comes from
// std::malloc; without the shift hook a scan clocks its bits one by one
// through the single-cycle hook. Blocks are always released with std::free.
struct JbiHooks
{
    // One TCK cycle with the given TMS and TDI; returns the TDO bit sampled
    // before the cycle when read_tdo is non-zero, else 0.
    int (*jbi_jtag_io)(int tms, int tdi, int read_tdo);
    // The shift phase of a scan: count bits from tdi, TMS 0 for all but the
    // last bit and 1 with it; stores the TDO bits into tdo when it is not
    // null (the player clears that array before the call).
    void (*jbi_jtag_io_cnt)(long count, const unsigned char* tdi, unsigned char* tdo);
    // One completed PRINT text, without a line end.
    void (*jbi_message)(const char* text);
    void (*jbi_export_integer)(const char* key, long value);
    void (*jbi_export_boolean_array)(const char* key, const unsigned char* data, long count);
    void (*jbi_delay)(long microseconds);
    void* (*jbi_malloc)(unsigned int size);
};

// Installs the hooks for the following runs (copied; null installs none).
void jbi_set_hooks(const JbiHooks* hooks);

// Bounds on one run, so that a hostile image can neither exhaust memory nor
// keep the caller busy for long.
struct JbiLimits
{
    // Working storage alive at one time (arrays, scan and padding buffers,
    // tables); beyond it JBI_OUT_OF_MEMORY. Never more than 4 GiB.
    uint64_t MaxMemoryBytes;
    // Instructions executed, plus one step per 4 bytes of bulk array work
    // (copies, compares, conversions, decompression, scan buffers); beyond
    // it JBI_USER_ABORT.
    uint64_t MaxSteps;
    // TCK cycles, single and shifted; beyond it JBI_USER_ABORT.
    uint64_t MaxTckCycles;
    // Sum of the WAIT times in microseconds; beyond it JBI_USER_ABORT.
    uint64_t MaxDelayMicroseconds;
};

// 256 MiB, 2^32 steps, 2^32 TCK cycles, 300 s of waits.
JbiLimits jbi_default_limits();
// Sets the limits for the following runs (copied; null restores the defaults).
void jbi_set_limits(const JbiLimits* limits);

// A flag (set by a signal handler, say) that stops the following runs: once
// it reads non-zero, the next instruction, wait or piece of bulk work ends
// the run with JBI_USER_ABORT. Null (the default) never stops.
void jbi_set_stop_flag(const volatile std::sig_atomic_t* flag);

// Checks the image's CRC: 0 when it matches, JBI_CRC_ERROR on a mismatch,
// JBI_IO_ERROR when the image has 52 bytes or fewer, does not start with
// "JAM" and version 0 or 1, or its CRC field is not inside the image. The
// stored and computed values are handed out when the pointers are not null.
int jbi_check_crc(const unsigned char* program, long program_size,
                  unsigned short* expected_crc, unsigned short* actual_crc);

// Runs an image. Format 2 runs the procedures of the named action (names
// compared ignoring case); format 1 runs its code and ignores the action.
// The init list (null-terminated texts "NAME=decimal", may be null) enables
// or disables optional and recommended procedures (format 2) or presets
// variables (format 1). With reset_jtag non-zero a used TAP is left in
// Run-Test/Idle by a final reset. The workspace is not used: every buffer
// comes from the allocation hook and is released before the call returns.
// Outputs may be null: the error address (code offset of the failing
// instruction, set only when an instruction fails), the exit code (set on
// success) and the format version (1 or 2, set for images of more than 52
// bytes, 0 otherwise). Returns a JbiResult.
int jbi_execute(const unsigned char* program, long program_size,
                char* workspace, long workspace_size,
                const char* action, const char* const* init_list, int reset_jtag,
                long* error_address, int* exit_code, int* format_version);

// Scan primitives: from Run-Test/Idle (start_state 0), Pause-DR (1) or
// Pause-IR (2), enter Shift-DR (Shift-IR), shift count bits through the
// bulk hook, and stop in Pause-DR (Pause-IR). Return 1, or 0 without any
// cycle for another start state.
int jbi_jtag_drscan(int start_state, long count, const unsigned char* tdi, unsigned char* tdo);
int jbi_jtag_irscan(int start_state, long count, const unsigned char* tdi, unsigned char* tdo);

#endif // NURVO_PROGRAMMING_JBIPLAYER_H
