/*
 * Draws a take's result as one SVG picture: a title, the wrapped summary, a plot of pitch over
 * time and, below it, a plot of the mean cut per band. resultSvg appends the elements from top to
 * bottom, and since SVG paints later elements over earlier ones, each plot's background comes
 * first, then its grid, then the data. The note range is worked out before anything of the pitch
 * plot is drawn, because grid, target bars and curves must all use the same scale.
 */
#include "cli/result_svg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "cli/result_json.h"

namespace orv {
namespace {

// Layout in SVG units, where y grows downwards, so a plot's top is the smaller number. The plots
// are 960 - 70 - 20 = 870 wide. The space between 396 and 462 holds the time labels, the legend
// and the caption of the lower plot.
constexpr double kWidth = 960.0;
constexpr double kHeight = 640.0;
constexpr double kLeft = 70.0;
constexpr double kRight = 20.0;
constexpr double kPitchTop = 76.0;
constexpr double kPitchBottom = 396.0;
constexpr double kBandTop = 462.0;
constexpr double kBandBottom = 600.0;

// One decimal is a tenth of a unit, fine enough for coordinates, and keeps the long point lists
// short.
std::string number(double value)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f", value);
    return buffer;
}

// Replaces characters in a single pass, so the ampersand of an inserted entity is not escaped
// again.
std::string escaped(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// Only content is escaped; anchor and colour go into the attributes as they are, so pass literals.
// y is the baseline of the text, and anchor says whether x is its start, middle or end.
std::string text(double x, double y, const std::string& content, const char* anchor = "start",
                 int size = 12, const char* colour = "#cfd6de")
{
    return "<text x=\"" + number(x) + "\" y=\"" + number(y) + "\" font-size=\"" +
           std::to_string(size) + "\" fill=\"" + colour + "\" text-anchor=\"" + anchor + "\">" +
           escaped(content) + "</text>\n";
}

// The tables are indexed by semitones above the tonic. With tonic 9, note 60 is degree 51 % 12 =
// 3, which is in the minor scale but not in the major one.
bool noteInKey(int note, int tonic, int scale)
{
    static const bool kMajor[12] = {1, 0, 1, 0, 1, 1, 0, 1, 0, 1, 0, 1};
    static const bool kMinor[12] = {1, 0, 1, 1, 0, 1, 0, 1, 1, 0, 1, 0};
    // The remainder of a negative number is negative in C++, so 12 is added and the remainder
    // taken again: note 2 with tonic 9 gives -7, then 5.
    const int degree = (((note - tonic) % 12) + 12) % 12;
    if (scale == 1)
        return kMajor[degree];
    if (scale == 2)
        return kMinor[degree];
    return true;
}

// Polylines of one curve, broken where points are missing.
std::string pitchCurve(const std::vector<PitchPlotPoint>& points, bool result, double step,
                       double lowNote, double highNote, double duration, const char* colour)
{
    const double plotWidth = kWidth - kLeft - kRight;
    auto x = [&](double t) { return kLeft + plotWidth * t / duration; };
    // Puts lowNote on the bottom edge and highNote on the top one; they must differ, which the
    // margin added in resultSvg ensures.
    auto y = [&](double note) {
        return kPitchBottom - (kPitchBottom - kPitchTop) * (note - lowNote) / (highNote - lowNote);
    };
    std::string out;
    std::string line;
    size_t count = 0;
    // A negative time means no point has been seen yet, so the first one cannot break the line.
    double previousTime = -1.0;
    // Ends the current run. A run of a single point has no segment to draw and is dropped, but the
    // buffer is cleared either way.
    auto flush = [&] {
        if (count > 1)
            out += "<polyline fill=\"none\" stroke=\"" + std::string(colour) +
                   "\" stroke-width=\"1.6\" points=\"" + line + "\"/>\n";
        line.clear();
        count = 0;
    };
    for (const PitchPlotPoint& p : points) {
        // The half step of slack absorbs small timing differences: with a step of 0.01 s, a gap of
        // 0.02 s exceeds 0.015 s and breaks the line.
        if (previousTime >= 0.0 && p.time - previousTime > 1.5 * step)
            flush();
        const double note = result ? p.resultNote : p.originalNote;
        line += number(x(p.time)) + "," + number(y(note)) + " ";
        ++count;
        previousTime = p.time;
    }
    // No gap follows the last run, so it has to be written here.
    flush();
    return out;
}

}  // namespace

std::string resultSvg(const EngineResult& result, double durationSeconds)
{
    // The floor keeps the divisions by duration valid for a length of 0, which takeSeconds returns
    // when there is no engine rate.
    const double duration = std::max(durationSeconds, 0.1);
    const double plotWidth = kWidth - kLeft - kRight;
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(kWidth) +
                      "\" height=\"" + number(kHeight) + "\" viewBox=\"0 0 " + number(kWidth) + " " +
                      number(kHeight) + "\" font-family=\"DejaVu Sans, sans-serif\">\n";
    svg += "<rect width=\"100%\" height=\"100%\" fill=\"#1b2027\"/>\n";
    svg += text(kLeft, 24, "Vantrel ORV - " + std::string(pitchClassName(result.tonic)) + " " +
                               scaleName(result.scale) + ", confianza " +
                               number(result.keyConfidence * 100.0) + " %",
                "start", 15, "#ffffff");
    // The summary wraps at word boundaries to fit the width.
    constexpr size_t kLineLength = 140;
    std::string summaryLine;
    double lineY = 40.0;
    size_t from = 0;
    // Fills each line greedily, counting bytes, so an accented letter in UTF-8 counts as two. A
    // line of 130 takes a word of 9, for 140 in all, but a word of 10 starts a new line. A word
    // longer than the limit gets a line to itself, uncut.
    while (from < result.summary.size()) {
        size_t to = result.summary.find(' ', from);
        if (to == std::string::npos)
            to = result.summary.size();
        const std::string word = result.summary.substr(from, to - from);
        if (!summaryLine.empty() && summaryLine.size() + 1 + word.size() > kLineLength) {
            svg += text(kLeft, lineY, summaryLine, "start", 11);
            lineY += 14.0;
            summaryLine.clear();
        }
        summaryLine += (summaryLine.empty() ? "" : " ") + word;
        from = to + 1;
    }
    if (!summaryLine.empty())
        svg += text(kLeft, lineY, summaryLine, "start", 11);

    // Pitch plot: the key's notes as the grid.
    double lowNote = 1e9, highNote = -1e9;
    // Both curves count towards the range, so neither leaves the plot.
    for (const PitchPlotPoint& p : result.pitchPlotPoints) {
        lowNote = std::min({lowNote, p.originalNote, p.resultNote});
        highNote = std::max({highNote, p.originalNote, p.resultNote});
    }
    // Without points the limits would still be their extreme start values; one octave stands in
    // for them.
    if (result.pitchPlotPoints.empty()) {
        lowNote = 57.0;
        highNote = 69.0;
    }
    // Rounds outwards and adds a semitone on each side. A take held at exactly 60 gets 59 to 61,
    // so the range is never zero.
    lowNote = std::floor(lowNote) - 1.0;
    highNote = std::ceil(highNote) + 1.0;
    svg += "<rect x=\"" + number(kLeft) + "\" y=\"" + number(kPitchTop) + "\" width=\"" +
           number(plotWidth) + "\" height=\"" + number(kPitchBottom - kPitchTop) +
           "\" fill=\"#232a33\"/>\n";
    // Above two octaves every second line in the key gets a label, so the text does not crowd.
    // Lines outside the key are not counted.
    const int labelEvery = highNote - lowNote > 24.0 ? 2 : 1;
    int labelled = 0;
    for (int note = static_cast<int>(lowNote); note <= static_cast<int>(highNote); ++note) {
        // Notes outside the key stay as faint dashes, so a wrong key shows.
        const bool inKey = noteInKey(note, result.tonic, result.scale);
        const double y = kPitchBottom - (kPitchBottom - kPitchTop) * (note - lowNote) / (highNote - lowNote);
        const bool tonic = ((note % 12) + 12) % 12 == result.tonic;
        svg += "<line x1=\"" + number(kLeft) + "\" x2=\"" + number(kWidth - kRight) + "\" y1=\"" +
               number(y) + "\" y2=\"" + number(y) + "\" stroke=\"" +
               (tonic ? "#5d6c7e" : inKey ? "#3d4754" : "#2b323c") + "\" stroke-width=\"1\"" +
               (inKey ? "" : " stroke-dasharray=\"2,4\"") + "/>\n";
        if (!inKey)
            continue;
        // The octave number follows the convention in which MIDI note 60 belongs to octave 4: 60 /
        // 12 - 1.
        if (labelled++ % labelEvery == 0)
            svg += text(kLeft - 6, y + 4, std::string(pitchClassName(note)) + std::to_string(note / 12 - 1),
                        "end", 10);
    }
    // Each corrected note's target as a thin bar behind the curves.
    for (const ResultNote& note : result.notes) {
        // The range comes from the plot points, not from the targets, so a target can lie outside
        // it and is then not drawn.
        if (!note.target || *note.target < lowNote || *note.target > highNote)
            continue;
        // Times past the end stop at the right edge. In a take of 10 s, a note from 2 to 3 s runs
        // from x = 244 to 331.
        const double x0 = kLeft + plotWidth * std::min(note.start / duration, 1.0);
        const double x1 = kLeft + plotWidth * std::min(note.end / duration, 1.0);
        const double y = kPitchBottom - (kPitchBottom - kPitchTop) * (*note.target - lowNote) / (highNote - lowNote);
        svg += "<rect x=\"" + number(x0) + "\" y=\"" + number(y - 2.0) + "\" width=\"" +
               number(std::max(x1 - x0, 1.0)) + "\" height=\"4.0\" rx=\"2\" fill=\"#ff9f43\" fill-opacity=\"0.3\"/>\n";
    }
    // Thinned lists keep a fixed frame step, the smallest gap between points;
    // a longer gap is a silence and breaks the curve.
    double pointStep = 1e9;
    // With fewer than two points the step stays huge, and pitchCurve finds no gap.
    for (size_t i = 1; i < result.pitchPlotPoints.size(); ++i)
        pointStep = std::min(pointStep, result.pitchPlotPoints[i].time - result.pitchPlotPoints[i - 1].time);
    // The original goes first, so the result covers it where the two coincide.
    svg += pitchCurve(result.pitchPlotPoints, false, pointStep, lowNote, highNote, duration, "#8a96a3");
    svg += pitchCurve(result.pitchPlotPoints, true, pointStep, lowNote, highNote, duration, "#ff9f43");
    // The step is a tenth of the duration in whole seconds: 45 s gives a label every 4 s. Below 10
    // s it would be 0 and the loop would not end, hence the minimum of 1.
    for (int s = 0; s <= static_cast<int>(duration); s += std::max(1, static_cast<int>(duration / 10.0))) {
        const double x = kLeft + plotWidth * s / duration;
        svg += text(x, kPitchBottom + 16, std::to_string(s) + " s", "middle", 10);
    }
    svg += text(kWidth - kRight, kPitchBottom + 32, "gris: original   naranja: resultado   barras: nota destino", "end", 11);

    // Cleaning plot: mean cut per band, bands evenly spaced by index.
    double deepest = 4.0;
    // Cuts are negative dB, so the sign is turned. The scale spans at least 4 dB, which keeps a
    // slight cut looking slight.
    for (const BandPoint& b : result.bandPoints)
        deepest = std::max(deepest, -b.cutDb);
    svg += "<rect x=\"" + number(kLeft) + "\" y=\"" + number(kBandTop) + "\" width=\"" +
           number(plotWidth) + "\" height=\"" + number(kBandBottom - kBandTop) +
           "\" fill=\"#232a33\"/>\n";
    for (int db = 0; db <= static_cast<int>(deepest); ++db) {
        const double y = kBandTop + (kBandBottom - kBandTop) * db / deepest;
        svg += "<line x1=\"" + number(kLeft) + "\" x2=\"" + number(kWidth - kRight) + "\" y1=\"" +
               number(y) + "\" y2=\"" + number(y) + "\" stroke=\"#333c47\"/>\n";
        svg += text(kLeft - 6, y + 4, (db == 0 ? "0" : "-" + std::to_string(db)) + " dB", "end", 10);
    }
    const size_t bands = result.bandPoints.size();
    // A line needs two points, and bands - 1 is a divisor below.
    if (bands > 1) {
        std::string line;
        for (size_t b = 0; b < bands; ++b) {
            const double x = kLeft + plotWidth * static_cast<double>(b) / static_cast<double>(bands - 1);
            const double y = kBandTop + (kBandBottom - kBandTop) * (-result.bandPoints[b].cutDb) / deepest;
            line += number(x) + "," + number(y) + " ";
        }
        svg += "<polyline fill=\"none\" stroke=\"#4fc3f7\" stroke-width=\"2\" points=\"" + line + "\"/>\n";
        for (size_t b : {size_t{0}, bands / 2, bands - 1}) {
            const double x = kLeft + plotWidth * static_cast<double>(b) / static_cast<double>(bands - 1);
            const double hz = result.bandPoints[b].centreHz;
            const std::string label = hz >= 1000.0 ? number(hz / 1000.0) + " kHz" : number(hz) + " Hz";
            // The outer labels are anchored inwards so they stay within the plot's width.
            svg += text(x, kBandBottom + 16, label, b == 0 ? "start" : b == bands - 1 ? "end" : "middle", 10);
        }
    }
    svg += text(kLeft, kBandTop - 8, "Reduccion media aplicada; no es el espectro", "start", 11);
    svg += "</svg>\n";
    return svg;
}

}  // namespace orv
