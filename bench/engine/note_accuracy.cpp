// Do notes sung right stay on their own semitone? Measured on the output with
// an independent tracker (YIN).
//
//   note_accuracy                 in-tune legato takes from the generator below
//   note_accuracy FILE.wav ...    recordings, at tune 100 / natural 0
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "audio_files/wav_read.h"
#include "bench_takes.h"
#include "engine/job.h"
#include "engine/pitch_correction.h"
#include "engine/pitch_tracking.h"
#include "engine/result_records.h"
#include "engine/testing/engine_jobs.h"
#include "yin.h"

namespace orv {
namespace {

constexpr double kTwoPi = 6.283185307179586;

// Zero stays the mark for "no pitch" after the conversion to notes, and the loops below test it
// with > 0.
double noteOfHz(double hz) { return hz > 0.0 ? noteNumber(hz) : 0.0; }

// ---- In-tune takes sung legato ----

struct LegatoStyle {
    // Spacing between note starts, glides included: each glide takes half its length from the note
    // before it and half from the one after.
    double secondsPerNote = 0.4;
    double glideSeconds = 0.06;
    double vibratoCents = 0.0;  // peak
    double vibratoHz = 5.5;
};

// Both per-frame vectors have the same length and count from the take's first sample, so the
// leading silence takes up their first 150 ms.
struct LegatoTake {
    StereoAudio audio;
    std::vector<double> centre;  // per 5 ms frame: the sung note without vibrato, 0 = silence
    std::vector<bool> steady;    // per frame: inside a held note, 50 ms or more from any glide
};

// Harmonic voice with two formants and breath noise 35 dB down; 150 ms of
// silence before and after the line; notes joined by raised-cosine glides.
LegatoTake makeLegatoTake(const std::vector<double>& centres, const LegatoStyle& style, uint32_t fs, uint32_t seed)
{
    // A fixed seed gives both settings and repeated runs the same breath noise, so figures can be
    // compared.
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0.0, 1.0);
    const double gap = 0.15;
    const double lineSeconds = style.secondsPerNote * static_cast<double>(centres.size());
    const size_t n = static_cast<size_t>((lineSeconds + 2.0 * gap) * fs);
    // The extra frame covers the remainder after the division; a 2.7 s take has some 540 frames.
    const size_t frames = n * kFramesPerSecond / fs + 1;
    LegatoTake take;
    take.audio.sampleRate = fs;
    take.audio.samples.resize(2 * n);
    take.centre.assign(frames, 0.0);
    take.steady.assign(frames, false);

    // Piecewise pitch line. Every glide is centred on the boundary between two notes, its first
    // half computed from the outgoing note and its second from the incoming one. Must not be
    // called with empty centres; then lineSeconds is 0 and the callers' range checks keep it from
    // running.
    auto centreAt = [&](double t) {  // t from the line's start
        const double position = t / style.secondsPerNote;
        // The clamp keeps the index valid if the division rounds up to the note count at the very
        // end of the line.
        const size_t i = std::min(static_cast<size_t>(position), centres.size() - 1);
        const double intoNote = t - static_cast<double>(i) * style.secondsPerNote;
        const double half = 0.5 * style.glideSeconds;
        if (i + 1 < centres.size() && intoNote > style.secondsPerNote - half) {
            // x runs from 0 to 0.5 here. From 64 to 65 with 0.4 s notes and a 0.06 s glide, the
            // pitch leaves 64 at 0.37 s and is 64.5 at the boundary.
            const double x = (intoNote - (style.secondsPerNote - half)) / style.glideSeconds;
            return centres[i] + (centres[i + 1] - centres[i]) * (0.5 - 0.5 * std::cos(kTwoPi * 0.5 * x));
        }
        if (i > 0 && intoNote < half) {
            // x goes on from 0.5 to 1, so the curve joins the first half without a step; in the
            // same example it reaches 65 at 0.03 s into the new note.
            const double x = (intoNote + half) / style.glideSeconds;
            return centres[i - 1] + (centres[i] - centres[i - 1]) * (0.5 - 0.5 * std::cos(kTwoPi * 0.5 * x));
        }
        return centres[i];
    };

    // Phase is accumulated sample by sample instead of computed as f0 * t, which would make the
    // waveform jump whenever a glide or the vibrato changes f0.
    double phase = 0.0;
    for (size_t s = 0; s < n; ++s) {
        const double t = static_cast<double>(s) / fs - gap;
        double x = 0.0;
        if (t >= 0.0 && t < lineSeconds) {
            // Cents become semitones: 25 cents is 0.25. The sine runs on the line's clock, so the
            // vibrato does not restart at each note.
            const double note = centreAt(t) + style.vibratoCents * 0.01 * std::sin(kTwoPi * style.vibratoHz * t);
            const double f0 = 440.0 * std::pow(2.0, (note - 69.0) / 12.0);
            phase += kTwoPi * f0 / fs;
            const double v = formantVoice(f0, phase, fs);
            // 20 ms linear fades at both ends of the line, so that it starts and stops without a
            // click.
            const double fade = std::min({1.0, t / 0.02, (lineSeconds - t) / 0.02});
            // 0.0178 is 10^(-35/20), the 35 dB by which the breath noise is lowered. It shares the
            // voice's fade and gain.
            x = 0.2 * fade * v + 0.2 * 0.0178 * fade * noise(random);
        }
        take.audio.samples[2 * s] = take.audio.samples[2 * s + 1] = static_cast<float>(x);
    }
    // The labels use the same clock as the samples and take centreAt without the vibrato. Frames
    // outside the line keep the 0 and false assigned above.
    for (size_t k = 0; k < frames; ++k) {
        const double t = static_cast<double>(k) / kFramesPerSecond - gap;
        if (t < 0.0 || t >= lineSeconds)
            continue;
        take.centre[k] = centreAt(t);
        const double intoNote = std::fmod(t, style.secondsPerNote);
        // With the default style this is 0.03 + 0.05 = 0.08 s, leaving 0.08 to 0.32 s of each 0.4
        // s note. The 200 ms notes with 40 ms glides keep only 0.07 to 0.13 s, about 12 frames.
        const double margin = 0.5 * style.glideSeconds + 0.05;
        // The limits on t cut slightly more from the first and last notes, to stay clear of the
        // fades. The unsteady frames around each boundary are also what lets legatoFigures tell
        // one note from the next.
        take.steady[k] = intoNote > margin && intoNote < style.secondsPerNote - margin && t > 0.1 &&
                         t < lineSeconds - 0.1;
    }
    return take;
}

// Only the two percentages differ between the settings; everything else, key choice included,
// stays at the engine's defaults.
EngineOptions optionsFor(bool full)
{
    EngineOptions options;
    if (full) {
        options.tunePercent = 100.0;
        options.naturalPercent = 0.0;
    }
    return options;
}

struct LegatoFigures {
    size_t steadyFrames = 0;
    size_t wrongSemitone = 0;        // steady frames whose output rounds to another semitone
    double worstNoteCents = 0.0;     // |output - sung| per note, mean over its steady frames
    double maxRequestedCents = 0.0;  // from the job
};

// Corrects the take, tracks the output with YIN and compares it frame by frame with the pitch the
// generator wrote down, so no tracking error on the input enters the figures.
LegatoFigures legatoFigures(const LegatoTake& take, const EngineOptions& options)
{
    const int fs = static_cast<int>(take.audio.sampleRate);
    EngineJobStats stats;
    const EngineResult result = testing::correctTake(take.audio, options, NoteEdits{}, worldLibraryCalls(), nullptr,
                                                     nullptr, &stats);
    const std::vector<double> out = midOf(result.correctedAudio);
    // Asking for as many frames as centre has lets one index k address the output pitch, the sung
    // pitch and the steady flag.
    const std::vector<double> yin = yinTrack(out, fs, take.centre.size());
    LegatoFigures figures;
    figures.maxRequestedCents = stats.maxRequestedAdjustmentCents;
    double noteSum = 0.0;
    size_t noteCount = 0;
    for (size_t k = 0; k < take.centre.size(); ++k) {
        // A frame where YIN finds no pitch is left out of the counts and also closes the current
        // run, so a dropout splits a note into two means.
        const bool steady = take.steady[k] && yin[k] > 0.0;
        if (steady) {
            const double measured = noteOfHz(yin[k]);
            ++figures.steadyFrames;
            // Compared after rounding: for a note sung at 64.2, an output of 64.4 still counts as
            // 64, while 64.6 counts as wrong.
            if (std::lround(measured) != std::lround(take.centre[k]))
                ++figures.wrongSemitone;
            // Signed, so swings above and below the centre offset each other. The reference is the
            // sung centre, not the semitone: moving 64.2 to 64.0 shows as 20 cents.
            noteSum += measured - take.centre[k];
            ++noteCount;
        }
        const bool noteEnds = !steady && noteCount > 0;
        // A run is closed by the first unsteady frame after it, or by the end of the take if it
        // lasts until there.
        if (noteEnds || (k + 1 == take.centre.size() && noteCount > 0)) {
            figures.worstNoteCents = std::max(figures.worstNoteCents, std::fabs(noteSum / static_cast<double>(noteCount)) * 100.0);
            noteSum = 0.0;
            noteCount = 0;
        }
    }
    return figures;
}

void syntheticFigures()
{
    struct Case {
        const char* name;
        std::vector<double> centres;
        LegatoStyle style;
        // Set only where the centres are also whole semitones; the detuned take without vibrato
        // has false. It selects the remark printed beside the default settings. With vibrato, a
        // steady stretch need not hold whole cycles (0.24 s at 5.5 Hz is 1.3), so the mean can
        // keep a remainder that is not an error.
        bool withoutVibrato;
    };
    LegatoStyle plain;
    LegatoStyle vibrato;
    vibrato.vibratoCents = 25.0;
    LegatoStyle wideVibrato;
    wideVibrato.vibratoCents = 30.0;
    wideVibrato.vibratoHz = 4.8;
    wideVibrato.secondsPerNote = 0.5;
    LegatoStyle fast;
    fast.secondsPerNote = 0.2;
    fast.glideSeconds = 0.04;
    const Case cases[] = {
        {"legato Mi4 Fa4 Mi4 Fa4 Sol4 Fa4", {64, 65, 64, 65, 67, 65}, plain, true},
        {"the same, vibrato +-25 cents", {64, 65, 64, 65, 67, 65}, vibrato, false},
        {"the same, vibrato +-30 cents at 4.8 Hz", {64, 65, 64, 65, 67, 65}, wideVibrato, false},
        {"detuned 15-25 cents", {64.2, 64.8, 63.85, 65.15, 66.8, 65.25}, plain, false},
        {"detuned 15-25 cents, vibrato +-25 cents", {64.2, 64.8, 63.85, 65.15, 66.8, 65.25}, vibrato, false},
        {"La menor armonica ascendente", {57, 59, 60, 62, 64, 65, 68, 69}, plain, true},
        {"La menor armonica, vibrato +-25 cents", {57, 59, 60, 62, 64, 65, 68, 69}, vibrato, false},
        {"chromatic run, 200 ms notes", {60, 61, 62, 63, 64, 65, 66, 67, 66, 65, 64}, fast, true},
        {"male range semitones", {45, 46, 45, 44, 45, 47, 48}, plain, true},
    };
    std::printf("In-tune legato takes at 44.1 kHz; steady frames measured with YIN on the output\n");
    std::printf("%-40s %-12s %8s %8s %10s %10s\n", "take", "settings", "steady", "wrong", "worst note", "max asked");
    for (const Case& c : cases) {
        const LegatoTake take = makeLegatoTake(c.centres, c.style, 44100, 3);
        // Both settings process the same generated take, so their two rows differ only by the
        // options.
        for (bool full : {true, false}) {
            const LegatoFigures f = legatoFigures(take, optionsFor(full));
            std::printf("%-40s %-12s %8zu %7.2f%% %7.2f ct %7.1f ct%s\n", c.name, full ? "tune100 nat0" : "default",
                        f.steadyFrames, 100.0 * static_cast<double>(f.wrongSemitone) / static_cast<double>(std::max<size_t>(f.steadyFrames, 1)),
                        f.worstNoteCents, f.maxRequestedCents,
                        !full && c.withoutVibrato ? "  (in tune, no vibrato: worst note is the error)" : "");
        }
    }
}

// ---- Recordings ----

// Frames where the sung pitch (YIN) holds still: it moves less than 30 cents
// over the 100 ms around the frame.
std::vector<bool> steadyFrames(const std::vector<double>& notes)
{
    // The first and last 10 frames stay false because their window would leave the track; a track
    // of 20 frames or fewer has no steady frame.
    std::vector<bool> steady(notes.size(), false);
    // Written as k + 10 < size because size - 10 would wrap around on a short unsigned size.
    for (size_t k = 10; k + 10 < notes.size(); ++k) {
        double lo = 1e9, hi = -1e9;
        bool voiced = true;
        for (size_t w = k - 10; w <= k + 10; ++w) {
            // One frame without pitch among the 21 rules out the centre frame.
            voiced = voiced && notes[w] > 0.0;
            lo = std::min(lo, notes[w]);
            hi = std::max(hi, notes[w]);
        }
        steady[k] = voiced && hi - lo < 0.3;
    }
    return steady;
}

void recordingFigures(int argc, char** argv)
{
    // Only the variable's presence counts; an empty value turns the listing on too.
    const bool verbose = std::getenv("NOTE_ACCURACY_VERBOSE") != nullptr;
    std::printf("Recordings at tune 100 / natural 0, Harvest on the input, YIN on the output. Steady frames sung within 35 cents\n"
                "of a semitone that land on another; per note of 24+ frames with a target, the median of its\n"
                "interior against the target, and the median of that over the notes.\n");
    for (int a = 1; a < argc; ++a) {
        const std::string path = argv[a];
        // Without a slash, npos + 1 wraps to 0 and the whole path is kept as the name.
        const std::string name = path.substr(path.find_last_of('/') + 1);
        StereoAudio take = loadTakeAtEngineRate(path);
        const int fs = static_cast<int>(take.sampleRate);
        const EngineOptions options = optionsFor(true);
        try {
            const EngineResult result = testing::correctTake(take, options);
            const std::vector<double> in = midOf(take);
            const std::vector<double> out = midOf(result.correctedAudio);
            const size_t frames = in.size() * kFramesPerSecond / static_cast<size_t>(fs) + 1;
            // The sung pitch by the engine's own tracker (it finds more of a
            // real voice); the result by YIN.
            const std::vector<float> inSum = channelSum(take, 0, take.frameCount());
            std::vector<double> inNotes = measureF0(worldLibraryCalls(), inSum.data(), inSum.size(), fs).f0;
            std::vector<double> outNotes = yinTrack(out, fs, frames);
            // Padding with 0, or cutting, makes the input track as long as the frame count, so the
            // loop below can index both tracks with k.
            inNotes.resize(frames, 0.0);
            for (double& v : inNotes)
                v = noteOfHz(v);
            for (double& v : outNotes)
                v = noteOfHz(v);
            const std::vector<bool> steady = steadyFrames(inNotes);
            size_t counted = 0, wrong = 0;
            for (size_t k = 0; k < frames; ++k) {
                // Pitches near the middle between two semitones are skipped, since rounding them
                // says little: 64.30 is counted, 64.40 is not.
                if (!steady[k] || outNotes[k] <= 0.0 || std::fabs(inNotes[k] - std::round(inNotes[k])) > 0.35)
                    continue;
                ++counted;
                if (std::lround(outNotes[k]) != std::lround(inNotes[k])) {
                    ++wrong;
                    if (verbose)
                        std::printf("  %.3f s: sung %.2f, result %.2f\n", static_cast<double>(k) / kFramesPerSecond,
                                    inNotes[k], outNotes[k]);
                }
            }
            std::vector<double> noteErrors;
            for (const ResultNote& note : result.notes) {
                // 0.12 s is 24 frames.
                if (!note.target || note.end - note.start < 0.12)
                    continue;
                std::vector<double> errors;
                // Skips 8 frames (40 ms) at each end, where the pitch is still moving to or from a
                // neighbour. A 24-frame note keeps about 8, just the minimum required below.
                for (size_t k = static_cast<size_t>(note.start * kFramesPerSecond) + 8;
                     k + 8 < static_cast<size_t>(note.end * kFramesPerSecond) && k < frames; ++k) {
                    if (outNotes[k] > 0.0)
                        errors.push_back((outNotes[k] - *note.target) * 100.0);
                }
                if (errors.size() < 8)
                    continue;
                // The median is taken on signed errors and made absolute afterwards, so movement
                // around the target largely cancels. For an even count it is the upper of the two
                // middle values.
                std::nth_element(errors.begin(), errors.begin() + static_cast<std::ptrdiff_t>(errors.size() / 2), errors.end());
                noteErrors.push_back(std::fabs(errors[errors.size() / 2]));
            }
            // Also printed as 0.00 when no note qualified, so read it together with the held-note
            // count.
            double medianError = 0.0;
            if (!noteErrors.empty()) {
                std::nth_element(noteErrors.begin(), noteErrors.begin() + static_cast<std::ptrdiff_t>(noteErrors.size() / 2),
                                 noteErrors.end());
                medianError = noteErrors[noteErrors.size() / 2];
            }
            // "(chromatic)" appears only if the key was detected automatically with a confidence
            // below 0.15.
            std::printf("%-18s key %2d/%d%s: %4zu steady frames, %5.2f %% on another semitone; %2zu held notes, "
                        "median |note - target| %.2f cents\n",
                        name.c_str(), result.tonic, result.scale,
                        options.autoKey && result.keyConfidence < 0.15f ? " (chromatic)" : "",
                        counted, 100.0 * static_cast<double>(wrong) / static_cast<double>(std::max<size_t>(counted, 1)), noteErrors.size(),
                        medianError);
        } catch (const std::exception& e) {
            // An exception inside the try costs only this recording's figures; the loop goes on to
            // the next file.
            std::printf("%-18s failed: %s\n", name.c_str(), e.what());
        }
    }
}

}  // namespace
}  // namespace orv

int main(int argc, char** argv)
{
    if (argc > 1)
        orv::recordingFigures(argc, argv);
    else
        orv::syntheticFigures();
    // The exit status does not depend on the figures; they are there to be read.
    return 0;
}
