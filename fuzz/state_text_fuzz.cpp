// libFuzzer entry for the editor's readers of `info` and `plot`: any text is
// either ignored or read into values the editor can show; nothing may crash,
// overflow a list or leave the editor with an unreadable state.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "plugin/state_text.h"
#include "ui/editor_model.h"

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

class SilentHost : public orv::EditorHost {
public:
    void editParameter(uint32_t, bool) override {}
    void setParameterValue(uint32_t, float) override {}
    void setProcessorParameter(uint32_t, float) override {}
    void sendState(const char*, const std::string&) override {}
    bool openFileBrowser(const orv::FileDialogRequest&) override { return false; }
    void repaint() override {}
    int64_t nowSeconds() const override { return 1000; }
};

void checkInfo(const std::string& text)
{
    orv::InfoValues first;
    if (!orv::readInfoText(text, first))
        return;
    check(first.message.empty() || first.message.front() != ' ');
    // What the reader accepted is written back in the same layout and reads
    // back to the same values from then on.
    const std::string written = orv::writeInfoText(first);
    orv::InfoValues second;
    check(orv::readInfoText(written, second));
    const std::string rewritten = orv::writeInfoText(second);
    orv::InfoValues third;
    check(orv::readInfoText(rewritten, third));
    check(orv::writeInfoText(third) == rewritten);
    check(second.statusCode == first.statusCode && second.dirty == first.dirty);
}

void checkPlot(const std::string& text)
{
    const orv::PlotReading reading = orv::readPlotText(text);
    if (!reading.headerRead) {
        check(reading.pitchPoints.empty() && reading.bandPoints.empty());
        return;
    }
    check(reading.pitchPoints.size() <= orv::kPlotReaderKeptPoints);
    check(reading.bandPoints.size() <= orv::kPlotBandCount);
    check(reading.notes.size() < orv::kPlotReaderNoteLimit);
    check(reading.notes.empty() || !reading.bandPoints.empty());
}

// Everything the editor's frame asks of the model after reading the texts.
void drawEditor(const orv::EditorModel& model, int64_t now)
{
    check(model.takeLine().size() <= 115);
    check(!model.timeLine().empty());
    const std::vector<std::string> status = model.statusLines(now);
    check(!status.empty() && status.size() <= 2);
    for (const std::string& line : status)
        check(line.size() <= orv::kStatusLineBytes);
    const float progressWidth = model.progressFillWidth();
    check(progressWidth >= 1.0f && progressWidth <= 922.0f);
    check(model.shownTonicName() != nullptr && model.shownScaleName() != nullptr);
    (void)model.transportButtons();
    (void)model.settingsButtons();
    (void)model.listeningButtons();
    for (const orv::KnobSpec& knob : orv::kKnobs)
        (void)model.knobView(knob);
    const orv::PitchPlotGeometry geometry = model.pitchGeometry();
    const auto& points = model.fields().pitchPoints;
    for (size_t i = 0; i < points.size(); ++i) {
        (void)geometry.x(points[i].time);
        (void)geometry.y(points[i].originalNote);
        (void)geometry.y(points[i].resultNote);
        if (i > 0)
            (void)model.joinsPitchPoints(i, geometry);
    }
    // Every note block belongs to a note and takes a click at its middle.
    for (const orv::NoteBar& bar : model.noteBars(geometry)) {
        check(bar.note < model.fields().notes.size());
        check(bar.left <= bar.right);
        if (model.canEditNotes())
            check(model.hitNote((bar.left + bar.right) / 2, bar.y) >= 0);
    }
    (void)model.playheadX();
    (void)model.pitchHeaderLabel();
    (void)model.emptyPitchHint();
    for (size_t i = 0; i < model.fields().bandPoints.size(); ++i) {
        (void)model.cleaningX(i);
        (void)model.cleaningY(i);
    }
    (void)model.cleaningCaption();
    (void)model.emptyCleaningHint();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string whole(reinterpret_cast<const char*>(data), size);
    // The first NUL byte, if any, separates an info text from a plot text.
    const size_t split = whole.find('\0');
    const std::string info = whole.substr(0, split);
    const std::string plot = split == std::string::npos ? whole : whole.substr(split + 1);

    checkInfo(info);
    checkPlot(plot);

    SilentHost host;
    orv::EditorModel model(host);
    model.stateChanged("info", info);
    model.stateChanged("plot", plot);
    drawEditor(model, host.nowSeconds());
    // The same texts again, as the idle poll delivers them on every tick.
    model.idle([&](const char* key) {
        const std::string k = key;
        return k == "info" ? info : k == "plot" ? plot : std::string();
    });
    drawEditor(model, host.nowSeconds());
    return 0;
}
