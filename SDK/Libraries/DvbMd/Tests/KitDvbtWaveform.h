// I/Q samples of the modulation kit's DVB-T modulator (8 MHz, 8K, 64-QAM,
// 2/3, 1/32) for host-demodulation tests, and the transport stream they
// carry. With two carriers, frames of path ids 0 and 1 in turns.
#ifndef DVBMD_TESTS_KITDVBTWAVEFORM_H
#define DVBMD_TESTS_KITDVBTWAVEFORM_H

#include <dvbmd.h>

#include <cstring>
#include <vector>

// The sample rate of the 8 MHz channel.
constexpr double KitDvbtSampleRate = 64e6 / 7;

struct KitDvbtWaveform
{
    alignas(8) unsigned char area[2][RV_PARAMS_MAX_SIZE] = {};
    RvModulatorPars carrier[2]{};
    alignas(8) unsigned char multi[RV_PARAMS_MAX_SIZE] = {};
    RvModulatorPars pars{};
    std::vector<unsigned char> bytes;   // 16-bit I/Q pairs, I first
    RvState* state = nullptr;

    explicit KitDvbtWaveform(int carriers)
    {
        for (int c = 0; c < 2; ++c)
        {
            dvbmd_set_default_params(&dvbt_modulator, area[c]);
            auto* p = reinterpret_cast<RvDvbtPars*>(area[c]);
            p->c.input_format = RV_IN_TS188;
            p->mode = 1;
            p->constellation = 2;
            p->rate_hp = 1;
            p->guard = 0;
            p->bandwidth = 8;
            carrier[c].modulator = &dvbt_modulator;
            carrier[c].params = area[c];
        }
        if (carriers == 1)
            pars = carrier[0];
        else
        {
            dvbmd_set_default_params(&multimod_modulator, multi);
            auto* m = reinterpret_cast<RvMultimodPars*>(multi);
            m->num_carriers = 2;
            m->carriers = carrier;
            pars.modulator = &multimod_modulator;
            pars.params = multi;
        }
        pars.write_symbols = [](void* ctx, const unsigned char* b, int n, const RvMetaData*) {
            auto* w = static_cast<KitDvbtWaveform*>(ctx);
            w->bytes.insert(w->bytes.end(), b, b + n);
        };
        pars.write_context = this;
        state = dvbmd_modulate_init(pars.modulator, &pars);
    }
    ~KitDvbtWaveform() { dvbmd_modulate_end(state); }
    KitDvbtWaveform(const KitDvbtWaveform&) = delete;
    KitDvbtWaveform& operator=(const KitDvbtWaveform&) = delete;
    // The kit's answer: the bytes taken, or a failure.
    int Modulate(int path, const unsigned char* ts, size_t n)
    {
        return dvbmd_modulate(state, path, ts, static_cast<int>(n));
    }
};

// Packets on PID 0x0100 whose payload bytes are the packet number's low
// byte, with a counting continuity counter.
inline std::vector<unsigned char> KitTsPackets(int count, int first)
{
    std::vector<unsigned char> ts(static_cast<size_t>(count) * 188);
    for (int p = 0; p < count; ++p)
    {
        unsigned char* pk = &ts[static_cast<size_t>(p) * 188];
        pk[0] = 0x47;
        pk[1] = 0x01;
        pk[2] = 0x00;
        pk[3] = static_cast<unsigned char>(0x10 | ((first + p) & 0xF));
        std::memset(pk + 4, (first + p) & 0xFF, 184);
    }
    return ts;
}

#endif // DVBMD_TESTS_KITDVBTWAVEFORM_H
