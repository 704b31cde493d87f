// The scrambled form of a manufacturing-port handle, shared by the library's
// manufacturing proxy and every device (or stand-in) that checks it.
//
// Rule: every request after Attach carries, in place of the handle H the
// device allotted, S = rotl32(H XOR Seed XOR (X * 0x9E3779B9), 13), where X is
// the second scramble input (0 on every path of the library) and Seed the
// scrambler's state, ZepHandleScrambleSeed unless set otherwise. The device
// recovers H = rotr32(S, 13) XOR Seed XOR (X * 0x9E3779B9); a request whose
// recovered handle is not the one it allotted is refused.
#ifndef NURVO_NETDEVICE_ZEPHANDLESCRAMBLE_H
#define NURVO_NETDEVICE_ZEPHANDLESCRAMBLE_H

#include <cstdint>

constexpr uint32_t ZepHandleScrambleSeed = 0x5A3C96E1u;

inline uint32_t ZepScrambleHandle(uint32_t handle, uint32_t second,
                                  uint32_t seed = ZepHandleScrambleSeed)
{
    const uint32_t mixed = handle ^ seed ^ (second * 0x9E3779B9u);
    return (mixed << 13) | (mixed >> 19);
}

inline uint32_t ZepUnscrambleHandle(uint32_t scrambled, uint32_t second,
                                    uint32_t seed = ZepHandleScrambleSeed)
{
    const uint32_t mixed = (scrambled >> 13) | (scrambled << 19);
    return mixed ^ seed ^ (second * 0x9E3779B9u);
}

#endif // NURVO_NETDEVICE_ZEPHANDLESCRAMBLE_H
