// Numbers of the default emulated card set and of the channel interface that
// several test files name.
#ifndef NURVO_TESTSUPPORT_DEFAULTCARDS_H
#define NURVO_TESTSUPPORT_DEFAULTCARDS_H

#include <cstddef>
#include <cstdint>

constexpr int64_t Orb0Serial = 4702144000017;   // ORB-2144, classic
constexpr int64_t Orb3Serial = 4702195000039;   // ORB-2195, classic I/O card
constexpr int64_t Orb4Serial = 4702126000041;   // ORB-2126, classic demodulator
constexpr int64_t Orb7Serial = 4702188000019;   // ORB-2188, classic SDI matrix card
constexpr const char* Orb4Path = "/dev/Orb4";
constexpr int64_t KyPcie0Serial = 4702180000031; // ORB-2180, block-based
constexpr int64_t KyPcie2Serial = 4702162000017; // KyPcie-2162, block-based, two IP ports
constexpr int64_t Yul0Serial = 4700245000031;   // YUL-245, USB
constexpr int KestrelType = 2116;               // block-based I/Q modulator
constexpr int64_t KyPcie3Serial = 4702192000015; // KyPcie-2192, block-based demodulator
constexpr int64_t KyPcie4Serial = 4702174000015; // KyPcie-2174, block-based memoryless SDI
constexpr int64_t KyPcie5Serial = 4702175000013; // KyPcie-2175, block-based AV over IP
constexpr int HeronType = 315;                  // USB modulator

// Transmit control values of an output channel.
constexpr int TxHold = 2;
constexpr int TxSend = 3;

// I/O configuration groups and values.
constexpr int IODIR = 0;
constexpr int IOSTD = 1;
constexpr int GROUP_FAILSAFE = 13;
constexpr int GENREF = 16;
constexpr int TRUE_VALUE = 18;
constexpr int FALSE_VALUE = 19;
constexpr int OUTPUT = 25;

#endif // NURVO_TESTSUPPORT_DEFAULTCARDS_H
