// The plug-in's editor window: paints the editor model with NanoVG in the
// 1000 x 710 design space stretched to the window, and forwards events to it.
#include "DistrhoUI.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <string>

#include "plugin/ORVPlugin.hpp"
#include "ui/editor_model.h"

START_NAMESPACE_DISTRHO

namespace {

constexpr float kPi = 3.14159265358979f;
// DPF registers its built-in DejaVu Sans under this name when loadSharedResources() runs.
// onNanoDisplay() selects the font by the same name in each frame, so the two have to agree or no
// text appears.
constexpr const char* kFontName = "__dpf_dejavusans_ttf__";

// The model speaks the toolkit's numbers without including it.
static_assert(orv::kShiftModifier == kModifierShift && orv::kControlModifier == kModifierControl);
// onKeyboard() hands ev.key to the model unconverted, and keyPress() compares it with the model's
// own constants. If the toolkit's numbers ever differed from these, the build would stop here
// instead of arrow and delete keys silently doing nothing.
static_assert(orv::kUpKey == kKeyUp && orv::kDownKey == kKeyDown);
static_assert(orv::kDeleteKey == kKeyDelete && orv::kBackspaceKey == kKeyBackspace);
static_assert(orv::kEscapeKey == kKeyEscape);

}  // namespace

// Input flows one way and painting the other. The event overrides turn window pixels into design
// units and pass them to the model, the model answers through Bridge with parameters, state texts,
// dialogs and repaints, and onNanoDisplay() draws whatever the model then holds. uiIdle() polls
// the plug-in, so the model also catches up with changes that no event announced.
class ORVUI : public UI {
public:
    // [main] Opens at 920 x 653 (times the host's scale factor) with the
    // design's aspect ratio kept on resize.
    ORVUI()
        : UI(orv::kEditorWidth, orv::kEditorHeight),
          textColor(234, 238, 245),
          mutedColor(146, 160, 178),
          accentColor(114, 231, 188),
          cleanAccentColor(177, 154, 250),
          editedNoteColor(214, 156, 74),
          bridge(*this),
          model(bridge)
    {
        // Must run before the first frame, because it puts the font that onNanoDisplay() names
        // into this NanoVG context.
        loadSharedResources();
        // The minimum size is given for scale 1, so it grows with the host's factor: at 1.5 a
        // minimum of 600 units becomes 900 pixels. The casts drop a fraction of a pixel.
        const double s = getScaleFactor();
        // The true keeps the aspect ratio. The false after it leaves DPF's automatic scaling off,
        // since onNanoDisplay() and mapPointer() already work out the scale from the window's
        // actual size.
        setGeometryConstraints(static_cast<uint>(orv::kEditorMinWidth * s),
                               static_cast<uint>(orv::kEditorMinHeight * s), true, false, false);
    }

protected:
    // [main] The host or the plug-in changed a parameter (value in its unit).
    void parameterChanged(uint32_t index, float value) override
    {
        // The model only copies the value and asks for a repaint. It does not send the value back,
        // so a change made by the host cannot start a loop.
        model.parameterChanged(index, value);
    }

    // [main] A state key has a value.
    void stateChanged(const char* key, const char* value) override
    {
        // A std::string must not be built from a null pointer, so null becomes an empty text
        // before the model sees it.
        model.stateChanged(key, value != nullptr ? value : "");
    }

    // [main] Reads the plug-in's texts straight from the processing object.
    void uiIdle() override
    {
        // Without direct access to the processing object there is nothing to poll. The model then
        // keeps what stateChanged() and parameterChanged() have delivered.
        orv::ORVPlugin* const p = plugin();
        if (p == nullptr)
            return;
        // idle() calls the reader before it returns and does not store it, so the captured pointer
        // is used only during this call.
        model.idle([p](const char* key) { return p->getStateForUI(key); });
    }

    // [main] Result of the file dialog; null when cancelled.
    void uiFileBrowserSelected(const char* filename) override
    {
        // Null is passed on as it is: fileSelected() returns at once for it, so cancelling leaves
        // the take and the edits untouched.
        model.fileSelected(filename);
    }

    // [main] Button press or release, position in window pixels.
    bool onMouse(const MouseEvent& ev) override
    {
        float x, y;
        mapPointer(ev.pos, x, y);
        // A release carries no position, because the model finishes the running gesture from what
        // the last motion recorded. The time in milliseconds is needed for presses only, to
        // recognise double clicks.
        return ev.press ? model.mousePress(x, y, ev.button, ev.time, ev.mod) : model.mouseRelease(ev.button);
    }

    // [main] Pointer motion, position in window pixels; Shift moves a note by cents.
    bool onMotion(const MotionEvent& ev) override
    {
        float x, y;
        mapPointer(ev.pos, x, y);
        // The modifiers go along with every motion, so pressing or letting go of Shift in the
        // middle of a drag switches between whole semitones and cents at once.
        return model.motion(x, y, ev.mod);
    }

    // [main] Key presses edit the selected note; the rest go on to the host.
    bool onKeyboard(const KeyboardEvent& ev) override
    {
        // The result tells DPF whether the key was used. Key releases give false without reaching
        // the model, as does a press the model has no use for, and the host can then act on the
        // key.
        return ev.press && model.keyPress(ev.key, ev.mod);
    }

    // [main] Scroll: over the pitch plot it moves the view (Ctrl and Shift
    // choose zoom and pitch); over a knob one unit moves it by 1 % of its range.
    bool onScroll(const ScrollEvent& ev) override
    {
        float x, y;
        mapPointer(ev.pos, x, y);
        return model.scroll(x, y, static_cast<float>(ev.delta.getY()), ev.mod);
    }

    // [main] Paints one frame; reads the model only.
    void onNanoDisplay() override
    {
        // Paired with restore() at the end, so that the scale and the font chosen here do not
        // outlive the frame. Painting runs from back to front, which is why the order of the calls
        // below matters.
        save();
        // Everything after this line is in design units. A window of 1500 x 1065 pixels gives a
        // factor of 1.5 on both axes; mapPointer() does the reverse for events, so the two must
        // use the same design size.
        scale(static_cast<float>(getWidth()) / orv::kDesignWidth,
              static_cast<float>(getHeight()) / orv::kDesignHeight);
        fontFace(kFontName);

        fillRect(0, 0, 1000, 710, 0, Color(8, 12, 19));

        beginPath();
        roundedRect(15, 15, 970, 680, 16);
        fillPaint(linearGradient(15, 15, 15, 695, Color(38, 47, 59), Color(17, 24, 35)));
        fill();
        strokeRoundedRect(15.5f, 15.5f, 969, 679, 16, Color(80, 92, 105), 1);

        drawHeader();

        for (const orv::ButtonView& b : model.transportButtons())
            drawButton(b);

        drawText(model.takeLine(), 10, ALIGN_LEFT, mutedColor, 38, 143);

        // The note view's panel takes the place of the cleaning plot, the knob cards and the
        // settings row, so these are not drawn with it. mousePress() follows the same rule and
        // gives them no presses while the panel is open.
        if (model.fields().noteView) {
            const orv::Rect& panel = orv::kNoteViewPanel;
            drawPanelFrame(panel.x, panel.y, panel.w, panel.h, "AFINACION", 53);
            drawPitchPlot();
        } else {
            drawPanelFrame(38, 164, 555, 211, "AFINACION", 53);
            drawPitchPlot();
            drawPanelFrame(605, 164, 355, 211, "LIMPIEZA / RESONANCIAS", 620);
            drawCleaningPlot();
            drawKnobCards();
            for (const orv::ButtonView& b : model.settingsButtons())
                drawButton(b);
        }
        for (const orv::ButtonView& b : model.listeningButtons())
            drawButton(b);
        // The loop above has drawn this field as a button with an empty caption. Its text goes on
        // top, so it has to come after the loop.
        const orv::Rect field = orv::controlRect(orv::Control::TakeStart);
        drawText(model.takeStartField(), 10.5f, ALIGN_CENTER, textColor, field.x + field.w / 2, field.y + field.h / 2);

        const std::string syncLine = model.syncLine();
        // Alone, the time line sits at 597, the middle of the button row (580 + 34 / 2). When the
        // sync line is present it moves up to 590 to leave room for the second line at 606.
        drawText(model.timeLine(), 10, ALIGN_LEFT, mutedColor, 488, syncLine.empty() ? 597.0f : 590.0f);
        drawText(syncLine, 9, ALIGN_LEFT, textColor, 488, 606);

        const orv::Rect& track = orv::kProgressTrack;
        fillRect(track.x, track.y, track.w, track.h, 2, Color(41, 52, 68));
        fillRect(track.x, track.y, model.progressFillWidth(), track.h, 2, accentColor);

        // The same clock as the one showNotice() used, so a notice ends at the right moment. One
        // line is drawn at 655; two lines go to 649 and 649 + 13 = 662, around that same height.
        const std::vector<std::string> status = model.statusLines(bridge.nowSeconds());
        for (size_t i = 0; i < status.size(); ++i)
            drawText(status[i], 10, ALIGN_LEFT, textColor, 38, (status.size() == 1 ? 655.0f : 649.0f) + 13.0f * i);
        drawText("IMPORTAR o CAPTURAR > ANALIZAR > ESCUCHAR > EXPORTAR. La escucha necesita el motor de audio "
                 "del DAW activo.",
                 9, ALIGN_LEFT, mutedColor, 38, 679);
        restore();
    }

private:
    // Gives null where DPF offers no direct pointer, so each caller tests the result. The cast is
    // not checked at run time and relies on the instance being an ORVPlugin.
    orv::ORVPlugin* plugin() const
    {
        return static_cast<orv::ORVPlugin*>(getPluginInstancePointer());
    }

    void mapPointer(const Point<double>& pos, float& x, float& y) const
    {
        orv::EditorModel::mapPointer(pos.getX(), pos.getY(), getWidth(), getHeight(), x, y);
    }

    // The model's way out to the framework and the plug-in.
    class Bridge : public orv::EditorHost {
    public:
        // Only the reference is kept. It is taken while ORVUI is still being constructed, so
        // nothing may be called through it here.
        explicit Bridge(ORVUI& editor)
            : ui(editor)
        {
        }

        void editParameter(uint32_t index, bool started) override
        {
            ui.editParameter(index, started);
        }

        void setParameterValue(uint32_t index, float value) override
        {
            ui.setParameterValue(index, value);
        }

        // Reaches the processing object without telling the host. changeParameter() uses it in
        // addition to setParameterValue(), which is what keeps the host informed.
        void setProcessorParameter(uint32_t index, float value) override
        {
            if (orv::ORVPlugin* const p = ui.plugin())
                p->setParameterValue(index, value);
        }

        // Commands go straight to the processing object, once and in order:
        // DPF's VST3 editor-to-plug-in message narrows every UTF-16 unit to one
        // byte, which mangles accented paths (a folder named "Música"). The host
        // still saves `source`: the full-state build asks the plug-in for every
        // key when the project is saved.
        void sendState(const char* key, const std::string& value) override
        {
            // Without a direct pointer the command still goes out, as an ordinary DPF state
            // message.
            if (orv::ORVPlugin* const p = ui.plugin())
                p->setState(key, value.c_str());
            else
                ui.setState(key, value.c_str());
        }

        // The result says only whether the dialog opened; the chosen path arrives later in
        // uiFileBrowserSelected(). On false the model forgets which dialog it was waiting for and
        // shows a notice.
        bool openFileBrowser(const orv::FileDialogRequest& request) override
        {
            FileBrowserOptions options;
            options.saving = request.saving;
            options.defaultName = request.defaultName;
            options.title = request.title;
            return ui.openFileBrowser(options);
        }

        void repaint() override
        {
            ui.repaint();
        }

        // Whole seconds of the wall clock. The fraction is lost when a notice starts, so it can
        // end up to one second early.
        int64_t nowSeconds() const override
        {
            return static_cast<int64_t>(std::time(nullptr));
        }

    private:
        ORVUI& ui;
    };

    // Drawing helpers, all in design units.
    void fillRect(float x, float y, float w, float h, float r, const Color& c)
    {
        beginPath();
        // A radius of zero takes the plain rectangle, which the background, the grid rows and the
        // selection band use for square corners.
        if (r > 0)
            roundedRect(x, y, w, h, r);
        else
            rect(x, y, w, h);
        fillColor(c);
        fill();
    }

    // A stroke is centred on its outline, half of the width on each side. Callers that want a
    // border one unit wide inside a shape therefore inset it by 0.5: a line at 15.5 covers 15 to
    // 16.
    void strokeRoundedRect(float x, float y, float w, float h, float r, const Color& c, float width)
    {
        beginPath();
        roundedRect(x, y, w, h, r);
        strokeColor(c);
        strokeWidth(width);
        stroke();
    }

    void line(float x0, float y0, float x1, float y1, const Color& c, float width)
    {
        beginPath();
        moveTo(x0, y0);
        lineTo(x1, y1);
        strokeColor(c);
        strokeWidth(width);
        stroke();
    }

    // The caller gives the horizontal alignment only, and y is the middle of the text. Nothing is
    // clipped or shortened here, so long texts have to be cut before they arrive, as takeLine()
    // and statusLines() do.
    void drawText(const std::string& s, float size, int align, const Color& c, float x, float y)
    {
        if (s.empty())
            return;
        fontSize(size);
        textAlign(align | ALIGN_MIDDLE);
        fillColor(c);
        text(x, y, s.c_str(), nullptr);
    }

    void drawHeader()
    {
        beginPath();
        roundedRect(25, 23, 950, 55, 10);
        fillPaint(linearGradient(25, 23, 25, 78, Color(45, 55, 68), Color(22, 30, 42)));
        fill();
        line(35, 79, 965, 79, Color(7, 13, 21), 1);
        for (int i = 0; i < 16; ++i) {
            const float y = 24.0f + 3.3f * static_cast<float>(i);
            line(36, y, 964, y, Color(185, 202, 218, 0.05f), 1);
        }
        drawEmblem(47, 25);
        drawText("Vantrel", 27, ALIGN_LEFT, textColor, 90, 49);
        drawText("ORV", 31, ALIGN_LEFT, accentColor, 250, 49);
        drawText("AFINACION NATURAL + LIMPIEZA VOCAL", 11, ALIGN_LEFT, textColor, 350, 43);
        drawText("0.1.3 / BETA EN VALIDACION", 9, ALIGN_LEFT, mutedColor, 350, 62);
    }

    // A two-part mark, about 30 x 48 units once scaled: a V over a drop.
    void drawEmblem(float x, float y)
    {
        save();
        // The move comes before the scaling so that x and y count in design units. The other way
        // round, an offset of 47 would shrink to about 10.
        translate(x, y);
        scale(0.22f, 0.22f);
        beginPath();
        moveTo(0, 0);
        lineTo(136, 0);
        lineTo(96, 40);
        lineTo(68, 150);
        lineTo(40, 40);
        closePath();
        fillPaint(linearGradient(0, 0, 95, 180, Color(249, 250, 251), Color(116, 125, 137)));
        fill();
        beginPath();
        moveTo(24, 118);
        lineTo(68, 176);
        lineTo(112, 118);
        lineTo(92, 218);
        lineTo(44, 218);
        closePath();
        fillPaint(linearGradient(0, 115, 20, 220, textColor, Color(109, 117, 126)));
        fill();
        restore();
    }

    // Only the frame follows y. The title strip's gradient (165 to 197) and its text (183) have
    // fixed heights, so the frame suits panels whose top edge lies at 164, where the strip spans
    // exactly 165 to 197.
    void drawPanelFrame(float x, float y, float w, float h, const char* title, float titleX)
    {
        beginPath();
        roundedRect(x, y, w, h, 9);
        fillColor(Color(8, 15, 25));
        fill();
        strokeColor(Color(70, 84, 100));
        strokeWidth(1);
        stroke();
        beginPath();
        roundedRect(x + 1, y + 1, w - 2, 32, 8);
        fillPaint(linearGradient(x + 1, 165, x + 1, 197, Color(32, 44, 59), Color(18, 29, 43)));
        fill();
        drawText(title, 11, ALIGN_LEFT, textColor, titleX, 183);
    }

    void drawKnobCards()
    {
        for (int i = 0; i < 4; ++i) {
            // The cards start at 38, 251.5, 465 and 678.5. The last one is wider so that it ends
            // at 678.5 + 281.5 = 960, in line with the right end of the button rows.
            const float x = 38.0f + 213.5f * static_cast<float>(i);
            beginPath();
            roundedRect(x, 391, i == 3 ? 281.5f : 198.0f, 139, 9);
            fillPaint(linearGradient(x, 391, x, 530, Color(35, 46, 60), Color(20, 29, 41)));
            fill();
            strokeColor(Color(61, 76, 91));
            strokeWidth(1);
            stroke();
        }
        for (const orv::KnobSpec& k : orv::kKnobs)
            drawKnob(k);
    }

    void drawButton(const orv::ButtonView& b)
    {
        drawButton(b.caption, b.active, b.enabled, b.rect, model.isHovered(b), model.isPressed(b));
    }

    // A button in its rectangle, with a shadow one unit taller, two units lower.
    void drawButton(const char* caption, bool active, bool enabled, const orv::Rect& r, bool hovered, bool pressed,
                    float captionSize = 10.5f)
    {
        fillRect(r.x, r.y + 2, r.w, r.h + 1, 7, Color(6, 10, 17));

        // The states have a fixed priority: disabled hides pressed, and pressed hides hovered.
        // Hovering changes only the upper colour, so the lower one still shows whether the button
        // is active.
        Color top = active ? Color(49, 82, 76) : Color(57, 67, 81);
        Color bottom = active ? Color(26, 48, 45) : Color(27, 34, 46);
        if (!enabled) {
            top = Color(34, 41, 51);
            bottom = Color(24, 30, 40);
        } else if (pressed) {
            top = Color(21, 34, 39);
            bottom = Color(39, 52, 60);
        } else if (hovered) {
            top = active ? Color(65, 104, 92) : Color(73, 85, 101);
        }
        beginPath();
        roundedRect(r.x, r.y, r.w, r.h, 7);
        fillPaint(linearGradient(r.x, r.y, r.x, r.bottom(), top, bottom));
        fill();
        strokeRoundedRect(r.x + 0.5f, r.y + 0.5f, r.w - 1, r.h - 1, 7,
                          hovered ? Color(124, 155, 159) : Color(72, 85, 98), 1);

        const float middleY = r.y + r.h / 2;
        // An active button carries a dot near its left edge, and the caption moves 3 units to the
        // right to balance it. While pressed, the caption also drops by one unit.
        float shift = 0;
        if (active) {
            beginPath();
            circle(r.x + 11, middleY, 2.7f);
            fillColor(enabled ? accentColor : mutedColor);
            fill();
            shift = 3;
        }
        const Color& captionColor = !enabled ? mutedColor : (active ? accentColor : textColor);
        drawText(caption, captionSize, ALIGN_CENTER, captionColor, r.x + r.w / 2 + shift,
                 middleY + (pressed ? 1.0f : 0.0f));
    }

    // The gradient runs from the upper left to the lower right. With the lighter colour first the
    // disc looks raised, with the darker one first it looks sunken; drawKnob() stacks both kinds
    // to build the rim and the cap.
    void fillCircleDiagonal(float cx, float cy, float r, const Color& a, const Color& b)
    {
        beginPath();
        circle(cx, cy, r);
        fillPaint(linearGradient(cx - r, cy - r, cx + r, cy + r, a, b));
        fill();
    }

    // Angles grow clockwise from the right, because y points down. The scale starts at 135
    // degrees, at the lower left, and spans 270 degrees, so a value in the middle of its range
    // points straight up.
    void drawKnob(const orv::KnobSpec& k)
    {
        const orv::KnobView v = model.knobView(k);
        const Color accent = v.accent == orv::KnobTone::Muted
            ? mutedColor
            : (v.accent == orv::KnobTone::CleanAccent ? cleanAccentColor : accentColor);
        const Color& label = v.dimmed ? mutedColor : textColor;
        const float cx = k.centerX;
        const float cy = k.centerY;
        const float start = 0.75f * kPi;
        const float span = 1.5f * kPi;

        beginPath();
        circle(cx, cy + 4, 43);
        fillPaint(linearGradient(cx - 43, cy - 39, cx + 43, cy + 47, Color(5, 9, 15), Color(9, 14, 22)));
        fill();

        // There are 21 ticks, one per 5 % of the range, with a longer one at each quarter. At a
        // fraction of 0.5 ticks 0 to 10 are lit; the first is lit at the minimum as well.
        for (int i = 0; i <= 20; ++i) {
            const float a = start + static_cast<float>(i) * span / 20.0f;
            const bool major = i % 5 == 0;
            const float outer = major ? 49.0f : 47.0f;
            const bool lit = v.shownFraction >= static_cast<float>(i) / 20.0f;
            line(cx + 44 * std::cos(a), cy + 44 * std::sin(a), cx + outer * std::cos(a), cy + outer * std::sin(a),
                 lit ? accent : Color(65, 77, 91), major ? 1.5f : 1.0f);
        }

        fillCircleDiagonal(cx, cy, 40, Color(119, 132, 145), Color(22, 30, 40));
        fillCircleDiagonal(cx, cy, 37.7f, Color(7, 12, 19), Color(29, 38, 49));

        beginPath();
        arc(cx, cy, 36, start, start + span, CW);
        strokeColor(Color(42, 51, 64));
        strokeWidth(3);
        stroke();
        // At the minimum the arc would begin and end at the same angle, so only the dark track is
        // drawn.
        if (v.fraction > 0) {
            beginPath();
            arc(cx, cy, 36, start, v.valueAngle, CW);
            strokeColor(accent);
            strokeWidth(3);
            stroke();
        }

        fillCircleDiagonal(cx, cy, 31.8f, Color(103, 115, 128), Color(27, 34, 44));
        fillCircleDiagonal(cx, cy, 29.5f, Color(60, 71, 84), Color(22, 29, 40));

        beginPath();
        circle(cx - 7, cy - 9, 20);
        fillPaint(radialGradient(cx - 10, cy - 13, 1, 30, Color(150, 170, 187, 0.35f), Color(100, 115, 130, 0.0f)));
        fill();

        const float ca = std::cos(v.valueAngle);
        const float sa = std::sin(v.valueAngle);
        // The pointer is drawn twice, a wide dark line first and the coloured one over it, which
        // leaves a dark edge around the colour.
        line(cx + 21 * ca, cy + 21 * sa, cx + 28 * ca, cy + 28 * sa, Color(4, 10, 16), 5);
        line(cx + 21 * ca, cy + 21 * sa, cx + 28 * ca, cy + 28 * sa, accent, 2.5f);

        beginPath();
        roundedRect(cx - 22, cy - 5, 44, 21, 4);
        fillPaint(linearGradient(cx - 22, cy - 5, cx - 22, cy + 16, Color(8, 14, 22), Color(24, 34, 43)));
        fill();
        strokeColor(Color(68, 79, 89));
        strokeWidth(1);
        stroke();

        drawText(v.valueText, 14, ALIGN_CENTER, label, cx, cy + 6);
        drawText(k.label, 10, ALIGN_CENTER, label, cx, cy + 63);

        if (v.dragging) {
            beginPath();
            circle(cx, cy, 51);
            strokeColor(accent);
            strokeWidth(1);
            stroke();
        }
    }

    void drawPitchPlot()
    {
        // One geometry serves the grid, the note blocks and the curves of this frame, so they
        // cannot drift apart. It also holds the plot's rectangle, which differs between the
        // overview and the note view.
        const orv::PitchPlotGeometry g = model.pitchGeometry();
        const orv::Rect& area = g.area;
        const orv::EditorFields& fields = model.fields();
        drawText(model.pitchHeaderLabel(), 9, ALIGN_RIGHT, mutedColor, area.right(), 183);
        drawButton(model.noteViewCaption(), fields.noteView, true, orv::kNoteViewToggle,
                   orv::kNoteViewToggle.contains(fields.pointerX, fields.pointerY),
                   fields.primaryDown && orv::kNoteViewToggle.contains(fields.pressX, fields.pressY));

        if (fields.noteView)
            drawNoteGrid(g);
        else
            drawOverviewGrid();

        const std::vector<orv::PitchPlotPoint>& points = fields.pitchPoints;
        // Zoomed in, blocks and curves end at the plot's edges.
        scissor(area.x, area.y, area.w, area.h);
        if (points.size() >= 2) {
            // While the result is out of date it stays visible in dull colours, so the user can
            // still compare it until a new analysis replaces it.
            const bool dirty = model.isDirty();
            const Color original = dirty ? Color(67, 75, 88) : mutedColor;
            const Color result = dirty ? Color(55, 100, 94) : accentColor;
            for (const orv::NoteBar& b : model.noteBars(g))
                drawNoteBlock(b, g.blockHalfHeight(), dirty);
            const double end = g.start + g.span;
            // Starts at 1 because each step joins a point to the one before it. A segment is
            // skipped when it spans a gap in the singing or lies wholly outside the view; one that
            // crosses the edge is kept and cut by the scissor.
            for (size_t i = 1; i < points.size(); ++i) {
                if (!model.joinsPitchPoints(i, g) || points[i].time < g.start || points[i - 1].time > end)
                    continue;
                const float x0 = g.x(points[i - 1].time);
                const float x1 = g.x(points[i].time);
                line(x0, g.y(points[i - 1].originalNote), x1, g.y(points[i].originalNote), original, 1.4f);
                line(x0, g.y(points[i - 1].resultNote), x1, g.y(points[i].resultNote), result, 2);
            }
        }
        // The band follows the pointer and may reach beyond the plot, so it is drawn without
        // clipping. The playhead has its own range test below, as a zoomed view may not contain
        // it.
        resetScissor();
        if (const std::optional<orv::Rect> band = model.selectionBand()) {
            fillRect(band->x, band->y, band->w, band->h, 0, Color(234, 238, 245, 0.08f));
            strokeRoundedRect(band->x, band->y, band->w, band->h, 1, textColor, 1);
        }

        const float x = model.playheadX();
        if (x >= area.x && x <= area.right())
            line(x, area.y, x, area.bottom(), textColor, 1);
    }

    // A button of the title strip, with a small caption.
    void drawSmallButton(const char* caption, bool active, const orv::Rect& r)
    {
        const orv::EditorFields& fields = model.fields();
        drawButton(caption, active, true, r, r.contains(fields.pointerX, fields.pointerY),
                   fields.primaryDown && r.contains(fields.pressX, fields.pressY), 8);
    }

    // The overview's fixed grid.
    void drawOverviewGrid()
    {
        // The lines have fixed places, y 209 to 349 in steps of 20 and nine uprights 65.6 apart.
        // They do not move with the view and mark no particular pitch or time.
        const orv::Rect& area = orv::kPitchPlotArea;
        for (int i = 0; i < 8; ++i) {
            const float y = 209.0f + 20.0f * static_cast<float>(i);
            line(area.x, y, area.right(), y, Color(32, 43, 60), 1);
        }
        for (int k = 0; k <= 8; ++k) {
            const float x = area.x + 65.6f * static_cast<float>(k);
            line(x, 205, x, area.bottom(), Color(28, 38, 53), 1);
        }
    }

    // The note view's grid: a row per semitone, the key's notes lit and
    // named, the tonic brightest; the time ruler under the plot.
    void drawNoteGrid(const orv::PitchPlotGeometry& g)
    {
        const orv::Rect& area = g.area;
        const float band = g.semitoneHeight();
        for (const orv::PitchRow& row : model.pitchRows(g)) {
            if (row.inScale)
                fillRect(area.x, row.y - band / 2, area.w, band, 0, Color(14, 23, 35));
            line(area.x, row.y, area.right(), row.y, row.tonic ? Color(52, 72, 92) : Color(24, 33, 47), 1);
            const Color& name = row.tonic ? accentColor : (row.inScale ? mutedColor : Color(80, 92, 108));
            drawText(row.label, 8.5f, ALIGN_RIGHT, name, area.x - 6, row.y);
        }
        line(area.x, area.bottom(), area.right(), area.bottom(), Color(70, 84, 100), 1);
        for (const orv::TimeTick& tick : model.timeTicks(g)) {
            line(tick.x, area.y, tick.x, area.bottom(), Color(28, 38, 53), 1);
            line(tick.x, area.bottom(), tick.x, area.bottom() + 4, mutedColor, 1);
            drawText(tick.label, 8, ALIGN_CENTER, mutedColor, tick.x, area.bottom() + 12);
        }
        // The fields exist only while notes are selected. They share the title strip with the
        // editing hint, so the hint below is shown only when this list is empty.
        const std::vector<orv::ExpressionView> inspector = model.expressionViews();
        for (const orv::ExpressionView& field : inspector) {
            using orv::ExpressionPart;
            const orv::Rect value = orv::expressionRect(field.expression, ExpressionPart::Value);
            drawSmallButton(field.text.c_str(), field.set, value);
            drawSmallButton("-", false, orv::expressionRect(field.expression, ExpressionPart::Less));
            drawSmallButton("+", false, orv::expressionRect(field.expression, ExpressionPart::More));
        }
        const char* hint = model.noteEditingHint();
        if (hint != nullptr && inspector.empty())
            drawText(hint, 8, ALIGN_LEFT, mutedColor, orv::kNoteViewToggle.right() + 14, 183);
        drawText(orv::kNoteViewHint, 8, ALIGN_LEFT, mutedColor, area.x, 562);
    }

    // A note as a block at the pitch it is taken to: filled when corrected,
    // an outline when left as sung, warm once edited, ringed when selected.
    void drawNoteBlock(const orv::NoteBar& b, float half, bool dirty)
    {
        // A very short note would vanish when the whole take is in view, so a block is at least
        // 1.5 units wide. The out-of-date colour replaces the edited one, but the outline and the
        // selection ring stay.
        const float w = std::max(b.right - b.left, 1.5f);
        Color body = b.edited ? editedNoteColor : Color(50, 112, 98);
        if (dirty)
            body = Color(52, 60, 72);
        if (b.asSung)
            strokeRoundedRect(b.left + 0.5f, b.y - half + 0.5f, std::max(w - 1.0f, 0.5f), 2 * half - 1, 2, body, 1.5f);
        else
            fillRect(b.left, b.y - half, w, 2 * half, 2, body);
        if (b.selected)
            strokeRoundedRect(b.left - 1.5f, b.y - half - 2, w + 3, 2 * half + 4, 3, textColor, 1.5f);
    }

    void drawCleaningPlot()
    {
        const orv::Rect& area = orv::kCleaningPlotArea;
        for (int i = 0; i < 5; ++i) {
            const float y = area.y + area.h / 4 * static_cast<float>(i);
            line(area.x, y, area.right(), y, Color(32, 43, 60), 1);
        }
        drawText("180 Hz", 9, ALIGN_LEFT, mutedColor, area.x, 355);
        drawText("12 kHz", 9, ALIGN_RIGHT, mutedColor, area.right(), 355);

        // A line needs two points. Before the first analysis the list is empty, and the hint at
        // the end of this method is shown in its place.
        const size_t bands = model.fields().bandPoints.size();
        if (bands >= 2) {
            const Color curve = model.isDirty() ? Color(85, 70, 110) : cleanAccentColor;
            for (size_t i = 1; i < bands; ++i)
                line(model.cleaningX(i - 1), model.cleaningY(i - 1), model.cleaningX(i), model.cleaningY(i), curve, 2);
        }

        drawText(model.cleaningCaption(), 8, ALIGN_LEFT, mutedColor, area.x, 365);
        // This text belongs to the pitch panel. It is drawn here because this method runs only in
        // the overview; in the note view drawNoteGrid() shows it in the title strip.
        if (const char* hint = model.noteEditingHint())
            drawText(hint, 8, ALIGN_LEFT, mutedColor, orv::kPitchPlotArea.x, 365);
        if (const char* hint = model.emptyPitchHint())
            drawText(hint, 10, ALIGN_CENTER, mutedColor, 315, 285);
        if (const char* hint = model.emptyCleaningHint())
            drawText(hint, 9, ALIGN_CENTER, mutedColor, 783, 285);
    }

    const Color textColor;
    const Color mutedColor;
    const Color accentColor;
    const Color cleanAccentColor;
    const Color editedNoteColor;
    // The bridge has to stand before the model: members are constructed in this order and the
    // model takes a reference to it. Destruction runs the other way, so the model is gone before
    // its host.
    Bridge bridge;
    orv::EditorModel model;

    DISTRHO_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ORVUI)
};

// The function DPF calls to open the editor. The framework owns the returned object and deletes it
// when the window closes.
UI* createUI()
{
    return new ORVUI();
}

END_NAMESPACE_DISTRHO
