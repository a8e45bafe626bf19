// Do edited notes land where they were sent? Each recording is analysed with
// the default settings, its three longest notes are moved (+2, -1 and +0.5
// semitones from their automatic targets) and the take is rendered again;
// an independent tracker (YIN) measures each moved note in the render and in
// the full job with the same edits, and the two outputs are compared. Then
// each note is moved alone, to tell how much voice one edit renders again.
//
//   edit_accuracy FILE.wav ...
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "audio_files/wav_read.h"
#include "engine/job.h"
#include "engine/take_session.h"
#include "engine/testing/engine_jobs.h"
#include "yin.h"

namespace orv {
namespace {

// Median YIN note (MIDI) of the output over start..end s, leaving 50 ms at
// each end; 0 when fewer than ten frames are voiced.
double heardNote(const StereoAudio& output, double start, double end)
{
    std::vector<double> mono(output.frameCount());
    for (size_t i = 0; i < mono.size(); ++i)
        mono[i] = 0.5 * (static_cast<double>(output.samples[2 * i]) + output.samples[2 * i + 1]);
    const int fs = static_cast<int>(output.sampleRate);
    const std::vector<double> yin = yinTrack(mono, fs, mono.size() * kFramesPerSecond / output.sampleRate);
    std::vector<double> notes;
    for (size_t k = static_cast<size_t>((start + 0.05) * kFramesPerSecond);
         k < static_cast<size_t>((end - 0.05) * kFramesPerSecond) && k < yin.size(); ++k)
        if (yin[k] > 0.0)
            notes.push_back(noteNumber(yin[k]));
    if (notes.size() < 10)
        return 0.0;
    std::nth_element(notes.begin(), notes.begin() + static_cast<std::ptrdiff_t>(notes.size() / 2), notes.end());
    return notes[notes.size() / 2];
}

int evaluate(const std::string& path)
{
    StereoAudio take = loadTakeAtEngineRate(path);
    EngineOptions options;
    options.threads = 1;
    TakeAnalysis analysis;
    const EngineResult analysed =
        testing::correctTake(take, options, NoteEdits{}, worldLibraryCalls(), nullptr, nullptr, nullptr, &analysis);

    std::vector<ResultNote> longest = analysed.notes;
    std::sort(longest.begin(), longest.end(),
              [](const ResultNote& a, const ResultNote& b) { return a.end - a.start > b.end - b.start; });
    longest.resize(std::min<size_t>(3, longest.size()));
    const double moves[] = {2.0, -1.0, 0.5};
    NoteEdits edits;
    for (size_t i = 0; i < longest.size(); ++i) {
        const ResultNote& note = longest[i];
        const double from = note.target ? *note.target : std::round(note.sung);
        edits.notes.push_back({note.start, note.end, from + moves[i]});
    }

    EngineJobStats renderStats, fullStats;
    const EngineResult rendered =
        testing::renderAgain(analysis, edits, analysed, worldLibraryCalls(), nullptr, nullptr, &renderStats).result;
    const EngineResult full =
        testing::correctTake(take, options, edits, worldLibraryCalls(), nullptr, nullptr, &fullStats);

    double largest = 0.0;
    for (size_t i = 0; i < rendered.correctedAudio.samples.size(); ++i)
        largest = std::max(largest, std::fabs(rendered.correctedAudio.samples[i] / renderStats.outputGain -
                                              full.correctedAudio.samples[i] / fullStats.outputGain));
    std::printf("%s: %zu of %zu blocks rendered again; render against full job: largest sample difference "
                "before gain %.3g, gains %.6f and %.6f\n",
                path.c_str(), renderStats.blockCount, analysis.blocks.size(), largest, renderStats.outputGain,
                fullStats.outputGain);
    for (const NoteEdit& edit : edits.notes) {
        const double inRender = heardNote(rendered.correctedAudio, edit.start, edit.end);
        const double inFull = heardNote(full.correctedAudio, edit.start, edit.end);
        if (inRender == 0.0 || inFull == 0.0) {
            std::printf("  note %6.3f..%6.3f s to %6.2f: too short or unvoiced for the tracker\n", edit.start,
                        edit.end, *edit.target);
            continue;
        }
        std::printf("  note %6.3f..%6.3f s to %6.2f: heard %+6.1f cents off in the render, %+6.1f in the full job\n",
                    edit.start, edit.end, *edit.target, (inRender - *edit.target) * 100.0,
                    (inFull - *edit.target) * 100.0);
    }
    // Each note moved alone, up a semitone, from the analysis.
    std::vector<double> renderedSeconds, noteSeconds;
    for (const ResultNote& note : analysed.notes) {
        NoteEdits one;
        one.notes.push_back({note.start, note.end, (note.target ? *note.target : std::round(note.sung)) + 1.0});
        const EngineOutcome outcome = testing::renderAgain(analysis, one, analysed);
        double samples = 0.0;
        for (const JoinedSpan& span : outcome.revision.voiceSpans)
            samples += static_cast<double>(span.samples.size());
        renderedSeconds.push_back(samples / take.sampleRate);
        noteSeconds.push_back(note.end - note.start);
    }
    if (!renderedSeconds.empty()) {
        auto median = [](std::vector<double> v) {
            std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
            return v[v.size() / 2];
        };
        std::printf("  each of its %zu notes moved alone: voice rendered again median %.2f s, longest %.2f s "
                    "(notes median %.2f s)\n",
                    renderedSeconds.size(), median(renderedSeconds),
                    *std::max_element(renderedSeconds.begin(), renderedSeconds.end()), median(noteSeconds));
    }
    return 0;
}

}  // namespace
}  // namespace orv

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "uso: edit_accuracy ARCHIVO.wav ...\n");
        return 2;
    }
    for (int i = 1; i < argc; ++i) {
        try {
            orv::evaluate(argv[i]);
        } catch (const std::exception& e) {
            std::printf("%s: %s\n", argv[i], e.what());
        }
    }
    return 0;
}
