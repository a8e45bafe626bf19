/*
 * Holds the editor's state and turns presses, motion, keys and scrolling into parameter changes
 * and text commands, and that state into views ready to paint. It reaches the outside only through
 * its EditorHost. The plug-in's texts come in through stateChanged(), mostly from idle(), and a
 * new plot text replaces the notes while selection and drag follow by time span. pitchGeometry()
 * is the one mapping between take and screen, shared by painting and hit tests. Changes to notes
 * end in replaceNoteEdits(), which records the undo step and sends the whole edit list as one
 * document.
 */
#include "ui/editor_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/key_suggestion.h"
#include "parameters/note_names.h"
#include "plugin/plugin_status.h"
#include "plugin/state_keys.h"
#include "plugin/state_text.h"

namespace orv {

// hitKnob() returns the parameter index stored here, not the place in the table, so the entries
// may change order. The centres are in design units and serve both for painting and for the hit
// test; the first, 137, is the middle of its card (38 to 236).
const std::array<KnobSpec, 4> kKnobs{{
    {kParamTune, 137.0f, 457.0f, "AFINACION"},
    {kParamClean, 350.0f, 457.0f, "LIMPIEZA"},
    {kParamNatural, 565.0f, 457.0f, "CONSERVAR EXPRESION"},
    {kParamOutput, 783.0f, 457.0f, "SALIDA dB"},
}};

// Indexed by the value of Expression, so the order has to match that enum. The numbers are
// minimum, maximum, neutral and step. expressionViews() also relies on the first two entries being
// percentages, which it prints without a sign.
const std::array<ExpressionSpec, kExpressionCount> kExpressions{{
    {"VIBRATO", "%", 0.0, 200.0, 100.0, 10.0},
    {"DERIVA", "%", 0.0, 200.0, 100.0, 10.0},
    {"NIVEL", "dB", -24.0, 12.0, 0.0, 1.0},
    {"FORMANTE", "st", -12.0, 12.0, 0.0, 0.5},
}};

namespace {

constexpr const char* kScaleNames[3] = {"CROMATICA", "MAYOR", "MENOR"};

// Rows of buttons and their height, design units.
constexpr float kTransportY = 91.0f;
constexpr float kSettingsY = 535.0f;
constexpr float kListeningY = 580.0f;
constexpr float kButtonHeight = 34.0f;

// Every button's rectangle, in Control order.
static_assert(static_cast<size_t>(Control::TakeStartLater) + 1 == kControlCount, "one rectangle per control");
// controlRect() indexes this table with the enum value and hitControl() turns a position back into
// one. The assertion above checks only the number of entries, so swapping two rows would compile
// and move clicks to the wrong command.
constexpr std::array<Rect, kControlCount> kControlRects{{
    {38.0f, kTransportY, 130.0f, kButtonHeight},
    {178.0f, kTransportY, 130.0f, kButtonHeight},
    {318.0f, kTransportY, 222.0f, kButtonHeight},
    {550.0f, kTransportY, 120.0f, kButtonHeight},
    {680.0f, kTransportY, 140.0f, kButtonHeight},
    {830.0f, kTransportY, 130.0f, kButtonHeight},
    {38.0f, kSettingsY, 174.0f, kButtonHeight},
    {222.0f, kSettingsY, 174.0f, kButtonHeight},
    {407.0f, kSettingsY, 180.0f, kButtonHeight},
    {598.0f, kSettingsY, 99.0f, kButtonHeight},
    {708.0f, kSettingsY, 127.0f, kButtonHeight},
    {846.0f, kSettingsY, 114.0f, kButtonHeight},
    {38.0f, kListeningY, 198.0f, kButtonHeight},
    {246.0f, kListeningY, 110.0f, kButtonHeight},
    {366.0f, kListeningY, 110.0f, kButtonHeight},
    {752.0f, kListeningY, 132.0f, kButtonHeight},
    {890.0f, kListeningY, 32.0f, kButtonHeight},
    {928.0f, kListeningY, 32.0f, kButtonHeight},
}};

// Margins of the pitch plot's note band: the lowest shown note lies this far
// above the plot's bottom edge, the highest this far below its top edge.
constexpr double kNoteBandBottomMargin = 1.0;
constexpr double kNoteBandTopMargin = 9.0;
// Semitone rows closer than this (design units) are named on the tonic only.
constexpr float kNamedRowSpacing = 11.0f;
// The time ruler's ticks are at least this far apart, design units.
constexpr float kTickSpacing = 60.0f;
// A tempo or beats per bar beyond these comes from a damaged `info` text and
// would ask for more ruler ticks than fit; the ruler then stays in seconds.
constexpr double kMostBeatsPerMinute = 1000.0;
constexpr float kMostBeatsPerBar = 128.0f;

// Cleaning plot: design units per dB of cut below its top line.
constexpr float kCleanUnitsPerDb = 25.0f;

// Half the height of a note block that takes a click, design units.
constexpr float kNoteHitHalfHeight = 6.0f;
// Spans closer than this are the same note in a newer plot, s.
constexpr double kSameSpanSeconds = 0.001;
// Edit documents kept for undo.
constexpr size_t kUndoDepth = 200;
// The range of MIDI notes. Edited targets and the shown pitch range are clamped to it.
constexpr double kLowestNote = 0.0;
constexpr double kHighestNote = 127.0;

// Knob hit radius and the drag travel that spans a whole range, design units.
constexpr float kKnobHitRadius = 44.0f;
constexpr float kDragSpan = 180.0f;

// Both ends count as inside. A value that is not a number gives false.
bool inRange(float v, float lo, float hi)
{
    return v >= lo && v <= hi;
}

// A press in a row of buttons, on a button or between two, goes to no
// other part of the editor.
bool inButtonRow(float y)
{
    // Looks at the height alone. A press at x 170, y 100 falls between the first two buttons (38
    // to 168 and 178 to 308) but still belongs to the row.
    return std::any_of(kControlRects.begin(), kControlRects.end(),
                       [y](const Rect& r) { return inRange(y, r.y, r.bottom()); });
}

ButtonView button(Control control, const char* caption, bool active, bool enabled)
{
    return {control, caption, active, enabled, controlRect(control)};
}

bool isIntegerParameter(uint32_t index)
{
    return (kParameters[index].hints & kHintInteger) != 0;
}

float range(uint32_t index)
{
    return kParameters[index].maximum - kParameters[index].minimum;
}

std::string cutBytes(const std::string& text, size_t maxBytes)
{
    return text.size() > maxBytes ? text.substr(0, maxBytes) : text;
}

// The remainder of a negative number is negative in C++, so n is added and the remainder taken
// once more: wrap(-1, 12) gives 11. Requires n above zero.
int32_t wrap(int32_t v, int32_t n)
{
    return ((v % n) + n) % n;
}

std::vector<NoteSpan> spansOf(const std::vector<ResultNote>& notes)
{
    std::vector<NoteSpan> spans;
    spans.reserve(notes.size());
    for (const ResultNote& note : notes)
        spans.push_back({note.start, note.end});
    return spans;
}

// The plug-in's own form of an edit list, so a document it gives back
// compares equal to the one sent.
std::string documentOf(const NoteEdits& edits)
{
    // No edits are written as an empty text instead of a document with an empty list, and
    // applyDocument() reads the empty text back the same way.
    return edits.notes.empty() ? std::string() : noteEditsJson(edits);
}

bool isStatus(float value, PluginStatus status)
{
    // Parameters are floats, so a status is carried as a whole number in one and compared after
    // the cast back.
    return static_cast<int32_t>(value) == static_cast<int32_t>(status);
}

float statusValue(PluginStatus status)
{
    return static_cast<float>(static_cast<int32_t>(status));
}

}  // namespace

Rect controlRect(Control control)
{
    return kControlRects[static_cast<size_t>(control)];
}

Rect expressionRect(Expression expression, ExpressionPart part)
{
    // Four fields of 130 units from x 280 in the title strip: the value, then - and +.
    const float x = 280.0f + 130.0f * static_cast<float>(expression);
    // The fields start at x 280, 410, 540 and 670. In the first, the value takes 280 to 360, the
    // minus 363 to 383 and the plus 386 to 406, which leaves 4 units before the next field.
    const Rect strip = kNoteViewToggle;
    switch (part) {
    case ExpressionPart::Value:
        return {x, strip.y, 80.0f, strip.h};
    case ExpressionPart::Less:
        return {x + 83.0f, strip.y, 20.0f, strip.h};
    case ExpressionPart::More:
        break;
    }
    return {x + 106.0f, strip.y, 20.0f, strip.h};
}

namespace {

// The one field of an expression.
std::optional<double>& fieldOf(NoteExpression& expression, Expression which)
{
    // Returns a reference into the caller's object so that changeExpression() can write through
    // it. The last case leaves the switch to share the final return, so every path returns a
    // field.
    switch (which) {
    case Expression::Vibrato:
        return expression.vibrato;
    case Expression::Drift:
        return expression.drift;
    case Expression::Gain:
        return expression.gain;
    case Expression::Formant:
        break;
    }
    return expression.formant;
}

}  // namespace

namespace {

double lowNoteY(const Rect& area)
{
    return area.bottom() - kNoteBandBottomMargin;
}

double noteBandHeight(const Rect& area)
{
    return area.h - kNoteBandBottomMargin - kNoteBandTopMargin;
}

}  // namespace

// A straight line from the view's time to the plot's width: with start 10 and span 20, t = 15 lies
// a quarter of the way across. Times outside the view give positions outside the plot, which
// callers skip or clamp. time() is the exact reverse.
float PitchPlotGeometry::x(double t) const
{
    return static_cast<float>(area.x + area.w * (t - start) / span);
}

double PitchPlotGeometry::time(float designX) const
{
    return start + (designX - area.x) * span / area.w;
}

// Higher notes have smaller y. lo lies 1 unit above the bottom edge and hi 9 units below the top
// edge; note() undoes the same formula. hi must be above lo, which pitchGeometry() sees to.
float PitchPlotGeometry::y(double n) const
{
    return static_cast<float>(lowNoteY(area) - noteBandHeight(area) * (n - lo) / (hi - lo));
}

double PitchPlotGeometry::note(float designY) const
{
    return lo + (lowNoteY(area) - designY) * (hi - lo) / noteBandHeight(area);
}

float PitchPlotGeometry::semitoneHeight() const
{
    return static_cast<float>(noteBandHeight(area) / (hi - lo));
}

float PitchPlotGeometry::blockHalfHeight() const
{
    // A fifth of a row, kept between 4 and 7 units so that blocks stay visible when zoomed out and
    // do not swell when zoomed in. Rows of 30 units give 6.
    return std::clamp(0.2f * semitoneHeight(), 4.0f, 7.0f);
}

EditorModel::EditorModel(EditorHost& editorHost)
    : host(editorHost)
{
}

// Each axis scales on its own, matching the painter's transform: pixel 460 in a window 920 wide
// becomes 460 * 1000 / 920 = 500.
void EditorModel::mapPointer(double px, double py, double width, double height, float& x, float& y)
{
    x = static_cast<float>(px * kDesignWidth / width);
    y = static_cast<float>(py * kDesignHeight / height);
}

std::optional<Control> EditorModel::hitControl(float x, float y)
{
    for (size_t i = 0; i < kControlCount; ++i)
        if (kControlRects[i].contains(x, y))
            return static_cast<Control>(i);
    return std::nullopt;
}

// Tests the distance to each centre and returns the parameter index, or -1 when no knob is hit.
int32_t EditorModel::hitKnob(float x, float y)
{
    for (const KnobSpec& k : kKnobs) {
        const float dx = x - k.centerX;
        const float dy = y - k.centerY;
        if (std::sqrt(dx * dx + dy * dy) < kKnobHitRadius)
            return static_cast<int32_t>(k.paramIndex);
    }
    return -1;
}

// Makes one complete change: limits the value, rounds it for whole-number parameters, then opens
// and closes the edit gesture around it so that the host records a single step. A drag does not
// use this method, since its gesture stays open from press to release.
void EditorModel::changeParameter(uint32_t index, float value)
{
    const ParameterSpec& p = kParameters[index];
    value = std::max(std::min(value, p.maximum), p.minimum);
    if (isIntegerParameter(index))
        value = std::round(value);
    host.editParameter(index, true);
    f.parameterCopy[index] = value;
    // The plug-in switches `play` off by itself. An LV2 host that cannot be
    // told keeps its port at 1 and would not pass the next 1 on, so the
    // processing object hears the editor directly as well.
    if (index == kParamPlay)
        host.setProcessorParameter(index, value);
    host.setParameterValue(index, value);
    host.editParameter(index, false);
    // The parameters below this index shape the analysis, so changing one makes the result out of
    // date. The flag is set here at once instead of waiting for the next `info` text, which blocks
    // listening and exporting in the meantime.
    if (index < kAnalysisParamCount) {
        f.parameterCopy[kParamDirty] = 1.0f;
        showNotice(kNoticeSettingChanged);
    }
    host.repaint();
}

void EditorModel::showNotice(const std::string& text)
{
    f.noticeText = text;
    f.noticeUntil = host.nowSeconds() + kNoticeSeconds;
}

// Listening, exporting and note editing all depend on this: the settings have not changed since
// the analysis, and there is a take of some length.
bool EditorModel::resultUsable() const
{
    return f.parameterCopy[kParamDirty] < 0.5f && f.parameterCopy[kParamDuration] > 0.0f;
}

bool EditorModel::isDirty() const
{
    return f.parameterCopy[kParamDirty] > 0.5f;
}

void EditorModel::pressControl(Control control)
{
    // A reference to the live values, not a copy. Reads after a changeParameter() call in the same
    // case therefore see its effect.
    const ParameterValues& p = f.parameterCopy;
    switch (control) {
    case Control::Import:
        openDialog(DialogKind::Import);
        break;
    case Control::Capture:
        host.sendState(kStateKeyCapture, "1");
        break;
    case Control::Analyse:
        // One button both starts and cancels, depending on the status.
        if (isStatus(p[kParamStatus], PluginStatus::Analysing)) {
            host.sendState(kStateKeyCancel, "1");
        } else if (f.sourceCopy.empty()) {
            showNotice(kNoticeNoTake);
        } else {
            changeParameter(kParamPlay, 0.0f);
            host.sendState(kStateKeyGenerate, "1");
            // The status is set ahead of the plug-in's own report. Otherwise a second press before
            // the next idle() would ask for another analysis instead of cancelling this one.
            f.parameterCopy[kParamStatus] = statusValue(PluginStatus::Analysing);
        }
        break;
    case Control::Listen:
        if (resultUsable())
            changeParameter(kParamPlay, p[kParamPlay] <= 0.5f ? 1.0f : 0.0f);
        else
            showNotice(kNoticeNoResult);
        break;
    case Control::Export:
        if (resultUsable())
            openDialog(DialogKind::Export);
        else
            showNotice(kNoticeNoResult);
        break;
    case Control::Bypass:
        changeParameter(kParamBypass, p[kParamBypass] <= 0.5f ? 1.0f : 0.0f);
        break;
    case Control::PitchOn:
        // The switches hold 0 or 1, so subtracting from 1 flips them.
        changeParameter(kParamPitchOn, 1.0f - p[kParamPitchOn]);
        break;
    case Control::CleanOn:
        changeParameter(kParamCleanOn, 1.0f - p[kParamCleanOn]);
        break;
    case Control::AutoKey:
        changeParameter(kParamAutoKey, 1.0f - p[kParamAutoKey]);
        break;
    case Control::Tonic:
        // Choosing a tonic or a scale by hand turns the suggestion off first, since shownTonic()
        // would otherwise go on showing the suggested key. The step starts from the stored key and
        // wraps: 11 is followed by 0.
        changeParameter(kParamAutoKey, 0.0f);
        changeParameter(kParamKey, static_cast<float>((static_cast<int32_t>(p[kParamKey]) + 1) % 12));
        break;
    case Control::Scale:
        changeParameter(kParamAutoKey, 0.0f);
        changeParameter(kParamScale, static_cast<float>((static_cast<int32_t>(p[kParamScale]) + 1) % 3));
        break;
    case Control::Rewind:
        // Playback stops before the position returns to the start, so it does not run on from
        // there.
        changeParameter(kParamPlay, 0.0f);
        host.sendState(kStateKeySeek, "0");
        break;
    case Control::Compare:
        changeParameter(kParamCompare, 1.0f - p[kParamCompare]);
        break;
    case Control::Loop:
        changeParameter(kParamLoop, 1.0f - p[kParamLoop]);
        break;
    case Control::Sync:
        changeParameter(kParamSync, 1.0f - p[kParamSync]);
        break;
    case Control::TakeStart:
        // Typing starts from an empty text. The old start stays in force until a new one is
        // committed, so Escape simply leaves the typing state.
        f.typingTakeStart = true;
        f.takeStartTyped.clear();
        break;
    case Control::TakeStartEarlier:
        nudgeTakeStart(-1);
        break;
    case Control::TakeStartLater:
        nudgeTakeStart(1);
        break;
    }
}

void EditorModel::commitTypedTakeStart()
{
    // Typing ends before anything is sent. A decimal comma is accepted and becomes a point, so
    // "1,5" goes out as "1.5"; an empty text sends nothing and keeps the old start.
    f.typingTakeStart = false;
    std::string text = f.takeStartTyped;
    f.takeStartTyped.clear();
    std::replace(text.begin(), text.end(), ',', '.');
    // The plug-in refuses what is no start and says so on the status line.
    if (!text.empty())
        sendTakeStart(text);
}

void EditorModel::nudgeTakeStart(int steps)
{
    // Rounding to whole milliseconds keeps the tiny errors of repeated additions from adding up.
    // At either limit the clamped value equals the current one, and nothing is sent.
    const double moved = std::round((f.takeStart + steps * kTakeStartStepSeconds) * 1000.0) / 1000.0;
    const double seconds = std::clamp(moved, 0.0, kTakeStartMaxSeconds);
    if (seconds != f.takeStart)
        sendTakeStart(writeTakeStartText(seconds));
}

void EditorModel::sendTakeStart(const std::string& text)
{
    // The text goes out even when it is not a number, because the plug-in reports that to the
    // user. The local copies change only if it can be read; they make the field show the new start
    // at once and let stateChanged() ignore the same text when it comes back.
    host.sendState(kStateKeyTakeStart, text);
    double seconds = 0.0;
    if (readTakeStartText(text.c_str(), seconds)) {
        f.takeStartCopy = text;
        f.takeStart = seconds;
    }
}

// The order of the tests decides who gets a press: the button rows, the view toggle, the
// expression fields, the pitch plot and last the knobs. Each returns once it has used the press,
// so parts further down never see it. The result tells the caller whether the press was used.
bool EditorModel::mousePress(float x, float y, uint32_t button, uint32_t timeMs, uint32_t modifiers)
{
    // The place of the press is kept apart from the moving pointer. isPressed() needs the former
    // so that a held button stays drawn as pressed, isHovered() the latter.
    f.primaryDown = button == kPrimaryButton;
    f.pointerX = f.pressX = x;
    f.pointerY = f.pressY = y;
    host.repaint();

    const bool primary = button == kPrimaryButton;
    // A press anywhere but on the field ends its typing, as Enter does.
    if (f.typingTakeStart && hitControl(x, y) != Control::TakeStart)
        commitTypedTakeStart();
    // The note view covers the settings row.
    if (primary && inButtonRow(y) && !(f.noteView && kNoteViewPanel.contains(x, y))) {
        if (const std::optional<Control> control = hitControl(x, y))
            pressControl(*control);
        host.repaint();
        return true;
    }
    if (primary && kNoteViewToggle.contains(x, y)) {
        showNoteView(!f.noteView);
        return true;
    }
    if (primary) {
        // The list is empty unless the note view is open with notes selected. It is a copy, so
        // changing the edits inside the loop does not disturb it.
        for (const ExpressionView& view : expressionViews()) {
            if (expressionRect(view.expression, ExpressionPart::Value).contains(x, y))
                clearExpression(view.expression);
            else if (expressionRect(view.expression, ExpressionPart::Less).contains(x, y))
                stepExpression(view.expression, -1);
            else if (expressionRect(view.expression, ExpressionPart::More).contains(x, y))
                stepExpression(view.expression, 1);
            else
                continue;
            return true;
        }
    }
    const PitchPlotGeometry g = pitchGeometry();
    if (primary && g.area.contains(x, y) && !f.pitchPoints.empty()) {
        if (pressNote(x, y, timeMs, modifiers)) {
            // Forgets an earlier press on empty plot. Without this, pressing empty plot, then a
            // note, then empty plot again in quick succession would count as a double click.
            f.plotPressed = false;
            host.repaint();
            return true;
        }
        // A drag from empty plot draws a band that selects the notes it
        // touches; with Shift it adds them to the selection.
        if (canEditNotes()) {
            if ((modifiers & kShiftModifier) == 0)
                f.selectedNotes.clear();
            // The selection as it stood before the band. selectInBand() starts from it on each
            // motion, so notes the band no longer touches drop out again while these stay.
            f.bandBase = f.selectedNotes;
            f.band = Rect{x, y, 0.0f, 0.0f};
            f.bandStartX = x;
            f.bandStartY = y;
            f.banding = true;
        }
        // A double click on empty plot shows the whole take; each press seeks.
        if (f.plotPressed && timeMs - f.lastPlotPressMs <= kDoubleClickMs) {
            f.plotPressed = false;
            fitView();
        } else {
            f.plotPressed = true;
            f.lastPlotPressMs = timeMs;
        }
        // g dates from before fitView(), so the second press of a double click still seeks to the
        // time the user saw under the pointer. The position is sent as a share of the take: 3 s of
        // 12 s gives 0.250000.
        const double fraction = std::clamp(g.time(x) / g.duration, 0.0, 1.0);
        host.sendState(kStateKeySeek, std::to_string(fraction));
        host.repaint();
        return true;
    }
    // Nothing under the note view takes presses.
    if (f.noteView)
        return kNoteViewPanel.contains(x, y);

    const int32_t k = hitKnob(x, y);
    if (k >= 0 && primary) {
        // Remembers where the drag began, so motion() can work from the start value instead of
        // adding small steps. The edit gesture opened here is closed in mouseRelease(), and the
        // host needs both halves.
        f.dragIndex = k;
        f.dragStartY = y;
        f.dragStartValue = f.parameterCopy[static_cast<size_t>(k)];
        host.editParameter(static_cast<uint32_t>(k), true);
        return true;
    }
    // The middle button puts a knob back to its default value.
    if (k >= 0 && button == kMiddleButton) {
        changeParameter(static_cast<uint32_t>(k), kParameters[static_cast<size_t>(k)].defaultValue);
        return true;
    }
    return false;
}

// Ends whichever gesture is running: band, note drag or knob drag. The button number is not looked
// at. With no gesture, the result tells whether a primary press was being held.
bool EditorModel::mouseRelease(uint32_t)
{
    const bool wasPrimaryDown = f.primaryDown;
    f.primaryDown = false;
    host.repaint();
    if (f.banding) {
        f.banding = false;
        return true;
    }
    if (f.noteDragIndex >= 0) {
        // A note that was only clicked, or dragged back to where it began, changes nothing and
        // leaves no undo step.
        const bool moved = f.noteDragMoved && f.noteDragTarget != f.noteDragStartTarget;
        // The targets the blocks show now, taken before the drag ends.
        std::vector<NoteChange> changes;
        if (moved) {
            const std::vector<int32_t> editOf = editOfEachNote();
            for (const size_t i : f.selectedNotes)
                changes.push_back({i, editWithTarget(i, shownTarget(i, editOf), editOf)});
        }
        // The drag has to end before the edits are replaced. While it runs, shownTarget() adds the
        // drag's step, which the new edits already contain, so the notes would show it twice.
        f.noteDragIndex = -1;
        if (moved)
            replaceNoteEdits(changes);
        return true;
    }
    if (f.dragIndex >= 0) {
        host.editParameter(static_cast<uint32_t>(f.dragIndex), false);
        f.dragIndex = -1;
        return true;
    }
    return wasPrimaryDown;
}

bool EditorModel::motion(float x, float y, uint32_t modifiers)
{
    f.pointerX = x;
    f.pointerY = y;
    host.repaint();
    if (f.banding) {
        // The pointer may move up or left of the start, so the corner is the smaller coordinate
        // and the size the absolute difference. From (100, 200) to (80, 230) gives x 80, y 200, 20
        // wide and 30 high.
        f.band = Rect{std::min(x, f.bandStartX), std::min(y, f.bandStartY), std::fabs(x - f.bandStartX),
                      std::fabs(y - f.bandStartY)};
        selectInBand();
        return true;
    }
    if (f.noteDragIndex >= 0) {
        // Small movements during a click are ignored. Once the threshold has been crossed the drag
        // stays active, so the note can also be brought back to exactly where it began.
        const float rise = f.noteDragStartY - y;
        if (!f.noteDragMoved && std::fabs(rise) < kNoteDragThreshold)
            return true;
        f.noteDragMoved = true;
        // Uses the geometry taken at the press, so a new plot arriving in the middle of a drag
        // does not change the scale under the pointer. From 60.3, a rise of 1.4 semitones gives
        // round(61.7) = 62, or 61.7 with Shift.
        const double semitones = f.noteDragGeometry.note(y) - f.noteDragGeometry.note(f.noteDragStartY);
        const double target = (modifiers & kShiftModifier) != 0
            ? f.noteDragStartTarget + std::round(semitones * 100.0) / 100.0
            : std::round(f.noteDragStartTarget + semitones);
        f.noteDragTarget = std::clamp(target, kLowestNote, kHighestNote);
        return true;
    }
    if (f.dragIndex < 0)
        return false;

    const uint32_t i = static_cast<uint32_t>(f.dragIndex);
    const ParameterSpec& p = kParameters[i];
    // Worked out from the start of the drag, so pushing past a limit and coming back leaves no
    // offset. Moving up 90 of the 180 units adds half the range: 20 on a scale of 0 to 100 becomes
    // 70.
    float v = range(i) * (f.dragStartY - y) / kDragSpan + f.dragStartValue;
    v = std::max(std::min(v, p.maximum), p.minimum);
    f.parameterCopy[i] = v;
    // Sent directly, since mousePress() has already opened the edit gesture.
    host.setParameterValue(i, v);
    if (i < kAnalysisParamCount) {
        f.parameterCopy[kParamDirty] = 1.0f;
        showNotice(kNoticeKnobDragged);
    }
    return true;
}

bool EditorModel::scroll(float x, float y, float dy, uint32_t modifiers)
{
    // The pitch plot comes first and uses up the scroll. Without points there is nothing to move,
    // and the scroll goes on to the knob test.
    if (!f.pitchPoints.empty() && pitchGeometry().area.contains(x, y)) {
        const bool control = (modifiers & kControlModifier) != 0;
        const bool shift = (modifiers & kShiftModifier) != 0;
        // Both keys together have to be tested before either one alone. One unit up gives the
        // factor 1 / kZoomStep, the same step as the plus key.
        if (control && shift)
            zoomPitch(std::pow(kZoomStep, -dy), y);
        else if (control)
            zoomTime(std::pow(kZoomStep, -dy), x);
        else if (shift)
            scrollPitch(dy);
        else
            scrollTime(-dy * kScrollShare);
        host.repaint();
        return true;
    }
    const int32_t k = f.noteView ? -1 : hitKnob(x, y);
    if (k < 0)
        return false;
    const uint32_t i = static_cast<uint32_t>(k);
    // On a scale of 0 to 100 one unit of scroll moves the value by 1. changeParameter() keeps it
    // within its limits.
    changeParameter(i, f.parameterCopy[i] + range(i) * dy * 0.01f);
    return true;
}

void EditorModel::showNoteView(bool on)
{
    f.noteView = on;
    host.repaint();
}

void EditorModel::zoomTime(double factor, float anchorX)
{
    // Zooms around a fixed point: the time under the anchor keeps its place on the screen. In a
    // take of 60 s shown whole, a factor of 0.5 around the middle gives anchor 30, span 30 and
    // start 15.
    const PitchPlotGeometry g = pitchGeometry();
    const double anchor = g.time(anchorX);
    // The lower limit is itself limited to the take's length. For a take shorter than the shortest
    // view the bounds would otherwise be reversed, which std::clamp does not allow.
    const double span = std::clamp(g.span * factor, std::min(kShortestViewSeconds, g.duration), g.duration);
    const double share = (anchorX - g.area.x) / g.area.w;
    // A span of zero stands for the whole take, so a view that is zoomed fully out also fits the
    // next take, whatever its length.
    f.view.span = span < g.duration ? span : 0.0;
    f.view.start = std::clamp(anchor - share * span, 0.0, g.duration - span);
}

void EditorModel::scrollTime(double share)
{
    // When the whole take is shown there is nowhere to scroll to, and the view stays as it is.
    const PitchPlotGeometry g = pitchGeometry();
    if (f.view.span > 0.0)
        f.view.start = std::clamp(g.start + share * g.span, 0.0, g.duration - g.span);
}

void EditorModel::zoomPitch(double factor, float anchorY)
{
    // The pitch counterpart of zoomTime(): the note under the anchor keeps its height. Storing a
    // range above zero also ends the automatic fit in pitchGeometry() until the view is reset.
    const PitchPlotGeometry g = pitchGeometry();
    const double anchor = g.note(anchorY);
    const double range = std::clamp((g.hi - g.lo) * factor, kNarrowestViewSemitones, kWidestViewSemitones);
    const double share = (anchor - g.lo) / (g.hi - g.lo);
    f.view.range = range;
    f.view.low = std::clamp(anchor - share * range, kLowestNote, kHighestNote - range);
}

void EditorModel::scrollPitch(double semitones)
{
    // Fixes the range on display as the user's own before shifting it. Otherwise the automatic fit
    // would override the new lower end.
    const PitchPlotGeometry g = pitchGeometry();
    const double range = g.hi - g.lo;
    f.view.range = range;
    f.view.low = std::clamp(g.lo + semitones, kLowestNote, kHighestNote - range);
}

void EditorModel::fitView()
{
    f.view = PlotView();
    host.repaint();
}

void EditorModel::openDialog(DialogKind kind)
{
    // The answer brings only a path, so the kind of dialog is remembered here for fileSelected().
    // It is set before the dialog opens and cleared again if that fails.
    f.pendingDialog = kind;
    const bool exporting = kind == DialogKind::Export;
    FileDialogRequest request{exporting, exporting ? kExportDefaultName : nullptr,
                              exporting ? kExportDialogTitle : kImportDialogTitle};
    if (!host.openFileBrowser(request)) {
        f.pendingDialog = DialogKind::None;
        showNotice(kNoticeDialogFailed);
    }
}

void EditorModel::fileSelected(const char* path)
{
    if (path == nullptr)
        return;
    if (f.pendingDialog == DialogKind::Export) {
        std::string target(path);
        // Adds the extension when it is missing: "voz" becomes "voz.wav". The length test comes
        // first because size() - 4 would wrap around for a shorter name.
        if (target.size() < 4 || target.compare(target.size() - 4, 4, ".wav") != 0)
            target += ".wav";
        host.sendState(kStateKeyExport, target);
    } else if (f.pendingDialog == DialogKind::Import) {
        // `import`, not `source`: a take the user chose starts without edits
        // and where its file's time reference puts it, which a project
        // restore through `source` must not do.
        f.noteEditsCopy.clear();
        // Also drops the undo history and any running drag, which belong to the previous take's
        // notes.
        resetNoteEdits(NoteEdits());
        // Remembered before the command is sent. When idle() later reads the same path back,
        // stateChanged() sees no change and does not clear a result that has arrived by then.
        f.sourceCopy = path;
        forgetResult();
        host.sendState(kStateKeyImport, f.sourceCopy);
        f.infoText = kImportedInfoText;
    }
    host.repaint();
}

// Clears everything drawn from the last analysis together with the indices that point into it. The
// plot text has to go too: if the next result had the same text, readPlot() would take it as
// already read and leave the plot empty.
void EditorModel::forgetResult()
{
    f.pitchPoints.clear();
    f.bandPoints.clear();
    f.notes.clear();
    f.automaticTargets.clear();
    f.plotTextCopy.clear();
    f.selectedNotes.clear();
    f.banding = false;
    f.noteDragIndex = -1;
    f.lastNotePressed = -1;
}

void EditorModel::parameterChanged(uint32_t index, float value)
{
    if (index < kParamCount)
        f.parameterCopy[index] = value;
    host.repaint();
}

void EditorModel::readInfo(const std::string& text)
{
    InfoValues values;
    // A text that cannot be read changes nothing. One that can replaces the values the editor had
    // set ahead of time, such as the status and the out-of-date flag, with those of the plug-in.
    if (!readInfoText(text, values))
        return;
    f.parameterCopy[kParamStatus] = static_cast<float>(values.statusCode);
    f.parameterCopy[kParamProgress] = values.progressPercent;
    f.parameterCopy[kParamPosition] = values.position;
    f.parameterCopy[kParamDuration] = values.duration;
    f.parameterCopy[kParamDirty] = static_cast<float>(values.dirty);
    f.parameterCopy[kParamPlay] = values.play;
    f.hostTransport = values.transport;
    f.hostBeatsPerMinute = values.beatsPerMinute;
    f.hostBeatsPerBar = values.beatsPerBar;
    // An empty message keeps the last one on the status line.
    if (!values.message.empty())
        f.infoText = values.message;
}

void EditorModel::readPlot(const std::string& text)
{
    // idle() brings the same text again and again, so it is parsed only when it differs from the
    // last one.
    if (text == f.plotTextCopy)
        return;
    f.plotTextCopy = text;
    PlotReading reading = readPlotText(text);
    // The old notes are kept aside until the end of this method: both the selection and the
    // remembered targets are looked up in them.
    std::vector<ResultNote> oldNotes = std::move(f.notes);
    std::vector<AutomaticTarget> oldAutomatic = std::move(f.automaticTargets);
    f.pitchPoints = std::move(reading.pitchPoints);
    f.bandPoints = std::move(reading.bandPoints);
    f.notes = std::move(reading.notes);
    // Selection and a running drag follow their note into the new plot.
    auto follow = [&](int32_t i) {
        return i >= 0 && static_cast<size_t>(i) < oldNotes.size() ? findNote(f.notes, oldNotes[i]) : -1;
    };
    std::vector<size_t> selected;
    for (const size_t i : f.selectedNotes)
        if (const int32_t j = follow(static_cast<int32_t>(i)); j >= 0)
            selected.push_back(static_cast<size_t>(j));
    // isSelected() uses a binary search and pressNote() inserts in order, so the selection has to
    // be sorted at all times.
    std::sort(selected.begin(), selected.end());
    f.selectedNotes = std::move(selected);
    // A band in progress ends, because the selection it started from is made of indices into the
    // old notes. A dragged note that no longer exists becomes -1, which ends its drag too.
    f.banding = false;
    f.noteDragIndex = follow(f.noteDragIndex);
    f.lastNotePressed = follow(f.lastNotePressed);
    // A note without an edit shows its automatic target; an edited one keeps
    // what an earlier plot showed of it, so removing the edit shows it at once.
    const std::vector<int32_t> editOf = editOfEachNote();
    f.automaticTargets.assign(f.notes.size(), AutomaticTarget());
    for (size_t i = 0; i < f.notes.size(); ++i) {
        if (editOf[i] < 0) {
            f.automaticTargets[i] = {true, f.notes[i].target};
        } else {
            // For an edited note the plot carries the edited target, not the automatic one. If the
            // automatic target was 61 and the user chose 63, the new plot says 63, and the 61 is
            // carried over from the old list.
            const int32_t old = findNote(oldNotes, f.notes[i]);
            if (old >= 0)
                f.automaticTargets[i] = oldAutomatic[static_cast<size_t>(old)];
        }
    }
    // Without a header the last suggested key stays as it was.
    if (reading.headerRead) {
        f.suggestedTonic = reading.tonic;
        f.suggestedScale = reading.scale;
        f.keyConfidence = reading.keyConfidence;
    }
}

void EditorModel::stateChanged(const char* key, const std::string& value)
{
    if (std::strcmp(key, kStateKeySource) == 0) {
        // idle() repeats the path at each call, so only a different one clears the result.
        if (value != f.sourceCopy) {
            f.sourceCopy = value;
            forgetResult();
        }
    } else if (std::strcmp(key, kStateKeyInfo) == 0) {
        readInfo(value);
    } else if (std::strcmp(key, kStateKeyPlot) == 0) {
        readPlot(value);
    } else if (std::strcmp(key, kStateKeyNoteEdits) == 0) {
        readNoteEdits(value);
    } else if (std::strcmp(key, kStateKeyTakeStart) == 0 && value != f.takeStartCopy) {
        double seconds = 0.0;
        // A start that cannot be read is ignored, and the last valid one stays on display.
        if (readTakeStartText(value.c_str(), seconds)) {
            f.takeStartCopy = value;
            f.takeStart = seconds;
        }
    }
    host.repaint();
}

void EditorModel::idle(const std::function<std::string(const char*)>& readState)
{
    // The order matters. A new `source` clears the old result first, `info` brings the current
    // out-of-date flag for the test below, and the note edits have to be in place before
    // readPlot() matches them with the notes.
    for (const char* key : {kStateKeySource, kStateKeyInfo, kStateKeyNoteEdits, kStateKeyTakeStart})
        stateChanged(key, readState(key));
    // While the settings have changed the plot is not read, so the earlier result stays on display
    // in its dull colours.
    if (f.parameterCopy[kParamDirty] < 0.5f)
        stateChanged(kStateKeyPlot, readState(kStateKeyPlot));
}

std::array<ButtonView, 6> EditorModel::transportButtons() const
{
    const ParameterValues& p = f.parameterCopy;
    const bool capturing = isStatus(p[kParamStatus], PluginStatus::Capturing);
    const bool analysing = isStatus(p[kParamStatus], PluginStatus::Analysing);
    const bool playing = p[kParamPlay] > 0.5f;
    const bool bypassed = p[kParamBypass] > 0.5f;
    // The same condition pressControl() tests, so a button drawn as disabled only shows a notice
    // when pressed.
    const bool usable = resultUsable();
    return {{
        button(Control::Import, "IMPORTAR WAV", false, true),
        button(Control::Capture, capturing ? "DETENER" : "CAPTURAR VOZ", capturing, true),
        button(Control::Analyse, analysing ? "CANCELAR" : "ANALIZAR Y CORREGIR", true, true),
        button(Control::Listen, playing ? "PAUSAR" : "ESCUCHAR", playing, usable),
        button(Control::Export, "EXPORTAR WAV", false, usable),
        button(Control::Bypass, bypassed ? "BYPASS" : "ACTIVO", p[kParamBypass] < 0.5f, true),
    }};
}

std::array<ButtonView, 6> EditorModel::settingsButtons() const
{
    const ParameterValues& p = f.parameterCopy;
    const bool pitchOn = p[kParamPitchOn] > 0.5f;
    const bool cleanOn = p[kParamCleanOn] > 0.5f;
    const bool autoKey = p[kParamAutoKey] > 0.5f;
    return {{
        button(Control::PitchOn, pitchOn ? "AFINAR: SI" : "AFINAR: NO", pitchOn, true),
        button(Control::CleanOn, cleanOn ? "LIMPIAR: SI" : "LIMPIAR: NO", cleanOn, true),
        button(Control::AutoKey, autoKey ? "TONALIDAD: SUGERIR" : "TONALIDAD: MANUAL", autoKey, true),
        button(Control::Tonic, shownTonicName(), false, true),
        button(Control::Scale, shownScaleName(), false, true),
        button(Control::Rewind, "INICIO", false, true),
    }};
}

std::array<ButtonView, 6> EditorModel::listeningButtons() const
{
    const ParameterValues& p = f.parameterCopy;
    // The field's own text is takeStartField(), drawn over it.
    return {{
        button(Control::Compare, "ORIGINAL / RESULTADO MEDIDO", p[kParamCompare] > 0.5f, true),
        button(Control::Loop, "REPETIR", p[kParamLoop] > 0.5f, true),
        button(Control::Sync, "EN SINCRO", p[kParamSync] > 0.5f, true),
        button(Control::TakeStart, "", f.typingTakeStart, true),
        button(Control::TakeStartEarlier, "-", false, true),
        button(Control::TakeStartLater, "+", false, true),
    }};
}

bool EditorModel::isHovered(const ButtonView& b) const
{
    return b.enabled && b.rect.contains(f.pointerX, f.pointerY);
}

bool EditorModel::isPressed(const ButtonView& b) const
{
    // Tests where the press began, so moving off a held button does not change its look before the
    // release.
    return b.enabled && f.primaryDown && b.rect.contains(f.pressX, f.pressY);
}

KnobView EditorModel::knobView(const KnobSpec& knob) const
{
    const ParameterSpec& p = kParameters[knob.paramIndex];
    const float v = f.parameterCopy[knob.paramIndex];
    KnobView view;
    // Limited above only; shownFraction is limited below as well and drives the pointer and the
    // ticks. A value of 25 on a scale of 0 to 100 gives 0.25 and an angle of 0.75 pi + 0.375 pi =
    // 1.125 pi.
    view.fraction = std::min((v - p.minimum) / (p.maximum - p.minimum), 1.0f);
    view.shownFraction = std::max(view.fraction, 0.0f);
    constexpr float kPi = 3.14159265358979f;
    view.valueAngle = 0.75f * kPi + 1.5f * kPi * view.shownFraction;
    view.dimmed = (knob.paramIndex == kParamTune && f.parameterCopy[kParamPitchOn] <= 0.5f)
        || (knob.paramIndex == kParamClean && f.parameterCopy[kParamCleanOn] <= 0.5f);
    if (view.dimmed)
        view.accent = KnobTone::Muted;
    else
        view.accent = knob.paramIndex == kParamClean ? KnobTone::CleanAccent : KnobTone::Accent;
    view.dragging = f.dragIndex == static_cast<int32_t>(knob.paramIndex);
    char text[32];
    // The output level always shows its sign and one decimal; the other knobs show whole numbers.
    std::snprintf(text, sizeof text, knob.paramIndex == kParamOutput ? "%+.1f" : "%.0f", static_cast<double>(v));
    view.valueText = text;
    return view;
}

std::string EditorModel::takeLine() const
{
    if (f.sourceCopy.empty())
        return "Una voz aislada, sin beat ni coros. WAV PCM/float, hasta 6 minutos.";
    // Both kinds of separator are accepted, so only the file name remains: "takes/voz.wav" shows
    // as "voz.wav".
    const size_t slash = f.sourceCopy.find_last_of("/\\");
    const std::string name = slash == std::string::npos ? f.sourceCopy : f.sourceCopy.substr(slash + 1);
    return cutBytes(name, 115);
}

std::string EditorModel::timeLine() const
{
    const ParameterValues& p = f.parameterCopy;
    char text[140];
    // The position is a percentage of the take: 25 in a take of 40 s shows "10.0 / 40.0 s".
    std::snprintf(text, sizeof text, "%.1f / %.1f s  |  %s",
                  static_cast<double>(p[kParamPosition] * 0.01f * p[kParamDuration]),
                  static_cast<double>(p[kParamDuration]),
                  isDirty() ? "PENDIENTE: analiza de nuevo" : "Resultado listo");
    return text;
}

std::string EditorModel::syncLine() const
{
    const bool syncOn = f.parameterCopy[kParamSync] > 0.5f;
    return syncOn && f.hostTransport == static_cast<int32_t>(HostTransport::Unknown) ? kNoPositionText : "";
}

std::string EditorModel::takeStartField() const
{
    if (f.typingTakeStart)
        return "TOMA EN " + f.takeStartTyped + "_";
    char text[48];
    std::snprintf(text, sizeof text, "TOMA EN %.3f s", f.takeStart);
    return text;
}

std::vector<std::string> EditorModel::statusLines(int64_t nowSeconds) const
{
    // A notice covers the plug-in's message until its time is up, and then the message returns by
    // itself.
    const std::string& text = nowSeconds < f.noticeUntil ? f.noticeText : f.infoText;
    if (text.size() <= kStatusLineBytes)
        return {text};
    // Break at the last blank that keeps the first line within its width.
    const size_t blank = text.rfind(' ', kStatusLineBytes);
    const bool atBlank = blank != std::string::npos && blank > 0;
    const size_t firstEnd = atBlank ? blank : kStatusLineBytes;
    const size_t restStart = atBlank ? blank + 1 : kStatusLineBytes;
    return {text.substr(0, firstEnd), cutBytes(text.substr(restStart), kStatusLineBytes)};
}

float EditorModel::progressFillWidth() const
{
    // Written so that a non-finite progress from a malformed text draws the minimum bar.
    const float width = f.parameterCopy[kParamProgress] * kProgressTrack.w * 0.01f;
    return width > 1.0f ? std::min(width, kProgressTrack.w) : 1.0f;
}

// The suggested key arrives with the plot, so it counts only while there is one. Otherwise the
// stored setting is shown. Wrapping keeps a damaged value within the twelve pitch classes.
int32_t EditorModel::shownTonic() const
{
    if (f.parameterCopy[kParamAutoKey] > 0.5f && !f.pitchPoints.empty())
        return wrap(f.suggestedTonic, 12);
    return wrap(static_cast<int32_t>(f.parameterCopy[kParamKey]), 12);
}

int32_t EditorModel::shownScale() const
{
    // A suggestion with a confidence below 0.15 is shown as scale 0, the chromatic one. Wrapping
    // keeps the index within kScaleNames.
    if (f.parameterCopy[kParamAutoKey] > 0.5f && !f.pitchPoints.empty())
        return f.keyConfidence < 0.15f ? 0 : wrap(f.suggestedScale, 3);
    return wrap(static_cast<int32_t>(f.parameterCopy[kParamScale]), 3);
}

const char* EditorModel::shownTonicName() const
{
    return pitchClassName(shownTonic());
}

const char* EditorModel::shownScaleName() const
{
    return kScaleNames[shownScale()];
}

PitchPlotGeometry EditorModel::pitchGeometry() const
{
    // Without points the plot shows notes 48 to 84.
    PitchPlotGeometry g{48.0, 84.0, 0.0, 0.0};
    if (!f.pitchPoints.empty()) {
        double m = 120.0;
        double M = 0.0;
        for (const PitchPlotPoint& pt : f.pitchPoints) {
            m = std::min({m, pt.originalNote, pt.resultNote});
            M = std::max({M, pt.originalNote, pt.resultNote});
        }
        // A note moved by an edit stays in view.
        for (const int32_t e : editOfEachNote()) {
            if (e >= 0 && f.noteEdits.notes[static_cast<size_t>(e)].target) {
                m = std::min(m, *f.noteEdits.notes[static_cast<size_t>(e)].target);
                M = std::max(M, *f.noteEdits.notes[static_cast<size_t>(e)].target);
            }
        }
        // The range is rounded outwards with two semitones to spare and covers at least eight.
        // Pitches from 57.4 to 64.2 give lo = 57 - 2 = 55 and hi = 65 + 2 = 67.
        g.lo = std::floor(m) - 2.0;
        g.hi = std::max(std::ceil(M) + 2.0, g.lo + 8.0);
    }
    // A range set by zooming or scrolling replaces the automatic one.
    if (f.view.range > 0.0) {
        g.lo = f.view.low;
        g.hi = f.view.low + f.view.range;
    }
    // At least 0.1 s, so that the divisions by duration and span stay defined before a take is
    // there.
    g.duration = std::max(static_cast<double>(f.parameterCopy[kParamDuration]), 0.1);
    // The longest pause the curve still bridges grows with the take: 60 s gives 0.08 and is raised
    // to 0.15 s, while 360 s gives 0.48 s. joinsPitchPoints() compares against it.
    g.gap = std::max(g.duration / 1200.0 * 1.6, 0.15);
    g.area = f.noteView ? kNoteViewPlotArea : kPitchPlotArea;
    // A view kept from a longer take shrinks to this one.
    g.span = f.view.span > 0.0 ? std::min(f.view.span, g.duration) : g.duration;
    g.start = std::clamp(f.view.start, 0.0, g.duration - g.span);
    return g;
}

std::vector<ExpressionView> EditorModel::expressionViews() const
{
    std::vector<ExpressionView> views;
    // The fields need the note view, a selection and a result that can be edited. mousePress() and
    // the painter both go by this list, so a field that is not shown cannot be clicked.
    if (!f.noteView || f.selectedNotes.empty() || !canEditNotes())
        return views;
    const std::vector<int32_t> editOf = editOfEachNote();
    for (size_t k = 0; k < kExpressionCount; ++k) {
        const Expression which = static_cast<Expression>(k);
        const ExpressionSpec& spec = kExpressions[k];
        std::optional<double> shared;
        bool same = true;
        bool set = false;
        for (const size_t i : f.selectedNotes) {
            NoteExpression expression;
            if (editOf[i] >= 0)
                expression = f.noteEdits.notes[static_cast<size_t>(editOf[i])].expression;
            // A note without its own setting counts as neutral. One note set to 100 % vibrato and
            // one with no setting therefore agree, and the field shows the number; notes that
            // differ show "--". The field is lit as soon as one of them has a setting.
            const std::optional<double> field = fieldOf(expression, which);
            set = set || field.has_value();
            const double value = field.value_or(spec.neutral);
            same = same && (!shared || *shared == value);
            shared = value;
        }
        char text[48];
        if (same)
            std::snprintf(text, sizeof text, k < 2 ? "%s %.0f %s" : "%s %+.1f %s", spec.label, *shared, spec.unit);
        else
            std::snprintf(text, sizeof text, "%s -- %s", spec.label, spec.unit);
        views.push_back({which, text, set});
    }
    return views;
}

// Each selected note steps from its own value, so differences between notes remain until a limit
// is reached. A note without a setting starts from neutral: one step up in vibrato gives 100 + 10
// = 110.
void EditorModel::stepExpression(Expression expression, int steps)
{
    const ExpressionSpec& spec = kExpressions[static_cast<size_t>(expression)];
    changeExpression(expression, [&spec, steps](std::optional<double> value) {
        return std::clamp(value.value_or(spec.neutral) + steps * spec.step, spec.minimum, spec.maximum);
    });
}

// Removes the setting instead of writing the neutral value, so an edit that holds nothing else can
// be dropped.
void EditorModel::clearExpression(Expression expression)
{
    changeExpression(expression, [](std::optional<double>) { return std::optional<double>(); });
}

void EditorModel::changeExpression(Expression expression,
                                   const std::function<std::optional<double>(std::optional<double>)>& change)
{
    const std::vector<int32_t> editOf = editOfEachNote();
    std::vector<NoteChange> changes;
    for (const size_t i : f.selectedNotes) {
        NoteEdit edit;
        if (editOf[i] >= 0) {
            edit = f.noteEdits.notes[static_cast<size_t>(editOf[i])];
        } else {
            // A new edit made only to shape the sound keeps the automatic target. Without the flag
            // its missing target would mean "as sung" and switch the correction off.
            edit = NoteEdit{f.notes[i].start, f.notes[i].end, std::nullopt};
            edit.keepsAutomaticTarget = true;
        }
        std::optional<double>& field = fieldOf(edit.expression, expression);
        field = change(field);
        // An edit that only kept the automatic target and now shapes nothing goes.
        const bool idle = edit.keepsAutomaticTarget && !edit.expression.any();
        // An empty entry tells replaceNoteEdits() to remove the note's edit.
        changes.push_back({i, idle ? std::nullopt : std::optional<NoteEdit>(edit)});
    }
    replaceNoteEdits(changes);
    host.repaint();
}

std::optional<Rect> EditorModel::selectionBand() const
{
    return f.banding ? std::optional<Rect>(f.band) : std::nullopt;
}

const char* EditorModel::noteViewCaption() const
{
    return f.noteView ? "VISTA GENERAL" : "NOTAS";
}

std::vector<PitchRow> EditorModel::pitchRows(const PitchPlotGeometry& geometry) const
{
    std::vector<PitchRow> rows;
    const int32_t tonic = shownTonic();
    const int32_t scale = shownScale();
    const bool nameEvery = geometry.semitoneHeight() >= kNamedRowSpacing;
    // Only whole notes inside the view get a row: a range of 55.5 to 67.2 gives 56 to 67.
    for (int note = static_cast<int>(std::ceil(geometry.lo)); note <= static_cast<int>(std::floor(geometry.hi));
         ++note) {
        const bool isTonic = wrap(note - tonic, 12) == 0;
        rows.push_back({note, geometry.y(note), scaleAllowsDegree(scale, note - tonic), isTonic,
                        nameEvery || isTonic ? midiNoteName(note) : std::string()});
    }
    return rows;
}

namespace {

// The ruler in bars and beats of the song: every beat when a beat is at least
// `wanted` s long, else every 1, 2, 4, ... bars; take time t is song time
// takeStart + t (s) and bar 1 starts at song time 0.
std::vector<TimeTick> barTicks(const PitchPlotGeometry& geometry, double wanted, double beatSeconds,
                               long beatsPerBar, double takeStart)
{
    // Far more bars than any take spans; it only bounds the loop.
    constexpr long long kMostBarsPerTick = 1LL << 40;
    // At 120 beats per minute a beat lasts 0.5 s. If 0.4 s is wanted, each beat gets a tick. If 3
    // s is wanted in 4/4, one bar (2 s) is too short, so the count doubles to 2 bars, 8 beats or 4
    // s.
    long long beatsPerTick = 1;
    if (beatSeconds < wanted) {
        long long bars = 1;
        while (static_cast<double>(bars * beatsPerBar) * beatSeconds < wanted && bars < kMostBarsPerTick)
            bars *= 2;
        beatsPerTick = bars * beatsPerBar;
    }
    const double tickSeconds = static_cast<double>(beatsPerTick) * beatSeconds;
    const double songStart = takeStart + geometry.start;
    // Nothing is before the song's start, bar 1.
    const auto first = std::max(0LL, static_cast<long long>(std::ceil(songStart / tickSeconds - 1e-9)));
    // The small tolerance keeps a tick that falls exactly on the edge of the view from being lost
    // to rounding.
    const auto last = static_cast<long long>(std::floor((songStart + geometry.span) / tickSeconds + 1e-9));
    std::vector<TimeTick> ticks;
    for (long long k = first; k <= last; ++k) {
        const long long beat = k * beatsPerTick;
        // Bars and beats count from 1. In 4/4, beat 9 gives bar 9 / 4 + 1 = 3 and beat 9 % 4 + 1 =
        // 2, labelled "3.2"; beat 8 opens the bar and is labelled "3".
        const long long bar = beat / beatsPerBar + 1;
        const long long beatInBar = beat % beatsPerBar + 1;
        char label[48];
        if (beatInBar == 1)
            std::snprintf(label, sizeof label, "%lld", bar);
        else
            std::snprintf(label, sizeof label, "%lld.%lld", bar, beatInBar);
        // The beat is in song time, and the plot works in take time, so the take's start is
        // subtracted.
        ticks.push_back({geometry.x(static_cast<double>(beat) * beatSeconds - takeStart), label});
    }
    return ticks;
}

}  // namespace

std::vector<TimeTick> EditorModel::timeTicks(const PitchPlotGeometry& geometry) const
{
    // The time that kTickSpacing units cover in this view: with 30 s across 600 units, 60 units
    // are 3 s. Ticks closer than that would make the labels collide.
    const double wanted = kTickSpacing * geometry.span / geometry.area.w;
    // Written so that a NaN from a damaged text keeps the seconds too.
    if (f.hostBeatsPerMinute > 0.0 && f.hostBeatsPerMinute <= kMostBeatsPerMinute && f.hostBeatsPerBar >= 1.0f &&
        f.hostBeatsPerBar <= kMostBeatsPerBar)
        return barTicks(geometry, wanted, 60.0 / f.hostBeatsPerMinute, std::lround(f.hostBeatsPerBar), f.takeStart);
    static constexpr double kSteps[] = {0.05, 0.1, 0.2, 0.5, 1, 2, 5, 10, 15, 30, 60, 120};
    // Takes the first step that is large enough, so a wanted 3 s becomes 5 s. If none is, the
    // largest one stays.
    double step = kSteps[std::size(kSteps) - 1];
    for (const double s : kSteps) {
        if (s >= wanted) {
            step = s;
            break;
        }
    }
    std::vector<TimeTick> ticks;
    const double end = geometry.start + geometry.span;
    // Each time is a whole multiple of the step rather than a running sum, so rounding errors do
    // not build up along the ruler.
    for (double k = std::ceil(geometry.start / step); k * step <= end + 1e-9; k += 1.0) {
        const double t = k * step;
        char label[32];
        std::snprintf(label, sizeof label, step < 0.1 ? "%.2f s" : (step < 1 ? "%.1f s" : "%.0f s"), t);
        ticks.push_back({geometry.x(t), label});
    }
    return ticks;
}

std::vector<NoteBar> EditorModel::noteBars(const PitchPlotGeometry& geometry) const
{
    std::vector<NoteBar> bars;
    const float left = geometry.area.x;
    const float right = geometry.area.right();
    const std::vector<int32_t> editOf = editOfEachNote();
    const bool editing = canEditNotes();
    for (size_t i = 0; i < f.notes.size(); ++i) {
        const ResultNote& note = f.notes[i];
        // No target means the note is left as sung, and the block is placed at the sung pitch.
        const std::optional<double> target = shownTarget(i, editOf);
        const double pitch = target ? *target : note.sung;
        // Written so that a non-finite pitch from a malformed text is left out too.
        if (!(pitch >= geometry.lo && pitch <= geometry.hi))
            continue;
        // Ends outside the view are moved to the plot's edge. A note wholly outside collapses to
        // zero width and is left out below. Each bar carries its note's index, since skipped notes
        // make the positions in the two lists differ.
        const float x0 = std::clamp(geometry.x(note.start), left, right);
        const float x1 = std::clamp(geometry.x(note.end), left, right);
        const bool selected = isSelected(i);
        const bool dragged = f.noteDragIndex >= 0 && f.noteDragMoved && selected;
        if (x1 > x0)
            bars.push_back({x0, x1, geometry.y(pitch), i, !target, editOf[i] >= 0 || dragged, editing && selected});
    }
    return bars;
}

bool EditorModel::canEditNotes() const
{
    // While a capture or an analysis runs the notes are about to be replaced, so editing waits.
    // Presses on notes, the band, the editing keys and the expression fields all ask here first.
    const float status = f.parameterCopy[kParamStatus];
    return resultUsable() && !f.notes.empty() && !isStatus(status, PluginStatus::Analysing)
        && !isStatus(status, PluginStatus::Capturing);
}

int32_t EditorModel::hitNote(float x, float y) const
{
    if (!canEditNotes())
        return -1;
    int32_t hit = -1;
    const PitchPlotGeometry geometry = pitchGeometry();
    // The reach is at least 6 units, and 2 more than a block's half height when that is larger:
    // blocks of 7 can be hit within 9. Among overlapping blocks the nearest in height wins, and
    // the later one on a tie.
    float nearest = std::max(kNoteHitHalfHeight, geometry.blockHalfHeight() + 2.0f);
    for (const NoteBar& bar : noteBars(geometry)) {
        const float distance = std::fabs(y - bar.y);
        if (inRange(x, bar.left, bar.right) && distance <= nearest) {
            hit = static_cast<int32_t>(bar.note);
            nearest = distance;
        }
    }
    return hit;
}

std::string EditorModel::noteEditsDocument() const
{
    return documentOf(f.noteEdits);
}

// Gives each note the index of its edit, or -1. Edits are tied to time spans, not to note numbers,
// so they survive a new analysis. The list is valid only until the notes or the edits change, and
// callers fetch a new one each time.
std::vector<int32_t> EditorModel::editOfEachNote() const
{
    const EditAssignment assignment = assignNoteEdits(spansOf(f.notes), f.noteEdits);
    std::vector<int32_t> editOf(f.notes.size(), -1);
    for (size_t i = 0; i < editOf.size(); ++i)
        if (assignment.editOfSegment[i])
            editOf[i] = static_cast<int32_t>(*assignment.editOfSegment[i]);
    return editOf;
}

std::optional<double> EditorModel::shownTarget(size_t i, const std::vector<int32_t>& editOf) const
{
    // A drag moves every selected note by the dragged note's step.
    if (f.noteDragIndex >= 0 && f.noteDragMoved && isSelected(i)) {
        // Each note keeps its own distance: when the dragged note goes from 60 to 62, a selected
        // note at 64.5 shows 66.5. One without a target moves from its sung pitch.
        const std::optional<double> from = restingTarget(i, editOf);
        const double base = from ? *from : f.notes[i].sung;
        return std::clamp(base + f.noteDragTarget - f.noteDragStartTarget, kLowestNote, kHighestNote);
    }
    return restingTarget(i, editOf);
}

// Looks in three places in turn: the user's own target, the remembered automatic one, then the
// plot. An empty result means "as sung" and is a valid answer, so the first source that applies is
// returned even when empty.
std::optional<double> EditorModel::restingTarget(size_t i, const std::vector<int32_t>& editOf) const
{
    if (editOf[i] >= 0 && !f.noteEdits.notes[static_cast<size_t>(editOf[i])].keepsAutomaticTarget)
        return f.noteEdits.notes[static_cast<size_t>(editOf[i])].target;
    if (i < f.automaticTargets.size() && f.automaticTargets[i].known)
        return f.automaticTargets[i].target;
    return f.notes[i].target;
}

bool EditorModel::isSelected(size_t i) const
{
    return std::binary_search(f.selectedNotes.begin(), f.selectedNotes.end(), i);
}

void EditorModel::selectInBand()
{
    std::vector<size_t> chosen = f.bandBase;
    for (const NoteBar& bar : noteBars(pitchGeometry())) {
        // Sideways any overlap counts, but in height the block's middle line has to lie inside the
        // band.
        const bool touches = bar.right >= f.band.x && bar.left <= f.band.right() && bar.y >= f.band.y
            && bar.y <= f.band.bottom();
        if (touches)
            chosen.push_back(bar.note);
    }
    std::sort(chosen.begin(), chosen.end());
    // A note may be both in the earlier selection and in the band, so duplicates are removed after
    // sorting.
    chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
    f.selectedNotes = std::move(chosen);
}

NoteEdit EditorModel::editWithTarget(size_t i, std::optional<double> target, const std::vector<int32_t>& editOf) const
{
    // The expression is copied over, so a change of pitch does not lose the note's vibrato, drift,
    // level or formant.
    NoteEdit edit{f.notes[i].start, f.notes[i].end, target};
    if (editOf[i] >= 0)
        edit.expression = f.noteEdits.notes[static_cast<size_t>(editOf[i])].expression;
    return edit;
}

// The change that gives a note its automatic target back. Without expression settings the edit can
// go altogether, which the empty result asks for; otherwise the edit stays and only its target is
// given up.
std::optional<NoteEdit> EditorModel::automaticEdit(size_t i, const std::vector<int32_t>& editOf) const
{
    if (editOf[i] < 0 || !f.noteEdits.notes[static_cast<size_t>(editOf[i])].expression.any())
        return std::nullopt;
    NoteEdit edit = editWithTarget(i, std::nullopt, editOf);
    edit.keepsAutomaticTarget = true;
    return edit;
}

int32_t EditorModel::findNote(const std::vector<ResultNote>& notes, const ResultNote& old)
{
    // Compares both ends within a millisecond instead of exactly, so small differences between two
    // plots do not lose the note. Returns the first match, or -1.
    for (size_t i = 0; i < notes.size(); ++i) {
        if (std::fabs(notes[i].start - old.start) < kSameSpanSeconds
            && std::fabs(notes[i].end - old.end) < kSameSpanSeconds)
            return static_cast<int32_t>(i);
    }
    return -1;
}

bool EditorModel::pressNote(float x, float y, uint32_t timeMs, uint32_t modifiers)
{
    const int32_t hit = hitNote(x, y);
    if (hit < 0)
        return false;
    const size_t i = static_cast<size_t>(hit);
    if ((modifiers & kShiftModifier) != 0 && isSelected(i)) {
        // Shift+click takes a selected note out of the selection.
        f.selectedNotes.erase(std::find(f.selectedNotes.begin(), f.selectedNotes.end(), i));
        f.lastNotePressed = -1;
        return true;
    }
    // A plain press on an unselected note replaces the selection. On one that is already selected
    // it keeps the others, so the whole group can be dragged.
    if ((modifiers & kShiftModifier) == 0 && !isSelected(i))
        f.selectedNotes.clear();
    if (!isSelected(i))
        f.selectedNotes.insert(std::upper_bound(f.selectedNotes.begin(), f.selectedNotes.end(), i), i);
    const std::vector<int32_t> editOf = editOfEachNote();
    const std::optional<double> target = shownTarget(i, editOf);
    const ResultNote& note = f.notes[i];

    if (hit == f.lastNotePressed && timeMs - f.lastNotePressMs <= kDoubleClickMs) {
        // Second press of a double click: as sung <-> corrected, for every
        // selected note as for the one clicked.
        f.lastNotePressed = -1;
        const bool edited = editOf[i] >= 0 && !f.noteEdits.notes[static_cast<size_t>(editOf[i])].keepsAutomaticTarget;
        std::vector<NoteChange> changes;
        // The clicked note decides for all of them. If it has a target, the notes go to "as sung";
        // if an edit had left it as sung, they return to automatic; otherwise each goes to the
        // semitone nearest its own pitch, 61.3 to 61.
        for (const size_t j : f.selectedNotes) {
            if (target)
                changes.push_back({j, editWithTarget(j, std::nullopt, editOf)});
            else if (edited)
                changes.push_back({j, automaticEdit(j, editOf)});
            else
                changes.push_back({j, editWithTarget(j, std::round(f.notes[j].sung), editOf)});
        }
        replaceNoteEdits(changes);
        return true;
    }
    f.lastNotePressed = hit;
    f.lastNotePressMs = timeMs;

    // A press only prepares the drag. Nothing moves until motion() passes its threshold, so a
    // click selects without editing.
    f.noteDragIndex = hit;
    f.noteDragMoved = false;
    f.noteDragStartY = y;
    f.noteDragGeometry = pitchGeometry();
    f.noteDragStartTarget = target ? *target : note.sung;
    f.noteDragTarget = f.noteDragStartTarget;
    return true;
}

bool EditorModel::keyPress(uint32_t key, uint32_t modifiers)
{
    if (f.typingTakeStart) {
        // While a start is being typed each key press is used up here, so that digits and other
        // keys do not trigger shortcuts in the host. Keys with no meaning for the field are
        // swallowed as well.
        const bool numeral = (key >= '0' && key <= '9') || key == '.' || key == ',';
        if (numeral && f.takeStartTyped.size() < kTakeStartTypedLimit)
            f.takeStartTyped += static_cast<char>(key);
        else if ((key == kBackspaceKey || key == kDeleteKey) && !f.takeStartTyped.empty())
            f.takeStartTyped.pop_back();
        else if (key == kEnterKey)
            commitTypedTakeStart();
        else if (key == kEscapeKey)
            f.typingTakeStart = false;
        host.repaint();
        return true;
    }
    // The view keys work without note editing being possible, but not during a drag, whose scale
    // was fixed at the press.
    if (!f.pitchPoints.empty() && f.noteDragIndex < 0 && moveView(key, modifiers)) {
        host.repaint();
        return true;
    }
    if (!canEditNotes() || f.noteDragIndex >= 0)
        return false;
    if ((modifiers & kControlModifier) != 0 && (key == 'z' || key == 'Z')) {
        // Undo and redo are the same step with the two lists exchanged.
        if ((modifiers & kShiftModifier) != 0)
            return stepDocuments(f.redoDocuments, f.undoDocuments);
        return stepDocuments(f.undoDocuments, f.redoDocuments);
    }
    if ((modifiers & kControlModifier) != 0 && (key == 'a' || key == 'A')) {
        // Filled in rising order, as isSelected() needs.
        f.selectedNotes.resize(f.notes.size());
        for (size_t i = 0; i < f.notes.size(); ++i)
            f.selectedNotes[i] = i;
        host.repaint();
        return true;
    }
    if (f.selectedNotes.empty())
        return false;
    if (key == kUpKey || key == kDownKey) {
        stepSelectedNotes(key == kUpKey ? 1.0 : -1.0);
        return true;
    }
    if (key == kDeleteKey || key == kBackspaceKey) {
        std::vector<NoteChange> changes;
        // An empty entry removes the whole edit, so the expression settings go along with the
        // target.
        for (const size_t i : f.selectedNotes)
            changes.push_back({i, std::nullopt});
        replaceNoteEdits(changes);
        return true;
    }
    return false;
}

bool EditorModel::moveView(uint32_t key, uint32_t modifiers)
{
    const PitchPlotGeometry g = pitchGeometry();
    // The combinations with Ctrl are tested before the plain keys, which would match as well. "="
    // counts as "+", so that Shift is not needed where both share a key.
    const bool control = (modifiers & kControlModifier) != 0;
    const float middleX = g.area.x + g.area.w / 2;
    const float middleY = g.area.y + g.area.h / 2;
    if (key == 'n' || key == 'N')
        showNoteView(!f.noteView);
    else if (key == 'f' || key == 'F' || key == kHomeKey)
        fitView();
    else if ((key == '+' || key == '=') && control)
        zoomPitch(1.0 / kZoomStep, middleY);
    else if (key == '-' && control)
        zoomPitch(kZoomStep, middleY);
    else if (key == '+' || key == '=')
        zoomTime(1.0 / kZoomStep, middleX);
    else if (key == '-')
        zoomTime(kZoomStep, middleX);
    else if (key == kLeftKey || key == kRightKey)
        scrollTime(key == kRightKey ? 2.5 * kScrollShare : -2.5 * kScrollShare);
    else if (key == kPageUpKey || key == kPageDownKey)
        scrollPitch(key == kPageUpKey ? 2.0 : -2.0);
    else
        return false;
    return true;
}

void EditorModel::stepSelectedNotes(double semitones)
{
    const std::vector<int32_t> editOf = editOfEachNote();
    std::vector<NoteChange> changes;
    for (const size_t i : f.selectedNotes) {
        const std::optional<double> target = shownTarget(i, editOf);
        // A note with a target keeps its cents: 61.25 goes to 62.25. One left as sung is first
        // rounded, so 61.3 goes to 61 and then to 62.
        const double from = target ? *target : std::round(f.notes[i].sung);
        changes.push_back({i, editWithTarget(i, std::clamp(from + semitones, kLowestNote, kHighestNote), editOf)});
    }
    replaceNoteEdits(changes);
}

void EditorModel::replaceNoteEdits(const std::vector<NoteChange>& changes)
{
    const std::vector<NoteSpan> spans = spansOf(f.notes);
    std::vector<bool> changed(f.notes.size(), false);
    for (const NoteChange& change : changes)
        changed[change.note] = true;
    NoteEdits next;
    // Keeps the edits of unchanged notes and also those that match no note of this plot, since a
    // later analysis may find their notes again. All earlier edits of a changed note are dropped,
    // so the new one stands alone.
    for (const NoteEdit& edit : f.noteEdits.notes) {
        const std::optional<size_t> note = noteOfEdit(spans, edit);
        if (!note || !changed[*note])
            next.notes.push_back(edit);
    }
    for (const NoteChange& change : changes)
        if (change.edit)
            next.notes.push_back(*change.edit);
    // Ordered by time, so the text does not depend on the order in which the user made the edits
    // and equal lists compare equal.
    std::stable_sort(next.notes.begin(), next.notes.end(),
                     [](const NoteEdit& a, const NoteEdit& b) { return a.start < b.start; });
    const std::string before = noteEditsDocument();
    const std::string after = documentOf(next);
    // A change without effect, such as stepping up at the highest note, adds no undo step and
    // sends nothing.
    if (after == before)
        return;
    f.undoDocuments.push_back(before);
    // When the list is full the oldest document is dropped.
    if (f.undoDocuments.size() > kUndoDepth)
        f.undoDocuments.erase(f.undoDocuments.begin());
    // A new edit starts from the present state, so the undone steps no longer lead on from it.
    f.redoDocuments.clear();
    applyDocument(after);
}

bool EditorModel::stepDocuments(std::vector<std::string>& from, std::vector<std::string>& to)
{
    if (from.empty())
        return false;
    // The present document goes to the other list before it is replaced, so each step can be taken
    // back. Each entry holds the complete edit list, with an empty text for none.
    to.push_back(noteEditsDocument());
    // Taken out before pop_back() destroys the element.
    const std::string document = std::move(from.back());
    from.pop_back();
    applyDocument(document);
    return true;
}

void EditorModel::applyDocument(const std::string& document)
{
    f.noteEdits = document.empty() ? NoteEdits() : parseNoteEdits(document);
    // Recorded before sending. When idle() reads the same document back, readNoteEdits()
    // recognises it and returns; otherwise it would count as a change from outside and could clear
    // the undo history.
    f.noteEditsCopy = document;
    host.sendState(kStateKeyNoteEdits, document);
    host.repaint();
}

void EditorModel::readNoteEdits(const std::string& document)
{
    if (document == f.noteEditsCopy)
        return;
    f.noteEditsCopy = document;
    // The same edits may come back while only the remembered text differs. The list is then
    // already right, and the undo history is kept.
    if (document == noteEditsDocument())
        return;
    // The plug-in only holds documents it could read; one that still fails
    // here leaves the list as it is rather than dropping the user's edits.
    NoteEdits edits;
    try {
        if (!document.empty())
            edits = parseNoteEdits(document);
    } catch (const std::exception&) {
        return;
    }
    // These edits came from outside, such as a restored project, so the undo steps made here no
    // longer fit them.
    resetNoteEdits(std::move(edits));
}

void EditorModel::resetNoteEdits(NoteEdits edits)
{
    f.noteEdits = std::move(edits);
    f.undoDocuments.clear();
    f.redoDocuments.clear();
    // A running drag started from a target in the old list, so it ends without making an edit.
    f.noteDragIndex = -1;
}

bool EditorModel::joinsPitchPoints(size_t i, const PitchPlotGeometry& geometry) const
{
    // i has to be at least 1, since the point before it is read.
    return f.pitchPoints[i].time - f.pitchPoints[i - 1].time <= geometry.gap;
}

float EditorModel::playheadX() const
{
    const PitchPlotGeometry g = pitchGeometry();
    // The position is a percentage: 50 in a take of 40 s is 20 s. The result may lie outside the
    // plot when the view is zoomed, so the painter tests it before drawing.
    return g.x(f.parameterCopy[kParamPosition] * 0.01 * g.duration);
}

const char* EditorModel::pitchHeaderLabel() const
{
    return isDirty() && !f.pitchPoints.empty() ? "RESULTADO ANTERIOR / RECALCULAR" : "ORIGINAL / RESULTADO MEDIDO";
}

const char* EditorModel::noteEditingHint() const
{
    return canEditNotes() ? kNoteEditingHint : nullptr;
}

const char* EditorModel::emptyPitchHint() const
{
    if (!f.pitchPoints.empty())
        return nullptr;
    // Without points there are two cases: the settings wait for an analysis, or an analysis is up
    // to date and found no stable notes.
    return isDirty() ? "Importa o captura y pulsa ANALIZAR Y CORREGIR"
                     : "Sin notas estables medibles en este fragmento";
}

float EditorModel::cleaningX(size_t i) const
{
    // Point 0 lies on the left edge and point 47 on the right, so the full width is filled by 48
    // points.
    return kCleaningPlotArea.x + static_cast<float>(i) * kCleaningPlotArea.w / 47.0f;
}

float EditorModel::cleaningY(size_t i) const
{
    // A cut is a negative number here and lies below the top line: -2 dB puts the point 50 units
    // down.
    return kCleaningPlotArea.y - kCleanUnitsPerDb * static_cast<float>(f.bandPoints[i].cutDb);
}

const char* EditorModel::cleaningCaption() const
{
    return isDirty() && !f.bandPoints.empty() ? "Resultado anterior: vuelve a analizar"
                                              : "Reduccion media aplicada; no es el espectro";
}

const char* EditorModel::emptyCleaningHint() const
{
    return f.bandPoints.empty() ? "El analisis mostrara los recortes aplicados" : nullptr;
}

}  // namespace orv
