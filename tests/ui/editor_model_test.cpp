// The editor's behaviour without a window: a recording host stands in for the
// framework and the plug-in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "plugin/plugin_status.h"
#include "plugin/state_keys.h"
#include "plugin/state_text.h"
#include "ui/editor_model.h"

namespace orv {
namespace {

// The line RecordingHost writes for a command sent on a state key.
std::string sent(const char* key, const std::string& value)
{
    // RecordingHost::sendState writes its line through this function and the expectations call it
    // too, so the format lives in one place. An empty value leaves "state <key> " with its
    // trailing blank, which sentDocuments() uses as a prefix to pick out one key.
    return std::string("state ") + key + " " + value;
}

// Records everything the editor asks of its framework, one line per call.
class RecordingHost : public EditorHost {
public:
    // A complete change of a parameter shows up as three lines, such as "edit 10 begin", "set 10
    // 1", "edit 10 end". Tests compare the whole sequence, so a missing or swapped begin or end
    // fails them.
    void editParameter(uint32_t index, bool started) override
    {
        calls.push_back("edit " + std::to_string(index) + (started ? " begin" : " end"));
    }
    // The value is printed with %g, which drops trailing zeros and keeps six significant digits:
    // 11.0f reads "set 3 11". Expectations have to be written in that short form.
    void setParameterValue(uint32_t index, float value) override
    {
        char text[64];
        std::snprintf(text, sizeof text, "set %u %g", index, static_cast<double>(value));
        calls.push_back(text);
    }
    // Logged with its own word, "direct", so a test can tell a value sent straight to the
    // processor from one that went through the host. The expected sequences for parameter 9 hold
    // both, the direct one first.
    void setProcessorParameter(uint32_t index, float value) override
    {
        char text[64];
        std::snprintf(text, sizeof text, "direct %u %g", index, static_cast<double>(value));
        calls.push_back(text);
    }
    // Import, capture, generate, seek, note edits and the other commands all arrive here and
    // differ by key alone.
    void sendState(const char* key, const std::string& value) override
    {
        calls.push_back(sent(key, value));
    }
    // The request is copied for later checks, but its title and default name are pointers, so the
    // text they point to has to outlive the call. The title may not be null here, since it is
    // appended to a std::string.
    bool openFileBrowser(const FileDialogRequest& request) override
    {
        lastDialog = request;
        calls.push_back(std::string("dialog ") + request.title);
        return dialogOpens;
    }
    // Counted apart from `calls`, so the exact comparisons of call lists do not depend on how
    // often the editor asks to be redrawn.
    void repaint() override { ++repaints; }
    // The clock stands still unless a test moves `now`, so deadlines can be checked without
    // sleeping.
    int64_t nowSeconds() const override { return now; }

    // In order of arrival. Tests clear it after their set-up, so that what remains was caused by
    // the step under test.
    std::vector<std::string> calls;
    FileDialogRequest lastDialog{false, nullptr, nullptr};
    // Set to false to play a framework that cannot show a file dialog.
    bool dialogOpens = true;
    int repaints = 0;
    int64_t now = 1000;
};

using Calls = std::vector<std::string>;

// An info text as the plug-in writes it, from a host with a stopped transport.
std::string info(PluginStatus status, float progress, float position, float duration, int dirty, float play,
                 const std::string& message = "")
{
    // Nine numbers come first and the message follows after a blank. Progress and position are
    // percentages, the position being a share of the duration: position 40 with duration 60 stands
    // for 24 s. The transport is fixed at Stopped and the last two numbers at 0, so tests that
    // need other values there build their text themselves.
    char text[128];
    std::snprintf(text, sizeof text, "%d %g %g %g %d %g %d 0 0 ", static_cast<int>(status),
                  static_cast<double>(progress), static_cast<double>(position), static_cast<double>(duration), dirty,
                  static_cast<double>(play), static_cast<int>(HostTransport::Stopped));
    // The message is appended outside the fixed buffer, so a long one, such as the 300 characters
    // of the wrapping test, is not cut by snprintf.
    return text + message;
}

// A plot text with n points (0.005 s apart, notes from `note`) and b bands of -1 dB.
std::string plot(int tonic, int scale, float confidence, unsigned n, unsigned b, double note = 60.0)
{
    // The text is a header, n triples of time, sung note and resulting note, the band count and b
    // pairs. For example plot(7, 1, 0.9f, 2, 1) gives "7 1 0.9 2 0 60 60 0.005 60.001 60 1 180 -1
    // ". The sung note climbs by 0.001 a point while the result stays level, so the two curves
    // differ slightly.
    std::string text;
    char item[64];
    std::snprintf(item, sizeof item, "%d %d %g %u ", tonic, scale, static_cast<double>(confidence), n);
    text += item;
    for (unsigned i = 0; i < n; ++i) {
        std::snprintf(item, sizeof item, "%g %g %g ", 0.005 * i, note + 0.001 * i, note);
        text += item;
    }
    std::snprintf(item, sizeof item, "%u ", b);
    text += item;
    for (unsigned i = 0; i < b; ++i) {
        std::snprintf(item, sizeof item, "%g %g ", 180.0 + i, -1.0);
        text += item;
    }
    // The text ends in a blank, which lets callers append a list of notes directly, as in
    // plot(...) + kNotes. Without the blank the last band value would run into the note count.
    return text;
}

// A status code as the parameter copy holds it.
float code(PluginStatus status)
{
    // The codes are small integers, which a float holds exactly, so tests can compare them with
    // EXPECT_EQ.
    return static_cast<float>(static_cast<int>(status));
}

// A point in design units.
struct Point {
    // The y axis grows downwards: a larger y is lower on the screen and, in the plots, a lower
    // pitch.
    float x, y;
};

Point middleOf(const Rect& r)
{
    // Half the size is added to the top left corner, so the point lies inside any rectangle that
    // has a width and a height.
    return {r.x + r.w / 2, r.y + r.h / 2};
}

Point middleOf(Control control)
{
    // The rectangle is looked up in the layout instead of being written out here, so tests keep
    // aiming at a control when the layout moves it.
    return middleOf(controlRect(control));
}

// Halfway between two neighbours in a row of buttons.
Point between(Control left, Control right)
{
    // Works for two controls on the same row with `left` really on the left: the x is the mean of
    // the facing edges and the y is taken from the left one. The point hits a button if the two
    // rectangles touch or overlap.
    return {(controlRect(left).right() + controlRect(right).x) / 2, middleOf(left).y};
}

// A primary press on the middle of a control as it is drawn.
bool press(EditorModel& model, Control control)
{
    // The button stays down afterwards. A test that goes on to check release or a second press
    // calls mouseRelease itself. No time is passed, so tests about double clicks call mousePress
    // directly.
    const Point p = middleOf(control);
    return model.mousePress(p.x, p.y, kPrimaryButton);
}

// Shared by the tests that need one editor with its host. GoogleTest builds a new fixture for each
// test, so no state leaks from one to the next.
class EditorModelTest : public ::testing::Test {
protected:
    // A take is known and a result matching the settings is shown.
    void withResult(unsigned points = 10)
    {
        // The source has to come before the plot: a different source makes the model forget its
        // curves, so the reverse order would leave no points.
        model.stateChanged(kStateKeySource, "/takes/voz.wav");
        // Dirty is 0 here. With 1 the model would treat the result as outdated, and listening and
        // exporting would be refused.
        model.stateChanged(kStateKeyInfo, info(PluginStatus::ResultReady, 100, 0, 60, 0, 0, "Listo"));
        // Tonic 7 and scale 1 at confidence 0.9 become the suggested key, which is shown as long
        // as the key suggestion is on and there are points.
        model.stateChanged(kStateKeyPlot, plot(7, 1, 0.9f, points, 48));
        // Drops whatever the set-up caused, so that tests can compare the complete list of later
        // calls.
        host.calls.clear();
    }

    // Declared before the model because members are initialised in declaration order and the model
    // is constructed from the host.
    RecordingHost host;
    EditorModel model{host};
};

// Pins the state before any message from the plug-in: a tuning of 85, scale 2 and dirty set, since
// nothing has been analysed. The pointer starts at -1000, far from any control, so nothing is lit,
// and constructing the model sends nothing to the host.
TEST_F(EditorModelTest, StartsWithTheDefaultsAndTheImportHint)
{
    const EditorFields& f = model.fields();
    EXPECT_EQ(f.parameterCopy[kParamTune], 85.0f);
    EXPECT_EQ(f.parameterCopy[kParamScale], 2.0f);
    EXPECT_EQ(f.parameterCopy[kParamDirty], 1.0f);
    EXPECT_EQ(f.dragIndex, -1);
    EXPECT_EQ(f.pointerX, -1000.0f);
    EXPECT_EQ(model.statusLines(host.now), std::vector<std::string>{"Importa una voz aislada WAV para comenzar."});
    EXPECT_EQ(model.emptyPitchHint(), std::string("Importa o captura y pulsa ANALIZAR Y CORREGIR"));
    EXPECT_EQ(model.emptyCleaningHint(), std::string("El analisis mostrara los recortes aplicados"));
    EXPECT_TRUE(host.calls.empty());
}

// The design area is 1000 by 710 units. In a window of 920 by 653 pixels, x is 460 / 920 * 1000 =
// 500 and y is 326.5 / 653 * 710 = 355. A window of 2000 by 710 gives the same point, so no common
// scale or border is applied.
TEST(EditorPointer, WindowPixelsMapToDesignUnitsPerAxis)
{
    float x = 0;
    float y = 0;
    EditorModel::mapPointer(460, 326.5, 920, 653, x, y);
    EXPECT_FLOAT_EQ(x, 500.0f);
    EXPECT_FLOAT_EQ(y, 355.0f);
    EditorModel::mapPointer(1000, 355, 2000, 710, x, y);  // other aspect ratio: axes scale independently
    EXPECT_FLOAT_EQ(x, 500.0f);
    EXPECT_FLOAT_EQ(y, 355.0f);
}

// One press on a fresh editor together with everything it should cause. A row states the full list
// of calls, so an extra call fails it as surely as a missing one.
struct PressCase {
    const char* what;
    // In design units, as mousePress takes them after the mapping from window pixels.
    Point at;
    // In these rows 1 is the primary button, 2 the secondary and 3 the middle one.
    uint32_t button;
    bool withTake;
    // Independent of withTake: the result messages are sent even if no source was named.
    bool withResult;
    // What mousePress returns. It can be true with no calls at all: a press between two buttons of
    // a row is taken by the editor although it does nothing, while one on empty space is left to
    // the framework.
    bool handled;
    // Parameters appear by index. The rows use 0 for the tuning, 4 for the scale, 5 for the key
    // suggestion, 6 and 7 for the pitch and cleaning switches, 8 for the output, 9 for play, 10
    // for bypass, 11 for loop, 12 for compare and 18 for sync.
    Calls calls;
    const char* notice;  // null: none shown
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. Without it a failing row would be printed as raw bytes.
void PrintTo(const PressCase& c, std::ostream* os)
{
    *os << c.what;
}

// Empty on purpose: the test body builds its own host and model, because the row decides how they
// are prepared.
class EditorPressTable : public ::testing::TestWithParam<PressCase> {};

// Prepares the editor as the row says, presses once, then checks the return value, the calls and
// the notice.
TEST_P(EditorPressTable, PressAreasAndActions)
{
    const PressCase& c = GetParam();
    RecordingHost host;
    EditorModel model(host);
    // Taken separately from the result because analysing asks for a take, while listening and
    // exporting ask for a result.
    if (c.withTake)
        model.stateChanged(kStateKeySource, "/takes/voz.wav");
    if (c.withResult) {
        model.stateChanged(kStateKeyInfo, info(PluginStatus::ResultReady, 100, 0, 60, 0, 0, "Listo"));
        model.stateChanged(kStateKeyPlot, plot(7, 1, 0.9f, 10, 48));
    }
    // State changes made during preparation must not count as effects of the press.
    host.calls.clear();

    EXPECT_EQ(model.mousePress(c.at.x, c.at.y, c.button), c.handled) << c.what;
    EXPECT_EQ(host.calls, c.calls) << c.what;
    // With no notice expected the text has to be empty. Comparing std::string with a null pointer
    // would be undefined, hence the two branches.
    if (c.notice == nullptr)
        EXPECT_TRUE(model.fields().noticeText.empty()) << c.what;
    else
        EXPECT_EQ(model.fields().noticeText, c.notice) << c.what;
}

// The notice that follows a change of an analysis setting. The rows for output, bypass, loop,
// compare and sync expect none, since those leave the result valid.
const char* const kPending = kNoticeSettingChanged;
constexpr Rect kPlot = kPitchPlotArea;

// Some rows fix an order. Analysing first sets play to 0 and then sends generate, so the preview
// stops before the work starts; the scale button switches the key suggestion off before it changes
// the scale. Seeks are shares of the take with six decimals, 0.500000 for the middle. Tests are
// named by index because GoogleTest allows only letters, digits and underscores there, and `what`
// has blanks.
INSTANTIATE_TEST_SUITE_P(
    Areas, EditorPressTable,
    ::testing::Values(
        PressCase{"import", middleOf(Control::Import), 1, false, false, true, {"dialog Importar voz aislada WAV"},
                  nullptr},
        PressCase{"between import and capture", between(Control::Import, Control::Capture), 1, false, false, true,
                  {}, nullptr},
        PressCase{"capture", middleOf(Control::Capture), 1, false, false, true, {sent(kStateKeyCapture, "1")},
                  nullptr},
        PressCase{"analyse without take", middleOf(Control::Analyse), 1, false, false, true, {}, kNoticeNoTake},
        PressCase{"analyse with take", middleOf(Control::Analyse), 1, true, false, true,
                  {"edit 9 begin", "direct 9 0", "set 9 0", "edit 9 end", sent(kStateKeyGenerate, "1")}, nullptr},
        PressCase{"listen without result", middleOf(Control::Listen), 1, true, false, true, {}, kNoticeNoResult},
        PressCase{"listen with result", middleOf(Control::Listen), 1, true, true, true,
                  {"edit 9 begin", "direct 9 1", "set 9 1", "edit 9 end"}, nullptr},
        PressCase{"export without result", middleOf(Control::Export), 1, true, false, true, {}, kNoticeNoResult},
        PressCase{"export with result", middleOf(Control::Export), 1, true, true, true,
                  {"dialog Exportar voz corregida WAV"}, nullptr},
        PressCase{"bypass", middleOf(Control::Bypass), 1, false, false, true,
                  {"edit 10 begin", "set 10 1", "edit 10 end"}, nullptr},
        PressCase{"right of bypass", {controlRect(Control::Bypass).right() + 5, middleOf(Control::Bypass).y}, 1,
                  false, false, true, {}, nullptr},
        PressCase{"transport with middle button", middleOf(Control::Import), 3, false, false, false, {}, nullptr},
        PressCase{"pitch switch", middleOf(Control::PitchOn), 1, false, false, true,
                  {"edit 6 begin", "set 6 0", "edit 6 end"}, kPending},
        PressCase{"cleaning switch", middleOf(Control::CleanOn), 1, false, false, true,
                  {"edit 7 begin", "set 7 0", "edit 7 end"}, kPending},
        PressCase{"key suggestion switch", middleOf(Control::AutoKey), 1, false, false, true,
                  {"edit 5 begin", "set 5 0", "edit 5 end"}, kPending},
        PressCase{"scale button", middleOf(Control::Scale), 1, false, false, true,
                  {"edit 5 begin", "set 5 0", "edit 5 end", "edit 4 begin", "set 4 0", "edit 4 end"}, kPending},
        PressCase{"rewind", middleOf(Control::Rewind), 1, false, false, true,
                  {"edit 9 begin", "direct 9 0", "set 9 0", "edit 9 end", sent(kStateKeySeek, "0")}, nullptr},
        PressCase{"between settings buttons", between(Control::PitchOn, Control::CleanOn), 1, false, false, true, {},
                  nullptr},
        PressCase{"compare", middleOf(Control::Compare), 1, false, false, true,
                  {"edit 12 begin", "set 12 1", "edit 12 end"}, nullptr},
        PressCase{"loop", middleOf(Control::Loop), 1, false, false, true, {"edit 11 begin", "set 11 1", "edit 11 end"},
                  nullptr},
        PressCase{"between loop and sync", between(Control::Loop, Control::Sync), 1, false, false, true, {}, nullptr},
        PressCase{"sync", middleOf(Control::Sync), 1, false, false, true, {"edit 18 begin", "set 18 0", "edit 18 end"},
                  nullptr},
        PressCase{"listening row beside the time line", {600, middleOf(Control::Sync).y}, 1, false, false, true, {},
                  nullptr},
        PressCase{"take start field", middleOf(Control::TakeStart), 1, false, false, true, {}, nullptr},
        PressCase{"take start later", middleOf(Control::TakeStartLater), 1, false, false, true,
                  {sent(kStateKeyTakeStart, "0.01")}, nullptr},
        PressCase{"take start earlier than the song", middleOf(Control::TakeStartEarlier), 1, false, false, true, {},
                  nullptr},
        PressCase{"pitch plot left edge", {kPlot.x, 280}, 1, true, true, true, {sent(kStateKeySeek, "0.000000")},
                  nullptr},
        PressCase{"pitch plot top right corner", {kPlot.right(), kPlot.y}, 1, true, true, true,
                  {sent(kStateKeySeek, "1.000000")}, nullptr},
        PressCase{"pitch plot bottom middle", {kPlot.x + kPlot.w / 2, kPlot.bottom()}, 1, true, true, true,
                  {sent(kStateKeySeek, "0.500000")}, nullptr},
        PressCase{"empty pitch plot falls through", {300, 280}, 1, true, false, false, {}, nullptr},
        PressCase{"knob drag start", {kKnobs[0].centerX, kKnobs[0].centerY}, 1, false, false, true, {"edit 0 begin"},
                  nullptr},
        PressCase{"knob edge is outside", {kKnobs[0].centerX + 44, kKnobs[0].centerY}, 1, false, false, false, {},
                  nullptr},
        PressCase{"knob secondary button", {kKnobs[3].centerX, kKnobs[3].centerY}, 2, false, false, false, {},
                  nullptr},
        PressCase{"output knob reset", {kKnobs[3].centerX, kKnobs[3].centerY + 23}, 3, false, false, true,
                  {"edit 8 begin", "set 8 0", "edit 8 end"}, nullptr},
        PressCase{"empty space", {500, 690}, 1, false, false, false, {}, nullptr}),
    [](const ::testing::TestParamInfo<PressCase>& param) { return "case" + std::to_string(param.index); });

// What the frame draws is what takes a press: the middle and the corners of
// every drawn button hit its control, a point just outside any edge hits
// none, and the pointer over it lights it.
TEST_F(EditorModelTest, EveryDrawnButtonTakesThePressesOnItsRectangle)
{
    // Needed for the hover check: Listen and Export are disabled without a result, and a disabled
    // button never counts as hovered.
    withResult();
    std::vector<ButtonView> drawn;
    for (const ButtonView& b : model.transportButtons())
        drawn.push_back(b);
    for (const ButtonView& b : model.settingsButtons())
        drawn.push_back(b);
    for (const ButtonView& b : model.listeningButtons())
        drawn.push_back(b);
    // Together with the duplicate check below, this shows that no control is missing: as many
    // buttons as there are controls, and none of them twice.
    ASSERT_EQ(drawn.size(), kControlCount);

    std::set<Control> seen;
    for (const ButtonView& b : drawn) {
        const Rect& r = b.rect;
        // Names the button in any failure inside this round of the loop.
        SCOPED_TRACE(b.caption);
        EXPECT_TRUE(seen.insert(b.control).second) << "drawn twice";
        EXPECT_GT(r.w, 0.0f);
        EXPECT_GT(r.h, 0.0f);
        const Point middle = middleOf(r);
        // The four corners count as hits, so both ends of each edge belong to the rectangle.
        for (const Point& p : {middle, Point{r.x, r.y}, Point{r.right(), r.y}, Point{r.x, r.bottom()},
                               Point{r.right(), r.bottom()}})
            EXPECT_EQ(EditorModel::hitControl(p.x, p.y), b.control) << p.x << ", " << p.y;
        // Half a unit beyond each edge must hit nothing. That also requires neighbours to be more
        // than half a unit apart, or the point would land on the next button.
        for (const Point& p : {Point{r.x - 0.5f, middle.y}, Point{r.right() + 0.5f, middle.y},
                               Point{middle.x, r.y - 0.5f}, Point{middle.x, r.bottom() + 0.5f}})
            EXPECT_EQ(EditorModel::hitControl(p.x, p.y), std::nullopt) << p.x << ", " << p.y;
        // Hovering is judged from the last pointer position given to motion, so each button needs
        // its own move in and out.
        model.motion(middle.x, middle.y);
        EXPECT_TRUE(model.isHovered(b));
        model.motion(r.right() + 0.5f, middle.y);
        EXPECT_FALSE(model.isHovered(b));
    }
}

// The caption changes to CANCELAR right after the first press, before the plug-in has reported
// anything. The editor updates its own copy of the status, so a quick second press cancels instead
// of starting again.
TEST_F(EditorModelTest, AnalysePressedTwiceSendsGenerateThenCancel)
{
    model.stateChanged(kStateKeySource, "/takes/voz.wav");
    host.calls.clear();
    press(model, Control::Analyse);
    // Index 2 of the transport row is Analyse. The row runs import, capture, analyse, listen,
    // export, bypass.
    EXPECT_EQ(model.transportButtons()[2].caption, std::string("CANCELAR"));
    model.mouseRelease(1);
    press(model, Control::Analyse);
    EXPECT_EQ(host.calls.back(), sent(kStateKeyCancel, "1"));
    // Counting generate over the whole list shows that the second press sent the cancel alone and
    // not another start as well.
    EXPECT_EQ(std::count(host.calls.begin(), host.calls.end(), sent(kStateKeyGenerate, "1")), 1);
}

// An LV2 host that cannot be told keeps its `play` port at 1 after the
// plug-in stopped the preview at the end of the take.
TEST_F(EditorModelTest, ListeningFollowsThePlugInAndReachesItPastAStaleHost)
{
    withResult();
    // The host reports play as 1, and the info text after it says 0. The later message from the
    // plug-in decides what the button shows.
    model.parameterChanged(kParamPlay, 1.0f);
    model.stateChanged(kStateKeyInfo, info(PluginStatus::ResultReady, 100, 100, 60, 0, 0, "Listo"));
    EXPECT_STREQ(model.transportButtons()[3].caption, "ESCUCHAR");
    EXPECT_FALSE(model.transportButtons()[3].active);

    host.calls.clear();
    press(model, Control::Listen);
    // The host already holds 1, so setting 1 again may not look like a change to it. The direct
    // call carries the value to the processor in any case.
    EXPECT_EQ(host.calls, (Calls{"edit 9 begin", "direct 9 1", "set 9 1", "edit 9 end"}));
    EXPECT_STREQ(model.transportButtons()[3].caption, "PAUSAR");
}

TEST_F(EditorModelTest, TonicButtonStepsTheManualKeyNotTheSuggestion)
{
    // A result is needed because the suggested key is shown only once there are points.
    withResult();
    // The manual key differs from the suggestion, so the test can tell which of the two the button
    // steps from.
    model.parameterChanged(kParamKey, 3);
    EXPECT_EQ(model.shownTonicName(), std::string("Sol"));  // suggestion 7 shown
    press(model, Control::Tonic);
    // The suggestion goes off first, then the key moves from 3 to 4. Stepping from the shown 7
    // would have given 8.
    EXPECT_EQ(host.calls, (Calls{"edit 5 begin", "set 5 0", "edit 5 end", "edit 3 begin", "set 3 4", "edit 3 end"}));
    EXPECT_EQ(model.shownTonicName(), std::string("Mi"));
    // 11 is the last of the twelve tonics, so one more step has to come out as 0 and not as 12.
    model.parameterChanged(kParamKey, 11);
    host.calls.clear();
    press(model, Control::Tonic);
    EXPECT_EQ(host.calls.back(), "edit 3 end");
    EXPECT_EQ(model.parameters()[kParamKey], 0.0f);  // wraps to Do
}

// A drag is measured from the press, not from the last position. Starting at 50, 90 units up adds
// 90 / 180 of the 0 to 100 range and gives 100; 150 up is clamped to 100; 45 units below the press
// gives 50 - 25 = 25. Had the clamped value been the base, the last move would end elsewhere.
TEST_F(EditorModelTest, KnobDragOf180UnitsSpansTheRangeAndClamps)
{
    withResult();
    model.parameterChanged(kParamTune, 50);
    const float x = kKnobs[0].centerX;
    const float y = kKnobs[0].centerY;
    ASSERT_TRUE(model.mousePress(x, y, 1));
    // Removes "edit 0 begin", so the list below holds the moves alone.
    host.calls.clear();
    EXPECT_TRUE(model.motion(x, y - 90));
    EXPECT_FLOAT_EQ(model.parameters()[kParamTune], 100.0f);
    EXPECT_TRUE(model.motion(x, y - 150));
    EXPECT_FLOAT_EQ(model.parameters()[kParamTune], 100.0f);
    EXPECT_TRUE(model.motion(x, y + 45));
    EXPECT_FLOAT_EQ(model.parameters()[kParamTune], 25.0f);
    // A move that leaves the value at its limit is sent again, hence "set 0 100" twice. The begin
    // went out with the press and the end goes out on release, so the host sees one gesture for
    // the whole drag.
    EXPECT_EQ(host.calls, (Calls{"set 0 100", "set 0 100", "set 0 25"}));  // no gestures while dragging
    EXPECT_EQ(model.parameters()[kParamDirty], 1.0f);
    EXPECT_EQ(model.fields().noticeText, kNoticeKnobDragged);
    EXPECT_TRUE(model.knobView(kKnobs[0]).dragging);

    // The drag was begun with button 1, yet releasing button 2 ends it and closes the gesture.
    EXPECT_TRUE(model.mouseRelease(2));  // any button ends the drag
    EXPECT_EQ(host.calls.back(), "edit 0 end");
    EXPECT_EQ(model.fields().dragIndex, -1);
    // With no drag under way and no control to light up, the move is reported as not handled.
    EXPECT_FALSE(model.motion(x, 300));
}

// The output level is applied without a new analysis, so changing it must neither set dirty nor
// show a notice. 18 of 180 units are a tenth of the range, here 3 dB above the default of 0.
TEST_F(EditorModelTest, DraggingTheOutputKnobLeavesTheResultUsable)
{
    withResult();
    const KnobSpec& output = kKnobs[3];
    ASSERT_TRUE(model.mousePress(output.centerX, output.centerY, 1));
    model.motion(output.centerX, output.centerY - 18);  // 10 % of 30 dB
    EXPECT_FLOAT_EQ(model.parameters()[kParamOutput], 3.0f);
    EXPECT_EQ(model.parameters()[kParamDirty], 0.0f);
    EXPECT_TRUE(model.resultUsable());
    EXPECT_TRUE(model.fields().noticeText.empty());
}

// Three units move a knob by 3 % of its range. The output spans 30 dB, so it moves by 0.9; the
// cleaning spans 100, so it goes from its default 65 to 68.
TEST_F(EditorModelTest, ScrollMovesOnePercentOfTheRangePerUnit)
{
    withResult();
    EXPECT_TRUE(model.scroll(kKnobs[3].centerX, kKnobs[3].centerY, 3));
    EXPECT_NEAR(model.parameters()[kParamOutput], 0.9f, 1e-5f);
    EXPECT_EQ(model.parameters()[kParamDirty], 0.0f);  // output is not an analysis setting
    // A scroll is a complete gesture of its own, opened and closed in the same call.
    EXPECT_EQ(host.calls.front(), "edit 8 begin");
    EXPECT_EQ(host.calls.back(), "edit 8 end");

    EXPECT_TRUE(model.scroll(kKnobs[1].centerX, kKnobs[1].centerY, 3));
    EXPECT_NEAR(model.parameters()[kParamClean], 68.0f, 1e-4f);
    EXPECT_EQ(model.parameters()[kParamDirty], 1.0f);
    EXPECT_EQ(model.fields().noticeText, kNoticeSettingChanged);

    // 100 units would overshoot the range, so the value stops at its upper limit.
    EXPECT_TRUE(model.scroll(kKnobs[1].centerX, kKnobs[1].centerY, 100));
    EXPECT_EQ(model.parameters()[kParamClean], 100.0f);
    // No knob lies under this point, so the scroll is left to the framework.
    EXPECT_FALSE(model.scroll(500, 690, 3));
}

// A reset counts as a change like any other: it marks the tuning for a new analysis and shows the
// notice. It must not begin a drag, so dragIndex stays at -1.
TEST_F(EditorModelTest, MiddleButtonResetsAKnobToItsDefault)
{
    withResult();
    model.parameterChanged(kParamTune, 30);
    EXPECT_TRUE(model.mousePress(kKnobs[0].centerX, kKnobs[0].centerY, kMiddleButton));
    EXPECT_EQ(model.parameters()[kParamTune], 85.0f);
    EXPECT_EQ(model.parameters()[kParamDirty], 1.0f);
    EXPECT_EQ(model.fields().noticeText, kNoticeSettingChanged);
    EXPECT_EQ(model.fields().dragIndex, -1);
}

// Whole-number parameters are rounded, 10.5 becoming 11, and values beyond the range stop at its
// end: -40 dB at -24 and scale 7 at 2.
TEST_F(EditorModelTest, ChangeParameterClampsAndRoundsIntegers)
{
    model.changeParameter(kParamKey, 10.5f);
    model.changeParameter(kParamOutput, -40.0f);
    model.changeParameter(kParamScale, 7.0f);
    EXPECT_EQ(model.parameters()[kParamKey], 11.0f);
    EXPECT_EQ(model.parameters()[kParamOutput], -24.0f);
    EXPECT_EQ(model.parameters()[kParamScale], 2.0f);
    // Index 1 is the set between the begin and the end of the first change. The host receives the
    // rounded value, not the 10.5 that was asked for.
    EXPECT_EQ(host.calls[1], "set 3 11");
}

// The deadline is the host's clock at the press plus 8, and it is exclusive: at 7 seconds the
// notice still shows, at 8 the info text is back.
TEST_F(EditorModelTest, NoticeLastsEightSeconds)
{
    // Analysing without a take is used here because it leaves a notice and sends nothing.
    press(model, Control::Analyse);  // no take
    EXPECT_EQ(model.fields().noticeUntil, host.now + 8);
    EXPECT_EQ(model.statusLines(host.now + 7), std::vector<std::string>{kNoticeNoTake});
    EXPECT_EQ(model.statusLines(host.now + 8), std::vector<std::string>{kInitialInfoText});
}

// The name picked in the dialog and the name expected in the export command.
struct ExportNameCase {
    const char* chosen;
    const char* sent;
};

void PrintTo(const ExportNameCase& c, std::ostream* os)
{
    *os << c.chosen << " -> " << c.sent;
}

class EditorExportNames : public ::testing::TestWithParam<ExportNameCase> {};

// Runs the whole path: a ready result allows exporting, the press opens the save dialog and marks
// it as pending, and fileSelected then turns the answer into the command. Without the press the
// name would be ignored.
TEST_P(EditorExportNames, WavSuffixIsAppendedWhenMissing)
{
    RecordingHost host;
    EditorModel model(host);
    // A ready, unchanged result is enough for exporting. Neither a source nor a plot is needed.
    model.stateChanged(kStateKeyInfo, info(PluginStatus::ResultReady, 100, 0, 60, 0, 0));
    press(model, Control::Export);
    ASSERT_EQ(model.fields().pendingDialog, DialogKind::Export);
    EXPECT_TRUE(host.lastDialog.saving);
    EXPECT_STREQ(host.lastDialog.defaultName, "Vantrel-ORV-Voz.wav");
    host.calls.clear();
    model.fileSelected(GetParam().chosen);
    EXPECT_EQ(host.calls, Calls{sent(kStateKeyExport, GetParam().sent)});
}

// The suffix is compared exactly, dot and case included: "/tmp/VOZ.WAV" and "wav" both get ".wav"
// added. The last row holds UTF-8 bytes written as escapes, so the source file's encoding cannot
// alter them.
INSTANTIATE_TEST_SUITE_P(
    Names, EditorExportNames,
    ::testing::Values(ExportNameCase{"/tmp/voz.wav", "/tmp/voz.wav"},
                      ExportNameCase{"/tmp/voz", "/tmp/voz.wav"},
                      ExportNameCase{"/tmp/VOZ.WAV", "/tmp/VOZ.WAV.wav"},
                      ExportNameCase{"wav", "wav.wav"},
                      ExportNameCase{"/home/ana/M\xc3\xbasica/Versi\xc3\xb3n final",
                                     "/home/ana/M\xc3\xbasica/Versi\xc3\xb3n final.wav"}),
    [](const ::testing::TestParamInfo<ExportNameCase>& param) { return "name" + std::to_string(param.index); });

// After the file is chosen the model already behaves as if the new take were known, without
// waiting for an answer: the source copy, the curves and the info text change at once.
TEST_F(EditorModelTest, ImportedPathTravelsByteForByteAndForgetsTheOldResult)
{
    withResult();
    ASSERT_FALSE(model.fields().pitchPoints.empty());
    const std::string path = "/home/ana/M\xc3\xbasica/Canciones/Versi\xc3\xb3n final.wav";
    press(model, Control::Import);
    EXPECT_FALSE(host.lastDialog.saving);
    // An import offers no default name, unlike the export dialog. The pointer itself is compared
    // because a null cannot be read as text.
    EXPECT_EQ(host.lastDialog.defaultName, nullptr);
    EXPECT_STREQ(host.lastDialog.title, "Importar voz aislada WAV");
    host.calls.clear();
    model.fileSelected(path.c_str());
    // An import, not a restore: the plug-in drops the edits and reads the file's time reference.
    EXPECT_EQ(host.calls, (Calls{sent(kStateKeyImport, path)}));
    EXPECT_EQ(model.fields().sourceCopy, path);
    EXPECT_TRUE(model.fields().pitchPoints.empty());
    EXPECT_TRUE(model.fields().bandPoints.empty());
    EXPECT_TRUE(model.fields().plotTextCopy.empty());
    EXPECT_EQ(model.fields().infoText, kImportedInfoText);
    EXPECT_EQ(model.takeLine(), "Versi\xc3\xb3n final.wav");
}

// Each case presses the field, types its keys and checks what was sent, what the field shows and
// that typing has ended. A comma is sent as a point, so the command has one form whatever the
// user's keyboard.
TEST_F(EditorModelTest, TheTakeStartIsTypedWithAPointOrACommaAndSentOnEnter)
{
    struct Case {
        const char* what;
        // One character stands for one key press. The codes for Enter, Escape and Backspace are
        // below 128, so the cast to unsigned char passes them on unchanged.
        std::string keys;  // typed in order; \r is Enter, \x1b Escape, \b Backspace
        Calls calls;
        std::string shown;  // the field afterwards
    };
    // "3.259" loses its 9 to Backspace and is sent as 3.25. Escape and an Enter with nothing typed
    // send nothing and leave the old start of 2 s. "1.2.3" is sent as typed, but the field does
    // not adopt it, since it is no number.
    const Case cases[] = {
        {"comma", "12,5\r", {sent(kStateKeyTakeStart, "12.5")}, "TOMA EN 12.500 s"},
        {"point and backspace", "3.259\b\r", {sent(kStateKeyTakeStart, "3.25")}, "TOMA EN 3.250 s"},
        {"letters are not taken", "1x2\r", {sent(kStateKeyTakeStart, "12")}, "TOMA EN 12.000 s"},
        {"escape drops it", "7\x1b", {}, "TOMA EN 2.000 s"},
        {"nothing typed", "\r", {}, "TOMA EN 2.000 s"},
        // The plug-in refuses it and says so; the field keeps the start it has.
        {"no start", "1.2.3\r", {sent(kStateKeyTakeStart, "1.2.3")}, "TOMA EN 2.000 s"},
    };
    for (const Case& c : cases) {
        // A new model for each case on the shared host, so nothing typed in one case is left for
        // the next.
        EditorModel fresh(host);
        // Gives the field a start other than 0, so that keeping the old value can be told from
        // resetting it.
        fresh.stateChanged(kStateKeyTakeStart, "2");
        ASSERT_TRUE(press(fresh, Control::TakeStart)) << c.what;
        // The press empties the field and shows a cursor. Typing replaces the old start and does
        // not edit it.
        EXPECT_EQ(fresh.takeStartField(), "TOMA EN _") << c.what;
        // The state change and the press are over, so what follows comes from the keys alone.
        host.calls.clear();
        for (const char key : c.keys)
            EXPECT_TRUE(fresh.keyPress(static_cast<unsigned char>(key), 0)) << c.what;
        EXPECT_EQ(host.calls, c.calls) << c.what;
        EXPECT_EQ(fresh.takeStartField(), c.shown) << c.what;
        EXPECT_FALSE(fresh.fields().typingTakeStart) << c.what;
        EXPECT_FALSE(fresh.keyPress('5', 0)) << c.what;  // the keys go back to the host
    }

    // A press elsewhere sends what was typed.
    ASSERT_TRUE(press(model, Control::TakeStart));
    // The typed start must go out before the action of the button pressed, so it is looked for at
    // the front of the list and the loop change comes after it.
    model.keyPress('4', 0);
    host.calls.clear();
    press(model, Control::Loop);
    EXPECT_EQ(host.calls.front(), sent(kStateKeyTakeStart, "4"));
}

// A nudge works on the start rounded to milliseconds. 2.0000208 counts as 2.000, so two steps
// later and one back give 2.01, 2.02 and 2.01; without the rounding the extra 0.0000208 would be
// carried into each command.
TEST_F(EditorModelTest, TheTakeStartNudgesByTenMillisecondsOnTheMillisecondGrid)
{
    model.stateChanged(kStateKeyTakeStart, "2.0000208333333334");  // a capture's start, to the sample
    EXPECT_EQ(model.takeStartField(), "TOMA EN 2.000 s");
    press(model, Control::TakeStartLater);
    press(model, Control::TakeStartLater);
    press(model, Control::TakeStartEarlier);
    EXPECT_EQ(host.calls, (Calls{sent(kStateKeyTakeStart, "2.01"), sent(kStateKeyTakeStart, "2.02"),
                                 sent(kStateKeyTakeStart, "2.01")}));
    EXPECT_EQ(model.takeStartField(), "TOMA EN 2.010 s");
    // The plug-in's value wins when it answers; a text that is no start is not taken.
    model.stateChanged(kStateKeyTakeStart, "7.25");
    // The text "nan" reads as a number to scanf and its like but is no time, so it must not
    // replace the 7.25 before it.
    model.stateChanged(kStateKeyTakeStart, "nan");
    EXPECT_EQ(model.takeStartField(), "TOMA EN 7.250 s");
}

// The warning needs both conditions: sync is on and the transport is unknown. With sync off a free
// preview is what was asked for, so the line stays empty.
TEST_F(EditorModelTest, WithoutAPositionFromTheHostTheEditorSaysThePreviewRunsFree)
{
    struct Case {
        HostTransport transport;
        float sync;
        std::string line;
    } cases[] = {{HostTransport::Unknown, 1.0f, kNoPositionText},
                 {HostTransport::Unknown, 0.0f, ""},
                 {HostTransport::Stopped, 1.0f, ""},
                 {HostTransport::Playing, 1.0f, ""}};
    for (const Case& c : cases) {
        char text[64];
        // Written by hand because info() fixes the transport at Stopped. The nine numbers have to
        // be there, or the model would ignore the text.
        std::snprintf(text, sizeof text, "3 100 40 60 0 1 %d 0 0 Listo", static_cast<int>(c.transport));
        model.stateChanged(kStateKeyInfo, text);
        model.parameterChanged(kParamSync, c.sync);
        EXPECT_EQ(model.syncLine(), c.line) << static_cast<int>(c.transport) << " " << c.sync;
    }
    // Reads the state left by the last case, where sync is on.
    EXPECT_STREQ(model.listeningButtons()[2].caption, "EN SINCRO");
}

// A null path is how the framework reports a cancelled dialog. The result, the source and the
// texts have to survive it.
TEST_F(EditorModelTest, CancelledDialogChangesNothing)
{
    withResult();
    press(model, Control::Import);
    host.calls.clear();
    // A copy, so the values from before the cancel are still there to compare with.
    const EditorFields before = model.fields();
    model.fileSelected(nullptr);
    EXPECT_TRUE(host.calls.empty());
    EXPECT_EQ(model.fields().sourceCopy, before.sourceCopy);
    EXPECT_EQ(model.fields().pitchPoints.size(), before.pitchPoints.size());
    EXPECT_EQ(model.fields().noticeText, before.noticeText);
    EXPECT_EQ(model.fields().infoText, before.infoText);
}

// A dialog that does not open must not stay pending. Otherwise a file name arriving later would be
// taken as the answer to it, which the last lines rule out.
TEST_F(EditorModelTest, DialogThatCannotOpenShowsANotice)
{
    host.dialogOpens = false;
    press(model, Control::Import);
    EXPECT_EQ(model.fields().pendingDialog, DialogKind::None);
    EXPECT_EQ(model.fields().noticeText, kNoticeDialogFailed);
    host.calls.clear();
    model.fileSelected("/tmp/x.wav");  // no dialog pending: ignored
    EXPECT_TRUE(host.calls.empty());
}

// A text with fewer than nine numbers is dropped whole. The numbers it does have are not taken
// over, so the copies never mix old and new values.
TEST_F(EditorModelTest, InfoTextsUpdateTheCopiesOnlyWhenAllNineNumbersRead)
{
    model.stateChanged(kStateKeyInfo, "3 100 40 60 0 ");  // five numbers
    model.stateChanged(kStateKeyInfo, "3 100 40 60 0 1 Listo");  // six numbers
    model.stateChanged(kStateKeyInfo, "3 100 40 60 0 1 2 Listo");  // seven numbers, no tempo
    // Still the state from construction, which shows that none of the three short texts got
    // through.
    EXPECT_EQ(model.parameters()[kParamStatus], code(PluginStatus::Idle));
    EXPECT_EQ(model.parameters()[kParamDirty], 1.0f);
    EXPECT_EQ(model.fields().infoText, kInitialInfoText);

    model.stateChanged(kStateKeyInfo, info(PluginStatus::ResultReady, 100, 40, 60, 0, 1, "Afinada en La menor"));
    EXPECT_EQ(model.parameters()[kParamStatus], code(PluginStatus::ResultReady));
    EXPECT_EQ(model.parameters()[kParamProgress], 100.0f);
    EXPECT_EQ(model.parameters()[kParamPosition], 40.0f);
    EXPECT_EQ(model.parameters()[kParamDuration], 60.0f);
    EXPECT_EQ(model.parameters()[kParamDirty], 0.0f);
    EXPECT_EQ(model.parameters()[kParamPlay], 1.0f);
    EXPECT_EQ(model.fields().infoText, "Afinada en La menor");
    // 40 % of 60 s is 24.0 s. The first part of the line is computed from the percentage, not sent
    // by the plug-in.
    EXPECT_EQ(model.timeLine(), "24.0 / 60.0 s  |  Resultado listo");

    // An empty message keeps the old one.
    model.stateChanged(kStateKeyInfo, info(PluginStatus::Exported, 100, 50, 60, 0, 0));
    EXPECT_EQ(model.parameters()[kParamStatus], code(PluginStatus::Exported));
    EXPECT_EQ(model.fields().infoText, "Afinada en La menor");
}

// Counts written into a plot text and what the reader should keep of them.
struct PlotReadCase {
    unsigned n;
    unsigned b;
    size_t keptPoints;
    size_t keptBands;
    // Tells how the points were thinned: the generated ones lie 0.005 s apart, so 0.015 means that
    // two out of three were dropped.
    double secondTime;  // s, time of the second kept point (when two are kept)
};

void PrintTo(const PlotReadCase& c, std::ostream* os)
{
    *os << c.n << " points, " << c.b << " bands";
}

class EditorPlotReader : public ::testing::TestWithParam<PlotReadCase> {};

// Feeds one generated plot to a fresh editor and looks at the stored sizes.
TEST_P(EditorPlotReader, LimitsAndThinning)
{
    const PlotReadCase& c = GetParam();
    RecordingHost host;
    EditorModel model(host);
    model.stateChanged(kStateKeyPlot, plot(2, 1, 0.8f, c.n, c.b));
    EXPECT_EQ(model.fields().pitchPoints.size(), c.keptPoints);
    EXPECT_EQ(model.fields().bandPoints.size(), c.keptBands);
    // Index 1 exists only with two points or more. The rows with fewer give 0.0 as an unused time.
    if (c.keptPoints >= 2) {
        EXPECT_NEAR(model.fields().pitchPoints[1].time, c.secondTime, 1e-9);
    }
}

// 1200 points are kept whole and 3000 are thinned to every third, 1000. With 4097 the plot is
// refused and its bands go with it. 49 bands are refused on their own, so the 10 points before
// them stay, and no points at all is a valid plot.
INSTANTIATE_TEST_SUITE_P(Counts, EditorPlotReader,
                         ::testing::Values(PlotReadCase{1200, 48, 1200, 48, 0.005},
                                           PlotReadCase{3000, 48, 1000, 48, 0.015},
                                           PlotReadCase{4097, 48, 0, 0, 0.0},
                                           PlotReadCase{10, 49, 10, 0, 0.005},
                                           PlotReadCase{0, 48, 0, 48, 0.0}),
                         [](const ::testing::TestParamInfo<PlotReadCase>& param) {
                             // Built from both counts, so each row gets a distinct name of letters
                             // and digits.
                             return "points" + std::to_string(param.param.n) + "bands" + std::to_string(param.param.b);
                         });

// Polls three times through idle(): with a current result, with a changed setting and with a new
// result. The info text is read before the plot, so the dirty flag of the same poll decides if the
// plot is looked at.
TEST_F(EditorModelTest, PlotIsReadOnlyWhileNoChangesArePending)
{
    // Keys left out here, such as the take start, read as an empty string through operator[].
    std::map<std::string, std::string> state{
        {kStateKeySource, "/takes/voz.wav"},
        {kStateKeyInfo, info(PluginStatus::ResultReady, 100, 0, 60, 0, 0, "Listo")},
        {kStateKeyPlot, plot(7, 1, 0.9f, 10, 48)}};
    std::vector<std::string> reads;
    // Records the order of the reads, since the test is about which keys are asked for as much as
    // about the values.
    auto readState = [&](const char* key) {
        reads.push_back(key);
        return state[key];
    };
    model.idle(readState);
    EXPECT_EQ(reads, (std::vector<std::string>{kStateKeySource, kStateKeyInfo, kStateKeyNoteEdits, kStateKeyTakeStart,
                                               kStateKeyPlot}));
    EXPECT_EQ(model.fields().pitchPoints.size(), 10u);

    model.changeParameter(kParamTune, 40);  // pending changes: plot frozen
    // The plug-in has to report dirty as well. An info text with 0 would clear the flag that the
    // change has just set.
    state[kStateKeyInfo] = info(PluginStatus::ResultReady, 100, 0, 60, 1, 0, "Listo");
    // An empty plot would wipe the curves if it were read, so the 10 points kept below show that
    // it was not.
    state[kStateKeyPlot] = "";
    reads.clear();
    model.idle(readState);
    EXPECT_EQ(reads, (std::vector<std::string>{kStateKeySource, kStateKeyInfo, kStateKeyNoteEdits, kStateKeyTakeStart}));
    EXPECT_EQ(model.fields().pitchPoints.size(), 10u);
    EXPECT_EQ(model.pitchHeaderLabel(), std::string("RESULTADO ANTERIOR / RECALCULAR"));
    EXPECT_EQ(model.cleaningCaption(), std::string("Resultado anterior: vuelve a analizar"));
    EXPECT_FALSE(model.resultUsable());
    EXPECT_EQ(model.timeLine(), "0.0 / 60.0 s  |  PENDIENTE: analiza de nuevo");

    // Dirty is back to 0, so this poll reads the plot again and replaces the old 10 points with
    // 20.
    state[kStateKeyInfo] = info(PluginStatus::ResultReady, 100, 0, 60, 0, 0, "Listo");
    state[kStateKeyPlot] = plot(7, 1, 0.9f, 20, 48);
    model.idle(readState);
    EXPECT_EQ(model.fields().pitchPoints.size(), 20u);
    EXPECT_EQ(model.pitchHeaderLabel(), std::string("ORIGINAL / RESULTADO MEDIDO"));
}

// The path is compared with the copy held. The plug-in repeats its source on every poll, so the
// same text must leave the curves alone, and another text drops the curves together with the
// stored plot text.
TEST_F(EditorModelTest, ANewTakeFromThePlugInForgetsTheCurves)
{
    withResult();
    model.stateChanged(kStateKeySource, "/takes/voz.wav");  // same take: kept
    EXPECT_EQ(model.fields().pitchPoints.size(), 10u);
    model.stateChanged(kStateKeySource, "/takes/otra.wav");
    EXPECT_TRUE(model.fields().pitchPoints.empty());
    EXPECT_TRUE(model.fields().plotTextCopy.empty());
}

// The shown range, and the one mapping of pitch to design y that curves,
// blocks, hit tests and drags share: the range's ends on the note band
// (354 .. 212) inside the plot, and note -> y -> note gives the note back
// across the whole plot.
TEST_F(EditorModelTest, PitchRangeAndItsMapping)
{
    // A plot text and the lowest and highest MIDI notes that the editor should show for it.
    struct Case {
        const char* what;
        std::string plot;  // empty: no result yet
        double lo, hi;
    };
    // The range is the lowest and highest pitch of both curves with two semitones of margin, the
    // lower end rounded down, and no less than 8 wide. 60.2 to 60.8 gives 58.2, so 58, and the
    // width makes the top 66. 40 to 72 gives 38 to 74.
    const Case cases[] = {
        {"no result", "", 48, 84},
        {"one point: at least 8 semitones", plot(0, 0, 0.5f, 1, 48, 70.5), 68, 76},
        {"two semitones of margin", "0 0 0.5 3 0 60.2 60.8 0.005 60.5 60.5 0.01 60.8 60.2 48 ", 58, 66},
        {"original and result both in view", "0 0 0.5 2 0 40.5 40 1 71.2 72 48 ", 38, 74},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The first case relies on a model that has never seen a plot, so it has to stay at the
        // head of the list.
        if (!c.plot.empty())
            model.stateChanged(kStateKeyPlot, c.plot);
        const PitchPlotGeometry g = model.pitchGeometry();
        EXPECT_EQ(g.lo, c.lo);
        EXPECT_EQ(g.hi, c.hi);
        // The lowest note sits at the larger y, since y grows downwards.
        EXPECT_FLOAT_EQ(g.y(g.lo), 354.0f);
        EXPECT_FLOAT_EQ(g.y(g.hi), 212.0f);
        // A sixteenth is exact in binary, so the sum reaches `hi` without drift and the top note
        // is tested too. The comparison with the next note shows that y falls strictly as the
        // pitch rises.
        for (double note = g.lo; note <= g.hi; note += 1.0 / 16.0) {
            const float y = g.y(note);
            EXPECT_TRUE(kPitchPlotArea.contains(kPitchPlotArea.x, y)) << note;
            EXPECT_LT(g.y(note + 1.0 / 16.0), y) << note;
            EXPECT_NEAR(g.note(y), note, 1e-5) << note;
        }
    }
}

// Two neighbours are drawn as one line if their times are no further apart than the gap. The
// points lie 0.2 s and 0.1 s apart: with the gap of 0.15 s for a 60 s result only the second pair
// is joined, with 0.48 s for 360 s both can be.
TEST_F(EditorModelTest, GapRuleDependsOnTheResultLength)
{
    model.stateChanged(kStateKeyPlot, "0 0 0.5 3 10 60 60 10.2 61 61 10.3 62 62 48 ");
    model.stateChanged(kStateKeyInfo, info(PluginStatus::ResultReady, 100, 0, 60, 0, 0));
    PitchPlotGeometry g = model.pitchGeometry();
    EXPECT_DOUBLE_EQ(g.gap, 0.15);
    // The index names the later point of a pair, so 1 asks about points 0 and 1.
    EXPECT_FALSE(model.joinsPitchPoints(1, g));
    EXPECT_TRUE(model.joinsPitchPoints(2, g));

    model.stateChanged(kStateKeyInfo, info(PluginStatus::ResultReady, 100, 0, 360, 0, 0));
    g = model.pitchGeometry();
    EXPECT_NEAR(g.gap, 0.48, 1e-12);
    EXPECT_TRUE(model.joinsPitchPoints(1, g));
    EXPECT_FLOAT_EQ(g.x(360.0), kPitchPlotArea.right());

    // Duration 0 maps against 0.1 s.
    model.stateChanged(kStateKeyInfo, info(PluginStatus::ResultReady, 100, 100, 0, 0, 0));
    g = model.pitchGeometry();
    // Keeps the mapping from time to x from dividing by zero. A position of 100 % still lands on
    // the right edge.
    EXPECT_DOUBLE_EQ(g.duration, 0.1);
    EXPECT_FLOAT_EQ(model.playheadX(), kPitchPlotArea.right());
}

TEST_F(EditorModelTest, CorrectedNotesAreBarsAtTheirTargets)
{
    // 60 s take; notes: one pulled to 60, one left as sung, one past the end
    // of the plot, one whose target is off the shown range.
    model.stateChanged(kStateKeyInfo, info(PluginStatus::ResultReady, 100, 0, 60, 0, 0));
    // After the bands come the note count and, for each note, its start, end, sung pitch and
    // target. A target of -1 means that the note was left as sung.
    model.stateChanged(kStateKeyPlot, plot(0, 0, 0.5f, 3, 48) +
                                   "4 1.5 3 60.2 60 3 4 61.3 -1 58 70 60.4 60 20 21 60.1 90 ");
    // The model keeps all four notes. Leaving out those that cannot be drawn is the work of
    // noteBars.
    ASSERT_EQ(model.fields().notes.size(), 4u);
    const PitchPlotGeometry g = model.pitchGeometry();
    const std::vector<NoteBar> bars = model.noteBars(g);
    // The points lie near 60, so the shown range is 58 to 66 and the target 90 has no place in it.
    // Bars can therefore be fewer than notes, and a bar's `note` field, not its position in the
    // list, tells which note it draws.
    ASSERT_EQ(bars.size(), 3u);
    EXPECT_FLOAT_EQ(bars[0].left, g.x(1.5));
    EXPECT_FLOAT_EQ(bars[0].right, g.x(3.0));
    EXPECT_FLOAT_EQ(bars[0].y, g.y(60.0));
    EXPECT_FALSE(bars[0].asSung);
    // The note left as sung is a block at its sung pitch, so it can be picked.
    EXPECT_EQ(bars[1].note, 1u);
    EXPECT_TRUE(bars[1].asSung);
    EXPECT_FLOAT_EQ(bars[1].y, g.y(61.3));
    EXPECT_FLOAT_EQ(bars[2].left, g.x(58.0));
    // The note ends at 70 s but the take lasts 60 s.
    EXPECT_FLOAT_EQ(bars[2].right, kPitchPlotArea.right());  // cut at the plot's right edge
    EXPECT_EQ(bars[2].note, 2u);

    // Notes belong to a take just as the curves do, so a new source clears them.
    model.stateChanged(kStateKeySource, "/takes/otra.wav");
    EXPECT_TRUE(model.fields().notes.empty());
}

// Walks through analysing, capturing and a ready result, and reads the captions, the active and
// enabled flags and the progress bar at each stop.
TEST_F(EditorModelTest, CaptionsFollowTheReportedStatus)
{
    model.stateChanged(kStateKeyInfo, info(PluginStatus::Analysing, 40, 0, 0, 1, 0, "Analizando en tu equipo..."));
    // A snapshot of the row. It is fetched again after each state change, since the old one does
    // not follow the model.
    auto row = model.transportButtons();
    EXPECT_STREQ(row[2].caption, "CANCELAR");
    EXPECT_TRUE(row[2].active);
    EXPECT_STREQ(row[1].caption, "CAPTURAR VOZ");
    EXPECT_FALSE(row[1].active);
    EXPECT_FALSE(row[3].enabled);
    EXPECT_FALSE(row[4].enabled);
    EXPECT_FLOAT_EQ(model.progressFillWidth(), 0.4f * kProgressTrack.w);

    model.stateChanged(kStateKeyInfo, info(PluginStatus::Capturing, 0, 0, 0, 1, 0));
    row = model.transportButtons();
    EXPECT_STREQ(row[1].caption, "DETENER");
    EXPECT_TRUE(row[1].active);
    EXPECT_STREQ(row[2].caption, "ANALIZAR Y CORREGIR");
    // The bar never gets narrower than one unit, so at 0 % a sliver remains visible.
    EXPECT_FLOAT_EQ(model.progressFillWidth(), 1.0f);

    // The reader accepts any number scanf does; a malformed progress still draws a sane bar.
    model.stateChanged(kStateKeyInfo, "2 nan 0 0 1 0 0 0 0 ");
    // A comparison with NaN is false, so a plain clamp could let it through to the drawing code.
    // The expected width is the minimum, while infinity below fills the track.
    EXPECT_FLOAT_EQ(model.progressFillWidth(), 1.0f);
    model.stateChanged(kStateKeyInfo, "2 inf 0 0 1 0 0 0 0 ");
    EXPECT_FLOAT_EQ(model.progressFillWidth(), kProgressTrack.w);

    model.stateChanged(kStateKeyInfo, info(PluginStatus::ResultReady, 100, 0, 30, 0, 1));
    model.parameterChanged(kParamBypass, 1);
    row = model.transportButtons();
    EXPECT_STREQ(row[3].caption, "PAUSAR");
    EXPECT_TRUE(row[3].active && row[3].enabled && row[4].enabled);
    // With bypass on, this button reads BYPASS and is not drawn as active.
    EXPECT_STREQ(row[5].caption, "BYPASS");
    EXPECT_FALSE(row[5].active);
}

// Follows the choice between the suggestion and the manual key: without points the manual one is
// shown, with points the suggestion, and after the suggestion is switched off the manual one
// again.
TEST_F(EditorModelTest, ShownTonicAndScale)
{
    EXPECT_STREQ(model.shownTonicName(), "Do");  // auto key on, no points: the manual values
    EXPECT_STREQ(model.shownScaleName(), "MENOR");
    model.stateChanged(kStateKeyPlot, plot(9, 2, 0.1f, 5, 48));
    EXPECT_STREQ(model.shownTonicName(), "La");
    // The tonic is still the suggested one. A low confidence affects the scale name alone.
    EXPECT_STREQ(model.shownScaleName(), "CROMATICA");  // confidence below 0.15
    // The limit itself counts as confident enough, and so the reported scale is shown.
    model.stateChanged(kStateKeyPlot, plot(9, 2, 0.15f, 5, 48));
    EXPECT_STREQ(model.shownScaleName(), "MENOR");
    // -1 comes out as the last entry of each list, Si and MENOR, as it would by wrapping around.
    model.stateChanged(kStateKeyPlot, plot(-1, -1, 0.9f, 5, 48));  // malformed values are brought into range
    EXPECT_STREQ(model.shownTonicName(), "Si");
    EXPECT_STREQ(model.shownScaleName(), "MENOR");
    model.parameterChanged(kParamAutoKey, 0);
    model.parameterChanged(kParamKey, 6);
    model.parameterChanged(kParamScale, 1);
    EXPECT_STREQ(model.shownTonicName(), "Fa#");
    EXPECT_STREQ(model.shownScaleName(), "MAYOR");
}

// The knob turns through three quarters of a circle, from 0.75 pi at the lowest value to 2.25 pi
// at the highest. The output at 0 dB in its range of -24 to 6 is at 24 / 30, a fraction of 0.8.
TEST_F(EditorModelTest, KnobViews)
{
    model.parameterChanged(kParamOutput, -24);
    EXPECT_EQ(model.knobView(kKnobs[3]).valueText, "-24.0");
    model.parameterChanged(kParamOutput, 0);
    // The output carries its sign even at zero, whereas the tuning below has neither sign nor
    // decimals.
    EXPECT_EQ(model.knobView(kKnobs[3]).valueText, "+0.0");
    EXPECT_FLOAT_EQ(model.knobView(kKnobs[3]).fraction, 0.8f);
    KnobView tune = model.knobView(kKnobs[0]);
    EXPECT_EQ(tune.valueText, "85");
    EXPECT_EQ(tune.accent, KnobTone::Accent);
    EXPECT_EQ(model.knobView(kKnobs[1]).accent, KnobTone::CleanAccent);
    model.parameterChanged(kParamPitchOn, 0);
    // Switching pitch correction off mutes the tuning knob, since it has no effect then. The knob
    // at index 2 is not touched by it.
    EXPECT_TRUE(model.knobView(kKnobs[0]).dimmed);
    EXPECT_EQ(model.knobView(kKnobs[0]).accent, KnobTone::Muted);
    EXPECT_FALSE(model.knobView(kKnobs[2]).dimmed);
    model.parameterChanged(kParamTune, 0);
    EXPECT_FLOAT_EQ(model.knobView(kKnobs[0]).valueAngle, 0.75f * 3.14159265f);
    model.parameterChanged(kParamTune, 100);
    EXPECT_NEAR(model.knobView(kKnobs[0]).valueAngle, 2.25 * 3.14159265, 1e-5);
}

// The name is what follows the last slash or backslash, so paths of both kinds work, and a path
// without a separator is a name already. One that ends in a slash gives an empty line, not the
// hint.
TEST_F(EditorModelTest, TakeLineShowsTheFileNameCutTo115Bytes)
{
    EXPECT_EQ(model.takeLine(), "Una voz aislada, sin beat ni coros. WAV PCM/float, hasta 6 minutos.");
    model.stateChanged(kStateKeySource, "C:\\Voces\\toma 3.wav");
    EXPECT_EQ(model.takeLine(), "toma 3.wav");
    model.stateChanged(kStateKeySource, "toma.wav");
    EXPECT_EQ(model.takeLine(), "toma.wav");
    model.stateChanged(kStateKeySource, "/takes/");
    EXPECT_EQ(model.takeLine(), "");
    // 200 letters are cut to 115, so a long name cannot run on beyond its line.
    model.stateChanged(kStateKeySource, "/takes/" + std::string(200, 'a'));
    EXPECT_EQ(model.takeLine(), std::string(115, 'a'));
}

// A line holds at most 135 characters. The break is at the last blank that allows this, or at 135
// exactly if there is none, and there are at most two lines: of 300 letters without a blank the
// last 30 are not shown.
TEST_F(EditorModelTest, LongStatusMessagesWrapOntoASecondLine)
{
    using Lines = std::vector<std::string>;
    const std::string summary =
        "Resultado listo. Ajuste solicitado maximo: 30 cents. Rumble detectado: filtro suave 40 Hz. Tonalidad "
        "ambigua: afinacion cromatica prudente; confirma la escala. Revisa naturalidad y consonantes antes de "
        "exportar.";
    // A blank at index 135 would leave exactly 135 characters before it, so the search may begin
    // there.
    const size_t lastBlank = summary.rfind(' ', 135);
    struct Case {
        std::string message;
        Lines expected;
    };
    // The blank at the break belongs to neither line. The second case has exactly 135 characters
    // and must not wrap.
    const Case cases[] = {
        {"Listo", {"Listo"}},
        {std::string(135, 'x'), {std::string(135, 'x')}},
        {summary, {summary.substr(0, lastBlank), summary.substr(lastBlank + 1)}},
        {std::string(300, 'x'), {std::string(135, 'x'), std::string(135, 'x')}},  // no blank: cut
    };
    for (const Case& c : cases) {
        model.stateChanged(kStateKeyInfo, info(PluginStatus::Failed, 0, 0, 0, 1, 0, c.message));
        EXPECT_EQ(model.statusLines(host.now), c.expected) << c.message.substr(0, 20);
    }
}

TEST_F(EditorModelTest, CleaningCurveGeometry)
{
    // The lambda is called on the spot to build 48 bands at 0 dB with the last one at -2. A flat
    // curve would not show that y depends on the band.
    model.stateChanged(kStateKeyPlot, "0 0 0.5 0 48 " + [] {
        std::string bands;
        for (int i = 0; i < 48; ++i)
            bands += std::to_string(180 + i) + (i == 47 ? " -2 " : " 0 ");
        return bands;
    }());
    ASSERT_EQ(model.fields().bandPoints.size(), 48u);
    EXPECT_FLOAT_EQ(model.cleaningX(0), kCleaningPlotArea.x);
    // Index 47 is the last of the 48 bands, and the curve spans the full width of its area.
    EXPECT_FLOAT_EQ(model.cleaningX(47), kCleaningPlotArea.right());
    EXPECT_FLOAT_EQ(model.cleaningY(0), kCleaningPlotArea.y);
    // A cut of 2 dB lies 2 * 25 = 50 units below the upper edge, where 0 dB is drawn.
    EXPECT_FLOAT_EQ(model.cleaningY(47), kCleaningPlotArea.y + 50.0f);  // 25 units a dB
    EXPECT_EQ(model.emptyCleaningHint(), nullptr);
    // This plot has bands but no points, so the two areas are judged separately: cleaning has
    // something to draw and pitch does not.
    EXPECT_STREQ(model.emptyPitchHint(), "Importa o captura y pulsa ANALIZAR Y CORREGIR");
    model.stateChanged(kStateKeyInfo, info(PluginStatus::ResultReady, 100, 0, 10, 0, 0));
    // After a finished analysis the missing points mean that no stable notes were found, so the
    // hint no longer asks the user to analyse.
    EXPECT_STREQ(model.emptyPitchHint(), "Sin notas estables medibles en este fragmento");
    EXPECT_STREQ(model.cleaningCaption(), "Reduccion media aplicada; no es el espectro");
}

// Hovered and pressed are worked out from the model's pointer and button state for the view passed
// in, so a view fetched earlier can be asked again after each event.
TEST_F(EditorModelTest, ButtonHoverAndPressLooks)
{
    const ButtonView import = model.transportButtons()[0];
    EXPECT_FALSE(model.isHovered(import));
    model.motion(import.rect.right(), import.rect.bottom());  // edges included
    EXPECT_TRUE(model.isHovered(import));
    // This press is inside the button, so only the choice of mouse button keeps it from looking
    // pressed.
    model.mousePress(import.rect.x, import.rect.y, 3);
    EXPECT_FALSE(model.isPressed(import));  // only the primary button presses
    model.mousePress(import.rect.x, import.rect.y, 1);
    EXPECT_TRUE(model.isPressed(import));
    model.mouseRelease(1);
    EXPECT_FALSE(model.isPressed(import));
    // There is no result in this test, which is why Listen is disabled.
    const ButtonView listen = model.transportButtons()[3];  // disabled: never hovered
    const Point overListen = middleOf(listen.rect);
    model.motion(overListen.x, overListen.y);
    EXPECT_FALSE(model.isHovered(listen));
}


// Note editing on a 10 s result whose points span 60 .. 60.009, so the plot
// shows 58 .. 66. Notes: 1-2 s sung 59.7 pulled to 60, 3-4 s sung 62.2
// pulled to 62, 5-6 s sung 64.6 left as sung.
const char* const kNotes = "3 1 2 59.7 60 3 4 62.2 62 5 6 64.6 -1 ";

// The shared base of the editing, drag, locked and view tests. It starts from a result with three
// known notes and offers helpers to click them and to read back the documents sent.
class NoteEditingTest : public ::testing::Test {
protected:
    // Source, info and plot go in the same order as in withResult and for the same reason. Dirty
    // must be 0, because notes can be edited only while the result is current.
    void SetUp() override
    {
        model.stateChanged(kStateKeySource, "/takes/voz.wav");
        model.stateChanged(kStateKeyInfo, info(PluginStatus::ResultReady, 100, 0, 10, 0, 0, "Listo"));
        model.stateChanged(kStateKeyPlot, plot(7, 1, 0.9f, 10, 48) + kNotes);
        host.calls.clear();
    }

    // The documents sent on `noteEdits`, in order.
    std::vector<std::string> sentDocuments() const
    {
        std::vector<std::string> documents;
        // The prefix is "state", the key and a blank. An empty document is a call of exactly that
        // length, so it is found too and comes out as "".
        const std::string prefix = sent(kStateKeyNoteEdits, "");
        for (const std::string& call : host.calls)
            if (call.compare(0, prefix.size(), prefix) == 0)
                documents.push_back(call.substr(prefix.size()));
        return documents;
    }

    // The last document sent, read back as the plug-in reads it.
    NoteEdits lastSent() const
    {
        const std::vector<std::string> documents = sentDocuments();
        // This does not stop the test. The branch below keeps back() from being called on an empty
        // vector and returns no edits instead.
        EXPECT_FALSE(documents.empty());
        // An empty document is how the editor says that no edits are left.
        if (documents.empty() || documents.back().empty())
            return NoteEdits();
        // The plug-in keeps its own form of a document; the editor's is that form already.
        EXPECT_EQ(noteEditsJson(parseNoteEdits(documents.back())), documents.back());
        return parseNoteEdits(documents.back());
    }

    // The middle of a note's block where it is drawn now.
    Point blockMiddle(int note) const
    {
        // Searched by the note's index, since bars of notes outside the view are left out and
        // positions in the list can shift.
        for (const NoteBar& bar : model.noteBars(model.pitchGeometry()))
            if (bar.note == static_cast<size_t>(note))
                return {(bar.left + bar.right) / 2, bar.y};
        // A fatal assertion cannot be used in a function that returns a value, so the failure is
        // recorded and a point far off every control is returned.
        ADD_FAILURE() << "note " << note << " is not shown";
        return {-1000.0f, -1000.0f};
    }

    // A click on the middle of a note's block.
    void click(int note, uint32_t timeMs)
    {
        // Two clicks on the same note within kDoubleClickMs count as a double click, so callers
        // space their times according to what they mean.
        const Point p = blockMiddle(note);
        EXPECT_TRUE(model.mousePress(p.x, p.y, kPrimaryButton, timeMs));
        model.mouseRelease(kPrimaryButton);
    }

    // The host comes first because the model is built from it.
    RecordingHost host;
    EditorModel model{host};
};

// A flattened note edit that is easy to write in tables and to compare.
struct Edit {
    double start, end;
    // editsOf also writes -1 for an edit that keeps the automatic target and only carries
    // expression. Tests that need the difference look at NoteEdit itself.
    double target;  // -1: as sung
};

// Expression values are dropped here, so two documents that differ only in them look equal in this
// form.
std::vector<Edit> editsOf(const NoteEdits& edits)
{
    std::vector<Edit> out;
    for (const NoteEdit& e : edits.notes)
        out.push_back({e.start, e.end, e.target ? *e.target : -1.0});
    return out;
}

bool operator==(const Edit& a, const Edit& b)
{
    // Starts and ends have to match exactly, since an edit belongs to a note by its span. Targets
    // come from pointer positions and get a small tolerance.
    return a.start == b.start && a.end == b.end && std::fabs(a.target - b.target) < 1e-9;
}

void PrintTo(const Edit& e, std::ostream* os)
{
    *os << "{" << e.start << ", " << e.end << ", " << e.target << "}";
}

// A block takes presses over its full length, ends included, and up to 6 units above or below its
// middle at this zoom. The spots just beyond those limits must give -1.
TEST_F(NoteEditingTest, HitTestingInDesignUnits)
{
    const PitchPlotGeometry g = model.pitchGeometry();
    struct Case {
        float x, y;
        int32_t note;
    };
    const Case cases[] = {
        {g.x(1.5), g.y(60), 0},     {g.x(1.5), g.y(60) - 6, 0},  // 6 units above the block's middle
        {g.x(1.5), g.y(60) - 6.1f, -1},                          // and no further
        {g.x(1), g.y(60), 0},       {g.x(1) - 0.5f, g.y(60), -1},  // left edge at 1 s
        {g.x(4), g.y(62), 1},       {g.x(4) + 1, g.y(62), -1},     // right edge at 4 s
        {g.x(5.5), g.y(64.6), 2},                                // left as sung: at its sung pitch
        {g.x(2.5), g.y(60), -1},    {g.x(3.5), g.y(60), -1},       // between notes, below a note
    };
    for (const Case& c : cases)
        EXPECT_EQ(model.hitNote(c.x, c.y), c.note) << c.x << ", " << c.y;
}

// The same press area does two jobs, and what lies under the pointer decides: a block is selected,
// empty plot moves the playhead and clears the selection.
TEST_F(NoteEditingTest, AClickOnANoteSelectsItElsewhereItSeeks)
{
    click(1, 100);
    EXPECT_EQ(model.fields().selectedNotes, std::vector<size_t>{1});
    EXPECT_TRUE(host.calls.empty());
    EXPECT_STREQ(model.noteEditingHint(), kNoteEditingHint);
    const std::vector<NoteBar> bars = model.noteBars(model.pitchGeometry());
    ASSERT_EQ(bars.size(), 3u);
    EXPECT_EQ(std::count_if(bars.begin(), bars.end(), [](const NoteBar& b) { return b.selected; }), 1);
    EXPECT_TRUE(bars[1].selected);

    // The middle of the plot is 5 s, where note 2 begins, but y 300 is a pitch of about 61, well
    // below its block at 64.6. The press therefore falls on empty plot.
    EXPECT_TRUE(model.mousePress(kPitchPlotArea.x + kPitchPlotArea.w / 2, 300, kPrimaryButton, 2000));
    EXPECT_EQ(host.calls, Calls{sent(kStateKeySeek, "0.500000")});
    EXPECT_TRUE(model.fields().selectedNotes.empty());
}

// A vertical drag of note 0, which is drawn at 60, and the target it should end at.
struct DragCase {
    const char* what;
    double semitones;  // up from the press, in the plot's scale
    // Lets a row state a distance in units, as the threshold for starting a drag is given in units
    // and not in semitones.
    float units;       // design units up on top of those
    uint32_t modifiers;
    // In this table -1 means that no document goes out, unlike in Edit, where it means as sung.
    double target;  // -1: nothing sent
};

void PrintTo(const DragCase& c, std::ostream* os)
{
    *os << c.what;
}

// Takes the prepared result from one base and the row from the other, so TEST_P can use the note
// helpers.
class NoteDragTable : public NoteEditingTest, public ::testing::WithParamInterface<DragCase> {};

TEST_P(NoteDragTable, DragMovesTheTargetAndSendsOnRelease)
{
    const DragCase& c = GetParam();
    const PitchPlotGeometry g = model.pitchGeometry();
    const Point start = blockMiddle(0);
    // The distance upwards is the old y minus the new one. The range is 8 semitones over 142
    // units, so two semitones are 35.5 units.
    const float rise = start.y - g.y(60.0 + c.semitones) + c.units;
    // The drag is made in four moves, so that one document at the end cannot be confused with one
    // for each move.
    ASSERT_TRUE(model.mousePress(start.x, start.y, kPrimaryButton, 100));
    // On the way the block follows the pointer and nothing is sent.
    for (const float step : {0.25f, 0.5f, 0.75f, 1.0f})
        EXPECT_TRUE(model.motion(start.x + step, start.y - rise * step, c.modifiers));
    EXPECT_TRUE(sentDocuments().empty());
    if (c.target >= 0) {
        const std::vector<NoteBar> bars = model.noteBars(model.pitchGeometry());
        // Checked while the button is still down: the bar already sits at the snapped target, not
        // at the raw pointer position.
        EXPECT_NEAR(bars[0].y, g.y(c.target), 1e-3);
        EXPECT_TRUE(bars[0].edited);
    }
    EXPECT_TRUE(model.mouseRelease(kPrimaryButton));

    if (c.target < 0) {
        EXPECT_TRUE(sentDocuments().empty());
        return;
    }
    // One drag gives one document and so, later, one step of undo.
    ASSERT_EQ(sentDocuments().size(), 1u);
    EXPECT_EQ(editsOf(lastSent()), (std::vector<Edit>{{1, 2, c.target}}));
    EXPECT_FALSE(model.motion(start.x, start.y - 100, c.modifiers));  // the drag is over
}

// Without Shift the target snaps to whole semitones: 2.4 up ends at 62 and 2.6 at 63. With Shift
// it keeps cents, such as 60.37. A rise of 0.4 snaps back to 60, where the note already is, so
// nothing is sent, and a shake below the threshold never becomes a drag.
INSTANTIATE_TEST_SUITE_P(
    Drags, NoteDragTable,
    ::testing::Values(DragCase{"two semitones up", 2, 0, 0, 62}, DragCase{"2.4 semitones snap to 2", 2.4, 0, 0, 62},
                      DragCase{"2.6 semitones snap to 3", 2.6, 0, 0, 63}, DragCase{"one semitone down", -1, 0, 0, 59},
                      DragCase{"Shift: 37 cents up", 0.37, 0, kShiftModifier, 60.37},
                      DragCase{"Shift: 1.05 semitones down", -1.05, 0, kShiftModifier, 58.95},
                      DragCase{"a shake under the threshold", 0, kNoteDragThreshold - 0.1f, 0, -1},
                      DragCase{"less than half a semitone", 0.4, 0, 0, -1}),
    [](const ::testing::TestParamInfo<DragCase>& param) { return "case" + std::to_string(param.index); });

// The steps build on each other: each expected document holds the edits left by the steps before
// it, and a step without a click acts on the note selected earlier.
TEST_F(NoteEditingTest, KeysDoubleClickAndDeleteEditTheSelectedNote)
{
    struct Step {
        const char* what;
        int note;        // clicked first (-1: none)
        uint32_t key;    // 0: a double click on `note`
        std::vector<Edit> document;
    };
    // Note 2 is sung at 64.6, so it counts as 65 and one step down gives 64. A double click on a
    // corrected note leaves it as sung, and another one removes the edit. On a note that the
    // analysis left as sung, the double click does the opposite and corrects it to 65.
    const Step steps[] = {
        {"up", 1, kUpKey, {{3, 4, 63}}},
        {"up again replaces the note's edit", -1, kUpKey, {{3, 4, 64}}},
        {"down", -1, kDownKey, {{3, 4, 63}}},
        {"a note left as sung starts from its nearest semitone", 2, kDownKey, {{3, 4, 63}, {5, 6, 64}}},
        {"double click: as sung", 0, 0, {{1, 2, -1}, {3, 4, 63}, {5, 6, 64}}},
        {"double click again: automatic", 0, 0, {{3, 4, 63}, {5, 6, 64}}},
        {"delete gives back the automatic target", 1, kDeleteKey, {{5, 6, 64}}},
        {"backspace too", 2, kBackspaceKey, {}},  // the block is back at its sung pitch
        {"double click on a note left as sung corrects it", 2, 0, {{5, 6, 65}}},
    };
    uint32_t time = 1000;
    for (const Step& s : steps) {
        host.calls.clear();
        // First clicks are 1000 ms apart, too far to pair up, while the second click of a double
        // comes after exactly kDoubleClickMs, which still counts.
        if (s.note >= 0) {
            click(s.note, time += 1000);
            if (s.key == 0)
                click(s.note, time += kDoubleClickMs);
        }
        if (s.key != 0) {
            EXPECT_TRUE(model.keyPress(s.key, 0)) << s.what;
        }
        ASSERT_EQ(sentDocuments().size(), 1u) << s.what;
        EXPECT_EQ(editsOf(lastSent()), s.document) << s.what;
    }
    host.calls.clear();
    // The letter without Ctrl means nothing to the editor, so the host may have it.
    EXPECT_FALSE(model.keyPress('a', 0));
    click(1, time += 1000);
    // Handled although there was nothing to do, since a note is selected. Only a real change sends
    // a document.
    EXPECT_TRUE(model.keyPress(kDeleteKey, 0));  // no edit to remove: nothing sent
    click(0, time += kDoubleClickMs + 1);         // too slow for a double click
    EXPECT_TRUE(sentDocuments().empty());
}

// Undo and redo move between whole documents, the empty one before the first edit included, and
// send the one they arrive at. The plug-in needs no notion of history.
TEST_F(NoteEditingTest, UndoAndRedoStepThroughTheDocuments)
{
    click(0, 100);
    model.keyPress(kUpKey, 0);
    click(1, 1000);
    model.keyPress(kDownKey, 0);
    const std::vector<Edit> both{{1, 2, 61}, {3, 4, 61}};
    const std::vector<Edit> first{{1, 2, 61}};
    ASSERT_EQ(editsOf(model.fields().noteEdits), both);

    struct Step {
        uint32_t modifiers;
        bool sends;
        std::vector<Edit> document;
    };
    const uint32_t undo = kControlModifier;
    const uint32_t redo = kControlModifier | kShiftModifier;
    // The row runs to both ends, where a further step is refused, and stops after undoing the
    // second edit, so that a redo is pending for what follows.
    const Step steps[] = {
        {undo, true, first}, {undo, true, {}}, {undo, false, {}},  // nothing left to undo
        {redo, true, first}, {redo, true, both}, {redo, false, both}, {undo, true, first},
    };
    for (const Step& s : steps) {
        host.calls.clear();
        // The return value is false at either end of the history, which lets the host use the key
        // for its own undo.
        EXPECT_EQ(model.keyPress('z', s.modifiers), s.sends);  // nothing to step: the host has the key
        ASSERT_EQ(sentDocuments().size(), s.sends ? 1u : 0u);
        if (s.sends) {
            EXPECT_EQ(editsOf(lastSent()), s.document);
        }
        EXPECT_EQ(editsOf(model.fields().noteEdits), s.document);
    }
    // A new edit forgets what was undone.
    click(2, 5000);
    // Note 2 goes from its nearest semitone 65 to 64. The new edit replaces the redo that was
    // pending, so the redo below sends nothing.
    model.keyPress(kDownKey, 0);
    host.calls.clear();
    model.keyPress('Z', redo);
    EXPECT_TRUE(sentDocuments().empty());
    // Two documents lie behind the current one: the empty one and the one with the first edit.
    EXPECT_EQ(model.fields().undoDocuments.size(), 2u);
}

// The model takes over what the plug-in holds. It treats the echo of its own document differently
// from a foreign one, since only the latter starts a new history.
TEST_F(NoteEditingTest, ThePlugInsDocumentIsTheBase)
{
    click(0, 100);
    model.keyPress(kUpKey, 0);
    const std::string mine = sentDocuments().back();
    // The plug-in gives back what it was sent: the undo history stays.
    model.stateChanged(kStateKeyNoteEdits, mine);
    EXPECT_EQ(model.fields().undoDocuments.size(), 1u);

    // A restored project: its edits are shown, undo starts from them, nothing is sent back.
    host.calls.clear();
    NoteEdits restored;
    restored.notes.push_back(NoteEdit{3, 4, 65.5});
    model.stateChanged(kStateKeyNoteEdits, noteEditsJson(restored));
    // Sending a restored document back would mark a project as changed just by opening it, and
    // could go round in circles with the plug-in.
    EXPECT_TRUE(sentDocuments().empty());
    EXPECT_EQ(editsOf(model.fields().noteEdits), (std::vector<Edit>{{3, 4, 65.5}}));
    EXPECT_TRUE(model.fields().undoDocuments.empty());
    const PitchPlotGeometry g = model.pitchGeometry();
    const std::vector<NoteBar> bars = model.noteBars(g);
    ASSERT_EQ(bars.size(), 3u);
    EXPECT_FLOAT_EQ(bars[1].y, g.y(65.5));
    EXPECT_TRUE(bars[1].edited);
    EXPECT_FALSE(bars[0].edited);
    EXPECT_FALSE(model.keyPress('z', kControlModifier));
    EXPECT_TRUE(sentDocuments().empty());

    // An edit off the shown range widens it, so the moved note stays in view.
    NoteEdits high;
    high.notes.push_back(NoteEdit{5, 6, 70});
    model.stateChanged(kStateKeyNoteEdits, noteEditsJson(high));
    // The edited target counts for the range with the same margin as the curves: 70 + 2 = 72.
    EXPECT_EQ(model.pitchGeometry().hi, 72.0);
    EXPECT_FLOAT_EQ(model.noteBars(model.pitchGeometry())[2].y, model.pitchGeometry().y(70.0));

    // Polled like the other keys; "" clears.
    std::map<std::string, std::string> state{
        {kStateKeySource, "/takes/voz.wav"},
        {kStateKeyInfo, info(PluginStatus::ResultReady, 100, 0, 10, 0, 0, "Listo")},
        {kStateKeyNoteEdits, ""}};
    // An empty answer is a valid document with no edits, so it clears what was there and is not
    // treated as a missing answer.
    model.idle([&](const char* key) { return state[key]; });
    EXPECT_TRUE(model.fields().noteEdits.notes.empty());
    EXPECT_TRUE(sentDocuments().empty());
}

// Follows an edit from the key press to the new result. The bar has to stay put as the plot
// arrives, because the edit and the rendered note then agree on 64.
TEST_F(NoteEditingTest, AnEditMovesTheNoteAtOnceAndTheNewPlotKeepsTheSelection)
{
    click(1, 100);
    model.keyPress(kUpKey, 0);
    model.keyPress(kUpKey, 0);
    PitchPlotGeometry g = model.pitchGeometry();
    EXPECT_FLOAT_EQ(model.noteBars(g)[1].y, g.y(64.0));

    // The re-rendered result arrives, its notes on the same spans.
    model.stateChanged(kStateKeyPlot, plot(7, 1, 0.9f, 12, 48) + "3 1 2 59.7 60 3 4 62.2 64 5 6 64.6 -1 ");
    EXPECT_EQ(model.fields().selectedNotes, std::vector<size_t>{1});
    g = model.pitchGeometry();
    EXPECT_FLOAT_EQ(model.noteBars(g)[1].y, g.y(64.0));
    // The rendered plot shows the edited target; removing the edit shows the
    // automatic one at once, before the next render.
    model.keyPress(kDeleteKey, 0);
    // The plot now names 64 as the note's target, yet removing the edit shows 62. The model
    // therefore has to remember the automatic target from before the edit.
    EXPECT_FLOAT_EQ(model.noteBars(g)[1].y, g.y(62.0));
    EXPECT_FALSE(model.noteBars(g)[1].edited);
    // Notes of another segmentation: nothing is selected.
    model.stateChanged(kStateKeyPlot, plot(7, 1, 0.9f, 12, 48) + "1 0.5 1.5 59.7 60 ");
    EXPECT_TRUE(model.fields().selectedNotes.empty());
    host.calls.clear();
    // With nothing selected the arrow key goes back to the host.
    EXPECT_FALSE(model.keyPress(kUpKey, 0));
    EXPECT_TRUE(host.calls.empty());
}

// One command is sent, with no empty edit document ahead of it. The editor clears its edits,
// history and selection itself, since they refer to notes of the old take.
TEST_F(NoteEditingTest, ImportDropsTheEditsBeforeTheNewTake)
{
    click(0, 100);
    model.keyPress(kUpKey, 0);
    press(model, Control::Import);
    host.calls.clear();
    model.fileSelected("/takes/otra.wav");
    EXPECT_EQ(host.calls, (Calls{sent(kStateKeyImport, "/takes/otra.wav")}));
    EXPECT_TRUE(model.fields().noteEdits.notes.empty());
    EXPECT_TRUE(model.fields().undoDocuments.empty());
    EXPECT_TRUE(model.fields().selectedNotes.empty());
}

// An info text that should lock note editing, or a plot that has no notes to edit.
struct LockedCase {
    const char* what;
    std::string info;
    // False replaces the plot by one without a note list. The info text alone cannot express that
    // case.
    bool withNotes;
};

void PrintTo(const LockedCase& c, std::ostream* os)
{
    *os << c.what;
}

class NoEditingTable : public NoteEditingTest, public ::testing::WithParamInterface<LockedCase> {};

// Selects and edits a note while it is possible, then locks the editor and repeats the gestures.
// The press on the block has to act as on empty plot, and the keys have to go to the host.
TEST_P(NoEditingTable, PlotClicksSeekAndKeysPassWithoutACurrentResult)
{
    const LockedCase& c = GetParam();
    // Measured before the lock, while the block is known to be there.
    const Point block = blockMiddle(1);
    click(0, 100);  // selected while editing was possible
    model.keyPress(kUpKey, 0);
    host.calls.clear();
    model.stateChanged(kStateKeyInfo, c.info);
    if (!c.withNotes) {
        model.stateChanged(kStateKeyPlot, plot(7, 1, 0.9f, 10, 48));
    }
    EXPECT_FALSE(model.canEditNotes());
    EXPECT_EQ(model.hitNote(block.x, block.y), -1);

    EXPECT_TRUE(model.mousePress(block.x, block.y, kPrimaryButton, 1000));
    model.motion(block.x, block.y - 40);
    model.mouseRelease(kPrimaryButton);
    // Exactly one call, the seek of the press. The move and the release that would have dragged
    // the note add nothing.
    ASSERT_EQ(host.calls.size(), 1u);
    // Asking rfind for a match at position 0 tests for a prefix. The share after it is left open,
    // as some rows come with a duration of 0.
    EXPECT_EQ(host.calls[0].rfind(sent(kStateKeySeek, ""), 0), 0u) << host.calls[0];
    host.calls.clear();
    for (const uint32_t key : {kUpKey, kDownKey, kDeleteKey})
        EXPECT_FALSE(model.keyPress(key, 0));
    EXPECT_FALSE(model.keyPress('z', kControlModifier));
    EXPECT_TRUE(host.calls.empty());
    // The bars may still be drawn, but none may look selected while the selection cannot be used.
    for (const NoteBar& bar : model.noteBars(model.pitchGeometry()))
        EXPECT_FALSE(bar.selected);
    EXPECT_EQ(model.noteEditingHint(), nullptr);
}

// The first row is locked by dirty alone. The next three have dirty at 0, so their status does it,
// and in the last one the result is current and only the notes are missing.
std::vector<LockedCase> lockedCases()
{
    return {LockedCase{"settings changed", info(PluginStatus::ResultReady, 100, 0, 10, 1, 0), true},
            LockedCase{"analysing", info(PluginStatus::Analysing, 40, 0, 10, 0, 0), true},
            LockedCase{"capturing", info(PluginStatus::Capturing, 0, 0, 10, 0, 0), true},
            LockedCase{"no result", info(PluginStatus::SourceReady, 0, 0, 0, 0, 0), true},
            LockedCase{"a result without notes", info(PluginStatus::ResultReady, 100, 0, 10, 0, 0), false}};
}

// The rows hold strings built at run time, so they come from a function through ValuesIn.
INSTANTIATE_TEST_SUITE_P(States, NoEditingTable, ::testing::ValuesIn(lockedCases()),
                         [](const ::testing::TestParamInfo<LockedCase>& param) {
                             return "case" + std::to_string(param.index);
                         });

// The pitch plot's view on the same 10 s result: zoom and scroll in time
// and pitch, in the overview and in the note view.
class PlotViewTest : public NoteEditingTest {
protected:
    // A view described by the calls that lead to it, applied in the order of the fields.
    struct Zoom {
        const char* what;
        bool noteView;
        double timeFactor;   // zoomTime around the plot's middle
        // In shares of the visible span and not of the take: -0.25 with 4 s in view moves 1 s
        // earlier.
        double timeShare;    // then scrollTime
        double pitchFactor;  // zoomPitch around the plot's middle
        double semitones;    // then scrollPitch
    };

    void zoomTo(const Zoom& z)
    {
        // Each view starts from the whole take at the automatic range, so the cases do not depend
        // on the one before.
        model.fitView();
        model.showNoteView(z.noteView);
        // Read after switching views, because the overview and the note view have different plot
        // areas.
        const Rect area = model.pitchGeometry().area;
        model.zoomTime(z.timeFactor, area.x + area.w / 2);
        // Scrolling comes after zooming: with the whole take in view there is nowhere to scroll
        // to.
        model.scrollTime(z.timeShare);
        model.zoomPitch(z.pitchFactor, area.y + area.h / 2);
        model.scrollPitch(z.semitones);
    }

    static std::vector<Zoom> zooms()
    {
        // The third entry goes from 0 .. 10 s to 3 .. 7 s by the factor 0.4 and then to 2 .. 6 s
        // by a quarter of the span. The fourth moves 1 s in view from 4.5 to 6.5 s. The hit test
        // below picks the third by index, so the order matters.
        return {{"overview, whole take", false, 1, 0, 1, 0},
                {"note view, whole take", true, 1, 0, 1, 0},
                {"note view, 2 .. 6 s, 59 .. 65", true, 0.4, -0.25, 0.75, 0},
                {"note view, 1 s scrolled late, an octave higher", true, 0.1, 2, 1, 12},
                {"overview, 0.5 s, two octaves wide", false, 0.05, -0.5, 3, -3}};
    }
};

// Drawing and pointer handling share one geometry, so a point mapped to time or pitch and back has
// to return to itself in both views, at the edges as well as inside.
TEST_F(PlotViewTest, ScreenToTimeAndPitchRoundTripsAtEveryZoom)
{
    for (const Zoom& z : zooms()) {
        zoomTo(z);
        const PitchPlotGeometry g = model.pitchGeometry();
        const Rect& area = z.noteView ? kNoteViewPlotArea : kPitchPlotArea;
        EXPECT_EQ(g.area.x, area.x) << z.what;
        EXPECT_EQ(g.area.w, area.w) << z.what;
        EXPECT_FLOAT_EQ(g.x(g.start), area.x) << z.what;
        EXPECT_FLOAT_EQ(g.x(g.start + g.span), area.right()) << z.what;
        // No scroll may leave the visible window partly before the start or past the end of the
        // take.
        EXPECT_GE(g.start, 0.0) << z.what;
        EXPECT_LE(g.start + g.span, g.duration + 1e-9) << z.what;
        // The shares include both ends, where an offset or a clamp would show first.
        for (const double share : {0.0, 0.13, 0.5, 0.77, 1.0}) {
            // Design units are floats: a thousandth of a unit of slack.
            const double t = g.start + share * g.span;
            // The slack is a thousandth of a unit turned into seconds, so the test is equally
            // strict at every zoom.
            EXPECT_NEAR(g.time(g.x(t)), t, 1e-3 * g.span / area.w) << z.what;
            const float x = area.x + static_cast<float>(share) * area.w;
            EXPECT_NEAR(g.x(g.time(x)), x, 1e-3) << z.what;
            const double n = g.lo + share * (g.hi - g.lo);
            EXPECT_NEAR(g.note(g.y(n)), n, 1e-4) << z.what;
        }
        // The pitch range does not fill the plot: one unit stays free at the bottom and nine at
        // the top.
        EXPECT_NEAR(g.y(g.lo), area.bottom() - 1, 1e-3) << z.what;
        EXPECT_NEAR(g.y(g.hi), area.y + 9, 1e-3) << z.what;
    }
}

// First zooms around a point in mid-range, then runs into every limit of zoom and scroll in turn,
// and finally fits the view again.
TEST_F(PlotViewTest, ZoomKeepsThePointUnderThePointerAndStaysInItsLimits)
{
    model.showNoteView(true);
    const Rect area = kNoteViewPlotArea;
    struct Case {
        float anchorX, anchorY;
        double factor;
    };
    // The zooms add up, 7.5 s, then 6 s, then 6.6 s in view, and none of them reaches a limit. At
    // a limit the window would have to shift and the point under the pointer would move.
    const Case cases[] = {{area.x + 100, area.y + 50, 0.75}, {area.right() - 30, area.bottom() - 20, 0.8},
                          {area.x + area.w / 3, area.y + area.h / 2, 1.1}};
    for (const Case& c : cases) {
        const PitchPlotGeometry before = model.pitchGeometry();
        model.zoomTime(c.factor, c.anchorX);
        model.zoomPitch(c.factor, c.anchorY);
        const PitchPlotGeometry after = model.pitchGeometry();
        EXPECT_NEAR(after.span, before.span * c.factor, 1e-9);
        EXPECT_NEAR(after.hi - after.lo, (before.hi - before.lo) * c.factor, 1e-9);
        EXPECT_NEAR(after.time(c.anchorX), before.time(c.anchorX), 1e-6);
        EXPECT_NEAR(after.note(c.anchorY), before.note(c.anchorY), 1e-4);
    }
    // Far in: the shortest span and the narrowest range; far out: the whole
    // take again, and the widest range.
    for (int i = 0; i < 40; ++i) {
        // 40 halvings go far below any sensible view, so what is left is the limit itself. The
        // doublings below do the same outwards.
        model.zoomTime(0.5, area.x);
        model.zoomPitch(0.5, area.y);
    }
    EXPECT_DOUBLE_EQ(model.pitchGeometry().span, kShortestViewSeconds);
    EXPECT_DOUBLE_EQ(model.pitchGeometry().hi - model.pitchGeometry().lo, kNarrowestViewSemitones);
    for (int i = 0; i < 40; ++i) {
        model.zoomTime(2, area.x);
        model.zoomPitch(2, area.y);
    }
    EXPECT_DOUBLE_EQ(model.pitchGeometry().span, 10.0);
    // The stored span 0 stands for the whole take, while the geometry reports the real 10 s.
    EXPECT_DOUBLE_EQ(model.fields().view.span, 0.0);
    EXPECT_DOUBLE_EQ(model.pitchGeometry().hi - model.pitchGeometry().lo, kWidestViewSemitones);
    // Scrolls stop at the take's ends and at MIDI 0 and 127.
    model.zoomTime(0.2, area.x);
    model.scrollTime(-50);
    EXPECT_DOUBLE_EQ(model.pitchGeometry().start, 0.0);
    model.scrollTime(50);
    EXPECT_DOUBLE_EQ(model.pitchGeometry().start + model.pitchGeometry().span, 10.0);
    model.scrollPitch(-500);
    EXPECT_DOUBLE_EQ(model.pitchGeometry().lo, 0.0);
    model.scrollPitch(500);
    EXPECT_DOUBLE_EQ(model.pitchGeometry().hi, 127.0);
    // Fitting gives back the whole take at the automatic range.
    model.fitView();
    EXPECT_DOUBLE_EQ(model.pitchGeometry().span, 10.0);
    EXPECT_DOUBLE_EQ(model.pitchGeometry().lo, 58.0);
    EXPECT_DOUBLE_EQ(model.pitchGeometry().hi, 66.0);
}

// Drawing moves with the view, so hit testing has to move with it. Each note is tried at its
// middle, just inside its reach and just outside it, in each of the views.
TEST_F(PlotViewTest, HitTestsFollowTheViewAtEveryZoom)
{
    // The notes: 1-2 s at 60, 3-4 s at 62, 5-6 s left as sung at 64.6.
    const double times[] = {1.5, 3.5, 5.5};
    const double pitches[] = {60, 62, 64.6};
    for (const Zoom& z : zooms()) {
        zoomTo(z);
        const PitchPlotGeometry g = model.pitchGeometry();
        // A press counts up to two units beyond the drawn half height, but never less than six
        // units from the middle, so flat blocks stay easy to pick.
        const float reach = std::max(6.0f, g.blockHalfHeight() + 2.0f);
        for (int n = 0; n < 3; ++n) {
            // A note outside the window must not be hit, even though its coordinates can still be
            // computed and could lie over something else.
            const bool shown = times[n] >= g.start && times[n] <= g.start + g.span && pitches[n] >= g.lo
                && pitches[n] <= g.hi;
            const float x = g.x(times[n]);
            const float y = g.y(pitches[n]);
            EXPECT_EQ(model.hitNote(x, y), shown ? n : -1) << z.what << ", note " << n;
            // The small offsets keep clear of float rounding right at the limit.
            EXPECT_EQ(model.hitNote(x, y - reach + 0.05f), shown ? n : -1) << z.what << ", note " << n;
            EXPECT_EQ(model.hitNote(x, y - reach - 0.2f), -1) << z.what << ", note " << n;
        }
    }
    // Zoomed in, a block is taller and takes presses further from its middle.
    zoomTo(zooms()[2]);
    const PitchPlotGeometry g = model.pitchGeometry();
    EXPECT_GT(g.blockHalfHeight(), 4.0f);
    // 7.5 units is beyond the minimum reach of six, so it is the taller block that takes this
    // press.
    EXPECT_EQ(model.hitNote(g.x(3.5), g.y(62) - 7.5f), 1);
}

// The view belongs to the editor alone, so none of these steps may reach the host. They run in
// sequence, and each expectation is the complete view after its step.
TEST_F(PlotViewTest, WheelAndKeysMoveTheViewWithoutSendingAnything)
{
    model.showNoteView(true);
    const Rect area = kNoteViewPlotArea;
    // A quarter of the way across is 2.5 s with the whole take in view, which is the time that the
    // first zoom has to keep in place.
    const float px = area.x + area.w / 4;
    const float py = area.y + area.h / 4;
    struct Case {
        const char* what;
        uint32_t modifiers;
        float dy;
        // A key code, with 0 meaning that the row turns the wheel by `dy` instead.
        uint32_t key;  // 0: the wheel
        double span, start, lo, hi;
    };
    // One zoom step divides the span by kZoomStep, in time and in pitch alike.
    const double zoomed = 10.0 / kZoomStep;
    // The notes under the pointer and at the middle, from the note band's
    // edges: design y 538 at the bottom, 326 units up to the top.
    const double underPointer = 59.0 + (538.0 - py) * 8.0 / 326.0;
    const double narrowed = 8.0 / kZoomStep;
    // The note under the pointer keeps its relative height: its distance from the lower end
    // shrinks by the same ratio as the range.
    const double narrowLo = underPointer - (underPointer - 59.0) / 8.0 * narrowed;
    // Counted from 56 and not from 58, because at this step the range has been moved down by two
    // semitones.
    const double atMiddle = 56.0 + (538.0 - (area.y + area.h / 2)) * 8.0 / 326.0;
    const double widened = 8.0 * kZoomStep;
    const double wideLo = atMiddle - (atMiddle - 56.0) / 8.0 * widened;
    // Written relative to the pointer's 2.5 s: zooming leaves a quarter of the span before it, and
    // one wheel step later moves the window by a tenth of the span, leaving 0.15. Left moves by a
    // quarter of the span, so 10 - zoomed becomes 10 - 1.25 * zoomed.
    const Case cases[] = {
        {"Ctrl+wheel up zooms time in around the pointer", kControlModifier, 1, 0, zoomed, 2.5 - 0.25 * zoomed, 58,
         66},
        {"wheel down scrolls later", 0, -1, 0, zoomed, 2.5 - 0.15 * zoomed, 58, 66},
        {"Shift+wheel up goes a semitone higher", kShiftModifier, 1, 0, zoomed, 2.5 - 0.15 * zoomed, 59, 67},
        {"Ctrl+Shift+wheel up zooms pitch in around the pointer", kControlModifier | kShiftModifier, 1, 0, zoomed,
         2.5 - 0.15 * zoomed, narrowLo, narrowLo + narrowed},
        {"Home fits the take", 0, 0, kHomeKey, 10, 0, 58, 66},
        {"+ zooms time in around the middle", 0, 0, '+', zoomed, 5 - 0.5 * zoomed, 58, 66},
        {"Right scrolls later, up to the take's end", 0, 0, kRightKey, zoomed, 10 - zoomed, 58, 66},
        {"Left scrolls earlier by a quarter", 0, 0, kLeftKey, zoomed, 10 - 1.25 * zoomed, 58, 66},
        {"Page Down goes two semitones lower", 0, 0, kPageDownKey, zoomed, 10 - 1.25 * zoomed, 56, 64},
        {"Ctrl+- zooms pitch out around the middle", kControlModifier, 0, '-', zoomed, 10 - 1.25 * zoomed, wideLo,
         wideLo + widened},
        {"F fits the take", 0, 0, 'f', 10, 0, 58, 66},
    };
    for (const Case& c : cases) {
        if (c.key == 0)
            EXPECT_TRUE(model.scroll(px, py, c.dy, c.modifiers)) << c.what;
        else
            EXPECT_TRUE(model.keyPress(c.key, c.modifiers)) << c.what;
        const PitchPlotGeometry g = model.pitchGeometry();
        EXPECT_NEAR(g.span, c.span, 1e-9) << c.what;
        EXPECT_NEAR(g.start, c.start, 1e-6) << c.what;
        EXPECT_NEAR(g.lo, c.lo, 1e-4) << c.what;
        EXPECT_NEAR(g.hi, c.hi, 1e-4) << c.what;
    }
    EXPECT_TRUE(host.calls.empty());
    // N switches views; the zoom stays with the take in both.
    model.zoomTime(0.5, area.x);
    EXPECT_TRUE(model.keyPress('n', 0));
    EXPECT_FALSE(model.fields().noteView);
    EXPECT_STREQ(model.noteViewCaption(), "NOTAS");
    EXPECT_DOUBLE_EQ(model.pitchGeometry().span, 5.0);
    EXPECT_EQ(model.pitchGeometry().area.w, kPitchPlotArea.w);
}

// In the note view the plot covers controls of the overview. Presses there have to be taken
// without reaching what lies beneath, while the toggle keeps working.
TEST_F(PlotViewTest, PressesInTheNoteView)
{
    const Point toggle = middleOf(kNoteViewToggle);
    EXPECT_TRUE(model.mousePress(toggle.x, toggle.y, kPrimaryButton, 100));
    EXPECT_TRUE(model.fields().noteView);
    EXPECT_STREQ(model.noteViewCaption(), "VISTA GENERAL");
    const Rect area = kNoteViewPlotArea;
    model.zoomTime(0.5, area.x);  // 0 .. 5 s

    // A press on empty plot seeks to the time under it; a second one soon
    // after fits the take, which a slow one does not.
    EXPECT_TRUE(model.mousePress(area.x + area.w / 2, area.y + 10, kPrimaryButton, 1000));
    EXPECT_EQ(host.calls, Calls{sent(kStateKeySeek, "0.250000")});
    EXPECT_DOUBLE_EQ(model.pitchGeometry().span, 5.0);
    // Exactly kDoubleClickMs later still counts as a double click, and one millisecond more, as in
    // the slow pair below, does not.
    EXPECT_TRUE(model.mousePress(area.x + area.w / 2, area.y + 10, kPrimaryButton, 1000 + kDoubleClickMs));
    EXPECT_DOUBLE_EQ(model.pitchGeometry().span, 10.0);
    model.zoomTime(0.5, area.x);
    EXPECT_TRUE(model.mousePress(area.x, area.y + 10, kPrimaryButton, 5000));
    EXPECT_TRUE(model.mousePress(area.x, area.y + 10, kPrimaryButton, 5000 + kDoubleClickMs + 1));
    EXPECT_DOUBLE_EQ(model.pitchGeometry().span, 5.0);

    // The settings row and the knobs lie under the note view: nothing of theirs answers.
    host.calls.clear();
    // A copy, so any parameter that a covered control changed would show in the comparison.
    const ParameterValues before = model.parameters();
    for (const Control c : {Control::PitchOn, Control::Tonic, Control::Rewind}) {
        const Point p = middleOf(c);
        model.mousePress(p.x, p.y, kPrimaryButton, 9000);
    }
    const Point ruler{area.x + 10, area.bottom() + 20};
    // The strip below the plot takes the press and does nothing with it.
    EXPECT_TRUE(model.mousePress(ruler.x, ruler.y, kPrimaryButton, 12000));
    // In the overview this would reset the knob. Here it is reported as handled, so it does not
    // pass on to the framework either.
    EXPECT_TRUE(model.mousePress(kKnobs[1].centerX, kKnobs[1].centerY, kMiddleButton, 13000));
    EXPECT_TRUE(host.calls.empty());
    EXPECT_EQ(model.parameters(), before);
    EXPECT_EQ(model.fields().dragIndex, -1);
    EXPECT_TRUE(model.mousePress(toggle.x, toggle.y, kPrimaryButton, 20000));
    EXPECT_FALSE(model.fields().noteView);
}

// Checks the lines behind the notes first with every row named, then with rows too close for that,
// and then the spacing and labels of the seconds ruler.
TEST_F(PlotViewTest, NoteNamesScaleRowsAndTimeRuler)
{
    // Sol major (tonic 7, scale 1) on 58 .. 66 in the note view.
    model.showNoteView(true);
    PitchPlotGeometry g = model.pitchGeometry();
    std::vector<PitchRow> rows = model.pitchRows(g);
    // Both ends are included: 58 to 66 is nine notes.
    ASSERT_EQ(rows.size(), 9u);
    struct Row {
        int note;
        const char* label;
        bool inScale, tonic;
    };
    // Names count octaves so that MIDI 60 is Do4. Fa# belongs to Sol major and Fa does not. No Sol
    // lies between 58 and 66, so none of these rows is the tonic.
    const Row expected[] = {{58, "La#3", false, false}, {59, "Si3", true, false},  {60, "Do4", true, false},
                            {61, "Do#4", false, false}, {62, "Re4", true, false},  {63, "Re#4", false, false},
                            {64, "Mi4", true, false},   {65, "Fa4", false, false}, {66, "Fa#4", true, false}};
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].note, expected[i].note);
        EXPECT_EQ(rows[i].label, expected[i].label);
        EXPECT_EQ(rows[i].inScale, expected[i].inScale) << expected[i].label;
        EXPECT_EQ(rows[i].tonic, expected[i].tonic) << expected[i].label;
        EXPECT_FLOAT_EQ(rows[i].y, g.y(expected[i].note));
    }
    // Three octaves: rows too close to name each; the tonic keeps its name.
    model.zoomPitch(36.0 / 8.0, g.y(62));
    g = model.pitchGeometry();
    rows = model.pitchRows(g);
    for (const PitchRow& row : rows)
        EXPECT_EQ(row.label.empty(), !row.tonic) << row.note;
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](const PitchRow& r) { return r.tonic; }), 3);

    // Ticks on round seconds, at least 60 units apart, inside the plot.
    struct Ruler {
        double factor;  // of the 10 s take
        double step;    // s
        const char* first;
    };
    // The step shrinks with the view and the labels get as many decimals as the step has: 1 s
    // apart gives "0 s" and 0.05 s apart gives "0.00 s".
    const Ruler rulers[] = {{1, 1, "0 s"}, {0.2, 0.2, "0.0 s"}, {0.05, 0.05, "0.00 s"}};
    for (const Ruler& r : rulers) {
        model.fitView();
        // Zooming around the left edge keeps 0 s there, so the first tick belongs exactly on it.
        model.zoomTime(r.factor, kNoteViewPlotArea.x);
        g = model.pitchGeometry();
        const std::vector<TimeTick> ticks = model.timeTicks(g);
        ASSERT_GE(ticks.size(), 2u);
        EXPECT_EQ(ticks[0].label, r.first);
        EXPECT_FLOAT_EQ(ticks[0].x, kNoteViewPlotArea.x);
        for (size_t i = 1; i < ticks.size(); ++i) {
            EXPECT_NEAR(g.time(ticks[i].x) - g.time(ticks[i - 1].x), r.step, 1e-4);
            // The slack is for float rounding. Ticks may be further apart than 60 units but not
            // closer, or their labels would run together.
            EXPECT_GE(ticks[i].x - ticks[i - 1].x, 60.0f - 1e-3f);
            EXPECT_LE(ticks[i].x, kNoteViewPlotArea.right() + 1e-3f);
        }
    }
}

// With a usable tempo the ruler counts in the song's bars, so the take's start on the song decides
// which bar its first tick names. Otherwise it falls back to seconds.
TEST_F(PlotViewTest, TimeRulerInBarsAndBeatsWhenTheHostGivesATempo)
{
    struct Ruler {
        const char* what;
        double beatsPerMinute;  // from `info`
        float beatsPerBar;      // from `info`
        const char* takeStart;  // s on the song
        double factor;          // of the 10 s take, zoomed from its start
        // Later than 0 if the take starts between two beats, since ticks stay on the song's beats.
        double firstTime;       // s of the take under the first tick
        double step;            // s between ticks
        // A bare number is the first beat of a bar and "2.3" is the third beat of bar 2.
        std::vector<std::string> labels;  // the first ticks'
    };
    // At 120 bpm a beat is 0.5 s and a 4/4 bar 2 s, so a start at 2 s is bar 2. A start at 2.2 s
    // meets the next beat at 2.5 s, 0.3 s into the take, labelled "2.2". At 480 bpm a bar lasts
    // 0.5 s and every other one is shown; from 0.25 s, bar 3 at 1 s of the song is 0.75 s into the
    // take.
    const Ruler rulers[] = {
        {"no tempo: seconds", 0, 4, "2", 1, 0, 1, {"0 s", "1 s", "2 s"}},
        {"no beats per bar: seconds", 120, 0, "2", 1, 0, 1, {"0 s", "1 s", "2 s"}},
        {"a damaged tempo: seconds", 1e9, 4, "2", 1, 0, 1, {"0 s", "1 s", "2 s"}},
        {"damaged beats per bar: seconds", 120, 1e9f, "2", 1, 0, 1, {"0 s", "1 s", "2 s"}},
        {"120 bpm 4/4 from 2 s: take time 0 is bar 2", 120, 4, "2", 0.2, 0, 0.5, {"2", "2.2", "2.3", "2.4", "3"}},
        {"120 bpm 4/4 from 2.2 s: first beat at 0.3 s", 120, 4, "2.2", 0.2, 0.3, 0.5, {"2.2", "2.3", "2.4", "3"}},
        {"90 bpm 3/4: a beat every 2/3 s", 90, 3, "0", 0.2, 0, 2.0 / 3.0, {"1", "1.2", "1.3", "2"}},
        {"120 bpm 4/4 zoomed out: bars", 120, 4, "2", 1, 0, 2, {"2", "3", "4", "5", "6", "7"}},
        {"480 bpm 4/4 zoomed out: every other bar", 480, 4, "0.25", 1, 0.75, 1, {"3", "5", "7"}},
    };
    for (const Ruler& r : rulers) {
        // The take's numbers as they were; only the tempo changes.
        const ParameterValues shown = model.parameters();
        // Filled in field by field because info() always writes 0 for the tempo and the beats per
        // bar.
        InfoValues values;
        values.statusCode = static_cast<int32_t>(shown[kParamStatus]);
        values.progressPercent = shown[kParamProgress];
        values.position = shown[kParamPosition];
        values.duration = shown[kParamDuration];
        values.dirty = static_cast<int32_t>(shown[kParamDirty]);
        values.play = shown[kParamPlay];
        values.beatsPerMinute = r.beatsPerMinute;
        values.beatsPerBar = r.beatsPerBar;
        model.stateChanged(kStateKeyInfo, writeInfoText(values));
        model.stateChanged(kStateKeyTakeStart, r.takeStart);
        // Sets the view and does not toggle it, so repeating the call on each round is harmless.
        model.showNoteView(true);
        model.fitView();
        model.zoomTime(r.factor, kNoteViewPlotArea.x);
        const PitchPlotGeometry g = model.pitchGeometry();
        const std::vector<TimeTick> ticks = model.timeTicks(g);
        // Fatal, because the labels below are read by index.
        ASSERT_GE(ticks.size(), r.labels.size()) << r.what;
        EXPECT_NEAR(g.time(ticks[0].x), r.firstTime, 1e-4) << r.what;
        for (size_t i = 0; i < r.labels.size(); ++i)
            EXPECT_EQ(ticks[i].label, r.labels[i]) << r.what << " " << i;
        for (size_t i = 1; i < ticks.size(); ++i) {
            EXPECT_NEAR(g.time(ticks[i].x) - g.time(ticks[i - 1].x), r.step, 1e-4) << r.what;
            EXPECT_GE(ticks[i].x - ticks[i - 1].x, 60.0f - 1e-3f) << r.what;
            EXPECT_LE(ticks[i].x, kNoteViewPlotArea.right() + 1e-3f) << r.what;
        }
    }
}

using Selection = std::vector<size_t>;

// Covers four ways of selecting: click, Shift+click, a band and Ctrl+A. None of them may send a
// document.
TEST_F(NoteEditingTest, ClicksShiftClicksABandAndCtrlASelect)
{
    struct Step {
        const char* what;
        int note;  // clicked; -1: none
        uint32_t modifiers;
        Selection selected;
    };
    // Each step starts from the selection the step before left. A plain click on a note already in
    // the group keeps the group, because the press may be the start of a drag of all of them.
    const Step steps[] = {
        {"a click selects one note", 0, 0, {0}},
        {"Shift+click adds one", 2, kShiftModifier, {0, 2}},
        {"a click on a selected note keeps the group for a drag", 2, 0, {0, 2}},
        {"Shift+click on a selected note takes it out", 0, kShiftModifier, {2}},
        {"a click on another note selects it alone", 1, 0, {1}},
    };
    uint32_t time = 0;
    for (const Step& s : steps) {
        const Point p = blockMiddle(s.note);
        // The presses are a second apart, so the two on note 2 in a row are not taken for a double
        // click, which would edit it.
        EXPECT_TRUE(model.mousePress(p.x, p.y, kPrimaryButton, time += 1000, s.modifiers)) << s.what;
        model.mouseRelease(kPrimaryButton);
        EXPECT_EQ(model.fields().selectedNotes, s.selected) << s.what;
    }
    EXPECT_TRUE(sentDocuments().empty());

    // A band from empty plot selects the blocks it touches, live; with Shift
    // it adds them. The press seeks as any press on empty plot does.
    const PitchPlotGeometry g = model.pitchGeometry();
    struct Band {
        double t0, n0, t1, n1;  // corners, s and MIDI
        uint32_t modifiers;
        Selection selected;
    };
    // The bands run in sequence as well: the third adds note 0 to the {2} left by the second, and
    // the last one, without Shift and over empty plot, clears the selection. Corners may come in
    // any order, as the band is what lies between them.
    const Band bands[] = {
        {0.5, 63, 4.5, 59, 0, {0, 1}},          // around the first two
        {4.5, 66, 6.5, 64, 0, {2}},             // drawn from the top right... of the third only
        {2.5, 61, 1.5, 59.5, kShiftModifier, {0, 2}},  // backwards, touching the first: added
        {7, 65, 9, 64, 0, {}},                  // no note there
    };
    for (const Band& b : bands) {
        EXPECT_TRUE(model.mousePress(g.x(b.t0), g.y(b.n0), kPrimaryButton, time += 1000, b.modifiers));
        EXPECT_TRUE(model.motion(g.x(b.t1), g.y(b.n1)));
        // Fatal, so that a band which never started is reported as such and not as a wrong
        // selection.
        ASSERT_TRUE(model.selectionBand());
        // Read before the release: the selection follows the pointer, and letting go only removes
        // the band.
        EXPECT_EQ(model.fields().selectedNotes, b.selected);
        EXPECT_TRUE(model.mouseRelease(kPrimaryButton));
        EXPECT_FALSE(model.selectionBand());
        EXPECT_EQ(model.fields().selectedNotes, b.selected);
    }
    // The presses on empty plot did send seeks, so the documents are checked and not the whole
    // call list.
    EXPECT_TRUE(sentDocuments().empty());
    EXPECT_TRUE(model.keyPress('a', kControlModifier));
    EXPECT_EQ(model.fields().selectedNotes, (Selection{0, 1, 2}));
    const std::vector<NoteBar> bars = model.noteBars(g);
    EXPECT_TRUE(std::all_of(bars.begin(), bars.end(), [](const NoteBar& b) { return b.selected; }));
}

// A change to a group goes out as one document and is undone as one, however many notes it
// touches.
TEST_F(NoteEditingTest, GroupChangesAreOneStepOfUndo)
{
    model.keyPress('a', kControlModifier);
    struct Step {
        const char* what;
        uint32_t key;  // 0: a double click on note 0
        uint32_t modifiers;
        std::vector<Edit> document;
    };
    const uint32_t undo = kControlModifier;
    const uint32_t redo = kControlModifier | kShiftModifier;
    // Note 2 is left as sung at 64.6: it moves from its nearest semitone.
    const Step steps[] = {
        {"up: every selected note", kUpKey, 0, {{1, 2, 61}, {3, 4, 63}, {5, 6, 66}}},
        {"down", kDownKey, 0, {{1, 2, 60}, {3, 4, 62}, {5, 6, 65}}},
        {"double click: all as sung", 0, 0, {{1, 2, -1}, {3, 4, -1}, {5, 6, -1}}},
        {"undo takes back the whole group", 'z', undo, {{1, 2, 60}, {3, 4, 62}, {5, 6, 65}}},
        {"undo again", 'z', undo, {{1, 2, 61}, {3, 4, 63}, {5, 6, 66}}},
        {"redo", 'z', redo, {{1, 2, 60}, {3, 4, 62}, {5, 6, 65}}},
        {"delete: every automatic target back", kDeleteKey, 0, {}},
        {"undo", 'z', undo, {{1, 2, 60}, {3, 4, 62}, {5, 6, 65}}},
    };
    uint32_t time = 10000;
    for (const Step& s : steps) {
        host.calls.clear();
        if (s.key == 0) {
            const Point p = blockMiddle(0);
            // Two presses 100 ms apart on one note of the group make the double click, and it
            // applies to the whole selection.
            for (int press = 0; press < 2; ++press) {
                model.mousePress(p.x, p.y, kPrimaryButton, time += 100);
                model.mouseRelease(kPrimaryButton);
            }
        } else {
            EXPECT_TRUE(model.keyPress(s.key, s.modifiers)) << s.what;
        }
        // The list was cleared at the start of the step, so one document here means that the group
        // was not sent note by note.
        ASSERT_EQ(sentDocuments().size(), 1u) << s.what;
        EXPECT_EQ(editsOf(lastSent()), s.document) << s.what;
        // Neither an edit nor an undo may change the selection, since the next step acts on it.
        EXPECT_EQ(model.fields().selectedNotes, (Selection{0, 1, 2})) << s.what;
        time += 1000;
    }
}

// The pressed note sets the distance and the others move by it, so intervals in the group are
// kept: three semitones take 60 to 63 and 62 to 65.
TEST_F(NoteEditingTest, ADragMovesEverySelectedNoteByTheSameStep)
{
    click(0, 100);
    const Point p2 = blockMiddle(1);
    // With Shift, so note 1 joins note 0 instead of replacing it.
    model.mousePress(p2.x, p2.y, kPrimaryButton, 1000, kShiftModifier);
    model.mouseRelease(kPrimaryButton);
    const PitchPlotGeometry g = model.pitchGeometry();
    const Point start = blockMiddle(0);
    ASSERT_TRUE(model.mousePress(start.x, start.y, kPrimaryButton, 3000));
    // The distance between two pitches in y is turned into a move upwards by subtracting it.
    model.motion(start.x, start.y - (g.y(60) - g.y(63)));
    const std::vector<NoteBar> bars = model.noteBars(g);
    EXPECT_NEAR(bars[0].y, g.y(63), 1e-3);
    EXPECT_NEAR(bars[1].y, g.y(65), 1e-3);
    EXPECT_NEAR(bars[2].y, g.y(64.6), 1e-3);  // not selected: stays
    EXPECT_TRUE(sentDocuments().empty());
    model.mouseRelease(kPrimaryButton);
    ASSERT_EQ(sentDocuments().size(), 1u);
    EXPECT_EQ(editsOf(lastSent()), (std::vector<Edit>{{1, 2, 63}, {3, 4, 65}}));
    // One undo returns both notes, so the drag left a single entry in the history.
    model.keyPress('z', kControlModifier);
    EXPECT_TRUE(model.fields().noteEdits.notes.empty());
}

// An edit can carry a target, expression or both. Changing the pitch must keep the expression, and
// removing the pitch change must not throw away an edit that still has some.
TEST_F(NoteEditingTest, AnEditKeepsItsExpressionWhenMovedAndAnExpressionOnlyEditShowsTheAutomaticTarget)
{
    // The plug-in's document: note 0 with expression only, note 1 moved with expression.
    const std::string restored = R"({"notes": [{"start": 1, "end": 2, "vibrato": 40, "gain": -6},
        {"start": 3, "end": 4, "target": 65, "drift": 150, "formant": 2}]})";
    // Parsed and written again to reach the plug-in's own form of the text.
    model.stateChanged(kStateKeyNoteEdits, noteEditsJson(parseNoteEdits(restored)));
    PitchPlotGeometry g = model.pitchGeometry();
    std::vector<NoteBar> bars = model.noteBars(g);
    EXPECT_FLOAT_EQ(bars[0].y, g.y(60));  // its automatic target, not as sung
    EXPECT_FALSE(bars[0].asSung);
    EXPECT_TRUE(bars[0].edited);
    EXPECT_FLOAT_EQ(bars[1].y, g.y(65));

    model.keyPress('a', kControlModifier);
    model.keyPress(kUpKey, 0);
    NoteEdits sentEdits = lastSent();
    // Note 2 had no edit before. Moving the group gives it one, without any expression.
    ASSERT_EQ(sentEdits.notes.size(), 3u);
    EXPECT_EQ(*sentEdits.notes[0].target, 61);
    EXPECT_EQ(sentEdits.notes[0].expression.vibrato, 40);
    EXPECT_EQ(sentEdits.notes[0].expression.gain, -6);
    EXPECT_EQ(*sentEdits.notes[1].target, 66);
    EXPECT_EQ(sentEdits.notes[1].expression.drift, 150);
    EXPECT_EQ(sentEdits.notes[1].expression.formant, 2);
    EXPECT_FALSE(sentEdits.notes[2].expression.any());

    // A double click leaves them as sung, then gives back the automatic
    // targets: the expression stays, the note without one loses its edit.
    for (const uint32_t time : {5000u, 5100u, 9000u, 9100u}) {
        const Point p = blockMiddle(0);  // where the block is now
        model.mousePress(p.x, p.y, kPrimaryButton, time);
        model.mouseRelease(kPrimaryButton);
        if (time == 5100u) {
            sentEdits = lastSent();
            ASSERT_EQ(sentEdits.notes.size(), 3u);
            // No target on its own does not say which case it is: with keepsAutomaticTarget false
            // the note is left as sung, with true it takes the automatic target.
            EXPECT_FALSE(sentEdits.notes[0].target);
            EXPECT_FALSE(sentEdits.notes[0].keepsAutomaticTarget);
            EXPECT_EQ(sentEdits.notes[0].expression.vibrato, 40);
        }
    }
    sentEdits = lastSent();
    // Note 2 drops out because its edit has neither a target nor expression left and would say
    // nothing.
    ASSERT_EQ(sentEdits.notes.size(), 2u);
    EXPECT_TRUE(sentEdits.notes[0].keepsAutomaticTarget);
    EXPECT_EQ(sentEdits.notes[0].expression.gain, -6);
    EXPECT_TRUE(sentEdits.notes[1].keepsAutomaticTarget);
    EXPECT_EQ(sentEdits.notes[1].expression.formant, 2);
    g = model.pitchGeometry();
    bars = model.noteBars(g);
    EXPECT_FLOAT_EQ(bars[1].y, g.y(62));
}

// A press on one part of an inspector field.
bool pressExpression(EditorModel& model, Expression expression, ExpressionPart part, uint32_t timeMs)
{
    // A field has parts for less, more and the value itself, and each has its own rectangle.
    const Point p = middleOf(expressionRect(expression, part));
    return model.mousePress(p.x, p.y, kPrimaryButton, timeMs);
}

// Presses on the fields act on the whole selection. Each step is checked against the complete
// document, so a value lost on any note or a changed target shows up.
TEST_F(NoteEditingTest, TheInspectorSetsTheExpressionOfEverySelectedNote)
{
    // Hidden in the overview and without a selection.
    model.keyPress('a', kControlModifier);
    // The three notes are selected at this point, so it is the overview that hides the fields.
    EXPECT_TRUE(model.expressionViews().empty());
    model.showNoteView(true);
    // Note 1 has a target before any expression is set, so the steps also show that expression
    // leaves targets alone. The text is kept to compare with at the end.
    const std::string moved = noteEditsJson(parseNoteEdits(R"({"notes": [{"start": 3, "end": 4, "target": 65}]})"));
    model.stateChanged(kStateKeyNoteEdits, moved);
    model.keyPress('a', kControlModifier);
    host.calls.clear();
    ASSERT_EQ(model.expressionViews().size(), kExpressionCount);
    EXPECT_EQ(model.expressionViews()[0].text, "VIBRATO 100 %");
    // 100 % is the neutral value of a note with no edit. The flag tells it from a 100 % that was
    // set.
    EXPECT_FALSE(model.expressionViews()[0].set);

    struct Step {
        const char* what;
        Expression expression;
        ExpressionPart part;
        int presses;
        const char* document;  // as the plug-in would hold it
        const char* shown;     // the field's text afterwards
    };
    // The expected documents grow from step to step. Vibrato moves by 10 %, so two presses give
    // 80. Fourteen presses on gain end at 12 dB, its upper limit. A press on the value removes the
    // entry from the document instead of writing a 0, while the field shows the neutral +0.0 dB.
    const Step steps[] = {
        {"vibrato down twice: every note, two steps of undo", Expression::Vibrato, ExpressionPart::Less, 2,
         R"({"notes": [{"start": 1, "end": 2, "vibrato": 80}, {"start": 3, "end": 4, "target": 65, "vibrato": 80},
             {"start": 5, "end": 6, "vibrato": 80}]})",
         "VIBRATO 80 %"},
        {"gain up to its ceiling", Expression::Gain, ExpressionPart::More, 14,
         R"({"notes": [{"start": 1, "end": 2, "vibrato": 80, "gain": 12},
             {"start": 3, "end": 4, "target": 65, "vibrato": 80, "gain": 12},
             {"start": 5, "end": 6, "vibrato": 80, "gain": 12}]})",
         "NIVEL +12.0 dB"},
        {"formant a half step down", Expression::Formant, ExpressionPart::Less, 1,
         R"({"notes": [{"start": 1, "end": 2, "vibrato": 80, "gain": 12, "formant": -0.5},
             {"start": 3, "end": 4, "target": 65, "vibrato": 80, "gain": 12, "formant": -0.5},
             {"start": 5, "end": 6, "vibrato": 80, "gain": 12, "formant": -0.5}]})",
         "FORMANTE -0.5 st"},
        {"a press on the value unsets it", Expression::Gain, ExpressionPart::Value, 1,
         R"({"notes": [{"start": 1, "end": 2, "vibrato": 80, "formant": -0.5},
             {"start": 3, "end": 4, "target": 65, "vibrato": 80, "formant": -0.5},
             {"start": 5, "end": 6, "vibrato": 80, "formant": -0.5}]})",
         "NIVEL +0.0 dB"},
    };
    uint32_t time = 1000;
    for (const Step& s : steps) {
        host.calls.clear();
        // The presses are 100 ms apart, and still each one counts as a step of its own.
        for (int i = 0; i < s.presses; ++i)
            EXPECT_TRUE(pressExpression(model, s.expression, s.part, time += 100)) << s.what;
        ASSERT_FALSE(sentDocuments().empty()) << s.what;
        // The expected text goes through the same parser and writer, so its layout and line breaks
        // do not matter.
        EXPECT_EQ(sentDocuments().back(), noteEditsJson(parseNoteEdits(s.document))) << s.what;
        // The views are in the order of the Expression values, so the enum can serve as the index.
        EXPECT_EQ(model.expressionViews()[static_cast<size_t>(s.expression)].text, s.shown) << s.what;
    }
    // Unsetting the rest leaves only the moved note's edit.
    pressExpression(model, Expression::Vibrato, ExpressionPart::Value, time += 100);
    pressExpression(model, Expression::Formant, ExpressionPart::Value, time += 100);
    // With no expression left the edits of notes 0 and 2 vanish, and the document is the very text
    // it started from.
    EXPECT_EQ(sentDocuments().back(), moved);
    // One note alone: the fields show its values; differing ones show "--".
    const PitchPlotGeometry g = model.pitchGeometry();
    // 2.5 s lies in the gap between notes 0 and 1, so the press clears the selection, and with it
    // the fields.
    model.mousePress(g.x(2.5), g.y(60), kPrimaryButton, time += 1000);  // empty plot: none selected
    model.mouseRelease(kPrimaryButton);
    EXPECT_TRUE(model.expressionViews().empty());
    click(0, time += 1000);
    pressExpression(model, Expression::Drift, ExpressionPart::More, time += 1000);
    // The neutral 100 % and one step of 10 %.
    EXPECT_EQ(model.expressionViews()[1].text, "DERIVA 110 %");
    EXPECT_TRUE(model.expressionViews()[1].set);
    model.keyPress('a', kControlModifier);
    // Note 0 is at 110 % and the other two are at the neutral value, so no single number would be
    // right.
    EXPECT_EQ(model.expressionViews()[1].text, "DERIVA -- %");
    // Each press was one step: undo walks back through them.
    model.keyPress('z', kControlModifier);
    // The three undos take back the drift, then the removal of the formant, then the removal of
    // the vibrato. That leads to the document with vibrato 80 and formant -0.5 on all three notes.
    model.keyPress('z', kControlModifier);
    model.keyPress('z', kControlModifier);
    EXPECT_EQ(sentDocuments().back(),
              noteEditsJson(parseNoteEdits(R"({"notes": [{"start": 1, "end": 2, "vibrato": 80, "formant": -0.5},
                  {"start": 3, "end": 4, "target": 65, "vibrato": 80, "formant": -0.5},
                  {"start": 5, "end": 6, "vibrato": 80, "formant": -0.5}]})")));
}

}  // namespace
}  // namespace orv
