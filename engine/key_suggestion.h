// Suggesting the take's key from its pitch, or applying the manual one.
#pragma once

#include "engine/pitch_tracking.h"

namespace orv {

constexpr int kScaleChromatic = 0;
constexpr int kScaleMajor = 1;
constexpr int kScaleMinor = 2;

struct KeyResult {
    int tonic = 0;            // reported pitch class 0..11, 0 = C
    int scale = kScaleMinor;  // reported scale: 0 chromatic, 1 major, 2 minor
    int snappingScale = kScaleMinor;  // scale whose degrees notes may snap to
    double keyConfidence = 0.0;       // 0..1
};

// [any thread] True when the degree (semitones above the tonic, any integer)
// belongs to the scale (0 chromatic, 1 major, 2 minor).
bool scaleAllowsDegree(int scale, int degree);

// [worker] Key from the usable frames of track. tonic (pitch class 0..11)
// and scale (0..2) are used as they are when autoKey is off.
KeyResult suggestKey(const F0Track& track, int tonic, int scale, bool autoKey);

}  // namespace orv
