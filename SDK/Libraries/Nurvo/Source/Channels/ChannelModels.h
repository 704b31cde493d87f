// Product facts of the channels: the device types for which some channel
// operations exist or behave differently.
#ifndef NURVO_CHANNELS_CHANNELMODELS_H
#define NURVO_CHANNELS_CHANNELMODELS_H

namespace ChannelModels {

// The input equaliser: these types always, others only up to firmware 1.
constexpr int EqualiseModels[3] = {2102, 2111, 2112};
// The one type with a target id, a switchable output power and the
// transmit-mode rules of that model (burst refused, format 18 allowed).
constexpr int TargetIdModel = 2107;
// Tuning modes: the first type only as sub-type 1, the second always.
constexpr int TuningModeModelSubType1 = 2138;
constexpr int TuningModeModel = 2139;
// The type whose firmware 1 reports its transmit FIFO 4112 bytes too large.
constexpr int FifoSizeAdjustModel = 2105;
constexpr int FifoSizeAdjustBytes = 4112;
// The block-based type whose network firmware filters source-specific
// multicast: an SSM group needs a source address in every filter entry.
constexpr int SsmFilterModel = 2162;

inline bool EqualiseAllowed(int typeNumber, int firmwareVersion)
{
    for (int model : EqualiseModels)
        if (model == typeNumber)
            return true;
    return firmwareVersion <= 1;
}

inline bool TuningModeAllowed(int typeNumber, int subType)
{
    return (typeNumber == TuningModeModelSubType1 && subType == 1) ||
           typeNumber == TuningModeModel;
}

} // namespace ChannelModels

#endif // NURVO_CHANNELS_CHANNELMODELS_H
