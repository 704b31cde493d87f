// Field tables of the encoder board's structures.
#include "Encoder/VexorStructTables.h"

namespace {

// Header words sit at the start of the configuration part, hence both flags: reads go to the
// configuration words, while the checked setters refuse the field.
constexpr unsigned Hdr = VexorField::CONFIG | VexorField::HEADER;
constexpr unsigned Cfg(int cls)
{
    // Every number other than 1 and 2 ends up as class 3, so a mistyped class is not noticed.
    return VexorField::CONFIG | (cls == 1 ? VexorField::CLASS1 : cls == 2 ? VexorField::CLASS2 : VexorField::CLASS3);
}

} // namespace


// The columns are offset, flags, kind, minimum, maximum, list count and list. A row's position is
// its field index, used by callers and by the name array, so a row added in the middle renumbers
// those after it. The word at offset 12 has no row and can be seen only in the raw words. The last
// field, at 32, needs a configuration part of at least 36 bytes.
const VexorField VexorAacEnc::m_pFields[8] = {
    {0, Hdr, 0, 0, 0, 0, nullptr}, {4, Hdr, 0, 0, 0, 0, nullptr}, {8, Hdr, 0, 0, 0, 0, nullptr},
    {16, Cfg(2), 0, 0, 1, 0, nullptr},
    {20, Cfg(2), 0, 0, 2, 0, nullptr},
    {24, Cfg(2), 2, 0, 1, 0, nullptr},
    {28, Cfg(2), 0, 0, 1, 0, nullptr},
    {32, Cfg(2), 0, 0, 1, 0, nullptr},
};
// Must stay in step with the rows above, since names are fetched by the same index.
const char* const VexorAacEnc::m_pFieldNames[8] = {"ID", "INDEX", "SIZE", "CONTAINER", "PROFILE", "CRC_MODE", "ENC_VERSION", "ALG_MODE"};


// The rows start at 20, so neither offset 12 nor 16 can be reached by field index. The five
// settings are BOOL rows, which the unsigned setter refuses.
const VexorField VexorAc3Enc::m_pFields[8] = {
    {0, Hdr, 0, 0, 0, 0, nullptr}, {4, Hdr, 0, 0, 0, 0, nullptr}, {8, Hdr, 0, 0, 0, 0, nullptr},
    {20, Cfg(2), 2, 0, 1, 0, nullptr},
    {24, Cfg(2), 2, 0, 1, 0, nullptr},
    {28, Cfg(2), 2, 0, 1, 0, nullptr},
    {32, Cfg(2), 2, 0, 1, 0, nullptr},
    {36, Cfg(2), 2, 0, 1, 0, nullptr},
};
const char* const VexorAc3Enc::m_pFieldNames[8] = {"ID", "INDEX", "SIZE", "LFE_CHANNEL", "LFE_FILTER", "DYN_RANGE_CTRL1", "DYN_RANGE_CTRL2", "SURROUND_DELAY"};


// The one setting takes the codes 0 to 2, so a literal sample size such as 16 or 24 would be
// refused.
const VexorField VexorAesEnc::m_pFields[4] = {
    {0, Hdr, 0, 0, 0, 0, nullptr}, {4, Hdr, 0, 0, 0, 0, nullptr}, {8, Hdr, 0, 0, 0, 0, nullptr},
    {16, Cfg(2), 0, 0, 2, 0, nullptr},
};
const char* const VexorAesEnc::m_pFieldNames[4] = {"ID", "INDEX", "SIZE", "BITS_PER_SAMP"};


// The zeroed words of a new structure are already valid here, because the only setting accepts 0.
const VexorField VexorMpaEnc::m_pFields[4] = {
    {0, Hdr, 0, 0, 0, 0, nullptr}, {4, Hdr, 0, 0, 0, 0, nullptr}, {8, Hdr, 0, 0, 0, 0, nullptr},
    {16, Cfg(2), 2, 0, 1, 0, nullptr},
};
const char* const VexorMpaEnc::m_pFieldNames[4] = {"ID", "INDEX", "SIZE", "CRC"};

// A list because the codes have gaps: 7 is accepted, 4 is not.
const int VexorAudEnc::EncoderTypes[8] = {0, 1, 2, 3, 7, 14, 15, 17};
// The order does not matter, as the check scans the whole list. 16 is missing and therefore
// refused.
const int VexorAudEnc::Bitrates[18] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 17, 15, 18};
// A list row's count must equal the length of its array, since the check reads that many entries.
// ADJUST_MANTISSA runs from 2^30 to 2^31-1, the largest limit that still fits an int, so both
// number setters take it. AUDIO_DELAY, from -100 to 400, is signed and needs the int setter. The
// last two rows count their offsets from the start of the status part, so offset 4 there is not
// the INDEX word.
const VexorField VexorAudEnc::m_pFields[16] = {
    {0, Hdr, 0, 0, 0, 0, nullptr}, {4, Hdr, 0, 0, 0, 0, nullptr}, {8, Hdr, 0, 0, 0, 0, nullptr},
    {16, Cfg(1), 0, 16, 8190, 0, nullptr},
    {20, Cfg(1), 1, -1, 255, 0, nullptr},
    {24, Cfg(1), 3, 0, 0, 8, VexorAudEnc::EncoderTypes},
    {28, Cfg(1), 2, 0, 1, 0, nullptr},
    {32, Cfg(1), 2, 0, 1, 0, nullptr},
    {36, Cfg(3), 0, 1073741824, 2147483647, 0, nullptr},
    {40, Cfg(3), 0, 127, 130, 0, nullptr},
    {44, Cfg(1), 3, 0, 0, 18, VexorAudEnc::Bitrates},
    {48, Cfg(3), 1, -100, 400, 0, nullptr},
    {52, Cfg(1), 1, 0, 3, 0, nullptr},
    {56, Cfg(1), 2, 0, 1, 0, nullptr},
    {4, VexorField::STATUS, 0, 0, 0, 0, nullptr},
    {8, VexorField::STATUS, 0, 0, 0, 0, nullptr},
};
const char* const VexorAudEnc::m_pFieldNames[16] = {"ID", "INDEX", "SIZE", "PID", "STREAM_ID", "ENCODER_TYPE", "PASS_THROUGH", "VOLUME_ADJUSTMENT", "ADJUST_MANTISSA", "ADJUST_EXPONENT", "BITRATE", "AUDIO_DELAY", "STEREO_MODE", "ALIGNED_PES", "NUM_SAMPS", "NUM_FRAMES"};


// SAMP_RATE starts at 1, so a newly built structure fails CheckValidity until it is set.
const VexorField VexorAudCap::m_pFields[6] = {
    {0, Hdr, 0, 0, 0, 0, nullptr}, {4, Hdr, 0, 0, 0, 0, nullptr}, {8, Hdr, 0, 0, 0, 0, nullptr},
    {16, Cfg(1), 0, 1, 3, 0, nullptr},
    {20, Cfg(1), 0, 0, 10, 0, nullptr},
    {4, VexorField::STATUS, 0, 0, 0, 0, nullptr},
};
const char* const VexorAudCap::m_pFieldNames[6] = {"ID", "INDEX", "SIZE", "SAMP_RATE", "CAP_MODE", "NUM_SAMPS"};


// Offsets jump from 108 to 128, and the last row needs 172 configuration bytes; on a shorter
// structure the rows past its end read as 0 and cannot be set. The two surround levels
// LT_RT_SUR_MIX_LEVEL and LO_RO_SUR_MIX_LEVEL start at 3, their centre counterparts at 0.
// DIALNORM_INIT excludes 0, so a zeroed structure is not valid as it stands.
const VexorField VexorDbyMeta::m_pFields[36] = {
    {0, Hdr, 0, 0, 0, 0, nullptr}, {4, Hdr, 0, 0, 0, 0, nullptr}, {8, Hdr, 0, 0, 0, 0, nullptr},
    {24, Cfg(1), 0, 1, 31, 0, nullptr},
    {28, Cfg(1), 2, 0, 1, 0, nullptr},
    {32, Cfg(1), 0, 0, 5, 0, nullptr},
    {36, Cfg(1), 0, 0, 7, 0, nullptr},
    {40, Cfg(1), 0, 0, 7, 0, nullptr},
    {44, Cfg(1), 0, 0, 7, 0, nullptr},
    {48, Cfg(1), 0, 0, 7, 0, nullptr},
    {52, Cfg(1), 2, 0, 1, 0, nullptr},
    {56, Cfg(1), 2, 0, 1, 0, nullptr},
    {60, Cfg(1), 2, 0, 1, 0, nullptr},
    {64, Cfg(1), 2, 0, 1, 0, nullptr},
    {68, Cfg(1), 0, 0, 3, 0, nullptr},
    {72, Cfg(1), 0, 0, 1, 0, nullptr},
    {76, Cfg(1), 0, 0, 31, 0, nullptr},
    {80, Cfg(1), 2, 0, 1, 0, nullptr},
    {84, Cfg(1), 2, 0, 1, 0, nullptr},
    {88, Cfg(1), 0, 0, 7, 0, nullptr},
    {92, Cfg(1), 0, 0, 2, 0, nullptr},
    {96, Cfg(1), 0, 0, 3, 0, nullptr},
    {100, Cfg(1), 2, 0, 1, 0, nullptr},
    {104, Cfg(1), 2, 0, 1, 0, nullptr},
    {108, Cfg(1), 2, 0, 1, 0, nullptr},
    {128, Cfg(1), 0, 0, 3, 0, nullptr},
    {132, Cfg(1), 0, 0, 3, 0, nullptr},
    {136, Cfg(1), 0, 0, 3, 0, nullptr},
    {140, Cfg(1), 0, 0, 8, 0, nullptr},
    {144, Cfg(1), 0, 3, 8, 0, nullptr},
    {148, Cfg(1), 0, 0, 8, 0, nullptr},
    {152, Cfg(1), 0, 3, 8, 0, nullptr},
    {156, Cfg(1), 0, 0, 2, 0, nullptr},
    {160, Cfg(1), 2, 0, 1, 0, nullptr},
    {164, Cfg(1), 2, 0, 1, 0, nullptr},
    {168, Cfg(1), 2, 0, 1, 0, nullptr},
};
const char* const VexorDbyMeta::m_pFieldNames[36] = {"ID", "INDEX", "SIZE", "DIALNORM_INIT", "DC_FILTER", "COMP_CHAR", "DCOMP", "D2COMP", "CCOMP", "C2COMP", "USE_DEEMPH", "BW_FILT_INUSE", "USE_PHASE90", "X_BS_I2_EX", "HEADPHONE_MODE", "AD_CONV_TYPE", "MIXING_LEVEL", "COPYRIGHT_BIT", "ORIGINAL_BS", "BS_MODE", "ROOM_TYPE", "DOLBY_SUR_MODE", "LFE_FILT_INUSE", "X_BS_I1_EX", "ADV_DRC_INUSE", "C_MIX_LEVEL", "SUR_MIX_LEVEL", "D_MIX_MODE", "LT_RT_C_MIX_LEVEL", "LT_RT_SUR_MIX_LEVEL", "LO_RO_C_MIX_LEVEL", "LO_RO_SUR_MIX_LEVEL", "D_SUR_EX_MODE", "SUR_ATT_ON", "AUD_PROD_INFO_FLAG", "LFE_CHANNEL_SWITCH"};

// The -1 is stored as 0xFFFFFFFF and turned back into an int for the check, so it can be set
// through either number setter.
const int VexorVidEnc::ClosedCaps[6] = {-1, 0, 1, 3, 5, 6};
// 0 is a member of its own beside the widths, so a zeroed word passes.
const int VexorVidEnc::HorzResols[10] = {0, 352, 480, 528, 544, 640, 704, 960, 1280, 1440};
// 0, 3 and 4 appear twice, which does no harm: membership is all that counts. The check does not
// look at ENC_TYPE, so 5, 6 and 7 pass for either type.
const int VexorVidEnc::Profiles[9] = {0, 3, 4, 6, 7, 0, 3, 4, 5};
// Also one list for both values of ENC_TYPE; a level passes if it occurs anywhere in it.
const int VexorVidEnc::Levels[12] = {0, 30, 31, 32, 40, 41, 0, 2, 4, 5, 6, 8};
const int VexorVidEnc::AfdBars[3] = {0, 1, 3};
// 1 is not a member and is refused, which a plain range from 0 to 2 would let through.
const int VexorVidEnc::PixelDepths[2] = {0, 2};
// GOP_STRUCTURE must stay at position 12, where VerifySettings looks for it. RATE_CONTROL_MODE has
// the limits 0 and 0, so the checked setters take nothing but 0. VIDEO_BITRATE and VBR_MAX_BITRATE
// are each held to 256000 to 80000000, but no check compares the two with each other. The
// configuration rows reach up to offset 212 and so need 216 bytes.
const VexorField VexorVidEnc::m_pFields[38] = {
    {0, Hdr, 0, 0, 0, 0, nullptr}, {4, Hdr, 0, 0, 0, 0, nullptr}, {8, Hdr, 0, 0, 0, 0, nullptr},
    {16, Cfg(1), 0, 16, 8190, 0, nullptr},
    {20, Cfg(2), 1, -1, 255, 0, nullptr},
    {24, Cfg(1), 0, 0, 1, 0, nullptr},
    {28, Cfg(3), 3, 0, 0, 6, VexorVidEnc::ClosedCaps},
    {36, Cfg(1), 0, 0, 2, 0, nullptr},
    {40, Cfg(3), 0, 0, 3, 0, nullptr},
    {48, Cfg(2), 3, 0, 0, 10, VexorVidEnc::HorzResols},
    {56, Cfg(2), 2, 0, 1, 0, nullptr},
    {88, Cfg(2), 2, 0, 1, 0, nullptr},
    {104, Cfg(2), 0, 0, 4, 0, nullptr},
    {108, Cfg(3), 0, 0, 300, 0, nullptr},
    {112, Cfg(3), 2, 0, 1, 0, nullptr},
    {124, Cfg(2), 3, 0, 0, 9, VexorVidEnc::Profiles},
    {128, Cfg(3), 3, 0, 0, 12, VexorVidEnc::Levels},
    {132, Cfg(2), 2, 0, 1, 0, nullptr},
    {140, Cfg(2), 0, 0, 4, 0, nullptr},
    {144, Cfg(1), 0, 0, 3, 0, nullptr},
    {148, Cfg(2), 0, 0, 0, 0, nullptr},
    {152, Cfg(3), 0, 256000, 80000000, 0, nullptr},
    {156, Cfg(2), 0, 256000, 80000000, 0, nullptr},
    {164, Cfg(3), 0, 1, 51, 0, nullptr},
    {168, Cfg(3), 0, 0, 255, 0, nullptr},
    {184, Cfg(3), 0, 0, 1000, 0, nullptr},
    {188, Cfg(2), 3, 0, 0, 3, VexorVidEnc::AfdBars},
    {192, Cfg(2), 2, 0, 1, 0, nullptr},
    {196, Cfg(1), 3, 0, 0, 2, VexorVidEnc::PixelDepths},
    {212, Cfg(2), 0, 0, 1, 0, nullptr},
    {4, VexorField::STATUS, 0, 0, 0, 0, nullptr},
    {8, VexorField::STATUS, 0, 0, 0, 0, nullptr},
    {12, VexorField::STATUS, 0, 0, 0, 0, nullptr},
    {16, VexorField::STATUS, 0, 0, 0, 0, nullptr},
    {20, VexorField::STATUS, 0, 0, 0, 0, nullptr},
    {24, VexorField::STATUS, 0, 0, 0, 0, nullptr},
    {28, VexorField::STATUS, 0, 0, 0, 0, nullptr},
    {32, VexorField::STATUS, 0, 0, 0, 0, nullptr},
};
// The last eight names belong to status rows; CUR_PROFILE and CUR_LEVEL are reported by the board,
// PROFILE and LEVEL are what the host asks for.
const char* const VexorVidEnc::m_pFieldNames[38] = {"ID", "INDEX", "SIZE", "PID", "STREAM_ID", "ENC_TYPE", "CLOSED_CAP", "CHROMA_SAMPLING", "ASPECT_RATIO", "HORZ_RESCALE", "INV_TELECINE_DETECT", "WEIGHTED_PREDICTION", "GOP_STRUCTURE", "GOP_SIZE", "CLOSED_GOP", "PROFILE", "LEVEL", "ADAPTIVE_QUANTIZATION", "QUANTIZATION_TABLE", "CODING_MODE", "RATE_CONTROL_MODE", "VIDEO_BITRATE", "VBR_MAX_BITRATE", "CVBR_TARGET_QP", "IDR_FREQUENCY", "VBV_MAX_DELAY", "AFDBAR", "VITC", "PIXEL_DEPTH", "SYNC_LOSS_IMAGE", "CUR_WIDTH", "CUR_HEIGHT", "NUM_FRAMES", "NUM_BYTES_H", "NUM_BYTES_L", "CUR_PROFILE", "CUR_LEVEL", "CUR_FRAMEQP"};


// VBV_DELAY_MAX has to stay at position 5: VerifySettings goes by that number when it accepts a
// value chosen by the board in place of a requested 0.
const VexorField VexorH264Enc::m_pFields[8] = {
    {0, Hdr, 0, 0, 0, 0, nullptr}, {4, Hdr, 0, 0, 0, 0, nullptr}, {8, Hdr, 0, 0, 0, 0, nullptr},
    {20, Cfg(3), 2, 0, 1, 0, nullptr},
    {24, Cfg(3), 2, 0, 1, 0, nullptr},
    {56, Cfg(2), 0, 0, 1000, 0, nullptr},
    {60, Cfg(3), 2, 0, 1, 0, nullptr},
    {64, Cfg(2), 2, 0, 1, 0, nullptr},
};
const char* const VexorH264Enc::m_pFieldNames[8] = {"ID", "INDEX", "SIZE", "TRANSF_8X8", "CABAC", "VBV_DELAY_MAX", "INTRA_SCORE_AVG", "CHROMA_SCALING_LIST"};


// Here VBV_DELAY_MAX is at position 7, again a number that VerifySettings relies on, and its limit
// is 728 instead of the 1000 of the 264 table. Offsets 32 to 40 have no rows.
const VexorField VexorMp2vEnc::m_pFields[9] = {
    {0, Hdr, 0, 0, 0, 0, nullptr}, {4, Hdr, 0, 0, 0, 0, nullptr}, {8, Hdr, 0, 0, 0, 0, nullptr},
    {16, Cfg(3), 0, 0, 4, 0, nullptr},
    {20, Cfg(3), 0, 0, 1, 0, nullptr},
    {24, Cfg(3), 0, 0, 1, 0, nullptr},
    {28, Cfg(3), 2, 0, 1, 0, nullptr},
    {44, Cfg(2), 0, 0, 728, 0, nullptr},
    {48, Cfg(2), 2, 0, 1, 0, nullptr},
};
const char* const VexorMp2vEnc::m_pFieldNames[9] = {"ID", "INDEX", "SIZE", "INTRA_DC_PRECISION", "QSCALE_TYPE", "INTRA_VLC_FMT", "ALTERNATE_SCAN", "VBV_DELAY_MAX", "LOW_DELAY_FLAG"};

// Width and height are checked apart from each other, so a mismatched pair such as 720 by 1080
// passes the field checks.
const int VexorVidCap::Widths[3] = {720, 1280, 1920};
const int VexorVidCap::Heights[4] = {480, 576, 720, 1080};
// This list and the two after it hold the same values as those of VexorVidEnc but are separate
// arrays, so a new value has to be added in both places.
const int VexorVidCap::ClosedCaps[6] = {-1, 0, 1, 3, 5, 6};
const int VexorVidCap::AfdBars[3] = {0, 1, 3};
const int VexorVidCap::PixelDepths[2] = {0, 2};
// PTS_OFFSET_L has the maximum -1, read as 4294967295, so it takes every word, but only through
// the unsigned setter. With PTS_OFFSET_H limited to 0 and 1, the pair spans 33 bits, the width of
// an MPEG time stamp. VBI_SOURCE allows -1 and needs the int setter. The status rows start at
// offset 0 and fill 96 bytes without a gap.
const VexorField VexorVidCap::m_pFields[41] = {
    {0, Hdr, 0, 0, 0, 0, nullptr}, {4, Hdr, 0, 0, 0, 0, nullptr}, {8, Hdr, 0, 0, 0, 0, nullptr},
    {16, Cfg(1), 3, 0, 0, 3, VexorVidCap::Widths},
    {20, Cfg(1), 3, 0, 0, 4, VexorVidCap::Heights},
    {24, Cfg(1), 0, 0, 8, 0, nullptr},
    {28, Cfg(1), 0, 0, 1, 0, nullptr},
    {32, Cfg(1), 0, 0, 1, 0, nullptr},
    {36, Cfg(3), 3, 0, 0, 6, VexorVidCap::ClosedCaps},
    {40, Cfg(3), 3, 0, 0, 3, VexorVidCap::AfdBars},
    {44, Cfg(3), 0, 0, 1, 0, nullptr},
    {52, Cfg(3), 2, 0, 1, 0, nullptr},
    {56, Cfg(3), 2, 0, 1, 0, nullptr},
    {60, Cfg(3), 0, 0, 1, 0, nullptr},
    {64, Cfg(3), 0, 0, -1, 0, nullptr},
    {68, Cfg(1), 3, 0, 0, 2, VexorVidCap::PixelDepths},
    {84, Cfg(3), 1, -1, 2, 0, nullptr},
    {0, VexorField::STATUS, 0, 0, 0, 0, nullptr},
    {4, VexorField::STATUS, 0, 0, 0, 0, nullptr},
    {8, VexorField::STATUS, 0, 0, 0, 0, nullptr},
    {12, VexorField::STATUS, 0, 0, 0, 0, nullptr},
    {16, VexorField::STATUS, 0, 0, 0, 0, nullptr},
    {20, VexorField::STATUS, 0, 0, 0, 0, nullptr},
    {24, VexorField::STATUS, 0, 0, 0, 0, nullptr},
    {28, VexorField::STATUS, 0, 0, 0, 0, nullptr},
    {32, VexorField::STATUS, 0, 0, 0, 0, nullptr},
    {36, VexorField::STATUS, 0, 0, 0, 0, nullptr},
    {40, VexorField::STATUS, 0, 0, 0, 0, nullptr},
    {44, VexorField::STATUS, 0, 0, 0, 0, nullptr},
    {48, VexorField::STATUS, 0, 0, 0, 0, nullptr},
    {52, VexorField::STATUS, 0, 0, 0, 0, nullptr},
    {56, VexorField::STATUS, 0, 0, 0, 0, nullptr},
    {60, VexorField::STATUS, 0, 0, 0, 0, nullptr},
    {64, VexorField::STATUS, 0, 0, 0, 0, nullptr},
    {68, VexorField::STATUS, 0, 0, 0, 0, nullptr},
    {72, VexorField::STATUS, 0, 0, 0, 0, nullptr},
    {76, VexorField::STATUS, 0, 0, 0, 0, nullptr},
    {80, VexorField::STATUS, 0, 0, 0, 0, nullptr},
    {84, VexorField::STATUS, 0, 0, 0, 0, nullptr},
    {88, VexorField::STATUS, 0, 0, 0, 0, nullptr},
    {92, VexorField::STATUS, 0, 0, 0, 0, nullptr},
};
// The captured time stamps are stored as ten high words followed by ten low words: entry n has its
// high part at field 20 + n and its low part at field 30 + n, so entry 2 is fields 22 and 32.
const char* const VexorVidCap::m_pFieldNames[41] = {"ID", "INDEX", "SIZE", "WIDTH", "HEIGHT", "FRAME_RATE", "FORMAT", "DITHERMODE", "CLOSED_CAP", "AFDBAR", "VBI_CAP_FORMAT", "VIDEO_INDEX_AFD", "VITC", "PTS_OFFSET_H", "PTS_OFFSET_L", "PIXEL_DEPTH", "VBI_SOURCE", "CUR_STATUS", "NUM_FRAMES", "CUR_CAPT", "CAPT_PTS_H_0", "CAPT_PTS_H_1", "CAPT_PTS_H_2", "CAPT_PTS_H_3", "CAPT_PTS_H_4", "CAPT_PTS_H_5", "CAPT_PTS_H_6", "CAPT_PTS_H_7", "CAPT_PTS_H_8", "CAPT_PTS_H_9", "CAPT_PTS_L_0", "CAPT_PTS_L_1", "CAPT_PTS_L_2", "CAPT_PTS_L_3", "CAPT_PTS_L_4", "CAPT_PTS_L_5", "CAPT_PTS_L_6", "CAPT_PTS_L_7", "CAPT_PTS_L_8", "CAPT_PTS_L_9", "DELTA_PTS"};

// Only these four values are accepted: 300 is refused although it lies between two of them, and so
// is the 0 of a new structure.
const int VexorSystem::Delays[4] = {150, 200, 350, 650};
// DELAY is the request in the configuration part; ACTUAL_DELAY is a separate word in the status
// part.
const VexorField VexorSystem::m_pFields[8] = {
    {0, Hdr, 0, 0, 0, 0, nullptr}, {4, Hdr, 0, 0, 0, 0, nullptr}, {8, Hdr, 0, 0, 0, 0, nullptr},
    {16, Cfg(1), 3, 0, 0, 4, VexorSystem::Delays},
    {0, VexorField::STATUS, 0, 0, 0, 0, nullptr},
    {4, VexorField::STATUS, 0, 0, 0, 0, nullptr},
    {8, VexorField::STATUS, 0, 0, 0, 0, nullptr},
    {12, VexorField::STATUS, 0, 0, 0, 0, nullptr},
};
const char* const VexorSystem::m_pFieldNames[8] = {"ID", "INDEX", "SIZE", "DELAY", "CUR_STATUS", "AVAIL_MEM", "ACTUAL_DELAY", "ERROR_CODE"};


// BITRATE must stay at position 3, because DetermineDifference reads it by that number to place
// the multiplexer in its list. Its minimum of 2500000 makes a zeroed structure invalid.
const VexorField VexorTsMux::m_pFields[8] = {
    {0, Hdr, 0, 0, 0, 0, nullptr}, {4, Hdr, 0, 0, 0, 0, nullptr}, {8, Hdr, 0, 0, 0, 0, nullptr},
    {16, Cfg(3), 0, 2500000, 128000000, 0, nullptr},
    {20, Cfg(3), 0, 1, 100, 0, nullptr},
    {36, Cfg(1), 0, 0, 65535, 0, nullptr},
    {4, VexorField::STATUS, 0, 0, 0, 0, nullptr},
    {8, VexorField::STATUS, 0, 0, 0, 0, nullptr},
};
const char* const VexorTsMux::m_pFieldNames[8] = {"ID", "INDEX", "SIZE", "BITRATE", "PAT_ITV", "TS_ID", "NUM_PIDS", "NUM_BYTES"};


// The limits 16 and 8190 leave out the PIDs that MPEG transport streams reserve at the low end and
// the null packet PID 8191. PCR_PID also accepts 0 to 15.
const VexorField VexorTsProg::m_pFields[7] = {
    {0, Hdr, 0, 0, 0, 0, nullptr}, {4, Hdr, 0, 0, 0, 0, nullptr}, {8, Hdr, 0, 0, 0, 0, nullptr},
    {20, Cfg(1), 0, 16, 8190, 0, nullptr},
    {24, Cfg(1), 0, 0, 8190, 0, nullptr},
    {28, Cfg(3), 0, 1, 100, 0, nullptr},
    {32, Cfg(3), 0, 1, 40, 0, nullptr},
};
const char* const VexorTsProg::m_pFieldNames[7] = {"ID", "INDEX", "SIZE", "PMT_PID", "PCR_PID", "PMT_ITV", "PCR_ITV"};


// Nothing to configure after the header: the PID is a status word here, unlike in AEN and VEN
// where the host sets it. The status word at offset 8 has no row.
const VexorField VexorTsPid::m_pFields[6] = {
    {0, Hdr, 0, 0, 0, 0, nullptr}, {4, Hdr, 0, 0, 0, 0, nullptr}, {8, Hdr, 0, 0, 0, 0, nullptr},
    {4, VexorField::STATUS, 0, 0, 0, 0, nullptr},
    {12, VexorField::STATUS, 0, 0, 0, 0, nullptr},
    {16, VexorField::STATUS, 0, 0, 0, 0, nullptr},
};
const char* const VexorTsPid::m_pFieldNames[6] = {"ID", "INDEX", "SIZE", "PID", "NUM_BYTES", "NUM_FRAMES"};

// 1 is missing, so the checked setters refuse it as a command.
const int VexorChannel::Commands[6] = {0, 2, 3, 4, 5, 6};
// COMMAND is the one word the host sets; STATE comes back in the status part, so it changes only
// when status data is copied in.
const VexorField VexorChannel::m_pFields[5] = {
    {0, Hdr, 0, 0, 0, 0, nullptr}, {4, Hdr, 0, 0, 0, 0, nullptr}, {8, Hdr, 0, 0, 0, 0, nullptr},
    {16, Cfg(3), 3, 0, 0, 6, VexorChannel::Commands},
    {4, VexorField::STATUS, 0, 0, 0, 0, nullptr},
};
const char* const VexorChannel::m_pFieldNames[5] = {"ID", "INDEX", "SIZE", "COMMAND", "STATE"};


// Header and status rows only, so a dump limited to the configuration shows just the header. The
// temperatures lie at status offsets 20 and 24; with fewer than 28 status bytes the second reads
// as 0, which looks like a real reading.
const VexorField VexorHardware::m_pFields[5] = {
    {0, Hdr, 0, 0, 0, 0, nullptr}, {4, Hdr, 0, 0, 0, 0, nullptr}, {8, Hdr, 0, 0, 0, 0, nullptr},
    {20, VexorField::STATUS, 0, 0, 0, 0, nullptr},
    {24, VexorField::STATUS, 0, 0, 0, 0, nullptr},
};
const char* const VexorHardware::m_pFieldNames[5] = {"ID", "INDEX", "SIZE", "TEMPERATURE1", "TEMPERATURE2"};
