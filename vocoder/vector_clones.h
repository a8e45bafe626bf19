// Loops that the compiler vectorises get an AVX2 copy beside the baseline
// one, chosen when the processor has it. Neither contracts to fused
// multiply-adds (AVX2 does not bring FMA), so both give the same values.
// ThreadSanitizer cannot run the resolver that picks a copy while the
// program loads: its builds keep the baseline alone.
#pragma once

#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__SANITIZE_THREAD__)
#define ORV_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define ORV_VECTOR_CLONES
#endif

namespace orv::dsp {

// Four doubles side by side (two registers each where AVX2 is missing).
typedef double Lanes __attribute__((vector_size(32)));

// Helpers take and give lanes by reference: a vector in a register is passed
// differently with and without AVX, and these are inlined into both copies.

// The four values from p.
inline void loadLanes(Lanes& v, const double* p) { std::memcpy(&v, p, sizeof v); }

// The four floats from p, as doubles (exactly).
inline void loadLanes(Lanes& v, const float* p) { v = Lanes{p[0], p[1], p[2], p[3]}; }

// The first count (0 to 3) values from p, zeros after them. Put together in
// registers: a vector loaded right after separate stores of its elements
// cannot take them from the store buffer and stalls.
template <typename Sample>
inline void loadPartialLanes(Lanes& v, const Sample* p, int count)
{
    v = Lanes{count > 0 ? double{p[0]} : 0.0, count > 1 ? double{p[1]} : 0.0, count > 2 ? double{p[2]} : 0.0, 0.0};
}

// The lanes added in a fixed order.
inline double laneSum(const Lanes& v) { return (v[0] + v[1]) + (v[2] + v[3]); }

}  // namespace orv::dsp
