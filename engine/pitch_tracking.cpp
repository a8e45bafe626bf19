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
        voice.mid[i] = static_cast<float>(mid);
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

F0Track measureF0(const WorldCalls& world, const double* x, size_t n, int fs, const VocoderRun& run)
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
    world.harvest(x, length, fs, &option, times.data(), track.f0.data(), run);
    return track;
}

F0Track measureF0(const WorldCalls& world, const float* x, size_t n, int fs, const VocoderRun& run)
{
    const std::vector<double> samples(x, x + n);
    return measureF0(world, samples.data(), n, fs, run);
}

void checkEnoughVoice(const F0Track& track)
{
    const size_t voiced = static_cast<size_t>(
        std::count_if(track.f0.begin(), track.f0.end(), [](double f) { return isVoiced(f); }));
    if (voiced < track.frameCount() / 30)
        throw std::runtime_error(kMessageNotEnoughVoice);
}

namespace {

constexpr double kLargestFrameStep = 0.65;  // semitones between neighbouring frames
constexpr size_t kLevelHalfWindow = 18;     // frames (+-90 ms): about one vibrato cycle
constexpr double kNoteChange = 0.4;         // semitones between a segment's centre and a new level
constexpr size_t kShortestNote = 16;        // frames a segment holds before it may end at a new level
constexpr double kFarthestFromCentre = 1.15;  // semitones a frame may stray from the centre
constexpr size_t kCentreFrames = 100;
constexpr size_t kGlideTrim = 8;            // frames at each end left out of a segment's median       // frames (500 ms) of recent level that make a segment's centre

// Median of notes[lo..hi) (a scratch copy; the input stays in order).
double medianOf(const std::vector<double>& notes, size_t lo, size_t hi, std::vector<double>* scratch)
{
    scratch->assign(notes.begin() + static_cast<std::ptrdiff_t>(lo),
                    notes.begin() + static_cast<std::ptrdiff_t>(hi));
    const auto middle = scratch->begin() + static_cast<std::ptrdiff_t>(scratch->size() / 2);
    std::nth_element(scratch->begin(), middle, scratch->end());
    return *middle;
}

// The frame in lo..hi where the level, moving in direction (+1 up, -1 down),
// crosses halfway: the one that leaves the fewest frames on the wrong side, so
// that vibrato wobbling around halfway does not move it.
size_t halfwayCrossing(const std::vector<double>& level, size_t begin, size_t lo, size_t hi,
                       double halfway, double direction)
{
    // Cost of a cut at lo: every frame lo..hi already past halfway is misplaced.
    long wrong = 0;
    for (size_t f = lo; f <= hi; ++f)
        wrong += (level[f - begin] - halfway) * direction > 0.0 ? 0 : 1;
    long best = wrong;
    size_t boundary = lo;
    for (size_t f = lo; f < hi; ++f) {
        wrong += (level[f - begin] - halfway) * direction > 0.0 ? 1 : -1;
        if (wrong < best) {
            best = wrong;
            boundary = f + 1;
        }
    }
    return boundary;
}

NoteSegment makeSegment(const std::vector<double>& notes, size_t first, size_t last)
{
    NoteSegment segment;
    segment.first = first;
    segment.last = last;
    segment.notes.assign(notes.begin() + static_cast<std::ptrdiff_t>(first),
                         notes.begin() + static_cast<std::ptrdiff_t>(last) + 1);
    // A segment starts and ends with half of the glide that joins it to its
    // neighbours; its centre is taken from the frames between.
    const size_t trim = std::min(kGlideTrim, segment.length() / 8);
    std::vector<double> scratch;
    segment.medianNote = medianOf(notes, first + trim, last + 1 - trim, &scratch);
    return segment;
}

// Two views of a run's pitch over about one vibrato cycle, frame by frame:
// the running median keeps a step's edge sharp (a staircase stays a
// staircase), the running mean cancels most of the vibrato around it. Near
// the run's ends the window keeps its length and shifts inwards.
struct RunLevels {
    std::vector<double> median;
    std::vector<double> mean;
};

RunLevels runLevels(const std::vector<double>& notes, size_t begin, size_t end)
{
    const size_t frames = end - begin;
    const size_t width = std::min(2 * kLevelHalfWindow + 1, frames);
    RunLevels levels;
    levels.median.resize(frames);
    levels.mean.resize(frames);
    std::vector<double> scratch;
    double sum = 0.0;
    size_t summedFrom = begin, summedTo = begin;  // notes[summedFrom..summedTo) are in sum
    for (size_t k = begin; k < end; ++k) {
        const size_t centred = k >= begin + kLevelHalfWindow ? k - kLevelHalfWindow : begin;
        const size_t lo = std::min(centred, end - width);
        while (summedTo < lo + width)
            sum += notes[summedTo++];
        while (summedFrom < lo)
            sum -= notes[summedFrom++];
        levels.mean[k - begin] = sum / static_cast<double>(width);
        levels.median[k - begin] = medianOf(notes, lo, lo + width, &scratch);
    }
    return levels;
}

// Cuts the run of frames begin..end-1 (usable, no jump between neighbours)
// where its pitch settles on another note. A segment ends when the median
// level leaves the segment's recent centre (the mean median level of its last
// kCentreFrames frames, so slow drift moves the centre along) by more than
// kNoteChange towards a level still there half a window later; the cut goes
// where the mean level crosses halfway between the two. A glide that never
// settles is cut where a frame strays more than kFarthestFromCentre from the
// centre (vibrato stays well within). A segment shorter
// than kShortestNote (a scoop or the start of a glide) is not cut off: its
// centre restarts at the new level instead.
void segmentRun(const std::vector<double>& notes, size_t begin, size_t end,
                std::vector<NoteSegment>* segments)
{
    const RunLevels levels = runLevels(notes, begin, end);
    auto medianAt = [&](size_t k) { return levels.median[k - begin]; };
    std::vector<double> prefix(end - begin + 1, 0.0);  // of the median level
    for (size_t k = begin; k < end; ++k)
        prefix[k - begin + 1] = prefix[k - begin] + medianAt(k);

    size_t first = begin;        // first frame of the open segment
    size_t centreStart = begin;  // first frame the open segment's centre may use
    for (size_t k = begin + 1; k < end; ++k) {
        if (k <= centreStart)
            continue;
        const size_t from = std::max(centreStart, k >= kCentreFrames ? k - kCentreFrames : 0);
        const double centre =
            (prefix[k - begin] - prefix[from - begin]) / static_cast<double>(k - from);
        const double direction = medianAt(k) > centre ? 1.0 : -1.0;
        const size_t ahead = std::min(k + kLevelHalfWindow, end - 1);
        const bool leaves = (medianAt(k) - centre) * direction > kNoteChange;
        const bool stays = (medianAt(ahead) - centre) * direction > kNoteChange;
        size_t boundary = k;
        if (leaves && stays) {
            const size_t searchFrom =
                std::max(centreStart + 1, k >= kLevelHalfWindow ? k - kLevelHalfWindow : 0);
            boundary = halfwayCrossing(levels.mean, begin, searchFrom, ahead,
                                       0.5 * (centre + medianAt(ahead)), direction);
            // The new centre starts where the new level was found settled.
            centreStart = ahead;
        } else if (std::fabs(notes[k] - centre) > kFarthestFromCentre) {
            // A glide that never settles still leaves the note.
            centreStart = k;
        } else {
            continue;
        }
        if (boundary - first >= kShortestNote) {
            segments->push_back(makeSegment(notes, first, boundary - 1));
            first = boundary;
        }
        k = centreStart;
    }
    segments->push_back(makeSegment(notes, first, end - 1));
}

}  // namespace

std::vector<NoteSegment> segmentNotes(const F0Track& track)
{
    const size_t frames = track.frameCount();
    std::vector<double> notes(frames, 0.0);
    for (size_t k = 0; k < frames; ++k)
        notes[k] = isUsable(track.f0[k]) ? noteNumber(track.f0[k]) : 0.0;

    std::vector<NoteSegment> segments;
    size_t i = 0;
    while (i < frames) {
        if (!isUsable(track.f0[i])) {
            ++i;
            continue;
        }
        size_t j = i + 1;
        while (j < frames && isUsable(track.f0[j]) &&
               std::fabs(notes[j] - notes[j - 1]) <= kLargestFrameStep)
            ++j;
        segmentRun(notes, i, j, &segments);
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
