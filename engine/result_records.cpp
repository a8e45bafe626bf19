/*
 * Turns a finished job into the records shown with it: the result's pitch track, plot points
 * comparing it with the take's, one entry per planned note, and a Spanish summary text. The pitch
 * track comes first, since the plot pairs it with the take's track frame by frame. The functions
 * share no state; each works only from its arguments.
 */
#include "engine/result_records.h"

#include <algorithm>
#include <cmath>

#include "audio_files/large_buffers.h"
#include "engine/job.h"

namespace orv {

// Left plus right, not halved, for stereo frames from..to-1. from must not exceed to, because the
// unsigned difference would wrap.
std::vector<float> channelSum(const StereoAudio& audio, size_t from, size_t to)
{
    std::vector<float> sum;
    reserveLarge(sum, to - from);
    for (size_t i = from; i < to; ++i)
        sum.push_back(audio.samples[2 * i] + audio.samples[2 * i + 1]);
    return sum;
}

F0Track measureResultPitch(const WorldCalls& world, const StereoAudio& output, int fs,
                           const F0Track& take, bool processed, const std::atomic<bool>* cancel,
                           unsigned threads)
{
    // Unprocessed output keeps the take's track, which saves a second measurement.
    if (!processed)
        return take;
    const std::vector<float> sum = channelSum(output, 0, output.frameCount());
    F0Track result = measureF0(world, sum.data(), sum.size(), fs, VocoderRun{cancel, threads});
    checkpoint(cancel);
    return result;
}

std::vector<PitchPlotPoint> buildPitchPlotPoints(const F0Track& take, const F0Track& result)
{
    std::vector<PitchPlotPoint> points;
    const size_t frames = std::min(take.frameCount(), result.frameCount());
    // Rounded up so the plot stays within the limit: one frame more than the limit already gives
    // step 2.
    const size_t step = std::max<size_t>((take.frameCount() + kMaxPitchPlotPoints - 1) / kMaxPitchPlotPoints, 1);
    for (size_t i = 0; i < frames; i += step) {
        const double a = take.f0[i];
        const double r = result.f0[i];
        // Both tracks need a usable F0 here, so skipped frames leave gaps in time.
        if (isUsable(a) && isUsable(r))
            points.push_back({static_cast<double>(i) * kFramePeriodSeconds, noteNumber(a), noteNumber(r)});
    }
    return points;
}

std::vector<ResultNote> buildResultNotes(const PitchPlan& plan, const float* mid, size_t n, int fs)
{
    std::vector<ResultNote> notes;
    notes.reserve(plan.segments.size());
    const uint32_t rate = static_cast<uint32_t>(fs);
    for (size_t i = 0; i < plan.segments.size(); ++i) {
        const NoteSegment& segment = plan.segments[i];
        ResultNote note;
        note.start = static_cast<double>(segment.first) * kFramePeriodSeconds;
        // The last frame is included, hence the + 1: frames 10..19 of 5 ms run from 0.05 to 0.10
        // s.
        note.end = static_cast<double>(segment.last + 1) * kFramePeriodSeconds;
        note.sung = segment.medianNote;
        note.target = plan.targets[i].note;
        note.automatic = plan.targets[i].automatic;
        note.edited = plan.targets[i].edited;
        // Samples whose frame lies in the segment.
        const size_t from = std::min<size_t>(n, firstSampleOfFrame(segment.first, rate));
        const size_t to = std::min<size_t>(n, firstSampleOfFrame(segment.last + 1, rate));
        double energy = 0.0;
        for (size_t s = from; s < to; ++s) {
            const double m = mid[s];
            energy += m * m;
        }
        // Empty or silent notes keep the default level, avoiding log10 of zero. That default is
        // also the floor; a mean square of 0.01 gives -20 dB.
        if (to > from && energy > 0.0)
            note.levelDb = std::max(note.levelDb, 10.0 * std::log10(energy / static_cast<double>(to - from)));
        notes.push_back(note);
    }
    return notes;
}

std::string buildSummary(double maxAdjustmentCents, bool rumbleDetected, bool cleaningOn,
                         bool autoKey, double keyConfidence)
{
    std::string summary = "Resultado listo. Ajuste solicitado maximo: ";
    // Truncated, not rounded: 49.9 reads as 49.
    summary += std::to_string(static_cast<long long>(std::trunc(maxAdjustmentCents)));
    summary += " cents. ";
    if (rumbleDetected && cleaningOn)
        summary += "Rumble detectado: filtro suave 40 Hz. ";
    if (autoKey && keyConfidence < 0.15)
        summary += "Tonalidad ambigua: afinacion cromatica prudente; confirma la escala. ";
    summary += "Revisa naturalidad y consonantes antes de exportar.";
    return summary;
}

}  // namespace orv
