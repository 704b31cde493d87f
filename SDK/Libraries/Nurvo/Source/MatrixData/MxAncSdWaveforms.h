// Helpers of the SD vertical-interval waveforms (video index, VITC, teletext)
// that the builder and the parser share.
#ifndef NURVO_MATRIXDATA_MXANCSDWAVEFORMS_H
#define NURVO_MATRIXDATA_MXANCSDWAVEFORMS_H

// Doubles the sample rate: every input sample is followed by a zero and the
// stream goes through an N-tap filter; out receives 2 x count values.
template <typename T, int N>
void InterleaveZeroApplyFilter(const T* in, int count, double* out, const double* coeffs)
{
    double delay[N] = {};
    auto push = [&delay](double v) {
        for (int k = N - 1; k > 0; k--)
            delay[k] = delay[k - 1];
        delay[0] = v;
    };
    auto sum = [&delay, coeffs]() {
        double s = 0;
        for (int k = 0; k < N; k++)
            s += delay[k] * coeffs[k];
        return s;
    };
    for (int j = 0; j < count; j++)
    {
        push(static_cast<double>(in[j]));
        out[2 * j] = sum();
        push(0);
        out[2 * j + 1] = sum();
    }
}

#endif // NURVO_MATRIXDATA_MXANCSDWAVEFORMS_H
