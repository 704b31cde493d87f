// A kit parameter area filled with a modulator's defaults (tests).
#ifndef DVBMD_TESTS_KITAREA_H
#define DVBMD_TESTS_KITAREA_H

#include "dvbmd.h"

#include <vector>

struct KitArea
{
    explicit KitArea(const RvModulator& m) : modulator(&m), bytes(RV_PARAMS_MAX_SIZE)
    {
        dvbmd_set_default_params(modulator, bytes.data());
    }
    template <class T>
    T& As()
    {
        return *reinterpret_cast<T*>(bytes.data());
    }
    const RvModulator* modulator;
    std::vector<unsigned long long> bytes;
};

#endif
