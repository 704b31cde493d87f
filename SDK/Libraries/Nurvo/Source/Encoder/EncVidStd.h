// Video-standard facts the encoder parameters and argument blocks use.
#ifndef NURVO_ENCODER_ENCVIDSTD_H
#define NURVO_ENCODER_ENCVIDSTD_H

#include "Nurvo.h"

namespace EncVidStd {

// NurvoGetVidStdInfo without a link standard.
NURVO_RESULT Info(int vidStd, KyVidStdInfo& info);
// 67..74 and 80..89.
bool IsEncodable(int vidStd);
// The picture height the encoder uses: 487 counts as 480.
int Height(const KyVidStdInfo& info);
// f lies strictly within 0.001 of one of the rates.
bool NearRate(double f, const double* rates, int count);
// 23.976, 24, 25, 29.97 or 30.
bool IsFilmOrVideoRate(double f);

} // namespace EncVidStd

#endif // NURVO_ENCODER_ENCVIDSTD_H
