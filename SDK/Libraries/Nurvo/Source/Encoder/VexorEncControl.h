// The encoder board behind an encoder port of a classic PCIe card: boot
// supervision, discovery of the board's structures, writing a configuration,
// the encoder's state, versions and statistics. All access goes through the
// card's encoder-board request, which carries DMA reads and writes of board
// memory.
#ifndef NURVO_ENCODER_VEXORENCCONTROL_H
#define NURVO_ENCODER_VEXORENCCONTROL_H

#include "Encoder/EncControl.h"
#include "Hal/VexorAudioSelector.h"

#include <string>
#include <vector>

class VexorEncControl : public EncControl
{
public:
    static constexpr unsigned DirectorySize = 10868;
    static constexpr unsigned Doorbell = 0xBE080204u;

    explicit VexorEncControl(int port);
    ~VexorEncControl() override;

    NURVO_RESULT GetCodecVersion(KyAudEncStd std, std::wstring& version) override;
    NURVO_RESULT GetCodecVersion(KyVidEncStd std, std::wstring& version) override;
    NURVO_RESULT GetStatistics(int count, KyStatistic* stats) override;
    NURVO_RESULT GetSupportedStatistics(int& count, KyStatistic* stats) override;

    NURVO_RESULT VexorDmaRead(unsigned address, unsigned char* out, int size);
    NURVO_RESULT VexorDmaWrite(unsigned address, const unsigned char* in, int size);
    NURVO_RESULT VexorDmaReadUInt32(unsigned address, unsigned& value);
    NURVO_RESULT VexorDmaWriteUInt32(unsigned address, unsigned value);
    NURVO_RESULT VexorReadConfig(VexorStructure& s);
    NURVO_RESULT VexorReadStatus(VexorStructure& s);
    NURVO_RESULT VexorWriteConfig(const VexorStructure& s);
    NURVO_RESULT VexorReadErrors(std::vector<std::string>& errors);
    NURVO_RESULT VerifySettings() override;

    const VexorConfig& BoardConfig() const { return m_Config; }
    // The build stamp of a directory date text ("Mar 15 2019"); 0 when the
    // text is not a word and two numbers.
    static int BuildStamp(const char* date, int size);

    // What a board directory lists: the versions, the areas, and the
    // structures to take in directory order (the channel and hardware
    // structures among them), each tag up to its largest instance count.
    struct Directory
    {
        enum Role { CONFIG, CHANNEL, HARDWARE };
        struct Entry
        {
            VexorStructId m_Id;
            unsigned m_Address;
            Role m_Role;
        };
        int m_Version[4] = {-1, -1, -1, -1};
        unsigned m_CommandArea = 0;
        unsigned m_ErrorArea = 0;
        std::vector<Entry> m_Structs;
    };
    // The directory's DirectorySize bytes; false when they are no directory.
    static bool ParseDirectory(const unsigned char* bytes, Directory& out);
    // Whether a structure is built from the board's size word: it must hold
    // the header, whole words and fit the command area's image.
    static bool IsTakenSizeWord(const VexorStructId& id, unsigned sizeWord);

protected:
    NURVO_RESULT ApplyEncArgs(const EncArgs& args) override;
    NURVO_RESULT GetEncStatus(bool& running, int& a, int& b, int& c) override;
    NURVO_RESULT GetEncVersionDrvd(int& major, int& minor, int& bugfix, int& build) const override;
    NURVO_RESULT InitEncoder() override;
    int MaxBootTime() const override { return 15000; }
    NURVO_RESULT RebootDrvd() override;
    NURVO_RESULT SetEncState(EncState state) override;
    NURVO_RESULT TryFinishBoot(bool& done) override;
    NURVO_RESULT UninitChannelDrvd() override;
    NURVO_RESULT VerifyEncPars(const KyEncPars& pars) const override;

private:
    NURVO_RESULT AddBoardStruct(VexorStructId id, unsigned address, VexorStructure* fixed);
    NURVO_RESULT DmaRequest(bool write, unsigned address, const unsigned char* in,
                            unsigned char* out, int size);

    VexorConfig m_Config;
    VexorStructure m_Channel;
    VexorStructure m_Hardware;
    VexorAudioSelector m_AudioSelector;
    std::vector<int> m_AudioSelection;
    std::vector<KyAudExtractMode> m_ExtractModes;
    int m_SourcePort = 0;
    int m_VidStd = -1;
    int m_Version[4] = {-1, -1, -1, -1};
    unsigned m_CommandArea = 0;
    unsigned m_ErrorArea = 0;
    EncState m_BoardState = ES_IDLE;
};

#endif // NURVO_ENCODER_VEXORENCCONTROL_H
