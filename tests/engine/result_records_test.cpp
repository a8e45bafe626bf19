/*
 * Checks the records built for a finished result: the thinned pitch curves for the plot and the
 * Spanish summary text. Plot points pair the take's pitch with the result's at the same frame, 5
 * ms apart, and carry notes as MIDI numbers; the summary joins fixed sentences chosen by the flags
 * passed in.
 */
#include "engine/result_records.h"

#include <gtest/gtest.h>

#include "engine/job.h"

namespace orv {
namespace {

TEST(BuildPitchPlotPoints, ThinningStepsForTakeLengths)
{
    struct Case {
        size_t frames;
        size_t expectedPoints;
        double secondTime;
    };
    // 5 s: 1001 frames, every frame; 6 s: 1201 frames, step 2; 360 s: 72001 frames, step 61.
    for (const Case& c : {Case{1001, 1001, 0.005}, Case{1201, 601, 0.010}, Case{72001, 1181, 0.305}}) {
        F0Track take;
        take.f0.assign(c.frames, 220.0);
        F0Track result;
        result.f0.assign(c.frames, 440.0);
        const auto points = buildPitchPlotPoints(take, result);
        EXPECT_EQ(points.size(), c.expectedPoints) << c.frames;
        EXPECT_LE(points.size(), kMaxPitchPlotPoints);
        ASSERT_GE(points.size(), 2u);
        EXPECT_DOUBLE_EQ(points[1].time, c.secondTime);
        EXPECT_DOUBLE_EQ(points[0].originalNote, 57.0);
        EXPECT_DOUBLE_EQ(points[0].resultNote, 69.0);
    }
}

TEST(BuildPitchPlotPoints, OnlyFramesWithBothPitchesInRange)
{
    F0Track take, result;
    // Both limits, 55 and 1100 Hz, are inclusive and apply to each curve, so only frames 1 and 3
    // remain. Their times come from the original frame index, so gaps stay visible.
    take.f0 = {54.9, 55.0, 200.0, 1100.0, 200.0, 0.0};
    result.f0 = {200.0, 200.0, 1100.5, 1100.0, 0.0, 200.0};
    const auto points = buildPitchPlotPoints(take, result);
    ASSERT_EQ(points.size(), 2u);
    EXPECT_DOUBLE_EQ(points[0].time, 0.005);
    EXPECT_DOUBLE_EQ(points[0].originalNote, 33.0);
    EXPECT_DOUBLE_EQ(points[1].time, 0.015);
    EXPECT_TRUE(buildPitchPlotPoints(F0Track{}, F0Track{}).empty());
}

TEST(BuildSummary, PiecesInOrder)
{
    const std::string head = "Resultado listo. Ajuste solicitado maximo: ";
    const std::string tail = "Revisa naturalidad y consonantes antes de exportar.";
    const std::string rumble = "Rumble detectado: filtro suave 40 Hz. ";
    const std::string ambiguous = "Tonalidad ambigua: afinacion cromatica prudente; confirma la escala. ";
    struct Case {
        double cents;
        bool rumbleDetected, cleaningOn;
        bool autoKey;
        double confidence;
        std::string expected;
    };
    // Cents are truncated, not rounded. The rumble sentence needs both detection and cleaning; the
    // key warning needs automatic key and a confidence strictly below 0.15.
    const Case cases[] = {
        {0.0, false, false, false, 0.0, head + "0 cents. " + tail},
        {49.9, false, true, true, 0.15, head + "49 cents. " + tail},
        {120.7, true, true, true, 0.1499, head + "120 cents. " + rumble + ambiguous + tail},
        {3.0, true, false, true, 0.2, head + "3 cents. " + tail},
        {3.0, false, true, false, 0.0, head + "3 cents. " + tail},
    };
    for (const Case& c : cases)
        EXPECT_EQ(buildSummary(c.cents, c.rumbleDetected, c.cleaningOn, c.autoKey, c.confidence), c.expected);
}

}  // namespace
}  // namespace orv
