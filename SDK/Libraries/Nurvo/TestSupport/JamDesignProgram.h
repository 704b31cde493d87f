// A Jam program for the emulated JTAG chain (EmuJtag.h) that checks the
// device's IDCODE and erases, programs and verifies a design in its
// configuration memory, for tests and benchmarks of the JTAG paths.
//
// Actions (format 2):
//   PROGRAM  DO_CHECK_ID, DO_ERASE, DO_PROGRAM, DO_VERIFY (recommended),
//            DO_SECURE (optional: programs word SecureWordAddress to 0)
//   VERIFY   DO_CHECK_ID, then the verify step
//   ERASE    DO_CHECK_ID, then the erase step
// The steps print "Checking the IDCODE", "Erasing the configuration memory",
// "Programming the configuration memory" and "Verifying the configuration
// memory". Exit codes: 6 for another IDCODE (unrecognised device), 11 when a
// word reads back otherwise (verify failure).
#ifndef NURVO_TESTSUPPORT_JAMDESIGNPROGRAM_H
#define NURVO_TESTSUPPORT_JAMDESIGNPROGRAM_H

#include <cstdint>
#include <string>
#include <vector>

constexpr uint32_t JamDesignDefaultIdcode = 0x0A5C30DD;
constexpr uint32_t JamDesignSecureWordAddress = 0x100;

// The program text for the JamAssembler: the design's words from address 0
// (at least one), the IDCODE it expects, and a number of extra single cycles
// clocked in Run-Test/Idle at the start of the programming step (0: none).
std::string JamDesignProgram(const std::vector<uint32_t>& design, uint32_t idcode = JamDesignDefaultIdcode,
                             int programWaitCycles = 0);

#endif // NURVO_TESTSUPPORT_JAMDESIGNPROGRAM_H
