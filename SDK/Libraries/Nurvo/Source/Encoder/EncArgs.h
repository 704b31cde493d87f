// Argument blocks: the encoder board's view of one set of encoder
// parameters, every configuration field of every structure it is configured
// through as one flat array of values, and the change level between two.
#ifndef NURVO_ENCODER_ENCARGS_H
#define NURVO_ENCODER_ENCARGS_H

#include "Encoder/VexorStruct.h"

#include <map>
#include <memory>
#include <vector>

class EncArgs;

class EncSpecificEncArgs
{
public:
    // 0 nothing differs; 1 stop, 2 hold, 3 on the fly.
    virtual int ComputeChangeLevel(const EncArgs& other) const = 0;
    virtual NURVO_RESULT Map(const KyEncPars& pars, int major, int minor, int bugfix,
                             int build) = 0;
    virtual ~EncSpecificEncArgs() {}
};

class EncArgs
{
public:
    explicit EncArgs(int typeNumber);
    virtual ~EncArgs() {}
    int TypeNumber() const { return m_TypeNumber; }
    EncSpecificEncArgs* Specific() const { return m_Specific.get(); }
    int ComputeChangeLevel(const EncArgs& other) const
    {
        return m_Specific->ComputeChangeLevel(other);
    }
    // The four numbers: the board's firmware version, all -1 when unknown.
    NURVO_RESULT Map(const KyEncPars& pars, int major, int minor, int bugfix, int build)
    {
        return m_Specific->Map(pars, major, minor, bugfix, build);
    }

private:
    int m_TypeNumber;
    std::unique_ptr<EncSpecificEncArgs> m_Specific;
};

class VexorEncArgs : public EncSpecificEncArgs
{
public:
    static constexpr int NumStructs = 57;
    static constexpr int NumValues = 512;
    static constexpr int NotWritten = 1111111111;

    // Capture modes of one audio capture unit.
    enum CapMode : int
    {
        CAP_NONE = 0,
        CAP_1_PAIR = 1,
        CAP_2_PAIRS = 2,
        CAP_3_PAIRS = 5,
        CAP_4_PAIRS = 6,
        CAP_5_1 = 9,
        CAP_5_1_AND_PAIR = 10,
    };

    VexorEncArgs();

    // The structure table and the index of each structure's first value
    // (entry NumStructs: the total).
    static const VexorStructId* Structs();
    static const int* StructOffsets();
    static bool IsStructOffsetsInitialized();

    int ComputeChangeLevel(const EncArgs& other) const override;
    NURVO_RESULT Map(const KyEncPars& pars, int major, int minor, int bugfix, int build) override;
    NURVO_RESULT Apply(VexorConfig& config) const;
    NURVO_RESULT ApplyAudSelection(std::vector<int>& sel) const;
    NURVO_RESULT ApplyAudExtractMode(std::vector<KyAudExtractMode>& modes) const;
    NURVO_RESULT ApplyVidStdSelection(int& v) const
    {
        v = m_VidStd;
        return NURVO_OK;
    }
    NURVO_RESULT ApplySourceSelection(int& p) const
    {
        p = m_SourcePort;
        return NURVO_OK;
    }

    // False for an id not in the table or a field that is not a
    // configuration field.
    bool Write(const char* tag, int index, int fieldIndex, int value);
    bool Write(const char* tag, int fieldIndex, int value) { return Write(tag, 0, fieldIndex, value); }
    // By field name.
    bool Write(const char* tag, int index, const char* field, int value);
    bool AreAllEncArgsSet() const;
    // The value of a field; NotWritten for one outside the table.
    int Value(const char* tag, int index, const char* field) const;
    const std::vector<int>& Values() const { return m_Values; }
    const std::map<int, int>& SlotMap() const { return m_SlotMap; }

    static bool EncVersionIsOrNewerThan(int major, int minor, int bugfix, int build, int rMajor,
                                        int rMinor, int rBugfix, int rBuild);
    static void SplitAudioSvcPars(const KyEncPars& pars, std::vector<int>& surround,
                                  std::vector<int>& other, std::vector<int>& disabled);
    NURVO_RESULT DetermineAudEncIdx2AudScvParIdx(const KyEncPars& pars,
                                                 std::map<int, int>& encoderToService,
                                                 CapMode& mode0, CapMode& mode1);
    static NURVO_RESULT DeterimineCaptureModes(int surroundCount, int otherCount, CapMode& mode0,
                                               CapMode& mode1);
    static NURVO_RESULT DetermineAudSampRate(const KyEncPars& pars, int& rate);

private:
    int ValueIndex(const VexorStructId& id, int fieldIndex) const;
    void MapAudio(const KyEncPars& pars, const std::map<int, int>& encoderToService,
                  CapMode mode0, CapMode mode1);
    void MapVideo(const KyEncPars& pars, const KyVidStdInfo& info);

    std::vector<int> m_Values;
    std::vector<bool> m_Written;
    std::map<int, int> m_SlotMap;       // slot 0-15 -> input audio channel
    bool m_PassThrough[16];
    int m_VidStd = -1;
    int m_SourcePort = -1;
    bool m_NewFirmware = false;
    bool m_RateFailed = false;
};

#endif // NURVO_ENCODER_ENCARGS_H
