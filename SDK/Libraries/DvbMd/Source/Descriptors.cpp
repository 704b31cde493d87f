// Modulator descriptors and the defaults of their parameter areas.
#include "dvbmd.h"

#include <cstring>

// Builds one exported descriptor from the size of its parameter struct, its kind and its own name
// as a string. The extern "C" form also gives the const object external linkage, which a plain
// namespace-scope const would not have. The static_assert stops the build when a struct outgrows
// RV_PARAMS_MAX_SIZE. The macro leaves out the final semicolon, so each use supplies it.
#define DVBMD_DESCRIPTOR(name, type, kind) \
    extern "C" const RvModulator name = {static_cast<int>(sizeof(type)), kind, #name}; \
    static_assert(sizeof(type) <= RV_PARAMS_MAX_SIZE, #type " exceeds the parameter area")

// The type and the kind have to match the cast made for that kind in dvbmd_set_default_params:
// params_size decides how many bytes are cleared there, the kind decides which struct is then
// written.
DVBMD_DESCRIPTOR(dmbth_modulator, RvDmbthPars, RV_MOD_DMBTH);
DVBMD_DESCRIPTOR(vsb_modulator, RvVsbPars, RV_MOD_VSB);
DVBMD_DESCRIPTOR(atsc3_modulator, RvAtsc3Pars, RV_MOD_ATSC3);
DVBMD_DESCRIPTOR(atsc3_stltp_modulator, RvAtsc3StltpPars, RV_MOD_ATSC3_STLTP);
DVBMD_DESCRIPTOR(cmmb_modulator, RvCmmbPars, RV_MOD_CMMB);
DVBMD_DESCRIPTOR(dab_modulator, RvDabPars, RV_MOD_DAB);
DVBMD_DESCRIPTOR(drm_modulator, RvDrmPars, RV_MOD_DRM);
DVBMD_DESCRIPTOR(dvbc_modulator, RvDvbcPars, RV_MOD_DVBC);
DVBMD_DESCRIPTOR(dvbc2_modulator, RvDvbc2Pars, RV_MOD_DVBC2);
DVBMD_DESCRIPTOR(dvbs_modulator, RvDvbsPars, RV_MOD_DVBS);
DVBMD_DESCRIPTOR(dvbs2_modulator, RvDvbs2Pars, RV_MOD_DVBS2);
DVBMD_DESCRIPTOR(dvbs2_mux_modulator, RvDvbs2MuxPars, RV_MOD_DVBS2_MUX);
DVBMD_DESCRIPTOR(dvbt_modulator, RvDvbtPars, RV_MOD_DVBT);
DVBMD_DESCRIPTOR(dvbt2_modulator, RvDvbt2Pars, RV_MOD_DVBT2);
DVBMD_DESCRIPTOR(passthru_modulator, RvPassthruPars, RV_MOD_PASSTHRU);
DVBMD_DESCRIPTOR(isdbs_modulator, RvIsdbsPars, RV_MOD_ISDBS);
DVBMD_DESCRIPTOR(isdbs3_modulator, RvIsdbs3Pars, RV_MOD_ISDBS3);
DVBMD_DESCRIPTOR(isdbt_modulator, RvIsdbtPars, RV_MOD_ISDBT);
DVBMD_DESCRIPTOR(qamb_modulator, RvQambPars, RV_MOD_QAMB);
DVBMD_DESCRIPTOR(multimod_modulator, RvMultimodPars, RV_MOD_MULTIMOD);

namespace {

// Fills the part shared by the parameter structs. The input format is the one common default that
// differs between kinds, so each case passes its own.
void CommonDefaults(RvCommonPars& c, int inputFormat)
{
    c.input_format = inputFormat;
    c.output_format = RV_OUT_IQ16;
    c.amplitude = 8192.0f;
    c.min_sample_rate = 0;
    c.max_sample_rate = 0;
    c.sw_rolloff = 1;
}

// Expects a cleared component and sets just the fields that differ from zero; guard, for one,
// stays 0, which T2Guard reads as 1/128. With 32768-point symbols and 59 data symbols,
// T2FrameLength gives 2048 + 60 * 33024 = 1983488 samples, or 216.944 ms at 7/64 us each.
void Dvbt2CompDefaults(RvDvbt2Comp& comp)
{
    // An index for T2Period, not a width in MHz: 4 selects 7/64 us, the elementary period of an 8
    // MHz channel. The DVB-T and DVB-C2 cases below write 8 instead.
    comp.bandwidth = 4;
    comp.fft_mode = 5;
    comp.bwt_ext = 1;
    comp.pilot_pattern = 7;
    comp.l1_modulation = 3;
    comp.num_t2_frames = 2;
    comp.num_data_syms = 59;
    comp.num_subslices = 1;
    comp.num_rf_chans = 1;
    comp.rf_freqs[0] = 474000000;
    comp.ace_interp = 4;
    comp.ace_vclip = 1.0f;
    comp.ace_max_ext = 0.7f;
    comp.tr_vclip = 1.0f;
    comp.tr_max_iter = 1;
    comp.extra_level = 0.1f;
    comp.spare_flag = 1;
    comp.tr_value2 = 1;
    comp.fef_s1 = 2;
    comp.fef_s2 = 1;
    comp.fef_signal = 2;
    comp.fef_length = 78848;
    comp.fef_interval = 255;
}

} // namespace

// Clears the area, then lets the case for the modulator's kind set the common part and its own
// nonzero fields. The caller's area must hold at least params_size bytes; a null argument leaves
// everything as it was.
extern "C" void dvbmd_set_default_params(const RvModulator* modulator, void* params)
{
    if (modulator == nullptr || params == nullptr)
        return;
    // Has to come before the switch, because the cases rely on it for each field they don't
    // mention. Bytes beyond params_size are not touched, even when the caller's area is larger.
    std::memset(params, 0, static_cast<size_t>(modulator->params_size));
    // Views the same memory as the struct-specific reference in each case, so RvCommonPars must
    // stay at the start of the parameter structs.
    RvCommonPars& c = *static_cast<RvCommonPars*>(params);
    switch (modulator->kind)
    {
    case RV_MOD_DMBTH:
    {
        auto& p = *static_cast<RvDmbthPars*>(params);
        CommonDefaults(c, RV_IN_TS188);
        p.bandwidth = 8;
        p.code_rate = 1;
        p.constellation = 2;
        p.frame_header = 2;
        p.interleaver = 2;
        p.dtmb = 1;
        break;
    }
    case RV_MOD_VSB:
    {
        auto& p = *static_cast<RvVsbPars*>(params);
        CommonDefaults(c, RV_IN_TS188);
        p.taps = 64;
        // The ATSC symbol rate, 4.5 MHz * 684 / 286 = 10762237.76, rounded to a whole number.
        p.symbol_rate = 10762238;
        break;
    }
    case RV_MOD_ATSC3:
    {
        auto& p = *static_cast<RvAtsc3Pars*>(params);
        CommonDefaults(c, RV_IN_NATIVE);
        p.preamble_guard_interval = 5;
        p.l1_basic_mode = 1;
        p.l1_detail_fec_type = 1;
        p.frame_length_mode = 1;
        break;
    }
    // These kinds need no defaults beyond the common ones; the rest of their structs stays zero.
    case RV_MOD_ATSC3_STLTP:
    case RV_MOD_DAB:
    case RV_MOD_ISDBS3:
        CommonDefaults(c, RV_IN_NATIVE);
        break;
    case RV_MOD_DRM:
    {
        auto& p = *static_cast<RvDrmPars*>(params);
        CommonDefaults(c, RV_IN_NATIVE);
        p.mode = 4;
        p.robustness = 32;
        break;
    }
    case RV_MOD_CMMB:
    {
        auto& p = *static_cast<RvCmmbPars*>(params);
        CommonDefaults(c, RV_IN_TS188);
        p.bandwidth = 1;
        p.word2 = -1;
        p.word4 = 128;
        // The division is exact and gives 728312.
        p.input_rate = 5826496 / 8;
        break;
    }
    case RV_MOD_DVBC:
    {
        auto& p = *static_cast<RvDvbcPars*>(params);
        CommonDefaults(c, RV_IN_TS188);
        p.qam_type = 2;
        p.rolloff = 0.15f;
        p.symbol_rate = 6875000;
        break;
    }
    case RV_MOD_QAMB:
    {
        auto& p = *static_cast<RvQambPars*>(params);
        CommonDefaults(c, RV_IN_TS188);
        p.symbol_rate = 5056941;
        p.interleaver = 1;
        break;
    }
    case RV_MOD_DVBS:
    {
        auto& p = *static_cast<RvDvbsPars*>(params);
        CommonDefaults(c, RV_IN_TS188);
        p.symbol_rate = 27500000;
        p.code_rate = 2;
        break;
    }
    case RV_MOD_DVBS2:
    {
        auto& p = *static_cast<RvDvbs2Pars*>(params);
        CommonDefaults(c, RV_IN_TS188);
        p.symbol_rate = 27500000;
        p.gse_label = 2;
        // An index into the table behind dvbs2_get_modcod_info, not the MODCOD number of the
        // standard: MODCOD 7 with normal frames sits at 2 * 7 = 14.
        p.modcod = 14;  // QPSK 3/4, normal frames
        p.pilots = 1;
        break;
    }
    case RV_MOD_DVBS2_MUX:
    {
        auto& p = *static_cast<RvDvbs2MuxPars*>(params);
        CommonDefaults(c, RV_IN_TS188);
        p.symbol_rate = 27500000;
        break;
    }
    case RV_MOD_DVBT:
    {
        auto& p = *static_cast<RvDvbtPars*>(params);
        CommonDefaults(c, RV_IN_TS188);
        p.mode = 1;
        p.constellation = 2;
        p.guard = 3;
        p.bandwidth = 8;
        break;
    }
    case RV_MOD_DVBT2:
    {
        auto& p = *static_cast<RvDvbt2Pars*>(params);
        CommonDefaults(c, RV_IN_TS188);
        // Both components get the same defaults, so the second is ready for use without further
        // setup.
        Dvbt2CompDefaults(p.comp[0]);
        Dvbt2CompDefaults(p.comp[1]);
        p.t2mi_pid = 4096;
        p.t2mi_pid2 = 4097;
        p.t2mi_stream_id2 = 1;
        p.t2mi_time_mode = 3;
        p.t2mi_time_enabled = 1;
        p.t2mi_input_bandwidth = 4;
        // Set explicitly because the cleared area would hold 0, which is itself a valid PID.
        p.t2mi_input_pid = -1;
        break;
    }
    case RV_MOD_DVBC2:
    {
        auto& p = *static_cast<RvDvbc2Pars*>(params);
        CommonDefaults(c, RV_IN_TS188);
        p.bandwidth = 8;
        p.start_frequency = 217824;
        p.c2_bandwidth = 284;
        // C2Dx and C2FrameSeconds read 1 as the 1/64 guard interval with a pilot spacing of 12;
        // other values mean 1/128 and 24.
        p.guard = 1;
        p.tr_vclip = 1.0f;
        p.tr_max_iter = 1;
        break;
    }
    case RV_MOD_PASSTHRU:
    {
        auto& p = *static_cast<RvPassthruPars*>(params);
        CommonDefaults(c, RV_IN_IQ);
        // A denominator left at zero by the clearing would make the rate undefined.
        p.rate_den = 1;
        break;
    }
    case RV_MOD_ISDBS:
    {
        auto& p = *static_cast<RvIsdbsPars*>(params);
        CommonDefaults(c, RV_IN_TS188);
        p.symbol_rate = 28860000;
        p.mode_code = 7;
        break;
    }
    case RV_MOD_ISDBT:
    {
        auto& p = *static_cast<RvIsdbtPars*>(params);
        // Unlike the other transport stream kinds, this one starts with 204-byte packets.
        CommonDefaults(c, RV_IN_TS204);
        p.bandwidth = 6;
        p.sub_channel = 22;
        p.one = 1;
        p.num_segments = 13;
        p.num_segments2 = 13;
        break;
    }
    case RV_MOD_MULTIMOD:
        CommonDefaults(c, RV_IN_TS188);
        break;
    // An unknown kind ends with a zeroed area and without the common defaults, so its amplitude is
    // 0 as well.
    default:
        break;
    }
}
