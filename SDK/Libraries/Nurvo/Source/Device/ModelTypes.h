// Type numbers of the product models whose behaviour differs from the rest
// of their family. Code names a model by its role; the numbers live here only.
#ifndef NURVO_DEVICE_MODELTYPES_H
#define NURVO_DEVICE_MODELTYPES_H

namespace ModelTypes {

// Classic PCIe cards named after a modulator they carry: the Wren card's
// DVB-S2 ports and the Egret card's DVB-T ports get their own device names.
constexpr int WREN = 107;
constexpr int EGRET = 115;
// Classic PCIe card whose first sub-type is named "ORB-Harrier-ASI".
constexpr int HARRIER = 140;

// Encoder cards that report their 12 V supply: the first through one audio
// selector block, the second through two.
constexpr int ENCODER_ONE_SUPPLY = 2180;
constexpr int ENCODER_TWO_SUPPLIES = 2182;

// Classic PCIe cards whose LED cannot be driven.
constexpr int LED_FIXED_A = 100;
constexpr int LED_FIXED_B = 102;

} // namespace ModelTypes

#endif // NURVO_DEVICE_MODELTYPES_H
