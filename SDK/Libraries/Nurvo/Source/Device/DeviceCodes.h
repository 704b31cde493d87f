// Capability indices and I/O-configuration codes that the device base uses.
#ifndef NURVO_DEVICE_DEVICECODES_H
#define NURVO_DEVICE_DEVICECODES_H

namespace DeviceCodes {

// Capability indices
constexpr int CAP_FAILSAFE = 30;
constexpr int CAP_GENLOCKED = 32;
constexpr int CAP_GENREF = 33;
constexpr int CAP_INPUT = 52;
constexpr int CAP_OUTPUT = 56;
constexpr int CAP_GENREFSLAVE = 64;
constexpr int CAP_ASI = 86;
constexpr int CAP_DEMOD = 89;
constexpr int CAP_IFADC = 93;
constexpr int CAP_IP = 94;
constexpr int CAP_MOD = 95;
constexpr int CAP_PHASENOISE = 96;
constexpr int CAP_SDI = 99;
constexpr int CAP_SPI = 100;
constexpr int CAP_DVBCID = 178;
constexpr int CAP_MATRIX = 68;
constexpr int CAP_MATRIX2 = 69;
constexpr int CAP_HDMI = 91;
constexpr int CAP_SDIRX = 98;

// I/O-configuration groups
constexpr int GROUP_IODIR = 0;
constexpr int GROUP_IOSTD = 1;
constexpr int GROUP_RFCLKSEL = 4;
constexpr int GROUP_FAILSAFE = 13;
constexpr int GROUP_GENREF = 16;

// I/O-configuration values
constexpr int VALUE_TRUE = 18;
constexpr int VALUE_FALSE = 19;
constexpr int VALUE_INPUT = 21;
constexpr int VALUE_OUTPUT = 25;
constexpr int VALUE_12GSDI = 31;
constexpr int VALUE_6GSDI = 33;
constexpr int VALUE_RFCLKEXT = 96;

} // namespace DeviceCodes

#endif // NURVO_DEVICE_DEVICECODES_H
