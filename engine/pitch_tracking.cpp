#include "engine/pitch_tracking.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "engine/job.h"

namespace orv {

double noteNumber(double hz) { return 12.0 * std::log2(hz / 440.0) + 69.0; }

double noteFrequency(double note) { return 440.0 * std::pow(2.0, (note - 69.0) / 12.0); }

int pitchClassOfNote(double note)
{
    const long rounded = std::lround(note);
    return static_cast<int>(((rounded % 12) + 12) % 12);
}

VoicePresence checkVoicePresence(const StereoAudio& take)
{
    const size_t n = take.frameCount();
    VoicePresence voice;
    voice.mid.resize(n);
    double sideEnergy = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const float l = take.samples[2 * i];
        const float r = take.samples[2 * i + 1];
        const float sum = l + r;
        const float difference = l - r;
        const double mid = static_cast<double>(sum) * 0.5;
        const double side = static_cast<double>(difference) * 0.5;
        voice.mid[i] = mid;
        voice.midEnergy += mid * mid;
        sideEnergy += side * side;
    }
    // An empty take carries no voice either.
    if (n == 0 || !(voice.midEnergy / static_cast<double>(n) >= 1e-10))
        throw std::runtime_error(kMessageNoVoice);
    if (sideEnergy > 0.25 * voice.midEnergy)
        throw std::runtime_error(kMessageNotCentred);
    return voice;
}

F0Track measureF0(const WorldCalls& world, const double* x, size_t n, int fs)
{
    HarvestOption option;
    InitializeHarvestOption(&option);
    option.f0_floor = kLowestUsableHz;
    option.f0_ceil = kHighestUsableHz;
    option.frame_period = kFramePeriodMs;
    const int length = static_cast<int>(n);
    const int frames = GetSamplesForHarvest(fs, length, kFramePeriodMs);
    F0Track track;
    track.f0.assign(static_cast<size_t>(std::max(frames, 0)), 0.0);
    if (frames <= 0 || n == 0)
        return track;
    std::vector<double> times(track.f0.size(), 0.0);
    world.harvest(x, length, fs, &option, times.data(), track.f0.data());
    return track;
}

void checkEnoughVoice(const F0Track& track)
{
    const size_t voiced = static_cast<size_t>(
        std::count_if(track.f0.begin(), track.f0.end(), [](double f) { return isVoiced(f); }));
    if (voiced < track.frameCount() / 30)
        throw std::runtime_error(kMessageNotEnoughVoice);
}

std::vector<NoteSegment> segmentNotes(const F0Track& track)
{
    const size_t frames = track.frameCount();
    std::vector<NoteSegment> segments;
    size_t i = 0;
    while (i < frames) {
        if (!isUsable(track.f0[i])) {
            ++i;
            continue;
        }
        NoteSegment segment;
        segment.first = i;
        segment.notes.push_back(noteNumber(track.f0[i]));
        size_t j = i + 1;
        while (j < frames && isUsable(track.f0[j])) {
            const double note = noteNumber(track.f0[j]);
            const double previous = segment.notes[j - 1 - i];
            const double halfway = segment.notes[(j - i) / 2];
            if (std::fabs(note - previous) > 0.65 || std::fabs(note - halfway) > 1.15)
                break;
            segment.notes.push_back(note);
            ++j;
        }
        segment.last = j - 1;
        std::vector<double> sorted = segment.notes;
        const size_t rank = sorted.size() / 2;
        std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(rank),
                         sorted.end());
        segment.medianNote = sorted[rank];
        segments.push_back(std::move(segment));
        i = j;
    }
    return segments;
}

double localVoicedFractionOfFrame(const F0Track& track, size_t k)
{
    const size_t frames = track.frameCount();
    if (frames == 0)
        return 0.0;
    const size_t lo = k >= 3 ? k - 3 : 0;
    const size_t hi = std::min(k + 3, frames - 1);
    int voiced = 0;
    for (size_t f = lo; f <= hi; ++f)
        voiced += isVoiced(track.f0[f]) ? 1 : 0;
    return voiced / 7.0;
}

double localVoicedFraction(const F0Track& track, size_t s, int fs)
{
    return localVoicedFractionOfFrame(
        track, frameOfSample(s, static_cast<uint32_t>(fs), track.frameCount()));
}

}  // namespace orv
