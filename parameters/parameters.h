// The one table of the plug-in's 19 parameters. It drives the plug-in's
// declarations, the editor's controls, the command-line options and every
// validation; nothing else may restate a name, range or default (the engine's
// EngineOptions defaults are checked against it by a test). It sits below
// every layer that shares it and includes nothing of the project.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>

namespace orv {

// Parameter indices are the one identity of a parameter everywhere
// (host automation, editor, the adapter to EngineOptions).
enum ParamIndex : uint32_t {
    kParamTune = 0,
    kParamClean,
    kParamNatural,
    kParamKey,
    kParamScale,
    kParamAutoKey,
    kParamPitchOn,
    kParamCleanOn,
    kParamOutput,
    kParamPlay,
    kParamBypass,
    kParamLoop,
    kParamCompare,
    kParamProgress,
    kParamStatus,
    kParamPosition,
    kParamDuration,
    kParamDirty,
    // Appended after the outputs: a host keeps automation by index, and
    // LV2 port numbers follow the table.
    kParamSync,
    kParamCount
};
// Parameters below this index are analysis settings: changing one makes the result stale.
constexpr uint32_t kAnalysisParamCount = kParamOutput;

// Hint bits, numerically equal to DPF's (checked where DPF is included).
constexpr uint32_t kHintAutomatable = 0x01;
constexpr uint32_t kHintInteger = 0x04;
constexpr uint32_t kHintOutput = 0x10;

struct ParameterSpec {
    const char* name;    // shown by hosts and the editor
    const char* symbol;  // stable identifier (LV2 symbol, CLI option)
    const char* unit;
    float minimum;
    float maximum;
    float defaultValue;
    uint32_t hints;
    bool isBypass;       // designated as the host's bypass switch
};

constexpr uint32_t kHintsContinuous = kHintAutomatable;
constexpr uint32_t kHintsInteger = kHintAutomatable | kHintInteger;

constexpr std::array<ParameterSpec, kParamCount> kParameters{{
    {"Afinacion", "tune", "%", 0.0f, 100.0f, 85.0f, kHintsContinuous, false},
    {"Limpieza", "clean", "%", 0.0f, 100.0f, 65.0f, kHintsContinuous, false},
    {"Conservar expresion", "natural", "%", 0.0f, 100.0f, 85.0f, kHintsContinuous, false},
    {"Tonica", "key", "", 0.0f, 11.0f, 0.0f, kHintsInteger, false},
    {"Escala", "scale", "", 0.0f, 2.0f, 2.0f, kHintsInteger, false},
    {"Sugerir tonalidad", "auto_key", "", 0.0f, 1.0f, 1.0f, kHintsInteger, false},
    {"Afinar activo", "pitch_on", "", 0.0f, 1.0f, 1.0f, kHintsInteger, false},
    {"Limpiar activo", "clean_on", "", 0.0f, 1.0f, 1.0f, kHintsInteger, false},
    {"Salida", "output", "dB", -24.0f, 6.0f, 0.0f, kHintsContinuous, false},
    {"Escuchar", "play", "", 0.0f, 1.0f, 0.0f, kHintsInteger, false},
    {"Bypass", "bypass", "", 0.0f, 1.0f, 0.0f, kHintsInteger, true},
    {"Repetir", "loop", "", 0.0f, 1.0f, 0.0f, kHintsInteger, false},
    {"Comparar original", "compare", "", 0.0f, 1.0f, 0.0f, kHintsInteger, false},
    {"Progreso", "progress", "%", 0.0f, 100.0f, 0.0f, kHintOutput, false},
    {"Estado", "status", "", 0.0f, 9.0f, 0.0f, kHintOutput, false},
    {"Posicion", "position", "%", 0.0f, 100.0f, 0.0f, kHintOutput, false},
    {"Duracion", "duration", "s", 0.0f, 360.0f, 0.0f, kHintOutput, false},
    {"Cambios pendientes", "dirty", "", 0.0f, 1.0f, 1.0f, kHintOutput, false},
    {"En sincro", "sync", "", 0.0f, 1.0f, 1.0f, kHintsInteger, false},
}};

// [any thread] Whether the plug-in computes the parameter (the host never
// writes it); false for indices past the table.
constexpr bool isOutputParameter(uint32_t index)
{
    return index < kParamCount && (kParameters[index].hints & kHintOutput) != 0;
}

// [any thread] Clamps a finite value to the parameter's range and, for
// integer parameters, rounds it to the nearest integer, halves away from zero.
// The caller rejects non-finite values first.
inline float quantizeParameter(uint32_t index, float value)
{
    const ParameterSpec& p = kParameters[index];
    float v = std::fmin(std::fmax(value, p.minimum), p.maximum);
    if (p.hints & kHintInteger)
        v = std::round(v);  // std::round rounds halves away from zero
    return v;
}

// Values of all the parameters in index order, as frozen for an analysis.
using ParameterValues = std::array<float, kParamCount>;

// [any thread] The table defaults in index order.
inline ParameterValues defaultParameterValues()
{
    ParameterValues v{};
    for (uint32_t i = 0; i < kParamCount; ++i)
        v[i] = kParameters[i].defaultValue;
    return v;
}

// [any thread] Index of the parameter with this symbol, or kParamCount.
inline uint32_t findParameterBySymbol(const char* symbol)
{
    for (uint32_t i = 0; i < kParamCount; ++i) {
        const char* a = kParameters[i].symbol;
        const char* b = symbol;
        while (*a != '\0' && *a == *b) {
            ++a;
            ++b;
        }
        if (*a == '\0' && *b == '\0')
            return i;
    }
    return kParamCount;
}

}  // namespace orv
