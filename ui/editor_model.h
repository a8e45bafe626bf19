// Window-free editor state and behaviour. ORVUI paints from it and forwards
// its events to it; the tests drive it directly. Every coordinate, size and
// distance here is in design units (the 1000 x 710 space the window
// stretches). Everything runs on the editor's thread ([main]: the host's
// user-interface thread), which holds no locks.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "parameters/parameters.h"

namespace orv {

// The fixed design space; the window stretches it.
constexpr float kDesignWidth = 1000.0f;
constexpr float kDesignHeight = 710.0f;
// Window size at opening and its smallest size before scaling, pixels.
constexpr uint32_t kEditorWidth = 920;
constexpr uint32_t kEditorHeight = 653;
constexpr uint32_t kEditorMinWidth = 760;
constexpr uint32_t kEditorMinHeight = 540;

// Mouse button numbers as the window toolkit reports them.
constexpr uint32_t kPrimaryButton = 1;
constexpr uint32_t kMiddleButton = 3;

// Seconds a notice stays on the status line.
constexpr int64_t kNoticeSeconds = 8;
// Bytes of one status line; a longer message goes on to a second line.
constexpr size_t kStatusLineBytes = 135;

// User-facing texts the model decides about.
constexpr const char* kInitialInfoText = "Importa una voz aislada WAV para comenzar.";
constexpr const char* kImportedInfoText = "Importada. Pulsa ANALIZAR Y CORREGIR.";
constexpr const char* kNoticeNoTake =
    "Primero importa un WAV o usa CAPTURAR VOZ y reproduce la toma en el DAW.";
constexpr const char* kNoticeNoResult =
    "Primero importa o captura la voz y pulsa ANALIZAR Y CORREGIR. Repite si cambias afinacion o limpieza.";
constexpr const char* kNoticeDialogFailed = "No se pudo abrir el selector de archivos.";
constexpr const char* kNoticeSettingChanged =
    "Cambios pendientes: pulsa ANALIZAR Y CORREGIR para volver a escuchar o exportar.";
constexpr const char* kNoticeKnobDragged = "Cambios pendientes: pulsa ANALIZAR Y CORREGIR.";
constexpr const char* kExportDefaultName = "Vantrel-ORV-Voz.wav";
constexpr const char* kExportDialogTitle = "Exportar voz corregida WAV";
constexpr const char* kImportDialogTitle = "Importar voz aislada WAV";

struct KnobSpec {
    uint32_t paramIndex;
    float centerX;  // design units
    float centerY;  // design units
    const char* label;
};

// The four knobs, in drawing and hit-test order.
extern const std::array<KnobSpec, 4> kKnobs;

// Height of every button, design units.
constexpr float kButtonHeight = 34.0f;

// One button as it is to be drawn.
struct ButtonView {
    const char* caption;
    bool active;
    bool enabled;
    float x;  // design units, left edge
    float y;  // design units, top edge
    float w;  // design units
};

// Which palette colour a knob uses for its accent and texts.
enum class KnobTone { Accent, CleanAccent, Muted };

// One knob as it is to be drawn.
struct KnobView {
    float fraction;       // (v - min) / (max - min), capped at 1 (may be negative)
    float shownFraction;  // fraction floored at 0
    float valueAngle;     // radians, clockwise from +x
    KnobTone accent;      // arc, ticks, pointer
    bool dimmed;          // texts and accent in the muted colour
    bool dragging;
    std::string valueText;
};

// Mapping of the pitch panel for the current points and duration.
struct PitchPlotGeometry {
    double lo;        // note number at the bottom
    double hi;        // note number at the top
    double duration;  // s, at least 0.1
    double gap;       // s, consecutive points further apart are not joined

    float x(double time) const;  // design x of a time in s
    float y(double note) const;  // design y of a note number
};

// A corrected note's target drawn behind the pitch curves.
struct NoteBar {
    float left, right;  // design x
    float y;            // design y of the target note
};

enum class DialogKind { None, Import, Export };

// What the editor asks of the framework's file dialog.
struct FileDialogRequest {
    bool saving;
    const char* defaultName;  // null: none
    const char* title;
};

// Services the editor model needs from its window and framework.
class EditorHost {
public:
    virtual ~EditorHost() = default;
    // [main] Gesture begin (true) or end (false) for a parameter.
    virtual void editParameter(uint32_t index, bool started) = 0;
    // [main] Sends a parameter value (in the parameter's unit) to the plug-in.
    virtual void setParameterValue(uint32_t index, float value) = 0;
    // [main] Sets a parameter value (in its unit) straight on the processing
    // object, past the host; nothing happens when the editor cannot reach it.
    virtual void setProcessorParameter(uint32_t index, float value) = 0;
    // [main] Sends a command on a state key; the value's bytes must arrive unchanged.
    virtual void sendState(const char* key, const std::string& value) = 0;
    // [main] Opens the file dialog; false when it cannot be opened.
    virtual bool openFileBrowser(const FileDialogRequest& request) = 0;
    // [main] Asks for a new frame.
    virtual void repaint() = 0;
    // [main] Wall-clock time in whole seconds.
    virtual int64_t nowSeconds() const = 0;
};

// The editor's own fields; everything it shows comes from these.
struct EditorFields {
    ParameterValues parameterCopy = defaultParameterValues();  // every parameter, in its unit
    int32_t dragIndex = -1;          // parameter of the knob being dragged, -1 = none
    float dragStartY = 0.0f;         // design units
    float dragStartValue = 0.0f;     // parameter unit
    int32_t suggestedTonic = 0;      // from the last parsed plot text, 0..11
    int32_t suggestedScale = 0;      // 0 chromatic, 1 major, 2 minor
    float keyConfidence = 0.0f;      // 0..1
    std::string noticeText;          // short-lived notice
    int64_t noticeUntil = 0;         // s; the notice shows while the time is below this
    std::string sourceCopy;          // take path as last known
    std::string infoText = kInitialInfoText;  // persistent message
    std::string plotTextCopy;        // last plot text parsed
    std::vector<PitchPlotPoint> pitchPoints;
    std::vector<BandPoint> bandPoints;
    std::vector<ResultNote> notes;   // from the last parsed plot text
    DialogKind pendingDialog = DialogKind::None;
    float pointerX = -1000.0f;       // design units
    float pointerY = -1000.0f;
    float pressX = -1000.0f;         // design units, last button press
    float pressY = -1000.0f;
    bool primaryDown = false;        // button 1 held
};

class EditorModel {
public:
    // [main] Fields at their initial values; nothing is sent.
    explicit EditorModel(EditorHost& host);

    // [main] Window pixels to design units for a window of width x height pixels.
    static void mapPointer(double px, double py, double width, double height, float& x, float& y);

    // Events, positions in design units. Each returns whether it was handled.
    // [main] Button press; button numbers 1 primary, 2 secondary, 3 middle.
    bool mousePress(float x, float y, uint32_t button);
    // [main] Button release; the pointer position is not updated.
    bool mouseRelease(uint32_t button);
    // [main] Pointer motion; true while a knob drag runs.
    bool motion(float x, float y);
    // [main] Vertical scroll of dy units; true when it hit a knob.
    bool scroll(float x, float y, float dy);

    // [main] The one path for discrete edits: clamp, round integer parameters,
    // a complete gesture, and the pending-changes notice for analysis settings.
    void changeParameter(uint32_t index, float value);
    // [main] Shows a notice for kNoticeSeconds.
    void showNotice(const std::string& text);
    // [main] Opens the import or export dialog.
    void openDialog(DialogKind kind);
    // [main] Result of the file dialog; null when cancelled.
    void fileSelected(const char* path);

    // [main] The host or the plug-in changed a parameter (value in its unit).
    void parameterChanged(uint32_t index, float value);
    // [main] A state key has a value (`source`, `info` or `plot`; others ignored).
    void stateChanged(const char* key, const std::string& value);
    // [main] Idle tick: reads `source` and `info`, and `plot` while no changes
    // are pending, through readState (the plug-in's getStateForUI).
    void idle(const std::function<std::string(const char*)>& readState);

    // [main] Parameter index of the knob within 44 units of (x, y), or -1.
    static int32_t hitKnob(float x, float y);

    // What the frame shows.
    std::array<ButtonView, 6> transportButtons() const;
    std::array<ButtonView, 6> settingsButtons() const;
    std::array<ButtonView, 2> listeningButtons() const;
    bool isHovered(const ButtonView& button) const;
    bool isPressed(const ButtonView& button) const;
    KnobView knobView(const KnobSpec& knob) const;
    // Take file name (or the hint when no take is known), at most 115 bytes.
    std::string takeLine() const;
    // Played and total seconds and the result state, at most 139 characters.
    std::string timeLine() const;
    // The notice while it lasts, else the plug-in's message; at most 135 bytes.
    // The status message in at most two lines of at most kStatusLineBytes,
    // broken at a blank, so a long summary is read whole.
    std::vector<std::string> statusLines(int64_t nowSeconds) const;
    // Width of the progress fill, design units, at least 1.
    float progressFillWidth() const;
    const char* shownTonicName() const;
    const char* shownScaleName() const;
    bool resultUsable() const;
    // The shown result no longer matches the take or the settings.
    bool isDirty() const;

    PitchPlotGeometry pitchGeometry() const;
    // Whether the curve joins points i - 1 and i (i >= 1).
    bool joinsPitchPoints(size_t i, const PitchPlotGeometry& geometry) const;
    float playheadX() const;
    // The target of each corrected note as a bar on the pitch plot, design
    // units, inside the plot.
    std::vector<NoteBar> noteBars(const PitchPlotGeometry& geometry) const;
    const char* pitchHeaderLabel() const;
    // Hint over the empty pitch panel, or null when points are shown.
    const char* emptyPitchHint() const;
    // Design position of band i's cut on the cleaning curve.
    float cleaningX(size_t i) const;
    float cleaningY(size_t i) const;
    const char* cleaningCaption() const;
    // Hint over the empty cleaning panel, or null when bands are shown.
    const char* emptyCleaningHint() const;

    // Fields, read by the frame and the tests.
    const EditorFields& fields() const { return f; }
    const ParameterValues& parameters() const { return f.parameterCopy; }

private:
    void readInfo(const std::string& text);
    void readPlot(const std::string& text);
    void forgetResult();
    void pressTransport(float x);
    void pressSettings(float x);

    EditorHost& host;
    EditorFields f;
};

}  // namespace orv
