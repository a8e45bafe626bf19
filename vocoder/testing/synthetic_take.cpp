/*
 * Builds a random sung melody whose F0 is known at every sample, to test pitch tracking and
 * resynthesis against. Notes and consonants are drawn first, then the notes are turned into
 * per-sample F0, level and formant curves. The voice is a sum of harmonics driven by those curves,
 * and filtered noise for the consonants is added in the gaps between phrases. The peak is then
 * normalised, white noise is added at the requested ratio, and the F0 curve is read at the frame
 * times as the truth. An F0 of 0 marks an unvoiced sample throughout.
 */
#include "vocoder/testing/synthetic_take.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>

#include "vocoder/dsp.h"
#include "vocoder/world.h"

namespace orv::testing {
namespace {

using dsp::kPi;

// Two separate generators: drawing Gaussian noise does not advance the uniform sequence, so the
// number of noise samples used cannot alter the melody.
class Random {
public:
    explicit Random(uint64_t seed) : noise_(seed * 0x9E3779B97F4A7C15ull + 7), state_(seed + 1) {}
    double uniform(double lo, double hi) {
        // A linear congruential step that wraps modulo 2^64. Its low bits are the weakest, so the
        // top 53 are kept, as many as a double holds, and divided by 2^53: the fraction is at
        // least 0 and below 1.
        state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
        return lo + (hi - lo) * static_cast<double>(state_ >> 11) / 9007199254740992.0;
    }
    bool chance(double p) { return uniform(0.0, 1.0) < p; }
    double gaussian() { return noise_.next(); }

private:
    dsp::GaussianNoise noise_;
    uint64_t state_;
};

struct Vowel {
    double formant[4];    // Hz
    double bandwidth[4];  // Hz
};

// Height of each formant's peak in dB above the flat floor of formantGain, the same for all
// vowels.
constexpr double kFormantPeakDb[4] = {20.0, 16.0, 12.0, 8.0};

constexpr Vowel kVowels[] = {
    {{730, 1090, 2440, 3400}, {80, 90, 120, 150}},   // a
    {{530, 1840, 2480, 3500}, {60, 100, 120, 150}},  // e
    {{300, 2250, 3000, 3700}, {50, 100, 120, 150}},  // i
    {{570, 840, 2410, 3400}, {60, 80, 120, 150}},    // o
    {{320, 870, 2240, 3300}, {50, 80, 120, 150}},    // u
};

// One sung note as a cents curve around its pitch.
struct Note {
    double start, end;  // s
    double midi;        // sung pitch, including its detuning
    double vibratoPhase, driftRate, driftDepth, driftSlope;
    int vowel;
    double level;
};

// Offset in cents from the note's own pitch. Vibrato is absent for the first 0.1 s and reaches its
// full 40 cents at 0.35 s. During glides this is also called for times outside the note: before
// its start the clamp keeps the vibrato off, while the drift simply runs on.
double noteCents(const Note& note, double t) {
    const double local = t - note.start;
    const double onset = std::clamp((local - 0.1) / 0.25, 0.0, 1.0);
    const double vibrato = 40.0 * onset * std::sin(2.0 * kPi * 5.5 * local + note.vibratoPhase);
    const double drift = note.driftDepth * std::sin(2.0 * kPi * note.driftRate * local) +
                         note.driftSlope * local;
    return vibrato + drift;
}

double noteHz(const Note& note, double t) {
    return 440.0 * std::pow(2.0, (note.midi - 69.0 + noteCents(note, t) / 100.0) / 12.0);
}

// Two-pole resonator with unit gain at DC (Klatt's form).
struct Resonator {
    double y1 = 0.0, y2 = 0.0;
    double process(double x, double f, double bw, double fs) {
        // The pole radius is r = exp(-pi bw / fs), so c = -r^2 and b = 2 r cos(2 pi f / fs). The
        // input factor 1 - b - c makes a constant input come out unchanged.
        const double c = -std::exp(-2.0 * kPi * bw / fs);
        const double b = 2.0 * std::exp(-kPi * bw / fs) * std::cos(2.0 * kPi * f / fs);
        const double y = (1.0 - b - c) * x + b * y1 + c * y2;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// Amplitude gain at frequency (Hz) of a formant: a Lorentzian peak of
// peakDb over a flat floor, bandwidth in Hz at half the peak's power.
double formantGain(double frequency, double centre, double bandwidth, double peakDb) {
    const double peak = std::pow(10.0, peakDb / 10.0);
    // x is 1 at half a bandwidth from the centre. A 20 dB peak has power 100, so the gain is 10 at
    // the centre and sqrt(1 + 99 / 2), about 7.1, at x = 1; far away it falls to 1, so formants
    // only ever raise a harmonic.
    const double x = (frequency - centre) / (0.5 * bandwidth);
    return std::sqrt(1.0 + (peak - 1.0) / (1.0 + x * x));
}

struct Consonant {
    double start, end;  // s
    double centre, bandwidth, level;
};

void rangeLimits(VoiceRange range, double& lo, double& hi) {
    switch (range) {
        case VoiceRange::Male: lo = 90.0; hi = 200.0; return;
        case VoiceRange::Mid: lo = 200.0; hi = 450.0; return;
        case VoiceRange::Soprano: lo = 500.0; hi = 1000.0; return;
    }
}

double midiOf(double hz) { return 69.0 + 12.0 * std::log2(hz / 440.0); }

}  // namespace

std::string rangeName(VoiceRange range) {
    switch (range) {
        case VoiceRange::Male: return "male";
        case VoiceRange::Mid: return "mid";
        case VoiceRange::Soprano: return "soprano";
    }
    return "";
}

SyntheticTake makeSyntheticTake(const SyntheticTakeOptions& options) {
    // Range and sample rate enter the seed too, so the same seed gives a different melody for each
    // of them.
    Random random(options.seed * 1000003ull + static_cast<uint64_t>(options.range) * 7919ull +
                  static_cast<uint64_t>(options.fs));
    const double fs = options.fs;
    const int n = static_cast<int>(options.seconds * fs);

    // Scale notes of a minor key inside the range, with headroom for
    // vibrato, drift and detuning.
    double lo = 0.0, hi = 0.0;
    rangeLimits(options.range, lo, hi);
    const int tonic = static_cast<int>(random.uniform(0.0, 12.0));
    static const int kMinor[] = {0, 2, 3, 5, 7, 8, 10};
    std::vector<int> pitches;
    // The male range of 90 to 200 Hz spans MIDI 41.5 to 55.4, which leaves notes 43 to 54: twelve
    // semitones, so seven scale notes whatever the tonic.
    for (int m = static_cast<int>(std::ceil(midiOf(lo) + 0.8));
         m <= static_cast<int>(std::floor(midiOf(hi) - 0.8)); ++m) {
        for (int degree : kMinor)
            if (((m - tonic) % 12 + 12) % 12 == degree) pitches.push_back(m);
    }

    // Melody: phrases of legato notes separated by silences and consonants.
    std::vector<std::vector<Note>> phrases;
    std::vector<Consonant> consonants;
    double t = random.uniform(0.15, 0.3);
    int degree = static_cast<int>(pitches.size() / 2);
    while (t < options.seconds - 0.6) {
        if (random.chance(0.6)) {
            const double length = random.uniform(0.05, 0.14);
            consonants.push_back({t, t + length, random.uniform(2500.0, 7000.0),
                                  random.uniform(800.0, 3000.0), random.uniform(0.05, 0.2)});
            t += length + (random.chance(0.5) ? 0.0 : random.uniform(0.03, 0.1));
        }
        std::vector<Note> phrase;
        const int notes = 1 + static_cast<int>(random.uniform(0.0, 4.0));
        for (int i = 0; i < notes && t < options.seconds - 0.5; ++i) {
            // A random walk over the scale notes. The conversion truncates towards zero, so draws
            // from -1 to 1 all repeat the note, and the clamp keeps the index inside pitches.
            degree = std::clamp(degree + static_cast<int>(random.uniform(-3.0, 4.0)), 0,
                                static_cast<int>(pitches.size()) - 1);
            const double length = random.uniform(0.25, 0.9);
            // Three notes in ten are sung clearly off pitch, by 30 to 40 cents either way; the
            // rest stay within 10.
            const double detune = random.chance(0.3)
                                      ? (random.chance(0.5) ? 1.0 : -1.0) * random.uniform(30.0, 40.0)
                                      : random.uniform(-10.0, 10.0);
            // A braced list is evaluated left to right, so these draws come in a fixed order;
            // adding or moving one changes everything drawn after it. The end is capped 0.3 s
            // before the end of the take, and as t is below seconds - 0.5 here, a note lasts at
            // least 0.2 s.
            Note note{t,
                      std::min(t + length, options.seconds - 0.3),
                      pitches[degree] + detune / 100.0,
                      random.uniform(0.0, 2.0 * kPi),
                      random.uniform(0.2, 0.8),
                      random.uniform(2.0, 8.0),
                      random.uniform(-15.0, 15.0),
                      static_cast<int>(random.uniform(0.0, 5.0)),
                      random.uniform(0.5, 1.0)};
            phrase.push_back(note);
            t = note.end;
        }
        // A consonant may push t past the limit of the note loop and leave the phrase empty; the
        // rendering below calls front() and back() and needs at least one note.
        if (!phrase.empty()) phrases.push_back(phrase);
        t += random.uniform(0.12, 0.4);
    }

    // Per-sample F0, level and formants.
    std::vector<double> f0(n, 0.0), level(n, 0.0);
    std::vector<std::array<double, 8>> formants(n);
    // Must stay below half the shortest note, 0.2 s, or the glides at a note's two ends would
    // overlap.
    const double glide = 0.06;  // s, half-length of a glide between legato notes
    const double ramp = 0.012;  // s, attack and release
    for (const std::vector<Note>& phrase : phrases) {
        const int first = static_cast<int>(phrase.front().start * fs);
        const int last = std::min(n, static_cast<int>(phrase.back().end * fs));
        for (int i = first; i < last; ++i) {
            const double time = i / fs;
            size_t j = 0;
            while (j + 1 < phrase.size() && time >= phrase[j].end) ++j;
            const Note& note = phrase[j];
            // Absolute cents on the MIDI scale, 6900 for 440 Hz, so that the glide below moves
            // evenly in pitch and not in Hz.
            double cents = midiOf(noteHz(note, time)) * 100.0;
            double gain = note.level;
            // Raised-cosine glide into the next note around the boundary.
            const Note* other = nullptr;
            double mix = 0.0;
            if (j + 1 < phrase.size() && time > note.end - glide) {
                other = &phrase[j + 1];
                // Each note covers half of the glide, mixing towards its neighbour. At the
                // boundary both formulas give 0.5, so pitch, level and formants meet there without
                // a step; the mix is 0 at 0.06 s on either side.
                mix = 0.5 - 0.5 * std::cos(kPi * (time - (note.end - glide)) / (2.0 * glide));
            } else if (j > 0 && time < note.start + glide) {
                other = &phrase[j - 1];
                mix = 0.5 + 0.5 * std::cos(kPi * (time - (note.start - glide)) / (2.0 * glide));
            }
            std::array<double, 8> shape;
            for (int k = 0; k < 4; ++k) {
                shape[k] = kVowels[note.vowel].formant[k];
                shape[4 + k] = kVowels[note.vowel].bandwidth[k];
            }
            if (other) {
                cents += mix * (midiOf(noteHz(*other, time)) * 100.0 - cents);
                gain += mix * (other->level - gain);
                for (int k = 0; k < 4; ++k) {
                    shape[k] += mix * (kVowels[other->vowel].formant[k] - shape[k]);
                    shape[4 + k] += mix * (kVowels[other->vowel].bandwidth[k] - shape[4 + k]);
                }
            }
            const double fromStart = time - phrase.front().start;
            const double toEnd = phrase.back().end - time;
            // The nearer end of the phrase decides, so notes joined inside a phrase get no attack
            // of their own. At 6 ms from an end the edge is 0.5 and the level half the note's.
            const double edge = std::min(1.0, std::min(fromStart, toEnd) / ramp);
            f0[i] = 440.0 * std::pow(2.0, (cents / 100.0 - 69.0) / 12.0);
            level[i] = gain * (0.5 - 0.5 * std::cos(kPi * edge));
            formants[i] = shape;
        }
    }

    SyntheticTake take;
    take.fs = options.fs;
    take.samples.assign(n, 0.0);

    // Voiced part: each harmonic of the source (-12 dB/octave, up to 0.45 fs
    // and faded out above 0.4 fs so none switches abruptly as F0 moves) gets
    // the gain of the formants and of the lip radiation at its own
    // frequency. Filtering by magnitude alone keeps every harmonic's phase at
    // h times the F0 phase: the voice is not delayed against its true F0, as
    // a causal resonance would delay the harmonics near it by about
    // 1 / (pi * bandwidth). Magnitudes are refreshed every kHop samples and
    // interpolated in between.
    constexpr int kHop = 32;
    std::vector<double> amplitude, slope;
    double phase = 0.0;
    for (int i = 0; i < n; ++i) {
        if (f0[i] <= 0.0) continue;
        // Amplitudes are also refreshed on the first voiced sample of a phrase, where those left
        // from the previous one would be wrong. At i = 0 the first test already holds, so f0[i -
        // 1] is not read.
        if (i % kHop == 0 || f0[i - 1] <= 0.0) {
            // The next multiple of kHop, which keeps later refreshes on one grid: a phrase
            // starting at sample 100 ramps over 28 samples to 128.
            const int next = std::min(n - 1, (i / kHop + 1) * kHop);
            const double f = f0[i];
            const int count = static_cast<int>(0.45 * fs / f);
            auto magnitudes = [&](int at, std::vector<double>& out) {
                out.assign(count, 0.0);
                if (f0[at] <= 0.0) return;
                for (int h = 1; h <= count; ++h) {
                    const double frequency = h * f0[at];
                    // The factor 1 / h^2 is the -12 dB/octave source, the clamp fades from 1 at
                    // 0.4 fs to 0 at 0.45 fs, and 2 sin(pi f / fs) is the magnitude of a first
                    // difference, which stands for the lip radiation.
                    double gain = level[at] / (static_cast<double>(h) * h) *
                                  std::clamp((0.45 * fs - frequency) / (0.05 * fs), 0.0, 1.0) *
                                  2.0 * std::sin(kPi * frequency / fs);
                    for (int k = 0; k < 4; ++k) {
                        double centre = formants[at][k];
                        // Singers raise the first formant above a high F0.
                        if (k == 0) centre = std::max(centre, 1.15 * f0[at]);
                        gain *= formantGain(frequency, centre, formants[at][4 + k], kFormantPeakDb[k]);
                    }
                    out[h - 1] = gain;
                }
            };
            magnitudes(i, amplitude);
            std::vector<double> target;
            magnitudes(next, target);
            slope.resize(count);
            const int steps = std::max(1, next - i);
            // Both ends were computed for the same count, so entry h is the same harmonic in each.
            // If the voice has ended by the next refresh, the target is all zeros and the
            // amplitudes are held instead.
            for (int h = 0; h < count; ++h)
                slope[h] = f0[next] > 0.0 ? (target[h] - amplitude[h]) / steps : 0.0;
        }
        phase += f0[i] / fs;
        // Dropping whole cycles leaves every harmonic unchanged, as h times a whole cycle is still
        // whole, and keeps the argument small and precise.
        phase -= std::floor(phase);
        const std::complex<double> rotor = std::polar(1.0, 2.0 * kPi * phase);
        std::complex<double> harmonic = rotor;
        // F0 may rise between refreshes, so the limit is taken again here to keep the highest
        // harmonics under 0.45 fs.
        const int count = std::min(static_cast<int>(amplitude.size()),
                                   static_cast<int>(0.45 * fs / f0[i]));
        double sum = 0.0;
        // Multiplying by the rotor turns harmonic h into h + 1, so its imaginary part is sin(2 pi
        // h phase) without a sine call per harmonic.
        for (int h = 0; h < count; ++h, harmonic *= rotor) {
            sum += amplitude[h] * harmonic.imag();
            amplitude[h] += slope[h];
        }
        take.samples[i] = sum;
    }

    // Consonants: band-passed noise with short ramps.
    for (const Consonant& c : consonants) {
        // Fresh resonators for each consonant, so none rings on into the next. Two in series give
        // steeper skirts than one.
        Resonator band[2];
        const int first = static_cast<int>(c.start * fs);
        const int last = std::min(n, static_cast<int>(c.end * fs));
        for (int i = first; i < last; ++i) {
            const double time = i / fs;
            const double edge = std::min(1.0, std::min(time - c.start, c.end - time) / 0.01);
            double y = random.gaussian();
            for (Resonator& r : band) y = r.process(y, c.centre, c.bandwidth, fs);
            take.samples[i] += c.level * 0.02 * edge * y;
        }
    }

    // Normalise the peak, then add the noise floor.
    double peak = 0.0, power = 0.0;
    int active = 0;
    for (double s : take.samples) {
        peak = std::max(peak, std::fabs(s));
        // Only nonzero samples count towards the power, so the signal-to-noise ratio refers to the
        // sounding parts and does not depend on how much silence the take holds.
        if (s != 0.0) {
            power += s * s;
            ++active;
        }
    }
    const double scale = peak > 0.0 ? 0.5 / peak : 1.0;
    for (double& s : take.samples) s *= scale;
    if (options.snrDb > 0.0 && active > 0) {
        // The power was summed before scaling, hence scale squared. At 40 dB the noise is a
        // hundredth of the active RMS; it comes after the normalisation, so the final peak may
        // differ slightly from 0.5.
        const double sigma = std::sqrt(power * scale * scale / active) *
                             std::pow(10.0, -options.snrDb / 20.0);
        for (double& s : take.samples) s += sigma * random.gaussian();
    }

    const int frames = GetSamplesForHarvest(options.fs, n, take.framePeriod);
    take.f0.assign(frames, 0.0);
    for (int k = 0; k < frames; ++k) {
        const double time = k * take.framePeriod / 1000.0;
        // The exact F0 of the generating curve at the frame time.
        const int i = static_cast<int>(std::lround(time * fs));
        if (i < n) take.f0[k] = f0[i];
    }
    return take;
}

}  // namespace orv::testing
