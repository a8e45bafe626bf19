// Status codes the plug-in reports through output parameter `status` and as
// the first number of the `info` text. Shared by the plug-in, the editor model
// and the tests, so it carries no DPF dependency.
#pragma once

#include <cstdint>

namespace orv {

enum class PluginStatus : int32_t {
    Idle = 0,
    SourceReady = 1,
    Analysing = 2,
    ResultReady = 3,
    Exported = 5,
    Failed = 6,
    Capturing = 8,
    Cancelled = 9,
};

// What the host says of its transport, as `info` carries it to the editor.
enum class HostTransport : int32_t {
    Unknown = 0,  // no time position so far: the preview runs free
    Stopped = 1,
    Playing = 2,
};

// Status lines shown to the user together with the codes above.
constexpr const char* kMessageSourceImported = "Voz importada. Pulsa ANALIZAR Y CORREGIR.";
constexpr const char* kMessageAnalysing = "Analizando en tu equipo...";
constexpr const char* kMessageCaptureRateRefused =
    "Captura disponible a 16-96 kHz. Importa WAV para esta sesion.";
constexpr const char* kMessageCapturing = "Reproduce la voz sola en el DAW y pulsa DETENER al terminar.";
constexpr const char* kMessageCaptureSaved = "Captura guardada. Pulsa ANALIZAR Y CORREGIR.";
constexpr const char* kMessageCaptureOverflow =
    "Captura interrumpida: no se guardo audio incompleto. Importa un WAV.";
constexpr const char* kMessageCaptureTooShort = "Captura muy corta. Reproduce primero la voz en el DAW.";
// A capture during which the host's transport jumped, looped or paused.
constexpr const char* kMessageCaptureNotOnePass =
    "Captura guardada, pero el DAW salto o repitio: no es una sola pasada. Revisa su inicio.";
// A `takeStart` text that is not seconds from 0 to a day.
constexpr const char* kMessageTakeStartRefused =
    "Inicio de toma no valido: indica segundos de 0 a 86400. Se mantiene el anterior.";
constexpr const char* kMessageExported = "WAV exportado. Importalo en la misma posicion que la voz original.";
constexpr const char* kMessageExportStale = "Analiza de nuevo antes de exportar.";
constexpr const char* kMessageExportOntoTake = "Elige un archivo distinto al original.";
constexpr const char* kMessageOutOfMemory = "Memoria insuficiente para esta toma.";
// A job failed in a way no user message describes.
constexpr const char* kMessageUnexpectedFailure = "Error inesperado: no se completo la tarea. Intentalo de nuevo.";
// A render of the kept analysis with new note edits is running.
constexpr const char* kMessageRenderingEdits = "Aplicando las ediciones de notas...";
// Before the reason an edit's target was left out: the vocoder cannot sing it.
constexpr const char* kMessageNoteEditIgnored = "Edicion ignorada: ";
// A note-edit document (from the editor or a restored project) that cannot be read.
constexpr const char* kMessageNoteEditsUnreadable =
    "Ediciones de notas ilegibles: se ignoran. La toma y los ajustes no cambian.";
// A finished analysis was dropped because the settings or the take changed as it ended.
constexpr const char* kMessageResultPending =
    "Ajustes cambiados: resultado pendiente. Pulsa ANALIZAR Y CORREGIR.";

}  // namespace orv
