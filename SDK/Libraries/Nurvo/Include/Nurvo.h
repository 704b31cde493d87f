// Nurvo: device-access library for broadcast and pro-video I/O cards.
//
// This is the one public header of the library: it declares the public
// classes, records, enumerations, global functions and result codes.
#ifndef NURVO_H
#define NURVO_H

#include <cstddef>
#include <cstdint>
#include <cwchar>
#include <map>
#include <string>
#include <utility>
#include <vector>

//=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+
// Result codes
//
// Every operation reports its outcome as one unsigned 32-bit code: 0 is
// success, 1 to 5 are success with extra information, 4096 and above are
// failures. A caller tests for failure with one comparison (>= 4096).

typedef unsigned int NURVO_RESULT;

#define NURVO_OK                           0u
#define NURVO_OK_FAILSAFE                  1u
#define NURVO_OK_PENDING                   2u
#define NURVO_OK_PARTIAL_DEV               3u
#define NURVO_OK_TAINTED_FW                4u
#define NURVO_OK_OBSOLETE_FW               5u
#define NURVO_E_ATTACHED                   4096u
#define NURVO_E_BUF_TOO_SMALL              4097u
#define NURVO_E_DEV_DRIVER                 4098u
#define NURVO_E_EEPROM_FULL                4099u
#define NURVO_E_EEPROM_READ                4100u
#define NURVO_E_EEPROM_WRITE               4101u
#define NURVO_E_EEPROM_FORMAT              4102u
#define NURVO_E_FIFO_FULL                  4103u
#define NURVO_E_IN_USE                     4104u
#define NURVO_E_INVALID_BUF                4105u
#define NURVO_E_INVALID_FLAGS              4107u
#define NURVO_E_INVALID_MODE               4108u
#define NURVO_E_INVALID_RATE               4109u
#define NURVO_E_INVALID_SIZE               4110u
#define NURVO_E_KEYWORD                    4111u
#define NURVO_E_NO_DEVICE                  4112u
#define NURVO_E_NO_LOOPBACK                4113u
#define NURVO_E_NO_SUCH_DEVICE             4114u
#define NURVO_E_NO_SUCH_OUTPUT             4115u
#define NURVO_E_NO_KY_OUTPUT               4116u
#define NURVO_E_NOT_ATTACHED               4117u
#define NURVO_E_NOT_FOUND                  4118u
#define NURVO_E_NOT_SUPPORTED              4119u
#define NURVO_E_DEVICE                     4120u
#define NURVO_E_TOO_LONG                   4121u
#define NURVO_E_UNDERFLOW                  4122u
#define NURVO_E_NO_SUCH_INPUT              4123u
#define NURVO_E_NO_KY_INPUT                4124u
#define NURVO_E_DRIVER_INCOMP              4125u
#define NURVO_E_INTERNAL                   4126u
#define NURVO_E_OUT_OF_MEM                 4127u
#define NURVO_E_INVALID_J83ANNEX           4128u
#define NURVO_E_IDLE                       4129u
#define NURVO_E_INSUF_LOAD                 4130u
#define NURVO_E_INVALID_BANDWIDTH          4131u
#define NURVO_E_INVALID_CONSTEL            4132u
#define NURVO_E_INVALID_GUARD              4133u
#define NURVO_E_INVALID_INTERLVNG          4134u
#define NURVO_E_INVALID_TRANSMODE          4135u
#define NURVO_E_INVALID_TSTYPE             4136u
#define NURVO_E_NO_IPPARS                  4137u
#define NURVO_E_NO_TSRATE                  4138u
#define NURVO_E_NOT_IDLE                   4139u
#define NURVO_E_INVALID_ARG                4140u
#define NURVO_E_NW_DRIVER                  4141u
#define NURVO_E_DST_MAC_ADDR               4142u
#define NURVO_E_NO_SUCH_PORT               4143u
#define NURVO_E_WINSOCK                    4144u
#define NURVO_E_MULTICASTJOIN              4145u
#define NURVO_E_EMBEDDED                   4146u
#define NURVO_E_LOCKED                     4147u
#define NURVO_E_NO_VALID_CALDATA           4148u
#define NURVO_E_NO_LINK                    4149u
#define NURVO_E_INVALID_HEADER             4150u
#define NURVO_E_INVALID_PARS               4151u
#define NURVO_E_NOT_SDI_MODE               4152u
#define NURVO_E_INCOMP_FRAME               4153u
#define NURVO_E_UNSUP_CONV                 4154u
#define NURVO_E_OUTBUF_TOO_SMALL           4155u
#define NURVO_E_CONFIG                     4156u
#define NURVO_E_TIMEOUT                    4157u
#define NURVO_E_INVALID_TIMEOUT            4158u
#define NURVO_E_INVALID_FHMODE             4159u
#define NURVO_E_INVALID_PILOTS             4160u
#define NURVO_E_INVALID_USEFRAMENO         4161u
#define NURVO_E_SYMRATE_REQD               4162u
#define NURVO_E_NO_SYMRATE                 4163u
#define NURVO_E_INVALID_NUMSEGM            4164u
#define NURVO_E_INVALID_NUMTAPS            4165u
#define NURVO_E_COMMUNICATION              4166u
#define NURVO_E_BIND                       4167u
#define NURVO_E_FRAME_INTERVAL             4168u
#define NURVO_E_INVALID_BWT_EXT            4169u
#define NURVO_E_INVALID_FFTMODE            4170u
#define NURVO_E_INVALID_NUMDTSYM           4171u
#define NURVO_E_INVALID_NUMT2FRM           4172u
#define NURVO_E_INVALID_SUBCH              4173u
#define NURVO_E_INVALID_TIME_IL            4174u
#define NURVO_E_NUM_PLP                    4175u
#define NURVO_E_PLP_NUMBLOCKS              4176u
#define NURVO_E_NUMPLPS_MUSTBE_1           4177u
#define NURVO_E_INBAND                     4178u
#define NURVO_E_ISSY                       4179u
#define NURVO_E_OTHER_PLP_IN_BAND          4180u
#define NURVO_E_CM_NUMPATHS                4181u
#define NURVO_E_PILOT_PATTERN              4182u
#define NURVO_E_SUBSLICES                  4183u
#define NURVO_E_NO_GENREF                  4184u
#define NURVO_E_TI_MEM_OVF                 4185u
#define NURVO_E_FEF                        4186u
#define NURVO_E_UNSUP_FORMAT               4187u
#define NURVO_E_OUT_OF_SYNC                4188u
#define NURVO_E_NO_FRAME                   4189u
#define NURVO_E_NO_SUCH_DATA               4190u
#define NURVO_E_INVALID_TYPE               4191u
#define NURVO_E_INVALID_MODPARS            4192u
#define NURVO_E_BIAS_BAL_CELLS             4193u
#define NURVO_E_COMMON_PLP_COUNT           4194u
#define NURVO_E_PLP_ID                     4195u
#define NURVO_E_BUFS                       4196u
#define NURVO_E_FIXED_CELL_PARS            4197u
#define NURVO_E_CM_CHANNEL                 4198u
#define NURVO_E_INVALID_FIFO_IDX           4199u
#define NURVO_E_INVALID_INP_TYPE           4200u
#define NURVO_E_INVALID_OUTP_TYPE          4201u
#define NURVO_E_INVALID_START_FREQ         4202u
#define NURVO_E_DSLICE_TUNE_POS            4203u
#define NURVO_E_DSLICE_OFFSETS             4204u
#define NURVO_E_DSLICE_OVERLAP             4205u
#define NURVO_E_NOTCH_OFFSETS              4206u
#define NURVO_E_PLP_BUNDLED                4207u
#define NURVO_E_BROADBAND_NOTCH            4208u
#define NURVO_E_L1_PART2_TOO_LONG          4209u
#define NURVO_E_DSLICE_T1_NDP              4210u
#define NURVO_E_DSLICE_T1_TSRATE           4211u
#define NURVO_E_CONNECT_TO_SERVICE         4212u
#define NURVO_E_INVALID_SYMRATE            4213u
#define NURVO_E_MODPARS_NOT_SET            4214u
#define NURVO_E_SERVICE_INCOMP             4215u
#define NURVO_E_INVALID_LEVEL              4216u
#define NURVO_E_MODTYPE_UNSUP              4217u
#define NURVO_E_I2C_LOCK_TIMEOUT           4218u
#define NURVO_E_INVALID_FREQ               4219u
#define NURVO_E_INVALID_TSRATESEL          4220u
#define NURVO_E_INVALID_SPICLKSEL          4221u
#define NURVO_E_INVALID_SPIMODE            4222u
#define NURVO_E_NOT_INITIALIZED            4223u
#define NURVO_E_NOT_LOCKED                 4224u
#define NURVO_E_NO_PERMISSION              4225u
#define NURVO_E_CANCELLED                  4226u
#define NURVO_E_OUT_OF_RESOURCES           4227u
#define NURVO_E_LISTEN                     4228u
#define NURVO_E_INVALID_STREAMFMT          4229u
#define NURVO_E_EVENT_POWER                4230u
#define NURVO_E_EVENT_REMOVAL              4231u
#define NURVO_E_UNSUP_ROLLOFF              4232u
#define NURVO_E_T2_LITE                    4233u
#define NURVO_E_COMP_OVERLAP               4234u
#define NURVO_E_MULTI_COMPS                4235u
#define NURVO_E_INVALID_ISI                4236u
#define NURVO_E_FIRMW_INCOMP               4237u
#define NURVO_E_INVALID_MODTYPE            4238u
#define NURVO_E_NO_VIDSTD                  4239u
#define NURVO_E_INVALID_VIDSTD             4240u
#define NURVO_E_INVALID_AUDSTD             4241u
#define NURVO_E_INVALID_SCALING            4242u
#define NURVO_E_INVALID_ROW                4243u
#define NURVO_E_NOT_STARTED                4244u
#define NURVO_E_STARTED                    4245u
#define NURVO_E_INVALID_LINE               4246u
#define NURVO_E_INVALID_STREAM             4247u
#define NURVO_E_INVALID_ANC                4248u
#define NURVO_E_INVALID_FRAME              4249u
#define NURVO_E_NOT_IMPLEMENTED            4250u
#define NURVO_E_INVALID_CHANNEL            4251u
#define NURVO_E_INVALID_GROUP              4252u
#define NURVO_E_INVALID_FORMAT             4253u
#define NURVO_E_INVALID_FIELD              4254u
#define NURVO_E_BUF_TOO_LARGE              4255u
#define NURVO_E_INVALID_DELAY              4256u
#define NURVO_E_EXCL_MANDATORY             4257u
#define NURVO_E_INVALID_ROLLOFF            4258u
#define NURVO_E_CM_UNSUP                   4259u
#define NURVO_E_I2C                        4260u
#define NURVO_E_STATE                      4261u
#define NURVO_E_NO_LOCK                    4262u
#define NURVO_E_RANGE                      4263u
#define NURVO_E_INVALID_T2PROFILE          4264u
#define NURVO_E_DSLICE_ID                  4265u
#define NURVO_E_EXCL_ACCESS_REQD           4266u
#define NURVO_E_CHAN_ALREADY_ADDED         4267u
#define NURVO_E_LAYER_ID                   4268u
#define NURVO_E_INVALID_FECMODE            4269u
#define NURVO_E_INVALID_PORT               4270u
#define NURVO_E_INVALID_PROTOCOL           4271u
#define NURVO_E_INVALID_FEC_MATRIX         4272u
#define NURVO_E_INVALID_IP_ADDR            4273u
#define NURVO_E_INVALID_SRCIP_ADDR         4274u
#define NURVO_E_IPV6_NOT_SUPPORTED         4275u
#define NURVO_E_INVALID_DIFFSERV           4276u
#define NURVO_E_INVALID_FOR_ACM            4277u
#define NURVO_E_NWAP_DRIVER                4278u
#define NURVO_E_INIT_ERROR                 4279u
#define NURVO_E_NOT_USB3                   4280u
#define NURVO_E_INSUF_BW                   4281u
#define NURVO_E_NO_ANC_DATA                4282u
#define NURVO_E_MATRIX_HALTED              4283u
#define NURVO_E_VLAN_NOT_FOUND             4284u
#define NURVO_E_NO_ADAPTER_IP_ADDR         4285u
#define NURVO_E_INVALID_BTYPE              4286u
#define NURVO_E_INVALID_PARTIAL            4287u
#define NURVO_E_INVALID_NUMTS              4288u
#define NURVO_E_INVALID                    4289u
#define NURVO_E_NO_RS422                   4290u
#define NURVO_E_FECFRAMESIZE               4291u
#define NURVO_E_SFN_NOT_SUPPORTED          4292u
#define NURVO_E_SFN_INVALID_MODE           4293u
#define NURVO_E_SFN_INVALID_OFFSET         4294u
#define NURVO_E_SFN_DISABLED               4295u
#define NURVO_E_SFN_INVALID_TIMEDIFF       4296u
#define NURVO_E_NO_GPSCLKREF               4297u
#define NURVO_E_NO_GPSSYNC                 4298u
#define NURVO_E_INVALID_PROFILE            4299u
#define NURVO_E_INVALID_LINKSTD            4300u
#define NURVO_E_FRAMERATE_MISMATCH         4301u
#define NURVO_E_CID_INVALID_ID             4302u
#define NURVO_E_CID_INVALID_INFO           4303u
#define NURVO_E_CID_INVALID_FORMAT         4304u
#define NURVO_E_CID_NOT_SUPPORTED          4305u
#define NURVO_E_INVALID_SAMPRATE           4306u
#define NURVO_E_MULTIMOD_UNSUP             4307u
#define NURVO_E_NUM_CHAN                   4308u
#define NURVO_E_INVALID_TIME               4309u
#define NURVO_E_INVALID_LINK               4310u
#define NURVO_E_TUNING                     4311u
#define NURVO_E_BUSY                       4312u
#define NURVO_E_ENC_TYPE_NOTSET            4313u
#define NURVO_E_INITIALIZING               4314u
#define NURVO_E_INVALID_ENC_TYPE           4315u
#define NURVO_E_NO_ENCODER                 4317u
#define NURVO_E_NO_POWER                   4318u
#define NURVO_E_PASSTHROUGH_INV            4319u
#define NURVO_E_PASSTHROUGH_ONLY           4320u
#define NURVO_E_RX_RATE_OVF                4321u
#define NURVO_E_IN_ERROR_STATE             4322u
#define NURVO_E_XML_SYNTAX                 4323u
#define NURVO_E_XML_ELEM                   4324u
#define NURVO_E_FAN_FAIL                   4325u
#define NURVO_E_RESTART_REQD               4326u
#define NURVO_E_TOO_MANY_SEGM              4327u
#define NURVO_E_FILE_OPEN                  4328u
#define NURVO_E_INVALID_EAS                4329u
#define NURVO_E_INVALID_CRED               4330u
#define NURVO_E_INVALID_PARITY             4331u
#define NURVO_E_INVALID_PAPR               4332u
#define NURVO_E_INVALID_FRAMEMODE          4333u
#define NURVO_E_INVALID_FRAMELENGTH        4334u
#define NURVO_E_NUM_SUBFRAMES              4335u
#define NURVO_E_PILOT_BOOST                4336u
#define NURVO_E_NUM_SYMBOLS                4337u
#define NURVO_E_INVALID_LAYER              4338u
#define NURVO_E_INVALID_CODERATE           4339u
#define NURVO_E_INVALID_FECTYPE            4340u
#define NURVO_E_NUM_PLP_INPUTS             4341u
#define NURVO_E_INVALID_VERSION            4342u
#define NURVO_E_INVALID_LDM_LEVEL          4343u
#define NURVO_E_INVALID_MISO               4344u
#define NURVO_E_INVALID_PLP_TYPE           4345u
#define NURVO_E_NUM_SUBSLICES              4346u
#define NURVO_E_SUBSLICE_INTERVAL          4347u
#define NURVO_E_INVALID_HTI_PARS           4348u
#define NURVO_E_PREAMBLE_PAR_COMBI         4349u
#define NURVO_E_INVALID_PLP_SIZE           4350u
#define NURVO_E_INVALID_PLP_START          4351u
#define NURVO_E_INVALID_PLP_REF            4352u
#define NURVO_E_INVALID_TXID_INJ           4353u
#define NURVO_E_INVALID_TXID               4354u
#define NURVO_E_INVALID_BSID               4355u
#define NURVO_E_INVALID_BONDING            4356u
#define NURVO_E_UNSUP_CPP_VERS             4357u
#define NURVO_E_STAT_NOTAVAIL              4358u
#define NURVO_E_TAINTED_FW                 4359u
#define NURVO_E_OBSOLETE_FW                4360u
#define NURVO_E_PLP_COLLISION              4361u
#define NURVO_E_PLP_NOT_FOUND              4362u
#define NURVO_E_CONFIG_AUDIO               4363u
#define NURVO_E_CONFIG_AUX                 4364u
#define NURVO_E_CONFIG_AUX_ANC             4365u
#define NURVO_E_CONFIG_AUX_LINE21          4366u
#define NURVO_E_CONFIG_AUX_RAWVBI          4367u
#define NURVO_E_CONFIG_AUX_TELETEXT        4368u
#define NURVO_E_CONFIG_AUX_VIDINDEX        4369u
#define NURVO_E_CONFIG_AUX_VITC            4370u
#define NURVO_E_CONFIG_AUX_VPID            4371u
#define NURVO_E_CONFIG_AUX_WSS             4372u
#define NURVO_E_CONFIG_RAW                 4373u
#define NURVO_E_CONFIG_RAW_SDI             4374u
#define NURVO_E_CONFIG_VIDEO               4375u
#define NURVO_E_CONFIG_VIDEO_WEAVE         4376u
#define NURVO_E_CONFIG_VIDEO_ZEROCOPY      4377u

// The constant name of a result code, or "??? UNKNOWN NURVO_RESULT ???".
const char* NurvoResult2Str(unsigned int result);

// True when a result code reports a failure.
inline bool NurvoFailed(unsigned int result) { return result >= 0x1000u; }

//=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+
// Shared value types: fractions, time of day, date and time, versions

#include <ctime>

// An exact rational number: 64-bit numerator and denominator, kept in normal
// form (divided by their greatest common divisor, denominator positive).
// Intermediate results are computed exactly; a result whose terms do not fit
// 64 bits is replaced by the nearest fraction that fits (or saturates at the
// largest 64-bit value). A zero denominator never traps: n/0 normalises to
// 1/0 (greater than every finite value) and 0/0 stands for an undefined
// result (division of 0 by 0, infinity minus infinity, remainder by 0); 0/0
// compares equal to every value and converts to a floating-point NaN.
class KyFraction
{
public:
    KyFraction() : m_Num(0), m_Den(1) {}
    KyFraction(long long value) : m_Num(value), m_Den(1) {}
    KyFraction(long long num, long long den) : m_Num(num), m_Den(den) { Normalize(); }
    KyFraction(const KyFraction& other) : m_Num(other.m_Num), m_Den(other.m_Den) { Normalize(); }
    virtual ~KyFraction() {}

    KyFraction& operator=(const KyFraction& other);

    operator double() const;
    operator float() const;

    bool operator<(const KyFraction& other) const;
    bool operator>(const KyFraction& other) const;
    bool operator==(const KyFraction& other) const;

    KyFraction operator+(const KyFraction& other) const;
    KyFraction operator-(const KyFraction& other) const;
    KyFraction operator*(const KyFraction& other) const;
    KyFraction operator/(const KyFraction& other) const;
    // Remainder of the floored division: always in [0, |other|).
    KyFraction operator%(const KyFraction& other) const;
    KyFraction& operator+=(const KyFraction& other);
    KyFraction& operator-=(const KyFraction& other);
    KyFraction& operator*=(const KyFraction& other);
    KyFraction& operator/=(const KyFraction& other);
    KyFraction& operator%=(const KyFraction& other);

    // Nearest integer, halves away from zero.
    long long Round() const;
    // Approximates the value so that numerator and denominator fit in
    // numBits bits (1 to 62; other widths only normalise). A value whose
    // integer part needs more bits saturates to (2^numBits - 1) / 1, or to
    // (2^numBits - 1) / -1 when negative. Returns true when the value changed.
    bool MakeNumBits(int numBits);

    long long m_Num;
    long long m_Den;

private:
    void Normalize();
};

// Fractions with 32-bit and 64-bit terms as they cross the public interface.
struct KyFractionInt
{
    int m_Num;
    int m_Den;

    // Equality of the values, not of the stored terms.
    bool operator==(const KyFractionInt& other) const;
    bool operator!=(const KyFractionInt& other) const;
};

struct KyFractionInt64
{
    long long m_Num;
    long long m_Den;
};

// A device time stamp: whole seconds and nanoseconds. Arithmetic saturates at
// zero and at the largest value (4294967295 s 999999999 ns), and so does
// building one from a nanosecond count outside that range.
class KyTimeOfDay
{
public:
    KyTimeOfDay() : m_Seconds(0), m_Nanoseconds(0) {}
    KyTimeOfDay(long long nanoseconds);
    KyTimeOfDay(unsigned long long nanoseconds);
    KyTimeOfDay(unsigned int seconds, unsigned int nanoseconds)
        : m_Seconds(seconds), m_Nanoseconds(nanoseconds) {}

    // seconds * 10^9 + nanoseconds
    operator unsigned long long() const;
    operator timespec() const;

    KyTimeOfDay& operator=(long long nanoseconds);
    KyTimeOfDay operator+(long long nanoseconds) const;
    KyTimeOfDay operator+(int nanoseconds) const;
    KyTimeOfDay operator-(long long nanoseconds) const;
    KyTimeOfDay operator-(int nanoseconds) const;
    KyTimeOfDay& operator+=(long long nanoseconds);
    KyTimeOfDay& operator-=(long long nanoseconds);
    // Signed difference in nanoseconds (negative when other is later).
    long long operator-(const KyTimeOfDay& other) const;

    unsigned int m_Seconds;
    unsigned int m_Nanoseconds;
};

// A point in time in UTC: exact seconds since 1970-01-01 00:00:00 UTC. The
// calendar conversions cover 1970-01-01 to 2100-02-28.
class KyDateTime
{
public:
    KyDateTime() {}

    NURVO_RESULT FromUtcNow();
    // The time nearest to the system clock whose sub-second part is the given
    // nanoseconds (0 to 1000000000) of a GPS-disciplined clock.
    NURVO_RESULT FromUtcNowAndGpsTime(int nanoseconds);
    NURVO_RESULT FromUtcDateTime(int year, int month, int day, int hour, int minute,
                                 int second, int millisecond);
    NURVO_RESULT ToUtcDateTime(int& year, int& month, int& day, int& hour, int& minute,
                               int& second, int& millisecond) const;

    // Modified Julian date of a calendar date and back (1900-03-01 to
    // 2100-02-28, MJD 15079 to 88127).
    static NURVO_RESULT DateToMjd(int year, int month, int day, unsigned int& mjd);
    static NURVO_RESULT MjdToDate(unsigned int mjd, int& year, int& month, int& day);

    KyFraction m_Time;
};

//=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+
// Capabilities and I/O configurations

// A set of 256 small integer indices, held as four 64-bit words: index i is
// bit (i mod 64) of word (i div 64). Base of the capability set and of the
// configuration-code set; the operations return the derived set type.
template <class Set>
class KyBitSet256
{
public:
    // The empty set.
    constexpr KyBitSet256() : m_Words{0, 0, 0, 0} {}
    // The set holding only the given index; empty for an index outside 0 to 255.
    constexpr explicit KyBitSet256(int index)
        : m_Words{Bit(index, 0), Bit(index, 1), Bit(index, 2), Bit(index, 3)}
    {}
    // The set with these four words (word 0 holds indices 0 to 63).
    constexpr KyBitSet256(long long w0, long long w1, long long w2, long long w3)
        : m_Words{static_cast<unsigned long long>(w0), static_cast<unsigned long long>(w1),
                  static_cast<unsigned long long>(w2), static_cast<unsigned long long>(w3)}
    {}

    constexpr Set operator&(const Set& other) const
    {
        Set result(Self());
        result &= other;
        return result;
    }
    constexpr Set operator|(const Set& other) const
    {
        Set result(Self());
        result |= other;
        return result;
    }
    constexpr Set& operator&=(const Set& other)
    {
        for (int i = 0; i < 4; i++)
            m_Words[i] &= other[i];
        return static_cast<Set&>(*this);
    }
    constexpr Set& operator|=(const Set& other)
    {
        for (int i = 0; i < 4; i++)
            m_Words[i] |= other[i];
        return static_cast<Set&>(*this);
    }

    constexpr bool operator==(const Set& other) const
    {
        return m_Words[0] == other[0] && m_Words[1] == other[1]
            && m_Words[2] == other[2] && m_Words[3] == other[3];
    }
    constexpr bool operator!=(const Set& other) const { return !(*this == other); }
    // Comparisons with an integer test for the empty set: "set != 0" is true
    // when the set holds anything. The integer's value is not consulted.
    constexpr bool operator==(int) const { return IsEmpty(); }
    constexpr bool operator!=(int) const { return !IsEmpty(); }

    // Word i for i in 0 to 3, else 0.
    constexpr unsigned long long operator[](int i) const
    {
        return (i >= 0 && i < 4) ? m_Words[i] : 0;
    }

protected:
    constexpr bool IsEmpty() const
    {
        return (m_Words[0] | m_Words[1] | m_Words[2] | m_Words[3]) == 0;
    }
    unsigned long long m_Words[4];

private:
    static constexpr unsigned long long Bit(int index, int word)
    {
        return (index >= 0 && index < 256 && index / 64 == word) ? 1ULL << (index % 64) : 0;
    }
    constexpr const Set& Self() const { return static_cast<const Set&>(*this); }
};

// Set of port capabilities; an index names one entry of the capability
// definition table (KyCapDefs).
class KyCaps : public KyBitSet256<KyCaps>
{
public:
    using KyBitSet256<KyCaps>::KyBitSet256;

    // Lowest index present; -1 for the empty set.
    int GetCapIndex() const;
    // Complement of all 256 bits.
    constexpr KyCaps operator~() const
    {
        return KyCaps(static_cast<long long>(~m_Words[0]), static_cast<long long>(~m_Words[1]),
                      static_cast<long long>(~m_Words[2]), static_cast<long long>(~m_Words[3]));
    }
    // Order for keys of ordered containers: words compared from word 3 down
    // to word 0, each as a signed 64-bit number.
    constexpr bool operator<(const KyCaps& other) const { return Compare(other) < 0; }
    constexpr bool operator>(const KyCaps& other) const { return Compare(other) > 0; }
    // Names of the capabilities present, in index order, separated by "\n".
    std::string ToString() const;

private:
    constexpr int Compare(const KyCaps& other) const
    {
        for (int i = 3; i >= 0; i--)
        {
            const long long a = static_cast<long long>(m_Words[i]);
            const long long b = static_cast<long long>(other.m_Words[i]);
            if (a != b)
                return a < b ? -1 : 1;
        }
        return 0;
    }
};

// One entry of the capability definition table.
struct KyCapDef
{
    const char* m_Name;  // without the "CAP_" prefix; "" for a reserved index
    bool m_Main;         // probed directly; its sub-capability set is meaningful
    KyCaps m_SubCaps;    // capabilities probed only when this one is present
};

// Process-wide store of the capability definitions.
class KyCapDefs
{
public:
    static constexpr int m_CapabilityCount = 229;
    // Constant table, filled by static initialisation.
    static const KyCapDef m_Capabilities[m_CapabilityCount];

    static KyCapDefs* Instance();

    // Index of an exact name (without "CAP_"); index is -1 when unknown.
    NURVO_RESULT GetCapIdx(const char* name, int& index) const;
    // Driver property name of a capability: "CAP_" and its name.
    NURVO_RESULT GetCapName(int index, char* buffer, int size) const;
    // Sub-capability set of a main capability.
    NURVO_RESULT GetSubCaps(int index, KyCaps& subCaps) const;

    KyCapDefs(const KyCapDefs&) = delete;
    KyCapDefs& operator=(const KyCapDefs&) = delete;

private:
    KyCapDefs();
    std::vector<int> m_ByName;  // named indices, sorted by name
};

// Set of I/O-configuration codes.
class KyConfs : public KyBitSet256<KyConfs>
{
public:
    using KyBitSet256<KyConfs>::KyBitSet256;
};

// One I/O configuration of one port.
struct KyIoConfig
{
    int m_Port = -1;                   // 1-based port number
    int m_Group = -1;                  // configuration group code
    int m_Value = -1;                  // value code; -1 asks for the current value
    int m_SubValue = -1;               // sub-value code; -1 for none
    long long m_ParXtra[2] = {-1, -1}; // extra parameters
};

// One entry of the I/O-configuration code table.
struct KyConfigCodeDef
{
    const char* m_Name;
    int m_CapIndex;         // capability a port needs for this code; -1 for none
    bool m_BoolGroup;       // group with the values TRUE and FALSE, gated by its capability
    bool m_ValueListGroup;  // group with a list of values
    bool m_Value;           // may stand as a value
    bool m_SubValue;        // may stand as a sub-value
    KyConfs m_SubCodes;     // a group's values, or a value's allowed sub-values
};

// Process-wide store of the I/O-configuration code definitions.
class KyConfigDefs
{
public:
    static constexpr int m_ConfigCodeCount = 113;
    // Constant table, filled by static initialisation.
    static const KyConfigCodeDef m_ConfigCodes[m_ConfigCodeCount];

    static KyConfigDefs* Instance();

    // Capability index a code needs (-1 for none).
    NURVO_RESULT GetCap(int code, int& capIndex) const;
    // Code of an exact name; the empty name gives -1 (no sub-value).
    NURVO_RESULT GetCode(const char* name, int& code) const;
    // Name of a code; code -1 gives the empty name.
    NURVO_RESULT GetName(int code, char* buffer, int size) const;
    // Capabilities a port needs to accept the configuration; -1 skips a code.
    NURVO_RESULT GetReqCaps(int group, int value, int subValue, KyCaps& caps) const;
    // NURVO_OK for a defined (group, value, sub-value), else NURVO_E_INVALID_ARG.
    NURVO_RESULT IsValidConfig(int group, int value, int subValue) const;
    // Capabilities that enable a group: its own, or those of its values.
    NURVO_RESULT GetGroupCaps(int group, KyCaps& caps) const;

    KyConfigDefs(const KyConfigDefs&) = delete;
    KyConfigDefs& operator=(const KyConfigDefs&) = delete;

private:
    KyConfigDefs();
    std::vector<int> m_ByName;  // codes sorted by name
};

//=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+
// IP parameters and network helpers
//
// Addresses are byte arrays in network order: 4 bytes for IPv4 (in the first
// 4 of a 16-byte field), 16 bytes for IPv6, with bit 0 of m_Flags telling
// which. Text forms come in narrow and wide variants.

// Stream profile of an IP stream; the IP channels interpret the values.
struct KyIpProfile
{
    int m_Profile;      // profile code; 0 none
    int m_MaxBitrate;   // bits per second; 0 not given
    int m_MaxSkew;      // milliseconds; 0 not given
    int m_VideoStd;     // video standard of an SDI-over-IP stream; 0 TS, -1 detect

    KyIpProfile() : m_Profile(0), m_MaxBitrate(0), m_MaxSkew(0), m_VideoStd(0) {}
    KyIpProfile& operator=(const KyIpProfile& other) = default;
    KyIpProfile(const KyIpProfile& other) = default;
    bool operator==(const KyIpProfile& other) const;
    bool operator!=(const KyIpProfile& other) const;
};

// One source filter: the source address (IPv4 in the first 4 bytes) and port.
#pragma pack(push, 1)
struct _KyIpSrcFlt
{
    unsigned char m_Ip[16];
    unsigned short m_Port;
};
#pragma pack(pop)

// IP receive statistics of an IP input channel: seven counters followed by
// twenty-two values, in the order the channel's driver reports them.
struct KyIpStat
{
    int m_Counters[7];
    double m_Values[22];
};

struct KyIpPars2;

// IP parameters with one source filter per stream. The second stream is used
// for redundant (dual-path) transport. Every field is zero after construction.
struct KyIpPars
{
    KyIpPars();
    ~KyIpPars() {}
    KyIpPars(const KyIpPars&) = default;
    KyIpPars& operator=(const KyIpPars&) = default;

    bool operator==(const KyIpPars& other) const;
    bool operator!=(const KyIpPars& other) const;
    // Copies every scalar field and both destinations; the first source
    // filter of each stream's list (zeros for an empty list) becomes the
    // stream's filter.
    KyIpPars& operator=(const KyIpPars2& other);

    unsigned char m_Ip[16];
    unsigned short m_Port;
    unsigned char m_SrcFltIp[16];
    unsigned short m_SrcFltPort;
    int m_VlanId;
    int m_VlanAux;
    unsigned char m_Ip2[16];
    unsigned short m_Port2;
    unsigned char m_SrcFltIp2[16];
    unsigned short m_SrcFltPort2;
    int m_VlanId2;
    int m_VlanAux2;
    int m_TimeToLive;
    int m_NumTpPerIp;
    int m_Protocol;
    int m_DiffServ;
    int m_FecMode;
    int m_FecNumRows;
    int m_FecNumCols;
    int m_Flags;            // bit 0: the addresses are IPv6
    int m_Mode;
    KyIpProfile m_IpProfile;
};

// IP parameters with a list of source filters per stream.
struct KyIpPars2
{
    KyIpPars2();
    ~KyIpPars2();
    KyIpPars2(const KyIpPars2&) = default;
    KyIpPars2& operator=(const KyIpPars2&) = default;

    // Back to the state after construction: empty lists, every field zero.
    void Init();
    // Copies every scalar field and both destinations; each stream's filter
    // becomes the only entry of its list when its port or address is not
    // zero, else the list stays empty.
    KyIpPars2& operator=(const KyIpPars& other);

    unsigned char m_Ip[16];
    unsigned short m_Port;
    unsigned char m_Reserved[16];   // always zero
    std::vector<_KyIpSrcFlt> m_SrcFlt;
    int m_VlanId;
    int m_VlanAux;
    unsigned char m_Ip2[16];
    unsigned short m_Port2;
    unsigned char m_Reserved2[16];  // always zero
    std::vector<_KyIpSrcFlt> m_SrcFlt2;
    int m_VlanId2;
    int m_VlanAux2;
    int m_TimeToLive;
    int m_NumTpPerIp;
    int m_Protocol;
    int m_DiffServ;
    int m_FecMode;
    int m_FecNumRows;
    int m_FecNumCols;
    int m_Flags;            // bit 0: the addresses are IPv6
    int m_Mode;
    KyIpProfile m_IpProfile;
};

// Parses an IPv6 text first, then a dotted IPv4 text of exactly four numbers,
// into bytes (room for 16). isIpV6 is 1 for an IPv6 address, else 0.
// NURVO_E_INVALID_ARG for a text that is neither.
NURVO_RESULT NurvoIpAddr2ByteArray(const wchar_t* text, unsigned char* bytes, int& isIpV6);
NURVO_RESULT NurvoIpAddr2ByteArray(const char* text, unsigned char* bytes, int& isIpV6);
// Lenient dotted-decimal IPv4 reader: four decimal numbers, each taken
// modulo 256; a number without a following dot is repeated ("10" gives
// 10.10.10.10). NURVO_E_INVALID_ARG for a null text.
NURVO_RESULT NurvoStr2IpAddr(unsigned char* ip, const char* text);
NURVO_RESULT NurvoStr2IpAddr(unsigned char* ip, const wchar_t* text);
// Formats 4 address bytes as "a.b.c.d" into text (size characters with the
// terminator); NURVO_E_BUF_TOO_SMALL when it does not fit.
NURVO_RESULT NurvoIpAddr2Str(char* text, int size, const unsigned char* ip);
NURVO_RESULT NurvoIpAddr2Str(wchar_t* text, int size, const unsigned char* ip);
// Fills the stream-1 destination and source filter of a record from texts;
// either text may be null. NURVO_E_INVALID_ARG for an unreadable text or for
// an IPv4 and an IPv6 text mixed.
NURVO_RESULT NurvoInitKyIpParsFromIpString(KyIpPars2& pars, const wchar_t* dstIp,
                                           const wchar_t* srcFltIp);
NURVO_RESULT NurvoInitKyIpParsFromIpString(KyIpPars2& pars, const char* dstIp,
                                           const char* srcFltIp);
NURVO_RESULT NurvoInitKyIpParsFromIpString(KyIpPars& pars, const wchar_t* dstIp,
                                           const wchar_t* srcFltIp);
NURVO_RESULT NurvoInitKyIpParsFromIpString(KyIpPars& pars, const char* dstIp,
                                           const char* srcFltIp);

//=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+
// Video standards

// Video-standard codes (the numbers of the video-standard sub-values of the
// I/O configuration).
#define NURVO_VIDSTD_UNKNOWN      -1
#define NURVO_VIDSTD_2160P50      50
#define NURVO_VIDSTD_2160P50B     51
#define NURVO_VIDSTD_2160P59_94   52
#define NURVO_VIDSTD_2160P59_94B  53
#define NURVO_VIDSTD_2160P60      54
#define NURVO_VIDSTD_2160P60B     55
#define NURVO_VIDSTD_1080P50      56
#define NURVO_VIDSTD_1080P50B     57
#define NURVO_VIDSTD_1080P59_94   58
#define NURVO_VIDSTD_1080P59_94B  59
#define NURVO_VIDSTD_1080P60      60
#define NURVO_VIDSTD_1080P60B     61
#define NURVO_VIDSTD_2160P23_98   62
#define NURVO_VIDSTD_2160P24      63
#define NURVO_VIDSTD_2160P25      64
#define NURVO_VIDSTD_2160P29_97   65
#define NURVO_VIDSTD_2160P30      66
#define NURVO_VIDSTD_1080I50      67
#define NURVO_VIDSTD_1080I59_94   68
#define NURVO_VIDSTD_1080I60      69
#define NURVO_VIDSTD_1080P23_98   70
#define NURVO_VIDSTD_1080P24      71
#define NURVO_VIDSTD_1080P25      72
#define NURVO_VIDSTD_1080P29_97   73
#define NURVO_VIDSTD_1080P30      74
#define NURVO_VIDSTD_1080PSF23_98 75
#define NURVO_VIDSTD_1080PSF24    76
#define NURVO_VIDSTD_1080PSF25    77
#define NURVO_VIDSTD_1080PSF29_97 78
#define NURVO_VIDSTD_1080PSF30    79
#define NURVO_VIDSTD_720P23_98    80
#define NURVO_VIDSTD_720P24       81
#define NURVO_VIDSTD_720P25       82
#define NURVO_VIDSTD_720P29_97    83
#define NURVO_VIDSTD_720P30       84
#define NURVO_VIDSTD_720P50       85
#define NURVO_VIDSTD_720P59_94    86
#define NURVO_VIDSTD_720P60       87
#define NURVO_VIDSTD_525I59_94    88
#define NURVO_VIDSTD_625I50       89
#define NURVO_VIDSTD_480P59_94    1000
#define NURVO_VIDSTD_525P59_94    1001
#define NURVO_VIDSTD_625P50       1002

// Link standards: how a 4K picture is carried over SDI links.
#define NURVO_VIDLNK_NONE           -1
#define NURVO_VIDLNK_4K_SMPTE425    0   // four 3G links, two-sample interleave
#define NURVO_VIDLNK_4K_SMPTE425B   1   // four 3G links, square division
#define NURVO_VIDLNK_4K_SMPTE2081   2   // one 6G link
#define NURVO_VIDLNK_4K_SMPTE2082   3   // one 12G link

// A video standard: its code (-1 unknown) and the variant that marks the
// 512-line form of 525I59_94 (1) and the 608-line form of 625I50 (2).
struct KyVideoStandard
{
    int m_VidStd = -1;
    int m_Variant = 0;
};

// Geometry and timing of a video standard on one SDI link.
struct KyVidStdInfo
{
    KyVideoStandard m_VidStd;   // (-1, 0) when not valid
    int m_LinkStd = -1;
    bool m_IsHd = false;        // HD, 3G and 4K standards
    bool m_Is4k = false;
    int m_Width = 0;            // active picture in pixels
    int m_Height = 0;
    bool m_IsInterlaced = false;  // interlaced or segmented frame
    int m_NumLines = 0;         // total lines per frame
    double m_FrameRate = 0.0;   // frames per second
    double m_FieldRate = 0.0;
    bool m_IsFractional = false;  // 1000/1001 rate
    int m_FrameNumSymbols = 0;
    int m_LineNumSymbols = 0;
    int m_HancNumSymbols = 0;
    int m_VideoNumSymbols = 0;
    int m_EavNumSymbols = 0;
    int m_SavNumSymbols = 0;
    int m_Field1Start = 0;
    int m_Field1End = 0;
    int m_Field1VideoStart = 0;
    int m_Field1VideoEnd = 0;
    int m_Field2Start = 0;
    int m_Field2End = 0;
    int m_Field2VideoStart = 0;
    int m_Field2VideoEnd = 0;
};

// Picture aspect ratio.
enum KyAspectRatio : int
{
    KY_AR_UNKNOWN = 0,
    KY_AR_4_3 = 1,
    KY_AR_16_9 = 2,
    KY_AR_14_9 = 3,
};

// The video standard detected on an input port.
struct KyDetVidStd
{
    KyVideoStandard m_VidStd;       // -1 when nothing is detected
    int m_LinkStd = -1;             // link standard of a 4K picture
    int m_LinkNr = -1;              // 1-based link the port receives; -1 unknown
    int m_Vpid = 0;                 // SMPTE ST 352 payload identifier; 0 none
    int m_Vpid2 = 0;
    KyAspectRatio m_AspectRatio = KY_AR_UNKNOWN;
    KyVideoStandard m_VidStdFull;   // the standard of the whole picture
    int m_LinkStdFull = -1;
};

// One video standard an HDMI monitor supports.
struct KyHdmiVidStd
{
    int m_VidStd = -1;              // library video-standard code
    int m_AspectRatio = 0;          // 1, 2 or 3 as the driver reports them; 0 other
};

// Status of an HDMI transmitter, as its driver reports it.
struct KyHdmiTxStatus
{
    bool m_Flags[14] = {};          // the driver's status flags, in its order
    int m_VidStd = -1;              // video standard sent
    int m_AspectRatio = 0;
    int m_VidStd2 = -1;             // video standard asked for
    int m_AspectRatio2 = 0;
    int m_VideoMode = -1;           // 0, 1, 2; -1 unknown
    int m_VideoMode2 = -1;
    int m_Value = 0;
    int m_ByteValues[2] = {};       // the low two bytes of one driver word
    bool m_Flag = false;
    int m_Values[5] = {};
    std::vector<KyHdmiVidStd> m_MonitorStds;    // what the monitor supports
    int m_LastValue = 0;
};

// Audio-extraction mode of one audio channel of an SDI input.
enum KyAudExtractMode : int
{
    KY_AUD_EXTRACT_NONE = 0,
    KY_AUD_EXTRACT_1 = 1,
    KY_AUD_EXTRACT_2 = 2,
};

// Status of one audio channel of an SDI input.
struct KyAudChanStatus
{
    int m_ChanIdx = 0;
    bool m_Valid = false;
    int m_Value = 0;                // carried from the driver
    int m_Kind = 0;                 // 0, 1, 2 or 3
    int m_DataLength = 0;           // 0 to 24
    unsigned char m_Data[24] = {};
};

class KyFrameBufTrParsAnc2;

// Transfer setup of one matrix memory DMA, in the driver's order.
struct KyMatrixMemTrSetup
{
    int64_t m_Frame = 0;
    int m_StartLine = 0;
    int m_NumLines = 0;
    int m_TrType = 0;               // 0 to 6
    int m_DataFormat = 32;          // 32, 64, 128 or 256
    int m_Mode = 0;                 // 0 to 4
    int m_Scaling = 1;              // 1 to 3
    int m_Stream = 0;               // 0 to 4
    int m_Stride = 0;               // bytes from line to line, -1 the default
    int m_Extra = 0;                // handed to the driver with each transfer

    // The setup of an ancillary transfer: type 1 for HANC, 2 for VANC, 0 for
    // any other; mode 0, scaling 1, default stride.
    void Init(const KyFrameBufTrParsAnc2& pars, int extra);
};

// Constant name of a video standard ("???" for an unknown code).
const char* NurvoVidStd2Str(const KyVideoStandard& vidStd);
// Constant name of a link standard ("???" for an unknown value).
const char* NurvoLinkStd2Str(int linkStd);
// NURVO_OK for a valid standard, else NURVO_E_INVALID_VIDSTD.
NURVO_RESULT NurvoIsVideoStandardValid(const KyVideoStandard& vidStd);
// Also checks the link standard: -1 for every standard, 0 to 3 only for 4K
// standards (NURVO_E_INVALID_LINKSTD otherwise).
NURVO_RESULT NurvoIsVideoStandardValid(const KyVideoStandard& vidStd, int linkStd);
// NURVO_OK for -1 to 3, else NURVO_E_INVALID_LINKSTD.
NURVO_RESULT NurvoIsVideoLinkStandardValid(int linkStd);
// Video standard carried by an I/O-standard value and sub-value. The link
// output is -1 except for 12G (3) and 6G (2) SDI.
NURVO_RESULT NurvoIoStd2VidStd(int value, int subValue, KyVideoStandard& vidStd);
NURVO_RESULT NurvoIoStd2VidStd(int value, int subValue, KyVideoStandard& vidStd, int& linkStd);
NURVO_RESULT NurvoIoStd2VidStd(int value, int subValue, int& vidStd);
NURVO_RESULT NurvoIoStd2VidStd(int value, int subValue, int& vidStd, int& linkStd);
// I/O-standard value and sub-value of a video standard on a link standard
// (-1 when the standard is not 4K).
NURVO_RESULT NurvoVidStd2IoStd(const KyVideoStandard& vidStd, int& value, int& subValue);
NURVO_RESULT NurvoVidStd2IoStd(const KyVideoStandard& vidStd, int linkStd, int& value,
                               int& subValue);
// Geometry and timing of a standard; a 4K standard needs a link standard.
NURVO_RESULT NurvoGetVidStdInfo(const KyVideoStandard& vidStd, KyVidStdInfo& info);
NURVO_RESULT NurvoGetVidStdInfo(const KyVideoStandard& vidStd, int linkStd, KyVidStdInfo& info);
// USB bandwidth in bits per second that receiving the standard in an SDI
// receive mode (0x10001 to 0x1000A, 0x1000F) needs.
NURVO_RESULT NurvoGetRequiredUsbBandwidth(const KyVideoStandard& vidStd, int rxMode,
                                          long long& bitsPerSecond);

//=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+
// Matrix pixel formats, frame pieces and payload identifiers

// Buffer pixel formats; 26 to 29 name the planes of planar formats.
enum KyMxPixelFormat : int32_t
{
    KY_PXFMT_INVALID = -1,
    KY_PXFMT_UYVY422_8B = 0,
    KY_PXFMT_UYVY422_10B = 1,
    KY_PXFMT_UYVY422_16B = 2,
    KY_PXFMT_UYVY422_10B_NBO = 3,
    KY_PXFMT_YUYV422_8B = 4,
    KY_PXFMT_YUYV422_10B = 5,
    KY_PXFMT_YUYV422_16B = 6,
    KY_PXFMT_Y_8B = 7,
    KY_PXFMT_Y_16B = 8,
    KY_PXFMT_YUV422P_8B = 9,
    KY_PXFMT_YUV422P_16B = 10,
    KY_PXFMT_YUV422P2_8B = 11,
    KY_PXFMT_YUV422P2_16B = 12,
    KY_PXFMT_YUV420P2_8B = 13,
    KY_PXFMT_BGR_8B = 14,
    KY_PXFMT_BGRX_8B = 15,
    KY_PXFMT_V210 = 16,
    KY_PXFMT_Y_10B = 17,
    KY_PXFMT_YUV422P_10B = 18,
    KY_PXFMT_YUV422P2_10B = 19,
    KY_PXFMT_YUV420P2_10B = 20,
    KY_PXFMT_YUV420P2_16B = 21,
    KY_PXFMT_BGR_10B = 22,
    KY_PXFMT_BGR_16B = 23,
    KY_PXFMT_BGRX_10B = 24,
    KY_PXFMT_BGRX_16B = 25,
    KY_PXFMT_PLANE_Y = 26,
    KY_PXFMT_PLANE_U = 27,
    KY_PXFMT_PLANE_V = 28,
    KY_PXFMT_PLANE_UV = 29,
};

// One plane of pixel or symbol data as the plane transforms read it: address
// of line 0, symbols per line, lines, bytes from line to line (-1: the lines
// follow without a gap), colour matrix of the RGB conversions (2 BT.709,
// 3 BT.2020, others BT.601) and line order (RGB conversions flip the picture
// when input and output differ).
struct KyPlaneDesc
{
    KyPlaneDesc() {}
    KyPlaneDesc(void* pBuf, int numSymbols, int numLines, int stride = -1)
        : m_pBuf(static_cast<unsigned char*>(pBuf)), m_NumSymbols(numSymbols),
          m_NumLines(numLines), m_Stride(stride)
    {}

    unsigned char* m_pBuf = nullptr;
    int m_NumSymbols = 0;
    int m_NumLines = 1;
    int m_Stride = -1;
    int m_ColorMatrix = 0;
    bool m_TopDown = true;
};

// How two fields become one picture: weave their lines, double the lines
// of each field (bob), or average neighbouring lines (blend).
enum KyMxDeinterlaceMethod : int32_t
{
    KY_DEINTERLACE_WEAVE = 0,
    KY_DEINTERLACE_BOB = 1,
    KY_DEINTERLACE_BLEND = 2,
};

// Plane transforms of the matrix data. Planes: the first plane of packed
// formats, every plane of planar ones; link lists hold four planes (links 1
// to 4) or, for square division, two (one half). A pair of formats without a
// transform, and a link standard outside 0 to 3, answer NURVO_E_NOT_SUPPORTED.
// The descriptors are the account of the buffers: input and output describe
// one picture of any width and height (4:2:2 chroma of w / 2 or (w + 1) / 2
// samples, 4:2:0 chroma of h / 2 or (h + 1) / 2 lines; links half a 4K
// picture's width and lines, fields half a frame's lines, the links or
// fields of a list alike), with strides of -1 (lines back to back; packed
// 10-bit and V210 lines as one stream) or of at least a line; else
// NURVO_E_INVALID_ARG. Nothing outside the described bytes is read or
// written; the working memory keeps in proportion to them, and a call that
// cannot have it answers NURVO_E_OUT_OF_MEM.
NURVO_RESULT NurvoPxFmtTransform(const std::vector<KyPlaneDesc>& in, KyMxPixelFormat inFmt,
                                 std::vector<KyPlaneDesc>& out, KyMxPixelFormat outFmt);
// A 4K picture into its link pictures; linkStd 1 square division, 0, 2 and 3
// two-sample interleave.
NURVO_RESULT Nurvo4kSplit(const std::vector<KyPlaneDesc>& in, KyMxPixelFormat inFmt,
                          std::vector<KyPlaneDesc>& out, KyMxPixelFormat outFmt, int linkStd);
// Link pictures into their 4K picture.
NURVO_RESULT Nurvo4kMerge(const std::vector<KyPlaneDesc>& in, KyMxPixelFormat inFmt,
                          std::vector<KyPlaneDesc>& out, KyMxPixelFormat outFmt, int linkStd);
// Two fields (in) into one picture; the formats must be the same.
NURVO_RESULT NurvoDeinterlace(const std::vector<KyPlaneDesc>& in, KyMxPixelFormat inFmt,
                              std::vector<KyPlaneDesc>& out, KyMxPixelFormat outFmt,
                              KyMxDeinterlaceMethod method);
// One picture into its two fields (out); the formats must be the same.
NURVO_RESULT NurvoInterlace(const std::vector<KyPlaneDesc>& in, KyMxPixelFormat inFmt,
                            std::vector<KyPlaneDesc>& out, KyMxPixelFormat outFmt);

// What a pixel format stores: planes in memory order, chroma code (1 4:2:0,
// 2 4:2:2 and luma only, 3 BGR, 0 BGRX), bits and symbols per pixel, and the
// packing (payload bits over storage bits of a group). Invalid formats have
// format -1.
class KyMxPixelFormatProps
{
public:
    KyMxPixelFormatProps(KyMxPixelFormat format = KY_PXFMT_INVALID);
    void Init(KyMxPixelFormat format);

    KyMxPixelFormat Fmt() const { return m_Format; }
    bool IsFmt(KyMxPixelFormat format) const { return m_Format == format; }
    bool IsValid() const { return m_Format != KY_PXFMT_INVALID; }
    bool Is8Bit() const { return IsValid() && m_BitsPerSymbol == 8; }
    bool Is10Bit() const { return IsValid() && m_BitsPerSymbol == 10; }
    bool Is16Bit() const { return IsValid() && m_BitsPerSymbol == 16; }
    bool IsUyvy() const;
    bool IsYuyv() const;
    bool IsV210() const;
    bool IsY() const;
    bool IsYuv422P() const;
    bool IsYuv422P2() const;
    bool IsYuv420P2() const;
    // The BGR formats; the BGRX formats are not.
    bool IsRgb() const;
    bool IsPacked() const { return IsValid() && m_Planes.size() == 1; }
    bool IsPlanar() const { return IsValid() && m_Planes.size() >= 2; }
    int NumPlanes() const { return IsValid() ? static_cast<int>(m_Planes.size()) : 0; }
    const char* ToName() const { return ToName(m_Format); }
    // "INVALID" for -1, "???" for a value without a name.
    static const char* ToName(KyMxPixelFormat format);

    bool operator==(const KyMxPixelFormatProps& other) const;
    bool operator!=(const KyMxPixelFormatProps& other) const { return !(*this == other); }

    static bool Is8Bit(KyMxPixelFormat f) { return KyMxPixelFormatProps(f).Is8Bit(); }
    static bool Is10Bit(KyMxPixelFormat f) { return KyMxPixelFormatProps(f).Is10Bit(); }
    static bool Is16Bit(KyMxPixelFormat f) { return KyMxPixelFormatProps(f).Is16Bit(); }
    static bool IsRgb(KyMxPixelFormat f) { return KyMxPixelFormatProps(f).IsRgb(); }
    static bool IsUyvy(KyMxPixelFormat f) { return KyMxPixelFormatProps(f).IsUyvy(); }
    static bool IsV210(KyMxPixelFormat f) { return KyMxPixelFormatProps(f).IsV210(); }
    static bool IsY(KyMxPixelFormat f) { return KyMxPixelFormatProps(f).IsY(); }
    static bool IsYuv420P2(KyMxPixelFormat f) { return KyMxPixelFormatProps(f).IsYuv420P2(); }
    static bool IsYuv422P(KyMxPixelFormat f) { return KyMxPixelFormatProps(f).IsYuv422P(); }
    static bool IsYuv422P2(KyMxPixelFormat f) { return KyMxPixelFormatProps(f).IsYuv422P2(); }
    static bool IsYuyv(KyMxPixelFormat f) { return KyMxPixelFormatProps(f).IsYuyv(); }
    static bool IsPacked(KyMxPixelFormat f) { return KyMxPixelFormatProps(f).IsPacked(); }
    static bool IsPlanar(KyMxPixelFormat f) { return KyMxPixelFormatProps(f).IsPlanar(); }

    std::vector<KyMxPixelFormat> m_Planes;
    int m_ChromaFormat = 0;
    int m_BitsPerSymbol = 0;
    int m_SymbolsPerPixel = 0;
    KyFractionInt m_Packing = {1, 1};
    KyMxPixelFormat m_Format = KY_PXFMT_INVALID;
};

// One plane of one frame piece. The horizontal ratio is pixels over symbols
// of a line, the vertical ratio frame lines over plane lines.
class KyMxPlaneProps
{
public:
    KyMxPlaneProps(KyMxPixelFormat format, int numLines, int numSymbols, int bitsPerSymbol);
    KyMxPlaneProps(KyMxPixelFormat format, int numLines, int numSymbols, int bitsPerSymbol,
                   const KyFractionInt& packing, const KyFractionInt& horRatio,
                   const KyFractionInt& verRatio);

    // Bytes of one line, a multiple of align bytes.
    int NumBytesPerLine(int align) const;
    // Whole symbols that fit in the bytes; leftBits receives the bits of an
    // incomplete packing group.
    int NumSymbolsThatFit(int bytes, int& leftBits) const;
    // Pixel offset to symbol offset (horizontal) or frame line to plane line.
    int ToSymbolOffset(int x, bool horizontal) const;
    int ToPixelOffset(int x, bool horizontal) const;

    KyMxPixelFormat m_Format;
    int m_NumLines;
    int m_NumSymbols;
    int m_BitsPerSymbol;
    KyFractionInt m_Packing;
    KyFractionInt m_HorRatio;
    KyFractionInt m_VerRatio;
};

class MxFramePropsSdi;
class MxVidStdPropsSdi;

// How one piece of a frame (active video, HANC or VANC) lies in a buffer.
class KyMxFramePieceProps
{
public:
    enum PieceType : int32_t
    {
        PIECE_VIDEO = 1,
        PIECE_HANC = 2,
        PIECE_VANC = 3,
    };

    KyMxFramePieceProps();
    explicit KyMxFramePieceProps(PieceType type);
    KyMxFramePieceProps(PieceType type, KyMxPixelFormat format, int width, int numLines,
                        int startLine);
    virtual ~KyMxFramePieceProps() {}
    KyMxFramePieceProps(const KyMxFramePieceProps&) = default;
    KyMxFramePieceProps& operator=(const KyMxFramePieceProps&) = default;

    // Planes of a piece of width x numLines pixels starting at frame line
    // startLine (-1 not tied to a line); false for an invalid format or a
    // width of 0 or less.
    bool Init(KyMxPixelFormat format, int width, int numLines, int startLine);
    KyMxPixelFormat Fmt() const { return m_PxFmtProps.Fmt(); }
    bool IsValid() const { return m_PxFmtProps.IsValid(); }
    int NumPlanes() const { return IsValid() ? static_cast<int>(m_Planes.size()) : 0; }

    int m_StartLine;
    int m_Width;
    int m_NumLines;
    std::vector<KyMxPlaneProps> m_Planes;
    PieceType m_PieceType;
    KyMxPixelFormatProps m_PxFmtProps;
};

// The horizontal ancillary area of every line of a frame.
class KyMxHancProps : public KyMxFramePieceProps
{
public:
    KyMxHancProps() : KyMxFramePieceProps(PIECE_HANC) {}
    KyMxHancProps(const MxFramePropsSdi& frame, KyMxPixelFormat format);
    KyMxHancProps(const KyVideoStandard& vidStd, KyMxPixelFormat format);
    bool InitEx(const MxFramePropsSdi& frame, KyMxPixelFormat format);
    // Without a link standard: a 4K standard gives invalid properties.
    bool InitEx(const KyVideoStandard& vidStd, KyMxPixelFormat format);
};

// A run of vertical ancillary lines of one field.
class KyMxVancProps : public KyMxFramePieceProps
{
public:
    KyMxVancProps() : KyMxFramePieceProps(PIECE_VANC) {}
    KyMxVancProps(KyMxPixelFormat format, int width, int numLines, int startLine);
};

// The active video of a picture, with the planes of each field.
class KyMxVideoProps : public KyMxFramePieceProps
{
public:
    struct Field
    {
        int m_NumLines;
        std::vector<KyMxPlaneProps> m_Planes;
    };

    KyMxVideoProps() : KyMxFramePieceProps(PIECE_VIDEO) {}
    KyMxVideoProps(const MxVidStdPropsSdi& vidStd, KyMxPixelFormat format);
    KyMxVideoProps(const KyVideoStandard& vidStd, KyMxPixelFormat format);
    // A picture of numFields fields of width x height pixels.
    bool InitEx(KyMxPixelFormat format, int numFields, int width, int height,
                const KyFractionInt& fps);
    bool InitEx(const MxVidStdPropsSdi& vidStd, KyMxPixelFormat format);
    // A 4K standard is taken on link standard 0.
    bool InitEx(const KyVideoStandard& vidStd, KyMxPixelFormat format);

    bool IsInterlaced() const { return IsValid() && m_Fields.size() >= 2; }
    // Bit 0 field 1, bit 1 field 2 (interlaced only).
    int NumLines(int fieldMask) const;
    // 1 a copy, 2 half and 3 quarter size; invalid for any other scale.
    KyMxVideoProps GetScaled(int scale) const;

    std::vector<Field> m_Fields;
    KyFractionInt m_Fps = {0, 1};
};

// Scheduling of one group of matrix threads: CPUs (empty: no affinity),
// policy (0 normal, 1 first-in-first-out, 2 round-robin real time) and
// priority (the nice value under policy 0).
struct KyMxSchedulingArgs
{
    std::vector<int> m_CpuAffinity;
    int m_Policy = 0;
    int m_Priority = 0;
};

// Scheduling of the time-critical, processing and callback threads of a
// matrix process.
struct KyMxThreadScheduling
{
    KyMxSchedulingArgs m_IoThreads{{}, 1, 80};
    KyMxSchedulingArgs m_ProcThreads{{}, 1, 20};
    KyMxSchedulingArgs m_CbThreads{{}, 0, -10};
};

// State of a matrix frame.
enum KyMxFrameStatus : int32_t
{
    KY_FRMSTATUS_OK = 0,
    KY_FRMSTATUS_SKIPPED = 1,
    KY_FRMSTATUS_DISABLED = 2,
    KY_FRMSTATUS_DUPLICATE = 3,
    KY_FRMSTATUS_LATE = 4,
    KY_FRMSTATUS_NO_SIGNAL = 5,
    KY_FRMSTATUS_WRONG_VIDSTD = 6,
    KY_FRMSTATUS_DEV_DISCONNECTED = 7,
    KY_FRMSTATUS_ERROR_INTERNAL = 8,
    KY_FRMSTATUS_INVALID = 9,
};

// The name of a frame status ("KY_FRMSTATUS_OK" ...); "???" for another value.
const char* NurvoMxFrameStatus2Str(KyMxFrameStatus status);

// One ancillary packet of a matrix frame. On entry to a read the word count
// gives the capacity of the user-word buffer.
struct KyMxAncPacket
{
    virtual ~KyMxAncPacket() = default;

    int m_Did = -1;
    int m_SdidOrDbn = -1;
    int m_Dc = 0;                   // word count
    int m_Cs = 0;                   // checksum word
    uint16_t* m_pUdw = nullptr;     // user words, 10-bit ancillary words
    int m_Line = -1;
    int m_Position = -1;            // horizontal position; -1 for an added packet
};

// The SMPTE ST 352 video payload identifier: byte 1 (the payload code) in
// bits 7-0 up to byte 4 in bits 31-24.
class KyMxSmpte352
{
public:
    explicit KyMxSmpte352(int value = 0) : m_Value(value) {}
    // 0 when the packet is not a payload identifier.
    explicit KyMxSmpte352(const KyMxAncPacket& packet);

    int GetPayloadId() const { return m_Value & 0xFF; }
    // 0/0 for a rate code without a rate.
    KyFractionInt GetPictureRate() const;
    bool IsInterlacedTransport() const { return (m_Value & 0x8000) == 0; }
    bool IsInterlacedStructure() const { return (m_Value & 0x4000) == 0; }
    // 2 (16:9) or 1 (4:3).
    int GetAspectRatio() const { return (m_Value & 0x800000) != 0 ? 2 : 1; }
    // 8, 10 or 12; 0 for the reserved code.
    int GetBitDepth() const;
    // The link or sub-image number the payload code places in bits 31-29.
    int GetLinkNumber(int& sub) const;
    int GetLinkNumber() const
    {
        int sub = 0;
        return GetLinkNumber(sub);
    }
    // The value from the four user words of a packet with DID 0x41, SDID
    // 0x01 (NURVO_E_INVALID_ANC for another packet, NURVO_E_INVALID_BUF
    // without user words); unchanged on failure.
    NURVO_RESULT FromAnc(const KyMxAncPacket& packet);
    // The packet of the value, user words with ST 291 parity; the word count
    // gives the capacity (NURVO_E_BUF_TOO_SMALL below 4).
    NURVO_RESULT ToAnc(KyMxAncPacket& packet) const;

    int m_Value;
};

// A growable array of matrix records.
template <typename T>
class KyFixedVector
{
public:
    KyFixedVector() = default;
    explicit KyFixedVector(size_t n) : m_Items(n) {}
    virtual ~KyFixedVector() = default;
    KyFixedVector(const KyFixedVector&) = default;
    KyFixedVector& operator=(const KyFixedVector&) = default;

    size_t size() const { return m_Items.size(); }
    bool empty() const { return m_Items.empty(); }
    void resize(size_t n) { m_Items.resize(n); }
    void clear() { m_Items.clear(); }
    void push_back(const T& item) { m_Items.push_back(item); }
    T& operator[](size_t i) { return m_Items[i]; }
    const T& operator[](size_t i) const { return m_Items[i]; }
    typename std::vector<T>::iterator begin() { return m_Items.begin(); }
    typename std::vector<T>::iterator end() { return m_Items.end(); }
    typename std::vector<T>::const_iterator begin() const { return m_Items.begin(); }
    typename std::vector<T>::const_iterator end() const { return m_Items.end(); }

private:
    std::vector<T> m_Items;
};

//-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.
// Matrix audio

// The AES3 channel-status block of one channel. AES3 bit n of a byte is
// stored at mask 0x80 >> n.
class KyMxAudioChannelStatus
{
public:
    virtual ~KyMxAudioChannelStatus() = default;

    // NURVO_E_NOT_INITIALIZED for a block that is not valid.
    NURVO_RESULT GetPcmAudio(bool& pcm) const;
    NURVO_RESULT SetPcmAudio(bool pcm);
    NURVO_RESULT GetSampleRate(int& rate) const;
    // Answers NURVO_E_NOT_IMPLEMENTED.
    NURVO_RESULT SetSampleRate(int rate);
    NURVO_RESULT GetPcmNumBits(int& numBits, int& auxBits) const;
    // Word length 16 or more, aux bits 0 or 4, both together 24 at most.
    NURVO_RESULT SetPcmNumBits(int numBits, int auxBits);

    unsigned char m_Data[24] = {};
    bool m_Valid = false;
};

// One audio channel of a matrix frame: left-aligned 32-bit samples.
class KyMxAudioChannel
{
public:
    virtual ~KyMxAudioChannel() = default;

    int m_Index = -1;
    bool m_Valid = false;
    int m_ServiceIndex = -1;
    int* m_pSamples = nullptr;
    int m_MaxNumSamples = 0;
    int m_NumSamples = 0;
    KyMxAudioChannelStatus m_Status;
    int m_NumSamplesExpected = -1;
    int m_Mode = 1;
};

// A group of channels that belong together; type 0 to 4.
class KyMxAudioService
{
public:
    bool m_Valid = false;
    int m_Type = 0;
    std::vector<int> m_Channels;    // indices into the frame's channels
    int m_PcmNumBits = 0;
    bool m_NonPcm = false;
    int m_SampleRate = 48000;
    int m_NumSamples = 0;
    int m_AudioFrameNo = 0;         // 1-based position in the audio frame sequence
};

// The audio of one matrix frame. Sample counts count samples over all
// channels of a service; interleaved buffers hold one little-endian sample of
// each channel per sample time, in the service's channel order.
class KyMxAudioData
{
public:
    virtual ~KyMxAudioData() = default;

    NURVO_RESULT AddAudio(int service, const unsigned char* buf, int& numSamples, int bitsPerSample);
    NURVO_RESULT GetAudio(int service, unsigned char* buf, int& numSamples, int bitsPerSample) const;
    // The channel-status blocks of the channels of one service, or of every
    // valid service (the first failure is returned).
    NURVO_RESULT InitChannelStatus(int service);
    NURVO_RESULT InitChannelStatus();

    KyFixedVector<KyMxAudioChannel> m_Channels;
    KyFixedVector<KyMxAudioService> m_Services;

private:
    NURVO_RESULT CheckService(int service, bool bufMissing, int numSamples, int bitsPerSample) const;
};

//-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.
// Matrix auxiliary data

// SMPTE RP 186 video index of one field: 720 bits, bit i in byte i / 8 at
// bit i % 8. Setters refuse out-of-range values and keep the other bits.
class KyMxSdVideoIndex
{
public:
    virtual ~KyMxSdVideoIndex() = default;

    NURVO_RESULT GetScanningSystem(int& value) const;
    NURVO_RESULT SetScanningSystem(int value);
    NURVO_RESULT GetAfd(int& value) const;
    NURVO_RESULT SetAfd(int value);
    NURVO_RESULT GetSignalForm(int& value) const;
    NURVO_RESULT SetSignalForm(int value);
    NURVO_RESULT GetSamplingStructure(int& value) const;
    NURVO_RESULT SetSamplingStructure(int value);
    NURVO_RESULT GetColorField(int& value) const;
    NURVO_RESULT SetColorField(int value);
    NURVO_RESULT GetVideoFieldsFilmRates(int& value) const;
    NURVO_RESULT SetVideoFieldsFilmRates(int value);
    NURVO_RESULT GetFilmFrameRate(int& value) const;
    NURVO_RESULT SetFilmFrameRate(int value);
    // Three signed 15-bit values and their flags.
    NURVO_RESULT GetPanAndScan(int values[3], bool flags[3]) const;
    NURVO_RESULT SetPanAndScan(const int values[3], const bool flags[3]);
    // The CRC byte of each of the six 4-byte groups.
    void UpdateCrcs();

    unsigned char m_Data[90] = {};
    bool m_Valid = false;
    int m_Line = -1;
};

// A decoded vertical-interval time code.
class KyVitcInfo
{
public:
    virtual ~KyVitcInfo() = default;

    NURVO_RESULT CheckValidity() const;
    // Nine bytes: the eight groups and the CRC.
    NURVO_RESULT ToRaw(std::vector<unsigned char>& raw, bool is525) const;
    NURVO_RESULT FromRaw(const std::vector<unsigned char>& raw, bool is525);
    // The CRC of the groups as sent; 0 for fewer than eight bytes.
    static int ComputeCrc(const std::vector<unsigned char>& raw);

    int m_Hours = -1;
    int m_Minutes = -1;
    int m_Seconds = -1;
    int m_Frames = -1;
    int m_DropFrame = 0;
    int m_ColorFrame = 0;
    int m_FieldMark = 0;
    int m_BinaryGroupFlags = 0;
    int m_UserBits = 0;
};

// VITC of one field.
class KyMxSdVitc
{
public:
    virtual ~KyMxSdVitc() = default;

    // NURVO_E_INVALID when not valid.
    NURVO_RESULT GetVitcInfo(KyVitcInfo& info) const;
    NURVO_RESULT SetVitcInfo(const KyVitcInfo& info);

    bool m_Valid = false;
    int m_Line = -1;
    KyVitcInfo m_Info;
};

// Wide-screen signalling of one field: type 1 625-line WSS, 2 525-line
// aspect-ratio bits; the bits from bit 0.
class KyMxSdWss
{
public:
    enum AspectRatioFormat : int
    {
        AR_4_3_FULL = 0,
        AR_4_3_LETTERBOX = 1,
        AR_16_9_ANAMORPHIC = 2,
        AR_16_9_LB_CENTRE = 3,
        AR_16_9_LB_TOP = 4,
        AR_16_9_FULL = 5,
        AR_14_9_LB_CENTRE = 6,
        AR_14_9_LB_TOP = 7,
        AR_14_9_FULL = 8,
        AR_WIDER_16_9_LB_CENTRE = 9,
    };

    virtual ~KyMxSdWss() = default;

    NURVO_RESULT GetAspectRatio(KyAspectRatio& ar) const;
    NURVO_RESULT GetAspectRatioFormat(AspectRatioFormat& format) const;
    NURVO_RESULT GetTeletextSubtitles(bool& subtitles) const;

    int m_Type = 0;
    int m_Data = 0;
    int m_NumBits = 0;
};

// Line-21 captions of one field.
class KyMxLine21
{
public:
    virtual ~KyMxLine21() = default;

    int m_Byte1 = 0;
    int m_Byte2 = 0;
    bool m_Valid = false;
};

//-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.
// Matrix row configuration

// How an output row treats a part of its frames; the engines give the values
// their meaning (0 for an aux object: the engine encodes it from the frame's
// record).
enum KyMxOutputMode : int32_t
{
    KY_MXOUTMODE_ENCODE = 0,
    KY_MXOUTMODE_COPY = 1,
    KY_MXOUTMODE_NONE = 2,
};

// Raw SDI symbols of the frame: format, first line (1-based), number of
// lines (-1: to the last), line alignment in bytes (-1: none). A raw part
// in use holds at least one line: a count of 0 makes KyMxProcess::Start
// fail with NURVO_E_CONFIG and a line on the standard error naming the row.
class KyMxRawConfigSdi
{
public:
    virtual ~KyMxRawConfigSdi() = default;

    KyMxPixelFormat m_Format = KY_PXFMT_UYVY422_10B;
    int m_StartLine = 1;
    int m_NumLines = -1;
    int m_LineAlignment = -1;
};

class KyMxRawConfig
{
public:
    virtual ~KyMxRawConfig() = default;

    int m_Type = 0;                 // 0 SDI
    KyMxRawConfigSdi m_Sdi;
};

// The picture: per field the first active line (1-based) and count (-1: to
// the end), scaling (1 full, 2 half, 3 quarter), alignments in bytes (-1:
// none) and pixel format. m_Weave asks for both fields in one block with
// their lines interleaved and for the woven view of the frame. A video part
// in use holds at least one line of each field of the row's standard (of
// field 1 only on a progressive one) at its scaling: a field whose count is
// 0, or whose lines the scaling divides to none, makes KyMxProcess::Start
// fail with NURVO_E_CONFIG and a line on the standard error naming the row,
// so that every frame marked video-valid has a buffer for each field.
class KyMxVideoConfig
{
public:
    virtual ~KyMxVideoConfig() = default;

    int m_StartLine1 = 1;
    int m_NumLines1 = -1;
    int m_StartLine2 = 1;
    int m_NumLines2 = -1;
    int m_Scaling = 1;
    int m_LineAlignment = -1;
    int m_BufAlignment = -1;
    KyMxPixelFormat m_PixelFormat = KY_PXFMT_UYVY422_8B;
    bool m_Option = false;          // refused by the classic engine
    bool m_Weave = false;
    bool m_ZeroCopy = false;        // read by the memoryless engine only
};

// One audio channel (index over all links) and its sample mode: 0 PCM
// (24 bits left-aligned; non-PCM channels deliver nothing), 1 sample words
// as received, 2 non-PCM data only.
class KyMxAudioConfig
{
public:
    virtual ~KyMxAudioConfig() = default;

    int m_Index = 0;
    bool m_Enable = false;
    KyMxOutputMode m_OutputMode = KY_MXOUTMODE_COPY;
    int m_Mode = 0;
};

class KyMxAuxObjConfig
{
public:
    virtual ~KyMxAuxObjConfig() = default;

    bool m_Enable = false;
    KyMxOutputMode m_OutputMode = KY_MXOUTMODE_NONE;
};

// An aux object on one line per field (-1: the standard's default line).
class KyMxAuxObjConfigVideoIndex : public KyMxAuxObjConfig
{
public:
    int m_Line1 = -1;
    int m_Line2 = -1;
};

class KyMxAuxObjConfigVitc : public KyMxAuxObjConfig
{
public:
    int m_Line1 = -1;
    int m_Line2 = -1;
};

class KyMxAuxConfigSdi
{
public:
    virtual ~KyMxAuxConfigSdi() = default;

    KyMxAuxObjConfig m_AncPackets;
    KyMxAuxObjConfigVideoIndex m_VideoIndex;
    KyMxAuxObjConfig m_Wss;
    KyMxAuxObjConfig m_Line21;
    KyMxAuxObjConfig m_Teletext;
    KyMxAuxObjConfigVitc m_Vitc;
    KyMxAuxObjConfig m_RawVbi;
    std::vector<int> m_RawVbiLines;         // empty: every VANC line
    std::vector<int64_t> m_RawVbiSet;
    bool m_RawVbiFlag = false;
};

class KyMxAuxDataConfig
{
public:
    KyMxAuxDataConfig() { m_Sdi.m_AncPackets.m_OutputMode = KY_MXOUTMODE_COPY; }
    virtual ~KyMxAuxDataConfig() = default;

    bool m_AllDefaults = false;     // enable the standard's default objects
    int m_Type = 0;                 // 0 SDI
    KyMxAuxConfigSdi m_Sdi;
    // Payload identifiers (link A, link B) to insert by link index in place
    // of the computed ones; none inserted at all with m_NoVpidInsert.
    std::vector<std::pair<int, int>> m_Vpids;
    bool m_NoVpidInsert = false;
};

// What a row wants of each frame. m_RowParam is the number of frames a
// callback sees (the current one and earlier ones): 1 to 64. Both matrix
// engines hold that many frames of the row besides those in flight (the
// memoryless engine makes them all when it starts), so a larger count, or
// one below 1, makes KyMxProcess::Start fail with NURVO_E_CONFIG and a line
// on the standard error naming the row; a start whose frames do not fit in
// memory fails with NURVO_E_OUT_OF_MEM and leaves the process as it was.
class KyMxRowConfig
{
public:
    virtual ~KyMxRowConfig() = default;

    bool m_Enable = false;
    int m_RowParam = 1;
    int64_t m_RowParam64 = 0;
    bool m_RawDataEnable = false;
    KyMxRawConfig m_RawData;
    bool m_VideoEnable = false;
    KyMxVideoConfig m_Video;
    bool m_AudioEnable = false;
    KyMxAudioConfig m_AudioDefault;
    std::vector<KyMxAudioConfig> m_Audio;   // ascending m_Index
    bool m_AuxDataEnable = false;
    KyMxAuxDataConfig m_AuxData;
};

//-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.
// Matrix video buffers and raw SDI data

// Test pictures of the matrix buffers.
enum KyMxVidPattern : int32_t
{
    KY_MXPATTERN_BLACK = 0,
    KY_MXPATTERN_RED = 1,
    KY_MXPATTERN_GREEN = 2,
    KY_MXPATTERN_BLUE = 3,
    KY_MXPATTERN_WHITE = 4,
};

// One line of a video buffer: per plane its first byte, its symbols, the
// offset of its first symbol in its packing unit and the plane's format.
class KyMxVideoLine
{
public:
    struct Plane
    {
        unsigned char* m_pData = nullptr;
        int m_NumSymbols = 0;
        int m_SymbolOffset = 0;
        KyMxPixelFormat m_Format = KY_PXFMT_INVALID;
    };

    virtual ~KyMxVideoLine() = default;

    std::vector<Plane> m_Planes;
};

// One plane of a picture. A stride of -1 (or less) packs the lines back to
// back; a size of -1 leaves the size unknown.
class KyMxVideoPlaneBuf
{
public:
    virtual ~KyMxVideoPlaneBuf() = default;

    unsigned char* m_pBuf = nullptr;
    int m_BufSize = -1;
    KyMxPixelFormat m_PlaneFormat = KY_PXFMT_INVALID;
    int m_SymbolsPerLine = 0;
    int m_BitsPerSymbol = 0;
    int m_Stride = -1;
    int m_StartLine = 0;
    int m_NumLines = 0;
};

// A picture of up to three planes.
class KyMxVideoBuf
{
public:
    virtual ~KyMxVideoBuf() = default;

    // Paints every line of every plane in use in the pattern's colour;
    // nothing is written when a check fails (NURVO_E_BUF_TOO_SMALL for a
    // plane whose size is below what its lines take).
    NURVO_RESULT InitBuf(KyMxVidPattern pattern);

    KyMxVideoPlaneBuf m_Planes[3];
    int m_NumPlanes = 0;
    KyMxPixelFormat m_PixelFormat = KY_PXFMT_INVALID;
    int m_Scaling = 1;
    int m_Width = 0;
    int m_Height = 0;
    std::vector<KyMxVideoLine*> m_Lines;
};

// The raw SDI symbols of a frame; m_LineWidth counts symbol pairs of a line
// over all links.
class KyMxRawDataSdi
{
public:
    virtual ~KyMxRawDataSdi() = default;

    // A whole black SDI frame of the standard (and 4K link standard, -1
    // none) in 10-bit packed or 16-bit symbols: timing references, HD line
    // numbers, blanking and black picture.
    NURVO_RESULT InitBuf(KyMxVidPattern pattern, const KyVideoStandard& vidStd, int linkStd);

    unsigned char* m_pBuf = nullptr;
    int m_BufSize = 0;
    int m_Stride = 0;
    int m_StartLine = 1;
    int m_NumLines = 0;
    KyMxPixelFormat m_Format = KY_PXFMT_UYVY422_10B;
    int m_LineWidth = 0;
    int m_Height = 0;
};

//-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.
// Matrix ports

class KyDevice;
class MxPortImpl;

// The ports that carry one video signal: one port, a quad link of four, or
// a 4K port whose device splits it into sub-ports.
class KyMxPort
{
public:
    KyMxPort() = default;
    KyMxPort(const KyVideoStandard& vidStd, int linkStd);
    // Port 1-based; the parameter is the application's, stored with the port.
    KyMxPort(KyDevice* device, int port, int param = 0, int pixelOffset = 0);
    KyMxPort(const KyMxPort& other);
    KyMxPort& operator=(const KyMxPort& other);
    virtual ~KyMxPort();

    NURVO_RESULT SetVideoStandard(const KyVideoStandard& vidStd, int linkStd);
    // NURVO_E_NOT_ATTACHED for a device that is not attached.
    NURVO_RESULT AddPhysicalPort(KyDevice* device, int port, int param, int pixelOffset);

    MxPortImpl* m_pImpl = nullptr;
};

//-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.
// Matrix frames and the matrix process

// One teletext packet of a frame: its line and 42 data bytes.
class KyMxTeletextPacket
{
public:
    virtual ~KyMxTeletextPacket() = default;

    int m_Line = -1;
    unsigned char m_Data[42] = {};
};

// One raw VBI line of a frame.
class KyMxRawVbiLine
{
public:
    virtual ~KyMxRawVbiLine() = default;

    unsigned char* m_pBuf = nullptr;    // null when outside the memory
    KyMxPixelFormat m_Format = KY_PXFMT_INVALID;
    int m_Line = -1;
    int m_Stride = 0;
    int m_NumSymbols = 0;
    int m_Valid = 0;
};

class MxRowConfig;

// One row's data for one frame period. The engines fill it; the callbacks
// read and change it.
class KyMxFrame
{
public:
    virtual ~KyMxFrame() = default;

    // Ancillary packets of the frame's links: area 2 HANC, 4 VANC; stream -1
    // SD, 1 chroma, 2 luma.
    virtual NURVO_RESULT AncAddPacket(KyMxAncPacket& packet, int area, int stream, int link) = 0;
    virtual NURVO_RESULT AncDelPacket(int did, int sdid, int startLine, int numLines, int area, int stream,
                                      int mode, int link) = 0;
    virtual NURVO_RESULT AncGetPacket(int did, int sdid, KyMxAncPacket* packets, int& num, int areaMask,
                                      int stream, int link, int startLine, int numLines) = 0;
    virtual NURVO_RESULT RawVbiMarkAsValid(const std::vector<int>& lines) = 0;
    virtual NURVO_RESULT RawVbiGetLines(std::vector<const KyMxRawVbiLine*>& lines) = 0;
    virtual NURVO_RESULT RawVbiGetLines(const std::vector<int>& lineNumbers,
                                        std::vector<const KyMxRawVbiLine*>& lines) = 0;
    virtual int GetLevelBField() = 0;

    MxRowConfig* m_RowConfig = nullptr;
    KyMxFrameStatus m_Status = KY_FRMSTATUS_OK;
    KyVideoStandard m_VidStd;
    KyMxFrame* m_LinkedFrame = nullptr;
    bool m_InpPhaseValid = false;
    double m_InpPhase = 0.0;
    bool m_OutputsInSync = false;
    bool m_InpTimeValid = false;
    int64_t m_InpTime = 0;
    KyTimeOfDay m_TimeOfDay;
    bool m_RawDataValid = false;
    int m_RawDataType = 0;
    KyMxRawDataSdi m_RawData;
    bool m_VideoValid = false;
    KyMxVideoBuf m_Video[2];            // field 1 (or the frame), field 2
    bool m_ExtraVideoValid = false;
    KyMxVideoBuf m_ExtraVideo;          // both fields woven
    bool m_AudioValid = false;
    KyMxAudioData m_Audio;
    bool m_AuxDataValid = false;
    KyMxSdVideoIndex m_VideoIndex[2];
    KyMxSdVitc m_Vitc[2];
    KyMxSdWss m_Wss[2];
    KyMxLine21 m_Line21[2];
    std::vector<KyMxTeletextPacket> m_TeletextPackets;
};

// One row in a callback's record: its frame and its earlier frames, most
// recent first.
class KyMxRowData
{
public:
    virtual ~KyMxRowData() = default;

    KyMxFrame* m_CurFrame = nullptr;
    std::vector<KyMxFrame*> m_Hist;
};

// What a callback receives once per frame period.
class KyMxData
{
public:
    virtual ~KyMxData() = default;

    int64_t m_FrameNo = 0;
    int m_Phase = 0;
    int m_NumSkipped = 0;               // frame periods without a callback
    KyFixedVector<KyMxRowData> m_Rows;
};

typedef void (*KyMxCallback)(KyMxData* data, void* context);
typedef void (*KyMxVidBufFreeCallback)(void* buffer, void* context);

// Clock control of a matrix process; no engine uses it.
enum KyMxClockMode : int32_t
{
    KY_MXCLOCK_DEFAULT = 0,
};

class IMxProcess;
class IXpCritSec;

// A matrix process: up to 16 rows of input and output port sets whose
// frames the callbacks see once per frame period. The engine is chosen on
// the first attach: the classic engine for classic cards, the memoryless
// engine for block-based ones. Every call runs under the process's lock.
class KyMxProcess
{
public:
    KyMxProcess();
    virtual ~KyMxProcess();
    KyMxProcess(const KyMxProcess&) = delete;
    KyMxProcess& operator=(const KyMxProcess&) = delete;

    NURVO_RESULT AttachRowToInput(int row, const KyMxPort& port, bool flag = false);
    // Delay in frames, 0 to 10.
    NURVO_RESULT AttachRowToOutput(int row, const KyMxPort& port, int delay);
    NURVO_RESULT SetRowConfig(int row, const KyMxRowConfig& config);
    NURVO_RESULT SetVidStd(int row, const KyVideoStandard& vidStd);
    NURVO_RESULT SetNumPhases(int numPhases);
    NURVO_RESULT AddMatrixCbFunc(KyMxCallback callback, void* context);
    NURVO_RESULT SetThreadScheduling(const KyMxThreadScheduling& scheduling);
    NURVO_RESULT GetMinEndToEndDelay(int& frames, double& ms);
    NURVO_RESULT GetDefEndToEndDelay(int& frames, double& ms);
    NURVO_RESULT SetEndToEndDelay(int frames);
    NURVO_RESULT Start();
    NURVO_RESULT Stop();
    // Drops rows, ports, callbacks and the engine.
    NURVO_RESULT Reset();
    bool IsStarted();
    NURVO_RESULT PrintProfilingInfo();
    NURVO_RESULT SetClockControl(KyMxClockMode mode, KyDevice* device, int port);
    NURVO_RESULT NewClockSample(int64_t sample, int value);
    NURVO_RESULT SetVidBufFreeCb(KyMxVidBufFreeCallback callback);

private:
    NURVO_RESULT CheckIdle();
    NURVO_RESULT NewImpl(const KyMxPort& port);
    bool IsImplValid(const KyMxPort& port);
    NURVO_RESULT CheckAttach(int row, const KyMxPort& port);

    IMxProcess* m_pImpl = nullptr;
    IXpCritSec* m_pLock = nullptr;
};

//=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+
// Events

// Arguments of an event callback.
struct KyEventArgs
{
    int m_Category;     // source category: the device's category, 2 network, 3 service
    int64_t m_Serial;   // serial number of the device the event concerns
    int m_Value1;
    int m_Value2;
    void* m_pContext;   // the subscriber's opaque pointer
};

// Callback of an event subscription: the event and its arguments, whose
// context field holds the subscriber's opaque pointer.
typedef void (*pKyEventCallback)(int event, const KyEventArgs* args);

//=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+
// Devices: descriptors and the public device class

class IDevice;

// Descriptor of a device. The base of every device family fills the identity,
// firmware and port counts; each family adds its location fields.
struct KyDeviceDesc
{
    int m_Category = -1;            // 0 PCIe, 1 USB, 3 network-attached, 4 host network card
    long long m_Serial = -1;
    int m_PciBusNumber = -1;        // PCIe families
    int m_SlotNumber = -1;          // PCIe families
    int m_UsbAddress = -1;          // USB family
    int m_TypeNumber = -1;
    int m_SubType = 0;              // 0 none; 1, 2, ... number the variants of a type
    int m_DeviceId = -1;            // PCI device identifier; first USB identifier
    int m_VendorId = -1;            // further identifiers of the driver's device information
    int m_SubVendorId = -1;
    int m_SubSystemId = -1;
    int m_NumPorts = 0;             // public ports
    int m_HwRevision = -1;
    int m_FirmwareVersion = -1;
    int m_FirmwareVariant = -1;
    int m_FwStatus = -1;            // -1 undetermined, 0 up to date, 1 beta, 2 old, 3 new,
                                    // 4 tainted, 5 obsolete
    int m_FwBuildYear = 0;
    int m_FwBuildMonth = 0;
    int m_FwBuildDay = 0;
    int m_FwBuildHour = 0;
    int m_FwBuildMinute = 0;
    int m_NumInputs = 0;
    int m_NumOutputs = 0;
    int m_NumPorts2 = 0;            // same as m_NumPorts
    unsigned char m_IpAddr[4] = {};
    unsigned char m_Ip6Addr[3][16] = {};
    unsigned char m_MacAddr[6] = {};
    int m_PcieLink[6] = {};         // [0] width in lanes, [2] generation (1 to 3)
};

// Descriptor of one public port of a device.
struct KyHwFuncDesc
{
    KyDeviceDesc m_DvcDesc;         // the device that holds the port
    int m_ChanType = -1;            // -1 none, 0 disabled, 1 input, 2 output, 3 IP,
                                    // 4 double-buffered output, 8 loop-through output
    KyCaps m_Flags;                 // the port's capabilities
    int m_IndexOnDvc = -1;          // index among the device's inputs or outputs
    int m_Port = -1;                // 1-based port number
    unsigned char m_IpAddr[4] = {};
    unsigned char m_Ip6Addr[3][16] = {};
    unsigned char m_MacAddr[6] = {};
};

// Build date and time of a firmware image or package; all zero when unknown.
struct KyFwBuildDateTime
{
    int m_Year = 0;
    int m_Month = 0;
    int m_Day = 0;
    int m_Hour = 0;
    int m_Minute = 0;
};

// One firmware variant of a firmware package.
struct KyFirmwareVariantDesc
{
    int m_FwVariant = -1;
    int m_FwVersion = -1;
    KyFwBuildDateTime m_BuildDateTime;
    std::wstring m_Name;
    std::wstring m_Description;
};

// The firmware package in a block-based device's flash.
struct KyFirmwarePackageDesc
{
    int m_FwPackageVersion = -1;
    KyFwBuildDateTime m_BuildDateTime;
    std::map<int, KyFirmwareVariantDesc> m_Variants;    // by variant number
};

class KyModPars;
struct KyGenlockState;
struct KyTimeOfDayState;
struct KyTxClockProperties;

// The application's handle on one device. Create it unattached, attach it by
// serial number, PCI bus and slot, type number and index, or IP address, use
// it, and detach it (or destroy it). Ports are numbered from 1. Operations
// on an unattached object give NURVO_E_NOT_ATTACHED (value queries -1).
// The object has no lock of its own: it must not be detached or re-attached
// while another thread uses it.
class KyDevice
{
public:
    KyDevice();
    virtual ~KyDevice();
    KyDevice(const KyDevice&) = delete;
    KyDevice& operator=(const KyDevice&) = delete;

    // Identity (-1 when unattached)
    virtual int Category();
    // Channel type of a port: -1 none or failure, 0 disabled, 1 input,
    // 2 output, 3 IP (both ways), 4 double-buffered output, 8 loop-through
    // output. The current direction decides for ports that can change it.
    virtual int ChanType(int port);
    virtual int FirmwareVersion();
    virtual int FwPackageVersion();
    virtual int FwPackageStatus();
    virtual bool IsAttached() const;
    virtual int TypeNumber();
    // Whether the port has every capability of caps.
    virtual bool HasCaps(int port, KyCaps caps);

    // Attach. A firmware that may not be used is reported with
    // NURVO_OK_TAINTED_FW or NURVO_OK_OBSOLETE_FW; a device that is not there
    // gives NURVO_E_NO_SUCH_DEVICE, a driver that is too old
    // NURVO_E_DRIVER_INCOMP.
    virtual NURVO_RESULT AttachToIpAddr(unsigned char* ip);
    virtual NURVO_RESULT AttachToSerial(long long serial);
    virtual NURVO_RESULT AttachToSlot(int pciBus, int slot);
    // The index-th device (from 0) of the type number, in scan order. Only
    // the cards and USB devices of the host are looked at: network-attached
    // devices and host network cards are not attached by type (a
    // network-attached device is, by serial number or IP address).
    virtual NURVO_RESULT AttachToType(int typeNumber, int index = 0);

    virtual NURVO_RESULT ClearGpsErrors();
    virtual NURVO_RESULT Detach();
    virtual NURVO_RESULT DetectIoStd(int port, int& value, int& subValue);
    virtual NURVO_RESULT FlashDisplay(int numPulses, int onTime, int offTime);
    virtual NURVO_RESULT GetAttribute(int attribute, int& value);
    // Port -1 asks for a device attribute.
    virtual NURVO_RESULT GetAttribute(int port, int attribute, int& value);
    virtual NURVO_RESULT GetAttribute(int port, int attribute, KyModPars& modPars, int& value);
    virtual NURVO_RESULT GetDescriptor(KyDeviceDesc& desc);
    virtual NURVO_RESULT GetDeviceDriverVersion(int& major, int& minor, int& micro, int& build);
    // Display name of a network-attached device: at most 15 characters.
    virtual NURVO_RESULT GetDisplayName(wchar_t* name);
    virtual NURVO_RESULT GetDisplayName(char* name);
    virtual NURVO_RESULT GetFailsafeAlive(int port, bool& alive);
    virtual NURVO_RESULT GetFailsafeConfig(int port, bool& enable, int& timeout);
    // Fans and sensors are numbered from 1.
    virtual NURVO_RESULT GetFanSpeed(int fan, int& speed);
    virtual NURVO_RESULT GetFirmwareVariant(int& variant);
    virtual NURVO_RESULT GetFirmwarePackageDesc(KyFirmwarePackageDesc& desc);
    virtual NURVO_RESULT GetFirmwareVersion(int& version);
    virtual NURVO_RESULT GetFwPackageVersion(int& version);
    virtual NURVO_RESULT GetTemperature(int sensor, int& temperature);
    virtual NURVO_RESULT GetGenlockState(KyGenlockState& state);
    virtual NURVO_RESULT GetGenlockState(int& lockState, int& vidStd, int& vidStd2);
    virtual NURVO_RESULT GetGenlockState(int& lockState, int& vidStd);
    virtual NURVO_RESULT GetGenlockState(int& lockState);
    virtual NURVO_RESULT GetGpsStatus(int& status, int& errors);
    virtual NURVO_RESULT GetGpsTime(int& seconds);
    // The record form reads port and group and writes the rest.
    virtual NURVO_RESULT GetIoConfig(KyIoConfig& config);
    virtual NURVO_RESULT GetIoConfig(int port, int group, int& value);
    virtual NURVO_RESULT GetIoConfig(int port, int group, int& value, int& subValue);
    virtual NURVO_RESULT GetIoConfig(int port, int group, int& value, int& subValue,
                                     long long& parXtra0);
    virtual NURVO_RESULT GetIoConfig(int port, int group, int& value, int& subValue,
                                     long long& parXtra0, long long& parXtra1);
    virtual NURVO_RESULT GetNwSpeed(int port, bool& enable, int& speed);
    // 0 when the 12 V supply is present, else 1 (encoder cards only).
    virtual NURVO_RESULT GetPowerStatus(int& status);
    virtual NURVO_RESULT GetRefClkCnt(int& count);
    virtual NURVO_RESULT GetRefClkCnt(unsigned long long& count);
    virtual NURVO_RESULT GetRefClkCnt(int& count, int& freqHz);
    virtual NURVO_RESULT GetRefClkCnt(unsigned long long& count, int& freqHz);
    virtual NURVO_RESULT GetRefClkFreq(int& freqHz);
    virtual NURVO_RESULT GetStateFlags(int port, int& flags);
    virtual NURVO_RESULT GetTimeOfDay(KyTimeOfDay& time);
    virtual NURVO_RESULT GetTimeOfDayState(KyTimeOfDayState& state);
    virtual NURVO_RESULT GetTxClockProperties(std::vector<KyTxClockProperties>& properties);
    virtual NURVO_RESULT GetTxClockOffset(int clock, double& offsetPpm);
    virtual NURVO_RESULT GetUsbSpeed(int& speed);
    virtual NURVO_RESULT GetVcxoState(bool& enable, bool& lock, int& range);
    // The descriptors of the public ports, up to numEntries of them; numFound
    // counts every port (NURVO_E_BUF_TOO_SMALL when they did not all fit).
    virtual NURVO_RESULT HwFuncScan(int numEntries, int& numFound, KyHwFuncDesc* funcs);
    // LED state 0 to 5.
    virtual NURVO_RESULT LedControl(int state);
    // Device events of the mask (bits 0x8000001C; -1 for all). The handle
    // ends the subscription (UnregisterCallback); Detach ends them all.
    virtual NURVO_RESULT RegisterCallback(pKyEventCallback callback, void* opaque, int eventMask,
                                          void** handle);
    virtual NURVO_RESULT SetDisplayName(wchar_t* name);
    virtual NURVO_RESULT SetDisplayName(char* name);
    virtual NURVO_RESULT SetFailsafeAlive(int port);
    virtual NURVO_RESULT SetFailsafeConfig(int port, bool enable, int timeout);
    virtual NURVO_RESULT SetIoConfig(int port, int group, int value, int subValue = -1,
                                     long long parXtra0 = -1, long long parXtra1 = -1);
    // All records or none: each one is checked before any is applied.
    virtual NURVO_RESULT SetIoConfig(KyIoConfig* configs, int count);
    virtual NURVO_RESULT SetNwSpeed(int port, bool enable, int speed);
    virtual NURVO_RESULT SetTxClockOffset(int clock, double offsetPpm);
    virtual NURVO_RESULT SetVcxoState(bool enable, int range);
    virtual NURVO_RESULT UnregisterCallback(void* handle);
    // VPD items: keywords of 2 characters name read-only items, longer ones
    // (up to 15) read-write items.
    virtual NURVO_RESULT VpdDelete(const char* keyword);
    virtual NURVO_RESULT VpdDelete(const wchar_t* keyword);
    virtual NURVO_RESULT VpdRead(const char* keyword, char* text);
    virtual NURVO_RESULT VpdRead(const wchar_t* keyword, wchar_t* text);
    virtual NURVO_RESULT VpdRead(const char* keyword, char* buffer, int& length);
    virtual NURVO_RESULT VpdRead(const wchar_t* keyword, char* buffer, int& length);
    virtual NURVO_RESULT VpdWrite(const char* keyword, char* text);
    virtual NURVO_RESULT VpdWrite(const wchar_t* keyword, wchar_t* text);
    virtual NURVO_RESULT VpdWrite(const char* keyword, char* buffer, int length);
    virtual NURVO_RESULT VpdWrite(const wchar_t* keyword, char* buffer, int length);
    // Re-reads the descriptor and the port descriptors of the attached device.
    virtual NURVO_RESULT LoadDeviceData();

    // Reboot the firmware of, or select the firmware variant to load next on,
    // the device with that serial number.
    static NURVO_RESULT RebootFirmware(long long serial);
    static NURVO_RESULT SetFirmwareVariant(long long serial, int variant, bool checkOnly);

    IDevice* m_pDevice;             // the internal device; null when unattached
    KyDeviceDesc m_DvcDesc;         // cached descriptor of the attached device
    KyHwFuncDesc* m_pHwFuncDesc;    // one per public port (port - 1); null when unattached

protected:
    // The attach tail of every attach operation: the scan's result to the
    // attach result, loading the device data after a match.
    NURVO_RESULT AttachResult(NURVO_RESULT scanResult);

    std::vector<void*> m_Subscriptions;     // event handles, in registration order

private:
    // NURVO_OK when attached, the firmware is usable and the port exists.
    NURVO_RESULT CheckPort(int port);
    void DetachDevice();
};

// Genlock state of a device.
struct KyGenlockState
{
    int m_LockState = 1;            // 1 to 4
    int m_VidStd = -1;              // first video standard (library code, -1 none)
    int m_VidStd2 = -1;             // second video standard (library code, -1 none)
    bool m_Flag = false;
    KyTimeOfDay m_TimeOfDay;
    int m_Value = 0;
    long long m_Value64 = 0;
};

// Time-of-day clock state of a device.
struct KyTimeOfDayState
{
    int m_State = 1;                // 1 to 4
    int m_ClockRef = 111;           // clock reference: 111 or 112
    int m_Value = 0;
    KyTimeOfDay m_Time;
    KyTimeOfDay m_Time2;
};

// PCI location of a PCIe card.
struct OrbDeviceLocationInfo
{
    uint16_t m_DeviceId = 0;
    uint16_t m_VendorId = 0;
    uint16_t m_SubVendorId = 0;
    uint16_t m_SubSystemId = 0;
    int m_BusNumber = -1;
    int m_SlotNumber = -1;
};

// One transmit clock of a block-based PCIe device; values in ppm.
struct KyTxClockProperties
{
    int m_ClockValue = 0;
    int m_Available = 0;
    double m_Frequency = 0.0;
    double m_RangeD = 0.0;
    double m_RangeC = 0.0;
    std::vector<int> m_Ports;       // 1-based output ports the clock can drive
};

// Layout of a device's VPD store.
struct KyVpdProperties
{
    int m_RoStart = -1;             // start of the read-only section; -1 not told
    int m_RoSize = 0;
    int m_RwStart = -1;             // start of the read-write section; -1 not told
    int m_RwSize = 0;
    int m_VpdSize = 0;              // total size
    int m_MaxItemLength = 0;
};

//=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+
// Modulation parameters: the public record of what a modulator transmits and
// the records of the standards whose settings do not fit its parameter words

// Modulation-type codes.
#define NURVO_MOD_DVBS_QPSK       0
#define NURVO_MOD_DVBS_BPSK       1
#define NURVO_MOD_QAM4            3
#define NURVO_MOD_QAM16           4
#define NURVO_MOD_QAM32           5
#define NURVO_MOD_QAM64           6
#define NURVO_MOD_QAM128          7
#define NURVO_MOD_QAM256          8
#define NURVO_MOD_DVBT            9
#define NURVO_MOD_ATSC            10
#define NURVO_MOD_DVBT2           11
#define NURVO_MOD_ISDBT           12
#define NURVO_MOD_ISDBS           13
#define NURVO_MOD_IQDIRECT        15
#define NURVO_MOD_DVBS2_QPSK      32
#define NURVO_MOD_DVBS2_8PSK      33
#define NURVO_MOD_DVBS2_16APSK    34
#define NURVO_MOD_DVBS2_32APSK    35
#define NURVO_MOD_DVBS2_L3        36
#define NURVO_MOD_DVBS2           37
#define NURVO_MOD_DTMB            48
#define NURVO_MOD_ADTBT           49
#define NURVO_MOD_CMMB            50
#define NURVO_MOD_T2MI            51
#define NURVO_MOD_DVBC2           52
#define NURVO_MOD_DAB             53
#define NURVO_MOD_ATSC_MH         55
#define NURVO_MOD_ISDBTMM         56
#define NURVO_MOD_DVBS2X_QPSK_VL  57
#define NURVO_MOD_DVBS2X_PI2BPSK  58
#define NURVO_MOD_DVBS2X_PI2BPSK_S 59
#define NURVO_MOD_DVBS2X_8APSK_L  60
#define NURVO_MOD_DVBS2X_16APSK_L 61
#define NURVO_MOD_DVBS2X_32APSK_L 62
#define NURVO_MOD_DVBS2X_64APSK   63
#define NURVO_MOD_DVBS2X_64APSK_L 64
#define NURVO_MOD_DVBS2X_128APSK  65
#define NURVO_MOD_DVBS2X_256APSK  66
#define NURVO_MOD_DVBS2X_256APSK_L 67
#define NURVO_MOD_DVBS2X_L3       68
#define NURVO_MOD_ATSC3           69
#define NURVO_MOD_ISDBS3          70
#define NURVO_MOD_DRM             71
#define NURVO_MOD_ATSC3_STLTP     72
#define NURVO_MOD_IQDIRECT_SRNUMDEN 78126315
#define NURVO_MOD_IQDIRECT_SRONLY 78126316

// Code-rate codes.
#define NURVO_MOD_1_2   0
#define NURVO_MOD_2_3   1
#define NURVO_MOD_3_4   2
#define NURVO_MOD_4_5   3
#define NURVO_MOD_5_6   4
#define NURVO_MOD_6_7   5
#define NURVO_MOD_7_8   6
#define NURVO_MOD_1_4   7
#define NURVO_MOD_1_3   8
#define NURVO_MOD_2_5   9
#define NURVO_MOD_3_5   10
#define NURVO_MOD_8_9   11
#define NURVO_MOD_9_10  12

// Roll-off codes.
#define NURVO_ROLLOFF_DEFAULT 0x000
#define NURVO_ROLLOFF_NONE    0x100
#define NURVO_ROLLOFF_3       0x200
#define NURVO_ROLLOFF_5       0x300
#define NURVO_ROLLOFF_10      0x400
#define NURVO_ROLLOFF_15      0x500
#define NURVO_ROLLOFF_20      0x600
#define NURVO_ROLLOFF_25      0x700
#define NURVO_ROLLOFF_35      0x800

// DVB-S2 FEC frame codes.
#define NURVO_MOD_S2_LONGFRAME   0
#define NURVO_MOD_S2_MEDIUMFRAME 4
#define NURVO_MOD_S2_SHORTFRAME  8

// Test points the software modulators deliver.
extern const int NURVO_DVBT2_TESTPOINTS[29];
extern const int NURVO_DVBC2_TESTPOINTS[18];
extern const int NURVO_ATSC3_TESTPOINTS[24];

// ---- PLP inputs, virtual and test-point outputs ----

// Big-TS split: the PLP's stream is taken from a big transport stream.
class KyBigTsSplitPars
{
public:
    bool m_Enabled;
    bool m_IsCommonPlp;
    bool m_SplitSdtIn;
    std::vector<int> m_Pids;
    int m_OnwId;
    int m_TsId;
    int m_ServiceId;
    int m_PmtPid;
    int m_NewTsId;
    int m_SdtLoopDataLen;
    unsigned char m_SdtLoopData[168];

    KyBigTsSplitPars() : m_SdtLoopData() { Init(); }
    void Init();
    bool IsEqual(const KyBigTsSplitPars& other) const;
    bool operator==(const KyBigTsSplitPars& other) const { return IsEqual(other); }
    bool operator!=(const KyBigTsSplitPars& other) const { return !IsEqual(other); }
};

// The input that feeds a PLP.
class KyPlpInpPars
{
public:
    // 4: ISDB-S3 packets (the one input of an ISDB-S3 modulator).
    enum InDataType { TS188 = 0, TS204 = 1, GSE = 2, ALP = 3, ISDBS3 = 4 };

    int m_FifoIdx;
    InDataType m_DataType;
    KyBigTsSplitPars m_BigTsSplit;

    KyPlpInpPars() { Init(0, TS188); }
    void Init(int fifoIdx, InDataType dataType);
    bool IsEqual(const KyPlpInpPars& other) const;
    bool operator==(const KyPlpInpPars& other) const { return IsEqual(other); }
    bool operator!=(const KyPlpInpPars& other) const { return !IsEqual(other); }
    NURVO_RESULT ToXml(const std::wstring& elemName, std::wstring& xml);
    NURVO_RESULT FromXml(const std::wstring& xml, const std::wstring& elemName);
};

// One block of modulated output handed to a virtual-output function.
struct KyVirtualOutData
{
    enum OutDataType { IQ_INT16 = 0, IQ_FLOAT32 = 1, T2MI_TS188 = 2, DVBS2_L3 = 3 };

    OutDataType m_DataType;
    union
    {
        struct
        {
            unsigned char** m_pIqBuffers;
            int m_NumIqBuffers;
            int m_NumIqBytes;
        } m_Iq;
        struct
        {
            unsigned char* m_pData;
            int m_NumBytes;
            long long m_Timestamp;
        } m_T2Mi;
        struct
        {
            unsigned char* m_pData;
            int m_NumBytes;
        } m_DvbS2L3;
    } u;
};

typedef bool (*pKyVirtualOutFunc)(void* opaque, KyVirtualOutData* data);

// Output to an application function instead of a port.
class KyVirtualOutPars
{
public:
    bool m_Enabled;
    KyVirtualOutData::OutDataType m_DataType;
    double m_Gain;

    KyVirtualOutPars() { Init(); }
    void Init();
    bool IsEqual(const KyVirtualOutPars& other) const;
    bool operator==(const KyVirtualOutPars& other) const { return IsEqual(other); }
    bool operator!=(const KyVirtualOutPars& other) const { return !IsEqual(other); }
    NURVO_RESULT ToXml(const std::wstring& elemName, std::wstring& xml);
    NURVO_RESULT FromXml(const std::wstring& xml, const std::wstring& elemName);
};

typedef void (*pKyTpWriteDataFunc)(void* opaque, int testPoint, int sequence, const void* data,
                                   int length);

// Test-point data to an application function.
class KyTestPointOutPars
{
public:
    bool m_Enabled;
    void* m_pOpaque;
    pKyTpWriteDataFunc m_pCallback;

    KyTestPointOutPars() : m_pOpaque(nullptr), m_pCallback(nullptr) { Init(); }
    // Clears the enable flag only.
    void Init();
    bool IsEqual(const KyTestPointOutPars& other) const;
    bool operator==(const KyTestPointOutPars& other) const { return IsEqual(other); }
    bool operator!=(const KyTestPointOutPars& other) const { return !IsEqual(other); }
};

// ---- Status of the multi-PLP software modulator ----

// DVB-C2: progress flag and the modulator's two status words.
struct KyDvbC2ModStatus
{
    int m_NoProgress;   // 1: the last modulation pass consumed no input
    long long m_Status[2];
};

// DVB-S2 multi-stream: progress flag and the modulator's two status words.
struct KyDvbS2ModStatus
{
    int m_NoProgress;
    long long m_Status[2];
};

// DVB-T2, one per component.
struct KyDvbT2ModStatus
{
    int m_NoProgress;
    long long m_Status[4];
    int m_Value;        // 8 x the modulator's fifth status figure, truncated
};

// ---- Simple per-standard records ----

// DVB-S2/S2X single stream.
class KyDvbS2ModPars
{
public:
    int m_SymRate;
    int m_InputKind;    // 0 transport stream, 1 GSE-Lite HEM
    int m_GseLabel;
    int m_ModType;
    int m_CodeRate;
    int m_Pilots;
    int m_FecFrame;
    int m_RollOff;
    int m_ApskOption;
    int m_PlsCode;
    int m_S2xOption;

    KyDvbS2ModPars() { Init(); }
    virtual ~KyDvbS2ModPars() {}
    virtual void Init();
    virtual NURVO_RESULT CheckValidity();
    virtual bool operator==(const KyDvbS2ModPars& other) const;
    virtual bool operator!=(const KyDvbS2ModPars& other) const { return !(*this == other); }
};

// DVB-T.
class KyDvbTPars
{
public:
    int m_Bandwidth;
    int m_Constellation;
    int m_CodeRateHp;
    int m_CodeRateLp;
    int m_GuardInterval;
    int m_Interleaving;
    int m_TransMode;
    int m_Hierarchy;
    int m_CellId;
    int m_DvbhHp;
    int m_DvbhLp;

    KyDvbTPars() { Init(); }
    virtual ~KyDvbTPars() {}
    virtual void Init();
    virtual NURVO_RESULT CheckValidity();
    virtual bool operator==(const KyDvbTPars& other) const;
    virtual bool operator!=(const KyDvbTPars& other) const { return !(*this == other); }
};

// A (modulation type, code rate) pair, ordered for use as a map key.
struct KyDvbS2ModCod
{
    int m_ModType;
    int m_CodeRate;

    KyDvbS2ModCod() : m_ModType(-1), m_CodeRate(-1) {}
    KyDvbS2ModCod(int modType, int codeRate) : m_ModType(modType), m_CodeRate(codeRate) {}
    bool operator<(const KyDvbS2ModCod& other) const
    {
        return m_ModType != other.m_ModType ? m_ModType < other.m_ModType
                                            : m_CodeRate < other.m_CodeRate;
    }
};

// DVB-S2 multi-stream.
class KyDvbS2Pars
{
public:
    struct ModCod
    {
        int m_ModType;
        int m_CodeRate;
        int m_FecFrame;
        unsigned char m_Flag;
        int m_Value;
    };
    struct Stream
    {
        unsigned char m_Flag0;
        unsigned char m_Flag1;
        int m_Mode;     // 0, 1 (ACM) or 2
        int m_Value0;
        int m_Value1;
        int m_Rate;     // bit/s
        int m_Value3;
        int m_Value4;
        std::vector<ModCod> m_ModCods;
    };

    KyVirtualOutPars m_VirtualOutput;
    bool m_Flag;
    int m_PlsCode;
    int m_RollOff;
    std::vector<Stream> m_Streams;
    int m_NumStreams;
    KyPlpInpPars m_Inputs[255];

    KyDvbS2Pars() { Init(); }
    void Init();
    NURVO_RESULT CheckValidity();
    bool operator==(const KyDvbS2Pars& other) const;
    bool operator!=(const KyDvbS2Pars& other) const { return !(*this == other); }
};

// CMMB.
class KyCmmbPars
{
public:
    int m_Bandwidth;    // 0 2 MHz, 1 8 MHz
    int m_TsRate;
    int m_Word2;
    int m_Word3;
    int m_Word4;

    KyCmmbPars() : m_Bandwidth(1), m_TsRate(5826496), m_Word2(-1), m_Word3(0), m_Word4(128) {}
    bool operator==(const KyCmmbPars& other) const;
    bool operator!=(const KyCmmbPars& other) const { return !(*this == other); }
    // m_TsRate from a sample of at least 3,000,000 bytes of the stream.
    NURVO_RESULT RetrieveTsRateFromTs(unsigned char* buffer, int length);
};

// One path of a channel model.
struct KyCmPath
{
    int m_Kind;             // 0 static, 1-3 moving and fading kinds
    double m_Attenuation;   // dB
    double m_Delay;         // us
    double m_Phase;         // degrees
    double m_Frequency;     // Hz: shift (kind 1) or fading rate (kinds 2, 3)

    bool operator==(const KyCmPath& other) const;
    bool operator!=(const KyCmPath& other) const { return !(*this == other); }
};

// One channel-model slot.
class KyCmPars
{
public:
    bool m_NoiseEnable;
    double m_Snr;
    bool m_PathsEnable;
    std::vector<KyCmPath> m_Paths;

    KyCmPars() : m_NoiseEnable(false), m_Snr(6.0), m_PathsEnable(false) {}
    bool operator==(const KyCmPars& other) const;
    bool operator!=(const KyCmPars& other) const { return !(*this == other); }
};

// One filter coefficient: its index and value.
struct KyFiltCoeff
{
    int m_Index;
    double m_Coef;
};

// Custom filter coefficients (at most 64 are accepted).
class KyFilterPars
{
public:
    std::vector<KyFiltCoeff> m_FiltCoeffs;
};

// I/Q samples handed through.
class KyIqDirectPars
{
public:
    int m_SampRateNum;
    int m_SampRateDen;
    int m_SampFormat;
    int m_RollOff;
    int m_Mode;
    int m_Reserved0;
    int m_Reserved1;
    long long m_Reserved2;

    KyIqDirectPars()
        : m_SampRateNum(0), m_SampRateDen(1), m_SampFormat(0), m_RollOff(0), m_Mode(0),
          m_Reserved0(-1), m_Reserved1(-1), m_Reserved2(0) {}
    NURVO_RESULT CheckValidity();
};

// Information of a DRM stream.
struct KyDrmInfo
{
    bool m_Valid;
    int m_Robustness;
    int m_Bandwidth;    // Hz
    int m_RobustnessMode;
    unsigned char m_Info0;
    unsigned char m_Info1;
};

// DRM.
class KyDrmPars
{
public:
    int m_Mode;         // 0 DRM, 1 DRM+
    int m_Bandwidth;    // Hz

    KyDrmPars() : m_Mode(0), m_Bandwidth(0) {}
    NURVO_RESULT CheckValidity();
    // What a sample of the DRM input stream (AF packets) tells about its
    // transmission; info's valid flag stays false when it tells nothing.
    NURVO_RESULT RetrieveDrmInfoFromStream(unsigned char* buffer, int length, KyDrmInfo& info);
    bool operator==(const KyDrmPars& other) const { return m_Mode == other.m_Mode; }
    bool operator!=(const KyDrmPars& other) const { return !(*this == other); }
};

class KyDevice;

// DVB carrier ID.
class KyDvbCidPars
{
public:
    bool m_Enable;
    bool m_ExtFlag;
    bool m_GuidGiven;
    unsigned int m_GuidHigh;
    unsigned int m_GuidLow;
    std::map<int, int> m_Content;   // identifier 0-31 to a 24-bit value

    KyDvbCidPars()
        : m_Enable(false), m_ExtFlag(false), m_GuidGiven(false), m_GuidHigh(0), m_GuidLow(0) {}
    NURVO_RESULT CheckValidity();
    // The GUID of a port (1-based) of an attached device.
    NURVO_RESULT GetGuid(KyDevice* device, int port);
};

// ISDB-S transmission plan.
class KyIsdbsPars
{
public:
    struct Mode
    {
        int m_NumSlots;
        int m_ModeCode;
    };

    bool m_UseTmcc;
    bool m_Flag1;
    int m_Word;
    int m_TsId[8];
    int m_SlotTs[48];
    Mode m_Modes[4];

    KyIsdbsPars() { Init(); }
    void Init();
    NURVO_RESULT CheckValidity();
    bool operator==(const KyIsdbsPars& other) const;
    bool operator!=(const KyIsdbsPars& other) const { return !(*this == other); }
};

class KyIsdbS3Pars
{
public:
    int m_SymRate;

    KyIsdbS3Pars() : m_SymRate(33756100) {}
    NURVO_RESULT CheckValidity();
    bool operator==(const KyIsdbS3Pars& other) const { return m_SymRate == other.m_SymRate; }
    bool operator!=(const KyIsdbS3Pars& other) const { return !(*this == other); }
};

class KyAtsc3StltpPars
{
public:
    int m_Bandwidth;    // 0, 1, 2: 6, 7, 8 MHz

    KyAtsc3StltpPars() : m_Bandwidth(0) {}
    NURVO_RESULT CheckValidity();
    bool operator==(const KyAtsc3StltpPars& other) const { return m_Bandwidth == other.m_Bandwidth; }
    bool operator!=(const KyAtsc3StltpPars& other) const { return !(*this == other); }
};

// ---- ATSC 3.0 ----

#define NURVO_ATSC3_6MHZ 0
#define NURVO_ATSC3_7MHZ 1
#define NURVO_ATSC3_8MHZ 2
#define NURVO_ATSC3_LAYER_CORE 0
#define NURVO_ATSC3_LAYER_ENHANCED 1
#define NURVO_ATSC3_QPSK 0
#define NURVO_ATSC3_QAM16 1
#define NURVO_ATSC3_QAM64 2
#define NURVO_ATSC3_QAM256 3
#define NURVO_ATSC3_QAM1024 4
#define NURVO_ATSC3_QAM4096 5
#define NURVO_ATSC3_LDPC_16K 0
#define NURVO_ATSC3_LDPC_64K 1
#define NURVO_ATSC3_OUTER_BCH 0
#define NURVO_ATSC3_OUTER_CRC 1
#define NURVO_ATSC3_OUTER_NONE 2
#define NURVO_ATSC3_PLPTYPE_NONDISP 0
#define NURVO_ATSC3_PLPTYPE_DISP 1
#define NURVO_ATSC3_TIMODE_NONE 0
#define NURVO_ATSC3_TIMODE_CTI 1
#define NURVO_ATSC3_TIMODE_HTI 2
#define NURVO_ATSC3_MISO_NONE 0
#define NURVO_ATSC3_FFT_8K 0
#define NURVO_ATSC3_FFT_16K 1
#define NURVO_ATSC3_FFT_32K 2
#define NURVO_ATSC3_ALIGN_TIME 0
#define NURVO_ATSC3_ALIGN_SYMBOL 1
#define NURVO_ATSC3_MISO_64 1
#define NURVO_ATSC3_MISO_256 2
#define NURVO_ATSC3_GI_1_192 1
#define NURVO_ATSC3_GI_2_384 2
#define NURVO_ATSC3_GI_3_512 3
#define NURVO_ATSC3_GI_4_768 4
#define NURVO_ATSC3_GI_5_1024 5
#define NURVO_ATSC3_GI_6_1536 6
#define NURVO_ATSC3_GI_7_2048 7
#define NURVO_ATSC3_GI_8_2432 8
#define NURVO_ATSC3_GI_9_3072 9
#define NURVO_ATSC3_GI_10_3648 10
#define NURVO_ATSC3_GI_11_4096 11
#define NURVO_ATSC3_GI_12_4864 12
#define NURVO_ATSC3_PP_DX_3 0
#define NURVO_ATSC3_PP_DX_4 1
#define NURVO_ATSC3_PP_DX_6 2
#define NURVO_ATSC3_PP_DX_8 3
#define NURVO_ATSC3_PP_DX_12 4
#define NURVO_ATSC3_PP_DX_16 5
#define NURVO_ATSC3_PP_DX_24 6
#define NURVO_ATSC3_PP_DX_32 7
#define NURVO_ATSC3_PP_3_2 0
#define NURVO_ATSC3_PP_3_4 1
#define NURVO_ATSC3_PP_4_2 2
#define NURVO_ATSC3_PP_4_4 3
#define NURVO_ATSC3_PP_6_2 4
#define NURVO_ATSC3_PP_6_4 5
#define NURVO_ATSC3_PP_8_2 6
#define NURVO_ATSC3_PP_8_4 7
#define NURVO_ATSC3_PP_12_2 8
#define NURVO_ATSC3_PP_12_4 9
#define NURVO_ATSC3_PP_16_2 10
#define NURVO_ATSC3_PP_16_4 11
#define NURVO_ATSC3_PP_24_2 12
#define NURVO_ATSC3_PP_24_4 13
#define NURVO_ATSC3_PP_32_2 14
#define NURVO_ATSC3_PP_32_4 15
#define NURVO_ATSC3_TIME_NONE 0
#define NURVO_ATSC3_TIME_MS 1
#define NURVO_ATSC3_TIME_US 2
#define NURVO_ATSC3_TIME_NS 3
#define NURVO_ATSC3_PAPR_NONE 0
#define NURVO_ATSC3_PAPR_TR 1
#define NURVO_ATSC3_PAPR_ACE 2
#define NURVO_ATSC3_PAPR_ACE_TR 3
#define NURVO_ATSC3_COD_2_15 0
#define NURVO_ATSC3_COD_3_15 1
#define NURVO_ATSC3_COD_4_15 2
#define NURVO_ATSC3_COD_5_15 3
#define NURVO_ATSC3_COD_6_15 4
#define NURVO_ATSC3_COD_7_15 5
#define NURVO_ATSC3_COD_8_15 6
#define NURVO_ATSC3_COD_9_15 7
#define NURVO_ATSC3_COD_10_15 8
#define NURVO_ATSC3_COD_11_15 9
#define NURVO_ATSC3_COD_12_15 10
#define NURVO_ATSC3_COD_13_15 11
#define NURVO_ATSC3_CTIDEPTH_512 0
#define NURVO_ATSC3_CTIDEPTH_724 1
#define NURVO_ATSC3_CTIDEPTH_887 2
#define NURVO_ATSC3_CTIDEPTH_1024 3

class KyAtsc3PlpPars
{
public:
    int m_Id;
    bool m_LlsFlag;
    int m_Layer;
    int m_Modulation;
    int m_CodeRate;
    int m_FecCodeLength;
    int m_FecOuterCode;
    int m_LdmInjectLevel;
    bool m_CounterMode;
    int m_PlpType;
    int m_NumSubslices;
    int m_SubsliceInterval;
    int m_TiMode;
    int m_CtiDepth;
    bool m_TiExtInterleaving;
    bool m_HtiInterSubframe;
    int m_HtiNumTiBlocks;
    int m_HtiNumFecBlocksMax;
    bool m_HtiCellInterleaver;
    int m_NumChannelBonded;
    int m_BondedRfId[8];
    int m_CoreLayerPlpId;
    int m_HtiNumFecBlocks;
    int m_PlpSize;
    int m_PlpStart;

    KyAtsc3PlpPars() : m_BondedRfId() { Init(0); }
    void Init(int id);
    bool IsEqual(const KyAtsc3PlpPars& other) const;
    bool operator==(const KyAtsc3PlpPars& other) const { return IsEqual(other); }
    bool operator!=(const KyAtsc3PlpPars& other) const { return !IsEqual(other); }
};

class KyAtsc3SubframePars
{
public:
    int m_Miso;
    int m_MisoNumTx;
    int m_MisoTxIndex;
    int m_FftSize;
    int m_ReducedCarriers;
    int m_GuardInterval;
    int m_PilotPattern;
    int m_PilotBoost;
    bool m_SbsFirst;
    bool m_SbsLast;
    int m_NumOfdmSymbols;
    bool m_FreqInterleaver;
    std::vector<KyAtsc3PlpPars> m_Plps;

    KyAtsc3SubframePars() { Init(); }
    void Init();
    bool IsEqual(const KyAtsc3SubframePars& other) const;
    bool operator==(const KyAtsc3SubframePars& other) const { return IsEqual(other); }
    bool operator!=(const KyAtsc3SubframePars& other) const { return !IsEqual(other); }
};

struct KyAtsc3PlpInfo
{
    int m_FecBlockRate;
    int m_BitRate;
};

struct KyAtsc3SubframeInfo
{
    int m_NumDataCells;
    int m_SymbolCells;
    int m_SbsCells;
    std::vector<KyAtsc3PlpInfo> m_Plps;
};

struct KyAtsc3ParamInfo
{
    int m_L1BasicCells;
    int m_L1DetailCells;
    int m_L1DetailBytes;
    int m_NumPreambleSymbols;
    int m_FirstPreambleCells;
    int m_PreambleCells;
    int m_PreambleDataCells;
    int m_FrameLengthSamples;
    std::vector<KyAtsc3SubframeInfo> m_Subframes;
};

class KyAtsc3Pars
{
public:
    int m_Bandwidth;
    int m_MinorVersion;
    int m_EasWakeup;
    int m_PreambleFftSize;
    int m_PreambleGuardInterval;
    int m_PreamblePilotDx;
    int m_PreambleReducedCarriers;
    int m_L1BasicFecMode;
    int m_L1DetailFecMode;
    int m_L1DetailAddParity;
    int m_L1DetailVersion;
    int m_TxIdInjectLevelCode;
    int m_TxIdAddress;
    int m_TimeInfoFlag;
    int m_TimeSeconds;
    int m_TimeNanoseconds;
    bool m_LlsFlag;
    int m_Papr;
    int m_FrameLengthMode;
    int m_FrameLength;
    int m_NumRf;
    int m_BondedBsId[7];
    int m_BsId;
    std::vector<KyAtsc3SubframePars> m_Subframes;
    int m_NumPlpInputs;
    KyPlpInpPars m_PlpInputs[64];
    KyVirtualOutPars m_VirtOutput;
    KyTestPointOutPars m_TestPoint;

    KyAtsc3Pars() : m_BondedBsId() { Init(); }
    void Init();
    // Init, then one subframe holding one PLP and one PLP input.
    void SetDefaultPars();
    bool IsEqual(const KyAtsc3Pars& other) const;
    bool operator==(const KyAtsc3Pars& other) const { return IsEqual(other); }
    bool operator!=(const KyAtsc3Pars& other) const { return !IsEqual(other); }
    // Member receives the offending member's name; the indices say where.
    NURVO_RESULT CheckValidity(std::string& member, int& subframeIdx, int& plpIdx, int& thirdIdx);
    NURVO_RESULT CheckValidity(int& subframeIdx, int& plpIdx, int& thirdIdx);
    NURVO_RESULT CheckValidity(int& subframeIdx, int& plpIdx);
    NURVO_RESULT CheckValidity();
    NURVO_RESULT GetParamInfo(KyAtsc3ParamInfo& info);
    // The set as a document with root "KyAtsc3Pars", and back.
    NURVO_RESULT ToXml(std::wstring& xml);
    NURVO_RESULT FromXml(const std::wstring& xml);
};

// A public record from the modulation kit's ATSC 3.0 parameter block; the
// result is the record's CheckValidity.
struct RvAtsc3Pars;
NURVO_RESULT KyAtsc3ParsFromRvPars(RvAtsc3Pars* rvPars, KyAtsc3Pars* pars);
// The kit's ATSC 3.0 parameter block as the XML form of a parameter set.
NURVO_RESULT RvAtsc3ParsToXml(void* rvPars, std::wstring& xml);

// ---- ISDB-T and ISDB-Tmm ----

struct KyIsdbtLayerPars
{
    int m_NumSegments;
    int m_Modulation;
    int m_CodeRate;
    int m_TimeInterleave;
    int m_BitRate;
};

class KyIsdbtPars
{
public:
    bool m_DoMux;
    bool m_FilledOut;
    int m_ParXtra0;
    int m_BType;
    int m_Mode;
    int m_Guard;
    int m_PartialRx;
    int m_Emergency;
    int m_IipPid;
    int m_LayerOther;
    int m_Virtual13Segm;
    KyIsdbtLayerPars m_LayerPars[3];
    std::map<int, int> m_Pid2Layer;
    bool m_Valid;
    int m_TotalRate;

    KyIsdbtPars();
    static bool BTypeCompat(int bType, int numSegm);
    int NumSegm() const;
    NURVO_RESULT CheckValidity(int& code);
    void MakeNumSegmConsistent();
    void MakeConsistent();
    NURVO_RESULT ComputeRates();
    NURVO_RESULT RetrieveParsFromTs(char* buffer, int length);
    bool operator==(const KyIsdbtPars& other) const;
    bool operator!=(const KyIsdbtPars& other) const { return !(*this == other); }
};

class KyIsdbTmmPars
{
public:
    int m_Bandwidth;
    int m_SubChannel;
    int m_NumTss;
    KyVirtualOutPars m_VirtOutput;
    KyIsdbtPars m_Tss[14];
    KyPlpInpPars m_TsInputs[14];

    KyIsdbTmmPars() { Init(); }
    void Init();
    int NumSegm() const;
    NURVO_RESULT CheckValidity();
    NURVO_RESULT SetSegmentFormat(int index, int numSegm);
    bool operator==(const KyIsdbTmmPars& other) const;
    bool operator!=(const KyIsdbTmmPars& other) const { return !(*this == other); }
};

// ---- DVB-C2 ----

class KyDvbC2XFecFrameHeader
{
public:
    int m_FecType;
    int m_Modulation;
    int m_CodeRate;
    int m_XFecFrameCount;
    int m_Count;

    KyDvbC2XFecFrameHeader() { Init(); }
    void Init();
    bool IsEqual(const KyDvbC2XFecFrameHeader& other) const;
    bool operator==(const KyDvbC2XFecFrameHeader& other) const { return IsEqual(other); }
    bool operator!=(const KyDvbC2XFecFrameHeader& other) const { return !IsEqual(other); }
};

class KyDvbC2PlpPars
{
public:
    int m_PlpValue;
    bool m_Hem;
    bool m_Npd;
    int m_Issy;
    int m_IssyBufs;
    int m_IssyValue;
    int m_TsRate;
    int m_GseLabelType;
    int m_Id;
    bool m_Bundled;
    int m_Type;
    int m_PayloadType;
    int m_Start;
    int m_FecType;
    int m_CodeRate;
    int m_Modulation;
    int m_XFecFrameCount;
    std::vector<KyDvbC2XFecFrameHeader> m_XFecHeaders;
    bool m_PsiSiReprocessing;
    int m_TsId;
    int m_OnwId;
    bool m_NoRateNeeded;

    KyDvbC2PlpPars() { Init(0); }
    void Init(int index);
    bool IsEqual(const KyDvbC2PlpPars& other) const;
    bool operator==(const KyDvbC2PlpPars& other) const { return IsEqual(other); }
    bool operator!=(const KyDvbC2PlpPars& other) const { return !IsEqual(other); }
};

class KyDvbC2DSlicePars
{
public:
    int m_Id;
    int m_TunePos;
    int m_OffsetLeft;
    int m_OffsetRight;
    int m_TiDepth;
    int m_Type;
    int m_FecHdrType;
    bool m_ConstConf;
    bool m_LeftNotch;
    std::vector<KyDvbC2PlpPars> m_Plps;

    KyDvbC2DSlicePars() { Init(0); }
    void Init(int index);
    bool IsEqual(const KyDvbC2DSlicePars& other) const;
    bool operator==(const KyDvbC2DSlicePars& other) const { return IsEqual(other); }
    bool operator!=(const KyDvbC2DSlicePars& other) const { return !IsEqual(other); }
};

class KyDvbC2NotchPars
{
public:
    int m_Start;
    int m_Width;

    KyDvbC2NotchPars() { Init(); }
    void Init() { m_Start = m_Width = 0; }
    bool IsEqual(const KyDvbC2NotchPars& o) const { return m_Start == o.m_Start && m_Width == o.m_Width; }
    bool operator==(const KyDvbC2NotchPars& other) const { return IsEqual(other); }
    bool operator!=(const KyDvbC2NotchPars& other) const { return !IsEqual(other); }
};

class KyDvbC2PaprPars
{
public:
    bool m_Enabled;
    double m_TrVClip;
    int m_TrMaxIter;

    KyDvbC2PaprPars() { Init(); }
    void Init();
    bool IsEqual(const KyDvbC2PaprPars& other) const;
    bool operator==(const KyDvbC2PaprPars& other) const { return IsEqual(other); }
    bool operator!=(const KyDvbC2PaprPars& other) const { return !IsEqual(other); }
};

class KyDvbC2L1UpdatePlpPars
{
public:
    int m_Enabled;

    KyDvbC2L1UpdatePlpPars() : m_Enabled(1) {}
    bool operator==(const KyDvbC2L1UpdatePlpPars& o) const { return m_Enabled == o.m_Enabled; }
    bool operator!=(const KyDvbC2L1UpdatePlpPars& o) const { return !(*this == o); }
};

class KyDvbC2L1UpdateDSlicePars
{
public:
    bool m_Enabled;
    int m_OffsetLeft;
    int m_OffsetRight;
    std::vector<KyDvbC2L1UpdatePlpPars> m_Plps;

    KyDvbC2L1UpdateDSlicePars() : m_Enabled(true), m_OffsetLeft(-142), m_OffsetRight(142) {}
    bool operator==(const KyDvbC2L1UpdateDSlicePars& other) const;
    bool operator!=(const KyDvbC2L1UpdateDSlicePars& o) const { return !(*this == o); }
};

class KyDvbC2L1UpdatePars
{
public:
    int m_NumFrames;
    std::vector<KyDvbC2L1UpdateDSlicePars> m_DSlices;
    bool m_UpdateFlag;

    KyDvbC2L1UpdatePars() : m_NumFrames(0), m_UpdateFlag(false) {}
    bool operator==(const KyDvbC2L1UpdatePars& other) const;
    bool operator!=(const KyDvbC2L1UpdatePars& o) const { return !(*this == o); }
};

// Figures of a DVB-C2 set derived by the validation.
struct KyDvbC2ParamInfo
{
    int m_Dx;
    int m_BandCarriers;
    int m_FrameSymbols;
    int m_L1Part2Bits;
};

class KyDvbC2Pars
{
public:
    int m_Bandwidth;
    int m_NetworkId;
    int m_C2SystemId;
    int m_StartFrequency;
    int m_C2Bandwidth;
    int m_GuardInterval;
    bool m_ReservedTone;
    bool m_C2Flag;
    int m_C2Value;
    int m_L1TiMode;
    int m_NumDSlices;
    KyDvbC2DSlicePars m_DSlices[255];
    int m_NumNotches;
    KyDvbC2NotchPars m_Notches[16];
    int m_NumPlpInputs;
    KyPlpInpPars m_PlpInputs[255];
    KyDvbC2PaprPars m_PaprPars;
    KyVirtualOutPars m_VirtualOutput;
    KyTestPointOutPars m_TestPointOutput;
    int m_OutputStart;
    int m_OutputWidth;
    std::vector<KyDvbC2L1UpdatePars> m_L1Updates;
    int m_KitValue1;
    bool m_NotchFlag;
    int m_KitValue2;

    KyDvbC2Pars() { Init(); }
    void Init();
    bool IsEqual(const KyDvbC2Pars& other) const;
    bool operator==(const KyDvbC2Pars& other) const { return IsEqual(other); }
    bool operator!=(const KyDvbC2Pars& other) const { return !IsEqual(other); }
    NURVO_RESULT CheckValidity();
    NURVO_RESULT GetParamInfo(KyDvbC2ParamInfo& info);
};

// ---- DVB-T2 ----

class KyDvbT2PlpPars
{
public:
    bool m_Hem;
    bool m_Npd;
    int m_Issy;
    int m_IssyBufs;
    int m_TDesign;
    int m_CompensatingDelay;
    int m_TsRate;
    int m_GseLabelType;
    int m_Id;
    int m_GroupId;
    int m_Type;
    int m_PayloadType;
    int m_CodeRate;
    int m_Modulation;
    bool m_Rotation;
    int m_FecType;
    int m_FrameInterval;
    int m_FirstFrameIdx;
    int m_TimeIlLength;
    int m_TimeIlType;
    bool m_InBandAFlag;
    bool m_InBandBFlag;
    int m_NumBlocks;
    bool m_PlpFlag;
    int m_NumOtherPlpInBand;
    int m_OtherPlpInBand[254];
    bool m_FfFlag;
    int m_FirstRfIdx;

    KyDvbT2PlpPars() { Init(0); }
    void Init(int index);
    bool IsEqual(const KyDvbT2PlpPars& other) const;
    bool operator==(const KyDvbT2PlpPars& other) const { return IsEqual(other); }
    bool operator!=(const KyDvbT2PlpPars& other) const { return !IsEqual(other); }
};

class KyDvbT2AuxPars
{
public:
    int m_NumAux;

    KyDvbT2AuxPars() : m_NumAux(0) {}
    bool operator==(const KyDvbT2AuxPars& o) const { return m_NumAux == o.m_NumAux; }
    bool operator!=(const KyDvbT2AuxPars& o) const { return !(*this == o); }
};

class KyDvbT2PaprPars
{
public:
    bool m_AceEnabled;
    double m_AceVClip;
    double m_AceGain;
    double m_AceMaxExt;
    int m_AceInterpFactor;
    int m_AcePlp;
    bool m_TrEnabled;
    bool m_TrVariant;
    double m_TrVClip;
    int m_TrMaxIter;
    int m_SpareKitValue;
    bool m_ExtraEnabled;
    double m_ExtraLevel;
    bool m_L1PostScrambled;
    int m_SpareKitValue2;
    int m_SpareKitFlag;
    int m_TrValue2;

    KyDvbT2PaprPars() { Init(); }
    void Init();
    bool operator==(const KyDvbT2PaprPars& other) const;
    bool operator!=(const KyDvbT2PaprPars& o) const { return !(*this == o); }
};

class KyDvbT2TxSigPars
{
public:
    bool m_AuxTxSigEnabled;
    int m_AuxTxSigPars[4];
    bool m_FefTxSigEnabled;
    int m_FefTxSigPars[2];

    KyDvbT2TxSigPars() : m_AuxTxSigEnabled(false), m_AuxTxSigPars(), m_FefTxSigEnabled(false), m_FefTxSigPars() {}
    bool operator==(const KyDvbT2TxSigPars& other) const;
    bool operator!=(const KyDvbT2TxSigPars& o) const { return !(*this == o); }
};

class KyDvbT2RbmValidation
{
public:
    bool m_Enabled;
    bool m_RbmFlag;
    int m_RbmValue;
    void* m_pOpaque;
    void* m_pCallback;

    KyDvbT2RbmValidation()
        : m_Enabled(false), m_RbmFlag(false), m_RbmValue(0), m_pOpaque(nullptr), m_pCallback(nullptr) {}
    bool operator==(const KyDvbT2RbmValidation& other) const;
    bool operator!=(const KyDvbT2RbmValidation& o) const { return !(*this == o); }
};

class KyDvbT2MiPars
{
public:
    bool m_Enabled;
    int m_Pid;
    int m_StreamId;
    int m_Pid2;
    int m_StreamId2;
    int m_PcrPid;
    int m_PmtPid;
    int m_TsRate;
    int m_TimeValue1;
    long long m_TimeValue2;
    int m_TimeValue3;
    int m_TimeMode;
    bool m_TimeEnabled;
    bool m_SyncFlag;

    KyDvbT2MiPars() { Init(); }
    void Init();
    bool operator==(const KyDvbT2MiPars& other) const;
    bool operator!=(const KyDvbT2MiPars& o) const { return !(*this == o); }
};

// Figures of a DVB-T2 component derived by the validation.
struct KyDvbT2ParamInfo
{
    int m_FrameSamples;     // T2 frame in elementary periods
    int m_DataCells;        // data cells per T2 frame
    int m_NumP2Symbols;
    int m_PlpCells[255];    // cells per interleaving frame
    int m_PlpBitRate[255];  // bit/s
};

class KyDvbT2ComponentPars
{
public:
    int m_T2Version;
    int m_T2Profile;
    bool m_T2BaseLite;
    int m_Bandwidth;
    int m_FftMode;
    int m_Miso;
    int m_GuardInterval;
    int m_Papr;
    bool m_BwtExt;
    int m_PilotPattern;
    int m_L1Modulation;
    int m_CellId;
    int m_NetworkId;
    int m_T2SystemId;
    bool m_L1Repetition;
    int m_NumT2Frames;
    int m_NumDataSyms;
    int m_NumSubslices;
    int m_SpareInt;
    bool m_FefEnable;
    int m_FefType;
    int m_FefS1;
    int m_FefS2;
    int m_FefSignal;
    int m_FefLength;
    int m_FefInterval;
    int m_NumRfChans;
    int m_RfChanFreqs[7];
    int m_StartRfIdx;
    int m_NumPlps;
    std::vector<KyDvbT2PlpPars> m_Plps;
    std::vector<KyPlpInpPars> m_PlpInputs;
    KyDvbT2AuxPars m_Aux;
    KyDvbT2PaprPars m_PaprPars;
    KyDvbT2TxSigPars m_TxSignature;
    KyDvbT2RbmValidation m_RbmValidation;
    KyTestPointOutPars m_TestPointOutput;
    int m_L1ChangeCounter;

    KyDvbT2ComponentPars() { KyDvbT2ComponentPars::Init(255); }
    virtual ~KyDvbT2ComponentPars() {}
    virtual void Init() { Init(255); }
    virtual void Init(int capacity);
    virtual NURVO_RESULT SetPlpCapacity(int capacity);
    // skipSignalling non-zero leaves out the signalling-only identifiers.
    virtual bool IsEqual(const KyDvbT2ComponentPars& other, int skipSignalling) const;
    virtual bool operator==(const KyDvbT2ComponentPars& other) const { return IsEqual(other, 0); }
    virtual bool operator!=(const KyDvbT2ComponentPars& other) const { return !IsEqual(other, 0); }
};

class KyDvbT2Pars : public KyDvbT2ComponentPars
{
public:
    KyVirtualOutPars m_VirtualOutput;
    KyDvbT2MiPars m_T2Mi;
    int m_NumOtherComps;
    KyDvbT2ComponentPars m_OtherComp;

    KyDvbT2Pars() : m_NumOtherComps(0) { KyDvbT2Pars::Init(255); }
    void Init() override { Init(255); }
    void Init(int capacity) override;
    virtual NURVO_RESULT CheckValidity();
    virtual NURVO_RESULT ComputeTDesign();
    virtual NURVO_RESULT GetParamInfo(KyDvbT2ParamInfo& info);
    virtual NURVO_RESULT GetParamInfo(KyDvbT2ParamInfo& info, KyDvbT2ParamInfo& info2);
    virtual bool operator==(const KyDvbT2Pars& other) const { return IsEqual(other, 0); }
    virtual bool operator!=(const KyDvbT2Pars& other) const { return !IsEqual(other, 0); }
    virtual bool IsEqual(const KyDvbT2Pars& other, int skipSignalling) const;
    using KyDvbT2ComponentPars::IsEqual;
    using KyDvbT2ComponentPars::operator==;
    using KyDvbT2ComponentPars::operator!=;
    NURVO_RESULT OptimisePlpNumBlocks(KyDvbT2ParamInfo& info, int& numBlocks);
    NURVO_RESULT OptimisePlpNumBlocks(KyDvbT2ParamInfo& info, int& numBlocks, int& numDataSyms);
    // The rate in bit/s of the T2-MI stream on pid in a capture.
    static NURVO_RESULT RetrieveT2miTsRateFromTs(unsigned char* buffer, int length, int pid,
                                                 int& tsRate);
};

// ---- The public modulation record ----

class KyModPars
{
public:
    int m_ModType;
    int m_ParXtra0;
    int m_ParXtra1;
    int m_ParXtra2;
    void* m_pXtraPars;
    int m_SfnMode;
    int m_SfnTimeOffset;
    int m_SfnAllowedTimeDiff;
    int m_SymRate;
    KyFractionInt m_TsRate;
    bool m_CmEnable[16];
    KyCmPars m_CmPars[16];
    bool m_ChanAttenEnable;
    double m_ChanAttenuation;
    bool m_RollOffEnable;
    KyFilterPars m_RollOffFilter;
    int m_OutputLevel;
    double m_RfFreqHz;
    unsigned char m_ModCtrlBytes[12];
    KyDvbCidPars m_DvbCidPars;
    int m_TxMode;
    int m_StuffMode;

    KyModPars();
    ~KyModPars();
    KyModPars(const KyModPars&) = delete;
    KyModPars& operator=(const KyModPars&) = delete;

    // Replaces type, words and record (a private deep copy); no validation.
    NURVO_RESULT SetModControl(int modType, int parXtra0, int parXtra1, int parXtra2,
                               void* xtraPars);
    void CleanUpXtraPars();
    // Validates the whole record for transmission.
    NURVO_RESULT CheckPars();
    // Source packet size of the transmit mode; -1 when it has none.
    int GetTpSizeSrc() const;

    bool IsModTypeSet() const { return m_ModType != -1; }
    bool IsDvbS() const { return m_ModType == 0 || m_ModType == 1; }
    bool IsQamA() const;
    bool IsQamB() const;
    bool IsQamC() const;
    bool IsQam() const { return IsQamA() || IsQamB() || IsQamC(); }
    bool IsQamAC() const { return IsQamA() || IsQamC(); }
    bool IsDvbT() const { return m_ModType == 9; }
    bool IsAtsc() const { return m_ModType == 10; }
    bool IsDvbT2() const { return m_ModType == 11; }
    bool IsIsdbT() const { return m_ModType == 12; }
    bool IsIsdbS() const { return m_ModType == 13; }
    bool IsDvbS2L3() const { return m_ModType == 36; }
    bool IsDvbS2Mux() const { return m_ModType == 37; }
    bool IsDtmb() const { return m_ModType == 48; }
    bool IsAdtbT() const { return m_ModType == 49; }
    bool IsAdtbtDtmb() const { return IsDtmb() || IsAdtbT(); }
    bool IsCmmb() const { return m_ModType == 50; }
    bool IsT2Mi() const { return m_ModType == 51; }
    bool IsDvbC2() const { return m_ModType == 52; }
    bool IsDab() const { return m_ModType == 53; }
    bool IsAtscMh() const { return m_ModType == 55; }
    bool IsIsdbTmm() const { return m_ModType == 56; }
    bool IsDvbS2XL3() const { return m_ModType == 68; }
    bool IsAtsc3() const { return m_ModType == 69; }
    bool IsIsdbS3() const { return m_ModType == 70; }
    bool IsDrm() const { return m_ModType == 71; }
    bool IsAtsc3Stltp() const { return m_ModType == 72; }
    bool IsIqDirect() const;
    bool IsDvbS2X() const;
    bool IsDvbS2() const;
    bool IsDvbS2Apsk() const;
    bool IsDvbS2XGseLiteHem() const;
    bool IsOfdm() const;
    bool HasSymRate() const;
    bool RequiresMplpMod() const;

    bool IsSfnEnable() const { return m_SfnMode != 0; }
    // False for a slot outside 0..15.
    bool IsCmEnable(int slot) const;
    bool IsChanAttenEnable() const { return m_ChanAttenEnable; }
    bool IsRoEnable() const { return m_RollOffEnable; }
    bool IsDvbCidEnable() const { return m_DvbCidPars.m_Enable; }

    // The record as its type, null when another type is set.
    KyDvbS2ModPars* pDvbS2ModPars() const;
};

bool IsDvbS2ModType(int modType);
bool IsDvbS2XModType(int modType);
bool IsDvbS2OrDvbS2XModType(int modType);

//=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+
// Global functions: device scan, descriptions, versions

// Device listing: the classic PCIe cards, USB devices and block-based PCIe
// devices, then host network cards and network-attached devices when asked.
// numFound counts every device, also those that did not fit into the array
// (NURVO_E_BUF_TOO_SMALL). sortOrder 1 sorts the descriptors by serial
// number; any other value keeps the scan order.
NURVO_RESULT NurvoDeviceScan(int numEntries, int& numFound, KyDeviceDesc* descs,
                             bool withNetworkDevices, bool withHostNics, bool skipDriverCheck,
                             int sortOrder);
NURVO_RESULT NurvoDeviceScan(int numEntries, int& numFound, KyDeviceDesc* descs,
                             bool withNetworkDevices, bool withHostNics, int sortOrder);
NURVO_RESULT NurvoDeviceScan(int numEntries, int& numFound, KyDeviceDesc* descs,
                             bool withNetworkDevices, int sortOrder);
// The public ports of every device, device after device (sortOrder 1 sorts
// the devices by serial number first).
NURVO_RESULT NurvoHwFuncScan(int numEntries, int& numFound, KyHwFuncDesc* funcs,
                             bool withNetworkDevices, bool withHostNics, int sortOrder);
NURVO_RESULT NurvoHwFuncScan(int numEntries, int& numFound, KyHwFuncDesc* funcs,
                             bool withNetworkDevices, int sortOrder);

// Texts of a device descriptor into text (size characters): mode 0 the
// device-type name ("ORB-2144"), 1 the name and location ("ORB-2144 in slot
// 3"), 2 the serial number grouped as DDDD.DDD.DDD; other modes give an empty
// text.
NURVO_RESULT NurvoKyDeviceDesc2String(const KyDeviceDesc* desc, int mode, char* text, int size);
NURVO_RESULT NurvoKyDeviceDesc2String(const KyDeviceDesc* desc, int mode, wchar_t* text,
                                      int size);
// Texts of a port descriptor: mode 0 the device-type name, 1 the name with
// " port N" when the device has more than one port of its kind, 2 the name
// and location, 3 what the port does ("DVB-ASI"), 4 the same in short
// ("ASI"), 5 the name and " port N" always; other modes give an empty text.
NURVO_RESULT NurvoKyHwFuncDesc2String(const KyHwFuncDesc* func, int mode, char* text, int size);
NURVO_RESULT NurvoKyHwFuncDesc2String(const KyHwFuncDesc* func, int mode, wchar_t* text,
                                      int size);

// One installed device driver.
struct KyDriverVersionInfo
{
    int m_Reserved = 0;             // always 0
    int m_DrvType = -1;             // 0 "Orb", 1 "KyPcie", 2 "Yul", 3 "OrbNw", 4 "OrbNwAp",
                                    // 5 "KyPcieNw"
    std::wstring m_Name;
    int m_Major = 0;
    int m_Minor = 0;
    int m_Micro = 0;
    int m_Build = 0;
};

// The library's own version.
NURVO_RESULT NurvoGetVersion(int& major, int& minor, int& micro, int& build);
// The background service's version.
NURVO_RESULT NurvoGetNurvoServiceVersion(int& major, int& minor, int& micro, int& build);
// Driver type 0 the classic PCIe-card driver, 1 the USB driver, 2 the
// classic cards' network driver, 5 the network access-point driver.
NURVO_RESULT NurvoGetDeviceDriverVersion(int driverType, int& major, int& minor, int& micro,
                                         int& build);
// The drivers of a type (-1 all, 0 PCIe cards, 1 USB, 2 network, 5 network
// access point) that answered; NURVO_OK when the list is not empty.
NURVO_RESULT NurvoGetDeviceDriverVersion(int driverType,
                                         std::vector<KyDriverVersionInfo>& versions);
// NURVO_E_DRIVER_INCOMP when an installed driver of the type (0 PCIe cards,
// 1 USB) is older than the library accepts.
NURVO_RESULT NurvoCheckDeviceDriverVersion(int driverType);
// Both types; a missing driver is no failure.
NURVO_RESULT NurvoCheckDeviceDriverVersion();
// Global events of the mask (1, 2 or 3; -1 for 3); the handle ends the
// subscription.
NURVO_RESULT NurvoRegisterCallback(pKyEventCallback callback, void* opaque, int eventMask,
                                   void** handle);
NURVO_RESULT NurvoUnregisterCallback(void* handle);

// Rates of modulation parameters: the modulation type, its three parameter
// words and, for the standards that need one, the per-standard record.

// Occupied bandwidth and sample rate in Hz.
NURVO_RESULT NurvoModPars2Bandwidth(int& bandwidth, int& sampleRate, int modType, int parXtra0,
                                    int parXtra1, int parXtra2, void* xtraPars, int symRate);
// Symbol rate that carries a TS rate; NURVO_E_NO_SYMRATE for a modulation
// without one.
NURVO_RESULT NurvoModPars2SymRate(int& symRate, int modType, int parXtra0, int parXtra1,
                                  int parXtra2, int tsRate);
NURVO_RESULT NurvoModPars2SymRate(int& symRate, int modType, int parXtra0, int parXtra1,
                                  int parXtra2, void* xtraPars, int tsRate);
NURVO_RESULT NurvoModPars2SymRate(int& symRate, int modType, int parXtra0, int parXtra1,
                                  int parXtra2, KyFractionInt tsRate);
NURVO_RESULT NurvoModPars2SymRate(int& symRate, int modType, int parXtra0, int parXtra1,
                                  int parXtra2, void* xtraPars, KyFractionInt tsRate);
// TS rate of one stream (PLP or layer) of a per-standard record, or of the
// generic parameters at a symbol rate; NURVO_E_NO_TSRATE when it cannot be
// determined. The int forms round to the nearest integer.
NURVO_RESULT NurvoModPars2TsRate(int& tsRate, KyDvbC2Pars& pars, int index);
NURVO_RESULT NurvoModPars2TsRate(int& tsRate, KyDvbS2Pars& pars, int index);
NURVO_RESULT NurvoModPars2TsRate(int& tsRate, KyDvbTPars& pars, int index);
NURVO_RESULT NurvoModPars2TsRate(int& tsRate, KyDvbT2Pars& pars, int index);
NURVO_RESULT NurvoModPars2TsRate(int& tsRate, KyIsdbTmmPars& pars, int index);
NURVO_RESULT NurvoModPars2TsRate(KyFractionInt& tsRate, KyDvbC2Pars& pars, int index);
NURVO_RESULT NurvoModPars2TsRate(KyFractionInt& tsRate, KyDvbS2Pars& pars, int index);
NURVO_RESULT NurvoModPars2TsRate(KyFractionInt& tsRate, KyDvbTPars& pars, int index);
NURVO_RESULT NurvoModPars2TsRate(KyFractionInt& tsRate, KyDvbT2Pars& pars, int index);
NURVO_RESULT NurvoModPars2TsRate(KyFractionInt& tsRate, KyIsdbTmmPars& pars, int index);
NURVO_RESULT NurvoModPars2TsRate(int& tsRate, int modType, int parXtra0, int parXtra1,
                                 int parXtra2, int symRate);
NURVO_RESULT NurvoModPars2TsRate(int& tsRate, int modType, int parXtra0, int parXtra1,
                                 int parXtra2, void* xtraPars, int symRate);
NURVO_RESULT NurvoModPars2TsRate(KyFractionInt& tsRate, int modType, int parXtra0,
                                 int parXtra1, int parXtra2, int symRate);
NURVO_RESULT NurvoModPars2TsRate(KyFractionInt& tsRate, int modType, int parXtra0,
                                 int parXtra1, int parXtra2, void* xtraPars, int symRate);

// Signal levels in tenths of a decibel: dBm to dBmV and back, for a 50-ohm
// load when is50Ohm is set, else for 75 ohms.
NURVO_RESULT NurvoPower2Voltage(int power, int& voltage, bool is50Ohm);
NURVO_RESULT NurvoVoltage2Power(int voltage, int& power, bool is50Ohm);

//=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+
// Services of the background service

// Parameters of a service of the local background service: typed values,
// descriptions, and their wide-character XML forms. Failures of this layer
// are raised as Service::Exc.

#include <exception>

class Markup;
class KyDevice;

namespace Service {

// The exception of the service layer: a reason number, either one of the
// library's own below or the failure reason sent by the service.
class Exc : public std::exception
{
public:
    enum Reason : int32_t
    {
        EXC_NOT_ATTACHED = 0,       // proxy not attached, or device not attached
        EXC_ALREADY_ATTACHED = 1,   // attach on an attached proxy
        EXC_PAR_NOT_FOUND = 10,     // no parameter of that name
        EXC_BAD_MESSAGE = 12,       // pipe message too short, unterminated or of a wrong length
        EXC_OUT_OF_MEMORY = 14,     // message buffer cannot be allocated
        EXC_BAD_XML = 16,           // missing element or attribute, or value outside its set
        EXC_SERVICE_TOO_OLD = 17,   // service major version 3 or lower
        EXC_NO_CONNECTION = 18,     // services pipe cannot be opened, written or read
        EXC_BAD_VARIANT_TYPE = 19,  // value to be written has a type code above 5
    };

    explicit Exc(int32_t reason) : m_Reason(static_cast<Reason>(reason)) {}

    Reason m_Reason;
};

// A typed value: its type code and its bytes in machine order.
class Variant
{
public:
    enum Type : int32_t
    {
        VT_NONE = 0,
        VT_DOUBLE = 1,      // 8 bytes
        VT_INT = 2,         // 4 bytes, signed
        VT_UINT64 = 3,      // 8 bytes
        VT_BOOL = 4,        // 1 byte, 0 or 1
        VT_STRING = 5,      // the string's bytes, no terminator
    };

    Variant();
    Variant(double value);
    Variant(int value);
    Variant(uint64_t value);
    Variant(bool value);
    Variant(const std::string& value);
    // A text literal is a string, not a bool.
    Variant(const char* value);

    Type GetType() const { return static_cast<Type>(m_Type); }
    // The first bytes of the value taken as T (double, int, uint64_t, bool or
    // std::string, which takes all bytes), whatever the type code says;
    // missing bytes read as zero.
    template <class T> T GetVal() const;
    // The value as text: "%f", "%d", "%lu", 0 or 1, the string; "???" for
    // no value or an unknown type.
    std::string ToString() const;

    int32_t m_Type;
    std::string m_Data;
};

template <> double Variant::GetVal<double>() const;
template <> int Variant::GetVal<int>() const;
template <> uint64_t Variant::GetVal<uint64_t>() const;
template <> bool Variant::GetVal<bool>() const;
template <> std::string Variant::GetVal<std::string>() const;

// One named value of an enumerated parameter.
struct EnumValDesc
{
    int32_t m_IntVal = 0;
    std::string m_Idf;
};

// Description of one parameter of a service.
struct ParDesc
{
    int32_t m_ParId = -1;
    std::string m_Name;
    std::string m_Desc;
    std::vector<EnumValDesc> m_EnumVals;
    Variant m_Min;
    Variant m_Max;
    Variant m_Def;
    int32_t m_ValueType = 0;    // a Variant type code
    bool m_W = false;           // writable
};

// A value with its parameter number.
struct ParIdValue
{
    int32_t m_ParId = -1;
    Variant m_Value;
};

// A value with its parameter name.
struct ParNameValue
{
    std::string m_Name;
    Variant m_Value;
};

// Service-type number, passed to the service unchanged.
typedef int32_t Services;

// XML forms. Names and documents are wide; every ToXml function returns the
// complete document, every FromXml function reads the element of the given
// name from a document. Readers raise EXC_BAD_XML for a missing element,
// a missing required attribute or a value outside its set.
std::wstring IntParToXml(const std::wstring& name, int value);
std::wstring Int64ParToXml(const std::wstring& name, int64_t value);
std::wstring StringParToXml(const std::wstring& name, const std::string& value);
int IntParFromXml(const std::wstring& xml, const std::wstring& name);
int64_t Int64ParFromXml(const std::wstring& xml, const std::wstring& name);
std::string StringParFromXml(const std::wstring& xml, const std::wstring& name);

std::wstring VectorStringToXml(const std::wstring& name, const std::vector<std::string>& values);
std::vector<std::string> VectorStringFromXml(const std::wstring& xml, const std::wstring& name);
std::wstring VectorIntToXml(const std::wstring& name, const std::vector<int>& values);
std::vector<int> VectorIntFromXml(const std::wstring& xml, const std::wstring& name);

// A value as element `name` with "VT" and "VV", or, in place, as the
// attributes `name`+"VT" and `name`+"VV" of the current element.
std::wstring VariantParToParser(Markup& parser, const std::wstring& name, const Variant& value,
                                bool inPlace);
std::wstring VariantParToXml(const std::wstring& name, const Variant& value);
// Raises std::invalid_argument or std::out_of_range for an unsigned 64-bit
// value without digits or beyond 64 bits.
Variant VariantParFromParser(Markup& parser, const std::wstring& name, bool inPlace);
Variant VariantParFromXml(const std::wstring& xml, const std::wstring& name, bool inPlace);

std::wstring VectorParIdValueToXml(const std::wstring& name, const std::vector<ParIdValue>& values);
std::vector<ParIdValue> VectorParIdValueFromParser(Markup& parser, const std::wstring& name);
std::vector<ParIdValue> VectorParIdValueFromXml(const std::wstring& xml, const std::wstring& name);

std::wstring VectorParStringValueToXml(const std::wstring& name,
                                       const std::vector<ParNameValue>& values);
std::vector<ParNameValue> VectorParNameValueFromParser(Markup& parser, const std::wstring& name);
std::vector<ParNameValue> VectorParNameValueFromXml(const std::wstring& xml,
                                                    const std::wstring& name);

std::wstring VectorParDescToXml(const std::wstring& name, const std::vector<ParDesc>& descs);
std::vector<ParDesc> VectorParDescFromXml(const std::wstring& xml, const std::wstring& name);

// The number of the first description called `name` (exact bytes); raises
// EXC_PAR_NOT_FOUND when there is none.
int GetParId(const std::vector<ParDesc>& descs, const std::string& name);

class SrvcsClient;

// A service of the background service on one port of an attached device.
// Every operation raises Service::Exc on failure; all but Attach and Detach
// raise EXC_NOT_ATTACHED on a detached proxy.
class Proxy
{
public:
    Proxy();
    virtual ~Proxy();
    Proxy(const Proxy&) = delete;
    Proxy& operator=(const Proxy&) = delete;

    // Port is 1-based.
    void Attach(const KyDevice& device, int port, Services serviceType, bool exclusive);
    void Detach();

    std::vector<std::string> GetParGroups() const;
    std::vector<ParDesc> GetParDescs(const std::string& groupName) const;
    Variant GetParVal(int parId) const;
    void SetParVal(int parId, Variant value);
    std::vector<ParIdValue> GetParVals(const std::vector<int>& parIds) const;
    void SetParVals(const std::vector<ParIdValue>& values);
    void SaveCurrentSettingsAsStartupValues();

private:
    SrvcsClient& Client() const;

    SrvcsClient* m_pClient;
};

} // namespace Service

// PTP (IEEE 1588) masters and the XML form of a list of them.
namespace Ptp {

struct MasterInfo
{
    bool m_AlternateMaster = false;
    bool m_FrequencyTraceable = false;
    bool m_Leap59 = false;
    bool m_Leap61 = false;
    bool m_TimeTraceable = false;
    bool m_CurrentUtcOffsetValid = false;
    int32_t m_AnnounceInterval = 0;
    int32_t m_Amc = 0;
    int32_t m_CurrentUtcOffset = 0;
    int32_t m_DomainNumber = 0;
    int32_t m_ClockAccuracy = 0;
    int32_t m_ClockClass = 0;
    int32_t m_MajorSdoId = 0;
    int32_t m_MinorSdoId = 0;
    int32_t m_OffsetScaledLogVariance = 0;
    int32_t m_Priority1 = 0;
    int32_t m_Priority2 = 0;
    int32_t m_PortNumber = 0;
    int32_t m_StepsRemoved = 0;
    int32_t m_TimeSource = 0;
    std::string m_Ot;
    std::string m_IpAddress;
    int64_t m_PortIdentity = 0;
    int64_t m_Identity = 0;
};

std::wstring VectorMasterInfoToXml(const std::wstring& name, const std::vector<MasterInfo>& masters);
std::string VectorMasterInfoToXml(const std::string& name, const std::vector<MasterInfo>& masters);
std::vector<MasterInfo> VectorMasterInfoFromXml(const std::wstring& xml, const std::wstring& name);
// Reads a narrow document whose root element is "V".
std::vector<MasterInfo> ToMasterInfo(const std::string& xml);

} // namespace Ptp

//=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+
// Controllers and accessories: I2C, SPI, serial accessory

class I2cControllerImpl;
class SpiControllerImpl;

// Raw access to the I2C master block of a block-based device. Attach to an
// attached device, a port (1-based; 0 for the device itself) and the block's
// name (empty for the only one); the controller holds exclusive access to
// the block and a reference of the device until it detaches, so it stays
// usable after the device object detaches. Addresses are 7-bit: higher bits
// are ignored. A read gives at most the length asked for. No lock: one
// controller must not be used from several threads at once.
class KyI2cController
{
public:
    KyI2cController();
    virtual ~KyI2cController();
    KyI2cController(const KyI2cController&) = delete;
    KyI2cController& operator=(const KyI2cController&) = delete;

    // NURVO_E_ATTACHED when attached, NURVO_E_NOT_ATTACHED for a device
    // that is not, NURVO_E_NOT_SUPPORTED for a device without blocks.
    NURVO_RESULT Attach(const KyDevice& device, int port, const std::string& name);
    NURVO_RESULT Detach();
    NURVO_RESULT Write(int address, const std::vector<unsigned char>& data);
    NURVO_RESULT Read(int address, int length, std::vector<unsigned char>& data);
    // One combined transfer: the write, then the read.
    NURVO_RESULT WriteRead(int address, const std::vector<unsigned char>& writeData,
                           int readLength, std::vector<unsigned char>& readData);

private:
    I2cControllerImpl* m_pImpl;
};

// Raw access to the SPI master block of a block-based device; as
// KyI2cController, without addresses.
class KySpiController
{
public:
    KySpiController();
    virtual ~KySpiController();
    KySpiController(const KySpiController&) = delete;
    KySpiController& operator=(const KySpiController&) = delete;

    NURVO_RESULT Attach(const KyDevice& device, int port, const std::string& name);
    NURVO_RESULT Detach();
    NURVO_RESULT Write(const std::vector<unsigned char>& data);
    NURVO_RESULT Read(int length, std::vector<unsigned char>& data);
    NURVO_RESULT WriteRead(const std::vector<unsigned char>& writeData, int readLength,
                           std::vector<unsigned char>& readData);

private:
    SpiControllerImpl* m_pImpl;
};

class OrbPlusDevice;

// One serial-attached accessory found by NurvoOrbPlusDeviceScan.
struct KyOrbPlusDeviceDesc
{
    long long m_Serial = -1;        // the accessory reports none: always -1
    std::string m_DevicePath;       // path of its serial device file
};

// Lists the accessories: up to numEntries descriptors; numFound counts every
// accessory. NURVO_E_NO_DEVICE when there is none, NURVO_E_BUF_TOO_SMALL
// when they did not all fit.
NURVO_RESULT NurvoOrbPlusDeviceScan(int numEntries, int& numFound, KyOrbPlusDeviceDesc* descs);

// The application's handle on one accessory: an RF front end with attenuator,
// automatic gain control and temperature control. The accessory reports its
// status after each setting; the getters give the last reported values (-1
// before the first report). The object has no lock of its own: it must not
// be detached or re-attached while another thread uses it.
class KyOrbPlusDevice
{
public:
    KyOrbPlusDevice();
    virtual ~KyOrbPlusDevice();
    KyOrbPlusDevice(const KyOrbPlusDevice&) = delete;
    KyOrbPlusDevice& operator=(const KyOrbPlusDevice&) = delete;

    bool IsAttached() const;
    NURVO_RESULT AttachToDevice(const KyOrbPlusDeviceDesc& desc);
    // The first accessory whose serial number matches; since accessories
    // report none, only -1 attaches (to the first one found).
    NURVO_RESULT AttachToSerial(long long serial);
    NURVO_RESULT Detach();
    // The gain-control value.
    NURVO_RESULT GetDeviceStatus(int& status);
    NURVO_RESULT GetTemperature(int& temperature);
    NURVO_RESULT GetTempControlStatus(int& status);
    NURVO_RESULT GetSerialNumber(long long& serial);
    // The values are sent to the accessory by its communication thread.
    NURVO_RESULT SetFreq(int frequency);
    NURVO_RESULT SetRfOutLevel(int level);

private:
    OrbPlusDevice* m_pDevice;
};

//=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+
// Channels

class IXpMutex;
class InpChannel;
class OutpChannel;
struct KyFacadeCalls;

// Phase noise added to a modulator's carrier: the sample rate of the noise
// samples the application writes.
class KyPhaseNoisePars
{
public:
    KyFractionInt m_SampleRate = {0, 1};
};

// Records of the modulators that the channels pass through unchanged to the
// port's implementation.
class KyModPars;
class KyCmPars;
class KyFilterPars;
class KyAtsc3Pars;
class KyAtsc3StltpPars;
class KyCmmbPars;
class KyDrmPars;
class KyDvbC2Pars;
class KyDvbCidPars;
class KyDvbS2Pars;
class KyDvbS2ModPars;
class KyDvbTPars;
class KyDvbT2Pars;
class KyIqDirectPars;
class KyIsdbsPars;
class KyIsdbS3Pars;
class KyIsdbtPars;
class KyIsdbTmmPars;

//=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+
// Demodulation records

// Demodulation types besides the modulation types they share.
#define NURVO_MOD_IQ_CURLEW       16
#define NURVO_MOD_DVBS2_MUX       37
#define NURVO_MOD_QAM_AUTO        54
#define NURVO_MOD_IQ_INTERNAL     78126315

// Integer members of signalling and statistic records hold this until set.
#define NURVO_NOT_SET ((int)0x80000000)

struct KyDemodParsDvbS
{
    int m_CodeRate = 0;
    int m_SpecInv = 0;
    int m_SymRate = 0;
};

struct KyDemodParsQam
{
    int m_Annex = 0;        // 1 annex C, 2 annex A, 3 annex B
    int m_Interleaving = 0; // annex B interleaver control word
    int m_SymRate = 0;
};

struct KyDemodParsDvbT
{
    int m_CodeRate = 0;
    int m_Bandwidth = 0;
    int m_Constellation = 0;
    int m_Guard = 0;
    int m_Interleaving = 0;
    int m_TransmissionMode = 0;
};

struct KyDemodParsAtsc
{
    int m_Constellation = 0;
};

struct KyDemodParsDvbT2
{
    int m_Bandwidth = 0;
    int m_T2Profile = 0;
};

struct KyDemodParsIsdbt
{
    int m_Bandwidth = 0;
    int m_SubChannel = 22;
    int m_NumberOfSegments = 0;
};

struct KyDemodParsIq
{
    int m_Bandwidth = 0;
    int m_IqDataType = 0;
    int m_SampleRate = 0;
};

// Tuner settings; -1 in the last six leaves the tuner's own setting.
struct KyTunePars
{
    int m_Standard = 0;
    int m_Bandwidth = 0;
    int m_IfFreq = 0;
    int m_LpfCu = 0;
    int m_LpfOf = 0;
    int m_Hp = 0;
    int m_Dcn = 0;
    int m_Ifn = 0;
    int m_Ifn2R = 0;
};

struct KyDemodParsIqCurlew
{
    int m_DemodIfFreq = 0;
    std::vector<KyFiltCoeff> m_LpfCoefs;
    double m_LpfScaleFactor = 0.0;
    int m_SampleRate = 0;
    KyTunePars m_TunePars;
};

struct KyDemodParsDvbS2
{
    int m_CodeRate = 0;
    int m_Pilots = 0;
    int m_SpecInv = 0;
    int m_FecFrame = 0;
    int m_SymRate = 0;
};

struct KyDemodDvbS2ModCodSettings
{
    bool m_Enable = false;
    int m_SnrThreshold = 0; // tenths of a dB
};

struct KyDemodParsDvbS2Adv : public KyDemodParsDvbS2
{
    bool m_Am = false;
    int m_Hm = 5;
    std::map<KyDvbS2ModCod, KyDemodDvbS2ModCodSettings> m_ModCods;

    NURVO_RESULT SetModCod(KyDvbS2ModCod modCod, const KyDemodDvbS2ModCodSettings& settings);
    // NURVO_E_NOT_FOUND when the map has no such entry.
    NURVO_RESULT DeleteModCod(KyDvbS2ModCod modCod);
    // Replaces the map by the built-in thresholds of the one receiver model
    // that has them; NURVO_E_NOT_SUPPORTED for every other type number.
    NURVO_RESULT InitSnrThreshold(int typeNumber);
};

// The receiver model with built-in DVB-S2 SNR thresholds.
#define NURVO_DEMOD_SNR_TABLE_TYPE 2137

struct KyDemodParsDvbC2
{
    int m_Bandwidth = 0;
    bool m_Sl1p2 = false;
};

struct KyDemodParsDab
{
};

struct KyDemodParsAtsc3
{
    int m_Bandwidth = 0;
    bool m_Ainca = false;
};

// How a demodulator is to demodulate: a modulation-type code and the record
// of that standard. A plain value: copies own their own record.
struct KyDemodPars
{
    int m_ModType;

    KyDemodPars();
    KyDemodPars(const KyDemodPars& other);
    KyDemodPars& operator=(const KyDemodPars& other);
    ~KyDemodPars();

    // NURVO_E_INVALID_MODTYPE for a code that is not a demodulation type
    // (the set is then empty); the same type keeps the record's values.
    NURVO_RESULT SetModType(int modType);
    void CleanUpDemodPars();
    int GetModType() const { return m_ModType; }

    bool IsDvbS() const;
    bool IsQam() const;
    bool IsDvbT() const;
    bool IsAtsc() const;
    bool IsDvbT2() const;
    bool IsIsdbt() const;
    bool IsIq() const;
    bool IsIqCurlew() const;
    bool IsDvbS2() const;
    bool IsDvbC2() const;
    bool IsDab() const;
    bool IsAtsc3() const;
    bool IsQamAC() const;
    bool IsQamB() const;

    KyDemodParsDvbS* DvbS() const;
    KyDemodParsQam* Qam() const;
    KyDemodParsDvbT* DvbT() const;
    KyDemodParsAtsc* Atsc() const;
    KyDemodParsDvbT2* DvbT2() const;
    KyDemodParsIsdbt* Isdbt() const;
    KyDemodParsIq* Iq() const;
    KyDemodParsIqCurlew* IqCurlew() const;
    KyDemodParsDvbS2* DvbS2() const;
    KyDemodParsDvbS2Adv* DvbS2Adv() const;
    KyDemodParsDvbC2* DvbC2() const;
    KyDemodParsDab* Dab() const;
    KyDemodParsAtsc3* Atsc3() const;

    // NURVO_OK or the code of the first failed check.
    NURVO_RESULT CheckValidity();
    // The older four-integer form.
    NURVO_RESULT ToOldStyle(int& modType, int& parXtra0, int& parXtra1, int& parXtra2);
    NURVO_RESULT FromOldStyle(int modType, int parXtra0, int parXtra1, int parXtra2);
    NURVO_RESULT ToXml(std::wstring& xml);
    NURVO_RESULT FromXml(const std::wstring& xml);

private:
    void* m_pPars;
};

// Stream selection.
enum KyStreamType
{
    STREAM_ATSC = 0,
    STREAM_ATSC3_ALP,
    STREAM_ATSC3_BB,
    STREAM_CONSTELLATION,
    STREAM_DAB,
    STREAM_DAB_ETI,
    STREAM_DAB_FIC,
    STREAM_DVBC2,
    STREAM_DVBC2_BBFRAME,
    STREAM_DVBC2_GSE,
    STREAM_DVBS,
    STREAM_DVBT,
    STREAM_DVBT2,
    STREAM_DVBT2_BBFRAME,
    STREAM_DVBT2_GSE,
    STREAM_IMPULSE_RESP,
    STREAM_ISDBT,
    STREAM_MER,
    STREAM_QAM,
    STREAM_SPECTRUM,
    STREAM_T2MI,
    STREAM_TRANSFER_FUNC1,
    STREAM_TRANSFER_FUNC2,
    STREAM_TRANSFER_FUNC3,
    STREAM_ATSC3_TXID
};

struct KyDvbT2StreamSelPars
{
    int m_PlpId;
    int m_CommonPlpId;
    NURVO_RESULT ToXml(std::wstring& xml);
    NURVO_RESULT FromXml(const std::wstring& xml);
};

struct KyDvbC2StreamSelPars
{
    int m_DSliceId;
    int m_PlpId;
    int m_CommonPlpId;
    NURVO_RESULT ToXml(std::wstring& xml);
    NURVO_RESULT FromXml(const std::wstring& xml);
};

struct KyAtsc3StreamSelPars
{
    int m_PlpId;
    NURVO_RESULT ToXml(std::wstring& xml);
    NURVO_RESULT FromXml(const std::wstring& xml);
};

struct KyDvbS2StreamSelPars
{
    int m_Isi;
    NURVO_RESULT ToXml(std::wstring& xml);
    NURVO_RESULT FromXml(const std::wstring& xml);
};

struct KyT2MiStreamSelPars
{
    int m_Pid;
    int m_Bitrate;
};

struct KyDabStreamSelPars
{
    int m_BitRate;
    int m_ProtectionLevel;
    int m_ProtectionType;
    int m_EepOption;
    int m_StartAddress;
    int m_OutputType;
};

struct KyAtscStreamSelPars {};
struct KyQamStreamSelPars {};
struct KyDvbSStreamSelPars {};
struct KyDvbTStreamSelPars {};
struct KyIsdbtStreamSelPars {};
struct KyDabEtiStreamSelPars {};

// One stream of a demodulator that delivers several.
struct KyStreamSelPars
{
    int64_t m_Id;
    KyStreamType m_StreamType;
    union
    {
        KyAtsc3StreamSelPars m_Atsc3;
        KyDabStreamSelPars m_Dab;
        KyDvbC2StreamSelPars m_DvbC2;
        KyDvbT2StreamSelPars m_DvbT2;
        KyT2MiStreamSelPars m_T2Mi;
        int m_Words[6];
    };

    bool operator==(const KyStreamSelPars& other) const;
    bool operator!=(const KyStreamSelPars& other) const { return !(*this == other); }
    NURVO_RESULT ToXml(std::wstring& xml);
    NURVO_RESULT FromXml(const std::wstring& xml);
    static NURVO_RESULT ToXml(const std::vector<KyStreamSelPars>& list, std::wstring& xml);
    static NURVO_RESULT FromXml(const std::wstring& xml, std::vector<KyStreamSelPars>& list);
};

// Blind-scan progress: one frequency step.
struct KyBsProgress
{
    int64_t m_FreqHz;
    KyDemodPars m_DemodPars;
    int m_Event;            // 0 step, 1 stopped, 2 ended
    bool m_ChannelFound;
    NURVO_RESULT m_Result;

    KyBsProgress();
    ~KyBsProgress();
    NURVO_RESULT ToXml(std::wstring& xml);
    NURVO_RESULT FromXml(const std::wstring& xml);
};

// Spectrum-scan progress: one frequency with its level.
struct KySpsProgress
{
    int64_t m_FreqHz;
    int m_Level;
    int m_Event;
    NURVO_RESULT m_Result;

    KySpsProgress();
    ~KySpsProgress();
    NURVO_RESULT ToXml(std::wstring& xml);
    NURVO_RESULT FromXml(const std::wstring& xml);
};

// DVB-T2 layer-1 signalling.
struct KyDvbT2DemodP1
{
    bool m_Valid;
    int m_FftMode;
    int m_Miso;
    int m_Fef;
    int m_T2Profile;
};

struct KyDvbT2DemodL1Pre
{
    bool m_Valid;
    int m_StreamType;
    int m_BwExt;
    int m_S1;
    int m_S2;
    int m_L1Repetition;
    int m_GuardInterval;
    int m_Papr;
    int m_L1Mod;
    int m_L1Cod;
    int m_L1FecType;
    int m_L1PostSize;
    int m_L1PostInfoSize;
    int m_PilotPattern;
    int m_TxIdAvailability;
    int m_CellId;
    int m_NetworkId;
    int m_T2SystemId;
    int m_NumT2Frames;
    int m_NumDataSymbols;
    int m_RegenFlag;
    int m_L1PostExtension;
    int m_NumRf;
    int m_CurrentRfIdx;
    int m_T2Version;
    int m_L1PostScrambled;
    int m_T2BaseLite;
};

struct KyDvbT2DemodRfPars
{
    int m_RfIdx;
    int m_Frequency;
};

struct KyDvbT2DemodAuxPars
{
    int m_AuxStreamType;
    int m_AuxPrivateConf;
};

struct KyDvbT2DemodL1PostPlp
{
    int m_PlpId;
    int m_PlpType;
    int m_PlpPayloadType;
    int m_FfFlag;
    int m_FirstRfIdx;
    int m_FirstFrameIdx;
    int m_PlpGroupId;
    int m_PlpCod;
    int m_PlpMod;
    int m_PlpRotation;
    int m_PlpFecType;
    int m_PlpNumBlocksMax;
    int m_FrameInterval;
    int m_TimeIlLength;
    int m_TimeIlType;
    int m_InBandAFlag;
    int m_InBandBFlag;
    int m_Reserved1;
    int m_PlpMode;
    int m_StaticFlag;
    int m_StaticPaddingFlag;

    KyDvbT2DemodL1PostPlp();
    NURVO_RESULT ToXml(std::wstring& xml);
    NURVO_RESULT FromXml(const std::wstring& xml);
};

struct KyDvbT2DemodL1Post
{
    bool m_Valid;
    int m_NumSubSlices;
    int m_NumPlps;
    int m_NumAux;
    std::vector<KyDvbT2DemodRfPars> m_RfPars;
    int m_FefType;
    int m_FefLength;
    int m_FefInterval;
    std::vector<KyDvbT2DemodL1PostPlp> m_Plps;
    std::vector<KyDvbT2DemodAuxPars> m_AuxPars;
};

struct KyDvbT2DemodL1Data
{
    KyDvbT2DemodP1 m_P1;
    KyDvbT2DemodL1Pre m_L1Pre;
    KyDvbT2DemodL1Post m_L1Post;

    KyDvbT2DemodL1Data();
    NURVO_RESULT ToXml(std::wstring& xml);
    NURVO_RESULT FromXml(const std::wstring& xml);
};

// FEC-block counts of one PLP.
struct KyDemodPlpBlocks
{
    int m_NumBlocks;
    int m_NumBlocksMin;
    int m_NumBlocksMax;
    NURVO_RESULT ToXml(std::wstring& xml);
    NURVO_RESULT FromXml(const std::wstring& xml);
};

// DVB-C2 layer-1 signalling.
struct KyDvbC2DemodL1PlpSigDataPlp
{
    int m_PlpId;
    int m_PlpFecType;
    int m_PlpMod;
    int m_PlpCod;
    int m_HeaderCounter;

    KyDvbC2DemodL1PlpSigDataPlp();
    NURVO_RESULT ToXml(std::wstring& xml);
    NURVO_RESULT FromXml(const std::wstring& xml);
};

struct KyDvbC2DemodL1PlpSigData
{
    int m_NumPlps;
    std::vector<KyDvbC2DemodL1PlpSigDataPlp> m_Plps;

    KyDvbC2DemodL1PlpSigData();
    NURVO_RESULT ToXml(std::wstring& xml);
    NURVO_RESULT FromXml(const std::wstring& xml);
};

struct KyDvbC2DemodL1Part2Plp
{
    int m_PlpId;
    int m_PlpBundled;
    int m_PlpType;
    int m_PlpPayloadType;
    int m_PlpGroupId;
    int m_PlpStart;
    int m_PlpFecType;
    int m_PlpMod;
    int m_PlpCod;
    int m_PsiSiReprocessing;
    int m_TsId;
    int m_OnwId;

    KyDvbC2DemodL1Part2Plp();
    NURVO_RESULT ToXml(std::wstring& xml);
    NURVO_RESULT FromXml(const std::wstring& xml);
};

struct KyDvbC2DemodL1Part2DSlice
{
    int m_DSliceId;
    int m_DSliceTunePos;
    int m_DSliceOffsetLeft;
    int m_DSliceOffsetRight;
    int m_DSliceTiDepth;
    int m_DSliceType;
    int m_FecHeaderType;
    int m_DSliceConstConf;
    int m_DSliceLeftNotch;
    int m_NumPlps;
    std::vector<KyDvbC2DemodL1Part2Plp> m_Plps;

    KyDvbC2DemodL1Part2DSlice();
    NURVO_RESULT ToXml(std::wstring& xml);
    NURVO_RESULT FromXml(const std::wstring& xml);
};

struct KyDvbC2DemodL1Part2Data
{
    int m_NetworkId;
    int m_C2SystemId;
    int m_StartFrequency;
    int m_C2Bandwidth;
    int m_GuardInterval;
    int m_C2FrameLength;
    int m_L1P2ChangeCounter;
    int m_ReservedTone;
    bool m_ExtFlag;
    int m_ExtValue;
    int m_NumDSlices;
    std::vector<KyDvbC2DemodL1Part2DSlice> m_DSlices;
    int m_NumNotches;
    std::vector<KyDvbC2NotchPars> m_Notches;

    KyDvbC2DemodL1Part2Data();
    NURVO_RESULT ToXml(std::wstring& xml);
    NURVO_RESULT FromXml(const std::wstring& xml);
};

// ATSC 3.0 physical-layer signalling; value-initialise before use.
struct KyAtsc3DemodBootstrapData
{
    int m_MinorVersion;
    int m_NumSymbols;
    int m_EasWakeup;
    int m_MinTimeToNext;
    int m_Bandwidth;
    int m_BsrCoefficient;
    int m_PreambleStructure;
    int m_L1BasicFecMode;
    int m_PreambleFftSize;
    int m_PreambleGuardInterval;
    int m_PreamblePilotDx;
    NURVO_RESULT ToXml(std::wstring& xml);
    NURVO_RESULT FromXml(const std::wstring& xml);
};

struct KyAtsc3DemodL1BasicData
{
    int m_Version;
    int m_MimoScatteredPilotEncoding;
    bool m_LlsFlag;
    int m_TimeInfoFlag;
    bool m_ReturnChannelFlag;
    int m_Papr;
    int m_FrameLengthMode;
    int m_FrameLength;
    int m_ExcessSamplesPerSymbol;
    int m_TimeOffset;
    int m_AdditionalSamples;
    int m_NumSubframes;
    int m_PreambleNumSymbols;
    int m_PreambleReducedCarriers;
    int m_L1DetailContentTag;
    int m_L1DetailSizeBytes;
    int m_L1DetailFecType;
    int m_L1DetailAddParityMode;
    int m_L1DetailTotalCells;
    bool m_FirstSubMimo;
    int m_FirstSubMiso;
    int m_FirstSubFftSize;
    int m_FirstSubReducedCarriers;
    int m_FirstSubGuardInterval;
    int m_FirstSubNumOfdmSymbols;
    int m_FirstSubPilotPattern;
    int m_FirstSubPilotBoost;
    bool m_FirstSubSbsFirst;
    bool m_FirstSubSbsLast;
    NURVO_RESULT ToXml(std::wstring& xml);
    NURVO_RESULT FromXml(const std::wstring& xml);
};

struct KyAtsc3DemodL1PlpData
{
    int m_Id;
    bool m_LlsFlag;
    int m_Layer;
    int m_PlpStart;
    int m_PlpSize;
    int m_ScramblerType;
    int m_FecCodeLength;
    int m_FecOuterCode;
    int m_Modulation;
    int m_CodeRate;
    int m_TiMode;
    int m_FecBlockStart;
    int m_CtiFecBlockStart;
    int m_NumChannelBonded;
    int m_ChannelBondingFormat;
    int m_BondedRfId[8];
    int m_PlpType;
    int m_NumSubslices;
    int m_SubsliceInterval;
    bool m_TiExtInterleaving;
    int m_CtiDepth;
    int m_CtiStartRow;
    bool m_HtiInterSubframe;
    int m_HtiNumTiBlocks;
    int m_HtiNumFecBlocksMax;
    int m_HtiNumFecBlocks[16];
    bool m_HtiCellInterleaver;
    int m_LdmInjectLevel;
    NURVO_RESULT ToXml(std::wstring& xml);
    NURVO_RESULT FromXml(const std::wstring& xml);
};

struct KyAtsc3DemodL1SubframeData
{
    bool m_Mimo;
    int m_Miso;
    int m_FftSize;
    int m_ReducedCarriers;
    int m_GuardInterval;
    int m_NumOfdmSymbols;
    int m_PilotPattern;
    int m_PilotBoost;
    bool m_SbsFirst;
    bool m_SbsLast;
    int m_SubframeMultiplex;
    bool m_FreqInterleaver;
    int m_SbsNullCells;
    std::vector<KyAtsc3DemodL1PlpData> m_Plps;
    NURVO_RESULT ToXml(std::wstring& xml);
    NURVO_RESULT FromXml(const std::wstring& xml);
};

struct KyAtsc3DemodL1DetailData
{
    int m_Version;
    int m_NumRf;
    int m_BondedBsId[7];
    int m_BsId;
    int m_TimeSeconds;
    int m_TimeMilliseconds;
    int m_TimeMicroseconds;
    int m_TimeNanoseconds;
    int64_t m_AgeOfTime;
    std::vector<KyAtsc3DemodL1SubframeData> m_Subframes;
    NURVO_RESULT ToXml(std::wstring& xml);
    NURVO_RESULT FromXml(const std::wstring& xml);
};

struct KyAtsc3DemodL1Data
{
    KyAtsc3DemodBootstrapData m_Bootstrap;
    KyAtsc3DemodL1BasicData m_L1Basic;
    KyAtsc3DemodL1DetailData m_L1Detail;
    NURVO_RESULT ToXml(std::wstring& xml);
    NURVO_RESULT FromXml(const std::wstring& xml);
};

// DVB-S2 physical-layer signalling.
struct KyDvbS2PlsData
{
    int fc;
    int mt;
    int cr;
    int pl;
    int ff;

    KyDvbS2PlsData();
    NURVO_RESULT ToXml(std::wstring& xml);
    NURVO_RESULT FromXml(const std::wstring& xml);
};

struct KyDvbS2IsiSigData
{
    int id;
    int fcnt;
    std::vector<KyDvbS2PlsData> m_PlsData;

    KyDvbS2IsiSigData();
    NURVO_RESULT ToXml(std::wstring& xml);
    NURVO_RESULT FromXml(const std::wstring& xml);
};

struct KyDvbS2Isi
{
    std::vector<int> m_IsiList;
    NURVO_RESULT ToXml(std::wstring& xml);
    NURVO_RESULT FromXml(const std::wstring& xml);
};

// DVB-T TPS, ISDB-T parameters and mode-adaptation layer data.
struct KyDvbTTpsInfo
{
    int m_LengthIndicator;
    int m_Constellation;
    int m_HpCodeRate;
    int m_LpCodeRate;
    int m_Guard;
    int m_Interleaving;
    int m_TransmissionMode;
    int m_Hierarchy;
    int m_CellId;
    int m_HpDvbhSignalling;
    int m_LpDvbhSignalling;
    int m_OddFrameBits;
    int m_EvenFrameBits;
    NURVO_RESULT ToXml(std::wstring& xml);
    NURVO_RESULT FromXml(const std::wstring& xml);
};

struct KyIsdbtLayerData
{
    int m_NumSegments;
    int m_Modulation;
    int m_CodeRate;
    int m_TimeInterleaving;

    KyIsdbtLayerData();
    NURVO_RESULT ToXml(std::wstring& xml);
    NURVO_RESULT FromXml(const std::wstring& xml);
};

struct KyIsdbtParamsData
{
    int m_BType;
    int m_Mode;
    int m_Guard;
    int m_PartialRx;
    KyIsdbtLayerData m_Layers[3];

    KyIsdbtParamsData();
    NURVO_RESULT ToXml(std::wstring& xml);
    NURVO_RESULT FromXml(const std::wstring& xml);
};

struct KyDemodMaLayerData
{
    bool m_Hem;
    bool m_Npd;
    int m_Issy;
    int m_Bufs;
    int m_Tto;
    int m_BufStat;
    NURVO_RESULT ToXml(std::wstring& xml);
    NURVO_RESULT FromXml(const std::wstring& xml);
};

// Decoder counters that exist only as statistic values.
struct KyRsDecStats
{
    bool m_Lock;
    int64_t m_NumUnsyncBytes;
    int64_t m_NumPackets;
    int64_t m_NumUncorrPackets;
    int64_t m_NumCorrBytes;
    int64_t m_NumCorrBits;
};

struct KyVitDecStats
{
    int64_t m_NumBits;
    int64_t m_NumBitErrors;
};

struct KyDemodLdpcStats
{
    int64_t m_NumFecBlocks;
    int64_t m_NumFecBlockErrors;
    int64_t m_NumIterBlocks;
    int64_t m_SumIterations;
    int m_MinIterations;
    int m_MaxIterations;
    int64_t m_NumBits;
    int64_t m_NumBitErrors;
};

struct KyDemodMaLayerStats
{
    int64_t m_NumBbHeaderErrors;
    int64_t m_NumPacketCrcErrors;
    int64_t m_NumBbFrameErrors;
    int64_t m_NumDejitterResyncs;
};

struct KyDabTransmitterId
{
    int m_MainId;
    int m_SubId;
    double m_Level;
};

struct KyDabTransmitterIdInfo
{
    std::vector<KyDabTransmitterId> m_TxIds;
};

struct KyDvbT2TransmitterId
{
    int m_TxId;
    double m_Level;
};

struct KyDvbT2TransmitterIdInfo
{
    std::vector<KyDvbT2TransmitterId> m_TxIds;
};

struct KyAtsc3TxId
{
    int m_TxId;
    double m_Level;
};

struct KyAtsc3TxIdInfo
{
    int64_t m_ProgressCount;
    std::vector<KyAtsc3TxId> m_TxIds; // by descending level
};

// DAB ensemble as the fast information channel describes it.
struct KyDabServiceComp
{
    int m_Ascty;
    int m_Dscty;
    int m_FidcId;
    bool m_CaFlag;
    bool m_Primary;
    std::wstring m_Label;
    int m_Language;
    int m_SubChId;
    int m_ScId;
    int m_TmId;
};

struct KyDabService
{
    int m_CaId;
    int m_CountryId;
    int m_Ecc;
    bool m_LocalFlag;
    std::wstring m_Label;
    int m_ServiceRef;
    std::vector<KyDabServiceComp> m_Components;
};

struct KyDabSubChannel
{
    int m_BitRate;
    int m_ProtectionLevel;
    int m_Eep;
    int m_EepOption;
    int m_FecScheme;
    int m_StartAddress;
    int m_SubChId;
    int m_Size;
    int m_TableIndex;
    int m_TableSwitch;
};

struct KyDabEnsembleInfo
{
    int m_CountryId = -1;
    int m_EnsembleRef = -1;
    int m_Ecc = -1;
    int m_InterTableId = -1;
    std::wstring m_Label;
    int m_Lto = -1;
    int m_LtoFlag = -1;
    int m_TransmissionMode = -1;
    std::vector<KyDabService> m_Services;
    std::map<int, KyDabSubChannel> m_SubChannels;
};

// Value kinds of a statistic.
enum KyStatValueType
{
    STAT_VT_UNDEFINED = 0,
    STAT_VT_BOOL,
    STAT_VT_DOUBLE,
    STAT_VT_INT,
    STAT_VT_DVBC2_L1P2,
    STAT_VT_DVBC2_PLPSIG,
    STAT_VT_DVBT2_L1,
    STAT_VT_ISDBT_PARS,
    STAT_VT_LDPC_STATS,
    STAT_VT_MA_DATA,
    STAT_VT_MA_STATS,
    STAT_VT_PLP_BLOCKS,
    STAT_VT_VIT_STATS,
    STAT_VT_DAB_ENSEMBLE,
    STAT_VT_RS_STATS,
    STAT_VT_DVBT_TPS,
    STAT_VT_DAB_TXID,
    STAT_VT_ATSC3_L1,
    STAT_VT_DVBT2_TXID,
    STAT_VT_ATSC3_TXID,
    STAT_VT_DVBS2_ISI,
    STAT_VT_DVBS2_ISISIG
};

// Statistic identifiers.
#define NURVO_STAT_AGC1              1
#define NURVO_STAT_AGC2              2
#define NURVO_STAT_BADPCKCNT         3
#define NURVO_STAT_RFLVL_CHAN        5
#define NURVO_STAT_RFLVL_NARROW      6
#define NURVO_STAT_RFLVL_UNCALIB     7
#define NURVO_STAT_RS                8
#define NURVO_STAT_TEMP_TUNER        9
#define NURVO_STAT_RELOCK_CNT        10
#define NURVO_STAT_T2MI_OVFS         11
#define NURVO_STAT_T2_L1PRE_ERRCNT   12
#define NURVO_STAT_T2_L1POST_ERRCNT  13
#define NURVO_STAT_C2_L1HDR_ERRCNT   14
#define NURVO_STAT_C2_L1P2_ERRCNT    15
#define NURVO_STAT_C2_DSLICE_DISCCNT 16
#define NURVO_STAT_RFLVL_CHAN_QS     21
#define NURVO_STAT_RFLVL_NARROW_QS   22
#define NURVO_STAT_TEMP_ENCODER      23
#define NURVO_STAT_VIDEO_STATUS      24
#define NURVO_STAT_VID_FRAMES_CAPT   25
#define NURVO_STAT_VID_FRAMES_ENC    26
#define NURVO_STAT_VID_BYTES_ENC     27
#define NURVO_STAT_AUD_SAMPLES_ENC   28
#define NURVO_STAT_AUD_FRAMES_ENC    29
#define NURVO_STAT_MUX_NUM_BYTES     30
#define NURVO_STAT_ATSC3_L1B_ERRCNT  31
#define NURVO_STAT_ATSC3_L1D_ERRCNT  32
#define NURVO_STAT_LOCK_PERC         33
#define NURVO_STAT_MER_PL_HEADERS    34
#define NURVO_STAT_BER_POSTBCH       0x100
#define NURVO_STAT_BER_POSTLDPC      0x101
#define NURVO_STAT_BER_POSTVIT       0x102
#define NURVO_STAT_BER_PRERS         0x103
#define NURVO_STAT_BER_PREVIT        0x104
#define NURVO_STAT_CNR               0x105
#define NURVO_STAT_MER               0x106
#define NURVO_STAT_SNR               0x107
#define NURVO_STAT_PER               0x108
#define NURVO_STAT_RFLVL_UNCALIB_DBM 0x10A
#define NURVO_STAT_FREQ_SHIFT        0x10B
#define NURVO_STAT_SAMPRATE_OFFSET   0x10C
#define NURVO_STAT_BER_PREBCH        0x10D
#define NURVO_STAT_BER_PRELDPC       0x10E
#define NURVO_STAT_LINK_MARGIN       0x10F
#define NURVO_STAT_ESN0              0x110
#define NURVO_STAT_EBN0              0x111
#define NURVO_STAT_OCCUPIED_BW       0x112
#define NURVO_STAT_ROLLOFF           0x113
#define NURVO_STAT_SYNTAX_ERRCNT     0x114
#define NURVO_STAT_OVERFLOW_ERRCNT   0x115
#define NURVO_STAT_FER_POSTBCH       0x116
#define NURVO_STAT_FER_POSTLDPC      0x117
#define NURVO_STAT_LOCK              0x200
#define NURVO_STAT_CARRIER_LOCK      0x201
#define NURVO_STAT_FEC_LOCK          0x202
#define NURVO_STAT_PACKET_LOCK       0x203
#define NURVO_STAT_VIT_LOCK          0x204
#define NURVO_STAT_SPECTRUM_INV      0x205
#define NURVO_STAT_PLHEADER_LOCK     0x206
#define NURVO_STAT_STREAM_LOCK       0x207
#define NURVO_STAT_DVBC2_L1P2        0x300
#define NURVO_STAT_DVBC2_PLPSIG      0x301
#define NURVO_STAT_DVBT2_L1          0x302
#define NURVO_STAT_ISDBT_PARS        0x303
#define NURVO_STAT_LDPC_STATS        0x304
#define NURVO_STAT_MA_DATA           0x305
#define NURVO_STAT_MA_STATS          0x306
#define NURVO_STAT_PLP_BLOCKS        0x307
#define NURVO_STAT_DAB_ENSEMBLE      0x308
#define NURVO_STAT_VIT_STATS         0x309
#define NURVO_STAT_RS_STATS          0x30A
#define NURVO_STAT_DVBT_TPS          0x30B
#define NURVO_STAT_DAB_TXID          0x30C
#define NURVO_STAT_ATSC3_L1          0x30D
#define NURVO_STAT_DVBT2_TXID        0x30E
#define NURVO_STAT_ATSC3_TXID        0x30F
#define NURVO_STAT_DVBS2_ISI         0x310
#define NURVO_STAT_DVBS2_ISISIG      0x311

// One row of the statistic table.
struct KyStatName
{
    int m_StatisticId;
    int m_ValueType;
    const char* m_pName;
    const wchar_t* m_pNameW;
    const char* m_pDescription;
    const wchar_t* m_pDescriptionW;
};
// 78 identifiers and a terminating row of identifier 0.
extern const KyStatName DemodControlNames[79];

// One typed measured value of a channel with its own result code.
struct KyStatistic
{
    NURVO_RESULT m_NurvoResult;
    int m_StatisticId;
    int m_IdXtra[4];
    int m_ValueType;
    union
    {
        bool m_ValueBool;
        double m_ValueDouble;
        int m_ValueInt;
        void* m_pValue;
    };

    KyStatistic();
    explicit KyStatistic(int statisticId);
    KyStatistic(const KyStatistic& other);
    KyStatistic& operator=(const KyStatistic& other);
    virtual ~KyStatistic();

    // NURVO_E_NOT_FOUND for an identifier not in the table.
    NURVO_RESULT SetId(int statisticId);
    NURVO_RESULT GetName(const char*& name, const char*& description) const;
    NURVO_RESULT GetName(const wchar_t*& name, const wchar_t*& description) const;
    void Cleanup();

    // NURVO_E_INVALID_TYPE when the kind differs; else the statistic's result.
    NURVO_RESULT GetValue(bool& value) const;
    NURVO_RESULT GetValue(double& value) const;
    NURVO_RESULT GetValue(int& value) const;
    NURVO_RESULT GetValue(KyDvbC2DemodL1Part2Data*& value) const;
    NURVO_RESULT GetValue(KyDvbC2DemodL1PlpSigData*& value) const;
    NURVO_RESULT GetValue(KyDvbT2DemodL1Data*& value) const;
    NURVO_RESULT GetValue(KyIsdbtParamsData*& value) const;
    NURVO_RESULT GetValue(KyDemodLdpcStats*& value) const;
    NURVO_RESULT GetValue(KyDemodMaLayerData*& value) const;
    NURVO_RESULT GetValue(KyDemodMaLayerStats*& value) const;
    NURVO_RESULT GetValue(KyDemodPlpBlocks*& value) const;
    NURVO_RESULT GetValue(KyVitDecStats*& value) const;
    NURVO_RESULT GetValue(KyDabEnsembleInfo*& value) const;
    NURVO_RESULT GetValue(KyRsDecStats*& value) const;
    NURVO_RESULT GetValue(KyDvbTTpsInfo*& value) const;
    NURVO_RESULT GetValue(KyDabTransmitterIdInfo*& value) const;
    NURVO_RESULT GetValue(KyAtsc3DemodL1Data*& value) const;
    NURVO_RESULT GetValue(KyDvbT2TransmitterIdInfo*& value) const;
    NURVO_RESULT GetValue(KyAtsc3TxIdInfo*& value) const;
    NURVO_RESULT GetValue(KyDvbS2Isi*& value) const;
    NURVO_RESULT GetValue(KyDvbS2IsiSigData*& value) const;

    // NURVO_E_INVALID_TYPE (also kept in m_NurvoResult) when the kind differs.
    NURVO_RESULT SetValue(bool value);
    NURVO_RESULT SetValue(double value);
    NURVO_RESULT SetValue(int value);
    NURVO_RESULT SetValue(const KyDvbC2DemodL1Part2Data& value);
    NURVO_RESULT SetValue(const KyDvbC2DemodL1PlpSigData& value);
    NURVO_RESULT SetValue(const KyDvbT2DemodL1Data& value);
    NURVO_RESULT SetValue(const KyIsdbtParamsData& value);
    NURVO_RESULT SetValue(const KyDemodLdpcStats& value);
    NURVO_RESULT SetValue(const KyDemodMaLayerData& value);
    NURVO_RESULT SetValue(const KyDemodMaLayerStats& value);
    NURVO_RESULT SetValue(const KyDemodPlpBlocks& value);
    NURVO_RESULT SetValue(const KyVitDecStats& value);
    NURVO_RESULT SetValue(const KyDabEnsembleInfo& value);
    NURVO_RESULT SetValue(const KyRsDecStats& value);
    NURVO_RESULT SetValue(const KyDvbTTpsInfo& value);
    NURVO_RESULT SetValue(const KyDabTransmitterIdInfo& value);
    NURVO_RESULT SetValue(const KyAtsc3DemodL1Data& value);
    NURVO_RESULT SetValue(const KyDvbT2TransmitterIdInfo& value);
    NURVO_RESULT SetValue(const KyAtsc3TxIdInfo& value);
    NURVO_RESULT SetValue(const KyDvbS2Isi& value);
    NURVO_RESULT SetValue(const KyDvbS2IsiSigData& value);

    NURVO_RESULT ToXml(std::wstring& xml);
    NURVO_RESULT FromXml(const std::wstring& xml);
    // A list as sibling "kystat" elements.
    static NURVO_RESULT ToXml(KyStatistic* stats, int count, std::wstring& xml);
    // With stats null a new array (array delete) of the needed size.
    static NURVO_RESULT FromXml(const std::wstring& xml, KyStatistic*& stats, int& count);
};

//=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+
// Encoder parameters
//
// Plain records that describe what an encoder port produces: the encoder
// type (the type number of the encoder card), the source port, video, up to
// eight audio services, the transport-stream multiplexer and the ancillary
// data. Validity checks answer KyEncResult codes, setters library codes.

enum KyEncResult : int
{
    KY_ENC_OK = 0,
    KY_ENC_E_AUDBITRATETOOLOW,
    KY_ENC_E_AUDBITRATETOOHIGH,
    KY_ENC_E_EXC_NUMAAC,
    KY_ENC_E_EXC_NUMDOLBYE,
    KY_ENC_E_EXC_NUMNONSURROUND,
    KY_ENC_E_EXC_NUMSURROUND,
    KY_ENC_E_INV_AACPAR,
    KY_ENC_E_INV_AFDBARMODE,
    KY_ENC_E_INV_ASPECTRATIO,
    KY_ENC_E_INV_AUDBITRATE,
    KY_ENC_E_INV_AUDCHANCONFIG,
    KY_ENC_E_INV_AUDCHANIDX,
    KY_ENC_E_INV_AUDDELAY,
    KY_ENC_E_INV_AUDENCSTD,
    KY_ENC_E_INV_AUDPID,
    KY_ENC_E_INV_AUDSAMPLERATE,
    KY_ENC_E_INV_AUDSVCCONFIG,
    KY_ENC_E_INV_AUDSVCTYPE,
    KY_ENC_E_INV_BITPERSAMPLE,
    KY_ENC_E_INV_BITRATE_PCM,
    KY_ENC_E_INV_BITRATE_TS,
    KY_ENC_E_INV_BITRATE_VID,
    KY_ENC_E_INV_CCMODE,
    KY_ENC_E_INV_CCSOURCE,
    KY_ENC_E_INV_CODINGMODE,
    KY_ENC_E_INV_DOLBYMETADATA,
    KY_ENC_E_INV_DUPLICATEPIDS,
    KY_ENC_E_INV_END2ENDDELAY,
    KY_ENC_E_INV_ENTROPYENC,
    KY_ENC_E_INV_FRAMERATE,
    KY_ENC_E_INV_FRAMESIZE,
    KY_ENC_E_INV_HEAACE2EDELAY,
    KY_ENC_E_INV_GOPSIZE,
    KY_ENC_E_INV_IDRFREQ,
    KY_ENC_E_INV_ILIMAGE,
    KY_ENC_E_INV_INTRADCPREC,
    KY_ENC_E_INV_INTRAVLCFMT,
    KY_ENC_E_INV_LEVEL,
    KY_ENC_E_INV_NUMBPICTURES,
    KY_ENC_E_INV_NUMCHANNELS,
    KY_ENC_E_INV_PATITV,
    KY_ENC_E_INV_PIXDEPTH,
    KY_ENC_E_INV_PMTITV,
    KY_ENC_E_INV_PMTPID,
    KY_ENC_E_INV_PCRITV,
    KY_ENC_E_INV_PCRPID,
    KY_ENC_E_INV_PROFILE,
    KY_ENC_E_INV_QSCALETYPE,
    KY_ENC_E_INV_QUANTTABLE,
    KY_ENC_E_INV_RESCALEHOR,
    KY_ENC_E_INV_SOURCEPORT,
    KY_ENC_E_INV_STREAMID,
    KY_ENC_E_INV_TELECINE,
    KY_ENC_E_INV_TRANSBLOCKSIZE,
    KY_ENC_E_INV_TSID,
    KY_ENC_E_INV_TYPE,
    KY_ENC_E_INV_UVSAMPLING,
    KY_ENC_E_INV_VBVDELAY,
    KY_ENC_E_INV_VIDENCSTD,
    KY_ENC_E_INV_VIDPID,
    KY_ENC_E_INV_VIDSTD,
    KY_ENC_E_INV_VOLUMEADJUST,
    KY_ENC_E_PASSTHROUGHONLY,
    KY_ENC_E_TYPE_NOT_SET,
    KY_ENC_E_UNSUP_PRF_LVL,
};
// The code's constant name; "??? UNKNOWN KYENC_RESULT ???" outside the list.
const char* KyEncResult2Str(KyEncResult result);

enum KyVidEncStd : int
{
    KY_VIDENCSTD_UNKNOWN = 0,
    KY_VIDENCSTD_MP2V,
    KY_VIDENCSTD_H264,
    KY_VIDENCSTD_H265,
};

enum KyAudEncStd : int
{
    KY_AUDENCSTD_UNKNOWN = 0,
    KY_AUDENCSTD_AAC,
    KY_AUDENCSTD_AC3,
    KY_AUDENCSTD_DOLBY_E,
    KY_AUDENCSTD_EAC3,
    KY_AUDENCSTD_MP1LII,
    KY_AUDENCSTD_PCM,
};

// The encoder type every record carries: the type number of the encoder
// card the parameters are meant for; -1 when not set.
class KyEncParsBase
{
public:
    explicit KyEncParsBase(int encType = -1);
    // True for the type number of one of the two encoder models.
    bool IsEncTypeValid() const;
    // Stores the value; NURVO_E_INVALID_ARG (value kept) when not valid.
    NURVO_RESULT SetEncType(int encType);

    int m_EncType;
};

class KyEncVidPars;

// The coding-standard part of a video record.
class KyEncVidParsStdBase : public KyEncParsBase
{
public:
    explicit KyEncVidParsStdBase(int encType) : KyEncParsBase(encType) {}
    virtual ~KyEncVidParsStdBase() {}
    virtual KyEncResult CheckValidity(bool ignoreRates) const = 0;
    virtual int GetVideoBitrate() const { return -1; }
    virtual int GetVideoGopNumBPictures() const { return -1; }
    virtual NURVO_RESULT SetEncType(int encType) { return KyEncParsBase::SetEncType(encType); }

    KyEncVidPars* m_pOwner = nullptr;   // the record holding the part
};

class KyEncVidParsH264 : public KyEncVidParsStdBase
{
public:
    enum H264Profile : int
    {
        PROFILE_CONSTRAINED_BASE = 0,
        PROFILE_MAIN,
        PROFILE_HIGH,
        PROFILE_AVCI50,
        PROFILE_AVCI100,
    };
    enum H264Level : int
    {
        LEVEL_AUTO = 0,
        LEVEL_1,
        LEVEL_1_1,
        LEVEL_1_2,
        LEVEL_1_3,
        LEVEL_2,
        LEVEL_2_1,
        LEVEL_2_2,
        LEVEL_3,
        LEVEL_3_1,
        LEVEL_3_2,
        LEVEL_4,
        LEVEL_4_1,
        LEVEL_4_2,
        LEVEL_5,
        LEVEL_5_1,
    };
    enum CodingMode : int
    {
        CM_AUTO = 0,
        CM_FRAME,
        CM_FIELD,
        CM_MBAFF,
    };

    explicit KyEncVidParsH264(int encType = -1);
    KyEncResult CheckValidity(bool ignoreRates) const override;
    // Every member but the encoder type and the owner.
    bool operator==(const KyEncVidParsH264& other) const;
    bool operator!=(const KyEncVidParsH264& other) const { return !(*this == other); }

    H264Profile m_Profile = PROFILE_HIGH;
    H264Level m_Level = LEVEL_AUTO;
    int m_Bitrate = 0;                  // elementary stream, b/s
    int m_VbvDelayMax = -1;             // ms; -1 automatic
    bool m_ClosedGop = false;
    int m_GopSize = -1;                 // frames; -1 automatic
    int m_GopNumBPictures = -1;         // -1 automatic
    bool m_Transform8x8 = false;
    bool m_Cabac = false;
    bool m_AdaptiveQuantization = false;
    bool m_ChromaScalingList = false;
    CodingMode m_CodingMode = CM_AUTO;
    int m_IdrFrequency = 0;
    bool m_IntraScoreAvg = false;
    int m_QuantizationTable = 0;
    bool m_WeightedPrediction = false;
};

class KyEncVidParsMp2V : public KyEncVidParsStdBase
{
public:
    enum Mp2VProfile : int
    {
        PROFILE_SIMPLE = 0,
        PROFILE_MAIN,
        PROFILE_HIGH,
        PROFILE_422P,
    };
    enum Mp2VLevel : int
    {
        LEVEL_AUTO = 0,
        LEVEL_HIGH,
        LEVEL_HIGH1440,
        LEVEL_MAIN,
    };
    enum IntraVlcFormat : int
    {
        IV_ALTERNATE = 0,
        IV_MPEG1,
    };
    enum QScaleType : int
    {
        QS_LINEAR = 0,
        QS_NONLINEAR,
    };

    explicit KyEncVidParsMp2V(int encType = -1);
    KyEncResult CheckValidity(bool ignoreRates) const override;
    bool operator==(const KyEncVidParsMp2V& other) const;
    bool operator!=(const KyEncVidParsMp2V& other) const { return !(*this == other); }

    Mp2VProfile m_Profile = PROFILE_HIGH;
    Mp2VLevel m_Level = LEVEL_AUTO;
    int m_Bitrate = 0;
    int m_VbvDelayMax = -1;
    bool m_ClosedGop = false;
    int m_GopSize = -1;
    int m_GopNumBPictures = -1;
    bool m_AlternateScan = false;
    int m_IntraDcPrecision = 10;        // bits, 8 to 11; -1 automatic
    IntraVlcFormat m_IntraVlcFmt = IV_ALTERNATE;
    QScaleType m_QScaleType = QS_NONLINEAR;
    bool m_LowDelayFlag = false;
    bool m_AdaptiveQuantization = false;
    int m_IdrFrequency = 0;
    int m_QuantizationTable = 0;
};

// Video of an encoder: common members and the part of its coding standard.
class KyEncVidPars : public KyEncParsBase
{
public:
    enum InpLossImage : int
    {
        IL_BLACKFRAME = 0,
        IL_COLORBARS,
    };
    enum UvSampling : int
    {
        UV_420 = 0,
        UV_422,
    };

    // A valid type gives 1080i50 H.264 High, automatic level, 7,000,000 b/s.
    explicit KyEncVidPars(int encType = -1);
    KyEncVidPars(const KyEncVidPars& other);
    KyEncVidPars& operator=(const KyEncVidPars& other);
    virtual ~KyEncVidPars();
    bool operator==(const KyEncVidPars& other) const;
    bool operator!=(const KyEncVidPars& other) const { return !(*this == other); }

    NURVO_RESULT SetEncType(int encType);
    NURVO_RESULT SetVidEncStd(KyVidEncStd vidEncStd);
    NURVO_RESULT SetDefaultPars();
    NURVO_RESULT SetDefaultPars(KyVidEncStd vidEncStd, int vidStd, bool setStd);
    NURVO_RESULT SetDefaultCommonPars(int vidStd);
    KyEncResult SetDefaultsForProfileLevel(KyEncVidParsH264::H264Profile profile,
                                           KyEncVidParsH264::H264Level level);
    KyEncResult SetDefaultsForProfileLevel(KyEncVidParsMp2V::Mp2VProfile profile,
                                           KyEncVidParsMp2V::Mp2VLevel level);
    // The part of the standard in force, else null.
    KyEncVidParsH264* H264() const;
    KyEncVidParsMp2V* Mp2V() const;
    KyEncVidParsStdBase* ParsForVidEncStd() { return m_pStdPars; }

    // ignoreRates skips the video bit-rate checks.
    KyEncResult CheckValidity(bool ignoreRates) const;
    // Transport-stream rate of the video stream in b/s; -1 on failure.
    int TpRate(int pcrInterval) const;
    // Elementary-stream and transport-stream rates of a video stream.
    static NURVO_RESULT Es2TpRate(int pcrInterval, int vidStd, int esRate, int& tpRate);
    static NURVO_RESULT Tp2EsRate(int pcrInterval, int vidStd, int tpRate, int& esRate);

    KyAspectRatio m_AspectRatio;
    bool m_Dithering;
    int m_HorResolutionRescaled;        // pixels after rescaling; 0 none
    InpLossImage m_InpLossImage;        // picture while the input is lost
    bool m_InvTelecineDetect;
    int m_PixelDepth;                   // bits per sample
    UvSampling m_UvSampling;
    int m_VidStd;                       // NURVO_VIDSTD_ code
    int m_EndToEndDelay;                // ms
    KyVidEncStd m_VidEncStd;

private:
    KyEncVidParsStdBase* m_pStdPars;    // owned; matches m_VidEncStd
};

class KyEncAudPars;

// The coding-standard part of an audio service.
class KyEncAudParsStdBase : public KyEncParsBase
{
public:
    explicit KyEncAudParsStdBase(int encType) : KyEncParsBase(encType) {}
    virtual KyEncResult CheckValidity() const = 0;
    virtual NURVO_RESULT SetDefaultPars() = 0;
    virtual NURVO_RESULT SetEncType(int encType) { return KyEncParsBase::SetEncType(encType); }
    virtual ~KyEncAudParsStdBase() {}

    KyEncAudPars* m_pOwner = nullptr;
};

class KyEncAudParsAac : public KyEncAudParsStdBase
{
public:
    enum AacFmt : int { CF_ADTS = 0, CF_LATM };
    enum AacProfile : int { AAC_LC = 0, AAC_HE, AAC_HEv2 };
    enum AacVersion : int { AAC_MP4 = 0, AAC_MP2 };

    explicit KyEncAudParsAac(int encType = -1);
    KyEncResult CheckValidity() const override;
    NURVO_RESULT SetDefaultPars() override;
    bool operator==(const KyEncAudParsAac& other) const;
    bool operator!=(const KyEncAudParsAac& other) const { return !(*this == other); }

    AacFmt m_ContainerFormat;
    AacProfile m_Profile;
    bool m_Crc;
    AacVersion m_Version;
    bool m_LowLoad;
};

// AC-3 coding and metadata (ATSC A/52 bit-stream fields).
class KyEncAudParsAc3 : public KyEncAudParsStdBase
{
public:
    explicit KyEncAudParsAc3(int encType = -1);
    KyEncResult CheckValidity() const override;
    NURVO_RESULT SetDefaultPars() override;
    bool operator==(const KyEncAudParsAc3& other) const;
    bool operator!=(const KyEncAudParsAc3& other) const { return !(*this == other); }

    bool m_LfeOn;
    bool m_LfeLpfOn;
    bool m_DynRangeCtrl1;
    bool m_DynRangeCtrl2;
    bool m_SurDelay;
    int m_DialNorm;
    bool m_HpFOn;
    int m_CompChar;
    int m_DComp;
    int m_D2Comp;
    int m_CComp;
    int m_C2Comp;
    bool m_RfPremphOn;
    bool m_BwLpfOn;
    bool m_Sur90On;
    bool m_XbsiE;
    int m_DHeadPhonMod;
    int m_AdConvTyp;
    int m_MixLevel;
    bool m_CopyrightB;
    bool m_OrigBs;
    int m_BsMod;
    int m_RoomTyp;
    int m_DSurMod;
    bool m_AdvDrc;
    int m_CMixLev;
    int m_SurMixLev;
    int m_DMixMod;
    int m_LtrtCMixLev;
    int m_LtrtSurMixLev;
    int m_LoroCMixLev;
    int m_LoroSurMixLev;
    int m_DSurExMod;
    bool m_SurAtton;
    bool m_AudProdIE;
};

class KyEncAudParsMp1LII : public KyEncAudParsStdBase
{
public:
    explicit KyEncAudParsMp1LII(int encType = -1);
    KyEncResult CheckValidity() const override;
    NURVO_RESULT SetDefaultPars() override;
    bool operator==(const KyEncAudParsMp1LII& other) const { return m_Crc == other.m_Crc; }
    bool operator!=(const KyEncAudParsMp1LII& other) const { return !(*this == other); }

    bool m_Crc;
};

class KyEncAudParsPcm : public KyEncAudParsStdBase
{
public:
    explicit KyEncAudParsPcm(int encType = -1);
    KyEncResult CheckValidity() const override;
    // 16 bits; the owner's bit rate becomes 40 x its sample rate.
    NURVO_RESULT SetDefaultPars() override;
    bool operator==(const KyEncAudParsPcm& other) const
    {
        return m_BitPerSample == other.m_BitPerSample;
    }
    bool operator!=(const KyEncAudParsPcm& other) const { return !(*this == other); }

    int m_BitPerSample;
};

// One audio service.
class KyEncAudPars : public KyEncParsBase
{
public:
    enum AudServiceType : int
    {
        SVC_DUAL_MONO = 0,
        SVC_MONO,
        SVC_PASSTHROUGH,
        SVC_STEREO,
        SVC_SURROUND_5_1,
    };

    explicit KyEncAudPars(int encType = -1);
    KyEncAudPars(const KyEncAudPars& other);
    KyEncAudPars& operator=(const KyEncAudPars& other);
    virtual ~KyEncAudPars();
    bool operator==(const KyEncAudPars& other) const;
    bool operator!=(const KyEncAudPars& other) const { return !(*this == other); }

    NURVO_RESULT SetEncType(int encType);
    NURVO_RESULT SetDefaultCommonPars(KyAudEncStd audEncStd);
    NURVO_RESULT SetAudEncStd(KyAudEncStd audEncStd, AudServiceType svcType);
    NURVO_RESULT SetDefaultPars(KyAudEncStd audEncStd, AudServiceType svcType);
    KyEncAudParsAac* Aac() const;
    KyEncAudParsAc3* Ac3() const;
    KyEncAudParsMp1LII* Mp1LII() const;
    KyEncAudParsPcm* Pcm() const;
    KyEncAudParsStdBase* ParsForAudEncStd() const { return m_pStdPars; }

    // sourcePort -1 counts as port 1.
    KyEncResult CheckValidity(int sourcePort) const;
    // Transport-stream rate of the service in b/s; -1 when not valid.
    int TpRate(int pesPerSec) const;
    // The service as an "AudPars" document and back.
    NURVO_RESULT ToXml(std::wstring& xml);
    NURVO_RESULT FromXml(const std::wstring& xml);
    // Channels of a service type: mono 1, 5.1 six, the others two.
    static int NumChannels(AudServiceType svcType);

    bool m_Enable;
    std::vector<int> m_AudChans;        // input audio channels, in order
    int m_Bitrate;                      // b/s
    int m_Delay;                        // -100 to 400
    int m_SampleRate;                   // Hz
    bool m_AlignedPes;                  // one PES packet per video frame
    bool m_VolumeAdjust;
    double m_VolumeAdjustdB;            // 0 to 24
    KyAudEncStd m_AudEncStd;
    AudServiceType m_AudServiceType;

private:
    KyEncAudParsStdBase* m_pStdPars;    // owned; matches m_AudEncStd
};

// The transport-stream multiplexer of an encoder.
class KyEncMuxPars : public KyEncParsBase
{
public:
    struct EsPars
    {
        int m_Pid = -1;
        int m_StreamId = -1;            // PES stream_id
        bool operator==(const EsPars& other) const
        {
            return m_Pid == other.m_Pid && m_StreamId == other.m_StreamId;
        }
        bool operator!=(const EsPars& other) const { return !(*this == other); }
    };

    explicit KyEncMuxPars(int encType = -1);
    bool operator==(const KyEncMuxPars& other) const;
    bool operator!=(const KyEncMuxPars& other) const { return !(*this == other); }
    // Own type, then eight audio entries of PID 512 + i, stream id 192.
    NURVO_RESULT SetEncType(int encType);
    int NumAudEsPars() const { return static_cast<int>(m_AudEsPars.size()); }
    KyEncResult CheckValidity(bool ignoreRates) const;

    int m_Bitrate;                      // b/s
    int m_TsId;
    int m_PcrPid;
    int m_PmtPid;
    EsPars m_VidEsPars;
    std::vector<EsPars> m_AudEsPars;    // one per audio service, index for index
    int m_PatInterval;                  // ms
    int m_PmtInterval;                  // ms
    int m_PcrInterval;                  // ms
};

// Ancillary data of an encoder.
class KyEncAncPars : public KyEncParsBase
{
public:
    enum AfdBarMode : int { AFDBAR_NONE = 0, AFDBAR_WHENNEEDED, AFDBAR_ALWAYS };
    enum CcMode : int { CC_DISABLE = 0, CC_ALL, CC_608B, CC_608B_FLD1, CC_608B_FLD2, CC_708B };
    enum CcSource : int { CS_NONE = 0, CS_VANC, CS_WAVEFORM, CS_ALL };
    enum VbiFormat : int { VBI_MSB = 0, VBI_LSB };

    explicit KyEncAncPars(int encType = -1);
    bool operator==(const KyEncAncPars& other) const;
    bool operator!=(const KyEncAncPars& other) const { return !(*this == other); }
    NURVO_RESULT SetEncType(int encType) { return KyEncParsBase::SetEncType(encType); }
    NURVO_RESULT SetDefaultPars();
    KyEncResult CheckValidity() const;

    AfdBarMode m_AfdBarMode;
    CcMode m_CcMode;
    CcSource m_CcSource;
    VbiFormat m_VbiFormat;
    bool m_VideoIndex;
    bool m_Vitc;
};

// Everything an encoder port is told.
class KyEncPars : public KyEncParsBase
{
public:
    // A valid type gives 1080i50 H.264 High at 7,000,000 b/s, a TS of
    // 90,000,000 b/s and eight disabled AC-3 stereo services.
    explicit KyEncPars(int encType = -1);
    KyEncPars(const KyEncPars& other) = default;
    KyEncPars& operator=(const KyEncPars& other) = default;
    virtual ~KyEncPars() {}
    bool operator==(const KyEncPars& other) const;
    bool operator!=(const KyEncPars& other) const { return !(*this == other); }

    NURVO_RESULT SetEncType(int encType);
    int NumAudPars() const { return static_cast<int>(m_AudPars.size()); }
    NURVO_RESULT SetVidEncDefaultPars(KyVidEncStd vidEncStd, int vidStd);
    KyEncResult CheckValidity(bool ignoreRates) const;
    // Lowest TS rate that carries the record in b/s; -1 when not valid.
    int MinTsRate() const;
    // Whether newPars can replace curPars without interrupting the encoder.
    static NURVO_RESULT IsSeamless(const KyEncPars& curPars, const KyEncPars& newPars,
                                   bool& seamless);
    // The record as an "EncPars" document and back; reading does not check.
    NURVO_RESULT ToXml(std::wstring& xml);
    NURVO_RESULT FromXml(const std::wstring& xml);

    int m_SourcePort;                   // 1 or 2
    KyEncAncPars m_AncPars;
    KyEncMuxPars m_MuxPars;
    KyEncVidPars m_VidPars;
    std::vector<KyEncAudPars> m_AudPars;    // eight once typed
};

struct KyConstelPoint;
struct KyTransmitter;

// A numbered tuning parameter of a demodulator: id, four qualifying ids, a
// typed value and the result of the last operation on it.
struct KyPar
{
    enum { VT_NONE = 0, VT_BOOL = 1, VT_DOUBLE = 2, VT_INT = 3 };

    uint32_t m_Result;
    int m_ParId;
    int m_IdXtra[4];
    int m_ValueType;
    union
    {
        bool m_ValueBool;
        double m_ValueDouble;
        int m_ValueInt;
    };

    KyPar();
    explicit KyPar(int parId);
    KyPar(const KyPar& other);
    KyPar& operator=(const KyPar& other);
    virtual ~KyPar();

    // NURVO_E_NOT_FOUND (and a cleared record) for an id not in the table.
    NURVO_RESULT SetId(int parId);
    // NURVO_E_INTERNAL for an id not in the table.
    NURVO_RESULT GetName(const char*& name, const char*& description) const;
    NURVO_RESULT GetName(const wchar_t*& name, const wchar_t*& description) const;
    void Cleanup();

    // NURVO_E_INVALID_TYPE when the value's type does not fit.
    NURVO_RESULT GetValue(bool& value) const;
    NURVO_RESULT GetValue(double& value) const;
    NURVO_RESULT GetValue(int& value) const;
    NURVO_RESULT SetValue(bool value);
    NURVO_RESULT SetValue(double value);
    NURVO_RESULT SetValue(int value);

    // One "kypar" element.
    NURVO_RESULT ToXml(std::wstring& xml);
    NURVO_RESULT FromXml(const std::wstring& xml);
    // A list as sibling "kypar" elements.
    static NURVO_RESULT ToXml(KyPar* pars, int count, std::wstring& xml);
    // With pars null a new array (array delete) of the needed size.
    static NURVO_RESULT FromXml(const std::wstring& xml, KyPar*& pars, int& count);
};
class IKyDemodEvent;

// Tuning events of a demodulator port driven by the demodulation service.
// Both operations run on the port's event thread; the parameter arrays (the
// three extra parameters of the old-style form) are valid during the call
// only.
class IKyDemodEvent
{
public:
    virtual void TuningFreqHasChanged(int64_t /*freqHz*/, int64_t /*otherFreqHz*/) {}
    virtual void TuningParsHaveChanged(int64_t /*freqHz*/, int /*modType*/,
                                       int* /*parXtras*/, int64_t /*otherFreqHz*/,
                                       int /*otherModType*/, int* /*otherParXtras*/)
    {
    }
};

typedef void (*KyBsProgressCallback)(KyBsProgress& progress, void* opaque);
typedef void (*KySpsProgressCallback)(KySpsProgress& progress, void* opaque);

class EncControl;
class IXpMutex;

// Control of one encoder port (capability AVENC): parameters, state,
// versions and statistics of the encoder board behind it.
class KyEncControl
{
public:
    struct OpState
    {
        // 0 booting, 1 initialising the encoder, 2 idle, 3 encoding, 4 error,
        // 5 fan failure, 6 power failure; an application asks for 2 or 3.
        int m_State = 0;
    };

    KyEncControl();
    virtual ~KyEncControl();

    NURVO_RESULT AttachToPort(KyDevice* device, int port, bool probeOnly = false);
    NURVO_RESULT Detach();
    NURVO_RESULT GetDescriptor(KyHwFuncDesc& desc);
    NURVO_RESULT GetCodecVersion(KyAudEncStd std, std::wstring& version);
    NURVO_RESULT GetCodecVersion(KyVidEncStd std, std::wstring& version);
    NURVO_RESULT GetOperationalState(OpState& state);
    NURVO_RESULT GetSupportedStatistics(int& count, KyStatistic* stats);
    NURVO_RESULT WaitForInitialized(int timeoutMs);
    NURVO_RESULT GetEncVersion(int& major, int& minor, int& bugfix, int& build);
    NURVO_RESULT GetSourcePort(int& port);
    NURVO_RESULT GetIoConfig(int group, int& value);
    NURVO_RESULT GetIoConfig(int group, int& value, int& subValue);
    NURVO_RESULT GetIoConfig(int group, int& value, int& subValue, long long& parXtra0);
    NURVO_RESULT GetIoConfig(int group, int& value, int& subValue, long long& parXtra0,
                             long long& parXtra1);
    NURVO_RESULT SetIoConfig(int group, int value, int subValue = -1, long long parXtra0 = -1,
                             long long parXtra1 = -1);
    NURVO_RESULT GetStatistics(int count, KyStatistic* stats);
    NURVO_RESULT GetStatistic(int statId, bool& value);
    NURVO_RESULT GetStatistic(int statId, double& value);
    NURVO_RESULT GetStatistic(int statId, int& value);
    NURVO_RESULT SetOperationalState(const OpState& state);
    NURVO_RESULT EnableSettingsVerification(bool enable);
    NURVO_RESULT GetEncPars(KyEncPars& pars);
    NURVO_RESULT SetEncPars(const KyEncPars& pars);
    NURVO_RESULT IsSeamless(const KyEncPars& newPars, bool& seamless);
    NURVO_RESULT Reboot();

protected:
    NURVO_RESULT DetachLock();
    void DetachUnlock();
    NURVO_RESULT ControlAccessLock();
    void ControlAccessUnlock();

    KyHwFuncDesc m_HwFuncDesc;
    EncControl* m_pEnc;
    IXpMutex* m_pControlAccessLock;
    int64_t* m_pDetachLockCount;
};

// One port of an attached device used as an input. Ports are numbered from
// 1. Attach with probeOnly set only asks whether the port could be taken
// now: it builds nothing and leaves the object detached (NURVO_OK when the
// port is free).
//
// Every operation but attach, detach and the descriptor waits for nothing
// but itself: a Detach on another thread waits up to about 100 ms for the
// calls in progress. Operations that change the port or read its data need
// exclusive access (NURVO_E_EXCL_ACCESS_REQD otherwise).
class KyInpChannel
{
public:
    KyInpChannel();
    virtual ~KyInpChannel();
    KyInpChannel(const KyInpChannel&) = delete;
    KyInpChannel& operator=(const KyInpChannel&) = delete;

    NURVO_RESULT AttachToPort(KyDevice* device, int port, bool exclusive, bool probeOnly = false);
    // Bit 0 of detachMode resets the channel before it is released.
    NURVO_RESULT Detach(int detachMode);
    NURVO_RESULT GetDescriptor(KyHwFuncDesc& desc);

    NURVO_RESULT BlindScan(int numEntries, int& numFound, KyTransmitter* transmitters,
                           long long freqStepHz, long long startFreqHz, long long endFreqHz);
    NURVO_RESULT BlindScan(KyBsProgressCallback callback, void* opaque, const KyDemodPars& pars,
                           long long freqStepHz, long long startFreqHz, long long endFreqHz);
    NURVO_RESULT CancelBlindScan();
    NURVO_RESULT CancelSpectrumScan();
    NURVO_RESULT ClearFifo();
    NURVO_RESULT ClearFlags(int latched);
    NURVO_RESULT DetectIoStd(int& value, int& subValue);
    NURVO_RESULT Equalise(int mode);
    NURVO_RESULT GetConstellationPoints(int numPoints, KyConstelPoint* points, int streamId = 0);
    NURVO_RESULT GetDemodControl(int& modType, int& parXtra0, int& parXtra1, int& parXtra2);
    NURVO_RESULT GetDemodControl(KyDemodPars* pars);
    NURVO_RESULT GetFifoLoad(int& load);
    NURVO_RESULT GetFlags(int& flags, int& latched);
    NURVO_RESULT GetIoConfig(int group, int& value);
    NURVO_RESULT GetIoConfig(int group, int& value, int& subValue);
    NURVO_RESULT GetIoConfig(int group, int& value, int& subValue, long long& parXtra0);
    NURVO_RESULT GetIoConfig(int group, int& value, int& subValue, long long& parXtra0,
                             long long& parXtra1);
    NURVO_RESULT GetIpPars(KyIpPars* pars);
    NURVO_RESULT GetIpPars(KyIpPars2* pars);
    NURVO_RESULT GetIpStat(KyIpStat* stat);
    NURVO_RESULT GetMaxFifoSize(int& size);
    NURVO_RESULT GetPars(int count, KyPar* pars);
    NURVO_RESULT GetRxClkFreq(int& frequency);
    NURVO_RESULT GetRxControl(int& control);
    NURVO_RESULT GetRxMode(int& mode);
    NURVO_RESULT GetStatistics(int count, KyStatistic* statistics);
    NURVO_RESULT GetStatistic(int id, bool& value);
    NURVO_RESULT GetStatistic(int id, double& value);
    NURVO_RESULT GetStatistic(int id, int& value);
    NURVO_RESULT GetStatus(int& packetSize, int& numInv, int& clkDet, int& asiLock, int& rateOk,
                           int& asiInv);
    NURVO_RESULT GetStreamSelection(KyAtsc3StreamSelPars& pars);
    NURVO_RESULT GetStreamSelection(KyDabStreamSelPars& pars);
    NURVO_RESULT GetStreamSelection(KyDabEtiStreamSelPars& pars);
    NURVO_RESULT GetStreamSelection(KyDvbC2StreamSelPars& pars);
    NURVO_RESULT GetStreamSelection(KyDvbS2StreamSelPars& pars);
    NURVO_RESULT GetStreamSelection(KyDvbTStreamSelPars& pars);
    NURVO_RESULT GetStreamSelection(KyDvbT2StreamSelPars& pars);
    NURVO_RESULT GetStreamSelection(KyIsdbtStreamSelPars& pars);
    NURVO_RESULT GetStreamSelection(KyT2MiStreamSelPars& pars);
    NURVO_RESULT GetSupportedStatistics(int& count, KyStatistic* statistics);
    NURVO_RESULT GetTargetId(int& present, int& targetId);
    NURVO_RESULT GetTsRateBps(int& rate);
    NURVO_RESULT GetTunerFrequency(long long& frequencyHz, int tunerId = 0);
    NURVO_RESULT GetViolCount(int& count);
    NURVO_RESULT I2CLock(int timeout);
    NURVO_RESULT I2CUnlock();
    NURVO_RESULT I2CRead(int address, char* buffer, int length);
    NURVO_RESULT I2CWrite(int address, char* buffer, int length);
    NURVO_RESULT I2CWriteRead(int addressWrite, char* bufferWrite, int lengthWrite,
                              int addressRead, char* bufferRead, int lengthRead);
    NURVO_RESULT LedControl(int state);
    NURVO_RESULT LnbEnable(bool enable);
    NURVO_RESULT LnbEnableTone(bool enable);
    NURVO_RESULT LnbSendBurst(int burst);
    NURVO_RESULT LnbSendDiseqcMessage(const unsigned char* message, int length);
    NURVO_RESULT LnbSendDiseqcMessage(const unsigned char* message, int length,
                                      unsigned char* reply, int& replyLength);
    NURVO_RESULT LnbSetVoltage(int level);
    NURVO_RESULT PolarityControl(int polarity);
    // timeOut in ms: 0 waits until the bytes are there, -1 too, a positive
    // value at most that long (NURVO_E_TIMEOUT).
    NURVO_RESULT Read(char* buffer, int numBytes);
    NURVO_RESULT Read(char* buffer, int numBytes, int timeOut);
    // One SDI frame into 32-bit words; frameSize is the buffer's size in bytes
    // on entry and the frame's on return. timeOut in ms, or -1.
    NURVO_RESULT ReadFrame(unsigned int* frame, int& frameSize, int timeOut);
    NURVO_RESULT RegisterDemodCallback(IKyDemodEvent* callback, long long events);
    NURVO_RESULT Reset(int resetMode);
    NURVO_RESULT SetAdcSampleRate(int rate);
    NURVO_RESULT SetAntPower(int mode);
    NURVO_RESULT SetDemodControl(int modType, int parXtra0, int parXtra1, int parXtra2);
    NURVO_RESULT SetDemodControl(KyDemodPars* pars);
    NURVO_RESULT SetErrorStatsMode(int mode1, int mode2);
    NURVO_RESULT SetFifoSize(int size);
    NURVO_RESULT SetIoConfig(int group, int value, int subValue = -1, long long parXtra0 = -1,
                             long long parXtra1 = -1);
    NURVO_RESULT SetIpPars(KyIpPars* pars);
    NURVO_RESULT SetIpPars(KyIpPars2* pars);
    NURVO_RESULT SetPars(int count, KyPar* pars);
    NURVO_RESULT SetRxControl(int control);
    NURVO_RESULT SetRxMode(int mode);
    NURVO_RESULT SetSpectrumInversion(bool inversion);
    NURVO_RESULT SetStreamSelection(KyAtsc3StreamSelPars& pars);
    NURVO_RESULT SetStreamSelection(KyDabStreamSelPars& pars);
    NURVO_RESULT SetStreamSelection(KyDabEtiStreamSelPars& pars);
    NURVO_RESULT SetStreamSelection(KyDvbC2StreamSelPars& pars);
    NURVO_RESULT SetStreamSelection(KyDvbS2StreamSelPars& pars);
    NURVO_RESULT SetStreamSelection(KyDvbTStreamSelPars& pars);
    NURVO_RESULT SetStreamSelection(KyDvbT2StreamSelPars& pars);
    NURVO_RESULT SetStreamSelection(KyIsdbtStreamSelPars& pars);
    NURVO_RESULT SetStreamSelection(KyT2MiStreamSelPars& pars);
    NURVO_RESULT SetTunerFrequency(long long frequencyHz, int tunerId = 0);
    NURVO_RESULT SetTuningMode(int mode);
    NURVO_RESULT SpectrumScan(KySpsProgressCallback callback, void* opaque, int scanType,
                              long long freqStepHz, long long startFreqHz, long long endFreqHz);
    NURVO_RESULT StatisticsPollingEnable(bool enable);
    NURVO_RESULT Tune(long long frequencyHz, int modType, int parXtra0, int parXtra1,
                      int parXtra2);
    NURVO_RESULT Tune(long long frequencyHz, KyDemodPars* pars);

protected:
    friend struct KyFacadeCalls;
    // Every call enters the detach lock first and leaves it on every path.
    NURVO_RESULT DetachLock();
    void DetachUnlock();
    NURVO_RESULT ReadAccessLock();
    void ReadAccessUnlock();
    // Read with the facade's wait: the implementation is asked for the load
    // every 10 ms until the bytes are there (the read-access mutex is held
    // between the looks).
    NURVO_RESULT ReadWithTimeOut(char* buffer, int numBytes, int timeOut);

    KyHwFuncDesc m_HwFuncDesc;
    IXpMutex* m_pReadAccessLock;
    int64_t* m_pDetachLockCount;
    bool m_Detaching;
    InpChannel* m_pInp;
};

// One port of an attached device used as an output; probeOnly as for
// KyInpChannel. The operations are virtual so that a derived output can
// replace them; several are built on others.
class KyOutpChannel
{
public:
    KyOutpChannel();
    virtual ~KyOutpChannel();
    KyOutpChannel(const KyOutpChannel&) = delete;
    KyOutpChannel& operator=(const KyOutpChannel&) = delete;

    virtual NURVO_RESULT AttachToPort(KyDevice* device, int port, bool probeOnly = false);
    virtual NURVO_RESULT ClearFifo();
    virtual NURVO_RESULT ClearFlags(int flags);
    virtual NURVO_RESULT ClearSfnErrors();
    // Bit 0 of detachMode resets the channel, bit 1 waits until the buffered
    // data is sent; not both. A network device takes whole 1,024-byte
    // datagrams: the last bytes written wait for the rest of theirs, and
    // only bit 1 sends them (padded with null packets); without it they are
    // dropped, as is what the device still holds.
    virtual NURVO_RESULT Detach(int detachMode);
    virtual NURVO_RESULT GetAttribute(int attribute, int& value);
    virtual NURVO_RESULT GetAttribute(int attribute, KyModPars& modPars, int& value);
    virtual NURVO_RESULT GetDescriptor(KyHwFuncDesc& desc);
    virtual NURVO_RESULT GetExtClkFreq(int& frequency);
    virtual NURVO_RESULT GetFailsafeAlive(bool& alive);
    virtual NURVO_RESULT GetFailsafeConfig(bool& enable, int& timeOut);
    virtual NURVO_RESULT GetFifoLoad(int& load, int subFifo = 0);
    virtual NURVO_RESULT GetFifoSize(int& size);
    virtual NURVO_RESULT GetFifoSizeMax(int& size);
    virtual NURVO_RESULT GetFifoSizeTyp(int& size);
    virtual NURVO_RESULT GetFlags(int& flags, int& latched);
    virtual NURVO_RESULT GetIoConfig(int group, int& value);
    virtual NURVO_RESULT GetIoConfig(int group, int& value, int& subValue);
    virtual NURVO_RESULT GetIoConfig(int group, int& value, int& subValue, long long& parXtra0);
    virtual NURVO_RESULT GetIoConfig(int group, int& value, int& subValue, long long& parXtra0,
                                     long long& parXtra1);
    virtual NURVO_RESULT GetIpPars(KyIpPars* pars);
    virtual NURVO_RESULT GetIpPars(KyIpPars2* pars);
    virtual NURVO_RESULT GetMaxFifoSize(int& size);
    virtual NURVO_RESULT GetModControl(int& modType, int& parXtra0, int& parXtra1, int& parXtra2,
                                       void*& xtraPars);
    virtual NURVO_RESULT GetOutputLevel(int& level);
    virtual NURVO_RESULT GetRfControl(long long& frequencyHz, int& lock);
    virtual NURVO_RESULT GetRfControl(int& frequencyHz, int& lock);
    virtual NURVO_RESULT GetRfControl(double& frequencyHz, int& lock);
    virtual NURVO_RESULT GetSfnMaxTimeDiff(int& timeDiff);
    virtual NURVO_RESULT GetSfnMinTriggerModeDelay(KyFractionInt rate, int& delay);
    virtual NURVO_RESULT GetSfnModDelay(int& delay);
    virtual NURVO_RESULT GetSfnStatus(int& status, int& errors);
    virtual NURVO_RESULT GetSpiClk(int& frequency);
    virtual NURVO_RESULT GetTargetId(int& present, int& targetId);
    virtual NURVO_RESULT GetTsRateBps(int& rate);
    virtual NURVO_RESULT GetTsRateBps(KyFractionInt& rate);
    virtual NURVO_RESULT GetTxControl(int& control);
    virtual NURVO_RESULT GetTxMode(int& txMode, int& stuffMode);
    virtual NURVO_RESULT LedControl(int state);
    virtual NURVO_RESULT Reset(int resetMode);
    virtual NURVO_RESULT SetChannelModelling(bool enable, KyCmPars& pars);
    virtual NURVO_RESULT SetCustomRollOff(bool enable, KyFilterPars& pars);
    virtual NURVO_RESULT SetFailsafeAlive();
    virtual NURVO_RESULT SetFailsafeConfig(bool enable, int timeOut = 0);
    virtual NURVO_RESULT SetFifoSize(int size);
    virtual NURVO_RESULT SetFifoSizeMax();
    virtual NURVO_RESULT SetFifoSizeTyp();
    virtual NURVO_RESULT SetIoConfig(int group, int value, int subValue = -1,
                                     long long parXtra0 = -1, long long parXtra1 = -1);
    virtual NURVO_RESULT SetIpPars(KyIpPars* pars);
    virtual NURVO_RESULT SetIpPars(KyIpPars2* pars);
    virtual NURVO_RESULT SetIsdbtCaptFile(void* file);
    virtual NURVO_RESULT SetModControl(KyAtsc3Pars& pars);
    virtual NURVO_RESULT SetModControl(KyAtsc3StltpPars& pars);
    virtual NURVO_RESULT SetModControl(KyCmmbPars& pars);
    virtual NURVO_RESULT SetModControl(KyDrmPars& pars);
    virtual NURVO_RESULT SetModControl(KyDvbC2Pars& pars);
    virtual NURVO_RESULT SetModControl(KyDvbCidPars& pars);
    virtual NURVO_RESULT SetModControl(KyDvbS2Pars& pars);
    virtual NURVO_RESULT SetModControl(KyDvbS2ModPars& pars);
    virtual NURVO_RESULT SetModControl(KyDvbTPars& pars);
    virtual NURVO_RESULT SetModControl(KyDvbT2Pars& pars);
    virtual NURVO_RESULT SetModControl(KyIqDirectPars& pars);
    virtual NURVO_RESULT SetModControl(KyIsdbsPars& pars);
    virtual NURVO_RESULT SetModControl(KyIsdbS3Pars& pars);
    virtual NURVO_RESULT SetModControl(KyIsdbtPars& pars);
    virtual NURVO_RESULT SetModControl(KyIsdbTmmPars& pars);
    virtual NURVO_RESULT SetModControl(int modType, int parXtra0, int parXtra1, int parXtra2);
    virtual NURVO_RESULT SetModControl(unsigned char* pars);
    virtual NURVO_RESULT SetMultiModConfig(int numSubChannels, int subChannelSpacing);
    virtual NURVO_RESULT SetOutputLevel(int level);
    virtual NURVO_RESULT SetPhaseNoiseControl(KyPhaseNoisePars& pars);
    virtual NURVO_RESULT SetPower(int power);
    // A frequency outside the port's limits gives NURVO_E_INVALID_RATE (one
    // within the absolute limits is set all the same). On the USB modulator
    // whose RF chain starts with the first arm, the frequency can be set
    // only from then on: SetModControl, SetTxControl(2), then SetRfControl;
    // before that NURVO_E_IDLE.
    virtual NURVO_RESULT SetRfControl(long long frequencyHz);
    virtual NURVO_RESULT SetRfControl(double frequencyHz);
    virtual NURVO_RESULT SetRfControl(int frequencyHz);
    virtual NURVO_RESULT SetRfMode(int mode);
    virtual NURVO_RESULT SetRfMode(int selection, int mode);
    virtual NURVO_RESULT SetSfnAllowedTimeDiff(int timeDiff);
    virtual NURVO_RESULT SetSfnControl(int mode, int timeOffset);
    virtual NURVO_RESULT SetSnr(int mode, int snr);
    virtual NURVO_RESULT SetSpiClk(int frequency);
    virtual NURVO_RESULT SetTsRateBps(int rate);
    virtual NURVO_RESULT SetTsRateBps(KyFractionInt rate);
    virtual NURVO_RESULT SetTsRateRatio(int numerator, int denominator);
    virtual NURVO_RESULT SetTxControl(int control);
    virtual NURVO_RESULT SetTxMode(int txMode, int stuffMode);
    virtual NURVO_RESULT SetTxPolarity(int polarity);
    virtual NURVO_RESULT Write(char* buffer, int numBytes, int flags = 0);
    virtual NURVO_RESULT WritePacket(char* buffer, int numBytes, const KyFractionInt& rate);
    virtual NURVO_RESULT GetModBufLoads(bool& enabled, int& load1, int& load2, int& load3);
    virtual NURVO_RESULT GetModBufLoadsRaw(bool& enabled, int& load1, int& load2, int& load3,
                                           int& load4);

protected:
    friend struct KyFacadeCalls;
    NURVO_RESULT DetachLock();
    void DetachUnlock();

    KyHwFuncDesc m_HwFuncDesc;
    OutpChannel* m_pOutp;
    int64_t* m_pDetachLockCount;
    bool m_Detaching;
};

//=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+
// Advanced demodulator

// A measurement of an open measurement stream (constellation, MER, transfer
// function, ...): the stream type it belongs to, the number of points, the
// stream's identifier and the points as (x, y) pairs of floats. Valid during
// the callback only.
struct KyMeasurement
{
    int m_MeasurementType;
    int m_NumPoints;
    long long m_StreamId;
    const float* m_pPoints;
};

class AdvDemod;
class DemodInpChannel_Bb2;

// Host demodulation with several output streams at once, delivered through
// callbacks: attached to a demodulator port, or virtual, taking the I/Q
// samples (16-bit pairs, I first) from the application's read callback.
// Streams are opened by selection; data, rate changes and measurements go to
// the registered callbacks on the demodulator's threads. Detach waits (up to
// about 100 ms) for calls in progress.
class KyAdvDemod
{
public:
    typedef void (*ReadFunc)(void* opaque, unsigned char* buffer, int size, int& numRead);
    typedef void (*RateFunc)(void* opaque, KyStreamSelPars& selection, int rate);
    typedef void (*MeasFunc)(void* opaque, KyStreamSelPars& selection, KyMeasurement* measurement);
    // Time stamps count a 54 MHz clock.
    typedef void (*StreamTimeFunc)(void* opaque, KyStreamSelPars& selection, const unsigned char* data,
                                   int length, long long timestamp);
    typedef void (*StreamFunc)(void* opaque, KyStreamSelPars& selection, const unsigned char* data, int length);

    KyAdvDemod();
    virtual ~KyAdvDemod();
    KyAdvDemod(const KyAdvDemod&) = delete;
    KyAdvDemod& operator=(const KyAdvDemod&) = delete;

    NURVO_RESULT AttachToPort(KyDevice* device, int port, bool exclusive, bool probeOnly = false);
    NURVO_RESULT AttachVirtual(KyDevice* device, ReadFunc read, void* opaque);
    NURVO_RESULT Detach(int mode);
    NURVO_RESULT GetDescriptor(KyHwFuncDesc& desc);

    NURVO_RESULT DetachLock();
    NURVO_RESULT DetachUnlock();
    NURVO_RESULT ReadAccessLock();
    NURVO_RESULT ReadAccessUnlock();

    NURVO_RESULT ClearFlags(int flags);
    NURVO_RESULT CloseStream(long long streamId);
    NURVO_RESULT GetDemodControl(KyDemodPars* pars);
    NURVO_RESULT GetFlags(int& status, int& latched);
    NURVO_RESULT GetIoConfig(int group, int& value);
    NURVO_RESULT GetIoConfig(int group, int& value, int& subValue);
    NURVO_RESULT GetIoConfig(int group, int& value, int& subValue, long long& parXtra0);
    NURVO_RESULT GetIoConfig(int group, int& value, int& subValue, long long& parXtra0, long long& parXtra1);
    NURVO_RESULT GetPars(int count, KyPar* pars);
    NURVO_RESULT GetRxControl(int& control);
    NURVO_RESULT GetStatistic(int statisticId, bool& value);
    NURVO_RESULT GetStatistic(int statisticId, double& value);
    NURVO_RESULT GetStatistic(int statisticId, int& value);
    NURVO_RESULT GetStatistics(int count, KyStatistic* stats);
    NURVO_RESULT GetStreamSelection(std::vector<KyStreamSelPars>& selections);
    NURVO_RESULT GetSupportedPars(int& count, KyPar* pars);
    NURVO_RESULT GetSupportedStatistics(int& count, KyStatistic* stats);
    NURVO_RESULT GetTsRateBps(long long streamId, int& rate);
    NURVO_RESULT GetTunerFrequency(long long& frequencyHz);
    NURVO_RESULT LedControl(int led);
    NURVO_RESULT OpenStream(KyStreamSelPars selection);
    NURVO_RESULT RegisterCallback(RateFunc callback, void* opaque);
    NURVO_RESULT RegisterCallback(MeasFunc callback, void* opaque);
    NURVO_RESULT RegisterCallback(StreamTimeFunc callback, void* opaque);
    NURVO_RESULT RegisterCallback(StreamFunc callback, void* opaque);
    NURVO_RESULT Reset(int mode);
    NURVO_RESULT SetAntPower(int mode);
    NURVO_RESULT SetDemodControl(KyDemodPars* pars);
    NURVO_RESULT SetIoConfig(int group, int value, int subValue = -1, long long parXtra0 = -1,
                             long long parXtra1 = -1);
    NURVO_RESULT SetPars(int count, KyPar* pars);
    NURVO_RESULT SetRxControl(int control);
    NURVO_RESULT SetSpectrumInversion(bool inversion);
    NURVO_RESULT SetTunerFrequency(long long frequencyHz);
    NURVO_RESULT Tune(long long frequencyHz, int modType, int parXtra0, int parXtra1, int parXtra2);
    NURVO_RESULT Tune(long long frequencyHz, KyDemodPars* pars);

private:
    KyHwFuncDesc m_HwFuncDesc;
    AdvDemod* m_pAdvDemod;
    DemodInpChannel_Bb2* m_pBbDemod;
    // Whichever of the two exists; null while detached.
    InpChannel* m_pChannel;
    bool m_Virtual;
    IXpMutex* m_pReadAccessLock;
    int64_t* m_pDetachLockCount;
};

//=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+
// Multi-PLP output

class MplpHelper;

// Output of the standards whose input is several streams (ATSC 3.0, DVB-C2,
// DVB-S2 multi-stream, DVB-T, DVB-T2, ISDB-S3, ISDB-Tmm), modulated on the
// host. Each stream is written into its own FIFO (WriteMplp,
// WriteMplpPacket); the signal goes to the attached port (a modulator port
// as 16-bit I/Q, an ASI or IP port as T2-MI or as packed ATSC 3.0 I/Q) or,
// attached virtually, to the application's callback. Operations that make
// no sense for a virtual attachment give NURVO_E_NOT_SUPPORTED there; those
// that would bypass the multi-PLP path (Write, SetSnr, the TS rate, ...)
// always do.
class KyMplpOutpChannel : public KyOutpChannel
{
public:
    KyMplpOutpChannel();
    // Detaches.
    ~KyMplpOutpChannel() override;

    NURVO_RESULT AttachToPort(KyDevice* device, int port, bool probeOnly = false) override;
    NURVO_RESULT ClearFifo() override;
    NURVO_RESULT ClearFlags(int flags) override;
    NURVO_RESULT ClearSfnErrors() override;
    NURVO_RESULT Detach(int detachMode) override;
    NURVO_RESULT GetAttribute(int attribute, int& value) override;
    NURVO_RESULT GetAttribute(int attribute, KyModPars& modPars, int& value) override;
    NURVO_RESULT GetDescriptor(KyHwFuncDesc& desc) override;
    NURVO_RESULT GetExtClkFreq(int& frequency) override;
    NURVO_RESULT GetFailsafeAlive(bool& alive) override;
    NURVO_RESULT GetFailsafeConfig(bool& enable, int& timeOut) override;
    NURVO_RESULT GetFifoLoad(int& load, int subFifo = 0) override;
    NURVO_RESULT GetFifoSize(int& size) override;
    NURVO_RESULT GetFifoSizeMax(int& size) override;
    NURVO_RESULT GetFifoSizeTyp(int& size) override;
    NURVO_RESULT GetFlags(int& flags, int& latched) override;
    NURVO_RESULT GetIoConfig(int group, int& value) override;
    NURVO_RESULT GetIoConfig(int group, int& value, int& subValue) override;
    NURVO_RESULT GetIoConfig(int group, int& value, int& subValue, long long& parXtra0) override;
    NURVO_RESULT GetIoConfig(int group, int& value, int& subValue, long long& parXtra0,
                             long long& parXtra1) override;
    NURVO_RESULT GetIpPars(KyIpPars* pars) override;
    NURVO_RESULT GetIpPars(KyIpPars2* pars) override;
    NURVO_RESULT GetMaxFifoSize(int& size) override;
    NURVO_RESULT GetModControl(int& modType, int& parXtra0, int& parXtra1, int& parXtra2,
                               void*& xtraPars) override;
    NURVO_RESULT GetOutputLevel(int& level) override;
    NURVO_RESULT GetRfControl(long long& frequencyHz, int& lock) override;
    NURVO_RESULT GetRfControl(int& frequencyHz, int& lock) override;
    NURVO_RESULT GetRfControl(double& frequencyHz, int& lock) override;
    NURVO_RESULT GetSfnMaxTimeDiff(int& timeDiff) override;
    NURVO_RESULT GetSfnMinTriggerModeDelay(KyFractionInt rate, int& delay) override;
    NURVO_RESULT GetSfnModDelay(int& delay) override;
    NURVO_RESULT GetSfnStatus(int& status, int& errors) override;
    NURVO_RESULT GetSpiClk(int& frequency) override;
    NURVO_RESULT GetTargetId(int& present, int& targetId) override;
    NURVO_RESULT GetTsRateBps(int& rate) override;
    NURVO_RESULT GetTsRateBps(KyFractionInt& rate) override;
    NURVO_RESULT GetTxControl(int& control) override;
    NURVO_RESULT GetTxMode(int& txMode, int& stuffMode) override;
    NURVO_RESULT LedControl(int state) override;
    NURVO_RESULT Reset(int resetMode) override;
    NURVO_RESULT SetChannelModelling(bool enable, KyCmPars& pars) override;
    NURVO_RESULT SetCustomRollOff(bool enable, KyFilterPars& pars) override;
    NURVO_RESULT SetFailsafeAlive() override;
    NURVO_RESULT SetFailsafeConfig(bool enable, int timeOut = 0) override;
    // At least 262,144 bytes.
    NURVO_RESULT SetFifoSize(int size) override;
    NURVO_RESULT SetFifoSizeMax() override;
    NURVO_RESULT SetFifoSizeTyp() override;
    NURVO_RESULT SetIoConfig(int group, int value, int subValue = -1, long long parXtra0 = -1,
                             long long parXtra1 = -1) override;
    NURVO_RESULT SetIpPars(KyIpPars* pars) override;
    NURVO_RESULT SetIpPars(KyIpPars2* pars) override;
    NURVO_RESULT SetIsdbtCaptFile(void* file) override;
    NURVO_RESULT SetModControl(KyAtsc3Pars& pars) override;
    NURVO_RESULT SetModControl(KyAtsc3StltpPars& pars) override;
    NURVO_RESULT SetModControl(KyCmmbPars& pars) override;
    NURVO_RESULT SetModControl(KyDrmPars& pars) override;
    NURVO_RESULT SetModControl(KyDvbC2Pars& pars) override;
    NURVO_RESULT SetModControl(KyDvbCidPars& pars) override;
    NURVO_RESULT SetModControl(KyDvbS2Pars& pars) override;
    NURVO_RESULT SetModControl(KyDvbS2ModPars& pars) override;
    NURVO_RESULT SetModControl(KyDvbTPars& pars) override;
    NURVO_RESULT SetModControl(KyDvbT2Pars& pars) override;
    NURVO_RESULT SetModControl(KyIqDirectPars& pars) override;
    NURVO_RESULT SetModControl(KyIsdbsPars& pars) override;
    NURVO_RESULT SetModControl(KyIsdbS3Pars& pars) override;
    NURVO_RESULT SetModControl(KyIsdbtPars& pars) override;
    NURVO_RESULT SetModControl(KyIsdbTmmPars& pars) override;
    NURVO_RESULT SetModControl(int modType, int parXtra0, int parXtra1, int parXtra2) override;
    NURVO_RESULT SetModControl(unsigned char* pars) override;
    NURVO_RESULT SetMultiModConfig(int numSubChannels, int subChannelSpacing) override;
    NURVO_RESULT SetOutputLevel(int level) override;
    NURVO_RESULT SetPhaseNoiseControl(KyPhaseNoisePars& pars) override;
    NURVO_RESULT SetPower(int power) override;
    NURVO_RESULT SetRfControl(long long frequencyHz) override;
    NURVO_RESULT SetRfControl(double frequencyHz) override;
    NURVO_RESULT SetRfControl(int frequencyHz) override;
    NURVO_RESULT SetRfMode(int mode) override;
    NURVO_RESULT SetRfMode(int selection, int mode) override;
    NURVO_RESULT SetSfnAllowedTimeDiff(int timeDiff) override;
    NURVO_RESULT SetSfnControl(int mode, int timeOffset) override;
    NURVO_RESULT SetSnr(int mode, int snr) override;
    NURVO_RESULT SetSpiClk(int frequency) override;
    NURVO_RESULT SetTsRateBps(int rate) override;
    NURVO_RESULT SetTsRateBps(KyFractionInt rate) override;
    NURVO_RESULT SetTsRateRatio(int numerator, int denominator) override;
    NURVO_RESULT SetTxControl(int control) override;
    NURVO_RESULT SetTxMode(int txMode, int stuffMode) override;
    NURVO_RESULT SetTxPolarity(int polarity) override;
    NURVO_RESULT Write(char* buffer, int numBytes, int flags = 0) override;
    NURVO_RESULT WritePacket(char* buffer, int numBytes, const KyFractionInt& rate) override;
    NURVO_RESULT GetModBufLoads(bool& enabled, int& load1, int& load2, int& load3) override;
    NURVO_RESULT GetModBufLoadsRaw(bool& enabled, int& load1, int& load2, int& load3,
                                   int& load4) override;

    // Attached to a port or virtually.
    virtual bool IsAttached();
    // No port: every output block goes to callback(context, data). The
    // capabilities are those of the device's ports that the multi-PLP path
    // can use, with TX_T2MI wherever TX_DVBT2 is.
    virtual NURVO_RESULT AttachVirtual(KyDevice* device,
                                       bool (*callback)(void* context, KyVirtualOutData* data),
                                       void* context);
    // FIFO figures in bytes; fifo is the FIFO index of the stream's inputs.
    virtual NURVO_RESULT GetMplpFifoFree(int fifo, int& free);
    virtual NURVO_RESULT GetMplpFifoLoad(int fifo, int& load);
    virtual NURVO_RESULT GetMplpFifoSize(int fifo, int& size);
    virtual NURVO_RESULT GetMplpModStatus(KyDvbC2ModStatus* status);
    virtual NURVO_RESULT GetMplpModStatus(KyDvbS2ModStatus* status);
    virtual NURVO_RESULT GetMplpModStatus(KyDvbT2ModStatus* status);
    virtual NURVO_RESULT GetMplpModStatus(KyDvbT2ModStatus* status, KyDvbT2ModStatus* status2);
    // Needs the "CM" capability.
    virtual NURVO_RESULT SetMplpChannelModelling(bool enable, KyCmPars& pars, int output);
    // ATSC 3.0 only, while running.
    virtual NURVO_RESULT SetTimeInfo(KyTimeOfDay time);
    virtual NURVO_RESULT WriteMplp(int fifo, char* buffer, int numBytes);
    // A packet with time value 0/1.
    virtual NURVO_RESULT WriteMplpPacket(int fifo, char* buffer, int numBytes);
    // The time is reduced; 0/0 gives NURVO_E_INVALID_ARG.
    virtual NURVO_RESULT WriteMplpPacket(int fifo, char* buffer, int numBytes, KyFractionInt time);

protected:
    bool m_VirtualAttached;
    MplpHelper* m_pMplp;            // non-null exactly while attached
};

//=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+
// AV inputs

// Dolby E metadata, complete: the program configuration, a 4-bit and a
// 12-bit value, eight 8-bit values and one 8-bit value per program.
struct KyDolbyECompleteMetadata
{
    int m_ProgramConfig = -1;
    int m_FrameRateCode = -1;
    int m_Value12 = -1;
    unsigned char m_Values[8] = {255, 255, 255, 255, 255, 255, 255, 255};
    std::vector<unsigned char> m_Programs;
    bool operator==(const KyDolbyECompleteMetadata& other) const;
    bool operator!=(const KyDolbyECompleteMetadata& other) const { return !(*this == other); }
};

struct KyDolbyEEssentialMetadata
{
    int m_ProgramConfig = -1;
    int m_FrameRateCode = -1;
    int m_Value12 = -1;
    bool operator==(const KyDolbyEEssentialMetadata& other) const;
    bool operator!=(const KyDolbyEEssentialMetadata& other) const { return !(*this == other); }
};

// Dolby Digital metadata, complete: 39 fields in the order of the segment.
struct KyDolbyDigitalCompleteMetadata
{
    int m_ProgramId = -1, m_DataRate = -1, m_BsMod = -1, m_AcMod = -1, m_CMixLev = -1, m_SurMixLev = -1,
        m_DSurMod = -1;
    bool m_LfeOn = false;
    int m_DialNorm = -1;
    bool m_LangCodeOn = false;
    int m_LangCode = -1;
    bool m_AudProdInfoOn = false;
    int m_MixLevel = -1, m_RoomType = -1;
    bool m_Copyright = false, m_OrigBs = false, m_XBsi1On = false;
    int m_DMixMod = -1, m_LtRtCMixLev = -1, m_LtRtSurMixLev = -1, m_LoRoCMixLev = -1, m_LoRoSurMixLev = -1;
    bool m_XBsi2On = false;
    int m_DSurExMod = -1, m_DHeadphonMod = -1, m_AdConvTyp = -1;
    bool m_HpfOn = false, m_BwLpfOn = false, m_LfeLpfOn = false, m_Sur90On = false, m_SurAttOn = false,
         m_RfPremphOn = false, m_CompPreOn = false;
    int m_CompR1 = -1;
    bool m_DynRngPreOn = false;
    int m_DynRng1 = -1, m_DynRng2 = -1, m_DynRng3 = -1, m_DynRng4 = -1;
    bool operator==(const KyDolbyDigitalCompleteMetadata& other) const;
    bool operator!=(const KyDolbyDigitalCompleteMetadata& other) const { return !(*this == other); }
};

// Dolby Digital metadata, essential: 13 fields in the order of the segment.
struct KyDolbyDigitalEssentialMetadata
{
    int m_ProgramId = -1, m_DataRate = -1, m_BsMod = -1, m_AcMod = -1;
    bool m_LfeOn = false;
    int m_DialNorm = -1;
    bool m_CompPreOn = false;
    int m_CompR1 = -1;
    bool m_DynRngPreOn = false;
    int m_DynRng1 = -1, m_DynRng2 = -1, m_DynRng3 = -1, m_DynRng4 = -1;
    bool operator==(const KyDolbyDigitalEssentialMetadata& other) const;
    bool operator!=(const KyDolbyDigitalEssentialMetadata& other) const { return !(*this == other); }
};

// The Dolby metadata of one stream of ST 2020 packets.
struct KyRdd6Data
{
    int m_ChannelPair = -1;         // first channel (0-based) of its pair; -1 for stream 1
    bool m_HasDolbyEComplete = false;
    KyDolbyECompleteMetadata m_DolbyEComplete;
    bool m_HasDolbyEEssential = false;
    KyDolbyEEssentialMetadata m_DolbyEEssential;
    bool m_HasDolbyDigitalComplete = false;
    KyDolbyDigitalCompleteMetadata m_DolbyDigitalComplete;
    bool m_HasDolbyDigitalEssential = false;
    KyDolbyDigitalEssentialMetadata m_DolbyDigitalEssential;
    bool operator==(const KyRdd6Data& other) const;
    bool operator!=(const KyRdd6Data& other) const { return !(*this == other); }
};

class AvInputStatus;

// What an SDI or HDMI input port receives: the standard (with quad-link
// 2160-line recognition), audio channel status and Dolby metadata.
class KyAvInputStatus
{
public:
    KyAvInputStatus();
    // Detaches.
    virtual ~KyAvInputStatus();
    KyAvInputStatus(const KyAvInputStatus&) = delete;
    KyAvInputStatus& operator=(const KyAvInputStatus&) = delete;

    // Port 1-based; the port must be an input with the matrix, SDI-receive or
    // HDMI capability. A failure leaves the object detached.
    NURVO_RESULT AttachToPort(KyDevice* device, int port);
    // Waits up to 100 ms for the calls in progress; NURVO_E_TIMEOUT leaves
    // the object attached.
    NURVO_RESULT Detach();
    // The standard on the port; standard -1 when nothing is received.
    NURVO_RESULT DetectVidStd(KyDetVidStd& detected);
    // The status of the audio channels received; NURVO_E_NOT_SUPPORTED on
    // block-based devices.
    NURVO_RESULT GetAudChanStatus(std::vector<KyAudChanStatus>& status);
    // The Dolby metadata of the ST 2020 packets received, one record per
    // stream; NURVO_E_NOT_SUPPORTED on block-based devices.
    NURVO_RESULT GetDolbyMetadata(std::vector<KyRdd6Data>& metadata);
    // Calls between these keep a Detach waiting.
    NURVO_RESULT DetachLock();
    NURVO_RESULT DetachUnlock();

    KyHwFuncDesc m_HwFuncDesc;      // the attached port

private:
    int64_t* m_pDetachLockCount;
    AvInputStatus* m_pImpl;
};

//=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+
// Uncompressed video, audio and ancillary data over IP
//
// The application creates a TxFifo or RxFifo, attaches it to a network port
// of an attached block-based device, configures one stream, gives IP
// parameters and starts it. Failures throw AvFifo::Exception by value.

namespace AvFifo {

class Exception : public std::exception
{
public:
    explicit Exception(std::string text) : m_Text(std::move(text)) {}
    const char* what() const noexcept override { return m_Text.c_str(); }

private:
    std::string m_Text;
};

// A rate or proportion Num/Den.
struct Ratio
{
    int Num = 0;
    int Den = 1;
};

// Planar 8-bit Y'CbCr 4:2:2 held in one frame buffer.
struct Yuv422P_8b_Planes
{
    unsigned char* Y = nullptr;
    int YSize = 0;
    unsigned char* Cb = nullptr;
    int CbSize = 0;
    unsigned char* Cr = nullptr;
    int CrSize = 0;
};

// One frame, field or audio block; Data belongs to the FIFO's frame pool.
struct Frame
{
    KyTimeOfDay Tod;                // transmit: due time; receive: arrival
    uint32_t RtpTimestamp = 0;
    unsigned char* Data = nullptr;
    int Size = 0;                   // valid bytes
    int Field = 0;                  // 0 first field or frame, 1 second field
    unsigned char RowNumStep2 = 0;  // receive: rows numbered in steps of 2
    int RowCount = -1;              // receive: last row seen + 1

    Yuv422P_8b_Planes Yuv422P_8b_GetPlanes() const;
};

struct IpSrcFlt
{
    unsigned char SrcIp[16] = {};   // IPv4 in the first 4 bytes
    int SrcPort = -1;               // -1 any port
};

struct IpPars
{
    unsigned char Ip[16] = {};      // transmit: destination; receive: stream address
    int Protocol = 0;               // 1 IPv6, else IPv4
    int Port = 0;                   // UDP destination port
    std::vector<IpSrcFlt> SrcFlt;   // receive: at most 3, one source address
    int Tos = 0;                    // type of service or traffic class (low 8 bits)
    unsigned char Gateway[16] = {}; // transmit: next hop when not all zero
    int RtpPayloadType = 96;
    int Ttl = 64;                   // time to live or hop limit
    int Flags = 0;                  // stored, not used
    int VlanId = 0;                 // 12 bits; with VlanPriority 0 and 0: no tag
    int VlanPriority = 0;           // 3 bits
};

enum HwOrSwPipe : int
{
    HWSW_AUTO = 0,                  // the stream kind's preference
    HWSW_HW = 1,
    HWSW_HW_THEN_SW = 2,
    HWSW_SW = 3,
};

struct TxStatistics
{
    int NumFramesSent = 0;
    int NumFrameSizeErrors = 0;
    int Reserved1 = 0;
    int Reserved2 = 0;
    int NumDmaWaits = 0;            // frames that found too little ring room at first
    int NumFifoFull = 0;            // refused frame requests
};

struct RxStatistics
{
    int NumFrames = 0;
    int NumMissingPackets = 0;
    int NumFrameErrors = 0;
    int NumSeqGaps = 0;
    int NumInvalidPackets = 0;
    int Reserved = 0;
    int NumFifoOverflows = 0;
    int NumResyncs = 0;
};

// Conversions between times of day and RTP time stamps: an RTP time stamp
// counts media-clock ticks since the time-of-day epoch, modulo 2^32. Rates of
// 0 or below throw "Invalid rate".
class TimeConverter
{
public:
    static constexpr uint64_t RtpClockRange = 4294967296ULL;
    static constexpr uint64_t NsPerSec = 1000000000ULL;

    static uint32_t CalculateRtpTimestamp(int clockRate, const KyTimeOfDay& tod);
    // The tick nearest to reference that carries the time stamp.
    static KyTimeOfDay CalculateTodFromRtpTimestamp(int clockRate, uint32_t rtpTimestamp,
                                                    const KyTimeOfDay& reference);
    // Rounded to the nearest instant of a grid of rate.Num/rate.Den per second.
    static KyTimeOfDay AlignTimestamp(const KyTimeOfDay& tod, const Ratio& rate);
};

KyTimeOfDay Tod2Grid_Video(const KyTimeOfDay& tod, const Ratio& frameRate);
KyTimeOfDay Tod2Grid_Audio(const KyTimeOfDay& tod, int sampleRate);

namespace St2110 {

uint32_t Tod2Rtp_Video(const KyTimeOfDay& tod);
uint32_t Tod2Rtp_Audio(const KyTimeOfDay& tod, int sampleRate);
KyTimeOfDay Rtp2Tod_Video(uint32_t rtpTimestamp, const KyTimeOfDay& reference);
KyTimeOfDay Rtp2Tod_Audio(uint32_t rtpTimestamp, const KyTimeOfDay& reference, int sampleRate);

// A 4:2:2 picture.
struct TxConfigVideo
{
    int FrameFormat = 1;            // 0 8-bit, 1 10-bit (packed in memory)
    unsigned char OneRowPerPacket = 0;
    int PackingMode = 0;            // 1 block packing (payloads of 180 x n bytes)
    int PayloadSize = -1;           // -1 automatic
    int Width = 0;
    int Height = 0;
    Ratio Rate;                     // frames, or fields, per second
    int GappedMode = 0;
    int ScanType = 0;               // 0 progressive, 1 interlaced, 2 segmented frame
};

struct PGroup
{
    int NumBytes = 0;
    int NumPixels = 0;
};

// Any pixel group; frame bytes are sent unchanged.
struct TxConfigRawVideo
{
    Ratio RActive;                  // share of the frame period with active lines
    unsigned char RowNumStep2 = 0;
    int NumRows = 0;
    unsigned char OneRowPerPacket = 0;
    int PackingMode = 0;
    int PayloadSize = -1;
    St2110::PGroup PGroup;
    int RowSize = 0;                // bytes per row
    Ratio Rate;
    int GappedMode = 0;
    int ScanType = 0;
    int TrOffset = 0;               // ns from the frame's time to its first packet
};

struct RxConfigVideo
{
    // 0, 1 as received; 2 10-bit packed; 3 8-bit 4:2:2; 4 planar 8-bit 4:2:2
    int OutputFormat = 0;
};

struct TxConfigAudio
{
    int AudioFormat = 1;            // 0 16-bit, 1 24-bit, 2 one packet per frame
    int NumChannels = 2;
    int NumSamplesPerIpPacket = 48;
    int SampleRate = 48000;
};

struct RxConfigAudio
{
    int Setting1 = 0;               // stored, not used
    int Setting2 = 0;
};

struct TxConfigAnc
{
    int Interlaced = 0;
};

struct RxConfigAnc
{
    int Reserved = 0;
};

} // namespace St2110

namespace St2022 {

uint32_t Tod2Rtp(const KyTimeOfDay& tod);

struct TxConfig
{
    int VidStd = -1;                // KyVideoStandard code
    int TxOffset = -1;              // ns; -1 computed
    int Setting = 0;                // not read
    int Fec = 0;                    // marks the media header
    unsigned char Reserved[88] = {};
    int St2022_7Mode = 0;           // must be 0
};

struct RxConfig
{
    unsigned char Reserved[96] = {};
    int St2022_7Mode = 0;           // must be 0
};

} // namespace St2022

class TxFifo
{
public:
    TxFifo();
    ~TxFifo();
    TxFifo(const TxFifo&) = delete;
    TxFifo& operator=(const TxFifo&) = delete;

    void Attach(KyDevice* device, int port, HwOrSwPipe pipe = HWSW_AUTO);
    void Detach();
    void Configure(const St2110::TxConfigVideo& config);
    void Configure(const St2110::TxConfigRawVideo& config);
    void Configure(const St2110::TxConfigAudio& config);
    void Configure(const St2110::TxConfigAnc& config);
    void Configure(const St2022::TxConfig& config);
    void SetIpPars(const IpPars& pars);
    void Start();
    void Stop();
    bool IsStarted();
    bool UsesHwPipe();
    int GetMaxSize();
    void SetMaxSize(int frames);
    int GetDmaBufferSize();
    void SetDmaBufferSize(int bytes);
    int GetFifoLoad();
    TxStatistics GetStatistics();
    void ClearFifo();
    Frame GetFrameFromMemPool(int size);
    void Write(const Frame& frame);

    class Impl;

private:
    Impl* m_pImpl;
};

class RxFifo
{
public:
    RxFifo();
    ~RxFifo();
    RxFifo(const RxFifo&) = delete;
    RxFifo& operator=(const RxFifo&) = delete;

    void Attach(KyDevice* device, int port, HwOrSwPipe pipe = HWSW_AUTO);
    void Detach();
    void Configure(const St2110::RxConfigVideo& config);
    void Configure(const St2110::RxConfigAudio& config);
    void Configure(const St2110::RxConfigAnc& config);
    void Configure(const St2022::RxConfig& config);
    void SetIpPars(const IpPars& pars);
    void Start();
    void Stop();
    bool UsesHwPipe();
    int GetMaxSize();
    void SetMaxSize(int frames);
    int GetDmaBufferSize();
    void SetDmaBufferSize(int bytes);
    int GetFifoLoad();
    RxStatistics GetStatistics();
    void ClearFifo();
    // The oldest frame received (a video frame or field, an audio or an
    // ancillary packet), as soon as it is complete: the call waits on the
    // FIFO's queue up to timeoutMs milliseconds (-1 without limit) and then
    // throws "Timeout"; a Stop from another thread ends the wait with "Not
    // started". A frame is only ever handed out whole: a video frame that
    // lost any of its packets is dropped and counted instead, in
    // NumMissingPackets (a gap in its sequence numbers), NumFrameErrors (more
    // or fewer bytes than the stream's frames have) or NumFifoOverflows (no
    // free buffer when it began, because the application still held, or had
    // not yet read, every frame of the pool: give them back with
    // ReturnToMemPool).
    Frame Read(int timeoutMs);
    void ReturnToMemPool(const Frame& frame);

    class Impl;

private:
    Impl* m_pImpl;
};

} // namespace AvFifo

//=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+
// DMA rate test

class DmaRateTestChannel_Bb2;
class DmaRateAnalyzer_Bb2;

// Measures how fast one port of a block-based device moves data between the
// device and host memory: for an input the device's test source feeds the
// port's DMA path, for an output its test sink drains it. Rates are the
// device's (bytes per second, -1 the fastest), test intervals microseconds,
// accumulation periods nanoseconds.
// Every call but AttachToPort and Detach holds the detach lock.
class KyDmaRateTestChannel
{
public:
    enum KyDmaTestMode
    {
        DMA_TEST_OBSERVE = 0,       // read the counters only
        DMA_TEST_RUN = 1,           // run tests; needs exclusive access
    };
    enum KyDmaTestPattern
    {
        DMA_PATTERN_0 = 0,
        DMA_PATTERN_1 = 1,
    };

    KyDmaRateTestChannel();
    // Detaches.
    virtual ~KyDmaRateTestChannel();
    KyDmaRateTestChannel(const KyDmaRateTestChannel&) = delete;
    KyDmaRateTestChannel& operator=(const KyDmaRateTestChannel&) = delete;

    // Port numbered from 1; test mode 1 needs exclusive access.
    NURVO_RESULT AttachToPort(KyDevice* device, int port, KyDmaTestMode mode, bool exclusive);
    // Waits up to 100 ms for the calls in progress; NURVO_E_TIMEOUT leaves
    // the object attached.
    NURVO_RESULT Detach();
    NURVO_RESULT ClearBurstFifoMax();
    NURVO_RESULT ClearProfilingInfo();
    NURVO_RESULT GetBurstFifoStatus(int& free, int& load, int& maxFree, int& maxLoad);
    NURVO_RESULT GetBurstFifoSize(int& size);
    NURVO_RESULT GetUnderOverflowCnt(unsigned int& count);
    // Only while a test runs.
    NURVO_RESULT GetProfilingInfo(unsigned long long& a, unsigned long long& b, unsigned long long& c,
                                  unsigned long long& d);
    NURVO_RESULT GetDataRate(long long& rate);
    NURVO_RESULT SetDataRate(long long rate);
    NURVO_RESULT GetTestInterval(int& interval);
    NURVO_RESULT SetTestInterval(int interval);
    NURVO_RESULT StartDmaRateTest();
    NURVO_RESULT StopDmaRateTest();
    // Waits one test interval of the running test.
    NURVO_RESULT WaitTestInterval();

    KyHwFuncDesc m_HwFuncDesc;      // the attached port

private:
    int64_t* m_pDetachLockCount;
    DmaRateTestChannel_Bb2* m_pImpl;
    KyDmaTestMode m_TestMode;
    bool m_ExclAccess;
};

// The accumulation FIFO of a block-based device: the amount transferred per
// accumulation period (nanoseconds: SetAccuPeriod and GetAccuPeriod), for the
// port it is set to count.
class KyDmaRateAnalyzer
{
public:
    KyDmaRateAnalyzer();
    // Detaches.
    virtual ~KyDmaRateAnalyzer();
    KyDmaRateAnalyzer(const KyDmaRateAnalyzer&) = delete;
    KyDmaRateAnalyzer& operator=(const KyDmaRateAnalyzer&) = delete;

    NURVO_RESULT Attach(KyDevice* device);
    // As KyDmaRateTestChannel::Detach.
    NURVO_RESULT Detach();
    NURVO_RESULT GetAccuPeriod(int& period);
    NURVO_RESULT GetMaxNumMeasurements(int& count);
    NURVO_RESULT GetMeasurementStatus(int& count, bool& flag);
    NURVO_RESULT ReadMeasurements(std::vector<int>& measurements, int maximum);
    NURVO_RESULT RestartMeasurement();
    // Port numbered from 1.
    NURVO_RESULT SelectPort(int port);
    NURVO_RESULT SetAccuPeriod(int period);
    NURVO_RESULT SetNumMeasurements(int count);

private:
    int64_t* m_pDetachLockCount;
    DmaRateAnalyzer_Bb2* m_pImpl;
};

class TransferRateGaugerImpl;

// Finds the highest rate at which the DMA of one port of a block-based device
// (a port with the DMA test mode) moves data without running dry: runs the
// port's DMA rate test at its fastest in a thread of its own and reports the
// estimate in bit/s, in steps of 50 Mbit/s. Every call but Init and Cleanup
// holds the detach lock.
class KyTransferRateGauger
{
public:
    KyTransferRateGauger();
    // Cleans up.
    virtual ~KyTransferRateGauger();
    KyTransferRateGauger(const KyTransferRateGauger&) = delete;
    KyTransferRateGauger& operator=(const KyTransferRateGauger&) = delete;

    // Port numbered from 1; takes the port's DMA test exclusively.
    NURVO_RESULT Init(KyDevice& device, int port);
    NURVO_RESULT Start();
    NURVO_RESULT Stop();
    // NURVO_E_INITIALIZING with -1 until the first measuring cycle ended.
    NURVO_RESULT GetTransferRate(long long& rate);
    // Stops and releases the port; waits about 100 ms for calls in progress.
    void Cleanup();
    NURVO_RESULT Lock();
    NURVO_RESULT Unlock();

private:
    int64_t* m_pDetachLockCount;
    TransferRateGaugerImpl* m_pImpl;
};

//=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+
// Demodulators

// One constellation point.
struct KyConstelPoint
{
    int m_X;
    int m_Y;
};

// One transmitter found by a blind scan: carrier frequency in Hz, and the
// modulation type and symbol rate (baud; -1 where the standard has none) of
// the old-style demodulation parameters.
struct KyTransmitter
{
    long long m_FreqHz;
    int m_ModType;
    int m_SymbolRate;
};

//=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+
// HDMI outputs

class AvOutput;

// The HDMI transmitter of an output or monitor port of a PCIe card. Changing
// it needs exclusive access to the port, asked for at attach; forced states
// are released when the object is detached.
class KyAvOutput
{
public:
    KyAvOutput();
    // Detaches.
    virtual ~KyAvOutput();
    KyAvOutput(const KyAvOutput&) = delete;
    KyAvOutput& operator=(const KyAvOutput&) = delete;

    // Port 1-based; the port must have the HDMI capability and be an output
    // or monitor port (NURVO_E_NOT_SUPPORTED otherwise). A port held
    // exclusively elsewhere gives NURVO_E_IN_USE.
    NURVO_RESULT AttachToPort(KyDevice* device, int port, bool exclusive);
    // Waits up to 100 ms for the calls in progress; NURVO_E_TIMEOUT leaves
    // the object attached.
    NURVO_RESULT Detach();
    // Calls between these keep a Detach waiting.
    NURVO_RESULT DetachLock();
    NURVO_RESULT DetachUnlock();

    // The values are those of the driver's HDMI transmitter. The setters
    // need exclusive access (NURVO_E_EXCL_ACCESS_REQD without).
    NURVO_RESULT GetHdmiStatus(KyHdmiTxStatus& status);
    NURVO_RESULT SetHdmiVideoMode(int mode);
    NURVO_RESULT SetHdmiColorimetry(int colorimetry, int extended);
    NURVO_RESULT GetHdmiColorimetry(int& colorimetry, int& extended);
    NURVO_RESULT SetHdmiAudioChannel(int channel, int standard);
    NURVO_RESULT GetHdmiAudioChannel(int& channel, int& standard);
    NURVO_RESULT ForceHdmiTestPicture(bool force);
    NURVO_RESULT DisableHdmiEdidCheck(bool disable);
    NURVO_RESULT DisableHdmiOutput(bool disable);

    KyHwFuncDesc m_HwFuncDesc;      // the attached port

protected:
    template <class Call>
    NURVO_RESULT Locked(Call call);

    int64_t* m_pDetachLockCount;
    AvOutput* m_pImpl;
};

//=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+
// SD-SDI frames
//
// Format flags of an SD-SDI frame buffer: 0x01 full frame (every symbol of
// every line), 0x02 active video only (per active line its SAV and 1440
// active symbols), 0x04 compressed, 0x08 625 lines, 0x10 525 lines, 0x20
// 8-bit symbols, 0x40 10-bit symbols packed least significant bit first,
// 0x80 16-bit symbols (10-bit values in little-endian words).

// One entry of the table of contents of a parsed frame: the active video of
// one line (type 1), or one ancillary packet in HANC (2) or VANC (3).
class KySdiTocEntry
{
public:
    virtual ~KySdiTocEntry() {}

    int m_EntryType = 0;
    int m_Line = 0;             // frame line, from 1
    int m_Field = 0;            // 1 or 2
    int m_StartSymbol = 0;      // in the line: first active symbol, or the
                                // packet's first ancillary-data-flag word
    int m_SymbolCount = 0;      // 1440, or the packet's data count + 4
    // Packets only:
    int m_PacketType = 0;       // 1 when the DID's low byte is 0x80 or more, else 2
    int m_Did = 0;              // DID word with its parity bits
    int m_Sdid = 0;             // low byte of the SDID or DBN word
    int m_DataCount = 0;        // low byte of the data-count word
};

class KySdiUtility;

// Converts SD-SDI frames between their forms (10-bit, 16-bit, compressed) and
// reads active video, ancillary packets and embedded audio from a parsed
// frame. One object serves one thread at a time.
class KySdi
{
public:
    KySdi();
    virtual ~KySdi();
    KySdi(const KySdi&) = delete;
    KySdi& operator=(const KySdi&) = delete;

    // Compresses, decompresses, or converts 10-bit to 16-bit symbols and
    // back. inSize: the input's bytes in, the bytes consumed out; outSize:
    // the output's capacity in, the bytes written out.
    NURVO_RESULT ConvertFrame(const unsigned int* in, int& inSize, int inFlags, unsigned int* out,
                              int& outSize, int outFlags);
    // A black frame (8- or 10-bit, full frame); size: capacity in, bytes
    // written out.
    NURVO_RESULT CreateBlackFrame(unsigned int* frame, int& size, int flags);
    // Parses an uncompressed 8- or 10-bit full frame, which must stay valid
    // while its table is read. options: 0x01 active-video entries, 0x02
    // ancillary-packet entries.
    NURVO_RESULT ParseFrame(const unsigned int* frame, int size, int flags, int options, KySdiTocEntry*& toc,
                            int& numEntries);
    NURVO_RESULT GetTableOfContents(KySdiTocEntry*& toc, int& numEntries);
    // The 8 most significant bits of each active symbol of a line, two to a
    // word (the earlier in the low byte); size: capacity in words in, words
    // written out.
    NURVO_RESULT GetActiveVideo(const KySdiTocEntry& entry, unsigned short* buffer, int& size);
    // Every active line of a field (1 or 2), one after the other; stride: words
    // from one line to the next, or -1 for the words of a line.
    NURVO_RESULT GetActiveVideo(unsigned short* buffer, int& size, int field, int stride);
    // The words of a packet from its DID to its checksum.
    NURVO_RESULT GetAncillaryData(const KySdiTocEntry& entry, unsigned short* buffer, int& size);
    // The 16 most significant bits of the embedded audio samples of the
    // group whose audio packets carry the DID word; channelMask: channels
    // wanted in (bit 0 the group's first), channels found out; size:
    // capacity in samples in, samples written out.
    NURVO_RESULT GetAudio(int didWord, int& channelMask, short* buffer, int& size);

protected:
    KySdiUtility* m_pUtility;
};

//=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+
// Frame buffers

class FrameBufImpl;

// Data formats of SDI symbol buffers.
enum : int
{
    KY_SDI_FMT_8B = 32,             // the upper 8 bits of each symbol
    KY_SDI_FMT_10B = 64,            // 10 bits packed, LSB first, 16 symbols in 5 words
    KY_SDI_FMT_16B = 128,           // one little-endian 16-bit word per symbol
    KY_SDI_FMT_10B_NBO = 256,       // 10 bits packed, MSB first (ports with SDI10BNBO)
};

// Parameters of one transfer between an application buffer and a frame.
class KyFrameBufTrPars
{
public:
    enum ParsType : int
    {
        PARS_VIDEO = 0,
        PARS_ANC = 1,
        PARS_RAW = 2,
        PARS_ANC2 = 3,
    };

    explicit KyFrameBufTrPars(ParsType type) : m_ParsType(type) {}
    virtual ~KyFrameBufTrPars() {}
    // A new record of the same type with every member copied.
    virtual KyFrameBufTrPars* Clone() const = 0;

    NURVO_RESULT SetCommon(long long frame, unsigned char* buffer, int bufferSize, int dataFormat,
                           int startLine, int numLines);

    long long m_Frame = -1;
    unsigned char* m_pBuf = nullptr;    // 32-byte aligned, not owned
    int m_BufSize = 0;              // in: capacity; out: bytes moved or required
    int m_StartLine = -1;           // rewritten to an absolute frame line
    int m_NumLines = -1;            // -1: to the end of the area; rewritten
    int m_DataFormat = KY_SDI_FMT_16B;
    ParsType m_ParsType;
};

class KyFrameBufTrParsVideo : public KyFrameBufTrPars
{
public:
    KyFrameBufTrParsVideo(int field, int scaling, int stride, int mode)
        : KyFrameBufTrPars(PARS_VIDEO), m_Field(field), m_Scaling(scaling), m_Stride(stride), m_Mode(mode)
    {
    }
    KyFrameBufTrPars* Clone() const override;

    int m_Field;                    // 1 or 2
    int m_Scaling;                  // 1 full size; 2, 3 (reads of a whole field)
    int m_Stride;                   // -1 or a multiple of 16
    int m_Mode;                     // 0, 3 or 4
};

class KyFrameBufTrParsRaw : public KyFrameBufTrPars
{
public:
    KyFrameBufTrParsRaw(int mode, int stride) : KyFrameBufTrPars(PARS_RAW), m_Mode(mode), m_Stride(stride) {}
    KyFrameBufTrPars* Clone() const override;

    int m_Mode;                     // 0
    int m_Stride;                   // -1 or a multiple of 16
};

class KyFrameBufTrParsAnc : public KyFrameBufTrPars
{
public:
    KyFrameBufTrParsAnc(int ancType, int stream)
        : KyFrameBufTrPars(PARS_ANC), m_AncType(ancType), m_Stream(stream)
    {
    }
    KyFrameBufTrPars* Clone() const override;

    int m_AncType;                  // 2 HANC, 4 VANC
    int m_Stream;                   // 0 none; 1, 2 the streams of an HD link; 3, 4
};

// The record of ancillary DMA of the channels and the matrix engine.
class KyFrameBufTrParsAnc2 : public KyFrameBufTrPars
{
public:
    KyFrameBufTrParsAnc2(int ancType, int stream, bool altFormat)
        : KyFrameBufTrPars(PARS_ANC2), m_AncType(ancType), m_Stream(stream), m_AltFormat(altFormat)
    {
    }
    explicit KyFrameBufTrParsAnc2(const KyFrameBufTrParsAnc& pars);
    KyFrameBufTrPars* Clone() const override;

    int m_AncType;
    int m_Stream;
    bool m_AltFormat;               // the matrix data buffer's alternative layout
    void* m_pAux = nullptr;
    int m_ExtraSize = 0;            // bytes a matrix data buffer adds to m_BufSize
};

struct KyBufferInfo
{
    int m_VidStd = -1;
    int m_LinkStd = 0;
    int m_NumFrames = 0;            // frames in the port's ring
    long long m_Reserved[3] = {};
};

struct KyFrameInfo
{
    int m_VidStd = -1;
    int m_LinkStd = 0;
    long long m_Timestamp = 0;      // reference-clock counts
    long long m_Frame = -1;
    long long m_Reserved = 0;
    int m_RxMode = 0;
    int m_FrameStatus = 0;
};

// One SDI ancillary packet (SMPTE ST 291) of a frame buffer's frame, as an
// application adds it and reads it back. The user words are 10-bit words in
// 16-bit containers, parity bits included, as they stand in the stream; the
// packet owns them.
class AncPacket
{
public:
    AncPacket() {}
    AncPacket(const AncPacket& other);
    AncPacket& operator=(const AncPacket& other);
    virtual ~AncPacket() { Destroy(); }

    // Room for count user words (the array only grows); DID, SDID and line
    // become -1 and the packet has no user words. With words, count words
    // are copied and become the user words. NURVO_E_INVALID_SIZE for a
    // negative count, NURVO_E_OUT_OF_MEM.
    NURVO_RESULT Create(const uint16_t* words, int count);
    NURVO_RESULT Create(int count) { return Create(nullptr, count); }
    // Frees the user words; the fields return to those of a new packet.
    void Destroy();

    int m_Did = -1;                 // data identifier (8 bits); -1 none
    int m_SdidOrDbn = -1;           // secondary DID, or data block number (DID 0x80 and up)
    int m_NumUserWords = 0;         // data count, 0 to 255
    int m_Checksum = 0;             // bits 0-8 of the received checksum word; not used when sent
    uint16_t* m_pUserWords = nullptr;
    int m_Line = -1;                // the frame line; -1 none
    int m_Capacity = 0;             // words the user-word array holds
};

// The frame ring of an SDI port of a matrix-capable device. The facade holds
// its implementation, made on first use; it has no lock of its own, the
// application serialises calls on one frame buffer.
class KyFrameBuffer
{
public:
    KyFrameBuffer();
    virtual ~KyFrameBuffer();
    KyFrameBuffer(const KyFrameBuffer&) = delete;
    KyFrameBuffer& operator=(const KyFrameBuffer&) = delete;

    // Ancillary data of single frames. Types: 2 HANC, 4 VANC; streams: 1, 2
    // the two streams of an HD link, -1 SD; audio groups 767, 509, 507, 761;
    // sample formats 0, 1, 2 (2, 3, 4 bytes); channel masks 0..15.
    virtual NURVO_RESULT AncAddAudio(long long frame, unsigned char* buffer, int& bufferSize, int format,
                                     int channelMask, int group);
    virtual NURVO_RESULT AncAddAudioStatusWord(long long frame, unsigned char* statusBytes, int channelMask,
                                               int group);
    // Adds a packet to the frame's output on the packet's line. A packet
    // without a line (-1) goes on the first line of the area whose stream has
    // room for it behind what the frame holds when the call is made; that
    // line is written into the packet. NURVO_E_BUF_TOO_LARGE when no line
    // has room (nothing is added and the packet is left as it was).
    virtual NURVO_RESULT AncAddPacket(long long frame, AncPacket& packet, int ancType, int stream);
    virtual NURVO_RESULT AncClear(long long frame, int ancType, int stream);
    // Rebuilds the frame's HANC and VANC from its cache into the output.
    virtual NURVO_RESULT AncCommit(long long frame);
    virtual NURVO_RESULT AncDelAudio(long long frame, int group, int mode);
    virtual NURVO_RESULT AncDelPacket(long long frame, int did, int sdid, int startLine, int numLines,
                                      int ancTypeMask, int stream, int mode);
    virtual NURVO_RESULT AncGetAudio(long long frame, unsigned char* buffer, int& bufferSize, int format,
                                     int& channelMask, int group);
    // count: the array's size in, the packets found out.
    virtual NURVO_RESULT AncGetPacket(long long frame, int did, int sdid, AncPacket* packets, int& count,
                                      int ancTypeMask, int stream);
    // The raw lines of an area. The buffer must start on a 32-byte boundary
    // (NURVO_E_INVALID_BUF otherwise). flag: with timing references (HANC
    // from EAV to SAV, VANC from SAV).
    virtual NURVO_RESULT AncReadRaw(long long frame, unsigned char* buffer, int& bufferSize, int dataFormat,
                                    int startLine, int numLines, int ancType, bool flag);
    // As above from a record; pars.m_pBuf must start on a 32-byte boundary
    // (NURVO_E_INVALID_BUF otherwise).
    virtual NURVO_RESULT AncReadRaw(KyFrameBufTrParsAnc& pars);
    // The writes need the same 32-byte alignment of their buffer.
    virtual NURVO_RESULT AncWriteRaw(long long frame, unsigned char* buffer, int& bufferSize, int dataFormat,
                                     int startLine, int numLines, int ancType, bool flag);
    virtual NURVO_RESULT AncWriteRaw(KyFrameBufTrParsAnc& pars);
    virtual NURVO_RESULT AttachToInput(KyDevice* device, int port);
    virtual NURVO_RESULT AttachToOutput(KyDevice* device, int port, int delay);
    virtual NURVO_RESULT ClearFlags(int latched);
    virtual NURVO_RESULT Detach();
    virtual NURVO_RESULT DetectIoStd(int& value, int& subValue);
    virtual NURVO_RESULT GetBufferInfo(KyBufferInfo& info);
    virtual NURVO_RESULT GetCurFrame(long long& frame);
    virtual NURVO_RESULT GetFlags(int& status, int& latched);
    virtual NURVO_RESULT GetFrameInfo(long long frame, KyFrameInfo& info);
    virtual NURVO_RESULT GetStatistics(int count, KyStatistic* statistics);
    virtual NURVO_RESULT GetStatistic(int statisticId, int& value);
    virtual NURVO_RESULT ReadSdiLines(long long frame, unsigned char* buffer, int& bufferSize,
                                      int dataFormat, int startLine, int& numLines);
    virtual NURVO_RESULT ReadSdiLines(KyFrameBufTrParsRaw& pars);
    // The whole frame from line 1.
    virtual NURVO_RESULT ReadSdiLines(long long frame, unsigned char* buffer, int& bufferSize,
                                      int dataFormat);
    virtual NURVO_RESULT ReadVideo(long long frame, unsigned char* buffer, int& bufferSize, int field,
                                   int scaling, int dataFormat, int startLine, int& numLines);
    virtual NURVO_RESULT ReadVideo(KyFrameBufTrParsVideo& pars);
    virtual NURVO_RESULT SetRxMode(int rxMode, long long& frame);
    virtual NURVO_RESULT Start(bool start);
    virtual NURVO_RESULT SetIoConfig(int group, int value, int subValue, long long parXtra0,
                                     long long parXtra1);
    virtual NURVO_RESULT WaitFrame(long long& lastFrame);
    virtual NURVO_RESULT WaitFrame(long long& firstFrame, long long& lastFrame);
    // The whole frame from line 1.
    virtual NURVO_RESULT WriteSdiLines(long long frame, unsigned char* buffer, int& bufferSize,
                                       int dataFormat);
    virtual NURVO_RESULT WriteSdiLines(long long frame, unsigned char* buffer, int& bufferSize,
                                       int dataFormat, int startLine, int& numLines);
    virtual NURVO_RESULT WriteSdiLines(KyFrameBufTrParsRaw& pars);
    virtual NURVO_RESULT WriteVideo(long long frame, unsigned char* buffer, int& bufferSize, int field,
                                    int dataFormat, int startLine, int& numLines);
    virtual NURVO_RESULT WriteVideo(KyFrameBufTrParsVideo& pars);

protected:
    // The implementation, made when missing (null when out of memory).
    FrameBufImpl* Impl();

    FrameBufImpl* m_pImpl;
};

// The exception the older SDI matrix throws; it carries a result code only.
class KyExc
{
public:
    explicit KyExc(NURVO_RESULT code) : m_Code(code) {}
    virtual ~KyExc() {}

    NURVO_RESULT m_Code;
};

// Information about a matrix; it has no content yet.
struct KyMatrixInfo
{
};

class SdiMatrixImpl;

// The older SDI matrix (Linux only): the matrix ports of up to four devices
// as rows of frame buffers, started together and kept within two frames of
// each other.
class KySdiMatrix
{
public:
    KySdiMatrix();
    virtual ~KySdiMatrix();
    KySdiMatrix(const KySdiMatrix&) = delete;
    KySdiMatrix& operator=(const KySdiMatrix&) = delete;

    // Adds the device's matrix ports as rows; numRows: the rows now.
    virtual NURVO_RESULT Attach(KyDevice* device, int& numRows);
    virtual NURVO_RESULT Detach();
    virtual NURVO_RESULT GetMatrixInfo(KyMatrixInfo& info);
    // The frame buffer of a row; throws KyExc for an index out of range.
    virtual KyFrameBuffer& Row(int index);
    virtual NURVO_RESULT Start(bool start);
    virtual NURVO_RESULT SetIoConfig(int group, int value, int subValue, long long parXtra0,
                                     long long parXtra1);
    virtual NURVO_RESULT WaitFrame(long long& lastFrame);
    virtual NURVO_RESULT WaitFrame(long long& firstFrame, long long& lastFrame);

protected:
    SdiMatrixImpl* Impl();

    SdiMatrixImpl* m_pImpl;
};

#endif // NURVO_H
