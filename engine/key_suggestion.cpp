/*
 * Guesses a take's key by scoring its pitch classes against 24 candidates, the 12 tonics in major
 * and minor. suggestKey counts the usable frames per pitch class; the margin between the two best
 * scores becomes the confidence, which decides whether notes snap to a suggested scale or to all
 * semitones. scaleAllowsDegree reads the same profiles, so scoring and snapping agree on the
 * degrees of a scale.
 */
#include "engine/key_suggestion.h"

#include <algorithm>
#include <array>

namespace orv {
namespace {

// Indexed by semitones above the tonic. The sign also marks membership for scaleAllowsDegree, so
// degrees of the scale must stay positive and the others must not.
constexpr std::array<double, 12> kMajorProfile{1.0, -1.5, 1.0, -1.5, 1.0, 1.0,
                                               -1.5, 1.0, -1.5, 1.0, -1.5, 1.0};
constexpr std::array<double, 12> kMinorProfile{1.0, -1.5, 1.0, 1.0, -1.5, 1.0,
                                               -1.5, 1.0, 1.0, -1.5, 1.0, -1.5};
// Favours the key whose tonic is actually sung over its relative key.
constexpr double kTonicBonus = 0.025;
constexpr double kConfidentEnough = 0.15;

}  // namespace

bool scaleAllowsDegree(int scale, int degree)
{
    // The second modulo brings negative degrees into 0..11: -1 becomes 11, which major allows and
    // minor does not.
    const int d = ((degree % 12) + 12) % 12;
    if (scale == kScaleMajor)
        return kMajorProfile[static_cast<size_t>(d)] > 0.0;
    if (scale == kScaleMinor)
        return kMinorProfile[static_cast<size_t>(d)] > 0.0;
    return true;
}

KeyResult suggestKey(const F0Track& track, int tonic, int scale, bool autoKey)
{
    KeyResult result;
    result.tonic = tonic;
    result.scale = scale;

    std::array<double, 12> histogram{};
    size_t count = 0;
    for (double f : track.f0) {
        if (!isUsable(f))
            continue;
        histogram[static_cast<size_t>(pitchClassOfNote(noteNumber(f)))] += 1.0;
        ++count;
    }

    if (count > 0) {
        double best = -1.0;
        double runnerUp = -1.0;
        int bestTonic = 0;
        int bestScale = kScaleMinor;
        const std::array<const std::array<double, 12>*, 2> profiles{&kMajorProfile,
                                                                    &kMinorProfile};
        for (size_t pass = 0; pass < 2; ++pass) {
            for (int t = 0; t < 12; ++t) {
                double score = 0.0;
                for (int p = 0; p < 12; ++p)
                    score += (*profiles[pass])[static_cast<size_t>((p - t + 12) % 12)] *
                             histogram[static_cast<size_t>(p)];
                score += kTonicBonus * histogram[static_cast<size_t>(t)];
                // On a tie the earlier candidate stays and the runner-up rises to equal it: a take
                // on a single pitch class scores alike in major and minor, so its confidence is 0.
                if (score > best) {
                    runnerUp = best;
                    best = score;
                    bestTonic = t;
                    bestScale = pass == 0 ? kScaleMajor : kScaleMinor;
                } else {
                    runnerUp = std::max(runnerUp, score);
                }
            }
        }
        // Dividing by count makes the margin independent of the take's length; a lead of 0.1 per
        // frame already gives 1.
        result.keyConfidence =
            std::clamp((best - runnerUp) / static_cast<double>(count) * 10.0, 0.0, 1.0);
        if (autoKey) {
            result.tonic = bestTonic;
            result.scale = bestScale;
        }
    }

    // Doubt changes only the snapping, while the suggested key is still reported. A key set by
    // hand is used whatever the confidence.
    result.snappingScale = (autoKey && result.keyConfidence < kConfidentEnough)
                               ? kScaleChromatic
                               : result.scale;
    return result;
}

}  // namespace orv
