// Blocks of the emulated block-based card whose firmware state is a set of
// words: every get answers what the matching set stored (or the block's
// power-on value), every set checks its value as the block would. The
// transport-stream receivers and transmitters, the SDI framers, protocol
// blocks and physical layers, the link-order, 12G and configuration blocks,
// and the data, memory and clock-crossing FIFOs are of this kind. The SDI
// framers report the card's stream alignment (EmuKyPcieCard.h).
//
// Keys of their [block] section:
//   reply-N = WORDS   the words command N answers (a get), in place of the
//                     stored ones: how a description crafts a status
#ifndef NURVO_EMULATION_EMUKYSTOREBLOCKS_H
#define NURVO_EMULATION_EMUKYSTOREBLOCKS_H

#include "Ky/EmuKyBlocks.h"

// A block of the kind, or null when the kind is not a word store.
std::unique_ptr<EmuKyBlock> EmuNewKyStoreBlock(KyProxyType type);

#endif // NURVO_EMULATION_EMUKYSTOREBLOCKS_H
