// Window-free editor state and behaviour. ORVUI paints from it and forwards
// its events to it; the tests drive it directly. Every coordinate, size and
// distance here is in design units (the 1000 x 710 space the window
// stretches). Everything runs on the editor's thread ([main]: the host's
// user-interface thread), which holds no locks.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine_result.h"
#include "engine/note_edits.h"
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

// Modifier bits and key codes as the window toolkit reports them.
constexpr uint32_t kShiftModifier = 1u << 0u;
constexpr uint32_t kControlModifier = 1u << 1u;
constexpr uint32_t kBackspaceKey = 0x08;
constexpr uint32_t kDeleteKey = 0x7F;
constexpr uint32_t kEnterKey = 0x0D;
constexpr uint32_t kEscapeKey = 0x1B;
constexpr uint32_t kUpKey = 0xE00D;
constexpr uint32_t kDownKey = 0xE00F;
constexpr uint32_t kLeftKey = 0xE00C;
constexpr uint32_t kRightKey = 0xE00E;
constexpr uint32_t kPageUpKey = 0xE010;
constexpr uint32_t kPageDownKey = 0xE011;
constexpr uint32_t kHomeKey = 0xE012;

// Two presses on one note at most this far apart (ms) are a double click.
constexpr uint32_t kDoubleClickMs = 400;
// Vertical travel (design units) before a press on a note becomes a drag.
constexpr float kNoteDragThreshold = 3.0f;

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
constexpr const char* kNoteEditingHint =
    "Clic en una nota: arrastra (Mayus: cents) o flechas; doble clic: sin corregir; Supr: automatica; Ctrl+Z";
// Under the note view's ruler.
constexpr const char* kNoteViewHint =
    "Rueda: tiempo  Ctrl: zoom  Mayus: tono  Ctrl+Mayus: zoom tono  |  +/-, flechas, RePag/AvPag  |  F o doble clic: toda la toma";
constexpr const char* kExportDefaultName = "Vantrel-ORV-Voz.wav";
constexpr const char* kExportDialogTitle = "Exportar voz corregida WAV";
constexpr const char* kImportDialogTitle = "Importar voz aislada WAV";
// Under the time line when the preview cannot follow the song.
constexpr const char* kNoPositionText = "El DAW no da la posicion: escucha libre.";

// One press on the take start's - or + moves it by this much, s.
constexpr double kTakeStartStepSeconds = 0.01;
// Characters a typed take start may hold.
constexpr size_t kTakeStartTypedLimit = 16;

// A rectangle in design units.
struct Rect {
    float x;  // left edge
    float y;  // top edge
    float w;
    float h;

    constexpr float right() const { return x + w; }
    constexpr float bottom() const { return y + h; }
    // [any thread] Whether (px, py) lies inside, edges included.
    constexpr bool contains(float px, float py) const
    {
        return px >= x && px <= right() && py >= y && py <= bottom();
    }
};

// The pitch plot: a press inside seeks or picks a note; the playhead and
// the time axis span it.
constexpr Rect kPitchPlotArea{53.0f, 203.0f, 525.0f, 152.0f};
// The cleaning plot: 48 bands across its width, its grid down from the
// 0 dB line at its top.
constexpr Rect kCleaningPlotArea{620.0f, 217.0f, 325.0f, 108.0f};
// The progress bar's track; the fill grows from its left edge.
constexpr Rect kProgressTrack{38.0f, 632.0f, 922.0f, 5.0f};
// The note view: the pitch panel over the cleaning panel, the knobs and the
// settings row; its plot leaves room for note names on the left and the
// time ruler below.
constexpr Rect kNoteViewPanel{38.0f, 164.0f, 922.0f, 407.0f};
constexpr Rect kNoteViewPlotArea{92.0f, 203.0f, 853.0f, 336.0f};
// The switch between the two views, in the pitch panel's title strip.
constexpr Rect kNoteViewToggle{140.0f, 170.0f, 120.0f, 22.0f};

// A note's expression as the note view's inspector sets it, in the edit
// document's fields and ranges.
enum class Expression : uint32_t { Vibrato, Drift, Gain, Formant };
constexpr size_t kExpressionCount = 4;

struct ExpressionSpec {
    const char* label;
    const char* unit;
    double minimum, maximum;  // in the unit
    double neutral;           // what an unset field amounts to for the inspector
    double step;              // one press on - or +
};

// The inspector's fields, in Expression order.
extern const std::array<ExpressionSpec, kExpressionCount> kExpressions;

// Which part of an inspector field: its value (a press unsets it) or a step.
enum class ExpressionPart { Value, Less, More };

// [any thread] The rectangle of one part of an inspector field, in the note
// view's title strip, design units.
Rect expressionRect(Expression expression, ExpressionPart part);

// One inspector field as it is to be drawn.
struct ExpressionView {
    Expression expression;
    std::string text;  // label and the selected notes' value, "--" when they differ
    bool set;          // some selected note's edit sets it
};

// Limits of the plot's zoom: the shortest time span (s) and the narrowest
// and widest pitch spans (semitones).
constexpr double kShortestViewSeconds = 0.25;
constexpr double kNarrowestViewSemitones = 4.0;
constexpr double kWidestViewSemitones = 72.0;
// Zoom factor of one wheel unit or one key press.
constexpr double kZoomStep = 1.25;
// Share of the shown time span one wheel unit scrolls.
constexpr double kScrollShare = 0.1;

struct KnobSpec {
    uint32_t paramIndex;
    float centerX;  // design units
    float centerY;  // design units
    const char* label;
};

// The four knobs, in drawing and hit-test order.
extern const std::array<KnobSpec, 4> kKnobs;

// The buttons, in drawing order: the transport row, the settings row, the
// listening row (with the take's start on the song's timeline: a field that
// takes typing and two nudges).
enum class Control : uint32_t {
    Import,
    Capture,
    Analyse,
    Listen,
    Export,
    Bypass,
    PitchOn,
    CleanOn,
    AutoKey,
    Tonic,
    Scale,
    Rewind,
    Compare,
    Loop,
    Sync,
    TakeStart,
    TakeStartEarlier,
    TakeStartLater,
};
constexpr size_t kControlCount = 18;

// [any thread] The rectangle a control is drawn in and takes presses in,
// design units; the one place a button's position is written.
Rect controlRect(Control control);

// One button as it is to be drawn.
struct ButtonView {
    Control control;
    const char* caption;
    bool active;
    bool enabled;
    Rect rect;  // controlRect(control)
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

// What the user zoomed the pitch plot to. A zero span follows the take:
// the whole take in time, the range its notes need in pitch.
struct PlotView {
    double start = 0.0;  // s at the left edge
    double span = 0.0;   // s shown; 0 = the whole take
    double low = 0.0;    // MIDI note at the bottom
    double range = 0.0;  // semitones shown; 0 = the automatic range
};

// Mapping of the pitch panel for the current points, duration and view.
struct PitchPlotGeometry {
    double lo;        // note number at the bottom
    double hi;        // note number at the top
    double duration;  // s, at least 0.1
    double gap;       // s, consecutive points further apart are not joined
    Rect area = kPitchPlotArea;  // the plot, kPitchPlotArea or kNoteViewPlotArea
    double start = 0.0;          // s at the left edge
    double span = 0.0;           // s across the plot's width

    // [main] Design x of a time in s: start at the left edge, start + span
    // at the right one.
    float x(double time) const;
    // [main] Time in s at design x; the inverse of x.
    double time(float designX) const;
    // [main] Design y of a note number (semitones, MIDI): lo at the bottom
    // and hi at the top of the note band inside the area. Curves, blocks,
    // hit tests and drags all map pitch through this.
    float y(double note) const;
    // [main] Note number (semitones, MIDI) at design y; the inverse of y.
    double note(float designY) const;
    // [main] Design units between two semitones.
    float semitoneHeight() const;
    // [main] Half the height of a drawn note block, design units: taller
    // as the plot zooms in, so a block stays readable.
    float blockHalfHeight() const;
};

// One semitone row of the note view's grid.
struct PitchRow {
    int note;           // MIDI
    float y;            // design y
    bool inScale;       // a degree of the shown key
    bool tonic;
    std::string label;  // note name, or empty where rows are too close to name them all
};

// One tick of the note view's time ruler.
struct TimeTick {
    float x;            // design x
    std::string label;  // seconds; with a tempo from the host, "bar" or "bar.beat"
};

// A note of the result drawn as a block behind the pitch curves: at its
// target, or at its sung pitch when left as sung.
struct NoteBar {
    float left, right;  // design x
    float y;            // design y of the shown target (or the sung pitch)
    size_t note;        // index into EditorFields::notes
    bool asSung;        // left as sung, by the result or by an edit
    bool edited;        // shown from the editor's own edit list
    bool selected;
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

// What a plot showed of a note while it had no edit: its automatic target.
struct AutomaticTarget {
    bool known = false;
    std::optional<double> target;  // MIDI note; empty = left as sung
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
    std::string takeStartCopy = "0";  // `takeStart` as last read from or sent to the plug-in
    double takeStart = 0.0;          // s on the song's timeline, from takeStartCopy
    int32_t hostTransport = 0;       // a HostTransport code from the last info text
    double hostBeatsPerMinute = 0.0;  // the host's tempo from the last info text, 0 = none
    float hostBeatsPerBar = 0.0f;    // the host's beats per bar from the last info text, 0 = none
    bool typingTakeStart = false;    // the take start field takes the keys
    std::string takeStartTyped;      // what was typed so far
    std::string infoText = kInitialInfoText;  // persistent message
    std::string plotTextCopy;        // last plot text parsed
    std::vector<PitchPlotPoint> pitchPoints;
    std::vector<BandPoint> bandPoints;
    std::vector<ResultNote> notes;   // from the last parsed plot text
    std::vector<AutomaticTarget> automaticTargets;  // per note
    DialogKind pendingDialog = DialogKind::None;
    float pointerX = -1000.0f;       // design units
    float pointerY = -1000.0f;
    float pressX = -1000.0f;         // design units, last button press
    float pressY = -1000.0f;
    bool primaryDown = false;        // button 1 held

    // Note editing. The edit list is what the plot shows at once; the
    // plug-in's document is the base the list last agreed with.
    NoteEdits noteEdits;
    std::string noteEditsCopy;       // `noteEdits` as last read from or sent to the plug-in
    std::vector<std::string> undoDocuments;  // edit documents before each edit, oldest first
    std::vector<std::string> redoDocuments;  // documents undone, most recent last
    std::vector<size_t> selectedNotes;  // indexes into notes, ascending
    int32_t noteDragIndex = -1;      // note pressed and maybe dragged, -1 = none
    bool noteDragMoved = false;      // the drag left its threshold
    float noteDragStartY = 0.0f;     // design units
    PitchPlotGeometry noteDragGeometry{};  // the plot's mapping when the drag began
    double noteDragStartTarget = 0.0;  // MIDI note
    double noteDragTarget = 0.0;     // MIDI note the block shows while dragging
    uint32_t lastNotePressMs = 0;    // ms, toolkit time of the last press on a note
    int32_t lastNotePressed = -1;    // note of that press

    bool banding = false;            // a band is being drawn from empty plot
    float bandStartX = 0.0f;         // design units, where the band began
    float bandStartY = 0.0f;
    Rect band{0.0f, 0.0f, 0.0f, 0.0f};  // design units
    std::vector<size_t> bandBase;    // the selection the band adds to

    bool noteView = false;           // the pitch plot fills the note view
    PlotView view;                   // zoom and scroll of the pitch plot
    uint32_t lastPlotPressMs = 0;    // ms, toolkit time of the last press on empty plot
    bool plotPressed = false;        // the last press was on empty plot
};

class EditorModel {
public:
    // [main] Fields at their initial values; nothing is sent.
    explicit EditorModel(EditorHost& host);

    // [main] Window pixels to design units for a window of width x height pixels.
    static void mapPointer(double px, double py, double width, double height, float& x, float& y);

    // Events, positions in design units. Each returns whether it was handled.
    // [main] Button press; button numbers 1 primary, 2 secondary, 3 middle;
    // timeMs is the toolkit's event time in ms, which tells a double click.
    // On the pitch plot a press selects the note under it (Shift adds it or
    // takes it out) and readies a drag of every selected note; a press on
    // empty plot seeks and starts a selection band.
    bool mousePress(float x, float y, uint32_t button, uint32_t timeMs = 0, uint32_t modifiers = 0);
    // [main] Button release; the pointer position is not updated. Ends a
    // note drag and sends its edit.
    bool mouseRelease(uint32_t button);
    // [main] Pointer motion; true while a knob drag, a note drag or a band
    // runs. With Shift held notes move by whole cents, else by whole
    // semitones (the dragged note onto the semitone grid, the other
    // selected notes by the same step).
    bool motion(float x, float y, uint32_t modifiers = 0);
    // [main] Key press (k*Key codes or the character, modifiers as bits).
    // While the take start field is typed in, it takes every key: digits, a
    // point or comma, Backspace, Enter to send, Escape to drop. Otherwise
    // Up/Down move the selected notes one semitone, Delete gives them back
    // their automatic targets, Ctrl+A selects every note, Ctrl+Z undoes and
    // Ctrl+Shift+Z redoes an edit (a change to several notes is one step);
    // the view keys of moveView work whenever a plot is shown. False
    // for keys it did not use (nothing to undo included), so the host has them.
    bool keyPress(uint32_t key, uint32_t modifiers);
    // [main] Vertical scroll of dy units (positive: up). Over the pitch plot
    // it moves the view: alone it scrolls time, with Ctrl it zooms time
    // around the pointer, with Shift it scrolls pitch, with Ctrl+Shift it
    // zooms pitch around the pointer. Over a knob it turns it (1 % of its
    // range per unit). True when it did either.
    bool scroll(float x, float y, float dy, uint32_t modifiers = 0);

    // The pitch plot's view. [main] throughout; anchors in design units.
    // Shows the note view (true) or the overview.
    void showNoteView(bool on);
    // Multiplies the shown time span by factor, keeping the time under
    // anchorX in place; the span stays within kShortestViewSeconds and the take.
    void zoomTime(double factor, float anchorX);
    // Moves the shown time by a share of its span (positive: later).
    void scrollTime(double share);
    // Multiplies the shown pitch span by factor, keeping the note under
    // anchorY in place, within kNarrowestViewSemitones..kWidestViewSemitones.
    void zoomPitch(double factor, float anchorY);
    // Moves the shown pitch by semitones (positive: higher), within MIDI 0..127.
    void scrollPitch(double semitones);
    // Shows the whole take at the automatic pitch range.
    void fitView();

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
    // [main] A state key has a value (`source`, `info`, `plot`, `noteEdits`
    // or `takeStart`; others ignored; a `takeStart` that is no start too). A `noteEdits` document other than the
    // editor's own becomes its new edit list and forgets undo and redo.
    void stateChanged(const char* key, const std::string& value);
    // [main] Idle tick: reads `source`, `info`, `noteEdits` and `takeStart`,
    // and `plot` while no changes are pending, through readState (the
    // plug-in's getStateForUI).
    void idle(const std::function<std::string(const char*)>& readState);

    // [any thread] The control whose rectangle holds (x, y) in design
    // units, edges included; empty when none does.
    static std::optional<Control> hitControl(float x, float y);
    // [main] Parameter index of the knob within 44 units of (x, y), or -1.
    static int32_t hitKnob(float x, float y);
    // [main] Index of the note whose block holds (x, y) in design units
    // (within 6 units vertically), or -1; -1 whenever editing is off.
    int32_t hitNote(float x, float y) const;
    // [main] Notes can be edited: a current result with notes is shown and
    // nothing is being analysed or captured.
    bool canEditNotes() const;
    // [main] The edit document for the current edit list ("" = no edits).
    std::string noteEditsDocument() const;

    // What the frame shows. [main] throughout.
    std::array<ButtonView, 6> transportButtons() const;
    std::array<ButtonView, 6> settingsButtons() const;
    std::array<ButtonView, 6> listeningButtons() const;
    bool isHovered(const ButtonView& button) const;
    bool isPressed(const ButtonView& button) const;
    KnobView knobView(const KnobSpec& knob) const;
    // Take file name (or the hint when no take is known), at most 115 bytes.
    std::string takeLine() const;
    // Played and total seconds and the result state, at most 139 characters.
    std::string timeLine() const;
    // Under the time line: kNoPositionText while sync is on and the host has
    // given no position; else empty.
    std::string syncLine() const;
    // What the take start field shows: the start (s, to the millisecond) or
    // what is being typed.
    std::string takeStartField() const;
    // The notice while it lasts, else the plug-in's message; at most 135 bytes.
    // The status message in at most two lines of at most kStatusLineBytes,
    // broken at a blank, so a long summary is read whole.
    std::vector<std::string> statusLines(int64_t nowSeconds) const;
    // Width of the progress fill within kProgressTrack, design units, at least 1.
    float progressFillWidth() const;
    const char* shownTonicName() const;
    const char* shownScaleName() const;
    bool resultUsable() const;
    // The shown result no longer matches the take or the settings.
    bool isDirty() const;

    PitchPlotGeometry pitchGeometry() const;
    // The inspector's fields while the note view shows selected notes that
    // can be edited; else empty.
    std::vector<ExpressionView> expressionViews() const;
    // [main] Moves an expression of every selected note by steps of its
    // kExpressions step (from its neutral value when unset), within its
    // range; one step of undo.
    void stepExpression(Expression expression, int steps);
    // [main] Unsets an expression on every selected note; an edit left with
    // nothing to do goes. One step of undo.
    void clearExpression(Expression expression);
    // The selection band while one is drawn, design units.
    std::optional<Rect> selectionBand() const;
    // Caption of the view switch: where a press takes the user.
    const char* noteViewCaption() const;
    // The note view's semitone rows from the bottom up, named every
    // semitone when rows are far enough apart, else on the tonic only.
    std::vector<PitchRow> pitchRows(const PitchPlotGeometry& geometry) const;
    // [main] The time ruler's ticks inside the plot, at least 60 units apart:
    // round seconds of the take, or, when the host gives a tempo, beats or
    // whole bars of the song (take time + takeStart, bar 1 at 0 s, the tempo
    // taken as constant).
    std::vector<TimeTick> timeTicks(const PitchPlotGeometry& geometry) const;
    // Tonic (0..11) and scale (0 chromatic, 1 major, 2 minor) the tonic and
    // scale buttons show.
    int32_t shownTonic() const;
    int32_t shownScale() const;
    // Whether the curve joins points i - 1 and i (i >= 1).
    bool joinsPitchPoints(size_t i, const PitchPlotGeometry& geometry) const;
    // Design x of the playing position on the shown time; off the plot
    // when the view does not show it.
    float playheadX() const;
    // Every note as a block on the pitch plot, design units, cut to the
    // plot's width; notes whose shown pitch is off the range are left out.
    std::vector<NoteBar> noteBars(const PitchPlotGeometry& geometry) const;
    const char* pitchHeaderLabel() const;
    // How to edit notes, under the pitch plot while they can be edited; else null.
    const char* noteEditingHint() const;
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
    void readNoteEdits(const std::string& document);
    void resetNoteEdits(NoteEdits edits);
    // A note's new edit (empty: none), one of a change to several notes.
    struct NoteChange {
        size_t note;
        std::optional<NoteEdit> edit;
    };

    // Per note, the index into noteEdits.notes of the edit it takes, or -1;
    // the engine's rule, so the editor shows what the render will do.
    std::vector<int32_t> editOfEachNote() const;
    // MIDI note that note i shows: the drag, else restingTarget; empty = as sung.
    std::optional<double> shownTarget(size_t i, const std::vector<int32_t>& editOf) const;
    // Note i's target without the drag: its edit's, unless the edit keeps
    // the automatic target; else its automatic target as a plot showed it,
    // else the result's target; empty = as sung.
    std::optional<double> restingTarget(size_t i, const std::vector<int32_t>& editOf) const;
    bool isSelected(size_t i) const;
    // The selection: the band's base and every block the band touches.
    void selectInBand();
    // Note i's edit with a new target (empty: as sung), keeping the
    // expression its edit had.
    NoteEdit editWithTarget(size_t i, std::optional<double> target, const std::vector<int32_t>& editOf) const;
    // Changes one expression field of every selected note: `change` takes
    // the field's value (empty: unset) and gives the new one.
    void changeExpression(Expression expression,
                          const std::function<std::optional<double>(std::optional<double>)>& change);
    // Note i back to its automatic target: an edit holding only its
    // expression, or none when it had none.
    std::optional<NoteEdit> automaticEdit(size_t i, const std::vector<int32_t>& editOf) const;
    // The note of `notes` with the same span as `old`, or -1.
    static int32_t findNote(const std::vector<ResultNote>& notes, const ResultNote& old);
    // Replaces the edits of the changed notes at once, then keeps the
    // previous document for undo (one step) and sends the new one.
    void replaceNoteEdits(const std::vector<NoteChange>& changes);
    // Makes `document` the edit list and sends it to the plug-in.
    void applyDocument(const std::string& document);
    // Steps back (undo) or forward (redo) through the edit documents; false
    // when there is no step to take.
    bool stepDocuments(std::vector<std::string>& from, std::vector<std::string>& to);
    // A press on the pitch plot: selects the note under it and readies a
    // drag, or on a second quick press toggles the selected notes as sung;
    // false when it hit no note or notes cannot be edited.
    bool pressNote(float x, float y, uint32_t timeMs, uint32_t modifiers);
    // A key that moves the pitch plot's view (N switches views; F or Home
    // fits the take; + and - zoom time, with Ctrl pitch; Left and Right
    // scroll time, Page Up and Page Down pitch); false for any other key.
    bool moveView(uint32_t key, uint32_t modifiers);
    // Moves the selected notes by a number of semitones.
    void stepSelectedNotes(double semitones);
    // The action of a press on a control.
    void pressControl(Control control);
    // Sends the typed take start (a comma read as the point) and ends typing.
    void commitTypedTakeStart();
    // Moves the take start by steps of kTakeStartStepSeconds, onto the millisecond grid.
    void nudgeTakeStart(int steps);
    // Sends a take start text and shows it until the plug-in answers.
    void sendTakeStart(const std::string& text);

    EditorHost& host;
    EditorFields f;
};

}  // namespace orv
