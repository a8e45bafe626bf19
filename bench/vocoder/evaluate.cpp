// Quality evaluation of the vocoder: pitch tracking, copy synthesis and
// shifted synthesis on synthetic takes of known F0 (male, mid and soprano
// ranges; 44.1 and 48 kHz; clean and with white noise at 30 dB SNR), then
// copy synthesis of the real recordings. Prints one table.
//
// Usage: vocoder_evaluate [--seconds S] [--testdata DIR] [--write DIR]
//   --seconds  length of each synthetic take (default 20)
//   --testdata folder of real recordings (default ../shared/testdata)
//   --write    folder to write the copy-synthesised recordings to, for listening
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "vocoder/testing/evaluation.h"
#include "vocoder/testing/synthetic_take.h"

using namespace orv::testing;

namespace {

struct Row {
    std::string name;
    PitchScore pitch;
    double copyLsd = 0.0;
    PitchScore shifted;
};

double centsRatio(double a, double b) { return 1200.0 * std::log2(a / b); }

std::vector<double> readMono(const std::string& path, int& fs) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) return {};
    std::vector<double> frames(static_cast<size_t>(info.frames) * info.channels);
    sf_readf_double(file, frames.data(), info.frames);
    sf_close(file);
    std::vector<double> mono(info.frames);
    for (sf_count_t i = 0; i < info.frames; ++i) {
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

void printRow(const Row& r) {
    std::printf("%-22s %7.3f %6.2f %6.2f %7.2f %7.2f %6.2f %7.2f %7.3f\n", r.name.c_str(),
                100.0 * r.pitch.grossRate(), r.pitch.meanCents(), r.pitch.percentileCents(0.95),
                100.0 * r.pitch.voicedAsUnvoicedRate(), 100.0 * r.pitch.unvoicedAsVoicedRate(),
                r.copyLsd, r.shifted.meanCents(), 100.0 * r.shifted.grossRate());
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 20.0;
    std::string testdata = "../shared/testdata";
    std::string writeDir;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--seconds")) seconds = std::atof(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--testdata")) testdata = argv[i + 1];
        else if (!std::strcmp(argv[i], "--write")) writeDir = argv[i + 1];
    }

    std::printf("Synthetic takes, %.0f s each; F0 floor 55 Hz, ceiling 1100 Hz, 5 ms frames.\n",
                seconds);
    std::printf("Frames within 15 ms of a change of true voicing are not scored.\n\n");
    std::printf("%-22s %7s %6s %6s %7s %7s %6s %7s %7s\n", "take", "gross%", "mean", "p95",
                "V>UV%", "UV>V%", "LSD", "shift", "shGro%");
    std::printf("%-22s %7s %6s %6s %7s %7s %6s %7s %7s\n", "", "<=0.1", "<=1c", "<=3c", "<=1",
                "<=10", "dB", "<=1c", "<=0.5");

    const VoiceRange ranges[] = {VoiceRange::Male, VoiceRange::Mid, VoiceRange::Soprano};
    Row all{"all synthetic"};
    const double shift = std::pow(2.0, 2.0 / 12.0);
    for (VoiceRange range : ranges) {
        Row rangeRow{rangeName(range) + " (all)"};
        double lsdSum = 0.0;
        int lsdCount = 0;
        for (int fs : {44100, 48000}) {
            for (double snr : {0.0, 30.0}) {
                SyntheticTakeOptions options;
                options.fs = fs;
                options.range = range;
                options.seconds = seconds;
                options.snrDb = snr;
                options.seed = 11;
                const SyntheticTake take = makeSyntheticTake(options);
                Row row{rangeName(range) + " " + std::to_string(fs / 100 / 10.0).substr(0, 4) +
                        (snr > 0.0 ? " 30dB" : " clean")};
                const std::vector<double> f0 = trackF0(take.samples, fs);
                row.pitch = scorePitch(take.f0, f0, take.framePeriod);

                const std::vector<bool> steady = steadyVoicedFrames(take.f0, take.framePeriod);
                const std::vector<double> copy = copySynthesis(take.samples, fs, f0);
                row.copyLsd = logSpectralDistance(take.samples, copy, fs, take.f0, steady);

                std::vector<double> target(f0);
                for (double& f : target) f *= shift;
                const std::vector<double> shifted = copySynthesis(take.samples, fs, f0, shift);
                row.shifted = scorePitch(target, trackF0(shifted, fs), take.framePeriod);

                printRow(row);
                rangeRow.pitch.add(row.pitch);
                rangeRow.shifted.add(row.shifted);
                lsdSum += row.copyLsd;
                ++lsdCount;
            }
        }
        rangeRow.copyLsd = lsdSum / lsdCount;
        printRow(rangeRow);
        all.pitch.add(rangeRow.pitch);
        all.shifted.add(rangeRow.shifted);
    }
    all.copyLsd = 0.0;
    printRow(all);
    std::printf("Bounds on LSD: <= 1.0 dB male and mid, <= 3 dB soprano (per range).\n\n");

    std::printf("Real recordings: copy synthesis with the measured F0.\n");
    std::printf("%-22s %8s %8s %10s %8s\n", "file", "LSD dB", "voiced%", "F0 diff c", "gross%");
    for (const char* name : {"singing-female.wav", "vignesh.wav", "soprano-E4.wav",
                             "speech-male.wav", "speech-female.wav", "vocadito_10.wav"}) {
        int fs = 0;
        const std::vector<double> x = readMono(testdata + "/" + name, fs);
        if (x.empty()) {
            std::printf("%-22s (not found)\n", name);
            continue;
        }
        const std::vector<double> f0 = trackF0(x, fs);
        const std::vector<double> y = copySynthesis(x, fs, f0);
        const std::vector<bool> steady = steadyVoicedFrames(f0, 5.0);
        const double lsd = logSpectralDistance(x, y, fs, f0, steady);
        const std::vector<double> again = trackF0(y, fs);
        double diff = 0.0;
        long compared = 0, gross = 0, voiced = 0;
        for (size_t k = 0; k < f0.size(); ++k) {
            if (f0[k] > 0.0) ++voiced;
            if (!steady[k] || again[k] <= 0.0) continue;
            const double c = std::fabs(centsRatio(again[k], f0[k]));
            if (c > 50.0) {
                ++gross;
                continue;
            }
            diff += c;
            ++compared;
        }
        std::printf("%-22s %8.2f %8.1f %10.2f %8.2f\n", name, lsd, 100.0 * voiced / f0.size(),
                    compared ? diff / compared : 0.0,
                    compared + gross ? 100.0 * gross / (compared + gross) : 0.0);
        if (!writeDir.empty()) writeMono(writeDir + "/copy-" + name, y, fs);
    }
    return 0;
}
