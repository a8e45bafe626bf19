// Option records and size helpers of the four vocoder operations.
#include <cmath>

#include "vocoder/world.h"

namespace orv {

void InitializeHarvestOption(HarvestOption* option) {
    option->f0_floor = 71.0;
    option->f0_ceil = 800.0;
    option->frame_period = 5.0;
}

int GetSamplesForHarvest(int fs, int x_length, double frame_period) {
    return static_cast<int>(1000.0 * x_length / fs / frame_period) + 1;
}

void InitializeCheapTrickOption(int fs, CheapTrickOption* option) {
    option->q1 = -0.15;
    option->f0_floor = 71.0;
    option->fft_size = GetFFTSizeForCheapTrick(fs, option);
}

int GetFFTSizeForCheapTrick(int fs, const CheapTrickOption* option) {
    return static_cast<int>(
        std::pow(2.0, 1.0 + std::floor(std::log2(3.0 * fs / option->f0_floor + 1.0))));
}

double GetF0FloorForCheapTrick(int fs, int fft_size) {
    // The analysis window spans three periods and must fit in the FFT.
    return 3.0 * fs / (fft_size - 3.0);
}

void InitializeD4COption(D4COption* option) { option->threshold = 0.85; }

}  // namespace orv
