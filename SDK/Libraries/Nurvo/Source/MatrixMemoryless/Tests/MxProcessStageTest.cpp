// The stage bases of the memoryless engine: row-configuration validation of
// input and output stages, the video standard taken from the port, the
// clock priority, and the routing of the stage messages on the loop thread.
#include "MatrixMemoryless/MxPostProcessMemless.h"
#include "MatrixMemoryless/MxPreProcessMemless.h"
#include "DefaultCards.h"
#include "EmulationFixture.h"
#include "MxMemlessTestRig.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// One row of the rule table: which stage to build, the standard it runs at, how to bend an
// otherwise enabled row configuration, and the code that validation must answer. A new rule needs
// a new row here and no new test code.
struct StageRuleCase
{
    // Put into the failure trace, because the rows share one check and could not be told apart
    // otherwise.
    const char* m_Name;
    // True picks the input stage, false the output stage. The side matters, as some settings get
    // different answers: the Y_8B pixel format is accepted on an input and refused on an output.
    bool m_Input;
    int m_VidStd;               // -1: the stage has no video standard
    // Handed to the standard's properties as it stands, with -1 for no link standard. The 4K rows
    // must name one, since 2160p50 has no valid properties without it. It is not read when
    // m_VidStd is -1.
    int m_LinkStd;
    // Runs after the configuration has been enabled, so a row can also switch m_Enable off again,
    // as the first one does.
    std::function<void(KyMxRowConfig&)> m_Set;
    // Rows that expect NURVO_OK often sit right at a limit, next to a row one step beyond it, so
    // that both sides of the rule are held.
    NURVO_RESULT m_Expected;
};

// The standards differ in the ways the rules ask about: interlaced or progressive for weave and
// field 2, SD or HD for the VBI services, 525 or 625 lines for teletext, and one or several links
// for audio channels and VPIDs.
constexpr int Std1080i50 = NURVO_VIDSTD_1080I50;
constexpr int Std1080p50 = NURVO_VIDSTD_1080P50;
constexpr int Std525 = NURVO_VIDSTD_525I59_94;
constexpr int Std625 = NURVO_VIDSTD_625I50;
constexpr int Std2160p50 = NURVO_VIDSTD_2160P50;

// This and the next three helpers switch on one part and leave its other fields at their defaults.
// The rows with only such a helper show that the defaults pass, so a refusal in another row comes
// from the field it changes.
void StageRaw(KyMxRowConfig& c)
{
    c.m_RawDataEnable = true;
}
void StageVideo(KyMxRowConfig& c)
{
    c.m_VideoEnable = true;
}
void StageAudio(KyMxRowConfig& c)
{
    c.m_AudioEnable = true;
}
void StageAux(KyMxRowConfig& c)
{
    c.m_AuxDataEnable = true;
}
// The output mode comes in as an int and is cast, so that the table can write modes as plain
// numbers. An entry describes one channel; channels without an entry fall under m_AudioDefault.
KyMxAudioConfig StageChannel(int index, int outputMode, bool enable = true, int mode = 0)
{
    KyMxAudioConfig channel;
    channel.m_Index = index;
    channel.m_Enable = enable;
    channel.m_OutputMode = static_cast<KyMxOutputMode>(outputMode);
    channel.m_Mode = mode;
    return channel;
}

// The line ranges count their first line. Raw lines in 1080i50, with 1125 lines a frame: 7 lines
// from 1120 end at 1126 and are refused, 6 end at 1125 and pass. Field 1 has 540 lines: 42 lines
// from 500 end at 541 and are refused, 41 end at 540 and pass.
const std::vector<StageRuleCase>& StageRuleCases()
{
    // Audio output modes are judged by groups of four channels. Channels 4 to 7 with modes 0, 2, 0
    // and 0 pass because none of the group is copied, while channel 3 with mode 0 is refused
    // because channels 0 to 2 of its group are still copied by default. The index limit grows with
    // the links: 16 is too high on one link, but 40 fits the 4 x 16 = 64 channels of a quad link.
    static const std::vector<StageRuleCase> cases = {
        // The configuration as a whole.
        {"not enabled", true, Std1080i50, -1, [](KyMxRowConfig& c) { c.m_Enable = false; }, NURVO_E_NOT_SUPPORTED},
        {"raw with video", true, Std1080i50, -1, [](KyMxRowConfig& c) { StageRaw(c); StageVideo(c); }, NURVO_E_CONFIG_RAW},
        {"raw with aux", false, Std1080i50, -1, [](KyMxRowConfig& c) { StageRaw(c); StageAux(c); }, NURVO_E_CONFIG_RAW},
        {"no video standard", true, -1, -1, StageVideo, NURVO_E_NO_VIDSTD},
        {"nothing but enabled", false, Std1080i50, -1, [](KyMxRowConfig&) {}, NURVO_OK},

        // Raw part.
        {"raw default", true, Std1080i50, -1, StageRaw, NURVO_OK},
        {"raw type not SDI", true, Std1080i50, -1, [](KyMxRowConfig& c) { StageRaw(c); c.m_RawData.m_Type = 1; }, NURVO_E_CONFIG_RAW},
        {"raw on 4K", true, Std2160p50, NURVO_VIDLNK_4K_SMPTE425, StageRaw, NURVO_E_CONFIG_RAW_SDI},
        {"raw on 12G 4K", false, Std2160p50, NURVO_VIDLNK_4K_SMPTE2082, StageRaw, NURVO_E_CONFIG_RAW_SDI},
        {"raw start 0", true, Std1080i50, -1, [](KyMxRowConfig& c) { StageRaw(c); c.m_RawData.m_Sdi.m_StartLine = 0; c.m_RawData.m_Sdi.m_NumLines = 10; }, NURVO_E_CONFIG_RAW_SDI},
        {"raw start beyond frame", true, Std1080i50, -1, [](KyMxRowConfig& c) { StageRaw(c); c.m_RawData.m_Sdi.m_StartLine = 1126; }, NURVO_E_CONFIG_RAW_SDI},
        {"raw range beyond frame", true, Std1080i50, -1, [](KyMxRowConfig& c) { StageRaw(c); c.m_RawData.m_Sdi.m_StartLine = 1120; c.m_RawData.m_Sdi.m_NumLines = 7; }, NURVO_E_CONFIG_RAW_SDI},
        {"raw range to last line", true, Std1080i50, -1, [](KyMxRowConfig& c) { StageRaw(c); c.m_RawData.m_Sdi.m_StartLine = 1120; c.m_RawData.m_Sdi.m_NumLines = 6; }, NURVO_OK},
        {"raw count -5", true, Std1080i50, -1, [](KyMxRowConfig& c) { StageRaw(c); c.m_RawData.m_Sdi.m_NumLines = -5; }, NURVO_E_CONFIG_RAW_SDI},
        {"raw count -2 output", false, Std1080i50, -1, [](KyMxRowConfig& c) { StageRaw(c); c.m_RawData.m_Sdi.m_NumLines = -2; }, NURVO_E_CONFIG_RAW_SDI},
        {"raw alignment 3", true, Std1080i50, -1, [](KyMxRowConfig& c) { StageRaw(c); c.m_RawData.m_Sdi.m_LineAlignment = 3; }, NURVO_E_CONFIG_RAW_SDI},
        {"raw alignment 1024", true, Std1080i50, -1, [](KyMxRowConfig& c) { StageRaw(c); c.m_RawData.m_Sdi.m_LineAlignment = 1024; }, NURVO_E_CONFIG_RAW_SDI},
        {"raw alignment 512", true, Std1080i50, -1, [](KyMxRowConfig& c) { StageRaw(c); c.m_RawData.m_Sdi.m_LineAlignment = 512; }, NURVO_OK},
        {"raw 8-bit symbols", true, Std1080i50, -1, [](KyMxRowConfig& c) { StageRaw(c); c.m_RawData.m_Sdi.m_Format = KY_PXFMT_UYVY422_8B; }, NURVO_E_CONFIG_RAW_SDI},
        {"raw 8-bit symbols output", false, Std1080i50, -1, [](KyMxRowConfig& c) { StageRaw(c); c.m_RawData.m_Sdi.m_Format = KY_PXFMT_UYVY422_8B; }, NURVO_E_CONFIG_RAW_SDI},
        {"raw 16-bit symbols", false, Std1080i50, -1, [](KyMxRowConfig& c) { StageRaw(c); c.m_RawData.m_Sdi.m_Format = KY_PXFMT_UYVY422_16B; }, NURVO_OK},

        // Video part.
        {"video default in", true, Std1080i50, -1, StageVideo, NURVO_OK},
        {"video default out", false, Std1080i50, -1, StageVideo, NURVO_OK},
        {"output scaling 2", false, Std1080i50, -1, [](KyMxRowConfig& c) { StageVideo(c); c.m_Video.m_Scaling = 2; }, NURVO_E_CONFIG_VIDEO},
        {"input scaling 3", true, Std1080i50, -1, [](KyMxRowConfig& c) { StageVideo(c); c.m_Video.m_Scaling = 3; }, NURVO_OK},
        {"input scaling 4", true, Std1080i50, -1, [](KyMxRowConfig& c) { StageVideo(c); c.m_Video.m_Scaling = 4; }, NURVO_E_CONFIG_VIDEO},
        {"input scaling 2 start 5", true, Std1080i50, -1, [](KyMxRowConfig& c) { StageVideo(c); c.m_Video.m_Scaling = 2; c.m_Video.m_StartLine1 = 5; }, NURVO_E_CONFIG_VIDEO},
        {"input scaling 2 part of field", true, Std1080i50, -1, [](KyMxRowConfig& c) { StageVideo(c); c.m_Video.m_Scaling = 2; c.m_Video.m_NumLines2 = 100; }, NURVO_E_CONFIG_VIDEO},
        {"input scaling 2 whole fields", true, Std1080i50, -1, [](KyMxRowConfig& c) { StageVideo(c); c.m_Video.m_Scaling = 2; c.m_Video.m_NumLines1 = 540; }, NURVO_OK},
        {"field 1 start 0", true, Std1080i50, -1, [](KyMxRowConfig& c) { StageVideo(c); c.m_Video.m_StartLine1 = 0; }, NURVO_E_CONFIG_VIDEO},
        {"field 1 beyond", false, Std1080i50, -1, [](KyMxRowConfig& c) { StageVideo(c); c.m_Video.m_StartLine1 = 500; c.m_Video.m_NumLines1 = 42; }, NURVO_E_CONFIG_VIDEO},
        {"field 1 to its end", false, Std1080i50, -1, [](KyMxRowConfig& c) { StageVideo(c); c.m_Video.m_StartLine1 = 500; c.m_Video.m_NumLines1 = 41; }, NURVO_OK},
        {"field 1 count -7", true, Std1080i50, -1, [](KyMxRowConfig& c) { StageVideo(c); c.m_Video.m_NumLines1 = -7; }, NURVO_E_CONFIG_VIDEO},
        {"field 2 count -7", false, Std1080i50, -1, [](KyMxRowConfig& c) { StageVideo(c); c.m_Video.m_NumLines2 = -7; }, NURVO_E_CONFIG_VIDEO},
        {"field 2 no lines any start", true, Std1080i50, -1, [](KyMxRowConfig& c) { StageVideo(c); c.m_Video.m_StartLine2 = 0; c.m_Video.m_NumLines2 = 0; }, NURVO_OK},
        {"field 2 ignored when progressive", true, Std1080p50, -1, [](KyMxRowConfig& c) { StageVideo(c); c.m_Video.m_StartLine2 = 0; }, NURVO_OK},
        {"line alignment 3", true, Std1080i50, -1, [](KyMxRowConfig& c) { StageVideo(c); c.m_Video.m_LineAlignment = 3; }, NURVO_E_CONFIG_VIDEO},
        {"buffer alignment 8192", false, Std1080i50, -1, [](KyMxRowConfig& c) { StageVideo(c); c.m_Video.m_BufAlignment = 8192; }, NURVO_E_CONFIG_VIDEO},
        {"buffer alignment 4096", false, Std1080i50, -1, [](KyMxRowConfig& c) { StageVideo(c); c.m_Video.m_BufAlignment = 4096; }, NURVO_OK},
        {"output UYVY422_10B_NBO", false, Std1080i50, -1, [](KyMxRowConfig& c) { StageVideo(c); c.m_Video.m_PixelFormat = KY_PXFMT_UYVY422_10B_NBO; }, NURVO_E_CONFIG_VIDEO},
        {"output Y_8B", false, Std1080i50, -1, [](KyMxRowConfig& c) { StageVideo(c); c.m_Video.m_PixelFormat = KY_PXFMT_Y_8B; }, NURVO_E_CONFIG_VIDEO},
        {"output Y_16B", false, Std1080i50, -1, [](KyMxRowConfig& c) { StageVideo(c); c.m_Video.m_PixelFormat = KY_PXFMT_Y_16B; }, NURVO_E_CONFIG_VIDEO},
        {"output BGRX_8B", false, Std1080i50, -1, [](KyMxRowConfig& c) { StageVideo(c); c.m_Video.m_PixelFormat = KY_PXFMT_BGRX_8B; }, NURVO_E_CONFIG_VIDEO},
        {"output V210", false, Std1080i50, -1, [](KyMxRowConfig& c) { StageVideo(c); c.m_Video.m_PixelFormat = KY_PXFMT_V210; }, NURVO_OK},
        {"input Y_8B", true, Std1080i50, -1, [](KyMxRowConfig& c) { StageVideo(c); c.m_Video.m_PixelFormat = KY_PXFMT_Y_8B; }, NURVO_OK},
        {"input unknown format", true, Std1080i50, -1, [](KyMxRowConfig& c) { StageVideo(c); c.m_Video.m_PixelFormat = static_cast<KyMxPixelFormat>(99); }, NURVO_E_CONFIG_VIDEO},
        {"weave progressive", true, Std1080p50, -1, [](KyMxRowConfig& c) { StageVideo(c); c.m_Video.m_Weave = true; c.m_Video.m_LineAlignment = 16; }, NURVO_E_CONFIG_VIDEO_WEAVE},
        {"weave without line alignment", false, Std1080i50, -1, [](KyMxRowConfig& c) { StageVideo(c); c.m_Video.m_Weave = true; }, NURVO_E_CONFIG_VIDEO_WEAVE},
        {"weave part of a field", true, Std1080i50, -1, [](KyMxRowConfig& c) { StageVideo(c); c.m_Video.m_Weave = true; c.m_Video.m_LineAlignment = 16; c.m_Video.m_NumLines2 = 10; }, NURVO_E_CONFIG_VIDEO_WEAVE},
        {"weave whole fields", false, Std1080i50, -1, [](KyMxRowConfig& c) { StageVideo(c); c.m_Video.m_Weave = true; c.m_Video.m_LineAlignment = 16; c.m_Video.m_NumLines1 = 540; }, NURVO_OK},
        {"zero copy UYVY422_8B", true, Std1080i50, -1, [](KyMxRowConfig& c) { StageVideo(c); c.m_Video.m_ZeroCopy = true; }, NURVO_E_CONFIG_VIDEO_ZEROCOPY},
        {"zero copy aligned", false, Std1080i50, -1, [](KyMxRowConfig& c) { StageVideo(c); c.m_Video.m_ZeroCopy = true; c.m_Video.m_PixelFormat = KY_PXFMT_UYVY422_10B; c.m_Video.m_LineAlignment = 64; }, NURVO_E_CONFIG_VIDEO_ZEROCOPY},
        {"zero copy scaled input", true, Std1080i50, -1, [](KyMxRowConfig& c) { StageVideo(c); c.m_Video.m_ZeroCopy = true; c.m_Video.m_PixelFormat = KY_PXFMT_UYVY422_10B; c.m_Video.m_Scaling = 2; }, NURVO_E_CONFIG_VIDEO_ZEROCOPY},
        {"zero copy UYVY422_10B", true, Std1080i50, -1, [](KyMxRowConfig& c) { StageVideo(c); c.m_Video.m_ZeroCopy = true; c.m_Video.m_PixelFormat = KY_PXFMT_UYVY422_10B; c.m_Video.m_LineAlignment = 1; }, NURVO_OK},
        // The input stage checks the format after zero copy, the output before.
        {"input zero copy unknown format", true, Std1080i50, -1, [](KyMxRowConfig& c) { StageVideo(c); c.m_Video.m_ZeroCopy = true; c.m_Video.m_PixelFormat = static_cast<KyMxPixelFormat>(99); }, NURVO_E_CONFIG_VIDEO_ZEROCOPY},
        {"output zero copy Y_8B", false, Std1080i50, -1, [](KyMxRowConfig& c) { StageVideo(c); c.m_Video.m_ZeroCopy = true; c.m_Video.m_PixelFormat = KY_PXFMT_Y_8B; }, NURVO_E_CONFIG_VIDEO},
        {"first flag", true, Std1080i50, -1, [](KyMxRowConfig& c) { StageVideo(c); c.m_Video.m_Option = true; }, NURVO_E_CONFIG_VIDEO},

        // Audio part: 16 channels per link.
        {"audio defaults", true, Std1080i50, -1, StageAudio, NURVO_OK},
        {"audio channel 3 twice", true, Std1080i50, -1, [](KyMxRowConfig& c) { StageAudio(c); c.m_Audio = {StageChannel(3, 1), StageChannel(3, 1)}; }, NURVO_E_CONFIG_AUDIO},
        {"audio channel 16 of 16", false, Std1080i50, -1, [](KyMxRowConfig& c) { StageAudio(c); c.m_Audio = {StageChannel(16, 1)}; }, NURVO_E_CONFIG_AUDIO},
        {"audio channel -1", true, Std1080i50, -1, [](KyMxRowConfig& c) { StageAudio(c); c.m_Audio = {StageChannel(-1, 1)}; }, NURVO_E_CONFIG_AUDIO},
        {"audio channel 40 on a quad link", true, Std2160p50, NURVO_VIDLNK_4K_SMPTE425, [](KyMxRowConfig& c) { StageAudio(c); c.m_Audio = {StageChannel(40, 1)}; }, NURVO_OK},
        {"audio group 0-2 copy, 3 not", true, Std1080i50, -1, [](KyMxRowConfig& c) { StageAudio(c); c.m_Audio = {StageChannel(3, 0)}; }, NURVO_E_CONFIG_AUDIO},
        {"audio whole group not copied", false, Std1080i50, -1, [](KyMxRowConfig& c) { StageAudio(c); c.m_Audio = {StageChannel(4, 0), StageChannel(5, 2), StageChannel(6, 0), StageChannel(7, 0)}; }, NURVO_OK},
        {"audio first setting 3", true, Std1080i50, -1, [](KyMxRowConfig& c) { StageAudio(c); c.m_AudioDefault.m_OutputMode = static_cast<KyMxOutputMode>(3); }, NURVO_E_CONFIG_AUDIO},
        {"audio second setting 5", true, Std1080i50, -1, [](KyMxRowConfig& c) { StageAudio(c); c.m_AudioDefault.m_Enable = true; c.m_AudioDefault.m_Mode = 5; }, NURVO_E_CONFIG_AUDIO},
        {"audio second setting of a disabled channel", true, Std1080i50, -1, [](KyMxRowConfig& c) { StageAudio(c); c.m_AudioDefault.m_Enable = false; c.m_AudioDefault.m_Mode = 5; }, NURVO_OK},
        {"audio second setting disabled, first 0", true, Std1080i50, -1, [](KyMxRowConfig& c) { StageAudio(c); c.m_AudioDefault.m_Enable = false; c.m_AudioDefault.m_OutputMode = KY_MXOUTMODE_ENCODE; c.m_AudioDefault.m_Mode = 5; }, NURVO_E_CONFIG_AUDIO},

        // Aux-data part, input side (enable flags).
        {"aux defaults in", true, Std1080i50, -1, StageAux, NURVO_OK},
        {"aux type not SDI", true, Std1080i50, -1, [](KyMxRowConfig& c) { StageAux(c); c.m_AuxData.m_Type = 1; }, NURVO_E_CONFIG_AUX},
        {"aux type not SDI out", false, Std1080i50, -1, [](KyMxRowConfig& c) { StageAux(c); c.m_AuxData.m_Type = 1; }, NURVO_E_CONFIG_AUX},
        {"in line 21 on HD", true, Std1080i50, -1, [](KyMxRowConfig& c) { StageAux(c); c.m_AuxData.m_Sdi.m_Line21.m_Enable = true; }, NURVO_E_CONFIG_AUX_LINE21},
        {"in raw VBI on HD", true, Std1080i50, -1, [](KyMxRowConfig& c) { StageAux(c); c.m_AuxData.m_Sdi.m_RawVbi.m_Enable = true; }, NURVO_E_CONFIG_AUX_RAWVBI},
        {"in teletext on 525", true, Std525, -1, [](KyMxRowConfig& c) { StageAux(c); c.m_AuxData.m_Sdi.m_Teletext.m_Enable = true; }, NURVO_E_CONFIG_AUX_TELETEXT},
        {"in teletext on 625", true, Std625, -1, [](KyMxRowConfig& c) { StageAux(c); c.m_AuxData.m_Sdi.m_Teletext.m_Enable = true; }, NURVO_OK},
        {"in video index on HD", true, Std1080i50, -1, [](KyMxRowConfig& c) { StageAux(c); c.m_AuxData.m_Sdi.m_VideoIndex.m_Enable = true; }, NURVO_E_CONFIG_AUX_VIDINDEX},
        {"in VITC on HD", true, Std1080i50, -1, [](KyMxRowConfig& c) { StageAux(c); c.m_AuxData.m_Sdi.m_Vitc.m_Enable = true; }, NURVO_E_CONFIG_AUX_VITC},
        {"in WSS on HD", true, Std1080i50, -1, [](KyMxRowConfig& c) { StageAux(c); c.m_AuxData.m_Sdi.m_Wss.m_Enable = true; }, NURVO_E_CONFIG_AUX_WSS},
        {"in raw VBI line 0", true, Std625, -1, [](KyMxRowConfig& c) { StageAux(c); c.m_AuxData.m_Sdi.m_RawVbi.m_Enable = true; c.m_AuxData.m_Sdi.m_RawVbiLines = {7, 0}; }, NURVO_E_CONFIG_AUX_RAWVBI},
        {"in raw VBI line 626", true, Std625, -1, [](KyMxRowConfig& c) { StageAux(c); c.m_AuxData.m_Sdi.m_RawVbi.m_Enable = true; c.m_AuxData.m_Sdi.m_RawVbiLines = {626}; }, NURVO_E_CONFIG_AUX_RAWVBI},
        {"in raw VBI lines in frame", true, Std625, -1, [](KyMxRowConfig& c) { StageAux(c); c.m_AuxData.m_Sdi.m_RawVbi.m_Enable = true; c.m_AuxData.m_Sdi.m_RawVbiLines = {7, 23, 625}; }, NURVO_OK},
        {"in video index on a picture line", true, Std625, -1, [](KyMxRowConfig& c) { StageAux(c); c.m_AuxData.m_Sdi.m_VideoIndex.m_Enable = true; c.m_AuxData.m_Sdi.m_VideoIndex.m_Line1 = 100; }, NURVO_E_CONFIG_AUX_VIDINDEX},
        {"in video index field 2 line in field 1", true, Std625, -1, [](KyMxRowConfig& c) { StageAux(c); c.m_AuxData.m_Sdi.m_VideoIndex.m_Enable = true; c.m_AuxData.m_Sdi.m_VideoIndex.m_Line2 = 11; }, NURVO_E_CONFIG_AUX_VIDINDEX},
        {"in video index VANC lines", true, Std625, -1, [](KyMxRowConfig& c) { StageAux(c); c.m_AuxData.m_Sdi.m_VideoIndex.m_Enable = true; c.m_AuxData.m_Sdi.m_VideoIndex.m_Line1 = 11; c.m_AuxData.m_Sdi.m_VideoIndex.m_Line2 = 324; }, NURVO_OK},
        {"in VITC field 1 line in field 2", true, Std625, -1, [](KyMxRowConfig& c) { StageAux(c); c.m_AuxData.m_Sdi.m_Vitc.m_Enable = true; c.m_AuxData.m_Sdi.m_Vitc.m_Line1 = 324; }, NURVO_E_CONFIG_AUX_VITC},

        // Aux-data part, output side (modes).
        {"aux defaults out", false, Std1080i50, -1, StageAux, NURVO_OK},
        {"out ANC mode 3", false, Std1080i50, -1, [](KyMxRowConfig& c) { StageAux(c); c.m_AuxData.m_Sdi.m_AncPackets.m_OutputMode = static_cast<KyMxOutputMode>(3); }, NURVO_E_CONFIG_AUX_ANC},
        {"out line 21 mode 1 on HD", false, Std1080i50, -1, [](KyMxRowConfig& c) { StageAux(c); c.m_AuxData.m_Sdi.m_Line21.m_OutputMode = KY_MXOUTMODE_COPY; }, NURVO_E_CONFIG_AUX_LINE21},
        {"out line 21 mode 0 on 525", false, Std525, -1, [](KyMxRowConfig& c) { StageAux(c); c.m_AuxData.m_Sdi.m_Line21.m_OutputMode = KY_MXOUTMODE_ENCODE; }, NURVO_OK},
        {"out raw VBI mode -1", false, Std625, -1, [](KyMxRowConfig& c) { StageAux(c); c.m_AuxData.m_Sdi.m_RawVbi.m_OutputMode = static_cast<KyMxOutputMode>(-1); }, NURVO_E_CONFIG_AUX_RAWVBI},
        {"out teletext mode 0 on 525", false, Std525, -1, [](KyMxRowConfig& c) { StageAux(c); c.m_AuxData.m_Sdi.m_Teletext.m_OutputMode = KY_MXOUTMODE_ENCODE; }, NURVO_E_CONFIG_AUX_TELETEXT},
        {"out video index mode 1 on HD", false, Std1080i50, -1, [](KyMxRowConfig& c) { StageAux(c); c.m_AuxData.m_Sdi.m_VideoIndex.m_OutputMode = KY_MXOUTMODE_COPY; }, NURVO_E_CONFIG_AUX_VIDINDEX},
        {"out VITC mode 0 on HD", false, Std1080i50, -1, [](KyMxRowConfig& c) { StageAux(c); c.m_AuxData.m_Sdi.m_Vitc.m_OutputMode = KY_MXOUTMODE_ENCODE; }, NURVO_E_CONFIG_AUX_VITC},
        {"out WSS mode 1 on HD", false, Std1080i50, -1, [](KyMxRowConfig& c) { StageAux(c); c.m_AuxData.m_Sdi.m_Wss.m_OutputMode = KY_MXOUTMODE_COPY; }, NURVO_E_CONFIG_AUX_WSS},
        {"out raw VBI mode 0 line 700", false, Std625, -1, [](KyMxRowConfig& c) { StageAux(c); c.m_AuxData.m_Sdi.m_RawVbi.m_OutputMode = KY_MXOUTMODE_ENCODE; c.m_AuxData.m_Sdi.m_RawVbiLines = {700}; }, NURVO_E_CONFIG_AUX_RAWVBI},
        {"out raw VBI mode 1 line 700", false, Std625, -1, [](KyMxRowConfig& c) { StageAux(c); c.m_AuxData.m_Sdi.m_RawVbi.m_OutputMode = KY_MXOUTMODE_COPY; c.m_AuxData.m_Sdi.m_RawVbiLines = {700}; }, NURVO_OK},
        {"out two VPIDs on one link", false, Std1080i50, -1, [](KyMxRowConfig& c) { StageAux(c); c.m_AuxData.m_Vpids = {{1, 2}, {3, 4}}; }, NURVO_E_CONFIG_AUX_VPID},
        {"out four VPIDs on a quad link", false, Std2160p50, NURVO_VIDLNK_4K_SMPTE425, [](KyMxRowConfig& c) { StageAux(c); c.m_AuxData.m_Vpids = {{1, 2}, {3, 4}, {5, 6}, {7, 8}}; }, NURVO_OK},
        {"out video index mode 0 on a picture line", false, Std625, -1, [](KyMxRowConfig& c) { StageAux(c); c.m_AuxData.m_Sdi.m_VideoIndex.m_OutputMode = KY_MXOUTMODE_ENCODE; c.m_AuxData.m_Sdi.m_VideoIndex.m_Line1 = 100; }, NURVO_E_CONFIG_AUX_VIDINDEX},
        {"out VITC mode 0 field 2 line in field 1", false, Std625, -1, [](KyMxRowConfig& c) { StageAux(c); c.m_AuxData.m_Sdi.m_Vitc.m_OutputMode = KY_MXOUTMODE_ENCODE; c.m_AuxData.m_Sdi.m_Vitc.m_Line2 = 11; }, NURVO_E_CONFIG_AUX_VITC},
        {"out VITC mode 1 ignores lines", false, Std625, -1, [](KyMxRowConfig& c) { StageAux(c); c.m_AuxData.m_Sdi.m_Vitc.m_OutputMode = KY_MXOUTMODE_COPY; c.m_AuxData.m_Sdi.m_Vitc.m_Line2 = 11; }, NURVO_OK},
        // The parts in order: the first broken rule answers.
        {"video before audio before aux", false, Std1080i50, -1, [](KyMxRowConfig& c) { StageVideo(c); StageAudio(c); StageAux(c); c.m_Video.m_Option = true; c.m_AudioDefault.m_Mode = 9; c.m_AuxData.m_Type = 1; }, NURVO_E_CONFIG_VIDEO},
        {"audio before aux", true, Std1080i50, -1, [](KyMxRowConfig& c) { StageAudio(c); StageAux(c); c.m_AudioDefault.m_Enable = true; c.m_AudioDefault.m_Mode = 9; c.m_AuxData.m_Type = 1; }, NURVO_E_CONFIG_AUDIO},
    };
    // The table is a function-local static, built at the first call and kept until the program
    // ends, so the reference stays valid for the caller.
    return cases;
}

// Runs the table against bare stages, without ports, a process or a device. The standard is
// written straight into the stage, so the outcome depends on the configuration, the standard and
// the side alone.
TEST(MxProcessStage, RowConfigurationRulesGiveTheirCodes)
{
    for (const StageRuleCase& tc : StageRuleCases())
    {
        SCOPED_TRACE(tc.m_Name);
        // Both stages are built anew for each row, so that a standard set for one row cannot carry
        // over to the next, least of all to the row that expects none.
        MxPreProcessMemless input(nullptr);
        MxPostProcessMemless output(nullptr);
        // The two stage classes have no common type for the conditional operator to settle on.
        // Casting one operand to the base lets the other convert to it, and the result is a
        // reference to the real object, not a copy.
        MxProcessStage& stage = tc.m_Input ? static_cast<MxProcessStage&>(input) : output;
        // With -1 the properties stay uninitialised, which is the very state that the row
        // expecting NURVO_E_NO_VIDSTD needs.
        if (tc.m_VidStd != -1)
        {
            // A failure here ends the whole test and not just the row: without valid properties
            // the following check would report a missing standard instead of the rule under test.
            ASSERT_TRUE(stage.m_VidStdProps.Init(KyVideoStandard{tc.m_VidStd, 0}, tc.m_LinkStd));
        }
        KyMxRowConfig config;
        config.m_Enable = true;
        tc.m_Set(config);
        // The validated object is a shared one that is let go through Release, so it is made with
        // new and must be neither deleted nor put on the stack.
        MxRowConfig* shared = new MxRowConfig(config);
        // An EXPECT and not an ASSERT, so that after a mismatch the configuration is still
        // released and the remaining rows still run.
        EXPECT_EQ(tc.m_Expected, stage.ValidateRowConfig(*shared));
        shared->Release();
    }
}

// Follows the ways in which taking the standard from the port fails, first with no physical port
// and then with ports that give no standard. The two have different codes, so a caller can tell
// them apart.
TEST(MxProcessStage, TheVideoStandardComesFromThePort)
{
    MxPreProcessMemless input(nullptr);
    // No physical port.
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, input.SetVideoStandard(input.m_Port));
    // Two ports without a standard: only the 6G and 12G link standards let
    // the standard be deduced from the I/O configuration.
    input.m_Port.m_PhysPorts.resize(2);
    // SMPTE 425 is a 3G link standard, so it falls outside the two that allow the deduction.
    input.m_Port.m_LinkStd = NURVO_VIDLNK_4K_SMPTE425;
    // With two physical ports the answer moves on from NURVO_E_NOT_ATTACHED to the missing
    // standard, which shows that the port count is checked first.
    EXPECT_EQ(NURVO_E_NO_VIDSTD, input.SetVideoStandard(input.m_Port));
    EXPECT_FALSE(input.VidStdProps().IsValid());
    // Init goes the same way and answers the port's failure.
    EXPECT_EQ(NURVO_E_NO_VIDSTD, input.Init());
}

// The priority is worked out from m_Param of the physical ports when it is asked for, so ports
// changed after the stage was built are taken into account.
TEST(MxProcessStage, TheClockPriorityIsTheHighestOfThePorts)
{
    MxPostProcessMemless output(nullptr);
    // Without physical ports there is nothing to compare and the answer is -1, below the
    // priorities used here.
    EXPECT_EQ(-1, output.GetClockPrio());
    output.m_Port.m_PhysPorts.resize(3);
    output.m_Port.m_PhysPorts[0].m_Param = 2;
    // The highest value sits in the middle on purpose: with 2, 7 and 5, taking the first or the
    // last port would give 2 or 5 instead of 7.
    output.m_Port.m_PhysPorts[1].m_Param = 7;
    output.m_Port.m_PhysPorts[2].m_Param = 5;
    EXPECT_EQ(7, output.GetClockPrio());
}

// Checks the refusals of stages that were never attached. Each step depends on the one before it:
// attach first, then Start_Init, then Start_Threads, and frames can be mapped only after that.
TEST(MxProcessStage, TheLeastMemorylessStagesAttachToNothing)
{
    MxPortImpl port;
    MxPreProcessMemless input(nullptr);
    MxPostProcessMemless output(nullptr);
    // The input stage needs physical ports.
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, input.Attach(nullptr, 0, port));
    // A refused attach must leave the row at -1, so that the stage does not look as if it belonged
    // to row 0, the row that was asked for.
    EXPECT_EQ(-1, input.m_Row);
    // The output stage needs physical ports, and maps frames only while started.
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, output.Attach(nullptr, 0, port));
    EXPECT_EQ(-1, output.m_Row);
    // The state is what answers here, although the frame is null as well.
    EXPECT_EQ(NURVO_E_NOT_STARTED, output.PrepFrameForZeroCopy(nullptr));
    // Starting the threads without a preceding Start_Init is a wrong state, whereas Start_Init
    // itself complains about the missing port.
    EXPECT_EQ(NURVO_E_STATE, output.Start_Threads(KyMxSchedulingArgs{}));
    EXPECT_EQ(NURVO_E_NOT_ATTACHED, output.Start_Init(0, 3));
}

// Stages whose loop runs and which note the messages of their own types.
template <typename Base, typename Msg>
class StageLoopDouble : public Base
{
public:
    // The stages get no process, so the code paths these tests take must not reach for one.
    StageLoopDouble() : Base(nullptr) {}
    // Ends the loop thread while the mutex, the condition variable and the list are still alive,
    // since OnMsgEx uses them on that thread. The qualified name picks the thread's own Stop
    // rather than the stage's.
    ~StageLoopDouble() override { MxThreadWithMsgLoop::Stop(); }

    // Attaching does nothing, so a test that needs a port writes it into m_Port itself.
    NURVO_RESULT Attach(MxProcess*, int, const MxPortImpl&) override { return NURVO_OK; }
    NURVO_RESULT Reset() override { return NURVO_OK; }
    // The overrides of the start and stop steps have to move m_State themselves. Over one run it
    // goes from idle to initialised, running, stopped and back to idle.
    NURVO_RESULT Start_Init(int, int) override
    {
        // The state is a member of a base that depends on the template parameter, so it is found
        // only through this.
        this->m_State = MxProcessStage::STATE_INITIALISED;
        return NURVO_OK;
    }
    NURVO_RESULT Start_Threads(const KyMxSchedulingArgs& args) override
    {
        const NURVO_RESULT result = MxThreadWithMsgLoop::Start(args);
        // Codes below 4096 count as a start, not NURVO_OK alone. With a higher code the state
        // stays at initialised, and the caller gets the code unchanged either way.
        if (result < 4096)
            this->m_State = MxProcessStage::STATE_RUNNING;
        return result;
    }
    NURVO_RESULT Stop_Threads() override
    {
        // The thread is stopped before the state changes, so the stage is not marked as stopped
        // while its loop is still handling messages.
        MxThreadWithMsgLoop::Stop();
        this->m_State = MxProcessStage::STATE_STOPPED;
        return NURVO_OK;
    }
    NURVO_RESULT Stop_Cleanup() override
    {
        this->m_State = MxProcessStage::STATE_IDLE;
        return NURVO_OK;
    }
    // The double keeps nothing that depends on the standard. Answering NURVO_OK lets Init and
    // SetVideoStandard of the base run to their end in the tests on the card.
    NURVO_RESULT ApplyVideoStandard() override { return NURVO_OK; }

    // Waits (bounded) until a message of the type reached OnMsgEx; the
    // reference frame is then read after the loop wrote it.
    bool WaitForExtension(int type)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        // The predicate is tested before the first wait, so a message that came in earlier is not
        // missed, and again after each wake-up. If the type does not turn up within 20 seconds the
        // result is false and the test fails instead of hanging.
        return m_Cv.wait_for(lock, std::chrono::seconds(20), [&] {
            // The whole list is searched and not just its last entry, so a later message cannot
            // hide the one waited for.
            for (int t : m_Extensions)
                if (t == type)
                    return true;
            return false;
        });
    }
    std::vector<int> Extensions()
    {
        // Returns a copy made under the lock, because the loop thread may append while the test
        // compares.
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Extensions;
    }

protected:
    // Runs on the loop thread for message types that the stage does not handle itself. Because the
    // type is added under the mutex, a waiter that finds it there also sees what the loop wrote
    // before, such as m_RefFrame. Just the type is kept, never the message.
    void OnMsgEx(Msg& msg) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Extensions.push_back(msg.m_MsgType);
        m_Cv.notify_all();
    }

    // Guards m_Extensions here and m_NewFrames in the output double. Both are written by the loop
    // thread and read by the test thread.
    std::mutex m_Mutex;
    std::condition_variable m_Cv;
    std::vector<int> m_Extensions;
};

// The output stage's double, which also notes the frames handed to it. It shares the base's lock
// and condition variable.
class PostStageLoopDouble : public StageLoopDouble<MxPostProcess, MxPostProcess::PostProcMsg>
{
public:
    // Frame number and reference count of each new frame, as the loop saw it.
    std::vector<std::pair<int64_t, int64_t>> NewFrames()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_NewFrames;
    }

protected:
    void OnNewFrame(MxFrame* frame) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // The values are copied out at once and the frame pointer is not kept. The double takes no
        // reference of its own, so the count is the one the message brings, and the frame can go
        // back to its cache afterwards.
        m_NewFrames.emplace_back(frame->m_FrameNo, frame->ReferenceCount());
        m_Cv.notify_all();
    }

    std::vector<std::pair<int64_t, int64_t>> m_NewFrames;
};

// One check for both kinds of stage. Msg appears in no parameter, so it cannot be deduced and the
// callers have to name it.
template <typename Stage, typename Msg>
void StageCheckRouting(Stage& stage)
{
    // INT64_MIN marks that no reference frame has arrived yet; 0 would not do, as it could be a
    // frame number.
    EXPECT_EQ(INT64_MIN, stage.m_RefFrame);
    ASSERT_EQ(NURVO_OK, stage.Start(KyMxSchedulingArgs(), 0, 0));
    // A second start is refused and must leave the running loop as it is, since the messages below
    // still go through it.
    EXPECT_EQ(NURVO_E_STARTED, stage.Start(KyMxSchedulingArgs(), 0, 0));
    // Time of day 3 s and 5 ns must come out as 3 x 1000000000 + 5 = 3000000005 ns in m_RefTime.
    stage.EvRefFrame(41, KyTimeOfDay(3u, 5u));
    // Type 0 is posted ahead of type 9 and the loop takes messages in order. Once 9 has been seen,
    // 0 has been dealt with too, so a list of just 9 proves that 0 was not handed on. The messages
    // belong to the loop after posting; the test does not delete them.
    stage.PostMsg(new Msg(0));
    stage.PostMsg(new Msg(9));
    // Must come before the reads of m_RefFrame and m_RefTime, which the loop thread writes.
    ASSERT_TRUE(stage.WaitForExtension(9));
    EXPECT_EQ(std::vector<int>{9}, stage.Extensions());
    EXPECT_EQ(41, stage.m_RefFrame);
    EXPECT_EQ(3u * 1000000000ull + 5u, static_cast<unsigned long long>(stage.m_RefTime));
    // Stopping goes through both stop steps, so the state ends at idle and not at stopped, and the
    // stage could be started again.
    EXPECT_EQ(NURVO_OK, stage.Stop());
    EXPECT_EQ(MxProcessStage::STATE_IDLE, stage.m_State);
    EXPECT_FALSE(stage.IsRunning());
}

TEST(MxProcessStage, TheLoopRoutesReferenceFramesAndHandsOnOtherTypes)
{
    StageLoopDouble<MxPreProcess, MxPreProcess::PreProcMsg> input;
    StageCheckRouting<decltype(input), MxPreProcess::PreProcMsg>(input);
    PostStageLoopDouble output;
    StageCheckRouting<PostStageLoopDouble, MxPostProcess::PostProcMsg>(output);
}

// Follows the ownership of a frame: taken from the cache, passed to the stage with its reference,
// seen once by the loop and then returned to the cache without the test releasing it.
TEST(MxProcessStage, ANewFrameGoesToTheLoopAndBackToItsCache)
{
    KyMxRowConfig config;
    config.m_Enable = true;
    config.m_RawDataEnable = true;
    // A cache with a single collection makes the return visible, as its size goes from 1 to 0 and
    // back to 1. It is declared before the stage and so outlives it.
    std::unique_ptr<MxFrameCollCache> cache = MemlessCache(config, NURVO_VIDSTD_1080I50, -1, 1, 0);
    ASSERT_EQ(1, cache->Size());
    PostStageLoopDouble output;
    ASSERT_EQ(NURVO_OK, output.Start(KyMxSchedulingArgs(), 0, 0));
    // Frame number 7 is given to the collection here and has to turn up again in what the loop
    // noted.
    IMxFrameCollection* taken = cache->GetFree(7, KY_FRMSTATUS_OK, MX_FRAMETYPE_REGULAR);
    ASSERT_NE(nullptr, taken);
    EXPECT_EQ(0, cache->Size());
    // The caller's reference goes with the frame; a null frame is not posted.
    output.EvNewFrame(static_cast<MxFrameCollection*>(taken)->Frame(0));
    output.EvNewFrame(nullptr);
    // Serves as an end mark: it is queued behind the frame, so when it arrives the frame has been
    // handled.
    output.PostMsg(new MxPostProcess::PostProcMsg(9));
    ASSERT_TRUE(output.WaitForExtension(9));
    // A single entry shows that the null frame did not reach the handler. Its count of 1 shows
    // that the caller's reference moved into the message and no second one was taken.
    EXPECT_EQ((std::vector<std::pair<int64_t, int64_t>>{{7, 1}}), output.NewFrames());
    // The message's reference is the last: the collection is free again.
    for (int i = 0; i < 2000 && cache->Size() == 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The loop thread gives the collection back in its own time, so the size was polled for up to
    // 2000 x 10 ms = 20 s. A reference that was never dropped shows up here as 0.
    EXPECT_EQ(1, cache->Size());
    output.Stop();
}

// The video standard of stages on the ports of an emulated SDI matrix card
// (input 1, output 5; SDI 625i50 set on both).
class MxProcessStageOnCard : public EmulationFixture
{
protected:
    // The emulation has to be up before the device can attach to its card. A failed ASSERT in here
    // keeps the test body from running, so the tests can rely on both ports being configured.
    void SetUp() override
    {
        EmulationFixture::SetUp();
        ASSERT_EQ(NURVO_OK, m_Device.AttachToSerial(Orb7Serial));
        for (int port : {1, 5})
            ASSERT_EQ(NURVO_OK, m_Device.SetIoConfig(port, 1, 47, NURVO_VIDSTD_625I50));
    }
    // The reverse order of SetUp: the device lets go of the card while the emulation still exists.
    void TearDown() override
    {
        m_Device.Detach();
        EmulationFixture::TearDown();
    }
    // The ports built in the test hold a pointer to this device, so it has to live as long as they
    // do. As a fixture member it outlasts the test body.
    KyDevice m_Device;
};

// Covers both sources of a standard: the port's I/O configuration when the port names none, and a
// standard passed in by the caller. Either way the profile's frame period has to follow.
TEST_F(MxProcessStageOnCard, TheStandardComesFromTheIoConfigurationOrIsSet)
{
    StageLoopDouble<MxPreProcess, MxPreProcess::PreProcMsg> input;
    KyMxPort inPort(&m_Device, 1);
    // Stands in for Attach, which the double answers without storing the port.
    input.m_Port = *inPort.m_pImpl;
    // No standard on the port: the I/O configuration gives it.
    ASSERT_EQ(NURVO_OK, input.Init());
    EXPECT_TRUE(input.VidStdProps().IsVidStd(NURVO_VIDSTD_625I50));
    // The standard found is also written back to the stage's port, not just to its properties.
    EXPECT_EQ(NURVO_VIDSTD_625I50, input.m_Port.m_VidStd.m_VidStd);
    // The period is in microseconds: 625i50 has 25 frames a second, so 1000000 / 25 = 40000.
    EXPECT_EQ(40000, input.m_Profile.m_Stats[0].m_FramePeriod);

    PostStageLoopDouble output;
    KyMxPort outPort(&m_Device, 5);
    output.m_Port = *outPort.m_pImpl;
    // The given standard wins over the 625i50 that SetUp configured on this port.
    ASSERT_EQ(NURVO_OK, output.SetVideoStandard(KyVideoStandard{NURVO_VIDSTD_525I59_94, 0}, -1));
    EXPECT_TRUE(output.VidStdProps().IsVidStd(NURVO_VIDSTD_525I59_94));
    // At 30000/1001 frames a second a frame lasts 33366.67 microseconds, and the fraction is cut
    // off, not rounded up.
    EXPECT_EQ(33366, output.m_Profile.m_Stats[0].m_FramePeriod);
    // A 4K standard on one output port: the port widens to its quad link,
    // but without a link standard there are no properties.
    EXPECT_EQ(NURVO_E_INVALID_VIDSTD, output.SetVideoStandard(KyVideoStandard{NURVO_VIDSTD_2160P50, 0}, -1));
    // The port has grown from one physical port to four although the call as a whole failed, so a
    // failed call does not leave the stage unchanged.
    EXPECT_EQ(4u, output.m_Port.m_PhysPorts.size());
    // The properties of the 525-line standard set before are gone too; a failed change does not
    // fall back to the earlier standard.
    EXPECT_FALSE(output.VidStdProps().IsValid());
}

} // namespace
