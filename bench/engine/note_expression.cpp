// How each note's own expression sounds: the vibrato and drift it keeps, its
// gain and its formant shift, measured on the output with our own estimators
// (YIN for pitch, RMS for level, a wideband spectral envelope and harmonic
// peaks for formants) against the render without the edit, and what the
// edit changes in the other notes.
//
//   note_expression                 the synthetic takes of the engine tests
//   note_expression FILE.wav ...    the three longest notes of each recording
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bench_takes.h"
#include "engine/job.h"
#include "engine/take_session.h"
#include "engine/testing/engine_jobs.h"
#include "expression_measures.h"
#include "yin.h"

namespace orv {
namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kInside = 0.06;  // s left out at each end of a note

struct Heard {
    std::vector<double> mono;
    std::vector<double> f0;  // YIN, Hz per 5 ms frame
};

Heard hear(const StereoAudio& audio)
{
    Heard heard;
    heard.mono = midOf(audio);
    heard.f0 = yinTrack(heard.mono, static_cast<int>(audio.sampleRate),
                        heard.mono.size() * kFramesPerSecond / audio.sampleRate);
    return heard;
}

struct Span {
    size_t firstFrame = 0, endFrame = 0;    // 5 ms frames
    size_t firstSample = 0, endSample = 0;  // samples
};

Span insideOf(const ResultNote& note, int fs)
{
    const double from = note.start + kInside, to = note.end - kInside;
    return {static_cast<size_t>(from * kFramesPerSecond), static_cast<size_t>(to * kFramesPerSecond),
            static_cast<size_t>(from * fs), static_cast<size_t>(to * fs)};
}

// Fast movement and slow wander of a note: RMS (semitones) of the YIN notes
// around their mean over +-90 ms, and of that mean around the note's median.
std::pair<double, double> movement(const std::vector<double>& f0, const Span& span)
{
    std::vector<double> notes;
    for (size_t k = span.firstFrame; k < span.endFrame && k < f0.size(); ++k)
        notes.push_back(f0[k] > 0.0 ? noteNumber(f0[k]) : NAN);
    const std::optional<double> median = medianNote(f0, span.firstFrame, span.endFrame);
    double fast = 0.0, slow = 0.0;
    size_t count = 0;
    for (size_t u = 18; u + 18 < notes.size(); ++u) {
        double sum = 0.0;
        size_t voiced = 0;
        for (size_t w = u - 18; w <= u + 18; ++w)
            if (!std::isnan(notes[w])) {
                sum += notes[w];
                ++voiced;
            }
        if (std::isnan(notes[u]) || voiced < 30 || !median)
            continue;
        const double mean = sum / static_cast<double>(voiced);
        fast += (notes[u] - mean) * (notes[u] - mean);
        slow += (mean - *median) * (mean - *median);
        ++count;
    }
    if (count == 0)
        return {NAN, NAN};
    return {std::sqrt(fast / static_cast<double>(count)), std::sqrt(slow / static_cast<double>(count))};
}

// Shift (semitones) of b's spectral envelope against a's over samples
// from..to-1 at fs Hz: wideband (6 ms Hann) power at 1/96-octave steps from
// 250 Hz to 5 kHz, averaged over the span, whose log best correlates at that
// shift along log frequency.
double envelopeShift(const std::vector<double>& a, const std::vector<double>& b, size_t from, size_t to, int fs)
{
    const size_t window = static_cast<size_t>(0.006 * fs);
    const size_t points = static_cast<size_t>(96.0 * std::log2(5000.0 / 250.0));
    std::vector<double> cosines(points * window), sines(points * window);
    for (size_t i = 0; i < points; ++i) {
        const double hz = 250.0 * std::exp2(static_cast<double>(i) / 96.0);
        for (size_t j = 0; j < window; ++j) {
            const double w = 0.5 - 0.5 * std::cos(kTwoPi * static_cast<double>(j) / static_cast<double>(window));
            cosines[i * window + j] = w * std::cos(kTwoPi * hz * static_cast<double>(j) / fs);
            sines[i * window + j] = w * std::sin(kTwoPi * hz * static_cast<double>(j) / fs);
        }
    }
    auto logEnvelope = [&](const std::vector<double>& x) {
        std::vector<double> power(points, 0.0);
        for (size_t start = from; start + window <= to; start += window / 2) {
            for (size_t i = 0; i < points; ++i) {
                double re = 0.0, im = 0.0;
                for (size_t j = 0; j < window; ++j) {
                    re += cosines[i * window + j] * x[start + j];
                    im += sines[i * window + j] * x[start + j];
                }
                power[i] += re * re + im * im;
            }
        }
        for (double& p : power)
            p = std::log(p + 1e-30);
        return power;
    };
    const std::vector<double> ea = logEnvelope(a), eb = logEnvelope(b);
    auto correlation = [&](long lag) {
        double sa = 0.0, sb = 0.0, saa = 0.0, sbb = 0.0, sab = 0.0, count = 0.0;
        for (long i = 0; i < static_cast<long>(points); ++i) {
            const long j = i + lag;
            if (j < 0 || j >= static_cast<long>(points))
                continue;
            const double x = ea[static_cast<size_t>(i)], y = eb[static_cast<size_t>(j)];
            sa += x, sb += y, saa += x * x, sbb += y * y, sab += x * y, count += 1.0;
        }
        const double cov = sab - sa * sb / count;
        return cov / std::sqrt((saa - sa * sa / count) * (sbb - sb * sb / count));
    };
    long best = 0;
    for (long lag = -96; lag <= 96; ++lag)
        if (correlation(lag) > correlation(best))
            best = lag;
    const double l = correlation(best - 1), c = correlation(best), r = correlation(best + 1);
    const double curvature = l - 2.0 * c + r;
    const double refine = curvature < 0.0 ? std::clamp(0.5 * (l - r) / curvature, -0.5, 0.5) : 0.0;
    return (static_cast<double>(best) + refine) / 8.0;
}

// What an edit of one note changed in the others: the largest change of a
// note's median pitch (cents) and of its level (dB) against the plain render.
std::pair<double, double> othersChange(const Heard& run, const Heard& plain, const std::vector<ResultNote>& notes,
                                       size_t edited, int fs)
{
    double cents = 0.0, db = 0.0;
    for (size_t i = 0; i < notes.size(); ++i) {
        if (i == edited || notes[i].end - notes[i].start < 2.0 * kInside + 0.05)
            continue;
        const Span span = insideOf(notes[i], fs);
        const std::optional<double> a = medianNote(run.f0, span.firstFrame, span.endFrame);
        const std::optional<double> b = medianNote(plain.f0, span.firstFrame, span.endFrame);
        if (a && b)
            cents = std::max(cents, std::fabs(*a - *b) * 100.0);
        db = std::max(db, std::fabs(levelDb(run.mono, span.firstSample, span.endSample) -
                                    levelDb(plain.mono, span.firstSample, span.endSample)));
    }
    return {cents, db};
}

NoteEdits shapeNote(const ResultNote& note, std::optional<double> NoteExpression::*field, double value)
{
    NoteEdit edit{note.start, note.end, std::nullopt};
    edit.keepsAutomaticTarget = true;
    edit.expression.*field = value;
    NoteEdits edits;
    edits.notes = {edit};
    return edits;
}

// Every control on note `index` of the analysed take; steady: the take's
// notes hold still, so harmonic peaks give the formants too.
void measureNote(const TakeAnalysis& analysis, const EngineResult& analysed, const Heard& sung, size_t index,
                 bool steady)
{
    const int fs = analysis.fs;
    const ResultNote& note = analysed.notes[index];
    const Span span = insideOf(note, fs);
    const Heard plain = hear(analysed.correctedAudio);
    std::printf("  note %zu, %.2f..%.2f s, sung %.2f\n", index, note.start, note.end, note.sung);
    auto render = [&](std::optional<double> NoteExpression::*field, double value) {
        return hear(testing::renderAgain(analysis, shapeNote(note, field, value), analysed)
                        .result.correctedAudio);
    };
    auto others = [&](const Heard& run) {
        const auto [cents, db] = othersChange(run, plain, analysed.notes, index, fs);
        std::printf("   others: pitch %.2f cents, level %.3f dB\n", cents, db);
    };

    // A share of movement too small to hear (below 3 cents RMS) means nothing.
    constexpr double kAudible = 0.03;
    const auto [sungFast, sungSlow] = movement(sung.f0, span);
    const auto [plainFast, plainSlow] = movement(plain.f0, span);
    std::printf("    sung: vibrato %.1f, drift %.1f cents RMS", 100.0 * sungFast, 100.0 * sungSlow);
    if (sungFast >= kAudible && sungSlow >= kAudible)
        std::printf("; the knobs keep %.0f %% and %.0f %%", 100.0 * plainFast / sungFast, 100.0 * plainSlow / sungSlow);
    std::printf("\n");
    for (double kept : {0.0, 50.0, 100.0, 200.0}) {
        if (!(sungFast >= kAudible))
            break;
        const Heard run = render(&NoteExpression::vibrato, kept);
        const double fast = movement(run.f0, span).first;
        std::printf("    vibrato %3.0f %%: kept %5.1f %% of the sung (%4.1f cents RMS)", kept, 100.0 * fast / sungFast,
                    100.0 * fast);
        others(run);
    }
    for (double kept : {0.0, 50.0, 100.0, 200.0}) {
        if (!(sungSlow >= kAudible))
            break;
        const Heard run = render(&NoteExpression::drift, kept);
        const double slow = movement(run.f0, span).second;
        std::printf("    drift   %3.0f %%: kept %5.1f %% of the sung (%4.1f cents RMS)", kept, 100.0 * slow / sungSlow,
                    100.0 * slow);
        others(run);
    }
    for (double gain : {-24.0, -6.0, 6.0, 12.0}) {
        const Heard run = render(&NoteExpression::gain, gain);
        std::printf("    gain %+5.1f dB: note %+6.2f dB",
                    gain, levelDb(run.mono, span.firstSample, span.endSample) -
                              levelDb(plain.mono, span.firstSample, span.endSample));
        others(run);
    }
    for (double semitones : {-3.0, 3.0, 6.0}) {
        const Heard run = render(&NoteExpression::formant, semitones);
        const double cents = 100.0 * (medianNote(run.f0, span.firstFrame, span.endFrame).value_or(NAN) -
                                      medianNote(plain.f0, span.firstFrame, span.endFrame).value_or(NAN));
        std::printf("    formant %+4.1f st: envelope %+5.2f st", semitones,
                    envelopeShift(plain.mono, run.mono, span.firstSample, span.endSample, fs));
        if (steady) {
            const double f0 = noteFrequency(*medianNote(plain.f0, span.firstFrame, span.endFrame));
            const double ratio = std::exp2(semitones / 12.0);
            for (double formant : {700.0, 1200.0}) {
                const double before =
                    formantPeak(plain.mono, span.firstSample, span.endSample, fs, f0, 0.8 * formant, 1.2 * formant);
                const double after = formantPeak(run.mono, span.firstSample, span.endSample, fs, f0,
                                                 0.8 * formant * ratio, 1.2 * formant * ratio);
                std::printf(", %.0f Hz x%.3f (asked %.3f)", formant, after / before, ratio);
            }
        }
        std::printf(", pitch %+.2f cents", cents);
        others(run);
    }
}

void measureTake(const char* name, StereoAudio take, const EngineOptions& options, std::vector<size_t> notes,
                 bool steady)
{
    const Heard sung = hear(take);
    TakeAnalysis analysis;
    const EngineResult analysed =
        testing::correctTake(std::move(take), options, NoteEdits{}, worldLibraryCalls(), nullptr, nullptr, nullptr,
                             &analysis);
    std::printf("%s: %zu notes\n", name, analysed.notes.size());
    if (notes.empty()) {
        // The three longest notes.
        std::vector<size_t> order(analysed.notes.size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            return analysed.notes[a].end - analysed.notes[a].start > analysed.notes[b].end - analysed.notes[b].start;
        });
        order.resize(std::min<size_t>(3, order.size()));
        notes = order;
    }
    for (const size_t i : notes)
        if (i < analysed.notes.size())
            measureNote(analysis, analysed, sung, i, steady);
}

}  // namespace
}  // namespace orv

int main(int argc, char** argv)
{
    using namespace orv;
    if (argc > 1) {
        EngineOptions options;  // the plug-in's defaults
        for (int i = 1; i < argc; ++i)
            measureTake(argv[i], loadTakeAtEngineRate(argv[i]), options, {}, false);
        return 0;
    }
    // As the engine tests set them: full correction to A minor keeping half
    // the singer's movement, cleaning off.
    EngineOptions options;
    options.tunePercent = 100.0;
    options.naturalPercent = 50.0;
    options.autoKey = false;
    options.tonic = 9;
    options.scale = 2;
    options.cleanOn = false;
    const int fs = 16000;
    measureTake("vibrato 0.4 st", sungNotesTake({{45.0, 0.4, 0.0}, {48.0, 0.4, 0.0}, {47.0, 0.4, 0.0}}, fs), options,
                {1}, false);
    measureTake("drift 0.8 st", sungNotesTake({{45.0, 0.0, 0.0}, {48.0, 0.0, 0.8 / kSungNoteSeconds}, {47.0, 0.0, 0.0}}, fs),
                options, {1}, false);
    measureTake("steady", sungNotesTake({{45.0, 0.0, 0.0}, {47.0, 0.0, 0.0}, {48.0, 0.0, 0.0}}, fs), options, {1},
                true);
    return 0;
}
