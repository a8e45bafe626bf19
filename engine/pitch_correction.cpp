/*
 * Plans how each sung note is moved: it finds the key and the note segments, gives every segment a
 * target from the scale or from an edit, and builds from these a target pitch per frame plus
 * curves for formants and gain. planPitchCorrection runs the whole chain; planNoteTargets does
 * only the part after key and segments, which must already be in the plan. Segments and targets
 * are parallel lists, matched by index. Corrections and expression curves share one fade at the
 * segment edges.
 */
#include "engine/pitch_correction.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace orv {
namespace {

constexpr double kLargestOffset = 1.5;      // semitones
constexpr size_t kMeanHalfWindow = 18;      // frames (+-90 ms)
constexpr double kFadeStep = 0.125;         // fade over 8 frames
constexpr double kDriftKeptShare = 0.8;     // of the expression setting
constexpr double kChangeThreshold = 0.001;  // semitones
constexpr double kAccidentalReach = 0.3;    // semitones

// The note a segment is pulled to: the semitone nearest its median when the
// median lies within kAccidentalReach of it (a note outside the scale sung on
// purpose stays where it was sung), else the nearest note of the scale.
int targetNote(double median, int tonic, int snappingScale)
{
    // A median of 61.2 goes to 61 even when the scale lacks it. At 61.4 the reach is exceeded, and
    // in a scale with 60 and 62 but not 61 the search below gives 62.
    const double nearest = std::round(median);
    if (std::fabs(median - nearest) <= kAccidentalReach)
        return static_cast<int>(nearest);

    const long base = static_cast<long>(std::trunc(median));
    // Stays the result if the scale allows no note within an octave either way.
    long best = base;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (long k = base - 12; k <= base + 12; ++k) {
        if (!scaleAllowsDegree(snappingScale, static_cast<int>(k - tonic)))
            continue;
        const double distance = std::fabs(static_cast<double>(k) - median);
        // Strict, so of two equally near notes the lower one wins.
        if (distance < bestDistance) {
            bestDistance = distance;
            best = k;
        }
    }
    return static_cast<int>(best);
}

}  // namespace

PitchPlan planPitchCorrection(const F0Track& track, const EngineOptions& options, const NoteEdits& edits)
{
    PitchPlan plan;
    plan.key = suggestKey(track, options.tonic, options.scale, options.autoKey);
    plan.segments = segmentNotes(track);
    // Comes last because it reads the key and the segments set above.
    planNoteTargets(track, options, edits, &plan);
    return plan;
}

void planNoteTargets(const F0Track& track, const EngineOptions& options, const NoteEdits& edits,
                     PitchPlan* plan)
{
    const EditAssignment assignment = assignNoteEdits(plan->segments, edits);
    std::vector<SegmentTarget> targets;
    targets.reserve(plan->segments.size());
    for (size_t i = 0; i < plan->segments.size(); ++i) {
        SegmentTarget target;
        // Worked out for edited segments too, so the plan holds the automatic target beside the
        // chosen one.
        if (const std::optional<int> note = segmentTarget(plan->segments[i], plan->key.tonic,
                                                          plan->key.snappingScale, options.tunePercent,
                                                          options.pitchOn))
            target.automatic = static_cast<double>(*note);
        target.note = target.automatic;
        const std::optional<size_t> edit = assignment.editOfSegment[i];
        // With pitch correction off, edits give neither a target nor expression, though the
        // matching above still counts the ignored ones.
        if (edit && options.pitchOn) {
            const NoteEdit& chosen = edits.notes[*edit];
            if (!chosen.keepsAutomaticTarget) {
                // May copy an empty target, which means left as sung; the edited flag still
                // records that this was chosen.
                target.note = chosen.target;
                target.edited = true;
            }
            target.expression = chosen.expression;
        }
        targets.push_back(target);
    }
    plan->targetF0 =
        buildTargetCurve(track, plan->segments, targets, options.tunePercent, options.naturalPercent);
    plan->formantSemitones =
        noteExpressionCurve(plan->segments, targets, track.frameCount(), &NoteExpression::formant);
    plan->gainDb = noteExpressionCurve(plan->segments, targets, track.frameCount(), &NoteExpression::gain);
    // Moved only now, since the three curves above read it.
    plan->targets = std::move(targets);
    plan->ignoredEdits = assignment.ignored;
}

std::optional<int> segmentTarget(const NoteSegment& segment, int tonic, int snappingScale,
                                 double tune, bool pitchOn)
{
    // Empty when correction is off, when tune is 0 or NaN, or when the segment is shorter than
    // kShortestNote.
    if (!pitchOn || !(tune > 0.0) || segment.length() < kShortestNote)
        return std::nullopt;
    return targetNote(segment.medianNote, tonic, snappingScale);
}

// Variant without edits: each segment gets only its automatic target, and the overload below does
// the rest.
std::vector<double> buildTargetCurve(const F0Track& track, const std::vector<NoteSegment>& segments,
                                     int tonic, int snappingScale, double tune, double natural,
                                     bool pitchOn)
{
    std::vector<SegmentTarget> targets;
    targets.reserve(segments.size());
    for (const NoteSegment& segment : segments) {
        SegmentTarget target;
        if (const std::optional<int> note = segmentTarget(segment, tonic, snappingScale, tune, pitchOn))
            target.note = static_cast<double>(*note);
        targets.push_back(target);
    }
    return buildTargetCurve(track, segments, targets, tune, natural);
}

std::vector<double> buildTargetCurve(const F0Track& track, const std::vector<NoteSegment>& segments,
                                     const std::vector<SegmentTarget>& targets, double tune, double natural)
{
    // Starting from the sung pitch leaves frames outside the segments, and segments skipped below,
    // exactly as they were.
    std::vector<double> target = track.f0;
    const double expression = natural * 0.01;
    // How much of the drift and vibrato is taken away: natural 100 gives 0.2 and 0, natural 50
    // gives 0.6 and 0.5.
    const double driftFactor = 1.0 - kDriftKeptShare * expression;
    const double vibratoFactor = 1.0 - expression;

    for (size_t i = 0; i < segments.size(); ++i) {
        const NoteSegment& segment = segments[i];
        const std::optional<double> note = targets[i].note;
        const NoteExpression& own = targets[i].expression;
        if (!note && !own.vibrato && !own.drift)
            continue;
        // The user's own choice is met in full and may lie farther away; a
        // note left as sung keeps its centre.
        const bool edited = targets[i].edited;
        // With tune 50, an automatic target 0.4 below the median moves the note's centre by 0.2.
        // An edited one moves all the way, and is not held to 1.5 semitones.
        const double amount = !note ? 0.0 : edited ? 1.0 : tune * 0.01;
        const double median = segment.medianNote;
        const double offset = !note   ? 0.0
                              : edited ? *note - median
                                       : std::clamp(*note - median, -kLargestOffset, kLargestOffset);
        // A share the edit sets is removed in full, whatever tune is, so that
        // exactly the share asked for stays; the knobs' shares go with tune.
        const double knobDrift = own.drift ? 0.0 : driftFactor;
        const double knobVibrato = own.vibrato ? 0.0 : vibratoFactor;
        const double ownDrift = own.drift ? 1.0 - *own.drift * 0.01 : 0.0;
        // Negative above 100: a setting of 150 gives -0.5, and subtracting that adds half the
        // vibrato again.
        const double ownVibrato = own.vibrato ? 1.0 - *own.vibrato * 0.01 : 0.0;
        for (size_t u = segment.first; u <= segment.last; ++u) {
            const double m = segment.notes[u - segment.first];
            // The window shrinks at the segment's edges instead of reaching into neighbours.
            // Testing u first keeps the unsigned subtraction from wrapping.
            const size_t lo = std::max(segment.first, u >= kMeanHalfWindow ? u - kMeanHalfWindow : 0);
            const size_t hi = std::min(segment.last, u + kMeanHalfWindow);
            double sum = 0.0;
            for (size_t w = lo; w <= hi; ++w)
                sum += segment.notes[w - segment.first];
            // The running mean splits the pitch in two: mean - median is the slow drift, m - mean
            // the vibrato around it.
            const double mean = sum / static_cast<double>(hi - lo + 1);
            const double fade = correctionFade(segment, u);
            // With amount, fade and both knob factors at 1 and no shares set by an edit, this is
            // offset - (m - median), which puts the frame at median + offset exactly. Smaller
            // factors leave that much of the movement in.
            const double correction =
                amount * fade * (offset - knobDrift * (mean - median) - knobVibrato * (m - mean)) -
                fade * (ownDrift * (mean - median) + ownVibrato * (m - mean));
            target[u] = noteFrequency(m + correction);
        }
    }
    return target;
}

double correctionFade(const NoteSegment& segment, size_t u)
{
    // Counts frames from the nearer edge, starting at 1, so the first and last frames get 0.125
    // and the eighth one in gets 1. In a segment of 4 frames it peaks at 0.25. u must lie within
    // the segment, or the unsigned differences wrap.
    const double edge = static_cast<double>(std::min(u - segment.first + 1, segment.last + 1 - u));
    return std::min(edge * kFadeStep, 1.0);
}

std::vector<double> noteExpressionCurve(const std::vector<NoteSegment>& segments,
                                        const std::vector<SegmentTarget>& targets, size_t frameCount,
                                        std::optional<double> NoteExpression::*field)
{
    // Stays empty when no segment sets a value other than 0, so callers can tell that there is
    // nothing to apply.
    std::vector<double> curve;
    for (size_t i = 0; i < segments.size(); ++i) {
        const std::optional<double>& value = targets[i].expression.*field;
        if (!value || *value == 0.0)
            continue;
        // Allocates on the first value found; later calls change nothing, so earlier segments keep
        // theirs.
        curve.resize(frameCount, 0.0);
        for (size_t u = segments[i].first; u <= segments[i].last && u < frameCount; ++u)
            curve[u] = *value * correctionFade(segments[i], u);
    }
    return curve;
}

bool needsPitchChange(const F0Track& track, const std::vector<double>& targetF0)
{
    // targetF0 needs an entry for every frame of the track. Unvoiced frames are skipped, as they
    // have no pitch to compare.
    for (size_t k = 0; k < track.frameCount(); ++k) {
        if (isVoiced(track.f0[k]) &&
            std::fabs(noteNumber(targetF0[k]) - noteNumber(track.f0[k])) > kChangeThreshold)
            return true;
    }
    return false;
}

double maxRequestedAdjustmentCents(const F0Track& track, const std::vector<double>& targetF0)
{
    // Stays 0 when no frame is voiced. Differences in semitones times 100 give cents, so 0.25
    // becomes 25.
    double largest = 0.0;
    for (size_t k = 0; k < track.frameCount(); ++k) {
        if (isVoiced(track.f0[k]))
            largest = std::max(
                largest, std::fabs(noteNumber(targetF0[k]) - noteNumber(track.f0[k])) * 100.0);
    }
    return largest;
}

}  // namespace orv
