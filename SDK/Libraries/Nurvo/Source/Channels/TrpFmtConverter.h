// Transparent-packet records of block-based receive DMA (216 bytes: time of
// day, packet area, status, length, sequence) and their conversion into the
// packets of a receive mode, with record alignment, bit-rate measurement and
// the overflow (2) and invalid-packet (4) flags.
#ifndef NURVO_CHANNELS_TRPFMTCONVERTER_H
#define NURVO_CHANNELS_TRPFMTCONVERTER_H

#include "Channels/BitrateMeas.h"

// Where converted packets go.
class IConverterOutput
{
public:
    virtual ~IConverterOutput() {}
    // Bytes the sink can take now.
    virtual int Free() const = 0;
    virtual void Write(KyTimeOfDay const& time, int tag, unsigned char const* data, int length) = 0;
};

// Writes the 4-byte little-endian 54 MHz time stamp of a time of day (the low
// 32 bits of its count of 54 MHz ticks) that precedes a packet.
void WriteTimeStamp54(IConverterOutput& output, KyTimeOfDay const& time);

class TrpFmtConverter
{
public:
    static constexpr int RECORD_SIZE = 216;
    static constexpr int SYNC_RECORDS = 3;
    static constexpr int SCRATCH_SIZE = 4 * RECORD_SIZE;

    explicit TrpFmtConverter(IConverterOutput& output);
    virtual ~TrpFmtConverter();
    TrpFmtConverter(const TrpFmtConverter&) = delete;
    TrpFmtConverter& operator=(const TrpFmtConverter&) = delete;

    // The first byte handed over next is the start of a record.
    NURVO_RESULT Init(int mode);
    // Converts whole records; used = bytes consumed.
    NURVO_RESULT Convert(unsigned char const* data, int length, int& used);
    NURVO_RESULT ClearFlags(int latched);
    NURVO_RESULT GetFlags(int& status, int& latched);
    NURVO_RESULT GetTsBitrate(KyTimeOfDay now, int& rate) const;

    bool OutOfSync() const { return m_OutOfSync; }
    // For records split by the end of a ring.
    unsigned char* Scratch() const { return m_pScratch; }

    // The offset of the first whole record, found from three consecutive
    // records; false when none is found.
    bool FindTrpSync(unsigned char const* data, int length, int& offset) const;

private:
    void ConvertTrpPacket(unsigned char const* record);

    int m_Mode = 0;
    bool m_Overflow = false;
    bool m_OverflowLatched = false;
    bool m_PktErr = false;
    bool m_PktErrLatched = false;
    bool m_OutOfSync = false;
    unsigned char* m_pScratch;
    BitrateMeas m_BitrateMeas;
    IConverterOutput* m_pOutput;
};

#endif // NURVO_CHANNELS_TRPFMTCONVERTER_H
