// What the MODCOD byte of an L3 frame says: modulation type, code rate,
// pilots, frame size and the frame's data-field bytes (BCH-uncoded block
// K_bch / 8), after the DVB-S2 and S2X MODCOD tables; and the PL frame's
// length in symbols.
//
// The byte: bit 0 set for an S2X MODCOD, bits 1 to 7 the low seven bits of
// the PLS code (bit 1 pilots; DVB-S2: bit 2 short frame, bits 3 to 7 the
// MODCOD).
#ifndef NURVO_CHANNELS_L3MODCOD_H
#define NURVO_CHANNELS_L3MODCOD_H

namespace L3ModCod {

constexpr int NumSymbolsPerDummyFrame = 3330;

// Frame size 0 normal, 8 short. A byte not in the tables gives -1 in all
// five outputs (and false).
bool AcmToModPars(int acm, int& modType, int& codeRate, int& pilots, int& frameSize, int& frameBytes);
// Bits per symbol of a modulation type; -1 for another.
int NumBitsPerSymbol(int modType);
// Symbols of the PL frame (3,330 for a dummy frame, a byte below 8); -1
// when the byte is not known.
int NumSymbolsPerPlFrame(int acm);

} // namespace L3ModCod

#endif // NURVO_CHANNELS_L3MODCOD_H
