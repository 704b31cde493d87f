// Capability indices and I/O-configuration codes that the device base uses.
#ifndef NURVO_DEVICE_DEVICECODES_H
#define NURVO_DEVICE_DEVICECODES_H

namespace DeviceCodes {

// Capability indices
constexpr int CAP_FAILSAFE = 30;
// NotifyOfGenRefProps passes the reference properties on to a port only if it has both this
// capability and CAP_OUTPUT.
constexpr int CAP_GENLOCKED = 32;
// A port needs this to count as a reference candidate; SetIoConfig skips the slave update and the
// notification when no changed record belongs to such a port.
constexpr int CAP_GENREF = 33;
constexpr int CAP_INPUT = 52;
constexpr int CAP_OUTPUT = 56;
// Tested only after CAP_GENREF: a port with both receives the master's settings, while one with
// CAP_GENREF alone is switched off as reference.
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
// A write to this group can reach further ports: the 12G and 6G values are copied to the
// sub-ports, and on a reference port it triggers the slave update.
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
// Values and capability indices are separate number ranges that overlap: 33 is also CAP_GENREF.
// Pass CAP_ constants to HasCap and store VALUE_ constants in m_Value.
constexpr int VALUE_6GSDI = 33;
constexpr int VALUE_RFCLKEXT = 96;

// Capability indices of port kinds and directions
constexpr int CAP_DISABLED = 51;
constexpr int CAP_MONITOR = 55;
constexpr int CAP_DBLBUF = 58;
constexpr int CAP_LOOPTHR = 61;
constexpr int CAP_VIRTUAL = 82;
constexpr int CAP_AVENC = 87;
constexpr int CAP_VALMORST = 88;
constexpr int CAP_GPSTIME = 90;
constexpr int CAP_RS422 = 97;
constexpr int CAP_SPI525I59_94 = 142;
constexpr int CAP_SPI625I50 = 143;

// Capability indices of modulation and demodulation standards
constexpr int CAP_TX_ATSC = 148;
constexpr int CAP_TX_DTMB = 153;
constexpr int CAP_TX_DVBS = 155;
constexpr int CAP_TX_DVBS2 = 156;
constexpr int CAP_TX_DVBT = 158;
constexpr int CAP_TX_ISDBT = 165;
constexpr int CAP_TX_MH = 167;
constexpr int CAP_TX_QAMA = 168;
constexpr int CAP_TX_QAMB = 169;
constexpr int CAP_TX_QAMC = 170;
constexpr int CAP_RX_ATSC = 189;
constexpr int CAP_RX_DTMB = 195;
constexpr int CAP_RX_DVBS = 197;
constexpr int CAP_RX_DVBS2 = 198;
constexpr int CAP_RX_DVBT = 200;
constexpr int CAP_RX_ISDBT = 205;
constexpr int CAP_RX_MH = 207;
constexpr int CAP_RX_QAMA = 208;
constexpr int CAP_RX_QAMB = 209;
constexpr int CAP_RX_QAMC = 210;

// I/O-configuration values of the direction group
constexpr int VALUE_DISABLED = 20;
constexpr int VALUE_DBLBUF = 27;
constexpr int VALUE_LOOPTHR = 30;

} // namespace DeviceCodes

#endif // NURVO_DEVICE_DEVICECODES_H
