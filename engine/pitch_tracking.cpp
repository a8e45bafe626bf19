#include "engine/pitch_tracking.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "audio_files/large_buffers.h"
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
    reserveLarge(voice.mid, n);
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

F0Track measureF0(const WorldCalls& world, const float* x, size_t n, int fs, const VocoderRun& run)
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

F0Track measureTakePitch(const WorldCalls& world, const float* x, size_t n, int fs, const VocoderRun& run)
{
    F0Track track = measureF0(world, x, n, fs, run);
    track.levelDb = frameLevels(x, n, fs, track.frameCount());
    tidyF0Track(&track);
    return track;
}

std::vector<double> frameLevels(const float* x, size_t n, int fs, size_t frames)
{
    // Prefix sums of squares make every frame's window one subtraction.
    // Window starts and ends only move forwards, so two running sums give
    // the prefix at each of them without a table as long as the take.
    struct RunningEnergy {
        const float* x;
        size_t at = 0;
        double sum = 0.0;
        double upTo(size_t i)
        {
            for (; at < i; ++at) {
                const double v = x[at];
                sum = sum + v * v;
            }
            return sum;
        }
    };
    RunningEnergy start{x}, end{x};
    const uint64_t rate = static_cast<uint64_t>(fs);
    const size_t half = static_cast<size_t>(fs / 100);  // 10 ms
    std::vector<double> levels(frames, kSilentLevelDb);
    for (size_t k = 0; k < frames; ++k) {
        const size_t centre = static_cast<size_t>(k * rate / kFramesPerSecond);
        const size_t lo = std::min(n, centre >= half ? centre - half : 0);
        const size_t hi = std::min(n, centre + half);
        if (hi <= lo)
            continue;
        const double meanSquare = (end.upTo(hi) - start.upTo(lo)) / static_cast<double>(hi - lo);
        if (meanSquare > 1e-12)
            levels[k] = 10.0 * std::log10(meanSquare);
    }
    return levels;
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
constexpr double kFarthestFromCentre = 1.15;  // semitones a frame may stray from the centre
constexpr size_t kCentreFrames = 100;       // frames (500 ms) of recent level that make a segment's centre
constexpr size_t kGlideTrim = 8;            // frames at each end left out of a segment's median

constexpr size_t kLongestOctaveSlip = 10;   // frames
constexpr size_t kOctaveReachFrames = 25;   // frames each side of the pitch an octave slip is told from
constexpr size_t kShortestVoicing = 6;      // frames (30 ms) of voicing heard as pitch
constexpr size_t kLongestBlip = 50;         // frames (250 ms) of a voiced blip in a breath
constexpr double kBlipBelowVoice = 20.0;    // dB under the take's voice of a blip's loudest frame
constexpr double kVoicePercentile = 0.9;    // of the voiced frames' levels: the take's voice
constexpr double kFarFromRange = 18.0;      // semitones from the take's median pitch of fry or a squeak

constexpr double kArrived = 0.5;            // semitones from a note's centre where a glide has arrived
constexpr size_t kSteadyFrames = 8;         // frames (40 ms) within kArrived of its centre a note holds

constexpr size_t kOnsetReach = 30;          // frames (150 ms) of a note's start its onset is found in
constexpr double kOnsetBelowPeak = 4.0;     // dB under the loudest of those frames where the note is heard
constexpr double kEndBelowPeak = 15.0;      // dB under the note's loudest frame where its sound has ended

constexpr double kSyllableDip = 10.0;       // dB a level dip between two syllables falls
constexpr size_t kDipReach = 30;            // frames (150 ms) each side the dip is measured against
constexpr size_t kDipFlank = 4;             // frames each side a dip's lowest frame is lowest over

// Median of notes[lo..hi) (a scratch copy; the input stays in order).
double medianOf(const std::vector<double>& notes, size_t lo, size_t hi, std::vector<double>* scratch)
{
    scratch->assign(notes.begin() + static_cast<std::ptrdiff_t>(lo),
                    notes.begin() + static_cast<std::ptrdiff_t>(hi));
    const auto middle = scratch->begin() + static_cast<std::ptrdiff_t>(scratch->size() / 2);
    std::nth_element(scratch->begin(), middle, scratch->end());
    return *middle;
}

// Voiced runs as [first, end) frame ranges.
std::vector<std::pair<size_t, size_t>> voicedRuns(const std::vector<double>& f0)
{
    std::vector<std::pair<size_t, size_t>> runs;
    for (size_t i = 0; i < f0.size();) {
        if (!isVoiced(f0[i])) {
            ++i;
            continue;
        }
        size_t j = i + 1;
        while (j < f0.size() && isVoiced(f0[j]))
            ++j;
        runs.emplace_back(i, j);
        i = j;
    }
    return runs;
}

// Octaves (-1, 0 or +1) the frame at k of a voiced run lies from the median
// pitch of the kOctaveReachFrames frames each side: 9 to 15 semitones away
// counts as an octave.
int octavesFromSurroundings(const std::vector<double>& notes, size_t k, std::vector<double>* scratch)
{
    const size_t lo = k >= kOctaveReachFrames ? k - kOctaveReachFrames : 0;
    const size_t hi = std::min(notes.size(), k + kOctaveReachFrames + 1);
    const double away = notes[k] - medianOf(notes, lo, hi, scratch);
    if (std::fabs(away) < 9.0 || std::fabs(away) > 15.0)
        return 0;
    return away > 0.0 ? 1 : -1;
}

// Moves back by an octave every stretch of at most kLongestOctaveSlip frames
// that lies an octave from the pitch around it.
void mendOctaveSlips(std::vector<double>* f0)
{
    std::vector<double> scratch;
    for (const auto& [begin, end] : voicedRuns(*f0)) {
        std::vector<double> notes(end - begin);
        for (size_t k = begin; k < end; ++k)
            notes[k - begin] = noteNumber((*f0)[k]);
        std::string octaves(notes.size(), '0');  // '-', '0', '+' per frame
        for (size_t k = 0; k < notes.size(); ++k)
            octaves[k] = "-0+"[octavesFromSurroundings(notes, k, &scratch) + 1];
        for (size_t k = 0; k < octaves.size();) {
            const size_t j = std::min(octaves.find_first_not_of(octaves[k], k), octaves.size());
            if (octaves[k] != '0' && j - k <= kLongestOctaveSlip && j - k < notes.size() / 2) {
                const double factor = octaves[k] == '+' ? 0.5 : 2.0;
                for (size_t f = begin + k; f < begin + j; ++f)
                    (*f0)[f] *= factor;
            }
            k = j;
        }
    }
}

// Level (dB) under which kVoicePercentile of the voiced frames lie.
double voiceLevel(const F0Track& track)
{
    std::vector<double> levels;
    for (size_t k = 0; k < track.frameCount(); ++k)
        if (isVoiced(track.f0[k]))
            levels.push_back(track.levelDb[k]);
    if (levels.empty())
        return kSilentLevelDb;
    const auto rank = levels.begin() + static_cast<std::ptrdiff_t>(kVoicePercentile * static_cast<double>(levels.size() - 1));
    std::nth_element(levels.begin(), rank, levels.end());
    return *rank;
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

// A stretch of frames [first, last] and the pitch centre heard in it.
struct Piece {
    size_t first = 0;
    size_t last = 0;
    double centre = 0.0;
    size_t length() const { return last - first + 1; }
};

Piece makePiece(const std::vector<double>& notes, size_t first, size_t last)
{
    Piece piece{first, last, 0.0};
    // A piece starts and ends with half of the glide that joins it to its
    // neighbours; its centre is taken from the frames between.
    const size_t trim = std::min(kGlideTrim, piece.length() / 8);
    std::vector<double> scratch;
    piece.centre = medianOf(notes, first + trim, last + 1 - trim, &scratch);
    return piece;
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
// where its pitch settles on another note. A piece ends when the median
// level leaves the piece's recent centre (the mean median level of its last
// kCentreFrames frames, so slow drift moves the centre along) by more than
// kNoteChange towards a level still there half a window later; the cut goes
// where the mean level crosses halfway between the two. A glide that never
// settles is cut where a frame strays more than kFarthestFromCentre from the
// centre (vibrato stays well within). A piece shorter than kShortestNote (a
// scoop or the start of a glide) is not cut off: its centre restarts at the
// new level instead.
void cutRunAtPitchSteps(const std::vector<double>& notes, size_t begin, size_t end, std::vector<Piece>* pieces)
{
    const RunLevels levels = runLevels(notes, begin, end);
    auto medianAt = [&](size_t k) { return levels.median[k - begin]; };
    std::vector<double> prefix(end - begin + 1, 0.0);  // of the median level
    for (size_t k = begin; k < end; ++k)
        prefix[k - begin + 1] = prefix[k - begin] + medianAt(k);

    size_t first = begin;        // first frame of the open piece
    size_t centreStart = begin;  // first frame the open piece's centre may use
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
            pieces->push_back(makePiece(notes, first, boundary - 1));
            first = boundary;
        }
        k = centreStart;
    }
    pieces->push_back(makePiece(notes, first, end - 1));
}

// Cuts a piece at its deepest level dip between two syllables, again and
// again, while both sides stay notes: a dip counts when its lowest frame is
// the lowest of kDipFlank frames each side and lies kSyllableDip under the
// loudest frame within kDipReach on each side. Vibrato and a crescendo never
// dip that far.
void cutPieceAtLevelDips(const std::vector<double>& notes, const std::vector<double>& level, const Piece& piece,
                         std::vector<Piece>* pieces)
{
    size_t bestFrame = 0;
    double bestDepth = kSyllableDip;
    if (piece.length() >= 2 * kShortestNote) {
        for (size_t k = piece.first + kShortestNote; k + kShortestNote <= piece.last + 1; ++k) {
            const size_t lo = std::max(piece.first, k >= kDipFlank ? k - kDipFlank : 0);
            const size_t hi = std::min(piece.last, k + kDipFlank);
            if (*std::min_element(level.begin() + static_cast<std::ptrdiff_t>(lo),
                                  level.begin() + static_cast<std::ptrdiff_t>(hi) + 1) < level[k])
                continue;
            const size_t before = std::max(piece.first, k >= kDipReach ? k - kDipReach : 0);
            const size_t after = std::min(piece.last, k + kDipReach);
            const double louderBefore = *std::max_element(level.begin() + static_cast<std::ptrdiff_t>(before),
                                                          level.begin() + static_cast<std::ptrdiff_t>(k));
            const double louderAfter = *std::max_element(level.begin() + static_cast<std::ptrdiff_t>(k),
                                                         level.begin() + static_cast<std::ptrdiff_t>(after) + 1);
            const double depth = std::min(louderBefore, louderAfter) - level[k];
            if (depth >= bestDepth) {
                bestDepth = depth;
                bestFrame = k;
            }
        }
    }
    if (bestFrame == 0) {
        pieces->push_back(piece);
        return;
    }
    cutPieceAtLevelDips(notes, level, makePiece(notes, piece.first, bestFrame - 1), pieces);
    cutPieceAtLevelDips(notes, level, makePiece(notes, bestFrame, piece.last), pieces);
}

// Touching pieces whose centres round to the same semitone are one note: a
// slow drift or a wobble in a held note, not a step a listener hears.
std::vector<Piece> joinSameSemitone(const std::vector<double>& notes, const std::vector<Piece>& pieces)
{
    std::vector<Piece> joined;
    for (const Piece& piece : pieces) {
        if (!joined.empty() && joined.back().last + 1 == piece.first &&
            std::lround(joined.back().centre) == std::lround(piece.centre)) {
            joined.back() = makePiece(notes, joined.back().first, piece.last);
            continue;
        }
        joined.push_back(piece);
    }
    return joined;
}

NoteSegment makeSegment(const Piece& piece)
{
    NoteSegment segment;
    segment.first = piece.first;
    segment.last = piece.last;
    segment.medianNote = piece.centre;
    return segment;
}

// A piece heard as a note of its own: long enough, and holding its centre
// for a while (a glide moves through it and never does).
bool isNote(const std::vector<double>& notes, const Piece& piece)
{
    if (piece.length() < kShortestNote)
        return false;
    const size_t steady = static_cast<size_t>(
        std::count_if(notes.begin() + static_cast<std::ptrdiff_t>(piece.first),
                      notes.begin() + static_cast<std::ptrdiff_t>(piece.last) + 1,
                      [&](double note) { return std::fabs(note - piece.centre) <= kArrived; }));
    return steady >= kSteadyFrames;
}

// Notes from pieces in time order: a piece that is no note joins the note it
// leads into through touching pieces (a scoop, a glide), else the note it
// falls from; one that touches no note is dropped. A joined note keeps the
// centre of its own steady part.
std::vector<NoteSegment> joinShortPieces(const std::vector<double>& notes, const std::vector<Piece>& pieces)
{
    const size_t none = pieces.size();
    std::vector<bool> note(pieces.size());
    for (size_t i = 0; i < pieces.size(); ++i)
        note[i] = isNote(notes, pieces[i]);
    std::vector<size_t> owner(pieces.size(), none);
    auto touches = [&](size_t a, size_t b) { return pieces[a].last + 1 == pieces[b].first; };
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (note[i]) {
            owner[i] = i;
            continue;
        }
        for (size_t j = i; j + 1 < pieces.size() && touches(j, j + 1); ++j) {
            if (note[j + 1]) {
                owner[i] = j + 1;
                break;
            }
        }
        if (owner[i] != none)
            continue;
        for (size_t j = i; j > 0 && touches(j - 1, j); --j) {
            if (note[j - 1]) {
                owner[i] = j - 1;
                break;
            }
        }
    }
    // The pieces a note owns follow each other in time.
    std::vector<NoteSegment> segments;
    for (size_t i = 0; i < pieces.size();) {
        if (owner[i] == none) {
            ++i;
            continue;
        }
        Piece joined = pieces[owner[i]];
        joined.first = pieces[i].first;
        size_t j = i;
        while (j + 1 < pieces.size() && owner[j + 1] == owner[i])
            ++j;
        joined.last = pieces[j].last;
        segments.push_back(makeSegment(joined));
        i = j + 1;
    }
    return segments;
}

// Moves a note's start to where its level has risen to within
// kOnsetBelowPeak of the loudest frame of its first kOnsetReach frames (a soft
// voiced lead-in is not yet the note), and its end back to the last frame
// within kEndBelowPeak of its loudest (a fading tail is no longer heard as
// it). A note left shorter than kShortestNote keeps its frames.
void trimToHeardSpan(const std::vector<double>& level, NoteSegment* segment)
{
    auto at = [&](size_t k) { return level.begin() + static_cast<std::ptrdiff_t>(k); };
    const size_t reach = std::min(segment->last, segment->first + kOnsetReach - 1);
    const double onsetLevel = *std::max_element(at(segment->first), at(reach) + 1) - kOnsetBelowPeak;
    size_t first = segment->first;
    while (level[first] < onsetLevel)
        ++first;
    const double endLevel = *std::max_element(at(first), at(segment->last) + 1) - kEndBelowPeak;
    size_t last = segment->last;
    while (level[last] < endLevel)
        --last;
    if (last + 1 - first < kShortestNote)
        return;
    segment->first = first;
    segment->last = last;
}

// Unvoices stretches of at most kLongestBlip frames whose pitch lies
// kFarFromRange or more from the take's median: vocal fry at a note's end, a
// squeak in a breath, not a note of the melody.
void unvoiceFarFromRange(std::vector<double>* f0)
{
    std::vector<double> notes;
    for (double hz : *f0)
        if (isVoiced(hz))
            notes.push_back(noteNumber(hz));
    if (notes.empty())
        return;
    std::vector<double> scratch;
    const double median = medianOf(notes, 0, notes.size(), &scratch);
    auto far = [&](size_t k) { return isVoiced((*f0)[k]) && std::fabs(noteNumber((*f0)[k]) - median) >= kFarFromRange; };
    for (size_t k = 0; k < f0->size();) {
        if (!far(k)) {
            ++k;
            continue;
        }
        size_t j = k + 1;
        while (j < f0->size() && far(j))
            ++j;
        if (j - k <= kLongestBlip)
            std::fill(f0->begin() + static_cast<std::ptrdiff_t>(k), f0->begin() + static_cast<std::ptrdiff_t>(j), 0.0);
        k = j;
    }
}

// Where two notes touch, the glide between them belongs to neither: the
// earlier note ends where its pitch last lies within kArrived of its centre
// on the side of the next note, the later one starts where its pitch first
// comes within kArrived of its own from the side of the previous (vibrato
// on the far side is still the note), each searched over at most
// kOnsetReach frames and never leaving a note shorter than kShortestNote.
void splitGlides(const std::vector<double>& notes, std::vector<NoteSegment>* segments)
{
    for (size_t i = 1; i < segments->size(); ++i) {
        NoteSegment& before = (*segments)[i - 1];
        NoteSegment& after = (*segments)[i];
        if (before.last + 1 != after.first)
            continue;
        const double direction = after.medianNote > before.medianNote ? 1.0 : -1.0;
        auto leftBefore = [&](size_t k) { return (notes[k] - before.medianNote) * direction > kArrived; };
        auto shortOfAfter = [&](size_t k) { return (after.medianNote - notes[k]) * direction > kArrived; };
        size_t first = after.first;
        while (shortOfAfter(first) && first < after.first + kOnsetReach && after.last + 1 - first > kShortestNote)
            ++first;
        size_t last = before.last;
        while (leftBefore(last) && last + kOnsetReach > before.last && last + 1 - before.first > kShortestNote)
            --last;
        if (!shortOfAfter(first))
            after.first = first;
        if (!leftBefore(last))
            before.last = last;
    }
}

}  // namespace

void tidyF0Track(F0Track* track)
{
    mendOctaveSlips(&track->f0);
    unvoiceFarFromRange(&track->f0);
    const bool hasLevels = track->levelDb.size() == track->frameCount();
    const double voice = hasLevels ? voiceLevel(*track) : kSilentLevelDb;
    for (const auto& [begin, end] : voicedRuns(track->f0)) {
        const size_t frames = end - begin;
        bool heard = frames >= kShortestVoicing;
        if (heard && hasLevels && frames <= kLongestBlip)
            heard = *std::max_element(track->levelDb.begin() + static_cast<std::ptrdiff_t>(begin),
                                      track->levelDb.begin() + static_cast<std::ptrdiff_t>(end)) >=
                    voice - kBlipBelowVoice;
        if (!heard)
            std::fill(track->f0.begin() + static_cast<std::ptrdiff_t>(begin),
                      track->f0.begin() + static_cast<std::ptrdiff_t>(end), 0.0);
    }
}

std::vector<NoteSegment> segmentNotes(const F0Track& track)
{
    const size_t frames = track.frameCount();
    std::vector<double> notes(frames, 0.0);
    for (size_t k = 0; k < frames; ++k)
        notes[k] = isUsable(track.f0[k]) ? noteNumber(track.f0[k]) : 0.0;

    std::vector<Piece> pitchPieces;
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
        cutRunAtPitchSteps(notes, i, j, &pitchPieces);
        i = j;
    }
    pitchPieces = joinSameSemitone(notes, pitchPieces);
    std::vector<NoteSegment> segments;
    if (track.levelDb.size() == frames) {
        std::vector<Piece> pieces;
        for (const Piece& piece : pitchPieces)
            cutPieceAtLevelDips(notes, track.levelDb, piece, &pieces);
        segments = joinShortPieces(notes, pieces);
        for (NoteSegment& segment : segments)
            trimToHeardSpan(track.levelDb, &segment);
    } else {
        segments = joinShortPieces(notes, pitchPieces);
    }
    splitGlides(notes, &segments);
    // Each note's frames, once its span is final.
    for (NoteSegment& segment : segments)
        segment.notes.assign(notes.begin() + static_cast<std::ptrdiff_t>(segment.first),
                             notes.begin() + static_cast<std::ptrdiff_t>(segment.last) + 1);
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
