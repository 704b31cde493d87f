/*
 * Holds one receiver statistic: an identifier, up to four extra identifiers, a result code and a
 * value that is a bool, a double, an int or a pointer to a record. A constant table maps an
 * identifier to its kind, name and description, and a macro list maps a record kind to its class
 * and XML element. That list is expanded into the code that deletes, copies, reads, writes and
 * accesses records, so these places stay in step. The object owns its record: copies are deep, and
 * Cleanup deletes it. SetId or FromXml fixes the kind before a value can be stored.
 */
#include "Demodulation/DemodXml.h"

#include <new>

using namespace DemodXml;

// Takes each text once and pastes L in front for the wide copy, so the arguments must be plain
// string literals.
#define NURVO_STAT_ROW(id, kind, name, desc) {id, kind, name, L##name, desc, L##desc}

// The second column is the value kind that SetId copies into m_ValueType, so the numbers must
// agree with the STAT_VT_ constants the switches compare against. Kinds do not follow the order of
// the identifiers: 776 has kind 13 and 777 has kind 12. The row with identifier 0 ends the table
// for Lookup and must stay last, since rows after it would never be found. The array size counts
// that row as well.
const KyStatName DemodControlNames[79] = {
    NURVO_STAT_ROW(1, 3, "Agc1", "First Agc value"),
    NURVO_STAT_ROW(2, 3, "Agc2", "Second Agc value"),
    NURVO_STAT_ROW(3, 3, "BadPckCnt", "Bad packet count"),
    NURVO_STAT_ROW(5, 3, "RfLvlChan", "Rf level channel"),
    NURVO_STAT_ROW(6, 3, "RfLvlNarrow", "Rf level narrowband"),
    NURVO_STAT_ROW(7, 3, "RfLvlUncalib", "Rf Level uncalibrated (dBmv)"),
    NURVO_STAT_ROW(8, 3, "RS", "Reed Solomon error count"),
    NURVO_STAT_ROW(9, 3, "TempTuner", "Temperature tuner"),
    NURVO_STAT_ROW(10, 3, "RelockCnt", "Receiver re-lock count"),
    NURVO_STAT_ROW(11, 3, "T2miOvfs", "T2-MI overflow count"),
    NURVO_STAT_ROW(12, 3, "T2L1PreErrCnt", "DVB-T2 L1-Pre error count"),
    NURVO_STAT_ROW(13, 3, "T2L1PostErrCnt", "DVB-T2 L1-Post error count"),
    NURVO_STAT_ROW(14, 3, "C2L1HdrErrCnt", "DVB-C2 L1 preamble header count"),
    NURVO_STAT_ROW(15, 3, "C2L1Part2ErrCnt", "DVB-C2 L1-Part 2 error count"),
    NURVO_STAT_ROW(16, 3, "C2DSliceDiscCnt", "DVB-C2 Data slice discontinuity count"),
    NURVO_STAT_ROW(21, 3, "RfLvlChanQs", "Rf level channel (Quick-scan)"),
    NURVO_STAT_ROW(22, 3, "RfLvlNarrowQs", "Rf level narrowband (Quick-scan)"),
    NURVO_STAT_ROW(23, 3, "TempEncoder", "Temperature encoder"),
    NURVO_STAT_ROW(24, 3, "VideoStatus", "Input video status"),
    NURVO_STAT_ROW(25, 3, "VidFramesCapt", "Video frames captured"),
    NURVO_STAT_ROW(26, 3, "VidFramesEnc", "Video frames encoded"),
    NURVO_STAT_ROW(27, 3, "VidBytesEnc", "Video bytes encoded"),
    NURVO_STAT_ROW(28, 3, "AudSamplesEnc", "Audio samples encoded"),
    NURVO_STAT_ROW(29, 3, "AudFramesEnc", "Audio frames encoded"),
    NURVO_STAT_ROW(30, 3, "MuxNumBytes", "Number of bytes muxed"),
    NURVO_STAT_ROW(31, 3, "Atsc3L1BErrCnt", "ATSC 3.0 L1-Basic CRC error count"),
    NURVO_STAT_ROW(32, 3, "Atsc3L1DErrCnt", "ATSC 3.0 L1-Detail CRC error count"),
    NURVO_STAT_ROW(33, 3, "LockPerc", "Lock percentage"),
    NURVO_STAT_ROW(34, 3, "MerPlHeaders", "MER DVBS2 Pl headers"),
    NURVO_STAT_ROW(256, 2, "BerPostBCH", "Post-BCH bit error rate"),
    NURVO_STAT_ROW(257, 2, "BerPostLDPC", "Post-LDPC bit error rate"),
    NURVO_STAT_ROW(258, 2, "BerPostVit", "Post-Viterbi bit error rate"),
    NURVO_STAT_ROW(259, 2, "BerPreRS", "Pre-Reed Solomon bit error rate"),
    NURVO_STAT_ROW(260, 2, "BerPreVit", "Pre-Viterbi bit error rate"),
    NURVO_STAT_ROW(261, 3, "CNR", "Carrier to noise ratio"),
    NURVO_STAT_ROW(262, 3, "MER", "Modulation error ratio"),
    NURVO_STAT_ROW(263, 3, "SNR", "Signal to noise ratio"),
    NURVO_STAT_ROW(264, 2, "PER", "Packet error rate"),
    NURVO_STAT_ROW(266, 3, "RfLvlUncalibDbm", "Rf Level uncalibrated (dBm)"),
    NURVO_STAT_ROW(267, 2, "FreqShift", "Frequency shift Hz"),
    NURVO_STAT_ROW(268, 2, "SampRateOffset", "Sample rate offset (ppm)"),
    NURVO_STAT_ROW(269, 2, "BerPreBCH", "Pre-BCH bit error rate"),
    NURVO_STAT_ROW(270, 2, "BerPreLDPC", "Pre-LDPC bit error rate"),
    NURVO_STAT_ROW(271, 3, "LinkMargin", "Link margin"),
    NURVO_STAT_ROW(272, 3, "Es/N0", "Es/N0"),
    NURVO_STAT_ROW(273, 3, "Eb/N0", "Eb/N0"),
    NURVO_STAT_ROW(274, 2, "OccupiedBandwidth", "Occupied Bandwidth"),
    NURVO_STAT_ROW(275, 2, "RollOffFactor", "Roll-off factor"),
    NURVO_STAT_ROW(276, 3, "SyntaxErrCnt", "SDI bitstream syntax error count"),
    NURVO_STAT_ROW(277, 3, "OverflowErrCnt", "SDI kernel<>api overflow count"),
    NURVO_STAT_ROW(278, 2, "FerPostBCH", "Post-BCH frame error rate"),
    NURVO_STAT_ROW(279, 2, "FerPostLDPC", "Post-LDPC frame error rate"),
    NURVO_STAT_ROW(512, 1, "Lock", "General Lock"),
    NURVO_STAT_ROW(513, 1, "CarrierLock", "Carrier lock"),
    NURVO_STAT_ROW(514, 1, "FECLock", "FEC lock"),
    NURVO_STAT_ROW(515, 1, "PacketLock", "Packet lock"),
    NURVO_STAT_ROW(516, 1, "VitLock", "Viterbi lock"),
    NURVO_STAT_ROW(517, 1, "SpectrumInv", "Spectrum inverted"),
    NURVO_STAT_ROW(518, 1, "PlHeaderLock", "PL Header Lock"),
    NURVO_STAT_ROW(519, 1, "StreamLock", "Stream Locked"),
    NURVO_STAT_ROW(768, 4, "C2L1Part2", "DVB-C2 Layer-1 part2 data"),
    NURVO_STAT_ROW(769, 5, "DVBC2-PlpSigData", "DVB-C2 Layer-1 PLP signalling data"),
    NURVO_STAT_ROW(770, 6, "T2L1Data", "DVB-T2 Layer-1 data"),
    NURVO_STAT_ROW(771, 7, "ISDBT-PARS", "ISDB-T Parameter data"),
    NURVO_STAT_ROW(772, 8, "LdpcStats", "LDPC statistics"),
    NURVO_STAT_ROW(773, 9, "MaData", "Mode adaptation layer data"),
    NURVO_STAT_ROW(774, 10, "MaStats", "Mode adaptation layer statistics"),
    NURVO_STAT_ROW(775, 11, "PlpNumBlocks", "Number of FEC blocks info"),
    NURVO_STAT_ROW(776, 13, "DAB-Ensemble", "DAB Ensemble information"),
    NURVO_STAT_ROW(777, 12, "VitStats", "Viterbi decoder statistics"),
    NURVO_STAT_ROW(778, 14, "RsStats", "Reed-Solomon decoder statistics"),
    NURVO_STAT_ROW(779, 15, "TPS", "DVB-T TPS information"),
    NURVO_STAT_ROW(780, 16, "DAB-TII", "DAB transmitter identifiation information"),
    NURVO_STAT_ROW(781, 17, "A3L1Data", "ATSC 3.0 Layer-1 data"),
    NURVO_STAT_ROW(782, 18, "T2-TXID", "DVB-T2 transmitter identifiation information"),
    NURVO_STAT_ROW(783, 19, "A3TxIdInfo", "ATSC 3.0 transmitter identification information"),
    NURVO_STAT_ROW(784, 20, "DVBS2-Isi", "DVB-S2 Isi identifiers"),
    NURVO_STAT_ROW(785, 21, "S2IsiSig", "DVB-S2 Isi signal data"),
    NURVO_STAT_ROW(0, 0, "Undef.", "Undefined"),
};

#undef NURVO_STAT_ROW

namespace {

const KyStatName* Lookup(int id)
{
    // A linear search that stops at the row with identifier 0. Looking up 262 returns the "MER"
    // row, while 265, which has no row, and 0 itself both return null.
    for (const KyStatName* row = DemodControlNames; row->m_StatisticId != 0; row++)
        if (row->m_StatisticId == id)
            return row;
    return nullptr;
}

// The record kinds: kind, record class, child element name of the XML form
// (none for kinds without one).
#define NURVO_STAT_RECORDS(X)                                                                    \
    X(STAT_VT_DVBC2_L1P2, KyDvbC2DemodL1Part2Data, L"c2l1p2")                                   \
    X(STAT_VT_DVBC2_PLPSIG, KyDvbC2DemodL1PlpSigData, L"c2psd")                                 \
    X(STAT_VT_DVBT2_L1, KyDvbT2DemodL1Data, L"t2datal1")                                        \
    X(STAT_VT_ISDBT_PARS, KyIsdbtParamsData, L"isdbtpars")                                      \
    X(STAT_VT_LDPC_STATS, KyDemodLdpcStats, nullptr)                                            \
    X(STAT_VT_MA_DATA, KyDemodMaLayerData, L"t2c2madata")                                       \
    X(STAT_VT_MA_STATS, KyDemodMaLayerStats, nullptr)                                           \
    X(STAT_VT_PLP_BLOCKS, KyDemodPlpBlocks, L"t2plpblocks")                                     \
    X(STAT_VT_VIT_STATS, KyVitDecStats, nullptr)                                                \
    X(STAT_VT_DAB_ENSEMBLE, KyDabEnsembleInfo, nullptr)                                         \
    X(STAT_VT_RS_STATS, KyRsDecStats, nullptr)                                                  \
    X(STAT_VT_DVBT_TPS, KyDvbTTpsInfo, L"ttpsinfo")                                             \
    X(STAT_VT_DAB_TXID, KyDabTransmitterIdInfo, nullptr)                                        \
    X(STAT_VT_ATSC3_L1, KyAtsc3DemodL1Data, L"atsc3l1")                                         \
    X(STAT_VT_DVBT2_TXID, KyDvbT2TransmitterIdInfo, nullptr)                                    \
    X(STAT_VT_ATSC3_TXID, KyAtsc3TxIdInfo, nullptr)                                             \
    X(STAT_VT_DVBS2_ISI, KyDvbS2Isi, L"s2Isi")                                                  \
    X(STAT_VT_DVBS2_ISISIG, KyDvbS2IsiSigData, L"s2isidata")

bool IsRecordKind(int kind)
{
    // A range test, so it holds as long as the record kinds are numbered without a gap between
    // these two constants. A new record kind must fall inside the range and also get a row in
    // NURVO_STAT_RECORDS. Without the row its record would be neither copied nor deleted.
    return kind >= STAT_VT_DVBC2_L1P2 && kind <= STAT_VT_DVBS2_ISISIG;
}

void DeleteRecord(int kind, void* record)
{
    switch (kind)
    {
// The pointer is stored as void*, so it must be cast back to its real class for the right
// destructor to run. A null record is harmless, since deleting null does nothing.
#define X(k, T, n) case k: delete static_cast<T*>(record); break;
        NURVO_STAT_RECORDS(X)
#undef X
    default: break;
    }
}

void* CopyRecord(int kind, const void* record)
{
    switch (kind)
    {
// Makes a new object with the copy constructor of the class, and the caller becomes its owner. The
// record is dereferenced, so it must not be null; operator= tests that beforehand.
#define X(k, T, n) case k: return new T(*static_cast<const T*>(record));
        NURVO_STAT_RECORDS(X)
#undef X
    default: return nullptr;
    }
}

// Kinds whose XML form is refused: not supported, or of an invalid type.
NURVO_RESULT XmlRefusal(int kind, bool reading)
{
    // The kinds named here are exactly those with a null element name in NURVO_STAT_RECORDS, and
    // the two have to be changed together. A kind without a name that was not refused here would
    // make FromXml search for a null element name.
    switch (kind)
    {
    case STAT_VT_LDPC_STATS: case STAT_VT_MA_STATS: case STAT_VT_ATSC3_TXID:
        return NURVO_E_NOT_SUPPORTED;
    case STAT_VT_VIT_STATS: case STAT_VT_DAB_ENSEMBLE: case STAT_VT_RS_STATS:
        // For these three kinds the code depends on the direction: reading reports an unsupported
        // operation, writing an invalid type.
        return reading ? NURVO_E_NOT_SUPPORTED : NURVO_E_INVALID_TYPE;
    case STAT_VT_DAB_TXID: case STAT_VT_DVBT2_TXID:
        return NURVO_E_INVALID_TYPE;
    default:
        // Kinds outside the known range are invalid. Undefined, scalar and the remaining record
        // kinds pass.
        return kind < 0 || kind > STAT_VT_DVBS2_ISISIG ? NURVO_E_INVALID_TYPE : NURVO_OK;
    }
}

const wchar_t* ChildName(int kind)
{
    // The name returned must equal the root element that the record's own ToXml writes, for
    // example "t2datal1" for kind 6, because the record's FromXml looks for that element again in
    // the extracted text.
    switch (kind)
    {
#define X(k, T, n) case k: return n;
        NURVO_STAT_RECORDS(X)
#undef X
    default: return nullptr;
    }
}

// The XML form of a record kind that has one; kinds without one never
// reach these.
template <class T>
auto XmlOf(T* record, std::wstring& text) -> decltype(record->ToXml(text), void())
{
    record->ToXml(text);
}
// Chosen when the class has no suitable ToXml: the template above then drops out of overload
// resolution and the pointer converts to const void*. This lets the macro list be expanded for
// classes without an XML form too. Where both fit, the template wins as the exact match.
void XmlOf(const void*, std::wstring&) {}

// Selected by the same mechanism as XmlOf: it takes part just for classes whose FromXml accepts
// the text.
template <class T>
auto ReadOf(T* record, const std::wstring& text) -> decltype(record->FromXml(text))
{
    return record->FromXml(text);
}
NURVO_RESULT ReadOf(const void*, const std::wstring&)
{
    return NURVO_E_NOT_SUPPORTED;
}

// Creates a default record of a kind and reads it from `text`.
NURVO_RESULT ReadRecord(int kind, const std::wstring& text, void*& record)
{
    switch (kind)
    {
// The new object is handed to the caller's pointer before it is read. If the read fails, the
// statistic therefore already owns the record, and its next Cleanup deletes it. This needs
// m_ValueType to be set to the same kind beforehand, as FromXml does.
#define X(k, T, n)                                                                               \
    case k:                                                                                      \
    {                                                                                            \
        T* r = new T();                                                                          \
        record = r;                                                                              \
        return ReadOf(r, text);                                                                  \
    }
        NURVO_STAT_RECORDS(X)
#undef X
    default: return NURVO_E_INVALID_TYPE;
    }
}

// Writes the owned record of a record kind as a sub-document.
std::wstring RecordXml(int kind, void* record)
{
    // Stays empty for a kind that has no row or whose class has no ToXml.
    std::wstring text;
    switch (kind)
    {
#define X(k, T, n) case k: XmlOf(static_cast<T*>(record), text); break;
        NURVO_STAT_RECORDS(X)
#undef X
    default: break;
    }
    return text;
}

} // namespace

//-----------------------------------------------------------------------------

KyStatistic::KyStatistic()
    : m_NurvoResult(NURVO_OK), m_StatisticId(0), m_IdXtra{-1, -1, -1, -1},
      m_ValueType(STAT_VT_UNDEFINED), m_pValue(nullptr)
{
}

// Delegates to the default constructor first, because SetId begins with Cleanup, which reads
// m_ValueType to decide whether there is a record to delete. The result of SetId is dropped, so an
// unknown identifier yields an empty statistic.
KyStatistic::KyStatistic(int statisticId) : KyStatistic()
{
    SetId(statisticId);
}

// The delegation matters here too: the assignment cleans up the target first and needs a defined
// kind and pointer.
KyStatistic::KyStatistic(const KyStatistic& other) : KyStatistic()
{
    *this = other;
}

KyStatistic& KyStatistic::operator=(const KyStatistic& other)
{
    // On self-assignment, Cleanup would delete the very record that is about to be copied.
    if (this == &other)
        return *this;
    Cleanup();
    m_NurvoResult = other.m_NurvoResult;
    m_StatisticId = other.m_StatisticId;
    for (int i = 0; i < 4; i++)
        m_IdXtra[i] = other.m_IdXtra[i];
    // The kind is set before the value, as it selects the member to copy and later tells Cleanup
    // how to delete the record.
    m_ValueType = other.m_ValueType;
    switch (m_ValueType)
    {
    case STAT_VT_BOOL: m_ValueBool = other.m_ValueBool; break;
    case STAT_VT_DOUBLE: m_ValueDouble = other.m_ValueDouble; break;
    case STAT_VT_INT: m_ValueInt = other.m_ValueInt; break;
    default:
        // Gives the target a record of its own, so the two statistics can be changed and destroyed
        // independently. A record kind whose record was never set copies as null.
        m_pValue = IsRecordKind(m_ValueType) && other.m_pValue != nullptr
                       ? CopyRecord(m_ValueType, other.m_pValue)
                       : nullptr;
        break;
    }
    return *this;
}

KyStatistic::~KyStatistic()
{
    Cleanup();
}

void KyStatistic::Cleanup()
{
    // Must run before the kind is reset below, since the kind tells which class to delete. For
    // scalar kinds the pointer is not looked at.
    if (IsRecordKind(m_ValueType))
        DeleteRecord(m_ValueType, m_pValue);
    m_NurvoResult = NURVO_OK;
    m_ValueType = STAT_VT_UNDEFINED;
    m_StatisticId = 0;
    // The value -1 marks an unused extra identifier, as in the constructors.
    for (int& x : m_IdXtra)
        x = -1;
    m_pValue = nullptr;
}

NURVO_RESULT KyStatistic::SetId(int statisticId)
{
    // Frees any old record and resets the extra identifiers, so pointers obtained earlier from
    // GetValue become invalid and the extra identifiers have to be set after this call. An unknown
    // identifier leaves the statistic empty.
    Cleanup();
    const KyStatName* row = Lookup(statisticId);
    if (row == nullptr)
        return NURVO_E_NOT_FOUND;
    m_StatisticId = statisticId;
    m_ValueType = row->m_ValueType;
    // Scalars start at zero or false, so GetValue works right after SetId.
    switch (m_ValueType)
    {
    case STAT_VT_BOOL: m_ValueBool = false; break;
    case STAT_VT_DOUBLE: m_ValueDouble = 0.0; break;
    case STAT_VT_INT: m_ValueInt = 0; break;
    // Record kinds start without a record. GetValue then hands out a null pointer, and the first
    // SetValue allocates the record; later calls assign into the existing one, so its address
    // stays the same.
    default: m_pValue = nullptr; break;
    }
    return NURVO_OK;
}

NURVO_RESULT KyStatistic::GetName(const char*& name, const char*& description) const
{
    // An empty statistic has identifier 0, which Lookup never returns, so asking for its name
    // fails and leaves both output pointers unchanged.
    const KyStatName* row = Lookup(m_StatisticId);
    if (row == nullptr)
        return NURVO_E_INTERNAL;
    name = row->m_pName;
    description = row->m_pDescription;
    return NURVO_OK;
}

NURVO_RESULT KyStatistic::GetName(const wchar_t*& name, const wchar_t*& description) const
{
    const KyStatName* row = Lookup(m_StatisticId);
    if (row == nullptr)
        return NURVO_E_INTERNAL;
    name = row->m_pNameW;
    description = row->m_pDescriptionW;
    return NURVO_OK;
}

// Generates a getter and a setter for one scalar kind. The getter returns the stored result code
// after it has written the value, so a caller can get a value together with an error code. A kind
// mismatch in the setter is also stored as that result, whereas a mismatch in the getter is just
// returned.
#define NURVO_STAT_SCALAR(T, kind, member)                                                       \
    NURVO_RESULT KyStatistic::GetValue(T& value) const                                           \
    {                                                                                            \
        if (m_ValueType != kind)                                                                 \
            return NURVO_E_INVALID_TYPE;                                                         \
        value = member;                                                                          \
        return m_NurvoResult;                                                                    \
    }                                                                                            \
    NURVO_RESULT KyStatistic::SetValue(T value)                                                  \
    {                                                                                            \
        if (m_ValueType != kind)                                                                 \
            return m_NurvoResult = NURVO_E_INVALID_TYPE;                                         \
        member = value;                                                                          \
        return NURVO_OK;                                                                         \
    }
// The kinds must match exactly, without the int to double conversion that KyPar offers. For "PER",
// a double, SetValue(1) picks the int overload and returns NURVO_E_INVALID_TYPE, while
// SetValue(1.0) is stored.
NURVO_STAT_SCALAR(bool, STAT_VT_BOOL, m_ValueBool)
NURVO_STAT_SCALAR(double, STAT_VT_DOUBLE, m_ValueDouble)
NURVO_STAT_SCALAR(int, STAT_VT_INT, m_ValueInt)
#undef NURVO_STAT_SCALAR

#define X(kind, T, n)                                                                            \
    NURVO_RESULT KyStatistic::GetValue(T*& value) const                                          \
    {                                                                                            \
        if (m_ValueType != kind)                                                                 \
            return NURVO_E_INVALID_TYPE;                                                         \
        value = static_cast<T*>(m_pValue);                                                       \
        return m_NurvoResult;                                                                    \
    }                                                                                            \
    NURVO_RESULT KyStatistic::SetValue(const T& value)                                           \
    {                                                                                            \
        if (m_ValueType != kind)                                                                 \
            return m_NurvoResult = NURVO_E_INVALID_TYPE;                                         \
        if (m_pValue == nullptr)                                                                 \
            m_pValue = new T(value);                                                             \
        else                                                                                     \
            *static_cast<T*>(m_pValue) = value;                                                  \
        return NURVO_OK;                                                                         \
    }
NURVO_STAT_RECORDS(X)
#undef X

//-----------------------------------------------------------------------------
// XML form

NURVO_RESULT KyStatistic::ToXml(std::wstring& out)
{
    // Tested before anything is built, so a refused kind leaves the output string untouched.
    NURVO_RESULT refusal = XmlRefusal(m_ValueType, false);
    if (refusal != NURVO_OK)
        return refusal;
    Markup xml;
    xml.AddElem(L"kystat");
    xml.SetAttrib(L"res", Uint(m_NurvoResult));
    xml.SetAttrib(L"sid", Int(m_StatisticId));
    xml.SetAttrib(L"xid0", Int(m_IdXtra[0]));
    xml.SetAttrib(L"xid1", Int(m_IdXtra[1]));
    xml.SetAttrib(L"xid2", Int(m_IdXtra[2]));
    xml.SetAttrib(L"xid3", Int(m_IdXtra[3]));
    // FromXml needs the kind to choose how to read the value, as it does not look up the
    // identifier in the table.
    xml.SetAttrib(L"vt", Int(m_ValueType));
    switch (m_ValueType)
    {
    case STAT_VT_BOOL: xml.SetAttrib(L"bl", Bool(m_ValueBool)); break;
    case STAT_VT_DOUBLE: xml.SetAttrib(L"dbl", Double(m_ValueDouble)); break;
    case STAT_VT_INT: xml.SetAttrib(L"int", Int(m_ValueInt)); break;
    default:
        // A record kind without a record is written as a bare element with no child. FromXml
        // accepts that form, so the missing record survives a round trip.
        if (IsRecordKind(m_ValueType) && m_pValue != nullptr)
            xml.AddChildSubDoc(RecordXml(m_ValueType, m_pValue));
        break;
    }
    out = xml.GetDoc();
    return NURVO_OK;
}

NURVO_RESULT KyStatistic::FromXml(const std::wstring& text)
{
    // Releases the old record before parsing, so a failed read does not bring back the earlier
    // value.
    Cleanup();
    Markup xml;
    uint32_t result = 0;
    if (!LoadAndFind(xml, text, L"kystat") || !ReadUint(xml, L"res", result))
        return NURVO_E_INTERNAL;
    // Restores the result code that was stored with the statistic. It is separate from the code
    // this method returns, which tells whether the parsing worked.
    m_NurvoResult = result;
    int kind = 0;
    if (!ReadInt(xml, L"sid", m_StatisticId) || !ReadInt(xml, L"xid0", m_IdXtra[0])
        || !ReadInt(xml, L"xid1", m_IdXtra[1]) || !ReadInt(xml, L"xid2", m_IdXtra[2])
        || !ReadInt(xml, L"xid3", m_IdXtra[3]) || !ReadInt(xml, L"vt", kind))
        return NURVO_E_INTERNAL;
    // Set before any record is created, so that Cleanup can delete the record with the right class
    // even if reading it fails. An unknown kind is stored as well, but is then refused below.
    m_ValueType = kind;
    switch (kind)
    {
    case STAT_VT_UNDEFINED: return NURVO_OK;
    // Scalars are attributes of the "kystat" element itself, so they are read before stepping into
    // it.
    case STAT_VT_BOOL: return ReadBool(xml, L"bl", m_ValueBool) ? NURVO_OK : NURVO_E_INTERNAL;
    case STAT_VT_DOUBLE:
        return ReadDouble(xml, L"dbl", m_ValueDouble) ? NURVO_OK : NURVO_E_INTERNAL;
    case STAT_VT_INT: return ReadInt(xml, L"int", m_ValueInt) ? NURVO_OK : NURVO_E_INTERNAL;
    default: break;
    }
    // Filters out kinds without an XML form, which guarantees that ChildName below returns a real
    // name.
    NURVO_RESULT refusal = XmlRefusal(kind, true);
    if (refusal != NURVO_OK)
        return refusal;
    xml.IntoElem();
    // A missing child means that the statistic had no record: the pointer stays null and the read
    // succeeds.
    if (!xml.FindElem(ChildName(kind)))
        return NURVO_OK;
    // Passes the child element on as a document of its own, which the record's FromXml parses from
    // the root. For statistic 770, with kind 6, that is the "t2datal1" element, read into a new
    // KyDvbT2DemodL1Data.
    NURVO_RESULT r = ReadRecord(kind, xml.ElemSubDoc(), m_pValue);
    // Codes from 0x1000 upwards are errors and go to the caller unchanged; anything lower is
    // reported as plain NURVO_OK.
    return r >= 0x1000 ? r : NURVO_OK;
}

NURVO_RESULT KyStatistic::ToXml(KyStatistic* stats, int count, std::wstring& xml)
{
    // No statistics is a valid case that gives an empty string, not an error.
    if (stats == nullptr || count < 1)
    {
        xml.clear();
        return NURVO_OK;
    }
    return JoinDocs(stats, stats + count, xml);
}

NURVO_RESULT KyStatistic::FromXml(const std::wstring& text, KyStatistic*& stats, int& count)
{
    // Looks for the same element name that the single ToXml writes for a statistic.
    return ReadArray(text, L"kystat", stats, count, false, false);
}
