// The emulated receivers' test stream (EmuSignalFiles::TestStream) as it
// comes out of a demodulator: packets on its PID whose payload bytes and
// continuity counter count with the packet number.
#ifndef NURVO_DEMODULATION_TESTS_TESTSTREAMCHECK_H
#define NURVO_DEMODULATION_TESTS_TESTSTREAMCHECK_H

#include "Signals/EmuSignalFiles.h"

#include <string>

// Checks one packet against the number of the packet before it (`last`, -1
// at the start) and moves `last` on: empty when the packet fits, else what
// is wrong.
inline std::string TestStreamPacketFault(const unsigned char* packet, int& last)
{
    const int number = packet[4];
    std::string fault;
    if (packet[0] != 0x47)
        fault = "no sync byte";
    else if (((packet[1] & 0x1F) << 8 | packet[2]) != EmuSignalFiles::TestPid)
        fault = "another PID";
    else if ((packet[3] & 0xF) != (number & 0xF))
        fault = "continuity counter " + std::to_string(packet[3] & 0xF) + " in packet " + std::to_string(number);
    else if (packet[187] != number)
        fault = "payload not all the packet number";
    else if (last >= 0 && number != ((last + 1) & 0xFF))
        fault = "packet " + std::to_string(number) + " after " + std::to_string(last);
    last = number;
    return fault;
}

#endif // NURVO_DEMODULATION_TESTS_TESTSTREAMCHECK_H
