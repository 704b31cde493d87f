// Decoder of the DAB fast information channel: collects the fast
// information groups that describe the ensemble from the FIBs a demodulator
// delivers, forgets what is not repeated, and builds a KyDabEnsembleInfo.
#ifndef NURVO_DEMODULATION_FICDECODER_H
#define NURVO_DEMODULATION_FICDECODER_H

#include "Nurvo.h"

#include <cstdint>
#include <string>
#include <vector>

class IXpCritSec;

class FicDecoder
{
public:
    FicDecoder();
    ~FicDecoder();
    FicDecoder(const FicDecoder&) = delete;
    FicDecoder& operator=(const FicDecoder&) = delete;

    void Clear();
    // One FIB's 30 data bytes; index 0 starts a new FIB group.
    void DecodeFib(const uint8_t* fib, int group, int index);
    void GetEnsembleInfo(KyDabEnsembleInfo& info);

    // Sub-channel organisation.
    struct Fig0_1
    {
        int m_Time;
        int m_SubChId;
        int m_StartAddress;
        bool m_LongForm;
        int m_ProtectionLevel;
        int m_Option;
        int m_Size;
        int m_TableIndex;
        int m_TableSwitch;
    };
    // Basic service and component definition.
    struct Fig0_2
    {
        int m_Time;
        uint32_t m_SId;
        int m_PdFlag;
        int m_CaId;
        bool m_LocalFlag;
        int m_NumComponents;
        uint16_t m_Components[12];
    };
    // Component language.
    struct Fig0_5
    {
        int m_Time;
        int m_Id;
        bool m_LongForm;
        bool m_FicFlag;
        int m_Language;
    };
    // FEC scheme of a sub-channel.
    struct Fig0_14
    {
        int m_Time;
        int m_SubChId;
        int m_FecScheme;
    };
    // Programme and data service labels.
    struct Fig1_1_and_Fig1_5
    {
        int m_Time;
        uint32_t m_SId;
        bool m_DataService;
        std::wstring m_Label;
    };
    // Service component label.
    struct Fig1_4
    {
        int m_Time;
        uint32_t m_SId;
        bool m_PdFlag;
        int m_SCIdS;
        std::wstring m_Label;
    };

private:
    friend struct FicDecoderPeer; // tests feed single FIGs

    void DecodeFig0_x(const uint8_t* data, int length);
    void DecodeFig0_0(const uint8_t* data, int length);
    void DecodeFig0_1(const uint8_t* data, int length);
    void DecodeFig0_2(const uint8_t* data, int length, int pd);
    void DecodeFig0_5(const uint8_t* data, int length);
    void DecodeFig0_9(const uint8_t* data, int length);
    void DecodeFig0_14(const uint8_t* data, int length);
    void DecodeFig1_x(const uint8_t* data, int length);
    void DecodeFig1_0(const uint8_t* data, int length, int charset);
    void DecodeFig1_1_and_Fig1_5(const uint8_t* data, int length, int charset, bool data32);
    void DecodeFig1_4(const uint8_t* data, int length, int charset);
    static void DecodeLabel(std::wstring& label, int charset, const uint8_t* bytes);
    void CheckTimeOuts();

    int m_Time;
    IXpCritSec* m_pLock;
    int m_Fig00Time;
    int m_CifCount;
    int m_EnsembleId;
    int m_Fig09Time;
    int m_Ecc;
    int m_InterTableId;
    int m_Lto;
    int m_LtoFlag;
    int m_Fig10Time;
    int m_LabelEnsembleId;
    std::wstring m_EnsembleLabel;
    std::vector<Fig0_1> m_Fig0_1;
    std::vector<Fig0_2> m_Fig0_2;
    std::vector<Fig0_5> m_Fig0_5;
    std::vector<Fig0_14> m_Fig0_14;
    std::vector<Fig1_1_and_Fig1_5> m_Fig1_1_and_Fig1_5;
    std::vector<Fig1_4> m_Fig1_4;
};

#endif // NURVO_DEMODULATION_FICDECODER_H
