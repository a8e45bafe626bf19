// Quality figures of the whole job on synthetic takes of known pitch and on
// real recordings, and peak memory on a long take.
//
//   engine_quality                 synthetic figures, and the take's pitch
//                                  decisions against Harvest's alone
//   engine_quality FILE.wav ...    figures for recordings
//   engine_quality --memory SECONDS [THREADS]   peak memory of one job on a long take
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "audio_files/wav_read.h"
#include "bench_takes.h"
#include "engine/job.h"
#include "engine/key_suggestion.h"
#include "engine/pitch_correction.h"
#include "engine/pitch_tracking.h"
#include "engine/result_records.h"
#include "engine/testing/engine_jobs.h"
#include "vocoder/testing/evaluation.h"
#include "vocoder/testing/synthetic_take.h"
#include "yin.h"

namespace orv {
namespace {

constexpr double kTwoPi = 6.283185307179586;

// ---- Synthetic sung notes of known pitch ----

struct SungNote {
    int midi;             // target note
    double detuneCents;   // constant offset of the sung note
    double seconds;
};

struct NoteStyle {
    double vibratoCents = 30.0;  // depth (peak)
    double vibratoHz = 5.5;
    double driftCents = 8.0;     // slow wander, peak
};

// A generated take together with the truth it was built from: trueCents follows the pitch over
// time, and notes marks where the errors are judged, so the measuring functions below need no
// pitch tracker to know what was sung.
struct KnownTake {
    StereoAudio audio;
    // Holds the pitch as sung, with detune, vibrato and drift included; the intended note alone is
    // in Span::midi.
    std::vector<double> trueCents;  // per 5 ms frame: 100 * note number, 0 = silence
    struct Span {
        // Both ends are inclusive, so loops over a span run to k <= lastFrame.
        size_t firstFrame, lastFrame;  // held part, edges excluded
        int midi;
    };
    std::vector<Span> notes;
};

// Harmonic voice with a vowel-like spectral envelope and breath noise 35 dB
// down; notes separated by 150 ms of silence.
KnownTake makeKnownTake(const std::vector<SungNote>& melody, const NoteStyle& style, uint32_t fs,
                        uint32_t seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0.0, 1.0);
    KnownTake take;
    take.audio.sampleRate = fs;
    // The same gap is also added after the last note, so the take both starts and ends in silence.
    const double gap = 0.15;
    std::vector<double> x;
    std::vector<double> centsPerSample;
    // The phase runs on from note to note, while t below starts again at 0, so each note begins at
    // the zero crossing of its vibrato and drift.
    double phase = 0.0;
    for (const SungNote& note : melody) {
        for (size_t i = 0; i < static_cast<size_t>(gap * fs); ++i) {
            x.push_back(0.0);
            centsPerSample.push_back(0.0);
        }
        const size_t start = x.size();
        const size_t length = static_cast<size_t>(note.seconds * fs);
        for (size_t i = 0; i < length; ++i) {
            const double t = static_cast<double>(i) / fs;
            const double cents = 100.0 * note.midi + note.detuneCents +
                                 style.vibratoCents * std::sin(kTwoPi * style.vibratoHz * t) +
                                 style.driftCents * std::sin(kTwoPi * 0.7 * t);
            // Cents to Hz by way of A4 = note 69 = 440 Hz. The first melody note, 57 sung 35 cents
            // sharp, is 5735 cents before vibrato, which gives 440 * 2^((57.35 - 69) / 12), about
            // 224.5 Hz.
            const double f0 = 440.0 * std::pow(2.0, (cents / 100.0 - 69.0) / 12.0);
            // The phase is summed sample by sample because f0 moves with the vibrato; computing it
            // as 2 pi f0 t would add a frequency error that grows with t.
            phase += kTwoPi * f0 / fs;
            const double v = formantVoice(f0, phase, fs);
            // Linear 20 ms ramps at both ends avoid clicks. The smallest of the three terms wins:
            // 0 at the first sample, 1 from 20 ms onwards, then falling over the last 20 ms.
            const double fade = std::min({1.0, t / 0.02, (note.seconds - t) / 0.02});
            // 0.0178 is 10^(-35/20), the amplitude ratio of the 35 dB named above. The noise
            // shares the note's fade, so the gaps stay exactly zero.
            x.push_back(0.2 * fade * v + 0.2 * 0.0178 * fade * noise(random));
            centsPerSample.push_back(cents);
        }
        // 120 ms, or 24 frames of 5 ms, is cut from each side of a note, which leaves out the 20
        // ms fades and the onset. A note must last longer than 240 ms to keep a held part; the
        // shortest one used here is 350 ms.
        const size_t edge = static_cast<size_t>(0.12 * kFramesPerSecond);
        // Multiplying before dividing keeps the integer conversion exact to the frame. At 44.1 kHz
        // the first melody note starts at sample 6615, which is frame 30, and ends at frame 190,
        // so its held span is 54 to 166.
        take.notes.push_back({start * kFramesPerSecond / fs + edge,
                              (start + length) * kFramesPerSecond / fs - edge, note.midi});
    }
    for (size_t i = 0; i < static_cast<size_t>(gap * fs); ++i) {
        x.push_back(0.0);
        centsPerSample.push_back(0.0);
    }
    const size_t frames = x.size() * kFramesPerSecond / fs + 1;
    take.trueCents.assign(frames, 0.0);
    // Frame k takes the value at its first sample. The last frame can fall exactly at x.size(),
    // hence the clamp to the last sample, which is silence.
    for (size_t k = 0; k < frames; ++k)
        take.trueCents[k] = centsPerSample[std::min(k * fs / kFramesPerSecond, x.size() - 1)];
    take.audio.samples.resize(2 * x.size());
    for (size_t i = 0; i < x.size(); ++i)
        take.audio.samples[2 * i] = take.audio.samples[2 * i + 1] = static_cast<float>(x[i]);
    return take;
}

// Unvoiced frames, marked by 0 Hz, stay 0 in cents, and the callers test for that value before
// they use a frame.
double centsOf(double hz) { return hz > 0.0 ? 100.0 * noteNumber(hz) : 0.0; }

// Harmonic-to-noise ratio (dB) from the largest normalised autocorrelation
// within 6 % of the true period (the result may be up to half a semitone
// away) over 40 ms windows, averaged over the held notes.
double meanHnrDb(const std::vector<double>& x, int fs, const KnownTake& take)
{
    double sum = 0.0;
    int count = 0;
    const size_t window = static_cast<size_t>(fs / 25);
    for (const KnownTake::Span& span : take.notes) {
        // Every fourth frame is a step of 20 ms, so neighbouring 40 ms windows overlap by half.
        for (size_t k = span.firstFrame; k <= span.lastFrame; k += 4) {
            const double hz = 440.0 * std::pow(2.0, (take.trueCents[k] / 100.0 - 69.0) / 12.0);
            const size_t lag = static_cast<size_t>(std::lround(fs / hz));
            // The extra 1 keeps at least one lag on each side when the period is short. For 220 Hz
            // at 44.1 kHz the lag is 200 and reach is 13, so lags 187 to 213 are tried, about 236
            // down to 207 Hz.
            const size_t reach = lag * 6 / 100 + 1;
            const size_t start = k * static_cast<size_t>(fs) / kFramesPerSecond;
            // The furthest sample read below is start + window - 1 + lag + reach, so a window that
            // would run past the end is left out.
            if (start + window + lag + reach >= x.size())
                continue;
            double xy = 0.0, xx = 0.0, yy = 0.0;
            double best = -1.0;
            for (size_t l = lag - reach; l <= lag + reach; ++l) {
                // The sums start afresh for each lag; only best carries over from one lag to the
                // next.
                xy = xx = yy = 0.0;
                for (size_t i = 0; i < window; ++i) {
                    xy += x[start + i] * x[start + i + l];
                    xx += x[start + i] * x[start + i];
                    yy += x[start + i + l] * x[start + i + l];
                }
                // Dividing by the energy of both windows keeps a change of level between them from
                // lowering the score. The tiny constant makes a silent window give 0 instead of a
                // division by zero.
                best = std::max(best, xy / std::sqrt(xx * yy + 1e-30));
            }
            // The cap keeps 1 - best above zero, which limits one window to about 60 dB. Without
            // it, a perfectly periodic window would make the average infinite.
            best = std::min(best, 0.999999);
            if (best <= 0.0)
                continue;
            // The correlation r is read as the periodic share of the energy and 1 - r as the rest:
            // r = 0.99 gives a ratio of 99, or about 20 dB.
            sum += 10.0 * std::log10(best / (1.0 - best));
            ++count;
        }
    }
    return count > 0 ? sum / count : 0.0;
}

struct NoteFigures {
    double worstMeanErrorCents = 0.0;  // |mean over the note - target|, worst note
    double meanAbsErrorCents = 0.0;    // of the note means
    double largestJumpCents = 0.0;     // frame to frame, inside held notes
};

NoteFigures noteFigures(const std::vector<double>& measuredHz, const KnownTake& take)
{
    NoteFigures figures;
    for (const KnownTake::Span& span : take.notes) {
        double sum = 0.0;
        int count = 0;
        // Starts at 0 for each note, so the step from one note to the next does not count as a
        // jump.
        double previous = 0.0;
        for (size_t k = span.firstFrame; k <= span.lastFrame && k < measuredHz.size(); ++k) {
            const double c = centsOf(measuredHz[k]);
            // An unvoiced frame is skipped without clearing previous, so after a dropout the jump
            // is measured from the last voiced frame before it.
            if (c <= 0.0)
                continue;
            if (previous > 0.0)
                figures.largestJumpCents = std::max(figures.largestJumpCents, std::fabs(c - previous));
            previous = c;
            // The sum is signed, so vibrato around the right note largely cancels out and what
            // remains is the offset of the note's centre.
            sum += c - 100.0 * span.midi;
            ++count;
        }
        // A note without a single voiced frame gets a huge error, so losing a note altogether
        // shows up in both figures instead of passing as a perfect 0.
        const double meanError = count > 0 ? sum / count : 1e9;
        figures.worstMeanErrorCents = std::max(figures.worstMeanErrorCents, std::fabs(meanError));
        figures.meanAbsErrorCents += std::fabs(meanError) / static_cast<double>(take.notes.size());
    }
    return figures;
}

// Depth of the movement around a 37-frame moving mean (RMS, cents) inside held notes.
double vibratoDepthCents(const std::vector<double>& centsTrack, const KnownTake& take)
{
    double sum = 0.0;
    int count = 0;
    for (const KnownTake::Span& span : take.notes) {
        // Only frames with 18 neighbours on each side inside the span are used. The 37 frames last
        // 185 ms, close to one cycle of the 5.5 Hz vibrato (182 ms), so the mean follows the slow
        // drift and the difference keeps the vibrato. Writing k + 18 on the left avoids an
        // unsigned wrap for a short span.
        for (size_t k = span.firstFrame + 18; k + 18 <= span.lastFrame; ++k) {
            double mean = 0.0;
            bool voiced = true;
            for (size_t w = k - 18; w <= k + 18; ++w) {
                // One unvoiced frame rejects the whole window, because its 0 would drag the mean
                // far down. With an example pitch of 6000 cents, a single 0 among 37 frames shifts
                // the mean by about 162 cents.
                voiced = voiced && centsTrack[w] > 0.0;
                mean += centsTrack[w];
            }
            if (!voiced)
                continue;
            mean /= 37.0;
            sum += (centsTrack[k] - mean) * (centsTrack[k] - mean);
            ++count;
        }
    }
    // This is an RMS value: a sine of 30 cents peak gives about 21, so compare it with other
    // results of this function and not with NoteStyle::vibratoCents.
    return count > 0 ? std::sqrt(sum / count) : 0.0;
}

// The key is given by the caller instead of being suggested, so a wrong suggestion cannot enter
// the tuning figures. The tonic is a pitch class with C = 0.
EngineOptions manualKeyOptions(int tonic, int scale, double tune, double natural)
{
    EngineOptions o;
    o.tunePercent = tune;
    o.naturalPercent = natural;
    o.autoKey = false;
    o.tonic = tonic;
    o.scale = scale;
    o.cleanOn = false;
    return o;
}

// Runs the job on the known melody and measures the result with two trackers, then checks the key
// suggestion on takes built in six known keys. The melody's offsets all stay below 50 cents, so
// the centre of each sung note is still nearest to its intended semitone.
void syntheticFigures()
{
    const uint32_t fs = 44100;
    // A-minor melody, each held note sung 10..45 cents off its scale note.
    const std::vector<SungNote> melody = {{57, 35, 0.8}, {60, -25, 0.7}, {62, 40, 0.6}, {64, -15, 0.9},
                                          {67, 30, 0.7}, {69, -45, 0.8}, {65, 20, 0.6}, {64, 10, 0.9}};
    NoteStyle style;
    const KnownTake take = makeKnownTake(melody, style, fs, 7);
    const std::vector<double> inputMid = midOf(take.audio);
    const size_t frames = take.trueCents.size();

    std::printf("Synthetic A-minor melody, 8 held notes 10-45 cents off, vibrato +-%.0f cents, %u Hz\n",
                style.vibratoCents, fs);
    std::vector<double> trueHz(frames, 0.0);
    for (size_t k = 0; k < frames; ++k)
        trueHz[k] = take.trueCents[k] > 0.0 ? 440.0 * std::pow(2.0, (take.trueCents[k] / 100.0 - 69.0) / 12.0) : 0.0;
    // The input is judged from the generated curve itself, so these two figures hold no tracker
    // error.
    const NoteFigures input = noteFigures(trueHz, take);
    std::printf("  input:   worst note mean %.1f cents off, mean %.1f cents\n", input.worstMeanErrorCents,
                input.meanAbsErrorCents);

    // Both runs tune fully and differ only in naturalPercent, so a difference between the two
    // printed lines comes from that setting.
    for (float natural : {0.0f, 100.0f}) {
        EngineJobStats stats;
        const EngineResult r = testing::correctTake(take.audio, manualKeyOptions(9, kScaleMinor, 100.0, natural),
                                                    NoteEdits{}, worldLibraryCalls(), nullptr, nullptr, &stats);
        const std::vector<double> out = midOf(r.correctedAudio);
        const std::vector<float> outSum = channelSum(r.correctedAudio, 0, r.correctedAudio.frameCount());
        const F0Track ours = measureF0(worldLibraryCalls(), outSum.data(), outSum.size(), static_cast<int>(fs));
        // YIN serves as a second opinion: an error that measureF0 makes on the corrected audio is
        // unlikely to be repeated by a different method, so a gap between the two figures points
        // at the tracker and not at the correction.
        const std::vector<double> yin = yinTrack(out, static_cast<int>(fs), frames);
        const NoteFigures byOurs = noteFigures(ours.f0, take);
        const NoteFigures byYin = noteFigures(yin, take);
        std::vector<double> outCents(ours.f0.size());
        for (size_t k = 0; k < outCents.size(); ++k)
            outCents[k] = centsOf(ours.f0[k]);
        const std::vector<float> inputSum = channelSum(take.audio, 0, take.audio.frameCount());
        // The input is tracked with measureF0 as well, although its true pitch is known, so that
        // the vibrato ratio compares two tracks carrying the same kind of tracker smoothing.
        const F0Track inputTrack = measureF0(worldLibraryCalls(), inputSum.data(), inputSum.size(), static_cast<int>(fs));
        std::vector<double> inCents(inputTrack.f0.size());
        for (size_t k = 0; k < inCents.size(); ++k)
            inCents[k] = centsOf(inputTrack.f0[k]);
        // 1 means that the RMS depth is the same before and after, and less than 1 that the
        // vibrato was flattened.
        const double vibratoKept = vibratoDepthCents(outCents, take) / vibratoDepthCents(inCents, take);
        std::printf("  tune 100, natural %3.0f: worst note mean %.2f cents (our tracker), %.2f cents (YIN); "
                    "mean %.2f / %.2f; largest frame jump %.1f cents; vibrato kept %.0f %%; "
                    "HNR %.1f dB -> %.1f dB\n",
                    natural, byOurs.worstMeanErrorCents, byYin.worstMeanErrorCents, byOurs.meanAbsErrorCents,
                    byYin.meanAbsErrorCents, byOurs.largestJumpCents, 100.0 * vibratoKept,
                    meanHnrDb(inputMid, static_cast<int>(fs), take), meanHnrDb(out, static_cast<int>(fs), take));
    }

    std::printf("Key suggestion on takes built from a clear key (tonic held longest):\n");
    struct KeyCase {
        const char* name;
        int tonic, scale;
    };
    const KeyCase keys[] = {{"Do mayor", 0, kScaleMajor}, {"Mi menor", 4, kScaleMinor}, {"Sol mayor", 7, kScaleMajor},
                            {"Re menor", 2, kScaleMinor}, {"Fa# menor", 6, kScaleMinor}, {"Sib mayor", 10, kScaleMajor}};
    int right = 0;
    for (const KeyCase& key : keys) {
        static const int kMajorDegrees[7] = {0, 2, 4, 5, 7, 9, 11};
        static const int kMinorDegrees[7] = {0, 2, 3, 5, 7, 8, 10};
        const int* degrees = key.scale == kScaleMajor ? kMajorDegrees : kMinorDegrees;
        std::vector<SungNote> tune;
        // Since 53 + 7 is 60, a C, base always has the pitch class key.tonic: tonic 0 gives 60,
        // tonic 4 gives 64 and tonic 5 would give 53.
        const int base = 53 + (key.tonic + 7) % 12;  // the tonic between F3 and E4
        // The tonic sounds for 7 * 0.9 = 6.3 s in total against 0.35 s for each other degree. As 3
        // and 7 share no factor, the passing notes visit all seven degrees once, at indices 1, 4,
        // 0, 3, 6, 2, 5.
        for (int i = 0; i < 7; ++i) {
            tune.push_back({base, -12.0, 0.9});                          // the tonic, long
            tune.push_back({base + degrees[(i * 3 + 1) % 7], 15.0, 0.35});  // a passing scale note
        }
        const KnownTake keyTake = makeKnownTake(tune, style, 22050, 11);
        EngineOptions o;
        o.cleanOn = false;
        const EngineResult r = testing::correctTake(keyTake.audio, o);
        // Both parts must match, so a relative key, such as A minor for C major, counts as wrong
        // although it has the same notes.
        const bool ok = r.tonic == key.tonic && r.scale == key.scale;
        right += ok ? 1 : 0;
        std::printf("  %-10s -> tonic %2d scale %d confidence %.3f %s\n", key.name, r.tonic, r.scale,
                    r.keyConfidence, ok ? "ok" : "WRONG");
    }
    std::printf("  %d of %zu keys right\n", right, sizeof keys / sizeof keys[0]);
}

// Per corrected note segment (16 frames or more), the mean pitch over its
// interior (fades excluded) against the key grid note it was pulled to and
// against the plan's own target curve.
struct GridFigures {
    // Counts only the segments that pass both length checks in gridFigures; the means below are
    // taken over these.
    int segments = 0;
    double beforeCents = 0.0;   // mean |take - grid note|
    double afterCents = 0.0;    // mean |result - grid note|
    double worstAfterCents = 0.0;
    double planCents = 0.0;     // mean |result - target curve|
};

// ---- The take's pitch track: does tidying it cost voiced frames or octaves? ----

void printPitchScore(const char* name, const testing::PitchScore& score)
{
    std::printf("  %-22s gross %6.3f %%  V>UV %6.3f %%  UV>V %6.3f %%  mean %5.2f c\n", name,
                100.0 * score.grossRate(), 100.0 * score.voicedAsUnvoicedRate(),
                100.0 * score.unvoicedAsVoicedRate(), score.meanCents());
}

// Scores two tracks of the same samples against the generated F0, per voice range and noise level
// and then pooled, so a gain in one kind of error can be weighed against a loss in another.
void trackerFigures()
{
    std::printf("Pitch track of synthetic takes of known F0 (20 s each, 44.1 kHz, clean and 30 dB SNR):\n"
                "Harvest alone against the take's track with octave slips, blips and fry tidied.\n");
    testing::PitchScore harvestAll, tidiedAll;
    for (testing::VoiceRange range : {testing::VoiceRange::Male, testing::VoiceRange::Mid, testing::VoiceRange::Soprano}) {
        // 0.0 selects the clean take, as the label printed below shows; it does not mean noise as
        // loud as the voice.
        for (double snr : {0.0, 30.0}) {
            testing::SyntheticTakeOptions options;
            options.fs = 44100;
            options.range = range;
            options.seconds = 20.0;
            options.snrDb = snr;
            options.seed = 11;
            const testing::SyntheticTake take = testing::makeSyntheticTake(options);
            const std::vector<float> mid(take.samples.begin(), take.samples.end());
            const F0Track harvest = measureF0(worldLibraryCalls(), mid.data(), mid.size(), take.fs);
            const F0Track tidied = measureTakePitch(worldLibraryCalls(), mid.data(), mid.size(), take.fs);
            // All three tracks are cut to one length so that they compare frame by frame. The
            // tidied track is not part of the minimum, so it must have at least as many frames as
            // Harvest's.
            const size_t frames = std::min(take.f0.size(), harvest.frameCount());
            const std::vector<double> truth(take.f0.begin(), take.f0.begin() + static_cast<std::ptrdiff_t>(frames));
            const std::vector<double> h(harvest.f0.begin(), harvest.f0.begin() + static_cast<std::ptrdiff_t>(frames));
            const std::vector<double> t(tidied.f0.begin(), tidied.f0.begin() + static_cast<std::ptrdiff_t>(frames));
            const testing::PitchScore harvestScore = testing::scorePitch(truth, h, take.framePeriod);
            const testing::PitchScore tidiedScore = testing::scorePitch(truth, t, take.framePeriod);
            const std::string name = testing::rangeName(range) + (snr > 0.0 ? " 30dB" : " clean");
            std::printf("%s\n", name.c_str());
            printPitchScore("Harvest", harvestScore);
            printPitchScore("take track", tidiedScore);
            harvestAll.add(harvestScore);
            tidiedAll.add(tidiedScore);
        }
    }
    std::printf("all\n");
    printPitchScore("Harvest", harvestAll);
    printPitchScore("take track", tidiedAll);
    std::printf("\n");
}

// Finds the allowed note nearest to a fractional median. In A minor (tonic 9), 61.2 gives 62, at
// distance 0.8, and not 60, at 1.2. On an exact tie the lower note stays, because the comparison
// is strict.
int gridNote(double median, int tonic, int snappingScale)
{
    int best = static_cast<int>(median);
    double bestDistance = 1e9;
    // An octave on each side contains every degree of the scale. If the scale allowed none, the
    // truncated median would be returned.
    for (int k = static_cast<int>(median) - 12; k <= static_cast<int>(median) + 12; ++k) {
        if (scaleAllowsDegree(snappingScale, k - tonic) && std::fabs(k - median) < bestDistance) {
            bestDistance = std::fabs(k - median);
            best = k;
        }
    }
    return best;
}

// Segments come from the input track, and the same frame numbers are then read in the result and
// in the plan, so all three must share one time base.
GridFigures gridFigures(const F0Track& take, const F0Track& result, const PitchPlan& plan)
{
    GridFigures g;
    for (const NoteSegment& segment : segmentNotes(take)) {
        // With 8 frames dropped at each end, a segment of 24 still leaves the 8 measured frames
        // that the count check below asks for.
        if (segment.length() < 24)
            continue;
        // The grid note comes from the input's median and serves for before and after alike;
        // choosing it from the result would hide a note pulled to the wrong place.
        const int note = gridNote(segment.medianNote, plan.key.tonic, plan.key.snappingScale);
        double before = 0.0, after = 0.0, target = 0.0;
        int count = 0;
        for (size_t u = segment.first + 8; u + 8 <= segment.last; ++u) {
            // A frame unvoiced in the result is left out of all three sums, so the means compared
            // below cover the same frames.
            if (u >= result.frameCount() || !isVoiced(result.f0[u]))
                continue;
            before += segment.notes[u - segment.first];
            after += noteNumber(result.f0[u]);
            target += noteNumber(plan.targetF0[u]);
            ++count;
        }
        if (count < 8)
            continue;
        // The means are in semitones, hence the factor of 100: a mean of 60.04 against note 60 is
        // 4 cents.
        const double afterCents = std::fabs(after / count - note) * 100.0;
        g.beforeCents += std::fabs(before / count - note) * 100.0;
        g.afterCents += afterCents;
        g.worstAfterCents = std::max(g.worstAfterCents, afterCents);
        // The two sums are subtracted before the absolute value is taken, so this compares mean
        // pitches; deviations from the target curve that balance out within the segment do not
        // show.
        g.planCents += std::fabs(after - target) / count * 100.0;
        ++g.segments;
    }
    if (g.segments > 0) {
        g.beforeCents /= g.segments;
        g.afterCents /= g.segments;
        g.planCents /= g.segments;
    }
    return g;
}

void recordingFigures(int argc, char** argv)
{
    std::printf("Per note segment of 24+ frames: mean pitch against its key-grid note, before -> after "
                "(worst after), and the result against the planned target curve\n");
    for (int a = 1; a < argc; ++a) {
        const std::string path = argv[a];
        // Without a slash find_last_of returns npos, and npos + 1 wraps to 0, so the whole path is
        // used as the name.
        const std::string name = path.substr(path.find_last_of('/') + 1);
        StereoAudio take = loadTakeAtEngineRate(path);
        const int fs = static_cast<int>(take.sampleRate);
        const std::vector<float> inputSum = channelSum(take, 0, take.frameCount());
        const F0Track inputTrack = measureF0(worldLibraryCalls(), inputSum.data(), inputSum.size(), fs);
        // Mode 0 keeps the default options and mode 1 asks for full tuning. Both use the same
        // take, which is therefore not moved into the job here.
        for (int mode = 0; mode < 2; ++mode) {
            EngineOptions o;
            if (mode == 1) {
                o.tunePercent = 100.0;
                o.naturalPercent = 0.0;
            }
            EngineJobStats stats;
            try {
                const EngineResult r = testing::correctTake(take, o, NoteEdits{}, worldLibraryCalls(), nullptr,
                                                            nullptr, &stats);
                const std::vector<float> outSum =
                    channelSum(r.correctedAudio, 0, r.correctedAudio.frameCount());
                const F0Track resultTrack = measureF0(worldLibraryCalls(), outSum.data(), outSum.size(), fs);
                // The plan is worked out again from inputTrack with the same options and not taken
                // from the job. The grid notes and the chromatic mark come from this plan, while
                // the printed key and confidence come from the job's result.
                const PitchPlan plan = planPitchCorrection(inputTrack, o);
                const GridFigures g = gridFigures(inputTrack, resultTrack, plan);
                // Job time here is the sum of the stage times, not wall-clock time as in
                // memoryFigures. 2.5 s for a 10 s take prints as 0.250 x real time.
                double total = 0.0;
                for (const StageTiming& t : stats.stages)
                    total += t.seconds;
                const double seconds = static_cast<double>(stats.frameCount) / stats.engineRate;
                std::printf("%-18s %s key %2d/%d conf %.3f%-10s %2d notes: %5.1f -> %5.1f cents (worst %5.1f), "
                            "plan %4.1f cents; job %.2f s = %.3f x real time\n",
                            name.c_str(), mode == 0 ? "default     " : "tune100 nat0", r.tonic, r.scale,
                            r.keyConfidence, plan.key.snappingScale == kScaleChromatic ? " chromatic" : "",
                            g.segments, g.beforeCents, g.afterCents, g.worstAfterCents, g.planCents, total,
                            total / seconds);
                if (mode == 0) {
                    std::printf("    stages (s):");
                    for (const StageTiming& t : stats.stages)
                        std::printf(" %s %.3f", t.name.c_str(), t.seconds);
                    std::printf("\n    summary: %s\n", r.summary.c_str());
                }
            } catch (const std::exception& e) {
                // A failed run prints its reason, and the loop goes on with the next mode or file.
                std::printf("%-18s failed: %s\n", name.c_str(), e.what());
            }
        }
    }
}

void memoryFigures(double seconds, unsigned threads)
{
    // Written straight into the take so that the take is the only buffer
    // alive before the job: notes of A minor changing every half second,
    // with vibrato, and a breath of silence every 4 s.
    const uint32_t fs = 48000;
    const size_t n = static_cast<size_t>(seconds * fs);
    StereoAudio take;
    take.sampleRate = fs;
    take.samples.resize(2 * n);
    const int notes[] = {57, 60, 62, 64, 65, 67, 69, 64};
    double phase = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / fs;
        // The eight notes last 4 s together, so the pattern repeats in step with the breath, which
        // takes the final 0.2 s of the eighth note.
        const int note = notes[static_cast<size_t>(t * 2.0) % 8];
        // Each note is sung 20 cents sharp with 30 cents of vibrato to either side, so the job has
        // something to correct.
        const double f0 = 440.0 * std::pow(2.0, (note - 69.0 + 0.2 + 0.3 * std::sin(kTwoPi * 5.5 * t)) / 12.0);
        phase += kTwoPi * f0 / fs;
        double v = 0.0;
        // Ten harmonics of the highest note reach about 4.5 kHz, far below half the sample rate,
        // so the plain sum does not alias.
        for (int h = 1; h <= 10; ++h)
            v += std::sin(h * phase) / h;
        const bool breath = std::fmod(t, 4.0) > 3.8;
        take.samples[2 * i] = take.samples[2 * i + 1] = breath ? 0.0f : static_cast<float>(0.2 * v);
    }
    // Worked out before the job, because the take is moved into it below. A 60 s take has 5.76
    // million floats, or 23 MB.
    const double takeMb = static_cast<double>(take.samples.size() * sizeof(float)) / 1e6;
    rusage before{};
    // ru_maxrss is the highest resident size the process has reached so far and does not fall when
    // memory is freed. The later reading therefore includes all that ran earlier, which is why
    // main runs this mode on its own.
    getrusage(RUSAGE_SELF, &before);
    const auto start = std::chrono::steady_clock::now();
    EngineJobStats stats;
    EngineOptions options;
    options.threads = threads;
    // As the plug-in and orv do: the take read is handed to the job.
    const EngineResult r = testing::correctTake(std::move(take), options, NoteEdits{}, worldLibraryCalls(), nullptr,
                                                nullptr, &stats);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    // Linux reports ru_maxrss in kilobytes, so dividing by 1024 gives units of 2^20 bytes, while
    // the take's size is in units of 10^6 bytes; the two differ by about 5 %.
    std::printf("%.0f s stereo take at 48 kHz (%.0f MB as float), %u threads: job %.1f s (%.3f x real time), %zu blocks, "
                "peak resident %.0f MB (%.0f MB before the job)\n",
                seconds, takeMb, threads, elapsed, elapsed / seconds, stats.blockCount,
                static_cast<double>(after.ru_maxrss) / 1024.0, static_cast<double>(before.ru_maxrss) / 1024.0);
    std::printf("  stages:");
    for (const StageTiming& t : stats.stages)
        std::printf(" %s %.2f", t.name.c_str(), t.seconds);
    std::printf("\n  %s\n", r.summary.c_str());
}

}  // namespace
}  // namespace orv

int main(int argc, char** argv)
{
    // Tested first, since otherwise the option would be read as the name of a recording.
    if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "--memory") == 0) {
        orv::memoryFigures(std::atof(argv[2]), argc == 4 ? static_cast<unsigned>(std::atoi(argv[3])) : 1u);
        return 0;
    }
    if (argc > 1) {
        orv::recordingFigures(argc, argv);
        return 0;
    }
    orv::trackerFigures();
    orv::syntheticFigures();
    return 0;
}
