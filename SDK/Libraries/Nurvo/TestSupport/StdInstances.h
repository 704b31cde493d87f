// The standard templates the test programs use most, instantiated once, in
// StdInstances.cpp, with the test support's optimisation. The test programs
// are compiled unoptimised: each would otherwise make its own unoptimised
// copies of these members, and the linker may take those copies for the
// library's and the fixtures' calls too (frame buffers zeroed, random test
// data drawn a word at a time). Given to every test source through the test
// programs' precompiled header.
#ifndef NURVO_TESTSUPPORT_STDINSTANCES_H
#define NURVO_TESTSUPPORT_STDINSTANCES_H

#include <cstdint>
#include <random>
#include <type_traits>
#include <vector>

#define NURVO_STD_MT19937 \
    std::mersenne_twister_engine<std::uint_fast32_t, 32, 624, 397, 31, 0x9908b0dfUL, 11, 0xffffffffUL, 7, \
                                 0x9d2c5680UL, 15, 0xefc60000UL, 18, 1812433253UL>
#define NURVO_STD_MT19937_64                                                                                 \
    std::mersenne_twister_engine<std::uint_fast64_t, 64, 312, 156, 31, 0xb5026f5aa96619e9ULL, 29,            \
                                 0x5555555555555555ULL, 17, 0x71d67fffeda60000ULL, 37, 0xfff7eee000000000ULL, \
                                 43, 6364136223846793005ULL>
static_assert(std::is_same<NURVO_STD_MT19937, std::mt19937>::value, "std::mt19937 spelt out");
static_assert(std::is_same<NURVO_STD_MT19937_64, std::mt19937_64>::value, "std::mt19937_64 spelt out");

// NURVO_STD_INSTANCES(extern template) declares them, NURVO_STD_INSTANCES(template)
// makes them.
#define NURVO_STD_INSTANCES(kind)                \
    kind class std::vector<char>;                \
    kind class std::vector<std::uint8_t>;        \
    kind class std::vector<std::int16_t>;        \
    kind class std::vector<std::uint16_t>;       \
    kind class std::vector<int>;                 \
    kind class std::vector<unsigned>;            \
    kind class std::vector<long>;                \
    kind class std::vector<unsigned long>;       \
    kind class NURVO_STD_MT19937;                \
    kind class NURVO_STD_MT19937_64

NURVO_STD_INSTANCES(extern template);

#endif // NURVO_TESTSUPPORT_STDINSTANCES_H
