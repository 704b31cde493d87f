// Per-frame caches of SDI ancillary data: the received HANC and VANC symbols
// with their table of contents, the packets added for insertion and the audio
// added for embedding (four groups), under one lock that users hold.
//
// AncCachePcie reads a frame's areas from the card on demand through an
// IAncCacheChannel; AncCacheUsb is filled by the USB channel as lines arrive;
// AncCacheEmpty holds nothing (timing and blanking only).
#ifndef NURVO_MATRIX_ANCCACHE_H
#define NURVO_MATRIX_ANCCACHE_H

#include "Matrix/AncPacket.h"
#include "Util/MxFramePropsSdi.h"

#include <memory>

class AncParser;
class IXpCritSec;

// What a cache needs of a frame channel: one frame's ancillary area read
// from the card, and whether a streaming channel holds a frame's data.
class IAncCacheChannel
{
public:
    virtual ~IAncCacheChannel() {}
    // Reads lines [startLine, startLine + numLines) of the area ancType (2
    // HANC, 4 VANC; stream as the transfer record's) of the frame into the
    // buffer as 16-bit symbols (dataFormat 0x80). size holds the capacity in
    // bytes on input and the bytes read on output; with no buffer and size 0
    // it reports the bytes the area needs.
    virtual NURVO_RESULT AncRead(int64_t frame, unsigned char* buffer, int& size, int dataFormat,
                                 int startLine, int numLines, int ancType, int stream) = 0;
    // Whether the channel has received the ancillary data of the frame.
    virtual bool HasAncData(int64_t /*frame*/) const { return false; }
};

class IAncCache
{
public:
    static constexpr int AUDIO_BUF_SIZE = 32768;
    static constexpr int MAX_AUDIO_SAMPLES = 8192;

    struct AudioCache
    {
        AudioCache();
        std::unique_ptr<uint8_t[]> m_pSamples;  // interleaved by sample period
        int m_NumSamples = 0;                   // over all channels
        int m_Format = 0;
        int m_ChannelMask = 0;
        uint8_t m_ChanStatus[4][24];
        uint8_t m_CrcTable[256];                // CRC-8, x^8 + x^4 + x^3 + x^2 + 1
    };

    explicit IAncCache(const MxFramePropsSdi& props);
    virtual ~IAncCache();
    IAncCache(const IAncCache&) = delete;
    IAncCache& operator=(const IAncCache&) = delete;

    // Audio to embed: n samples per channel of the channels in mask, interleaved.
    virtual NURVO_RESULT AddAudio(int group, int mask, const void* data, int n, int format) = 0;
    virtual NURVO_RESULT AddAudioStatusWord(int group, int mask, const uint8_t* block) = 0;
    // A packet to insert on the packet's line.
    virtual NURVO_RESULT AddPacket(const AncPacket& packet, int space, int stream) = 0;
    virtual NURVO_RESULT Cache(IAncCacheChannel* channel, AncParser* parser) = 0;
    // Drops received packets from the output.
    virtual NURVO_RESULT Clear() = 0;
    virtual NURVO_RESULT Clear(int space, int stream) = 0;
    // Mode 1 marks received packets deleted (DID 0x80), others removes them.
    virtual NURVO_RESULT DelPacket(int did, int sdid, int spaceBits, int stream, int firstLine,
                                   int lastLine, int mode) = 0;
    // size: bytes on input and output; mask: requested channels in,
    // delivered channels out.
    virtual NURVO_RESULT GetAudio(AncParser* parser, void* buffer, int& size, int format, int& mask,
                                  int group) = 0;
    virtual NURVO_RESULT SetFrame(int64_t frame) = 0;

    uint16_t* m_pHanc = nullptr;
    uint16_t* m_pVanc = nullptr;
    int m_NumHanc = 0;
    int m_NumVanc = 0;
    AncCacheToc m_Toc;
    std::map<int, std::vector<AncPacket>> m_NewPackets;     // by line key
    AudioCache m_Audio[4];
    const MxFramePropsSdi* m_pProps;
    int64_t m_Frame = -1;
    IXpCritSec* m_pLock;

    // Group index 0-3 of the four group codes; -1 for another code.
    static int GroupIndex(int group);
    // Whether a packet can be inserted: 0 to 255 user words, all present;
    // NURVO_E_INVALID_SIZE otherwise.
    static NURVO_RESULT CheckPacket(const AncPacket& packet);

protected:
    // Group lookup of the status words and of the USB cache: any unknown
    // code is group 2.
    static int GroupIndexLoose(int group);
    // The audio of the HANC packets of the group, SD or HD; interleaved
    // marks HD packets whose streams lie interleaved in their buffer.
    NURVO_RESULT ExtractAudio(void* buffer, int& size, int format, int& mask, int groupIdx,
                              bool interleaved);
    void ResetContent();
};

class AncCachePcie : public IAncCache
{
public:
    explicit AncCachePcie(const MxFramePropsSdi& props);
    ~AncCachePcie() override;

    NURVO_RESULT AddAudio(int group, int mask, const void* data, int n, int format) override;
    NURVO_RESULT AddAudioStatusWord(int group, int mask, const uint8_t* block) override;
    NURVO_RESULT AddPacket(const AncPacket& packet, int space, int stream) override;
    NURVO_RESULT Cache(IAncCacheChannel* channel, AncParser* parser) override;
    NURVO_RESULT Clear() override;
    NURVO_RESULT Clear(int space, int stream) override;
    NURVO_RESULT DelPacket(int did, int sdid, int spaceBits, int stream, int firstLine,
                           int lastLine, int mode) override;
    NURVO_RESULT GetAudio(AncParser* parser, void* buffer, int& size, int format, int& mask,
                          int group) override;
    NURVO_RESULT SetFrame(int64_t frame) override;

    void Reset();
    NURVO_RESULT AllocHancCache(int bytes);
    NURVO_RESULT AllocVancCache(int bytes);
    bool IsCached(int64_t frame) const;
    NURVO_RESULT CacheHanc(IAncCacheChannel* channel, AncParser* parser);
    NURVO_RESULT CacheVanc(IAncCacheChannel* channel, AncParser* parser);

    bool m_HancCached = false;
    int m_HancCapacity = 0;
    bool m_VancCached = false;
    int m_VancCapacity = 0;

private:
    NURVO_RESULT Alloc(uint16_t*& buf, int& capacity, int& count, bool& cached, int bytes);
};

class AncCacheUsb : public IAncCache
{
public:
    explicit AncCacheUsb(const MxFramePropsSdi& props) : IAncCache(props) { Reset(); }

    NURVO_RESULT AddAudio(int, int, const void*, int, int) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT AddAudioStatusWord(int, int, const uint8_t*) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT AddPacket(const AncPacket&, int, int) override { return NURVO_E_NOT_SUPPORTED; }
    // NURVO_E_NO_ANC_DATA unless the channel holds the cache's frame.
    NURVO_RESULT Cache(IAncCacheChannel* channel, AncParser* parser) override;
    NURVO_RESULT Clear() override { return NURVO_OK; }
    NURVO_RESULT Clear(int, int) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT DelPacket(int, int, int, int, int, int, int) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT GetAudio(AncParser* parser, void* buffer, int& size, int format, int& mask,
                          int group) override;
    NURVO_RESULT SetFrame(int64_t frame) override
    {
        m_Frame = frame;
        return NURVO_OK;
    }
    void Reset() { ResetContent(); }
};

class AncCacheEmpty : public IAncCache
{
public:
    explicit AncCacheEmpty(const MxFramePropsSdi& props) : IAncCache(props) {}

    NURVO_RESULT AddAudio(int, int, const void*, int, int) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT AddAudioStatusWord(int, int, const uint8_t*) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT AddPacket(const AncPacket&, int, int) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT Cache(IAncCacheChannel*, AncParser*) override { return NURVO_E_NOT_SUPPORTED; }
    NURVO_RESULT Clear() override { return NURVO_OK; }
    NURVO_RESULT Clear(int, int) override { return NURVO_OK; }
    NURVO_RESULT DelPacket(int, int, int, int, int, int, int) override { return NURVO_OK; }
    NURVO_RESULT GetAudio(AncParser*, void*, int&, int, int&, int) override { return NURVO_OK; }
    NURVO_RESULT SetFrame(int64_t) override { return NURVO_OK; }
};

#endif // NURVO_MATRIX_ANCCACHE_H
