/*
 * Checks and clamps the analysis parameters, then converts them to the numbers, whole numbers and
 * switches a job takes.
 */
#include "engine/parameter_options.h"

#include <cmath>
#include <stdexcept>

#include "engine/job.h"

namespace orv {

EngineOptions engineOptionsFromParameters(const ParameterValues& values)
{
    ParameterValues clamped = values;
    for (uint32_t i = 0; i < kAnalysisParamCount; ++i) {
        // Has to precede the clamp: fmax and fmin return their other operand for NaN, so a NaN
        // would otherwise pass as the parameter's minimum.
        if (!std::isfinite(values[i]))
            throw std::runtime_error(kMessageInvalidSetting);
        clamped[i] = std::fmin(std::fmax(values[i], kParameters[i].minimum), kParameters[i].maximum);
    }
    const auto isOn = [&](uint32_t index) { return clamped[index] > 0.5f; };
    EngineOptions options;
    options.tunePercent = clamped[kParamTune];
    options.cleanPercent = clamped[kParamClean];
    options.naturalPercent = clamped[kParamNatural];
    // Truncated after clamping, so the whole number cannot leave the range.
    options.tonic = static_cast<int>(clamped[kParamKey]);
    options.scale = static_cast<int>(clamped[kParamScale]);
    options.autoKey = isOn(kParamAutoKey);
    options.pitchOn = isOn(kParamPitchOn);
    options.cleanOn = isOn(kParamCleanOn);
    return options;
}

}  // namespace orv
