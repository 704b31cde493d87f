// Capability and I/O-configuration codes the channels use (indices of the
// definition tables).
#ifndef NURVO_CHANNELS_CHANNELCODES_H
#define NURVO_CHANNELS_CHANNELCODES_H

namespace ChannelCodes {

// Capabilities
constexpr int CAP_DMATESTMODE = 29;
// Numbers are unique only within their kind: 30 is CAP_FAILSAFE as a capability but VALUE_LOOPTHR
// as a value, so a code must be used in the field meant for its kind.
constexpr int CAP_FAILSAFE = 30;
constexpr int CAP_ANTPWR = 35;
constexpr int CAP_INPUT = 52;
constexpr int CAP_OUTPUT = 56;
constexpr int CAP_ASIPOL = 62;
constexpr int CAP_HUFFMAN = 65;
constexpr int CAP_L3MODE = 67;
constexpr int CAP_MATRIX = 68;
constexpr int CAP_RAWASI = 72;
constexpr int CAP_SDI10BNBO = 73;
constexpr int CAP_SDITIME = 74;
constexpr int CAP_TIMESTAMP64 = 78;
constexpr int CAP_TRPMODE = 79;
constexpr int CAP_TXONTIME = 81;
constexpr int CAP_3GSDI = 84;
constexpr int CAP_ASI = 86;
constexpr int CAP_HDSDI = 92;
constexpr int CAP_IFADC = 93;
constexpr int CAP_SDI = 99;
constexpr int CAP_SPI = 100;
constexpr int CAP_SPISDI = 101;
constexpr int CAP_EXTTSRATE = 221;
constexpr int CAP_EXTRATIO = 222;

// Groups
constexpr int GROUP_IODIR = 0;
constexpr int GROUP_IOSTD = 1;
constexpr int GROUP_TSRATESEL = 8;
constexpr int GROUP_DMATESTMODE = 12;
// The same feature has a different number as a capability, CAP_FAILSAFE being 30, so the two
// cannot stand in for each other.
constexpr int GROUP_FAILSAFE = 13;
constexpr int GROUP_GENLOCKED = 15;
constexpr int GROUP_GENREF = 16;

// Values and sub-values
constexpr int VALUE_TRUE = 18;
// VALUE_TRUE and VALUE_FALSE are both non-zero, so a setting has to be compared with these
// constants; tested as a bool, 19 would count as true.
constexpr int VALUE_FALSE = 19;
constexpr int VALUE_INPUT = 21;
constexpr int VALUE_OUTPUT = 25;
constexpr int VALUE_SHAREDANT = 26;
constexpr int VALUE_DBLBUF = 27;
constexpr int VALUE_LOOPTHR = 30;
constexpr int VALUE_12GSDI = 31;
constexpr int VALUE_3GSDI = 32;
constexpr int VALUE_6GSDI = 33;
constexpr int VALUE_ASI = 34;
constexpr int VALUE_DEMOD = 37;
constexpr int VALUE_HDSDI = 40;
constexpr int VALUE_MOD = 43;
constexpr int VALUE_SDI = 47;
constexpr int VALUE_SPI = 48;
constexpr int VALUE_SPISDI = 49;
constexpr int VALUE_525I59_94 = 88;
constexpr int VALUE_625I50 = 89;
constexpr int VALUE_SPI525I59_94 = 90;
constexpr int VALUE_SPI625I50 = 91;
constexpr int VALUE_EXTTSRATE = 107;
constexpr int VALUE_EXTRATIO = 108;
constexpr int VALUE_INTTSRATE = 109;

// The SDI family of I/O standards.
constexpr bool IsSdiStd(int value)
{
    // VALUE_SPISDI counts as SDI, while VALUE_SPI and VALUE_ASI do not. Video formats such as
    // VALUE_625I50 are sub-standards and give false as well, as does -1, the default value in
    // ChannelIoConfig.
    return value == VALUE_12GSDI || value == VALUE_3GSDI || value == VALUE_6GSDI ||
           value == VALUE_HDSDI || value == VALUE_SDI || value == VALUE_SPISDI;
}

} // namespace ChannelCodes

#endif // NURVO_CHANNELS_CHANNELCODES_H
