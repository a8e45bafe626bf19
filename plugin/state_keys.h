// The plug-in's state keys, shared by the session, the framework class and
// the editor, so a key is spelled once. No DPF here.
#pragma once

#include <cstdint>

namespace orv {

// State keys in declaration order; the index is the host's state index.
enum StateIndex : uint32_t {
    kStateSource = 0,
    kStateGenerate,
    kStateExport,
    kStateInfo,
    kStatePlot,
    kStateSeek,
    kStateCancel,
    kStateCapture,
    kStateNoteEdits,
    kStateImport,
    kStateTakeStart,
    kStateCount
};

constexpr const char* kStateKeyNames[kStateCount] = {"source",  "generate",  "export", "info",
                                                     "plot",    "seek",      "cancel", "capture",
                                                     "noteEdits", "import", "takeStart"};

// Each key by name, for code that sends or reads one key.
constexpr const char* kStateKeySource = kStateKeyNames[kStateSource];
constexpr const char* kStateKeyGenerate = kStateKeyNames[kStateGenerate];
constexpr const char* kStateKeyExport = kStateKeyNames[kStateExport];
constexpr const char* kStateKeyInfo = kStateKeyNames[kStateInfo];
constexpr const char* kStateKeyPlot = kStateKeyNames[kStatePlot];
constexpr const char* kStateKeySeek = kStateKeyNames[kStateSeek];
constexpr const char* kStateKeyCancel = kStateKeyNames[kStateCancel];
constexpr const char* kStateKeyCapture = kStateKeyNames[kStateCapture];
constexpr const char* kStateKeyNoteEdits = kStateKeyNames[kStateNoteEdits];
constexpr const char* kStateKeyImport = kStateKeyNames[kStateImport];
constexpr const char* kStateKeyTakeStart = kStateKeyNames[kStateTakeStart];

}  // namespace orv
