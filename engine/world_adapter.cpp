/*
 * Binds the vocoder library's functions into the record of callables through which a job reaches
 * them.
 */
#include "engine/world_adapter.h"

namespace orv {

WorldCalls worldLibraryCalls()
{
    using HarvestRun = void (*)(const float*, int, int, const HarvestOption*, double*, double*,
                                const VocoderRun&);
    using CheapTrickRun = void (*)(const double*, int, int, const double*, const double*, int,
                                   const CheapTrickOption*, double**, const VocoderRun&);
    using D4CRun = void (*)(const double*, int, int, const double*, const double*, int, int, const D4COption*,
                            double**, const VocoderRun&);
    using SynthesisRun = void (*)(const double*, int, const double* const*, const double* const*, int, double,
                                  int, int, int, int, double*, const VocoderRun&);
    WorldCalls calls;
    // Each cast names one exact signature, which selects that overload where a name has several
    // and stops the build if the library's parameter list changes.
    calls.harvest = static_cast<HarvestRun>(&Harvest);
    calls.cheapTrick = static_cast<CheapTrickRun>(&CheapTrick);
    calls.d4c = static_cast<D4CRun>(&D4C);
    // Bound to the span form: from 100 and to 300 ask for 200 samples, 100 to 299.
    calls.synthesis = static_cast<SynthesisRun>(&SynthesisSpan);
    return calls;
}

}  // namespace orv
