// Packet-stream (PS) records of a demodulator-interface block: a 12-byte
// header (0x48, type, time of day, flags, payload length - 1) and a payload.
// The converter finds and keeps record alignment, measures the bit rate and
// writes the TS packets of the type-2 records shaped by the receive mode,
// with the overflow (2) and sync-error (4) flags.
#ifndef NURVO_DEMODULATION_PSFMTCONVERTER_H
#define NURVO_DEMODULATION_PSFMTCONVERTER_H

#include "Channels/BitrateMeas.h"
#include "Channels/TrpFmtConverter.h"

#include <cstdint>

class PsFmtConverter
{
public:
    static constexpr int HEADER_SIZE = 12;
    static constexpr int RECORD_SIZE = 200;        // a record with a 188-byte packet
    static constexpr int TEMP_BUF_SIZE = 600;
    // Convert consumes nothing from this many bytes or fewer: the largest
    // record (268 bytes) must fit behind the position.
    static constexpr int MAX_UNCONVERTED = 267;

    explicit PsFmtConverter(IConverterOutput& output);
    virtual ~PsFmtConverter();
    PsFmtConverter(const PsFmtConverter&) = delete;
    PsFmtConverter& operator=(const PsFmtConverter&) = delete;

    // Stores the receive mode and searches the record alignment anew.
    NURVO_RESULT Init(int mode);
    NURVO_RESULT Convert(unsigned char const* data, int length, int& consumed);
    NURVO_RESULT GetFlags(int& flags, int& latched) const;
    NURVO_RESULT ClearFlags(int mask);
    NURVO_RESULT GetTsBitrate(KyTimeOfDay now, int& rate) const;

    // Input a pass needs before it converts: 200 while searching, 600
    // (three records) when aligned.
    int MinimumBufSize() const { return m_Searching ? RECORD_SIZE : 3 * RECORD_SIZE; }
    unsigned char* GetTempBufPtr(int& size) const
    {
        size = MinimumBufSize();
        return m_pTempBuf;
    }
    // Bytes of a ring (load in all, contiguous up to its end) to gather into
    // the temporary buffer before converting; 0 when the contiguous bytes
    // can be converted where they lie. Near the ring's end a search needs
    // more than MAX_UNCONVERTED bytes, so up to the whole buffer is gathered.
    int GatherSize(int load, int contiguous) const;
    bool Searching() const { return m_Searching; }

    static bool IsValidHeader(unsigned char const* header);
    // The first offset where a valid header is followed by a second valid
    // header that lies within the bytes given.
    static bool FindPsSync(unsigned char const* data, int count, int& offset);
    // Converts the record at the pointer; the bytes it takes, 0 when its
    // header is invalid (a search starts).
    int ConvertPsPacket(unsigned char const* record);

private:
    int m_Mode = 0;
    bool m_Overflow = false;
    bool m_OverflowLatched = false;
    bool m_SyncErr = false;
    bool m_SyncErrLatched = false;
    bool m_Searching = true;
    unsigned char* m_pTempBuf;
    BitrateMeas m_BitrateMeas;
    uint16_t m_RecordCount = 0;
    IConverterOutput* m_pOutput;
};

#endif // NURVO_DEMODULATION_PSFMTCONVERTER_H
