// Framing figures shared by the rate queries and the validators.
#ifndef DVBMD_FRAMING_H
#define DVBMD_FRAMING_H

#include "dvbmd.h"

namespace dvbmd {

// An exact non-negative rational; den 0 marks "undetermined".
struct Q
{
    long long num;
    long long den;
};

Q MakeQ(long long num, long long den);
Q Mul(Q a, Q b);
Q Div(Q a, Q b);
bool Valid(Q q);
// Into the caller's pair; negative when undetermined.
int Answer(Q q, RvPair& out);

// DVB-T2 (and DVB-C2) BCH payload bits of an LDPC frame: fecType 0 16200,
// 1 64800; T2 code-rate codes 0 1/2, 1 3/5, 2 2/3, 3 3/4, 4 4/5, 5 5/6,
// 6 1/3, 7 2/5. 0 when not defined.
int T2Kbch(int fecType, int codeRate);
// The elementary period of a DVB-T2 bandwidth code in microseconds.
Q T2Period(int bandwidthCode);
// FFT size (carrier count of the IFFT) of a DVB-T2 FFT code 0-5.
int T2FftSize(int fftMode);
// Guard-interval fraction of a DVB-T2 guard code 0-6.
Q T2Guard(int guard);
// T2 frame length in elementary periods; 0 for invalid codes.
long long T2FrameLength(const RvDvbt2Comp& comp);
// Data cells of one T2 frame (P2 symbols after L1 signalling and data
// symbols); 0 for invalid codes.
long long T2FrameCells(const RvDvbt2Comp& comp);
// Cells of one FEC block of a PLP.
int T2BlockCells(const RvDvbt2Plp& plp);
// Bit rate of one PLP in bit/s.
Q T2PlpRate(const RvDvbt2Comp& comp, const RvDvbt2Plp& plp);

// DVB-C2 figures of the documented model.
int C2Dx(const RvDvbc2Pars& p);
Q C2FrameSeconds(const RvDvbc2Pars& p);
// Data cells of a data slice per C2 frame.
long long C2SliceCells(const RvDvbc2Pars& p, const RvDvbc2DSlice& slice);
Q C2PlpRate(const RvDvbc2Pars& p, const RvDvbc2DSlice& slice, const RvDvbc2Plp& plp);

} // namespace dvbmd

#endif
