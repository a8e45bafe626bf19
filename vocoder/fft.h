// FFTW helpers shared by the vocoder and the engine.
//
// FFTW's planner keeps global state: creating or destroying a plan from two
// threads at once corrupts it. Every plan in this program is therefore made
// and destroyed under fftwPlannerMutex(). Executing a plan is thread-safe.
// Plans are made with FFTW_ESTIMATE so that the same input always takes the
// same arithmetic path: measured plans may differ from run to run and would
// break bit-identical results. For the same reason no code in the program
// should make measured plans or import wisdom: FFTW reuses wisdom for later
// estimated plans of the same size.
#pragma once

#include <fftw3.h>

#include <mutex>

namespace orv {

// [any thread] The one mutex that guards FFTW plan creation and destruction.
std::mutex& fftwPlannerMutex();

// A real FFT of one size with its own aligned buffers: forward() turns the
// n time samples into n / 2 + 1 complex bins, inverse() turns the bins back
// into n samples scaled by n (FFTW's unnormalised convention). One object
// belongs to one thread at a time; separate objects may run concurrently.
class RealFft {
public:
    // [any thread] n: transform size in samples (even).
    explicit RealFft(int n);
    ~RealFft();
    RealFft(const RealFft&) = delete;
    RealFft& operator=(const RealFft&) = delete;

    int size() const { return n_; }
    double* time() { return time_; }            // n samples
    fftw_complex* spectrum() { return freq_; }  // n / 2 + 1 bins

    void forward();  // time() -> spectrum()
    void inverse();  // spectrum() -> time(), scaled by n; overwrites spectrum()

private:
    int n_;
    double* time_;
    fftw_complex* freq_;
    fftw_plan forward_;
    fftw_plan inverse_;
};

}  // namespace orv
