/*
 * Runs the vocoder on a WAV file without the correction job. Both commands reduce the take to a
 * mid signal and measure its F0 on a 5 ms frame grid. One prints that curve; the other multiplies
 * it by a pitch ratio, rebuilds the voice block by block and writes it to both channels of a new
 * file. Bad arguments print the usage line and return 2, while an exception caught from reading,
 * rendering or writing prints its message and returns 1.
 */
#include "cli/vocoder_commands.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "audio_files/wav_read.h"
#include "audio_files/wav_write.h"
#include "engine/processing_blocks.h"
#include "vocoder/world.h"

namespace orv {
namespace {

constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;
constexpr uint32_t kHighestRate = 48000;  // Hz; faster takes are converted to it
// Has to agree with the frame grid of the processing blocks: their frame counts and take frames
// are paired below with times computed from this period.
constexpr double kFramePeriod = 5.0;      // ms
// Also sets the envelope's FFT size, so lowering it can lengthen each spectrum row as well as
// widen the pitch search.
constexpr double kF0Floor = 55.0;         // Hz
constexpr double kF0Ceil = 1100.0;        // Hz

const char kF0Usage[] = "uso: orv f0 ENTRADA.wav\n";
const char kResynthUsage[] = "uso: orv resynth ENTRADA.wav -o SALIDA.wav [--shift SEMITONOS]\n";

struct Take {
    int fs = 0;
    std::vector<double> mid;
};

// Reads the take at its own rate (48 kHz at most) and forms the mid signal:
// left plus right summed in single precision, then halved in double.
Take readMid(const std::string& path) {
    StereoAudio audio = loadWavTake(path);
    if (audio.sampleRate > kHighestRate) audio = resampleTake(audio, kHighestRate);
    Take take;
    take.fs = static_cast<int>(audio.sampleRate);
    take.mid.resize(audio.frameCount());
    for (size_t i = 0; i < take.mid.size(); ++i) {
        // Samples are interleaved, left at 2i and right at 2i + 1. Opposite channels cancel: 0.5
        // and -0.5 give 0.
        const float sum = audio.samples[2 * i] + audio.samples[2 * i + 1];
        take.mid[i] = static_cast<double>(sum) * 0.5;
    }
    return take;
}

// Returns one F0 per frame and fills times with the matching seconds. Both arrays are sized first
// because Harvest writes into the caller's memory; one second at 48 kHz gives 201 frames, both
// ends included.
std::vector<double> measureF0(const Take& take, std::vector<double>& times) {
    HarvestOption option;
    InitializeHarvestOption(&option);
    option.f0_floor = kF0Floor;
    option.f0_ceil = kF0Ceil;
    option.frame_period = kFramePeriod;
    const int n = static_cast<int>(take.mid.size());
    const int frames = GetSamplesForHarvest(take.fs, n, kFramePeriod);
    times.assign(frames, 0.0);
    std::vector<double> f0(frames, 0.0);
    Harvest(take.mid.data(), n, take.fs, &option, times.data(), f0.data());
    return f0;
}

// Copy synthesis in the engine's processing blocks, overlap-added with their
// weights, so the envelope and aperiodicity matrices never hold more than one
// block. Unlike the job, the voice is not blended with the take where it is
// unvoiced: this is the vocoder alone.
std::vector<double> resynthesise(const Take& take, const std::vector<double>& f0, double ratio) {
    const int fs = take.fs;
    const size_t n = take.mid.size();
    const size_t frames = f0.size();
    CheapTrickOption cheapTrick;
    InitializeCheapTrickOption(fs, &cheapTrick);
    cheapTrick.f0_floor = kF0Floor;
    // Depends on the floor set just above. At 48 kHz and 55 Hz the size is 4096, hence 2049 bins
    // from 0 Hz to half the rate. The aperiodicity and the synthesis must use this same size.
    cheapTrick.fft_size = GetFFTSizeForCheapTrick(fs, &cheapTrick);
    const int bins = cheapTrick.fft_size / 2 + 1;
    D4COption d4c;
    InitializeD4COption(&d4c);

    std::vector<double> sum(n, 0.0), weight(n, 0.0);
    for (const ProcessingBlock& block : planProcessingBlocks(n, fs)) {
        const int len = static_cast<int>(block.length());
        const int blockFrames = static_cast<int>(blockFrameCount(block, fs));
        std::vector<double> times(blockFrames), measured(blockFrames), target(blockFrames);
        for (int j = 0; j < blockFrames; ++j) {
            // Times restart at 0 in each block because the vocoder sees only the block's samples;
            // g finds the same instant in the take's F0 curve.
            times[j] = j * kFramePeriod / 1000.0;
            const size_t g = takeFrameOfBlockFrame(block, static_cast<size_t>(j), fs, frames);
            // The analysis needs the pitch actually sung, the synthesis the shifted one. The
            // envelope is left unscaled, so formants stay put while the pitch moves, and an
            // unvoiced 0 stays 0 at any ratio.
            measured[j] = f0[g];
            target[j] = f0[g] * ratio;
        }
        std::vector<double> envelope(static_cast<size_t>(blockFrames) * bins);
        std::vector<double> aperiodicity(envelope.size());
        // WORLD takes an array of row pointers, so these point into the flat matrices, which must
        // not be resized while the rows are in use.
        std::vector<double*> envelopeRows(blockFrames), aperiodicityRows(blockFrames);
        for (int j = 0; j < blockFrames; ++j) {
            envelopeRows[j] = envelope.data() + static_cast<size_t>(j) * bins;
            aperiodicityRows[j] = aperiodicity.data() + static_cast<size_t>(j) * bins;
        }
        const double* x = take.mid.data() + block.start;
        CheapTrick(x, len, fs, times.data(), measured.data(), blockFrames, &cheapTrick,
                   envelopeRows.data());
        D4C(x, len, fs, times.data(), measured.data(), blockFrames, cheapTrick.fft_size, &d4c,
            aperiodicityRows.data());
        std::vector<double> y(len);
        Synthesis(target.data(), blockFrames, envelopeRows.data(), aperiodicityRows.data(),
                  cheapTrick.fft_size, kFramePeriod, fs, len, y.data());

        for (size_t j = 0; j < block.length(); ++j) {
            const double w = blockWeight(block, j);
            sum[block.start + j] += y[j] * w;
            weight[block.start + j] += w;
        }
    }
    // Dividing by the summed weights keeps the level even where blocks overlap, whatever the
    // weights add up to. A sample with practically no weight becomes silence instead of a division
    // by almost zero.
    for (size_t i = 0; i < n; ++i) sum[i] = weight[i] > 1e-10 ? sum[i] / weight[i] : 0.0;
    return sum;
}

}  // namespace

int runF0Command(int argc, char** argv) {
    if (argc != 1) {
        std::fputs(kF0Usage, stderr);
        return kUsage;
    }
    Take take;
    try {
        take = readMid(argv[0]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return kFailed;
    }
    std::vector<double> times;
    const std::vector<double> f0 = measureF0(take, times);
    // Nothing is printed until the whole curve is measured, so a take that cannot be read leaves
    // standard output empty.
    for (size_t k = 0; k < f0.size(); ++k) std::printf("%.3f %.3f\n", times[k], f0[k]);
    return kOk;
}

int runResynthCommand(int argc, char** argv) {
    std::string input, output;
    double shift = 0.0;
    // An option consumes the next argument as its value, so "--shift -3" works although -3 starts
    // with a dash. An option left without a value, a second input or an unknown option falls
    // through to the usage error.
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-o" && i + 1 < argc) {
            output = argv[++i];
        } else if (arg == "--shift" && i + 1 < argc) {
            char* end = nullptr;
            shift = std::strtod(argv[++i], &end);
            // Rejects text with no number, trailing characters such as "3x", and the infinities
            // and NaN that strtod accepts.
            if (end == argv[i] || *end != '\0' || !std::isfinite(shift)) {
                std::fputs(kResynthUsage, stderr);
                return kUsage;
            }
        } else if (input.empty() && !arg.empty() && arg[0] != '-') {
            input = arg;
        } else {
            std::fputs(kResynthUsage, stderr);
            return kUsage;
        }
    }
    if (input.empty() || output.empty()) {
        std::fputs(kResynthUsage, stderr);
        return kUsage;
    }
    try {
        const Take take = readMid(input);
        std::vector<double> times;
        const std::vector<double> f0 = measureF0(take, times);
        // Twelve semitones double the F0: a shift of 12 gives 2, -12 gives 0.5 and the default 0
        // gives 1.
        const std::vector<double> y = resynthesise(take, f0, std::pow(2.0, shift / 12.0));
        StereoAudio audio;
        // The rate after any conversion, so a 96 kHz take is written at 48 kHz.
        audio.sampleRate = static_cast<uint32_t>(take.fs);
        audio.samples.resize(2 * y.size());
        for (size_t i = 0; i < y.size(); ++i)
            audio.samples[2 * i] = audio.samples[2 * i + 1] = static_cast<float>(y[i]);
        writeStereoWav(output, audio, 1.0f);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return kFailed;
    }
    return kOk;
}

}  // namespace orv
