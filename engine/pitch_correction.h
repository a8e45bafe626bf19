// Natural pitch correction: the note targets and the target F0 curve.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "engine/engine_result.h"
#include "engine/job.h"
#include "engine/key_suggestion.h"
#include "engine/note_edits.h"
#include "engine/pitch_tracking.h"

namespace orv {

// Where one note segment goes.
struct SegmentTarget {
    std::optional<double> note;       // MIDI note, fractional when edited; empty = left as sung
    bool edited = false;              // set by hand: reached whatever tune is, never clamped
    std::optional<double> automatic;  // where it goes without an edit; empty = left as sung
    NoteExpression expression;        // set by an edit; empty fields follow the knobs
};

struct PitchPlan {
    std::vector<double> targetF0;  // Hz per frame of the F0 track, 0 = unvoiced
    // Per frame of the F0 track, from the notes' expression (noteExpressionCurve);
    // empty when no note changes it.
    std::vector<double> formantSemitones;  // shift of the spectral envelope, semitones
    std::vector<double> gainDb;            // level change of the voice, dB
    KeyResult key;
    std::vector<NoteSegment> segments;            // time order
    std::vector<SegmentTarget> targets;           // per segment
    size_t ignoredEdits = 0;                      // edits that overlap no segment
};

// [worker] Suggests the key, cuts note segments and builds the target curve
// as the options ask, with the edits on top of the automatic targets.
PitchPlan planPitchCorrection(const F0Track& track, const EngineOptions& options,
                              const NoteEdits& edits = {});

// [worker] Sets the plan's note targets, ignored-edit count, target curve and
// formant and gain curves for the options and edits, keeping its key and
// segments. Edits need pitchOn; an edited note's centre lands on its target
// whatever tune is, and natural still decides how much of its drift and
// vibrato stays unless the edit says it.
void planNoteTargets(const F0Track& track, const EngineOptions& options, const NoteEdits& edits,
                     PitchPlan* plan);

// [any thread] The MIDI note a segment is pulled to, or nothing when it is
// left as sung (shorter than 16 frames, pitchOn off, tune 0). tune in
// percent; snappingScale 0 chromatic, 1 major, 2 minor.
std::optional<int> segmentTarget(const NoteSegment& segment, int tonic, int snappingScale,
                                 double tune, bool pitchOn);

// [worker] Target F0 (Hz per frame). tune and natural in percent;
// snappingScale 0 chromatic, 1 major, 2 minor.
std::vector<double> buildTargetCurve(const F0Track& track, const std::vector<NoteSegment>& segments,
                                     int tonic, int snappingScale, double tune, double natural,
                                     bool pitchOn);

// [worker] Target F0 (Hz per frame) for chosen segment targets (one per
// segment). tune and natural in percent. A segment whose expression sets
// vibrato or drift keeps that share (percent) of its movement around the
// local mean, or of the local mean's wander around its median, in place of
// what natural and tune would keep, also when it is left as sung.
std::vector<double> buildTargetCurve(const F0Track& track, const std::vector<NoteSegment>& segments,
                                     const std::vector<SegmentTarget>& targets, double tune, double natural);

// [any thread] Weight (0..1) of a segment's correction at frame u of it: it
// rises over the first 8 frames and falls over the last 8, so that nothing a
// note's edit changes steps at its edges.
double correctionFade(const NoteSegment& segment, size_t u);

// [any thread] One value per frame of a frameCount-frame track: each
// segment's expression field (in its own unit, e.g. dB for gain) weighted by
// correctionFade, 0 between segments; empty when no segment sets the field
// to anything but 0.
std::vector<double> noteExpressionCurve(const std::vector<NoteSegment>& segments,
                                        const std::vector<SegmentTarget>& targets, size_t frameCount,
                                        std::optional<double> NoteExpression::*field);

// [any thread] True when a voiced frame's target differs from its measured
// pitch by more than 0.001 semitone.
bool needsPitchChange(const F0Track& track, const std::vector<double>& targetF0);

// [any thread] Largest |target - measured| over voiced frames, in cents (not
// truncated); 0 when no frame is voiced.
double maxRequestedAdjustmentCents(const F0Track& track, const std::vector<double>& targetF0);

}  // namespace orv
