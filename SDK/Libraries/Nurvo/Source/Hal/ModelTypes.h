// Type numbers of the product models whose behaviour differs from the rest
// of their family. Code names a model by its role; the numbers live here only.
#ifndef NURVO_HAL_MODELTYPES_H
#define NURVO_HAL_MODELTYPES_H

namespace ModelTypes {

// Classic PCIe cards named after a modulator they carry: the Wren card's
// DVB-S2 ports and the Egret card's DVB-T ports get their own device names.
constexpr int WREN = 107;
constexpr int EGRET = 115;
// Modulator generations. Wren and Egret as above; Plover and Falcon are the
// classic cards with their own RF synthesisers and rate generators, Merlin
// the classic card with an RF DAC, Kestrel the block-based I/Q modulator
// and Heron the USB modulator built from firmware blocks.
constexpr int PLOVER = 110;
constexpr int FALCON = 111;
constexpr int MERLIN = 112;
constexpr int KESTREL = 2116;
constexpr int HERON = 315;
// The classic 22 MHz modulator generator and the board with the AD9789
// alternative RF DAC.
constexpr int GENERATOR_22MHZ = 116;
constexpr int AD9789_BOARD = 2115;

// Classic PCIe card whose first sub-type is named "ORB-Harrier-ASI".
constexpr int HARRIER = 140;

// Encoder cards that report their 12 V supply: the first through one audio
// selector block, the second through two.
constexpr int ENCODER_ONE_SUPPLY = 2180;
constexpr int ENCODER_TWO_SUPPLIES = 2182;
// The two encoder models encoder parameters are accepted for; model A has
// its own audio rules on source port 2.
constexpr int ENCODER_MODEL_A = ENCODER_TWO_SUPPLIES;
constexpr int ENCODER_MODEL_B = 2195;

// Classic PCIe cards whose LED cannot be driven.
constexpr int LED_FIXED_A = 100;
constexpr int LED_FIXED_B = 102;

} // namespace ModelTypes

#endif // NURVO_HAL_MODELTYPES_H
