// Quality evaluation of the vocoder: pitch tracking, copy synthesis and
// shifted synthesis on synthetic takes of known F0 (male, mid and soprano
// ranges; 44.1 and 48 kHz; clean and with white noise at 30 dB SNR), then
// copy synthesis of the real recordings. Prints one table per part.
//
// Usage: vocoder_evaluate [--seconds S] [--testdata DIR] [--write DIR]
//   --seconds  length of each synthetic take (default 20)
//   --testdata folder of real recordings (default ../shared/testdata)
//   --write    folder to write the copy-synthesised recordings to, for listening
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vocoder/testing/evaluation.h"
#include "vocoder/testing/synthetic_take.h"

using namespace orv::testing;

namespace {

// One line of the synthetic table, for a single take or for a group of them. In a group row the
// pitch scores are merged with add(), while the two copy distances hold plain sums until they are
// divided by the number of takes.
struct Row {
    std::string name;
    PitchScore pitch;
    SpectralDistance copy;
    PitchScore shifted;
};

// Reads a sound file and averages its channels, so a stereo frame of 0.4 and 0.2 becomes 0.3.
// Returns an empty vector and leaves fs as it was when the file cannot be opened;
// evaluateRecordings takes empty to mean not found.
std::vector<double> readMono(const std::string& path, int& fs) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) return {};
    std::vector<double> frames(static_cast<size_t>(info.frames * info.channels));
    sf_readf_double(file, frames.data(), info.frames);
    sf_close(file);
    std::vector<double> mono(static_cast<size_t>(info.frames));
    for (size_t i = 0; i < mono.size(); ++i) {
        double sum = 0.0;
        for (int c = 0; c < info.channels; ++c) sum += frames[i * info.channels + c];
        mono[i] = sum / info.channels;
    }
    fs = info.samplerate;
    return mono;
}

void writeMono(const std::string& path, const std::vector<double>& x, int fs) {
    SF_INFO info{};
    info.samplerate = fs;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) return;
    sf_writef_double(file, x.data(), static_cast<sf_count_t>(x.size()));
    sf_close(file);
}

double percent(double fraction) { return 100.0 * fraction; }

// The order of the values must match the two header lines that evaluateSynthetic prints. The last
// two columns come from the shifted score, mean cents first and gross rate second.
void printRow(const Row& r) {
    std::printf("%-20s %7.3f %6.2f %6.2f %6.2f %6.2f %6.2f %6.2f %6.2f %7.3f\n", r.name.c_str(),
                percent(r.pitch.grossRate()), r.pitch.meanCents(), r.pitch.percentileCents(0.95),
                percent(r.pitch.voicedAsUnvoicedRate()), percent(r.pitch.unvoicedAsVoicedRate()),
                r.copy.linear, r.copy.mel, r.shifted.meanCents(), percent(r.shifted.grossRate()));
}

void evaluateSynthetic(double seconds) {
    std::printf("Synthetic takes, %.0f s each; F0 floor 55 Hz, ceiling 1100 Hz, 5 ms frames.\n",
                seconds);
    std::printf("Frames within 15 ms of a change of true voicing are not scored.\n");
    std::printf("LSD: copy synthesis, envelope log-spectral distance over steady voiced frames,\n"
                "60 Hz-8 kHz, over FFT bins (lin) and over 40 mel bands (mel).\n\n");
    std::printf("%-20s %7s %6s %6s %6s %6s %6s %6s %6s %7s\n", "take", "gross%", "mean", "p95",
                "V>UV%", "UV>V%", "LSDlin", "LSDmel", "shift", "shGro%");
    std::printf("%-20s %7s %6s %6s %6s %6s %6s %6s %6s %7s\n", "bound", "<=0.1", "<=1c", "<=3c",
                "<=1", "<=10", "", "", "<=1c", "<=0.5");

    // Two semitones up, a factor of about 1.1225: a frame tracked at 220 Hz is asked for at about
    // 246.9 Hz.
    const double ratio = std::pow(2.0, 2.0 / 12.0);
    Row all{"all synthetic", {}, {}, {}};
    int takes = 0;
    for (VoiceRange range : {VoiceRange::Male, VoiceRange::Mid, VoiceRange::Soprano}) {
        Row total{rangeName(range) + " (all)", {}, {}, {}};
        int count = 0;
        for (int fs : {44100, 48000}) {
            // 0.0 here marks the take labelled clean, not noise as loud as the voice. With two
            // sample rates this makes four takes per range and twelve in all.
            for (double snr : {0.0, 30.0}) {
                SyntheticTakeOptions options;
                options.fs = fs;
                options.range = range;
                options.seconds = seconds;
                options.snrDb = snr;
                options.seed = 11;
                const SyntheticTake take = makeSyntheticTake(options);
                char name[64];
                std::snprintf(name, sizeof name, "%s %.1f %s", rangeName(range).c_str(), fs / 1000.0,
                              snr > 0.0 ? "30dB" : "clean");
                Row row{name, {}, {}, {}};
                // The tracked F0 drives both syntheses, while the true F0 of the take judges the
                // tracker and picks the steady frames. Tracking errors therefore reach the copy
                // distance but do not change which frames it is taken over.
                const std::vector<double> f0 = trackF0(take.samples, fs);
                row.pitch = scorePitch(take.f0, f0, take.framePeriod);
                const std::vector<bool> steady = steadyVoicedFrames(take.f0, take.framePeriod);
                row.copy = logSpectralDistance(take.samples, copySynthesis(take.samples, fs, f0), fs,
                                               take.f0, steady);
                // The target is the tracked F0 times the ratio, not the true F0, so the first
                // tracking error is not charged to the shift; what remains is the error of the
                // synthesis and of tracking its output. Unvoiced frames are 0 and stay 0 when
                // multiplied.
                std::vector<double> target(f0);
                for (double& f : target) f *= ratio;
                const std::vector<double> shifted = copySynthesis(take.samples, fs, f0, ratio);
                row.shifted = scorePitch(target, trackF0(shifted, fs), take.framePeriod);
                printRow(row);
                total.pitch.add(row.pitch);
                total.shifted.add(row.shifted);
                total.copy.linear += row.copy.linear;
                total.copy.mel += row.copy.mel;
                ++count;
            }
        }
        // Must come before the divisions below: the overall row needs the sums over takes, which
        // it divides by the full count itself.
        all.pitch.add(total.pitch);
        all.shifted.add(total.shifted);
        all.copy.linear += total.copy.linear;
        all.copy.mel += total.copy.mel;
        takes += count;
        total.copy.linear /= count;
        total.copy.mel /= count;
        printRow(total);
    }
    all.copy.linear /= takes;
    all.copy.mel /= takes;
    printRow(all);
    std::printf("LSD bounds: <= 1.0 dB for male and mid, <= 3 dB for soprano.\n\n");
}

// No true F0 exists for recordings, so the F0 tracked in the input serves as the reference for the
// F0 tracked in the copy. The figures show how well synthesis and tracker agree with each other,
// not whether the first tracking was right.
void evaluateRecordings(const std::string& folder, const std::string& writeFolder) {
    std::printf("Real recordings: copy synthesis with the measured F0; the output re-measured\n"
                "against the input's F0 over steady voiced frames (|cents|: mean, median;\n"
                "signed mean; frames off by more than 50 cents are counted apart).\n\n");
    std::printf("%-20s %6s %6s %7s %7s %7s %7s %7s\n", "file", "LSDlin", "LSDmel", "voiced%",
                "F0mean", "F0med", "signed", "gross%");
    for (const char* name : {"singing-female.wav", "vignesh.wav", "soprano-E4.wav",
                             "speech-male.wav", "speech-female.wav", "vocadito_10.wav"}) {
        int fs = 0;
        const std::vector<double> x = readMono(folder + "/" + name, fs);
        if (x.empty()) {
            std::printf("%-20s (not found)\n", name);
            continue;
        }
        const std::vector<double> f0 = trackF0(x, fs);
        const std::vector<double> y = copySynthesis(x, fs, f0);
        const std::vector<bool> steady = steadyVoicedFrames(f0, 5.0);
        const SpectralDistance lsd = logSpectralDistance(x, y, fs, f0, steady);
        const std::vector<double> again = trackF0(y, fs);
        std::vector<double> errors;
        double signedSum = 0.0;
        // voiced counts over all frames of the input; compared counts only steady frames that are
        // voiced again in the output, and gross is a part of compared.
        long voiced = 0, gross = 0, compared = 0;
        for (size_t k = 0; k < f0.size(); ++k) {
            if (f0[k] > 0.0) ++voiced;
            // A steady frame that comes back unvoiced is left out of every error figure, gross%
            // included. The test also keeps a zero out of the logarithm.
            if (!steady[k] || again[k] <= 0.0) continue;
            ++compared;
            // Distance in cents, positive when the output is sharp: 220 Hz coming back as 220.5 Hz
            // gives about 3.9, and as 226.5 Hz about 50.4, which counts as gross.
            const double c = 1200.0 * std::log2(again[k] / f0[k]);
            if (std::fabs(c) > 50.0) {
                // Gross frames stay out of the mean, median and signed mean, since a single octave
                // slip of 1200 cents would outweigh hundreds of small errors.
                ++gross;
                continue;
            }
            errors.push_back(std::fabs(c));
            signedSum += c;
        }
        // The median below is read by position, so the errors have to be in order. With an even
        // number it is the upper of the middle two: of four errors, the third.
        std::sort(errors.begin(), errors.end());
        double mean = 0.0;
        for (double e : errors) mean += e;
        // At least 1, so that a recording without usable frames prints 0.00 instead of dividing by
        // zero.
        const double n = static_cast<double>(std::max<size_t>(errors.size(), 1));
        std::printf("%-20s %6.2f %6.2f %7.1f %7.2f %7.2f %7.2f %7.2f\n", name, lsd.linear, lsd.mel,
                    100.0 * static_cast<double>(voiced) / static_cast<double>(f0.size()), mean / n,
                    errors.empty() ? 0.0 : errors[errors.size() / 2], signedSum / n,
                    100.0 * static_cast<double>(gross) / static_cast<double>(std::max(compared, 1L)));
        if (!writeFolder.empty()) writeMono(writeFolder + "/copy-" + name, y, fs);
    }
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 20.0;
    std::string testdata = "../shared/testdata";
    std::string writeFolder;
    // Options are read strictly in pairs of name and value. A last name without a value is not
    // reached, and an unknown name is passed over together with the argument after it.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--seconds")) seconds = std::atof(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--testdata")) testdata = argv[i + 1];
        else if (!std::strcmp(argv[i], "--write")) writeFolder = argv[i + 1];
    }
    evaluateSynthetic(seconds);
    evaluateRecordings(testdata, writeFolder);
    return 0;
}
