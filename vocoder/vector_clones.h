// Loops that the compiler vectorises get an AVX2 copy beside the baseline
// one, chosen when the processor has it. Neither contracts to fused
// multiply-adds (AVX2 does not bring FMA), so both give the same values.
// ThreadSanitizer cannot run the resolver that picks a copy while the
// program loads: its builds keep the baseline alone.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__SANITIZE_THREAD__)
#define ORV_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define ORV_VECTOR_CLONES
#endif

namespace orv::dsp {

// Four doubles side by side (two registers each where AVX2 is missing).
typedef double Lanes __attribute__((vector_size(32)));

}  // namespace orv::dsp
