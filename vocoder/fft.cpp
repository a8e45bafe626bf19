/*
 * Binds one forward and one inverse plan to a pair of owned buffers, so executing needs no
 * arguments or lock.
 */
#include "vocoder/fft.h"

namespace orv {

std::mutex& fftwPlannerMutex() {
    // Built on first call, which C++ makes thread-safe, so static initialisers elsewhere can use
    // it.
    static std::mutex planner;
    return planner;
}

RealFft::RealFft(int n) : n_(n) {
    std::lock_guard<std::mutex> lock(fftwPlannerMutex());
    time_ = fftw_alloc_real(static_cast<size_t>(n));
    // Real input gives a conjugate-symmetric spectrum, so n = 8 needs only 5 bins.
    freq_ = fftw_alloc_complex(static_cast<size_t>(n / 2 + 1));
    forward_ = fftw_plan_dft_r2c_1d(n, time_, freq_, FFTW_ESTIMATE);
    inverse_ = fftw_plan_dft_c2r_1d(n, freq_, time_, FFTW_ESTIMATE);
}

RealFft::~RealFft() {
    std::lock_guard<std::mutex> lock(fftwPlannerMutex());
    fftw_destroy_plan(forward_);
    fftw_destroy_plan(inverse_);
    fftw_free(time_);
    fftw_free(freq_);
}

void RealFft::forward() { fftw_execute(forward_); }

void RealFft::inverse() { fftw_execute(inverse_); }

}  // namespace orv
