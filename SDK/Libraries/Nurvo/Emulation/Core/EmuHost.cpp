/*
 * Serves opens of device files from emulated cards that a text description in the emulation
 * directory defines. An open whose path fits a driver's naming scheme goes to the one host object,
 * which loads the description when needed, finds the card and instance behind the path and lets
 * the card open the file. Loading builds each card through the family table, checks that its
 * sections and keys were used, and numbers its device files. The control functions at the end
 * reach loaded cards by device path and do not load anything themselves, apart from the explicit
 * load call. One mutex guards the card tables, another the request tap.
 */
#include "Core/EmuHost.h"

#include "Core/EmuBasicFeatures.h"
#include "Core/EmuDefaultCards.h"
#include "Board/EmuEncoderBoard.h"
#include "Board/EmuFanBlock.h"
#include "Board/EmuHdmiMonitor.h"
#include "Board/EmuMax6639.h"
#include "Network/EmuOrbEthernet.h"
#include "Board/EmuRs422Port.h"
#include "Board/EmuTempSensor.h"
#include "Board/EmuVcxo.h"
#include "Signals/EmuVideoSignal.h"
#include "Flash/EmuEpcs.h"
#include "Flash/EmuFastCfi.h"
#include "Flash/EmuJtag.h"
#include "Ky/EmuKyPcieCard.h"
#include "Ky/EmuKyStream.h"
#include "Orb/EmuOrbCard.h"
#include "Orb/EmuOrbSdiMatrix.h"
#include "Core/EmuRegisters.h"
#include "Core/EmuRegisterScript.h"
#include "Flash/EmuSpiMf.h"
#include "Yul/EmuYulCard.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The emulated families, in one place: the description's "family" value,
// the device-file namespaces their drivers own (prefix and decimal index)
// and the card class. A later family (block-based PCIe, USB, ...) adds one
// line here and its class beside EmuOrbCard.
struct FamilyInfo
{
    const char* m_Name;
    // A card's DevicePrefix() has to be one of these. EmuOpenDeviceFile compares paths with this
    // list before it asks the host, so a device registered under another prefix could never be
    // opened.
    std::vector<const char*> m_Prefixes;
    std::shared_ptr<EmuCard> (*m_Create)();
};

// The table is a function-local static, built on the first call, so code that runs during static
// initialization elsewhere still finds it complete.
const std::vector<FamilyInfo>& Families()
{
    static const std::vector<FamilyInfo> s_Families = {
        {"orb", {"/dev/Orb", "/dev/Orb1xx"}, &EmuOrbCard::Create},
        {"yul", {"/dev/usb/Valmor/Yul", "/dev/usb/Valmor/Yul2xx-"}, &EmuYulCard::Create},
        {"kypcie", {"/dev/KyPcie"}, &EmuKyPcieCard::Create},
    };
    return s_Families;
}

// The card features, in one place: the section kind each reads and its
// class.
struct FeatureInfo
{
    // Compared with the kind string handed to EmuCreateFeature; the first equal entry wins, so a
    // kind should appear once in the table.
    const char* m_Kind;
    std::unique_ptr<EmuFeature> (*m_Create)();
};

// Gives each feature class a plain function with a common signature. A constructor has no address
// of its own, so the table below could not refer to it directly.
template <class T>
std::unique_ptr<EmuFeature> MakeFeature()
{
    return std::unique_ptr<EmuFeature>(new T);
}

// A new feature needs its line here. For a kind that is not listed EmuCreateFeature returns null,
// and a section that nobody claims makes LoadCards refuse the whole description.
const FeatureInfo Features[] = {
    {"fault", &MakeFeature<EmuFault>},
    {"i2c", &MakeFeature<EmuI2cMemory>},
    {"epcs", &MakeFeature<EmuEpcs>},
    {"spimf", &MakeFeature<EmuSpiMf>},
    {"cfi", &MakeFeature<EmuFastCfi>},
    {"jtag", &MakeFeature<EmuJtag>},
    {"register", &MakeFeature<EmuRegisterScript>},
    {"max6639", &MakeFeature<EmuMax6639>},
    {"temp-sensor", &MakeFeature<EmuTempSensor>},
    {"fan-block", &MakeFeature<EmuFanBlock>},
    {"vcxo", &MakeFeature<EmuVcxo>},
    {"genlock", &MakeFeature<EmuGenlock>},
    {"signal", &MakeFeature<EmuSdiSignal>},
    {"hdmi-monitor", &MakeFeature<EmuHdmiMonitor>},
    {"rs422", &MakeFeature<EmuRs422Port>},
    {"encoder-board", &MakeFeature<EmuEncoderBoard>},
    {"ethernet", &MakeFeature<EmuOrbEthernet>},
    {"sdi-matrix", &MakeFeature<EmuOrbSdiMatrix>},
};

// The number of indexes per prefix, not the highest one: device files run from 0 to 49.
constexpr int MaxDeviceIndex = 50;

// Accepts digits only, with no sign or space. Nothing is converted to a number, so a very long
// index cannot overflow here; it simply finds no device later and the open ends with ENOENT.
bool IsDecimal(const char* text)
{
    // An empty rest is refused, so the bare prefix "/dev/Orb" does not count as an emulated
    // device.
    if (*text == '\0')
        return false;
    for (; *text != '\0'; ++text)
        if (*text < '0' || *text > '9')
            return false;
    return true;
}

// True when the path is the prefix of an emulated driver and a decimal index.
bool InEmulatedNamespace(const char* path)
{
    for (const FamilyInfo& family : Families())
        for (const char* prefix : family.m_Prefixes)
        {
            size_t length = std::strlen(prefix);
            // Prefixes may begin alike because the whole rest must be decimal. "/dev/Orb1xx0"
            // fails for "/dev/Orb", whose rest is "1xx0", and matches "/dev/Orb1xx" with the rest
            // "0"; "/dev/Orb12" matches the shorter prefix with index 12.
            if (std::strncmp(path, prefix, length) == 0 && IsDecimal(path + length))
                return true;
        }
    return false;
}

// The environment is read anew at each call, so a changed variable takes effect at the next open
// or load. An unset and an empty variable both give an empty string, which turns the emulation
// off.
std::string EmulationDir()
{
    const char* dir = std::getenv(EmuControl::EnvVar);
    return dir == nullptr ? std::string() : std::string(dir);
}

// This text is written unchanged into a new description file, so it must pass the same parser and
// the same check for unread keys as a user's file. A directory that already has a description
// keeps it, so changes here reach only directories without one. Card order matters: a card
// inserted before another of the same prefix shifts the device numbers of the later ones. The raw
// literal ends at the first closing parenthesis followed by a double quote, so the text must not
// contain that pair.
const char* const DefaultCards = R"(# Emulated cards of the Nurvo library.
#
# The library serves the device files of these cards from its emulated
# drivers while the environment variable NURVO_EMULATION names this
# directory. It wrote this file with the default card set when the directory
# was first used; the other files here hold each card's persistent state
# (VPD image, flash images, driver state, locks) and are the library's own.
#
# "[card]" starts a card; the sections after it ([port N], [fault], [i2c A],
# the flash parts [epcs], [spimf], [cfi], the JTAG chain [jtag] and the board
# parts such as [max6639 A], [signal N] or [ethernet N]) belong to that card. Lines are "key = value"; "#" starts a comment. The
# device files of each family are numbered in the order of the cards here.

# A classic PCIe card with four ASI/SDI ports: driver instance /dev/Orb0.
# Outputs 3 and 4 loop back to inputs 1 and 2.
[card]
name = orb2144
family = orb
type-number = 2144
sub-type = 0
serial = 4702144000017
firmware-version = 6
firmware-variant = 0
driver-version = 4.28.0.170
pci-ids = 0xD860 0x1A0E 0x1A0E 0x0860     # device, vendor, sub-vendor, sub-system
pci-location = 3 0                         # bus, slot
ref-clock = 54000000
vpd-size = 512
vpd-id = Orb-2144 quad ASI/SDI input/output
vpd = PN ORB-2144
vpd = SN 4702144000017
vpd = EC Rev 3
vpd = MN 01
property = REF_CLK_SUPPORTS_CNT 1
property = REF_CLK_WIDTH 54
property = DMA_READ_UP_TO_LAST_BYTE 1
property = DMA_MEM_ALIGNMENT 32
property = PCB_LAST_REV 300
property = PCB_MANUF 1
property = VPD_ID Orb-2144 quad ASI/SDI input/output
# Firmware in a CFI flash (AMD command set) with two variants; a JTAG chain.
property = PROGRAMMING_ITF 256
property = PROGRAMMING_SEC_ITF 4
property = PROGRAMMING_SUPPORTS_FW_REBOOT 1
table = DVC_FW_VARIANTS 0:0 1:1
property = FAN_COUNT 1
property = FAN_TYPE 0
property = FAN_I2C_ADDR 0x5C
property = TEMP_SENS_COUNT 2
property = TEMP_SENS_TYPE 0
property = TEMP_SENS_I2C_ADDR 0x98

[port 1]
caps = INPUT OUTPUT ASI SDI HUFFMAN
io-config = IODIR INPUT INPUT
io-config = IOSTD ASI
io-config = TSRATESEL INTTSRATE
io-config = GENREF FALSE
io-config = GENLOCKED FALSE
property = REGISTERS_RX 0x1000
property = REGISTERS_TX 0x1100
property = REGISTERS_DMA 0x1200

[port 2]
caps = INPUT OUTPUT ASI SDI
io-config = IODIR INPUT INPUT
io-config = IOSTD ASI
io-config = TSRATESEL INTTSRATE
io-config = GENREF FALSE
io-config = GENLOCKED FALSE
property = REGISTERS_RX 0x1400
property = REGISTERS_TX 0x1500
property = REGISTERS_DMA 0x1600

[port 3]
caps = INPUT OUTPUT ASI SDI HUFFMAN
io-config = IODIR OUTPUT OUTPUT
io-config = IOSTD ASI
io-config = TSRATESEL INTTSRATE
io-config = GENREF FALSE
io-config = GENLOCKED FALSE
feeds = 1                                  # a loop from this output to port 1's input
property = REGISTERS_RX 0x1800
property = REGISTERS_TX 0x1900
property = REGISTERS_DMA 0x1A00

[port 4]
caps = INPUT OUTPUT ASI SDI FAILSAFE
io-config = IODIR OUTPUT OUTPUT
io-config = IOSTD ASI
io-config = TSRATESEL INTTSRATE
io-config = GENREF FALSE
io-config = GENLOCKED FALSE
io-config = FAILSAFE FALSE
feeds = 2
property = REGISTERS_RX 0x1C00
property = REGISTERS_TX 0x1D00
property = REGISTERS_DMA 0x1E00

[cfi]
base = 0x300
command-set = amd
variants = 0x100000 0x200000

[jtag]
kind = 4
design-register = 0xF8

# A MAX6639 fan controller with one fan and a sensor of two temperatures on
# the card's I2C bus.
[max6639 0x5C]
clock-select = 2
rpm = 2400

[temp-sensor 0x98]
degrees = 41 37

# A classic PCIe card that the driver serves as two instances, /dev/Orb1
# (sub-device 0, ports 1 and 2) and /dev/Orb2 (sub-device 1, ports 3 and 4).
[card]
name = orb2178
family = orb
type-number = 2178
sub-type = 0
serial = 4702178000025
firmware-version = 3
firmware-variant = 1
instances = 2
driver-version = 4.28.0.170
pci-ids = 0xD882 0x1A0E 0x1A0E 0x0882
pci-location = 4 0
ref-clock = 54000000
vpd-size = 512
vpd-id = Orb-2178 HD-SDI matrix card
vpd = PN ORB-2178
vpd = SN 4702178000025
vpd = EC Rev 2
vpd = MN 01
property = REF_CLK_SUPPORTS_CNT 1
property = REF_CLK_WIDTH 54
property = DMA_READ_UP_TO_LAST_BYTE 1
property = DMA_MEM_ALIGNMENT 128
property = GENLOCK_ARCH 2
property = PCB_LAST_REV 200
property = PCB_MANUF 1
property = VPD_ID Orb-2178 HD-SDI matrix card
# Firmware in a CFI flash (Intel command set) with two variants and an EPCS
# EEPROM; port 1 has a flash of its own behind the SPI master.
property = PROGRAMMING_ITF 256
property = PROGRAMMING_SEC_ITF 64
property = PROGRAMMING_SUPPORTS_FW_REBOOT 1
table = DVC_FW_VARIANTS 0:1 1:2

[port 1]
sub-device = 0
caps = INPUT OUTPUT SDI HDSDI MATRIX GENREF GENLOCKED
io-config = IODIR INPUT INPUT
io-config = IOSTD HDSDI 1080I50
io-config = GENREF FALSE
property = REGISTERS_RX 0x1000
property = REGISTERS_TX 0x1100
property = REGISTERS_DMA 0x1200
property = PROGRAMMING_ITF 512
property = PROGRAMMING_SEC_ITF 0

[port 2]
sub-device = 0
caps = INPUT OUTPUT SDI HDSDI MATRIX GENLOCKED
io-config = IODIR OUTPUT OUTPUT
io-config = IOSTD HDSDI 1080I50
property = REGISTERS_RX 0x1400
property = REGISTERS_TX 0x1500
property = REGISTERS_DMA 0x1600

[port 3]
sub-device = 1
caps = INPUT OUTPUT SDI HDSDI MATRIX GENREF GENREFSLAVE GENLOCKED
io-config = IODIR INPUT INPUT
io-config = IOSTD HDSDI 1080I50
io-config = GENREF FALSE
property = REGISTERS_RX 0x1000
property = REGISTERS_TX 0x1100
property = REGISTERS_DMA 0x1200

[port 4]
sub-device = 1
caps = INPUT OUTPUT SDI HDSDI MATRIX GENLOCKED
io-config = IODIR OUTPUT OUTPUT
io-config = IOSTD HDSDI 1080I50
property = REGISTERS_RX 0x1400
property = REGISTERS_TX 0x1500
property = REGISTERS_DMA 0x1600

[cfi]
base = 0x300
command-set = intel
variants = 0x100000 0x200000

[epcs]
code = 64

[spimf]
index = 0

# A 1080i50 signal on port 1, a genlock reference and the VCXO's DAC.
[signal 1]
vidstd = 0x014C                            # 1080i50
payload = 0x0185C501                       # SMPTE 352 payload identifier
aspect-ratio = 2                           # 16:9

[genlock]
state = 2
vidstd = 0x014C

[vcxo]
dac = 0x18

# A USB device with an ASI input and an ASI output: /dev/usb/Valmor/Yul0. Its
# two ports share one exclusive-access state; the output feeds the input.
[card]
name = yul245
family = yul
type-number = 245
sub-type = 0
serial = 4700245000031
firmware-version = 4
firmware-variant = 0
driver-version = 4.12.0.46
usb-ids = 0x00F5 0x1A0E                    # device, vendor
usb-address = 5
usb-speed = 2                              # high speed
hardware-revision = 200
vpd-size = 512
vpd-id = Yul-245 ASI input and output
vpd = PN YUL-245
vpd = SN 4700245000031
vpd = EC Rev 2
property = VPD_ID Yul-245 ASI input and output
property = PCB_LAST_REV 200

[port 1]
caps = INPUT ASI
io-config = IODIR INPUT INPUT
io-config = IOSTD ASI
io-config = GENREF FALSE
property = REGISTERS_RX 0x1000

[port 2]
caps = OUTPUT ASI
io-config = IODIR OUTPUT OUTPUT
io-config = IOSTD ASI
io-config = TSRATESEL INTTSRATE
io-config = GENREF FALSE
property = REGISTERS_TX 0x1100
feeds = 1

# The USB modulator built from firmware blocks: /dev/usb/Valmor/Yul1. Its
# sample stream runs through a ring buffer in host memory that the device
# empties at the stream rate while it sends.
[card]
name = yul315
family = yul
type-number = 315
sub-type = 0
serial = 4700315000042
firmware-version = 2
firmware-variant = 3
firmware-build = 17
driver-version = 4.12.0.46
usb-ids = 0x013B 0x1A0E
usb-address = 7
usb-speed = 3                              # super speed
hardware-revision = 100
vpd-size = 512
vpd-id = Yul-315 USB modulator
vpd = PN YUL-315
vpd = SN 4700315000042
vpd = EC Rev 1
temperatures = 43 38
property = VPD_ID Yul-315 USB modulator
property = TEMP_SENS_COUNT 2
property = TEMP_SENS_TYPE 1
property = PCB_LAST_REV 100

[port 1]
caps = OUTPUT MOD ADJLVL ROLLOFF SNR MUTE CW TX_IQ TX_DVBT TX_QAMA INTTSRATE
io-config = IODIR OUTPUT OUTPUT
io-config = IOSTD MOD
io-config = TSRATESEL INTTSRATE
io-config = PWRMODE MODHQ
property = MOD_LEVEL_MAX 0
property = MOD_LEVEL_RANGE 315
property = MOD_LEVEL_STEP_SIZE 5
property = MOD_FREQ_ABSMAX 1100
property = MOD_FREQ_ABSMIN 47
property = MOD_FREQ_MAX 1000
property = MOD_FREQ_MIN 50
property = MOD_SAMPRATE_HW_ABSMAX 80000000
property = MOD_SAMPRATE_HW_ABSMIN 250000
property = MOD_SAMPRATE_HW_MAX 75000000
property = MOD_SAMPRATE_HW_MIN 500000
property = MOD_SAMPRATE_SRC_ABSMAX 80000000
property = MOD_SAMPRATE_SRC_ABSMIN 250000
property = MOD_SAMPRATE_SRC_MAX 75000000
property = MOD_SAMPRATE_SRC_MIN 500000
property = MOD_HW_HAS_AD9789 0
property = MOD_HW_HAS_SEL_INTPOL 0
property = MOD_HW_HAS_PROG_INTPOL 0
property = MOD_HW_HAS_SYMIQ_MAPPING 0
property = MOD_HW_RFPLL 315
property = MOD_HW_SYM_SAMP_GEN 315
property = MOD_HW_SAMP_PACKING 315
property = MOD_LEVEL_HAS_VGA 0
property = MOD_LEVEL_NUM_ATTN 1
table = MOD_ROLLOFF_NONE 0:16383
table = MOD_ROLLOFF_15PCT 0:-150 1:2000 2:16383 3:2000 4:-150
table = MOD_LOWPASS_0_754 0:-80 1:3700 2:16383 3:3700 4:-80
table = MOD_LOWPASS_0_833 0:-96 1:3900 2:16383 3:3900 4:-96
table = MOD_FREQ_COMP 50:0 500:-20 1000:-60

[modulator]
pll-lock-polls = 3
stream-rate = 40000000
)";

// The default card set: the cards above and those of the other families.
const std::string& DefaultCardSet()
{
    // Joined once and then kept for the life of the process; EmuControl::DefaultDescription hands
    // out a pointer into it. The pieces are joined without a separator, so each must end its last
    // line itself.
    static const std::string s_Set =
        std::string(DefaultCards) + EmuDefaultOrbIoCard() + EmuDefaultOrbDemodCard() + EmuDefaultOrbModCards() +
        EmuDefaultOrbSdiCard() +
        EmuKyPcieCard::DefaultDescription() + EmuDefaultKyModCard() + EmuDefaultKyNwCard() +
        EmuDefaultKyDemodCard() + EmuDefaultKySdiCard() + EmuDefaultKyAvIpCard() + EmuDefaultYulHdCard();
    return s_Set;
}

} // namespace

//-----------------------------------------------------------------------------

std::unique_ptr<EmuFeature> EmuCreateFeature(const std::string& kind)
{
    // A linear search over a short table, used while cards are built rather than per request. The
    // caller gets ownership of a new object and must be ready for null when the kind is unknown.
    for (const FeatureInfo& feature : Features)
        if (kind == feature.m_Kind)
            return feature.m_Create();
    return nullptr;
}

// Returns 1 when the path is not for the emulation, which leaves file untouched and takes no lock,
// 0 with file set on success, and -1 with errno set when the path is emulated but cannot be
// opened. The int argument is ignored.
int EmuOpenDeviceFile(const char* path, int, std::shared_ptr<IXpEmuFile>& file)
{
    // The name test alone decides whether the host is asked. A path such as "/dev/Orb40" therefore
    // counts as emulated while the variable is set, even if no card has that number, and fails
    // with ENOENT.
    if (path == nullptr || !InEmulatedNamespace(path) || EmulationDir().empty())
        return 1;
    return EmuHost::Instance().Open(path, file);
}

// The language runs the initialization of a local static once, even when several threads make the
// first call together.
EmuHost& EmuHost::Instance()
{
    // Never destroyed: open files may outlive every static object.
    static EmuHost* s_Host = new EmuHost;
    return *s_Host;
}

// Looks up the card under the mutex but opens it after releasing the mutex. Every failure returns
// -1 with errno set and leaves file as it was.
int EmuHost::Open(const char* path, std::shared_ptr<IXpEmuFile>& file)
{
    std::shared_ptr<EmuCard> card;
    int instance = 0;
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        std::string error;
        // Loads on the first open and again after Reset or a change of directory. The message is
        // dropped here because EnsureLoaded has already printed it to stderr, if it was a new one.
        if (!EnsureLoaded(EmulationDir(), error))
        {
            errno = EIO;
            return -1;
        }
        // Keys are built from the prefix and a plain number, so "/dev/Orb00" passes the name test
        // but is not found as "/dev/Orb0".
        auto it = m_Devices.find(path);
        if (it == m_Devices.end())
        {
            errno = ENOENT;
            return -1;
        }
        // The copied pointer keeps the card alive if another thread calls Reset before the open
        // below is finished.
        card = it->second.first;
        instance = it->second.second;
    }
    std::string error;
    // Called without m_Mutex on purpose: a card may use its type finder, which takes that mutex,
    // and std::mutex cannot be locked twice by one thread.
    std::shared_ptr<EmuOpenFile> opened = card->Open(instance, path, error);
    if (!opened)
    {
        std::fprintf(stderr, "nurvo emulation: %s\n", error.c_str());
        // Set after the message is printed, since fprintf may change errno itself.
        errno = EIO;
        return -1;
    }
    file = opened;
    return 0;
}

// Loads ahead of the first open and hands the reason for a failure to the caller, where Open can
// only report it through errno and stderr.
bool EmuHost::Load(std::string& error)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    std::string dir = EmulationDir();
    if (dir.empty())
    {
        error = std::string(EmuControl::EnvVar) + " is not set";
        return false;
    }
    return EnsureLoaded(dir, error);
}

// Drops the host's references to all cards, so the next Open or Load reads the description again.
// Clearing m_LoadError as well lets an unchanged error be printed once more.
void EmuHost::Reset()
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    m_Loaded = false;
    m_Dir.clear();
    m_LoadError.clear();
    m_Cards.clear();
    m_Devices.clear();
}

// The caller must hold m_Mutex. A successful load is remembered with its directory and costs one
// comparison afterwards; a failed one is not, so each later open tries again and picks up a
// corrected description without a Reset.
bool EmuHost::EnsureLoaded(const std::string& dir, std::string& error)
{
    if (m_Loaded && m_Dir == dir)
        return true;
    // Marked as not loaded before anything is changed, so the old m_Dir cannot make half-built
    // tables look valid after a failure.
    m_Loaded = false;
    m_Cards.clear();
    m_Devices.clear();
    if (!LoadCards(dir, error))
    {
        // LoadCards enters cards and devices as it goes, so an error in the third card leaves the
        // first two registered. They are removed here: a description is served as a whole or not
        // at all.
        m_Cards.clear();
        m_Devices.clear();
        // Say it once per directory and message, not at every open.
        if (error != m_LoadError)
            std::fprintf(stderr, "nurvo emulation: %s\n", error.c_str());
        m_LoadError = error;
        return false;
    }
    m_Dir = dir;
    m_Loaded = true;
    return true;
}

// Runs under m_Mutex, held by Load or Open through EnsureLoaded, and expects empty tables. On
// false, error holds a message and the caller clears what was entered so far.
bool EmuHost::LoadCards(const std::string& dir, std::string& error)
{
    struct stat info;
    // Must be tested before EmuMakeDirs, which creates the directory and would make it look old.
    bool fresh = ::stat(dir.c_str(), &info) != 0;
    if (!EmuMakeDirs(dir, error))
        return false;
    std::string path = dir + "/" + EmuControl::DescriptionFile;
    // A directory that exists without a description also gets the default set. EmuCreateTextFile
    // leaves an existing file alone, so if another process creates it in between, that file is the
    // one read below.
    if (fresh || ::stat(path.c_str(), &info) != 0)
        if (!EmuCreateTextFile(path, DefaultCardSet(), error))
            return false;
    std::string text;
    if (!EmuReadTextFile(path, text))
    {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    std::vector<EmuCardDesc> descs;
    if (!EmuParseDescription(text, descs, error))
    {
        error = path + ": " + error;
        return false;
    }

    // The next free index per prefix. Indexing the map creates a missing entry as 0, so numbering
    // starts there, and cards of one prefix share a single running number.
    std::map<std::string, int> nextIndex;
    for (const EmuCardDesc& desc : descs)
    {
        const EmuEntry* familyEntry = desc.m_Card.Find("family");
        const FamilyInfo* family = nullptr;
        for (const FamilyInfo& info : Families())
            if (familyEntry != nullptr && familyEntry->m_Value == info.m_Name)
                family = &info;
        // Both a missing key and an unknown name end here, because the loop above sets family only
        // for an entry that equals a name in the table.
        if (family == nullptr)
        {
            error = path + ": " + desc.m_Card.Where() + ": unknown or missing \"family\"";
            return false;
        }
        std::shared_ptr<EmuCard> card = family->m_Create();
        // A negative value means that no start index was chosen, and the card then takes the next
        // free number of its prefix.
        int firstIndex = -1;
        // The index is read first, and a failure there skips the card's own Load; either way error
        // already holds the message, which gets the file's path in front.
        if (!desc.m_Card.GetInt("device-index", firstIndex, error) || !card->Load(desc, dir, error))
        {
            error = path + ": " + error;
            return false;
        }
        // Every key and section must have been read by somebody.
        std::vector<const EmuSection*> sections = {&desc.m_Card};
        for (const EmuSection& part : desc.m_Parts)
            sections.push_back(&part);
        // This check has to follow card->Load, as the card and its features mark what they use
        // while loading. It turns a misspelled key or section into an error instead of a silently
        // missing setting.
        for (const EmuSection* section : sections)
        {
            // The card section is exempt from the claim test, since it belongs to the card by
            // definition; only the parts after it must be claimed. Unused keys are looked for in
            // both.
            if (section != &desc.m_Card && !section->m_Claimed)
            {
                error = path + ": " + section->Where() + ": unknown section";
                return false;
            }
            if (const EmuEntry* unused = section->FirstUnused())
            {
                error = path + ": line " + std::to_string(unused->m_Line) + ": unknown key \"" +
                        unused->m_Key + "\" in " + section->Where();
                return false;
            }
        }

        std::string prefix = card->DevicePrefix();
        // A reference into the map, so the increments below carry over to the next card of this
        // prefix. With device-index 5 and two present instances a card gets 5 and 6, and the next
        // card without an index gets 7.
        int& next = nextIndex[prefix];
        if (firstIndex >= 0)
            next = firstIndex;
        for (int instance = 0; instance < card->NumInstances(); ++instance)
        {
            // An absent instance uses up no number, so the device files of the present ones stay
            // consecutive.
            if (!card->InstancePresent(instance))
                continue;
            std::string device = prefix + std::to_string(next++);
            // The index was already advanced, so 49 leaves next at 50 and passes, while 50 leaves
            // 51 and is refused. The second test catches a device-index that leads back onto
            // numbers already given away.
            if (next > MaxDeviceIndex || m_Devices.count(device) != 0)
            {
                error = path + ": " + desc.m_Card.Where() + ": device file " + device + " is taken or beyond " +
                        prefix + std::to_string(MaxDeviceIndex - 1);
                return false;
            }
            // All instances of a card share one card object; the number stored beside it tells
            // them apart.
            m_Devices[device] = std::make_pair(card, instance);
        }
        // Installed only after card->Load, and it must not be called while loading is under way:
        // FindType takes m_Mutex, which the loading thread still holds. The search runs at the
        // time of the call, so it also finds cards that come later in the description. The
        // function captures the host and not a card, so cards do not keep each other alive through
        // it.
        card->SetTypeFinder([this](int typeNumber) { return FindType(typeNumber); });
        m_Cards.push_back(card);
    }
    return true;
}

// Returns the first card of that type in description order, or null. Must not be called with
// m_Mutex held.
std::shared_ptr<EmuCard> EmuHost::FindType(int typeNumber)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    for (const auto& card : m_Cards)
        if (card->TypeNumber() == typeNumber)
            return card;
    return nullptr;
}

// Returns -1 for a path without a device, which includes every path before the first successful
// load, as this does not load the cards. Otherwise the result is that of the card's PostEvent.
int EmuHost::InjectEvent(const std::string& path, const EmuEvent& event)
{
    std::shared_ptr<EmuCard> card;
    int instance = 0;
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        auto it = m_Devices.find(path);
        if (it == m_Devices.end())
            return -1;
        card = it->second.first;
        instance = it->second.second;
    }
    // Posted after the mutex is released, so the card's handling of the event may come back to the
    // host.
    return card->PostEvent(instance, event);
}

std::shared_ptr<EmuCard> EmuHost::CardOf(const std::string& path)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    auto it = m_Devices.find(path);
    return it == m_Devices.end() ? nullptr : it->second.first;
}

// Unlike Open and InjectEvent, this calls the card with m_Mutex held, so the card's RegisterWindow
// must not use the type finder or any other host function that takes the mutex.
std::shared_ptr<EmuRegisterWindow> EmuHost::RegisterWindow(const std::string& path)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    auto it = m_Devices.find(path);
    return it == m_Devices.end() ? nullptr : it->second.first->RegisterWindow(it->second.second);
}

// An empty function removes the tap. The tap is held through a shared pointer, so replacing it
// does not destroy one that another thread is still running; that call may therefore end after
// SetTap has returned.
void EmuHost::SetTap(EmuControl::Tap tap)
{
    std::lock_guard<std::mutex> guard(m_TapMutex);
    m_Tap = tap ? std::make_shared<EmuControl::Tap>(std::move(tap)) : nullptr;
}

// Returns false, with result untouched, when no tap is set; otherwise it passes on the tap's own
// answer.
bool EmuHost::RunTap(const std::string& path, unsigned long code, void* argument, int& result)
{
    std::shared_ptr<EmuControl::Tap> tap;
    {
        std::lock_guard<std::mutex> guard(m_TapMutex);
        // Only the pointer is copied under the lock. The tap runs without it, so it may take its
        // time, run in several threads at once or call SetTap itself.
        tap = m_Tap;
    }
    if (!tap)
        return false;
    // The request borrows the path's characters, so a tap that wants the path after it returns
    // must copy it.
    EmuControl::Request request = {path.c_str(), code, argument};
    return (*tap)(request, result);
}

//-----------------------------------------------------------------------------
// EmuControl

const char* EmuControl::DefaultDescription()
{
    // The pointer stays valid for the life of the process, because the string behind it is a
    // static that is not changed again.
    return DefaultCardSet().c_str();
}

void EmuControl::Reset()
{
    EmuHost::Instance().Reset();
}

bool EmuControl::Load(std::string& error)
{
    return EmuHost::Instance().Load(error);
}

int EmuControl::InjectEvent(const char* devicePath, uint32_t type, int32_t value, uint32_t value2)
{
    EmuEvent event;
    event.m_Type = type;
    event.m_Value = value;
    event.m_Value2 = value2;
    return EmuHost::Instance().InjectEvent(devicePath == nullptr ? "" : devicePath, event);
}

namespace {

// A null path is looked up as an empty one, which matches no device because every key starts with
// a prefix. The result is null for such a path and for any other without a loaded device.
std::shared_ptr<EmuRegisterWindow> WindowOf(const char* devicePath)
{
    return EmuHost::Instance().RegisterWindow(devicePath == nullptr ? "" : devicePath);
}

} // namespace

// False means that there is no register window behind the path, and writes is left as it was. An
// empty list with true means that the window had nothing to hand over.
bool EmuControl::TakeRegisterWrites(const char* devicePath, uint32_t offset, std::vector<uint32_t>& writes)
{
    std::shared_ptr<EmuRegisterWindow> window = WindowOf(devicePath);
    if (!window)
        return false;
    writes = window->TakeWrites(offset);
    return true;
}

bool EmuControl::JournalRegisterWrites(const char* devicePath, bool on)
{
    std::shared_ptr<EmuRegisterWindow> window = WindowOf(devicePath);
    if (!window)
        return false;
    window->JournalWrites(on);
    return true;
}

bool EmuControl::TakeRegisterJournal(const char* devicePath, std::vector<std::pair<uint32_t, uint32_t>>& writes)
{
    std::shared_ptr<EmuRegisterWindow> window = WindowOf(devicePath);
    if (!window)
        return false;
    writes = window->TakeJournal();
    return true;
}

bool EmuControl::PeekRegister(const char* devicePath, uint32_t offset, uint32_t& value)
{
    std::shared_ptr<EmuRegisterWindow> window = WindowOf(devicePath);
    if (!window)
        return false;
    value = window->Peek(offset);
    return true;
}

// Works for cards of the "kypcie" class only; for another class the cast gives null and the call
// returns false. Ports count from 1 here and streams from 0, so port 1 is Stream(0).
bool EmuControl::SetTestTopRate(const char* devicePath, int port, int64_t bytesPerSecond)
{
    std::shared_ptr<EmuKyPcieCard> card =
        std::dynamic_pointer_cast<EmuKyPcieCard>(EmuHost::Instance().CardOf(devicePath == nullptr ? "" : devicePath));
    if (!card || port < 1 || port > card->PortCount())
        return false;
    EmuKyStream& stream = card->Stream(port - 1);
    std::lock_guard<std::mutex> guard(stream.m_Mutex);
    // Zero and negative rates are all stored as -1, so the field holds either a positive rate or
    // -1.
    stream.m_TestTopRate = bytesPerSecond > 0 ? bytesPerSecond : -1;
    // The new limit is stored first and the stream is then paced anew under the same lock, so a
    // stream already in this mode follows the change at once instead of at its next start.
    if (stream.m_TestMode == 2)
        stream.Repace(stream.TestRate(), std::chrono::steady_clock::now());
    return true;
}

bool EmuControl::InjectKySyncLoss(const char* devicePath, int port, int64_t bytes)
{
    std::shared_ptr<EmuKyPcieCard> card =
        std::dynamic_pointer_cast<EmuKyPcieCard>(EmuHost::Instance().CardOf(devicePath == nullptr ? "" : devicePath));
    if (!card || port < 1 || port > card->PortCount() || bytes < 0)
        return false;
    // Amounts add up over calls: 188 and then 376 add 564 bytes in total. Zero is accepted and
    // changes nothing, while a negative amount was refused above.
    card->Stream(port - 1).m_SyncLossBytes += bytes;
    return true;
}

bool EmuControl::SetVideoClock(const char* devicePath, const std::string& clock)
{
    std::shared_ptr<EmuCard> card = EmuHost::Instance().CardOf(devicePath == nullptr ? "" : devicePath);
    // An unknown path gives false without a call; otherwise the card decides whether it accepts
    // the clock.
    return card && card->SetVideoClock(clock);
}

namespace {

// Null when the path has no loaded device or its card has no such feature. The three functions
// below turn that into false.
EmuOrbSdiMatrix* MatrixOf(const char* devicePath)
{
    std::shared_ptr<EmuCard> card = EmuHost::Instance().CardOf(devicePath == nullptr ? "" : devicePath);
    return card ? card->FeatureOf<EmuOrbSdiMatrix>() : nullptr;
}

} // namespace

bool EmuControl::SetSdiLoopConnected(const char* devicePath, int output, bool connected)
{
    EmuOrbSdiMatrix* matrix = MatrixOf(devicePath);
    return matrix != nullptr && matrix->SetLoopConnected(output, connected);
}

bool EmuControl::SetSdiStampSkew(const char* devicePath, int port, int64_t ticks)
{
    EmuOrbSdiMatrix* matrix = MatrixOf(devicePath);
    return matrix != nullptr && matrix->SetStampSkew(port, ticks);
}

// When there is no matrix the function returns false before played is touched.
bool EmuControl::GetSdiPlayedFrames(const char* devicePath, int port,
                                    std::vector<std::pair<int64_t, int64_t>>& played)
{
    EmuOrbSdiMatrix* matrix = MatrixOf(devicePath);
    return matrix != nullptr && matrix->PlayedFrames(port, played);
}

void EmuControl::SetRequestTap(Tap tap)
{
    EmuHost::Instance().SetTap(std::move(tap));
}
