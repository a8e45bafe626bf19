// The take's mid signal, its voice checks, the 5 ms F0 track and the note
// segments every later pitch decision rests on.
#pragma once

#include <cstddef>
#include <vector>

#include "audio_files/stereo_audio.h"
#include "engine/world_adapter.h"

namespace orv {

constexpr double kLowestUsableHz = 55.0;
constexpr double kHighestUsableHz = 1100.0;
constexpr double kSilentLevelDb = -120.0;  // level of a frame with no signal

// One F0 value per 5 ms frame; frame k sits at k * 0.005 s.
struct F0Track {
    std::vector<double> f0;       // Hz, 0 = unvoiced
    std::vector<double> levelDb;  // RMS of the signal over 20 ms centred on each frame, dBFS; empty when not measured
    // [any thread] Frames (5 ms each).
    size_t frameCount() const { return f0.size(); }
};

struct VoicePresence {
    // (L + R) / 2 per frame, at the take's rate: half a float sum, which
    // float holds exactly (subnormal sums aside), in half the memory of doubles.
    std::vector<float> mid;
    double midEnergy = 0.0;   // sum of squares of mid
};

// Frames (80 ms) a voiced stretch needs to be heard as a note of its own.
constexpr size_t kShortestNote = 16;

// One sung note: consecutive usable frames around one stable pitch centre,
// with the scoop or glide that leads into it and the fall at its end.
struct NoteSegment {
    size_t first = 0;          // frame, inclusive
    size_t last = 0;           // frame, inclusive
    std::vector<double> notes; // note number of each frame, time order
    double medianNote = 0.0;   // upper median of the frames of its stable centre
    // [any thread] Frames (5 ms each).
    size_t length() const { return last - first + 1; }
};

// [any thread] Fractional MIDI note number of f Hz (69 = 440 Hz).
double noteNumber(double hz);

// [any thread] Frequency in Hz of a fractional MIDI note number.
double noteFrequency(double note);

// [any thread] Pitch class 0..11 (0 = C) of a note number, rounded halves away from zero.
int pitchClassOfNote(double note);

// [any thread] Voiced: F0 above 0 Hz.
inline bool isVoiced(double hz) { return hz > 0.0; }

// [any thread] Usable: F0 within 55..1100 Hz inclusive.
inline bool isUsable(double hz) { return hz >= kLowestUsableHz && hz <= kHighestUsableHz; }

// [worker] Mid signal and its energy; fails with the silence message when the
// mean square is below 1e-10, or the centre message when the side energy
// exceeds a quarter of the mid energy.
VoicePresence checkVoicePresence(const StereoAudio& take);

// [worker] F0 of n samples at fs Hz in 5 ms frames (Harvest, 55..1100 Hz) on
// run.threads threads, without levels; stops early when run says so (the
// track is then meaningless: the caller checks its cancel flag next).
F0Track measureF0(const WorldCalls& world, const float* x, size_t n, int fs, const VocoderRun& run = VocoderRun{});

// [worker] The take's pitch as every note decision reads it: measureF0 of
// its mid signal (n samples at fs Hz) with each frame's level, tidied by
// tidyF0Track.
F0Track measureTakePitch(const WorldCalls& world, const float* x, size_t n, int fs, const VocoderRun& run = VocoderRun{});

// [worker] Fails with the not-enough-voice message when fewer than
// floor(frames / 30) frames are voiced.
void checkEnoughVoice(const F0Track& track);

// [any thread] Level of x (n samples at fs Hz) per 5 ms frame, in dBFS: the
// RMS over 20 ms centred on the frame, -120 dB for silence.
std::vector<double> frameLevels(const float* x, size_t n, int fs, size_t frames);

// [any thread] Mends what a listener never hears as pitch: a run of at most
// 10 frames an octave away from the frames on both sides is moved back by
// the octave, and voiced stretches shorter than 30 ms, or short and far
// quieter than the take's voice (blips in breaths and consonants), become
// unvoiced. Uses levelDb when it has one value per frame.
void tidyF0Track(F0Track* track);

// [any thread] The notes of the track in time order, none shorter than
// kShortestNote frames. A run of usable frames is cut where the pitch settles
// on another note and, when the track has levels, where the level dips
// between two syllables; a shorter piece joins the note it leads into (or
// falls from), and one that touches no note (a blip, a breath) is no note.
std::vector<NoteSegment> segmentNotes(const F0Track& track);

// [any thread] Voiced frames among the 7 frames centred on frame k, divided by 7.
double localVoicedFractionOfFrame(const F0Track& track, size_t k);

// [any thread] localVoicedFractionOfFrame for the frame of sample s (at fs Hz).
double localVoicedFraction(const F0Track& track, size_t s, int fs);

}  // namespace orv
