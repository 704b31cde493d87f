// The kit's demodulators: descriptors, parameter blocks, stream opens,
// status records, the Reed-Solomon decoder and test hooks.
//
// Every demodulator of this kit receives the loop-back waveform of its
// modulators (dvbmd.h). It finds the frames blindly (the frame length comes
// from the spacing of the preambles), so the parameter block needs only the
// sample rate. Payloads are routed by the frame's path id: for the PLP
// standards (DVB-T2, DVB-C2, ATSC 3.0) the path id is the PLP identifier,
// the single-stream standards deliver every payload. DAB payloads carry 47
// fast information blocks of 32 bytes each; only blocks whose CRC holds are
// handed on.
#ifndef DVBMD_DEMOD_H
#define DVBMD_DEMOD_H

#include "dvbmd.h"

extern "C" {

// ---- Descriptors -------------------------------------------------------------
enum RvDemodKind
{
    RV_DEMOD_ATSC = 1, RV_DEMOD_ATSC3, RV_DEMOD_DAB, RV_DEMOD_DVBC, RV_DEMOD_QAMB, RV_DEMOD_DVBC2,
    RV_DEMOD_DVBT2, RV_DEMOD_DVBS, RV_DEMOD_DVBT, RV_DEMOD_ISDBT
};

struct RvDemodulator
{
    int params_size;
    int kind;
    const char* name;
};

extern const RvDemodulator atsc_demodulator;
extern const RvDemodulator atsc3_demodulator;
extern const RvDemodulator dab_demodulator;
extern const RvDemodulator dvbc_demodulator;
extern const RvDemodulator qamb_demodulator;
extern const RvDemodulator dvbc2_demodulator;
extern const RvDemodulator dvbt2_demodulator;
extern const RvDemodulator dvbs_demodulator;
extern const RvDemodulator dvbt_demodulator;
extern const RvDemodulator isdbt_demodulator;

// ---- Parameter block ---------------------------------------------------------
// Size of every demodulator's block. Common fields (byte offsets):
//   0 int threads; 4 float sample rate (Hz); 8 int input mode (1 complex
//   baseband, 10 intermediate frequency); 12 float IF (Hz); 16 int MER
//   calculation on; 24 void* callback context; 32 data callback; 40 rate
//   callback; 48 plot callback; DAB: 56 FIB callback.
// The fields from offset 56 on are the standard's own; the kit keeps them
// and reports them back through its status (dvbmd_demod_get_field).
#define RV_DEMOD_PARAMS_SIZE 160

// Stream data; flags 1: the kit could not correct the data. time is the
// kit's time of the data or null.
typedef void (*RvDemodWriteData)(void* context, long long id, const unsigned char* data, int length, int flags,
                                 const RvFrac* time);
// A new output rate of a stream in bytes per second.
typedef void (*RvDemodSetTsRate)(void* context, long long id, double bytesPerSecond);

// Plot data: kind first (the opener's kind), then num points (re, im) for
// a constellation, or one value for MER.
struct RvPlotData
{
    int kind;
    int num_points;
    long long id;
    const float* points;
};
typedef void (*RvDemodPlot)(void* context, long long id, RvPlotData* data);
// One fast information block: its 30 data bytes, the FIB group and the
// index within the group.
typedef void (*RvDemodWriteFib)(void* context, const unsigned char* fib, int group, int index);

int dvbmd_demod_get_params_size(const RvDemodulator* demodulator);
void dvbmd_demod_set_default_params(const RvDemodulator* demodulator, void* params);
// A state, or null for a missing descriptor or block, a sample rate that is
// not positive, an unknown input mode or fewer than one thread.
typedef struct RvDemodState RvDemodState;
RvDemodState* dvbmd_demod_init(const RvDemodulator* demodulator, void* params);
// Takes bytes of 16-bit I/Q pairs (little-endian, I first); every callback
// runs inside. In IF mode the pairs are mixed down by an NCO at the IF.
int dvbmd_demod_write(RvDemodState* state, const unsigned char* samples, int length);
void dvbmd_demod_end(RvDemodState* state);

// ---- Streams -----------------------------------------------------------------
// Mode: 0 transport stream, 2 baseband frames, 4 GSE or ALP; +1 with a
// common PLP. A handle, or null (bad state, PLP above 255, a PLP already
// open in that mode).
void* dvbmd_demod_plp_open(RvDemodState* state, long long id, int plp, int mode);
// T2-MI: 0 int PID; 4 int automatic rate; 8 int64 rate in bit/s; 16 int64 unit.
struct RvT2MiOpenPars
{
    int pid;
    int rate_auto;
    long long rate;
    long long unit;
};
void* dvbt2_demod_t2mi_open(RvDemodState* state, long long id, const RvT2MiOpenPars* pars);
// DAB sub-channel: 0 int16 start address; 4 protection form; 8 level; 12 bit
// rate (kbit/s); 16 EEP option; 20 packet mode.
struct RvDabSubchPars
{
    short start_address;
    short reserved;
    int form;
    int level;
    int bit_rate;
    int option;
    int packet_mode;
};
void* dab_demod_plp_open(RvDemodState* state, long long id, const RvDabSubchPars* pars);
void* dab_demod_eti_open(RvDemodState* state, long long id);
void dvbmd_demod_plp_close(RvDemodState* state, void* handle);

// 0 int kind (0 impulse response, 1-3 transfer function, 4 MER, 5
// constellation, 6 spectrum, 7 TxID); 8 int64 id; 16-28 four parameters.
// Kinds 4 and 5 are served; others give null.
struct RvPlotParameters
{
    int kind;
    int reserved;
    long long id;
    int par[4];
};
void* dvbmd_demod_plot_open(RvDemodState* state, const RvPlotParameters* pars, int enable);
void dvbmd_demod_plot_close(RvDemodState* state, void* handle);
// DAB transmitter identification: enable, averaging and threshold.
int dab_demod_tii_set(RvDemodState* state, int enable, int average, float threshold);

// ---- Status records ----------------------------------------------------------
// Reed-Solomon counters in this order: unsynchronised bytes, packets,
// uncorrectable packets, corrected bytes, corrected bits.
struct RvRsCounters
{
    long long unsync_bytes, packets, uncorr_packets, corr_bytes, corr_bits;
};

struct RvDvbSDemodInfo
{
    int lock;
    RvRsCounters rs;
    long long vit_bits, vit_errors;
    float mer;
    int mer_valid;
    float freq_shift;
    float sample_rate_offset;
};

struct RvQamACDemodInfo
{
    int lock;
    RvRsCounters rs;
    float mer;
    int mer_valid;
    float freq_shift;
    float sample_rate_offset;
};
typedef RvQamACDemodInfo RvAtscDemodInfo;

struct RvQamBDemodInfo
{
    float mer;
    int mer_valid;
    float freq_shift;
    float sample_rate_offset;
    long long code_words, uncorr_code_words, corr_bits, corr_bytes;
    int lock;
    long long packets, packet_errors;
    unsigned char interleaver_mode;
};

struct RvLayerStats
{
    int valid;
    long long vit_bits, vit_errors;
    int rs_lock;
    RvRsCounters rs;
};

struct RvDvbTDemodInfo
{
    int lock;
    // TPS: 0 2K, 1 8K, 2 4K; guard 0-3 (1/32 .. 1/4); hierarchy 0-3;
    // constellation 0-2; code rates 0-4 (1/2 .. 7/8); interleaver 0 native.
    int mode, guard, hierarchy, constellation, rate_hp, rate_lp, interleaver;
    unsigned char tps_odd[68];
    unsigned char tps_even[68];
    int cell_id;
    int cell_id_valid;
    float snr;
    int snr_valid;
    float mer;
    int mer_valid;
    float freq_shift;
    float sample_rate_offset;
    RvLayerStats layers[2];
};

struct RvIsdbtDemodInfo
{
    int lock;
    int pars[4];
    int layer_pars[3][4];
    float snr;
    int snr_valid;
    float mer;
    int mer_valid;
    float freq_shift;
    float sample_rate_offset;
    RvLayerStats layers[3];
};

struct RvDabDemodInfo
{
    int lock;
    int mode;
    float snr;
    int snr_valid;
    float freq_shift;
    float mer;
    int mer_valid;
    long long vit_bits, vit_errors;
};

// Per-PLP FEC statistics (eleven 64-bit words).
struct RvFecStats
{
    long long blocks, bch_failed, iter_blocks, iter_sum;
    int iter_min, iter_max;
    long long ldpc_bits, ldpc_errors, bch_blocks, bch_bits, spare0, spare1;
};

// Mode-adaptation data of a PLP: flags HEM, NPD, ISSY, long ISSY, then
// BUFS, TTO and the buffer status.
struct RvMaData
{
    int hem, npd, issy, issy_long;
    int bufs, tto, buf_stat;
};

struct RvDvbT2DemodPlpInfo
{
    int plp_id;
    int blocks_cur, blocks_min, blocks_max;
    RvMaData ma;
    long long ma_stats[4];
    int mer_valid;
    float mer;
    RvFecStats fec;
};

struct RvDvbT2DemodInfo
{
    int p1_lock, l1pre_lock, l1post_lock;
    long long resyncs, l1pre_errors, l1post_errors;
    float freq_shift;
    float sample_rate_offset;
    float snr;
    int snr_valid;
    long long t2mi_overflows;
    int num_plps;
    RvDvbT2DemodPlpInfo* plps;      // from dvbmd_mallocz; the caller frees it
};

struct RvDvbC2DemodPlpInfo
{
    int plp_id;
    int fec_type, mod, cod, header_counter;     // from the PLP's L1 signalling
    int mer_valid;
    float mer;
    RvFecStats fec;
    RvMaData ma;
    long long ma_stats[4];
};

struct RvDvbC2DemodInfo
{
    int lock;
    long long resyncs, l1hdr_errors, l1p2_errors;
    float sample_rate_offset;
    float freq_shift;
    float snr;
    int snr_valid;
    long long dslice_discontinuities;
    int num_plps;
    RvDvbC2DemodPlpInfo* plps;
};

struct RvAtsc3DemodPlpInfo
{
    int plp_id;
    RvFecStats fec;
    int mer_valid;
    float mer;
};

struct RvAtsc3DemodInfo
{
    int lock;                       // 0, 1 or 2
    long long resyncs, l1b_errors, l1d_errors;
    float freq_shift;
    float sample_rate_offset;
    int snr_valid;
    float snr;
    int num_plps;
    RvAtsc3DemodPlpInfo* plps;
};

struct RvDabSubchInfo
{
    int valid;
    long long vit_bits, vit_errors;
    int rs_lock;
    RvRsCounters rs;
};

// Each gives 0, or -1 for a null argument or a state of another standard.
int dvbs_demod_get_info(RvDemodState* state, RvDvbSDemodInfo* info);
int dvbc_demod_get_info(RvDemodState* state, RvQamACDemodInfo* info);
int qamb_demod_get_info(RvDemodState* state, RvQamBDemodInfo* info);
int atsc_demod_get_info(RvDemodState* state, RvAtscDemodInfo* info);
int dvbt_demod_get_info(RvDemodState* state, RvDvbTDemodInfo* info);
int isdbt_demod_get_info(RvDemodState* state, RvIsdbtDemodInfo* info);
int dab_demod_get_info(RvDemodState* state, RvDabDemodInfo* info);
int dvbc2_demod_get_info(RvDemodState* state, RvDvbC2DemodInfo* info);
int dvbt2_demod_get_info(RvDemodState* state, RvDvbT2DemodInfo* info);
int atsc3_demod_get_info(RvDemodState* state, RvAtsc3DemodInfo* info);
// Restarts counters of a PLP: 4 FEC statistics, 8 mode-adaptation
// statistics, 16 FEC-block counts.
int dvbt2_demod_reset_info(RvDemodState* state, int flags, int plp);
int dvbc2_demod_reset_info(RvDemodState* state, int flags, int plp);
int atsc3_demod_reset_info(RvDemodState* state, int flags, int plp);
int dab_demod_plp_get_info(RvDemodState* state, void* handle, RvDabSubchInfo* info);
// The int32 at a byte offset of the parameter block the state was made with.
int dvbmd_demod_get_field(RvDemodState* state, int offset);

// ---- Signalling -----------------------------------------------------------------
// Layer-1 descriptions, allocated by the kit while the demodulator is locked
// (null otherwise) and released with the matching _free_L1. Byte and 16-bit
// items are those of the standards' signalling fields.

// DVB-T2: P1, L1-pre and L1-post. The RF list holds at most 7 entries
// whatever num_rf says.
#define RV_T2_MAX_RF 7
struct RvDvbT2L1Rf
{
    int rf_idx;
    int frequency;
};
struct RvDvbT2L1Plp
{
    unsigned char plp_id, plp_type, payload_type, ff_flag, first_rf_idx, first_frame_idx, group_id, cod, mod,
        rotation, fec_type;
    unsigned short num_blocks_max;
    unsigned char frame_interval, time_il_length, time_il_type, in_band_a, in_band_b;
    unsigned short reserved1;
    unsigned char plp_mode, static_flag, static_padding;
};
struct RvDvbT2L1Aux
{
    int stream_type;
    int private_conf;
};
struct RvDvbT2L1
{
    int fft_size, miso, fef, t2_profile;
    int l1pre_valid;
    int stream_type, bw_ext, s1, s2, l1_repetition, guard_interval, papr, l1_mod, l1_cod, l1_fec_type;
    int l1_post_size, l1_post_info_size, pilot_pattern, tx_id_availability;
    unsigned short cell_id, network_id, t2_system_id;
    int num_t2_frames, num_data_symbols, regen_flag, l1_post_extension, num_rf, current_rf_idx, t2_version;
    int l1_post_scrambled, t2_base_lite;
    int l1post_valid;
    int num_sub_slices, num_plps, num_aux, fef_type, fef_length, fef_interval;
    RvDvbT2L1Rf rf[RV_T2_MAX_RF];
    RvDvbT2L1Plp* plps;                 // num_plps entries
    RvDvbT2L1Aux* aux;                  // num_aux entries
};
RvDvbT2L1* dvbt2_demod_get_L1(RvDemodState* state);
void dvbt2_demod_free_L1(RvDemodState* state, RvDvbT2L1* l1);

// DVB-C2: L1 part 2.
struct RvDvbC2L1Plp
{
    unsigned char plp_id, bundled, type, payload_type, group_id;
    int start;
    unsigned char fec_type, mod, cod, psi_si_reprocessing;
    unsigned short ts_id, onw_id;
};
struct RvDvbC2L1DSlice
{
    int id, tune_pos, offset_left, offset_right, ti_depth, type, fec_header_type, const_conf, left_notch;
    int num_plps;
    RvDvbC2L1Plp* plps;
};
struct RvDvbC2L1Notch
{
    int start;
    int width;
};
struct RvDvbC2L1Part2
{
    unsigned short network_id, c2_system_id;
    int start_frequency, c2_bandwidth, guard_interval, c2_frame_length, l1p2_change_counter;
    int reserved_tone, ext_flag, ext_value;
    int num_dslices;
    RvDvbC2L1DSlice* dslices;
    int num_notches;
    RvDvbC2L1Notch* notches;
};
RvDvbC2L1Part2* dvbc2_demod_get_L1(RvDemodState* state);
void dvbc2_demod_free_L1(RvDemodState* state, RvDvbC2L1Part2* l1);

// ATSC 3.0: bootstrap, L1-basic and L1-detail. A PLP's fec_type combines
// the code length (bit 0) and the outer code (bits 1 and 2).
struct RvAtsc3L1Plp
{
    int id, lls_flag, layer, plp_start, plp_size, scrambler_type, fec_type, modulation, code_rate, ti_mode;
    int fec_block_start, cti_fec_block_start, num_channel_bonded, channel_bonding_format;
    int bonded_rf_id[8];
    int plp_type, num_subslices, subslice_interval, ti_ext_interleaving, cti_depth, cti_start_row;
    int hti_inter_subframe, hti_num_ti_blocks, hti_num_fec_blocks_max;
    int hti_num_fec_blocks[16];
    int hti_cell_interleaver, ldm_inject_level;
};
struct RvAtsc3L1Subframe
{
    int mimo, miso, fft_size, reduced_carriers, guard_interval, num_ofdm_symbols, pilot_pattern, pilot_boost;
    int sbs_first, sbs_last, subframe_multiplex, freq_interleaver, sbs_null_cells;
    int num_plps;
    RvAtsc3L1Plp* plps;
};
struct RvAtsc3L1
{
    // Bootstrap.
    int minor_version, num_symbols, eas_wakeup, min_time_to_next, bandwidth, bsr_coefficient;
    int preamble_structure, l1b_fec_mode, preamble_fft_size, preamble_guard_interval, preamble_pilot_dx;
    // L1-basic.
    int version, mimo_sp_encoding, lls_flag, time_info_flag, return_channel_flag, papr, frame_length_mode;
    int frame_length, excess_samples_per_symbol, time_offset, additional_samples, num_subframes;
    int preamble_num_symbols, preamble_reduced_carriers, l1d_content_tag, l1d_size_bytes, l1d_fec_type;
    int l1d_add_parity_mode, l1d_total_cells, first_sub_mimo, first_sub_miso, first_sub_fft_size;
    int first_sub_reduced_carriers, first_sub_guard_interval, first_sub_num_ofdm_symbols;
    int first_sub_pilot_pattern, first_sub_pilot_boost, first_sub_sbs_first, first_sub_sbs_last;
    // L1-detail.
    int l1d_version, num_rf;
    int bonded_bsid[7];
    int bsid_present, bsid;
    int time_sec, time_msec, time_usec, time_nsec;
    long long time_sample_pos;          // sample count at which the time information holds
    int num_subframe_entries;
    RvAtsc3L1Subframe* subframes;
};
RvAtsc3L1* atsc3_demod_get_L1(RvDemodState* state);
void atsc3_demod_free_L1(RvDemodState* state, RvAtsc3L1* l1);

// Transmitter identification. Arrays come from dvbmd_mallocz (the caller
// frees them with dvbmd_free); a count of 0 leaves the array null. Only a
// locked demodulator reports; the loop-back waveform carries no
// identification sequence, so what is reported is what a test sets.
struct RvDvbT2TxSigEntry
{
    int id;
    float level;                        // dB
};
int dvbt2_demod_txsig_aux_get(RvDemodState* state, int* count, RvDvbT2TxSigEntry** entries);
// Entries at or above the threshold of dab_demod_tii_set, by ascending
// sub-identifier, one per sub-identifier.
struct RvDabTiiEntry
{
    unsigned char main_id;
    unsigned char sub_id;
    float level;                        // dB
};
int dab_demod_tii_get(RvDemodState* state, int* count, RvDabTiiEntry** entries);
// ATSC 3.0: the levels of the addresses first..last are measured and
// reported through the callback during a later write, entries at or above
// the threshold only. A null callback switches the measurement off.
struct RvAtsc3TxIdEntry
{
    unsigned short address;
    unsigned short reserved;
    float level;                        // dB
};
typedef void (*RvAtsc3TxIdReport)(void* context, RvAtsc3TxIdEntry* entries, int count);
int atsc3_demod_set_txid(RvDemodState* state, int first, int last, int mode, void* context,
                         RvAtsc3TxIdReport report, float threshold);

// ---- Reed-Solomon --------------------------------------------------------------
// A decoder for symbol bits (8), data symbols k, field polynomial, first
// consecutive root, primitive element; n = 2^bits - 1 - (the shortening a
// caller chooses by its length). Null for parameters it cannot serve.
typedef struct RvRs RvRs;
RvRs* rs_init(int symbolBits, int dataSymbols, int polynomial, int firstRoot, int primitive);
// Decodes length bytes in place (a shortened codeword: data then parity);
// erasures are not used (null, 0). Gives the number of corrected symbols
// in corrections and 0, or -1 when the codeword cannot be corrected (the
// bytes are then unchanged).
int rs_decode(RvRs* rs, int* corrections, unsigned char* codeword, int length, const int* erasures,
              int numErasures);
// Parity of a shortened codeword (test use): data of length - parity
// bytes, parity written behind it.
int rs_encode(RvRs* rs, unsigned char* codeword, int length);
void rs_end(RvRs* rs);

// ---- Test hooks ----------------------------------------------------------------
// Settings that override the kit's own measurements (a hook may be called
// from any thread):
//   "lock"                -1 measured (default), 0 never, 1 always
//   "mer", "snr"          dB (NaN: measured)
//   "freq_shift"          Hz
//   "sample_rate_offset"  fraction
//   "plp_add", "plp_remove", "plp_clear"  the PLP list (default: PLPs seen)
//   "corr_bits", "vit_errors", "ldpc_errors", "bch_failed", "uncorr_packets"
//                         counters added on each frame
//   "resyncs", "l1_errors" counters set
//   "bypass"              1: writes take the samples and do nothing else
int dvbmd_demod_test_set(RvDemodState* state, const char* name, double value);
// A DAB fast information block of 32 bytes (30 data, 2 CRC); handed on to
// the FIB callback during the next write when its CRC holds.
int dab_demod_test_inject_fib(RvDemodState* state, const unsigned char* fib);
// A logical frame of a DAB sub-channel, delivered during the next write to
// the sub-channel opened at that start address.
int dab_demod_test_inject_subch(RvDemodState* state, int startAddress, const unsigned char* data, int length);
// Signalling contents replacing the measured ones (copied; null restores the
// measured contents). The description is still only given while locked.
int dvbt2_demod_test_set_L1(RvDemodState* state, const RvDvbT2L1* l1);
int dvbc2_demod_test_set_L1(RvDemodState* state, const RvDvbC2L1Part2* l1);
int atsc3_demod_test_set_L1(RvDemodState* state, const RvAtsc3L1* l1);
// DVB-T TPS (mode to interleaver, the TPS bits, the cell identifier and
// its valid flag) replacing the measured values; null restores them.
int dvbt_demod_test_set_tps(RvDemodState* state, const RvDvbTDemodInfo* tps);
// Mode-adaptation data of a PLP (DVB-T2, DVB-C2).
int dvbmd_demod_test_set_ma(RvDemodState* state, int plp, const RvMaData* ma);
// Level of a transmitter identification (NaN removes it): kind 0 DVB-T2
// TX-SIG (id), 1 DAB TII (id main, sub sub-identifier), 2 ATSC 3.0 TxID
// (id address).
int dvbmd_demod_test_set_txid(RvDemodState* state, int kind, int id, int sub, double level);
// Kit calls of one state that overlapped another thread's call (the kit
// serves one thread at a time per state); 0 when callers serialise.
long long dvbmd_demod_thread_violations(void);

// ---- Blind loop-back demodulation (used by the demodulators) ----------------------
RvLoopDemod* dvbmd_loop_demod_init_blind(RvLoopPayload callback, void* context);
// The frame length found, or 0 while not locked.
int dvbmd_loop_demod_frame_samples(RvLoopDemod* demod);
int dvbmd_loop_demod_bits_per_symbol(RvLoopDemod* demod);
// Up to max equalised data symbols of the last frame as (re, im), on a grid
// of odd integers; gives the count.
int dvbmd_loop_demod_symbols(RvLoopDemod* demod, float* out, int max);

// ---- Allocation tracking -----------------------------------------------------------
// Blocks of dvbmd_malloc/dvbmd_mallocz not yet freed, and frees of pointers
// the kit did not hand out (double frees among them; such frees are ignored).
long long dvbmd_live_allocations(void);
long long dvbmd_bad_frees(void);

} // extern "C"

#endif
