// What a job is asked (options) and what it gives (the published result).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "audio_files/stereo_audio.h"

namespace orv {

// What one job is asked to do. The defaults are the plug-in's parameter
// defaults; engineOptionsFromParameters (engine/parameter_options.h) fills
// the record from parameter values.
struct EngineOptions {
    double tunePercent = 85.0;     // amount of pitch correction, 0..100
    double cleanPercent = 65.0;    // amount of cleaning, 0..100
    double naturalPercent = 85.0;  // share of the singer's own pitch movement kept, 0..100
    int tonic = 0;                 // pitch class 0..11 (0 = Do), used when autoKey is off
    int scale = 2;                 // 0 chromatic, 1 major, 2 minor, used when autoKey is off
    bool autoKey = true;           // suggest tonic and scale from the take
    bool pitchOn = true;           // pitch correction switch
    bool cleanOn = true;           // cleaning switch
    unsigned threads = 1;          // threads the job may use, its caller's own included
};

struct PitchPlotPoint {
    double time;          // s
    double originalNote;  // fractional MIDI note number
    double resultNote;    // fractional MIDI note number
};

struct BandPoint {
    double centreHz;  // Hz
    double cutDb;     // mean applied cut, dB
};

// One sung note: a note segment of the take and what the job did with it.
struct ResultNote {
    double start = 0.0;            // s, start of its first 5 ms frame
    double end = 0.0;              // s, end of its last frame
    double sung = 0.0;             // sung centre, fractional MIDI note (the segment's median)
    std::optional<double> target;  // MIDI note it was pulled to; empty when left as sung
    std::optional<double> automatic;  // where it goes without an edit; empty = left as sung
    bool edited = false;           // its target was set by hand
    double levelDb = -120.0;       // RMS of the take's mid signal over the note, dBFS
};

// Immutable once published.
struct EngineResult {
    StereoAudio correctedAudio;  // at the engine rate
    StereoAudio originalAudio;   // comparison copy, level-matched, at the engine rate
    std::vector<PitchPlotPoint> pitchPlotPoints;  // at most 1200, frame order
    std::vector<BandPoint> bandPoints;            // always 48, band order
    std::vector<ResultNote> notes;                // time order
    std::string summary;
    int32_t tonic = 0;          // pitch class 0..11, 0 = Do
    int32_t scale = 0;          // 0 chromatic, 1 major, 2 minor
    int32_t snappingScale = 0;  // scale the targets snap to: 0 chromatic, 1 major, 2 minor
    float keyConfidence = 0.0f; // 0..1
};

}  // namespace orv
