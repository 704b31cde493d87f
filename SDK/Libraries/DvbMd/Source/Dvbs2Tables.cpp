// DVB-S2/S2X framing figures per MODCOD table entry and the constellation
// point list.
#include "dvbmd.h"

#include <cmath>

namespace {

// Coded bits per FEC frame. The medium length occurs only in entries 118 to 120.
constexpr int kNormal = 64800;
constexpr int kMedium = 32400;
constexpr int kShort = 16200;

// One row of the table. A frame takes nldpc / bits * spreading symbols: entry 14 gives 64800 / 2 =
// 32400, entry 121 gives 16200 / 1 * 2 = 32400. Empty rows hold the place of unused indices, so
// removing one would shift all later entries.
struct Entry
{
    int bits;   // bits per constellation symbol; 0 = empty entry
    // Bits entering the BCH encoder, with the baseband header included.
    int kbch;
    int nldpc;
    // Spreading factor: 2 in entries 121 and 122, 1 in the other filled rows.
    int spreading;
};

// Entries 0 to 57: DVB-S2 MODCOD m at 2m (normal frames) and 2m + 1 (short
// frames); 58 to 116 the DVB-S2X MODCODs; 117 to 132 the very-low-SNR set.
const Entry kEntries[133] = {
    {0, 0, 0, 0}, {0, 0, 0, 0},
    // QPSK 1/4, 1/3, 2/5, 1/2, 3/5, 2/3, 3/4, 4/5, 5/6, 8/9, 9/10
    {2, 16008, kNormal, 1}, {2, 3072, kShort, 1}, {2, 21408, kNormal, 1}, {2, 5232, kShort, 1},
    {2, 25728, kNormal, 1}, {2, 6312, kShort, 1}, {2, 32208, kNormal, 1}, {2, 7032, kShort, 1},
    {2, 38688, kNormal, 1}, {2, 9552, kShort, 1}, {2, 43040, kNormal, 1}, {2, 10632, kShort, 1},
    {2, 48408, kNormal, 1}, {2, 11712, kShort, 1}, {2, 51648, kNormal, 1}, {2, 12432, kShort, 1},
    {2, 53840, kNormal, 1}, {2, 13152, kShort, 1}, {2, 57472, kNormal, 1}, {2, 14232, kShort, 1},
    {2, 58192, kNormal, 1}, {0, 0, 0, 0},
    // 8PSK 3/5, 2/3, 3/4, 5/6, 8/9, 9/10
    {3, 38688, kNormal, 1}, {3, 9552, kShort, 1}, {3, 43040, kNormal, 1}, {3, 10632, kShort, 1},
    {3, 48408, kNormal, 1}, {3, 11712, kShort, 1}, {3, 53840, kNormal, 1}, {3, 13152, kShort, 1},
    {3, 57472, kNormal, 1}, {3, 14232, kShort, 1}, {3, 58192, kNormal, 1}, {0, 0, 0, 0},
    // 16APSK 2/3, 3/4, 4/5, 5/6, 8/9, 9/10
    {4, 43040, kNormal, 1}, {4, 10632, kShort, 1}, {4, 48408, kNormal, 1}, {4, 11712, kShort, 1},
    {4, 51648, kNormal, 1}, {4, 12432, kShort, 1}, {4, 53840, kNormal, 1}, {4, 13152, kShort, 1},
    {4, 57472, kNormal, 1}, {4, 14232, kShort, 1}, {4, 58192, kNormal, 1}, {0, 0, 0, 0},
    // 32APSK 3/4, 4/5, 5/6, 8/9, 9/10
    {5, 48408, kNormal, 1}, {5, 11712, kShort, 1}, {5, 51648, kNormal, 1}, {5, 12432, kShort, 1},
    {5, 53840, kNormal, 1}, {5, 13152, kShort, 1}, {5, 57472, kNormal, 1}, {5, 14232, kShort, 1},
    {5, 58192, kNormal, 1}, {0, 0, 0, 0},
    // 58: DVB-S2X normal frames, PLS codes 132 to 214
    {2, 18528, kNormal, 1}, {2, 29088, kNormal, 1}, {2, 35568, kNormal, 1},
    {3, 35936, kNormal, 1}, {3, 37248, kNormal, 1},
    {3, 41208, kNormal, 1}, {3, 44808, kNormal, 1}, {3, 46608, kNormal, 1},
    {4, 32208, kNormal, 1}, {4, 34368, kNormal, 1}, {4, 35936, kNormal, 1},
    {4, 37248, kNormal, 1}, {4, 38688, kNormal, 1}, {4, 38688, kNormal, 1},
    {4, 40128, kNormal, 1}, {4, 41208, kNormal, 1}, {4, 43008, kNormal, 1},
    {4, 44808, kNormal, 1}, {4, 46608, kNormal, 1}, {4, 50208, kNormal, 1},
    {4, 55248, kNormal, 1},
    {5, 43008, kNormal, 1}, {0, 0, 0, 0}, {5, 45888, kNormal, 1}, {5, 47328, kNormal, 1},
    {5, 50208, kNormal, 1},
    {6, 45888, kNormal, 1}, {6, 47328, kNormal, 1}, {0, 0, 0, 0}, {6, 50208, kNormal, 1},
    {0, 0, 0, 0}, {6, 51648, kNormal, 1}, {0, 0, 0, 0}, {6, 53840, kNormal, 1},
    {7, 48408, kNormal, 1}, {7, 50208, kNormal, 1},
    {8, 41568, kNormal, 1}, {8, 43008, kNormal, 1}, {8, 44448, kNormal, 1},
    {8, 45888, kNormal, 1}, {8, 47328, kNormal, 1}, {8, 48408, kNormal, 1},
    // 100: DVB-S2X short frames, PLS codes 216 to 248
    {2, 3792, kShort, 1}, {2, 4152, kShort, 1}, {2, 4872, kShort, 1}, {2, 7392, kShort, 1},
    {2, 8472, kShort, 1}, {2, 11352, kShort, 1},
    {3, 7392, kShort, 1}, {3, 8472, kShort, 1}, {3, 9192, kShort, 1}, {3, 11352, kShort, 1},
    {4, 7392, kShort, 1}, {4, 8472, kShort, 1}, {4, 9192, kShort, 1}, {4, 9552, kShort, 1},
    {4, 11352, kShort, 1},
    {5, 10632, kShort, 1}, {5, 11352, kShort, 1},
    // 117: very-low-SNR set
    {2, 14208, kNormal, 1},
    {1, 5660, kMedium, 1}, {1, 7740, kMedium, 1}, {1, 10620, kMedium, 1},
    {1, 3072, kShort, 2}, {1, 3792, kShort, 2},
    {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0},
    {1, 3072, kShort, 1}, {1, 4152, kShort, 1}, {1, 5232, kShort, 1},
    {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0},
};

constexpr double kPi = 3.14159265358979323846;

// A circle of evenly spaced points, counted anticlockwise from phase.
struct Ring
{
    int count;
    double radius;
    double phase;   // angle of the ring's first point
};

// Writes the points of the rings, ring after ring, from entry first on.
void PutRings(float* points, int first, const Ring* rings, int numRings)
{
    // Runs on across the rings, so each ring starts where the one before ended.
    int n = first;
    for (int r = 0; r < numRings; r++)
    {
        for (int k = 0; k < rings[r].count; k++, n++)
        {
            // With 12 points and phase pi/12, k = 1 gives pi/12 + pi/6 = pi/4.
            double angle = rings[r].phase + 2.0 * kPi * k / rings[r].count;
            points[2 * n] = static_cast<float>(rings[r].radius * std::cos(angle));
            points[2 * n + 1] = static_cast<float>(rings[r].radius * std::sin(angle));
        }
    }
}

// Places points on one circle at listed angles, for constellations whose index order is not the
// order of the angles. Like PutRings it stores a point as two floats, cosine part first, so first
// counts points and not floats.
void PutAngles(float* points, int first, const double* angles, int count, double radius)
{
    for (int k = 0; k < count; k++)
    {
        points[2 * (first + k)] = static_cast<float>(radius * std::cos(angles[k]));
        points[2 * (first + k) + 1] = static_cast<float>(radius * std::sin(angles[k]));
    }
}

} // namespace

// Looks up the framing figures of a table index. On failure info keeps its contents; on success
// all its fields are written. From entry 117 on, the header counts 90 + 900 = 990 symbols.
extern "C" int dvbs2_get_modcod_info(int modcod, RvDvbs2ModcodInfo* info)
{
    // The range tests must stand before the table access, which the short-circuit then skips for a
    // bad index.
    if (modcod < 0 || modcod > 132 || info == nullptr || kEntries[modcod].bits == 0)
        return -1;
    const Entry& e = kEntries[modcod];
    info->bits_per_symbol = e.bits;
    info->kbch = e.kbch;
    info->nldpc = e.nldpc;
    // The very-low-SNR frames carry an extended header of 900 symbols.
    info->header_symbols = modcod >= 117 ? 990 : 90;
    info->spreading = e.spreading;
    return 0;
}

// Writes 280 points as 560 floats, filling the array exactly: QPSK from point 0, BPSK from 4, 8PSK
// from 8, 16APSK from 16, 32APSK from 32, then sets of 8, 16, 64 and 128 points from 64, 72, 88
// and 152. Radii are relative to an innermost ring of 1.0 and not normalised to mean power. The
// variant flag changes ring radii in three of the sets, never the positions in the array.
extern "C" void dvbs2_get_symbol_values(float points[560], bool variant)
{
    const double q = kPi / 4;
    // QPSK and pi/2-BPSK, in the order of their bit mappings.
    const double qpsk[4] = {q, -q, 3 * q, -3 * q};
    PutAngles(points, 0, qpsk, 4, 1.0);
    // Two opposite pairs, the second turned by 90 degrees against the first, as pi/2-BPSK needs
    // for alternate symbols.
    const double bpsk[4] = {q, -3 * q, 3 * q, -q};
    PutAngles(points, 4, bpsk, 4, 1.0);
    // The index is the 3-bit symbol. Going round the circle from angle 0 the indices are 1, 0, 4,
    // 6, 2, 3, 7, 5, so neighbours differ in a single bit; reordering the list would break this.
    const double psk8[8] = {q, 0, 4 * q, 5 * q, 2 * q, 7 * q, 3 * q, 6 * q};
    PutAngles(points, 8, psk8, 8, 1.0);

    // 16APSK: twelve outer points, then the four inner ones.
    const double g16 = variant ? 3.15 : 2.57;
    // Half the 30-degree spacing of a 12-point ring. The outer points lie on its odd multiples,
    // and q is 3 * t.
    const double t = kPi / 12;
    const double outer16[12] = {q, -q, 3 * q, -3 * q, t, -t, 11 * t, -11 * t,
                                5 * t, -5 * t, 7 * t, -7 * t};
    PutAngles(points, 16, outer16, 12, g16);
    PutAngles(points, 28, qpsk, 4, 1.0);

    // Takes points 32 to 35, 36 to 47 and 48 to 63, from the inner ring outwards.
    const Ring apsk32[3] = {{4, 1.0, q}, {12, variant ? 2.64 : 2.84, t}, {16, variant ? 4.64 : 5.27, 0}};
    PutRings(points, 32, apsk32, 3);
    const Ring apsk8l[3] = {{2, 1.0, 0}, {4, 5.32, q}, {2, 6.8, kPi / 2}};
    PutRings(points, 64, apsk8l, 3);
    // The phases differ by half the 45-degree spacing, so the points of one ring face the gaps of
    // the other.
    const Ring apsk16l[2] = {{8, 1.0, kPi / 8}, {8, variant ? 1.9 : 1.8, 0}};
    PutRings(points, 72, apsk16l, 2);
    const Ring apsk64[4] = {{16, 1.0, kPi / 16}, {16, 1.88, 0}, {16, 2.72, kPi / 16}, {16, 3.56, 0}};
    PutRings(points, 88, apsk64, 4);
    Ring apsk128[8];
    // Radii grow from 1.0 to 1.0 + 0.45 * 7 = 4.15, and odd rings are turned by pi/16, half their
    // point spacing.
    for (int r = 0; r < 8; r++)
        apsk128[r] = {16, 1.0 + 0.45 * r, (r % 2) * kPi / 16};
    PutRings(points, 152, apsk128, 8);
}
