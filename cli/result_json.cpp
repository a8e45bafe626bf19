#include "cli/result_json.h"

#include <cstdio>

namespace orv {
namespace {

void appendEscaped(std::string& out, const std::string& text)
{
    out += '"';
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
            out += buffer;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

void appendNumber(std::string& out, double value)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.10g", value);
    out += buffer;
}

}  // namespace

const char* pitchClassName(int pitchClass)
{
    static const char* const kNames[12] = {"Do", "Do#", "Re", "Re#", "Mi", "Fa",
                                           "Fa#", "Sol", "Sol#", "La", "La#", "Si"};
    return kNames[((pitchClass % 12) + 12) % 12];
}

const char* scaleName(int scale)
{
    switch (scale) {
    case 1:
        return "MAYOR";
    case 2:
        return "MENOR";
    default:
        return "CROMATICA";
    }
}

std::string resultJson(const EngineResult& result, const EngineJobStats& stats,
                       const ParameterValues& settings)
{
    std::string out = "{\n  \"summary\": ";
    appendEscaped(out, result.summary);
    out += ",\n  \"tonic\": " + std::to_string(result.tonic) + ",\n  \"tonicName\": ";
    appendEscaped(out, pitchClassName(result.tonic));
    out += ",\n  \"scale\": " + std::to_string(result.scale) + ",\n  \"scaleName\": ";
    appendEscaped(out, scaleName(result.scale));
    out += ",\n  \"keyConfidence\": ";
    appendNumber(out, result.keyConfidence);
    out += ",\n  \"engineRate\": " + std::to_string(stats.engineRate);
    out += ",\n  \"durationSeconds\": ";
    appendNumber(out, stats.engineRate > 0 ? static_cast<double>(stats.frameCount) / stats.engineRate : 0.0);
    out += ",\n  \"maxRequestedAdjustmentCents\": ";
    appendNumber(out, stats.maxRequestedAdjustmentCents);
    out += ",\n  \"pitchChanged\": ";
    out += stats.flags.needsPitchChange ? "true" : "false";
    out += ",\n  \"cleaned\": ";
    out += stats.flags.cleaningOn ? "true" : "false";
    out += ",\n  \"rumbleDetected\": ";
    out += stats.flags.rumbleDetected ? "true" : "false";
    out += ",\n  \"processingBlocks\": " + std::to_string(stats.blockCount);
    if (stats.noteEdits > 0) {
        out += ",\n  \"noteEdits\": " + std::to_string(stats.noteEdits);
        out += ",\n  \"ignoredNoteEdits\": " + std::to_string(stats.ignoredNoteEdits);
    }

    out += ",\n  \"settings\": {";
    for (uint32_t i = 0; i <= kParamOutput; ++i) {
        out += i == 0 ? "\n    " : ",\n    ";
        appendEscaped(out, kParameters[i].symbol);
        out += ": ";
        appendNumber(out, settings[i]);
    }
    out += "\n  },\n  \"stageSeconds\": {";
    double total = 0.0;
    for (size_t i = 0; i < stats.stages.size(); ++i) {
        out += i == 0 ? "\n    " : ",\n    ";
        appendEscaped(out, stats.stages[i].name);
        out += ": ";
        appendNumber(out, stats.stages[i].seconds);
        total += stats.stages[i].seconds;
    }
    out += "\n  },\n  \"totalSeconds\": ";
    appendNumber(out, total);

    out += ",\n  \"pitchPlotPoints\": [";
    for (size_t i = 0; i < result.pitchPlotPoints.size(); ++i) {
        const PitchPlotPoint& p = result.pitchPlotPoints[i];
        out += i == 0 ? "\n    {\"time\": " : ",\n    {\"time\": ";
        appendNumber(out, p.time);
        out += ", \"originalNote\": ";
        appendNumber(out, p.originalNote);
        out += ", \"resultNote\": ";
        appendNumber(out, p.resultNote);
        out += "}";
    }
    out += result.pitchPlotPoints.empty() ? "],\n" : "\n  ],\n";
    out += "  \"notes\": [";
    for (size_t i = 0; i < result.notes.size(); ++i) {
        const ResultNote& note = result.notes[i];
        out += i == 0 ? "\n    {\"start\": " : ",\n    {\"start\": ";
        appendNumber(out, note.start);
        out += ", \"end\": ";
        appendNumber(out, note.end);
        out += ", \"sung\": ";
        appendNumber(out, note.sung);
        out += ", \"target\": ";
        if (note.target)
            appendNumber(out, *note.target);
        else
            out += "null";
        out += "}";
    }
    out += result.notes.empty() ? "],\n" : "\n  ],\n";
    out += "  \"bandPoints\": [";
    for (size_t i = 0; i < result.bandPoints.size(); ++i) {
        out += i == 0 ? "\n    {\"centreHz\": " : ",\n    {\"centreHz\": ";
        appendNumber(out, result.bandPoints[i].centreHz);
        out += ", \"cutDb\": ";
        appendNumber(out, result.bandPoints[i].cutDb);
        out += "}";
    }
    out += result.bandPoints.empty() ? "]\n}\n" : "\n  ]\n}\n";
    return out;
}

}  // namespace orv
