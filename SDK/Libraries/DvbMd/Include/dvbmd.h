// The modulation kit: modulator and demodulator descriptors, parameter
// blocks, modulation, rate queries, validators, FFT and allocation.
#ifndef DVBMD_H
#define DVBMD_H

#include <cstddef>

extern "C" {

// ---- Allocation ------------------------------------------------------------
// Memory handed to and taken from the kit.
void* dvbmd_malloc(size_t bytes);
void* dvbmd_mallocz(size_t bytes);
void dvbmd_free(void* p);

// ---- FFT -------------------------------------------------------------------
// Complex transforms of a power-of-two number of points; a sample is two
// floats, real part first. Mode FFT2_FORWARD computes
//   out[k] = sum over n of in[n] * exp(-2 pi i k n / size),
// mode FFT2_INVERSE the same with exp(+2 pi i k n / size). Neither scales:
// a forward then an inverse transform returns the input times size.
enum
{
    FFT2_FORWARD = 2,
    FFT2_INVERSE = 3,
};
typedef struct fft2_ctx fft2_ctx;

// A context for size points, or null: for a size that is not a power of two
// of at least 2 (0, 1 and odd sizes among them), an unknown mode, or memory
// that cannot be had.
fft2_ctx* fft2_init(int size, int mode);
// Transforms size samples of in into out. in and out may be the same buffer
// and need no particular alignment; work is room for size samples that the
// transform may use, or null.
void fft2_ocalc(fft2_ctx* ctx, const float* in, float* out, float* work);
// Frees the context (null is allowed).
void fft2_end(fft2_ctx* ctx);

// ---- Modulation metadata --------------------------------------------------
// The time a modulator attaches to a block of output samples. kind 0: no
// time; 2: absolute, num/den seconds since 2000-01-01 00:00 UTC less offset
// seconds unless offset is 0xFFFF; any other kind: num/den seconds within
// the second (relative).
struct RvMetaData
{
    int kind;
    unsigned short offset;
    long long num;
    long long den;
};

// ---- Parameter blocks ------------------------------------------------------
// A rational a/b (rates, ratios).
struct RvPair
{
    long long a;
    long long b;
};

// Kinds of kit modulators.
enum RvModKind
{
    RV_MOD_DMBTH = 1, RV_MOD_VSB, RV_MOD_ATSC3, RV_MOD_ATSC3_STLTP, RV_MOD_CMMB, RV_MOD_DAB,
    RV_MOD_DRM, RV_MOD_DVBC, RV_MOD_DVBC2, RV_MOD_DVBS, RV_MOD_DVBS2, RV_MOD_DVBS2_MUX,
    RV_MOD_DVBT, RV_MOD_DVBT2, RV_MOD_PASSTHRU, RV_MOD_ISDBS, RV_MOD_ISDBS3, RV_MOD_ISDBT,
    RV_MOD_QAMB, RV_MOD_MULTIMOD
};

// A modulator descriptor; params_size is the size of its parameter area.
struct RvModulator
{
    int params_size;
    int kind;
    const char* name;
};

// The parameter block: modulator, its parameter area and the carrier offset
// in Hz (multi-carrier use).
// Callbacks of a modulator, called inside dvbmd_modulate: write_symbols
// receives each block of modulated output (meta may be null); read_packet
// pulls one input packet of at most capacity bytes into buffer and returns
// the bytes it copied, 0 for none; now is the modulator's time in seconds
// (its output so far at its output rate).
struct RvFrac
{
    long long num;
    long long den;
};

typedef void (*RvWriteSymbols)(void* context, const unsigned char* bytes, int length, const RvMetaData* meta);
typedef int (*RvReadPacket)(void* context, int reserved, unsigned char* buffer, int capacity, RvFrac now);

struct RvModulatorPars
{
    const RvModulator* modulator;
    void* params;
    int freq_offset;
    int channel_sim;            // apply set_snr / set_paths
    RvWriteSymbols write_symbols;
    void* write_context;
    RvReadPacket read_packet;
    void* read_context;
};

// Input formats.
#define RV_IN_IQ 1
#define RV_IN_NATIVE 7
#define RV_IN_TS188 8
#define RV_IN_TS204 9
// Output formats.
#define RV_OUT_IQ16 1
#define RV_OUT_IQFLOAT 2
#define RV_OUT_SYM_QAM 3
#define RV_OUT_SYM_8PSK 6
#define RV_OUT_SYM_APSK 7
#define RV_OUT_TS188 8
// No output: a DRM modulator that only reads what its input stream carries
// (drm_get_info).
#define RV_OUT_NONE 4

// Largest parameter area of any modulator.
#define RV_PARAMS_MAX_SIZE 1024

// The header every parameter area starts with.
struct RvCommonPars
{
    int input_format;
    int output_format;
    float amplitude;
    int min_sample_rate;
    int max_sample_rate;
    int sw_rolloff;
};

struct RvDmbthPars
{
    RvCommonPars c;
    int bandwidth;      // MHz, 5-8
    int code_rate;      // 0 0.4, 1 0.6, 2 0.8
    int constellation;  // 0 4QAM-NR, 1 4QAM, 2 16QAM, 3 32QAM, 4 64QAM
    int frame_header;   // 0 PN420, 1 PN595, 2 PN945
    int interleaver;    // 0 none, 1 240 symbols, 2 720 symbols
    int pilots;
    int use_frame_no;
    int zero;
    int dtmb;           // 1 DTMB, 0 ADTB-T
};

struct RvVsbPars
{
    RvCommonPars c;
    int constellation;  // 0 8-VSB, 4 16-VSB, 5 M/H
    int taps;
    int custom_symbol_rate;
    int symbol_rate;
};

struct RvCmmbPars
{
    RvCommonPars c;
    int bandwidth;      // 0 2 MHz, 1 8 MHz
    int word2;
    int word3;
    int word4;
    long long input_rate; // bytes per second
};

struct RvDabPars
{
    RvCommonPars c;
    int field;
};

struct RvDrmPars
{
    RvCommonPars c;
    int mode;
    int robustness;
    int field[3];
};

struct RvDvbcPars
{
    RvCommonPars c;
    int qam_type;       // 0-4: 16, 32, 64, 128, 256
    float rolloff;
    int zero;
    int symbol_rate;
};

struct RvQambPars
{
    RvCommonPars c;
    int qam_type;       // 0 64-QAM, 1 256-QAM
    int interleaver;
    int iq_output;
    int symbol_rate;
};

struct RvDvbsPars
{
    RvCommonPars c;
    int code_rate;      // 0-4: 1/2, 2/3, 3/4, 5/6, 7/8
    int symbol_rate;
};

struct RvCidEntry
{
    unsigned char id;
    int value;
};

struct RvDvbs2Pars
{
    RvCommonPars c;
    int symbol_rate;
    int payload;        // 0 TS, 2 baseband frames, 3 GSE-Lite HEM
    int gse_label;
    int zero[3];
    int modcod;         // entry of the MODCOD table
    int pilots;
    int apsk_flag;
    int s2x;
    int rolloff;        // 0 35 %, 1 25 %, 2 20 %, 3 15 %, 4 10 %, 5 5 %
    unsigned char ctrl[12];
    int pls_code;
    int bbframe_input;
    int cid_flag;
    int cid_ext;
    unsigned int cid_guid_high;
    unsigned int cid_guid_low;
    int cid_num;
    RvCidEntry cid[32];
};

struct RvDvbs2MuxModcod
{
    int modcod;
    unsigned char flag;
    int value;
};

struct RvDvbs2MuxStream
{
    unsigned char flag0;
    unsigned char flag1;
    int acm;
    int flag2;
    int value0;
    int value1;
    long long rate;     // bytes per second
    int value3;
    int value4;
    int num_modcods;
    RvDvbs2MuxModcod* modcods;
};

struct RvDvbs2MuxPars
{
    RvCommonPars c;
    int symbol_rate;
    int pls_code;
    int rolloff;
    int vlsnr;
    int num_streams;
    RvDvbs2MuxStream* streams;
};

struct RvDvbtPars
{
    RvCommonPars c;
    int mode;           // 0 2K, 1 8K, 2 4K
    int constellation;  // 0 QPSK, 1 16-QAM, 2 64-QAM
    int hierarchy;      // 0 none, 1-3 alpha 1, 2, 4
    int rate_hp;        // 0-4: 1/2, 2/3, 3/4, 5/6, 7/8
    int rate_lp;
    int guard;          // 0 1/32, 1 1/16, 2 1/8, 3 1/4
    int in_depth;
    int cell_id_present;
    int cell_id;
    int dvbh_present;
    int dvbh_hp;
    int dvbh_lp;
    int zero[2];
    int bandwidth;      // MHz, 5-8
    int sfn_mode3;
};

struct RvPassthruPars
{
    RvCommonPars c;
    long long rate_num;
    long long rate_den;
};

struct RvIsdbsPars
{
    RvCommonPars c;
    int symbol_rate;
    int mode;           // 0, 1, 2 (with transmission plan)
    int mode_code;      // 1-7
    int ts_id;
    int word;
};

struct RvIsdbs3Pars
{
    RvCommonPars c;
    int symbol_rate;
};

struct RvIsdbtPars
{
    RvCommonPars c;
    int sample_rate;    // code 0-5
    int bandwidth;      // MHz, 5-8
    int zero0;
    int sub_channel;
    int one;
    int num_segments;
    int num_segments2;
    int zero1[2];
    // ISDB-Tmm: sub-signals and their segment counts
    int tmm_words[2];
    int num_subsignals;
    int subsignal_segments[14];
    int tmm_mode;
};

// ISDB-T transmission words: header, then layers A, B and C.
struct RvIsdbtLayer
{
    int num_segments;
    int modulation;     // 0 DQPSK, 1 QPSK, 2 16-QAM, 3 64-QAM
    int code_rate;      // 0-4: 1/2, 2/3, 3/4, 5/6, 7/8
    int time_interleave;
};

struct RvIsdbtModPars
{
    int btype;
    int mode;           // 1-3
    int guard;          // 0 1/32, 1 1/16, 2 1/8, 3 1/4
    int partial_rx;
    RvIsdbtLayer layers[3];
};

struct RvIsdbtOutPars
{
    int packets_per_frame;
    int layer_packets[3];
};

struct RvDvbt2Plp
{
    int hem, npd, issy, issy_bufs, t_design, compensating_delay, ts_rate, gse_label;
    int id, group_id, type, payload_type, code_rate, modulation, rotation, fec_type;
    int frame_interval, first_frame_idx, time_il_length, time_il_type;
    int in_band_a, in_band_b, num_blocks, plp_flag, num_other_plp_in_band;
    int other_plp_in_band[254];
    int ff_flag, first_rf_idx;
    int input_type;     // 0 TS188, 1 TS204, 2 GSE, 3 ALP
};

struct RvDvbt2Comp
{
    int t2_version, t2_profile, t2_base_lite, bandwidth, fft_mode, miso, guard, papr;
    int bwt_ext, pilot_pattern, l1_modulation, cell_id, network_id, t2_system_id;
    int l1_repetition, num_t2_frames, num_data_syms, num_subslices, spare;
    int fef_enable, fef_type, fef_s1, fef_s2, fef_signal, fef_length, fef_interval;
    int num_rf_chans, rf_freqs[7], start_rf_idx;
    int num_aux, l1_change_counter;
    int ace_enabled, ace_interp, ace_plp, tr_enabled, tr_variant, tr_max_iter;
    float ace_vclip, ace_gain, ace_max_ext, tr_vclip, extra_level;
    int spare_value, extra_enabled, l1_post_scrambled, spare_value2, spare_flag, tr_value2;
    int aux_txsig, aux_txsig_pars[4], fef_txsig, fef_txsig_pars[2];
    int rbm_enabled, rbm_flag, rbm_value;
    void* rbm_opaque;
    void* rbm_callback;
    int num_plps;
    RvDvbt2Plp* plps;
};

struct RvDvbt2Pars
{
    RvCommonPars c;
    int rate_driven;
    int has_other;
    RvDvbt2Comp comp[2];
    int t2mi_enabled, t2mi_pid, t2mi_stream_id, t2mi_pid2, t2mi_stream_id2;
    int t2mi_rate;      // bit/s
    int t2mi_time1, t2mi_time3, t2mi_time_mode, t2mi_time_enabled;
    long long t2mi_time2;
    // T2-MI as input (modulation of a T2-MI stream)
    int t2mi_input, t2mi_input_rate, t2mi_input_bandwidth, t2mi_input_pid;
    int t2mi_input_pid2, t2mi_input_pid2_flag;
    // Two-transmitter (MISO) simulation: 3, 2, 1 select it, 0 none.
    int miso_sim[3];
};

struct RvDvbc2XFec
{
    int fec_type, modulation, code_rate, xfec_frame_count, count;
};

struct RvDvbc2Plp
{
    int plp_value, hem, npd, issy, issy_bufs, issy_value, ts_rate, gse_label, id, bundled;
    int type, payload_type, start, fec_type, code_rate, modulation, xfec_frame_count;
    int psi_si_reprocessing, ts_id, onw_id, no_rate_needed;
    int input_type;
    int num_xfec;
    RvDvbc2XFec* xfec;
};

struct RvDvbc2DSlice
{
    int id, tune_pos, offset_left, offset_right, ti_depth, type, fec_hdr_type;
    int const_conf, left_notch;
    int num_plps;
    RvDvbc2Plp* plps;
};

struct RvDvbc2Notch
{
    int start;
    int width;
};

struct RvDvbc2L1Update
{
    int num_frames;
    int update_flag;
    int num_dslices;
    int* dslice_enabled;    // one per data slice
    int* offsets;           // left and right per data slice
    int* plp_counts;        // PLPs per data slice
    int* plp_enabled;       // all PLPs, slice after slice
};

struct RvDvbc2Pars
{
    RvCommonPars c;
    int bandwidth, network_id, c2_system_id, start_frequency, c2_bandwidth, guard;
    int reserved_tone, c2_flag, c2_value, l1_ti_mode;
    int num_dslices;
    RvDvbc2DSlice* dslices;
    int num_notches;
    RvDvbc2Notch notches[16];
    int papr_enabled;
    float tr_vclip;
    int tr_max_iter;
    int output_start, output_width;
    int kit_value1, notch_flag, kit_value2;
    int num_l1_updates;
    RvDvbc2L1Update* l1_updates;
};

struct RvAtsc3Plp
{
    int plp_id, slt_exist, plp_layer, mod, coderate, outer_code_type, inner_code_length;
    int ldm_injection_level, counter_mode, plp_type, num_subslices, subslice_interval;
    int ti_mode, ci_depth, ti_extended_interleaving, num_channel_bonded, bonded_rf_id[8];
    int hti_inter_subframe, hti_num_ti_blocks, hti_num_fec_blocks_max, hti_cell_interleaver;
    int core_layer_plp_id, plp_size, hti_num_fec_blocks, plp_start;
};

struct RvAtsc3Subframe
{
    int miso, miso_m, miso_index, fft_size, reduced_carriers, guard_interval;
    int pilot_pattern, pilot_boost, sbs_first, sbs_last, num_ofdm_symbols;
    int frequency_interleaver;
    int num_plps;
    RvAtsc3Plp* plps;
};

struct RvAtsc3Pars
{
    RvCommonPars c;
    int bandwidth, bootstrap_minor_version, eas_wake_up, preamble_fft_size;
    int preamble_guard_interval, preamble_dx, preamble_reduced_carriers, l1_basic_mode;
    int l1_detail_fec_type, l1_detail_additional_parity_mode, l1d_version;
    int txid_injection_level_code, txid_address, time_info_flag, time_sec, time_nsec;
    int lls_flag, papr, frame_length_mode, frame_length, num_rf, bonded_bsid[7], bsid;
    int num_subframes;
    RvAtsc3Subframe* subframes;
};

struct RvAtsc3StltpPars
{
    RvCommonPars c;
    int bandwidth;      // 0 6 MHz, 1 7 MHz, 2 8 MHz
};

struct RvMultimodPars
{
    RvCommonPars c;
    int num_carriers;
    RvModulatorPars* carriers;
};

// ---- Modulator descriptors -------------------------------------------------
extern const RvModulator dmbth_modulator;
extern const RvModulator vsb_modulator;
extern const RvModulator atsc3_modulator;
extern const RvModulator atsc3_stltp_modulator;
extern const RvModulator cmmb_modulator;
extern const RvModulator dab_modulator;
extern const RvModulator drm_modulator;
extern const RvModulator dvbc_modulator;
extern const RvModulator dvbc2_modulator;
extern const RvModulator dvbs_modulator;
extern const RvModulator dvbs2_modulator;
extern const RvModulator dvbs2_mux_modulator;
extern const RvModulator dvbt_modulator;
extern const RvModulator dvbt2_modulator;
extern const RvModulator passthru_modulator;
extern const RvModulator isdbs_modulator;
extern const RvModulator isdbs3_modulator;
extern const RvModulator isdbt_modulator;
extern const RvModulator qamb_modulator;
extern const RvModulator multimod_modulator;

// Fills a parameter area with the modulator's defaults.
void dvbmd_set_default_params(const RvModulator* modulator, void* params);

// ---- Rate queries ----------------------------------------------------------
// All answer a negative value when the figure cannot be computed.
// Input rate of one stream (PLP, layer) in bytes per second: out.a / out.b.
int dvbmd_get_input_rate(const RvModulator* modulator, RvPair& out, int stream, void* params);
// Output sample rate in samples per second.
int dvbmd_get_output_rate(const RvModulator* modulator, RvPair& out, void* params);
// Symbols per input byte: out.a symbols for out.b bytes.
int dvbmd_get_symbol_ratio(const RvModulator* modulator, RvPair& out, int stream, void* params);
int dvbmd_get_nb_layers(const RvModulator* modulator, void* params);
int dvbmd_get_nb_outputs(const RvModulator* modulator, void* params);

// Figures of one MODCOD table entry (0 to 132); negative for an empty entry.
struct RvDvbs2ModcodInfo
{
    int bits_per_symbol;
    int kbch;
    int nldpc;
    int header_symbols;
    int spreading;
};
int dvbs2_get_modcod_info(int modcod, RvDvbs2ModcodInfo* info);

// The 280 constellation points as (re, im): 0-3 QPSK, 4-7 pi/2-BPSK, 8-15 8PSK,
// 16-31 16APSK, 32-63 32APSK, 64-71 8APSK-L, 72-87 16APSK-L, 88-151 64APSK,
// 152-279 128APSK; variant selects the alternative ring ratios.
void dvbs2_get_symbol_values(float points[560], bool variant);

// ISDB-T packets per multiplex frame, in total and per layer.
int isdbt_get_parameters(RvIsdbtOutPars& out, const RvIsdbtModPars& in, int sample_rate_code);

// ---- Validators ------------------------------------------------------------
// ATSC 3.0: frame figures, per-subframe figures and per-PLP rates.
struct RvAtsc3PlpInfo
{
    RvPair fec_block_rate;  // FEC blocks per second
    RvPair byte_rate;       // payload bytes per second
};

struct RvAtsc3SubframeInfo
{
    int num_data_cells;
    int symbol_cells;
    int sbs_cells;
    RvAtsc3PlpInfo* plps;   // provided by the caller, one per PLP
};

struct RvAtsc3Info
{
    int l1_basic_cells, l1_detail_cells, l1_detail_bytes, num_preamble_symbols;
    int first_preamble_cells, preamble_cells, preamble_data_cells, frame_length_samples;
    RvAtsc3SubframeInfo* subframes;   // provided by the caller, one per subframe
};

struct RvAtsc3Error
{
    int subframe;
    int plp;
    int third;
    char field[64];
};

// 0 when valid; -2 two PLPs overlap; -1 an invalid field (named in err).
int atsc3_validate_params(RvAtsc3Info* info, RvAtsc3Error* err, RvAtsc3Pars* params);

struct RvDvbt2Info
{
    int frame_samples;      // T2 frame length in elementary periods
    int data_cells;         // data cells per T2 frame
    int p2_symbols;
    int plp_cells[255];     // cells a PLP takes per interleaving frame
    RvPair plp_rate[255];   // bits per second per PLP
};

// 0 when the parameters can be modulated, else -3 to -22; mode 1 optimises
// the block count of PLP 0, mode 2 also the data-symbol count.
int dvbt2_validate_params(RvDvbt2Info* info, RvDvbt2Pars* params, int mode);
int dvbt2_validate_params2(RvDvbt2Info* info, RvDvbt2Info* info2, RvDvbt2Pars* params,
                           int mode);

struct RvDvbc2Info
{
    int dx;
    int band_carriers;
    int frame_symbols;
    int l1_part2_bits;
};

// 0 when valid, else -2 to -14 or another negative value.
int dvbc2_validate_params(RvDvbc2Info* info, RvDvbc2Pars* params);

// ---- Stream analysis -------------------------------------------------------
// T2-MI rate on pid of a captured 188-byte stream, bytes over rate.b seconds.
int dvbt2mi_compute_ts_rate(RvPair& rate, int unit, const unsigned char* data, int length,
                            int pid);
// CMMB rate of a TS sample: rate.a bytes in rate.b seconds.
int cmmb_compute_ts_rate(RvPair& rate, int unit, const char* data, int length);

// ---- Modulation ------------------------------------------------------------
// The kit's modulators all emit the loop-back waveform of this kit: the input
// is cut into frames of 1,504 payload bytes (a 188- or 204-byte stream is
// first synchronised on its 0x47 sync bytes; bytes before a sync are
// dropped and counted as skipped). A frame is a 64-sample preamble (a
// known +-1 sequence on I and Q), a 7-byte header (path id, sequence number
// little-endian 32-bit, payload length little-endian 16-bit), the payload
// and a CRC-32 (MPEG-2) over header and payload, Gray-mapped one symbol per
// sample on the smallest square QAM (4 to 4,096 points) that carries the
// frame in the samples the standard's symbol ratio gives it, then zero
// samples up to the frame's share: after n frames exactly
// floor(n * 1,504 * ratio) samples have been produced, ratio being the
// path's output rate over its input rate (samples per input byte). Output is 16-bit I/Q with the
// constellation's grid on multiples of 256 (exact in 8-bit packing) and its
// peak near a quarter of full scale, in blocks of 4,096 pairs that do not
// follow frame boundaries; a part block waits for the next call.
typedef struct RvState RvState;

// One path of the channel simulator.
struct RvSimPath
{
    int kind;           // 0 static, 1 Doppler, 2 and 3 frequency shift
    int delay;          // samples
    float gain;         // linear amplitude
    float phase;        // radians
    float doppler;      // kind 1: Doppler frequency / sample rate
    float frequency;    // kinds 2 and 3: frequency / sample rate
};

// A modulator for the parameter block (a multi-modulator: one per carrier,
// the paths), or null when its figures cannot be had or its output format
// is not RV_OUT_IQ16.
RvState* dvbmd_modulate_init(const RvModulator* modulator, const RvModulatorPars* pars);
// Takes length input bytes of a path; returns the bytes consumed (all of
// them) or a negative value for a bad state, path or buffer. Path -1 with
// no input pulls packets through read_packet (path 0) until it delivers
// none, and returns the bytes pulled; negative without read_packet.
int dvbmd_modulate(RvState* state, int path, const unsigned char* input, int length);
void dvbmd_modulate_end(RvState* state);
// White Gaussian noise (seeded, repeatable) at snr dB below the mean power
// of the data symbols when noise_on is set; reserved must be 0, scale 1.
int dvbmd_modulate_set_snr(RvState* state, int reserved, int noise_on, int scale, float snr);
// Replaces the simulator's paths (at most 32); reserved must be 0.
int dvbmd_modulate_set_paths(RvState* state, int reserved, const RvSimPath* paths, int count);
// The modulator of one path of a multi-modulator (the state itself for
// path 0 of a single modulator); null otherwise.
RvState* dvbmd_multimod_get_mod(RvState* state, int path);
// Output items per input item of a path: its output rate over its input
// rate (samples per input byte), reduced.
int dvbmd_get_output_ratio(const RvModulator* modulator, int path, const RvModulatorPars* pars, RvFrac* out);
// Bits per item of an input or output format; -1 for an unknown one.
int dvbmd_get_bits_per_sample(int format);
// Input bytes of a path dropped so far (before a sync byte); ratio is not
// used by this kit.
long long dvbmd_get_skipped_bytes(RvState* state, int path, double ratio);
// Test hook: the blocks that follow carry metadata of kind (0 none, 2
// absolute from 2000-01-01, others relative), the first at start seconds,
// each next one later by its samples at the output rate.
int dvbmd_modulate_set_time(RvState* state, int kind, RvPair start, unsigned short offset);

// ---- Multi-stream modulation -----------------------------------------------
// Modulators with several input streams (DVB-T2, DVB-C2 and ATSC 3.0 PLPs,
// DVB-S2 multi-stream, hierarchical DVB-T, ISDB-Tmm, ISDB-S3) and those whose
// output is not 16-bit I/Q produce placeholder output at the exact rates of
// their parameters: a frame is RV_STREAM_FRAME_ITEMS output items of the
// output format's size (RV_STREAM_FRAME_PACKETS 188-byte packets for a
// TS188 output, whose rate is t2mi_rate / 1,504 packets per second, or the
// input rates over 170 bytes without one); after n frames stream s has taken exactly
// floor(n * RV_STREAM_FRAME_ITEMS * input rate(s) / output rate) bytes. A
// frame is emitted once every TS stream holds its share; packet streams
// (RV_IN_NATIVE) are pulled through read_packet (reserved = the stream
// index, now = the items emitted / output rate) and padded when it delivers
// nothing. A stream takes at most two frames' share ahead (dvbmd_modulate
// answers the bytes taken, 0 when it has no room); a packet given with
// dvbmd_modulate is taken whole. Item k of the output (counted from 0)
// holds bytes (k + j) & 0xFF, j its byte index; a TS188 output holds null
// packets. With several outputs write_symbols receives an array of buffer
// pointers and the byte count of each.
#define RV_STREAM_FRAME_ITEMS 4096
#define RV_STREAM_FRAME_PACKETS 64

// Status of a running modulator: value[0] frames, value[1] input bytes
// taken, value[2] padding bytes, value[3] output items; fill the share of
// the next frame held by the least-filled TS stream (0 to 2).
struct RvDvbt2ModInfo
{
    long long value[4];
    float fill;
};
// value[0] frames, value[1] input bytes taken.
struct RvDvbc2ModInfo
{
    long long value[2];
};
struct RvDvbs2MuxModInfo
{
    long long value[2];
};
// Negative for an instance of another standard or a bad component.
int dvbt2_get_info(RvState* state, int component, RvDvbt2ModInfo* info);
int dvbt2_get_info2(RvState* state, RvDvbt2ModInfo* info, RvDvbt2ModInfo* info2);
int dvbc2_get_info(RvState* state, RvDvbc2ModInfo* info);
int dvbs2_mux_get_info(RvState* state, RvDvbs2MuxModInfo* info);
// The time an ATSC 3.0 instance signals from its next frame on.
int atsc3_set_time_info(RvState* state, int seconds, int nanoseconds);
// Test support: the calls made so far by name ("modulate_init",
// "modulate", "modulate_end", "set_snr", "set_paths", "get_info",
// "set_time_info", "read_packet"); reset clears every count.
long long dvbmd_call_count(const char* call);
void dvbmd_reset_call_counts();
// The channel simulation last set for an output: the noise switch, the
// SNR, and up to capacity paths; the result is the path count, negative for
// a bad state or output.
int dvbmd_get_sim(RvState* state, int output, int* noiseOn, float* snr, RvSimPath* paths, int capacity);
// The time last set with atsc3_set_time_info (seconds, nanoseconds);
// negative for another instance.
int atsc3_get_time_info(RvState* state, int* seconds, int* nanoseconds);

// What the DRM stream fed to a DRM instance of output format RV_OUT_NONE
// carries (the tag items of the AF payloads given to dvbmd_modulate, each
// call one payload): info[0] 1 when its robustness mode ("robm") and fast
// access channel ("fac_") were seen, info[1] robustness mode (0-3 for A-D,
// 4 for E), info[2] spectrum occupancy (FAC bits 3-1 of byte 0), info[3] 0,
// info[4] and info[5] FAC bytes 1 and 2. info has room for 6 bytes.
// Negative for another instance. dvbmd_modulate answers -1 for a payload
// whose items run past its end.
int drm_get_info(RvState* state, unsigned char info[]);

// ---- Loop-back demodulation ------------------------------------------------
// Demodulates the loop-back waveform of a parameter block: finds each frame
// by its preamble, corrects gain and phase from it, demaps, checks the CRC
// and hands good payloads to the callback with their path id; frames with
// a bad CRC are counted and dropped.
typedef struct RvLoopDemod RvLoopDemod;
typedef void (*RvLoopPayload)(void* context, int path, unsigned sequence, const unsigned char* data, int length);

struct RvLoopStats
{
    long long frames_ok;
    long long frames_bad;
    double mer_db;          // over the data symbols of the frames found
};

RvLoopDemod* dvbmd_loop_demod_init(const RvModulator* modulator, const RvModulatorPars* pars,
                                   RvLoopPayload callback, void* context);
// Takes pairs 16-bit I/Q pairs.
int dvbmd_loop_demod_write(RvLoopDemod* demod, const short* iq, int pairs);
void dvbmd_loop_demod_stats(RvLoopDemod* demod, RvLoopStats* stats);
void dvbmd_loop_demod_end(RvLoopDemod* demod);

// ---- Fault injection -------------------------------------------------------
// Makes the next calls of the named query ("input_rate", "symbol_ratio",
// "output_rate", "cmmb_rate", "t2mi_rate", "isdbt", "atsc3", "dvbt2",
// "dvbc2", and "modulate_init", "modulate", "set_snr", "set_paths",
// "get_info") answer the fault: 1 a negative answer,
// 2 a zero denominator, 3 an exception, 4 the value in answer. Null clears
// every fault.
void dvbmd_inject_fault(const char* call, int kind, int answer);
// Makes ATSC 3.0 validations fail on the named kit field; null clears it.
void dvbmd_inject_field_fault(const char* field);

} // extern "C"

#endif
