// Note edits in a session: the `noteEdits` document, the render of the kept
// analysis on the worker, the revision the preview plays on into, and what
// stops or fails a render.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <new>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "engine/parameter_options.h"
#include "engine/testing/engine_jobs.h"
#include "plugin/state_text.h"
#include "tests/plugin/session/session_test_support.h"

namespace orv::test {
namespace {

constexpr int32_t code(PluginStatus status) { return static_cast<int32_t>(status); }

EngineResult constantResult(size_t frames, float value, const char* summary)
{
    EngineResult result;
    result.correctedAudio.sampleRate = 48000;
    result.originalAudio.sampleRate = 48000;
    result.correctedAudio.samples.assign(2 * frames, value);
    result.originalAudio.samples.assign(2 * frames, 0.0f);
    result.summary = summary;
    return result;
}

std::string moveDocument(double start, double end, double target)
{
    NoteEdits edits;
    edits.notes.push_back(NoteEdit{start, end, target});
    return noteEditsJson(edits);
}

class NoteEditsSession : public SessionTest {
protected:
    // Waits until a publication after `after` is out, then for the status.
    bool waitPublication(uint64_t after)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (publishedNumber() <= after || status() != code(PluginStatus::ResultReady)) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    // The published result can be retired and freed by the worker at any
    // moment, except while the lock under which it publishes is held.
    uint64_t publishedNumber()
    {
        const std::lock_guard<std::mutex> lock(access().stateMutex());
        return access().publicationCount();
    }

    uint64_t publishedAnalysis()
    {
        const std::lock_guard<std::mutex> lock(access().stateMutex());
        return access().publishedResult()->analysisNumber;
    }

    int renders()
    {
        const std::lock_guard<std::mutex> lock(standIns_.mutex);
        return static_cast<int>(standIns_.renderEdits.size());
    }

    // Plays blocks of silence input and returns the left output.
    std::vector<float> play(int blocks)
    {
        std::vector<float> in(kSessionBlock, 0.0f), outL(kSessionBlock), outR(kSessionBlock), left;
        for (int b = 0; b < blocks; ++b) {
            const float* inputs[2] = {in.data(), in.data()};
            float* outputs[2] = {outL.data(), outR.data()};
            session().run(inputs, outputs, kSessionBlock);
            left.insert(left.end(), outL.begin(), outL.end());
        }
        return left;
    }
};

TEST_F(NoteEditsSession, AnEditIsRenderedWithoutANewAnalysisAndPlaysOnWhereThePreviewWas)
{
    session().setParameterValue(kParamPitchOn, 1.0f);
    analyse(writeTake("take.wav", 1.5));
    const PlotReading before = readPlotText(session().getState("plot"));
    ASSERT_EQ(before.notes.size(), 1u);
    ASSERT_TRUE(before.notes[0].target.has_value());
    const double target = *before.notes[0].target + 2.0;

    session().setParameterValue(kParamPlay, 1.0f);
    play(20);  // 0.21 s of preview
    const float position = parameter(kParamPosition);
    ASSERT_GT(position, 10.0f);

    const uint64_t analysed = publishedNumber();
    const std::string document = moveDocument(before.notes[0].start, before.notes[0].end, target);
    session().setState("noteEdits", document.c_str());
    ASSERT_TRUE(waitPublication(analysed)) << message();

    EXPECT_EQ(publishedAnalysis(), analysed);
    EXPECT_EQ(standIns_.analysis.entered(), 1);
    EXPECT_EQ(renders(), 1);
    EXPECT_EQ(session().getState("noteEdits"), document);
    const PlotReading after = readPlotText(session().getState("plot"));
    ASSERT_EQ(after.notes.size(), 1u);
    EXPECT_EQ(after.notes[0].target, target);
    EXPECT_EQ(parameter(kParamDirty), 0.0f);
    EXPECT_EQ(parameter(kParamPlay), 1.0f);

    play(1);
    EXPECT_GT(parameter(kParamPosition), position);
}

TEST_F(NoteEditsSession, ThePreviewCrossFadesIntoARevisionAndTheOldResultIsFreed)
{
    constexpr size_t kFrames = 48000;
    const long before = PublishedResult::liveCount();
    session().setParameterValue(kParamPitchOn, 1.0f);
    session().setState("source", writeTake("take.wav", 0.5).c_str());
    ASSERT_TRUE(publish(constantResult(kFrames, 0.5f, "primero")));
    session().setParameterValue(kParamPlay, 1.0f);
    play(10);  // the fade-in of the preview is over

    {
        const std::lock_guard<std::mutex> lock(standIns_.mutex);
        standIns_.cannedRender = constantResult(kFrames, -0.5f, "revisado");
    }
    const uint64_t first = publishedNumber();
    session().setState("noteEdits", moveDocument(0.1, 0.3, 62.0).c_str());
    ASSERT_TRUE(waitPublication(first)) << message();
    EXPECT_EQ(message(), "revisado");

    const std::vector<float> out = play(10);
    EXPECT_NEAR(out.front(), 0.5f, 0.01f);
    EXPECT_NEAR(out.back(), -0.5f, 0.01f);
    // One step of a 20 ms linear fade across 1.0 at 48 kHz, with room for the
    // output gain smoothing.
    float largestStep = 0.0f;
    for (size_t i = 1; i < out.size(); ++i)
        largestStep = std::max(largestStep, std::fabs(out[i] - out[i - 1]));
    EXPECT_LT(largestStep, 1.1f / (0.02f * 48000.0f));
    EXPECT_EQ(parameter(kParamPlay), 1.0f);

    // Only the revision is alive once the fade is over and the worker has
    // been round.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (PublishedResult::liveCount() != before + 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(PublishedResult::liveCount(), before + 1);
}

TEST_F(NoteEditsSession, NewerEditsStopARenderAndOnlyTheLatestArePublished)
{
    session().setState("source", writeTake("take.wav", 0.5).c_str());
    ASSERT_TRUE(publish(constantResult(4800, 0.1f, "primero")));
    {
        const std::lock_guard<std::mutex> lock(standIns_.mutex);
        standIns_.cannedRender = constantResult(4800, 0.2f, "revisado");
    }
    const uint64_t first = publishedNumber();
    standIns_.render.armOnce();
    session().setState("noteEdits", moveDocument(0.0, 0.05, 61.0).c_str());
    ASSERT_TRUE(standIns_.render.waitEntered(1));
    EXPECT_EQ(message(), kMessageRenderingEdits);
    const std::string latest = moveDocument(0.0, 0.05, 63.5);
    session().setState("noteEdits", latest.c_str());
    standIns_.render.release();

    ASSERT_TRUE(waitPublication(first)) << message();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // ten worker rounds
    EXPECT_EQ(publishedNumber(), first + 1);
    EXPECT_EQ(renders(), 2);
    EXPECT_EQ(noteEditsJson(standIns_.renderEdits.back()), latest);
    EXPECT_EQ(status(), code(PluginStatus::ResultReady));
    EXPECT_EQ(message(), "revisado");
}

// Edits that arrive after a render's last look at the cancel flag drop its
// result; the analysis it read must not take its targets either, or the next
// render would think the note already moved and keep the old audio for it.
TEST_F(NoteEditsSession, ARenderDroppedAfterItsLastCheckLeavesNothingBehind)
{
    session().setParameterValue(kParamPitchOn, 1.0f);
    const std::string take = writeTake("take.wav", 1.5);
    analyse(take);
    const PlotReading before = readPlotText(session().getState("plot"));
    ASSERT_EQ(before.notes.size(), 1u);
    ASSERT_TRUE(before.notes[0].target.has_value());
    const double target = *before.notes[0].target + 2.0;
    const uint64_t analysed = publishedNumber();

    // The same move, written a little differently: a new document the
    // worker must render, with the targets of the dropped render.
    const std::string latest = moveDocument(before.notes[0].start, before.notes[0].end + 0.001, target);
    bool sent = false;
    standIns_.afterRender = [this, &sent, latest] {
        if (!sent)
            session().setState("noteEdits", latest.c_str());
        sent = true;
    };
    session().setState("noteEdits", moveDocument(before.notes[0].start, before.notes[0].end, target).c_str());
    ASSERT_TRUE(waitPublication(analysed)) << message();
    EXPECT_EQ(renders(), 2);
    EXPECT_EQ(publishedNumber(), analysed + 1);

    // What the session must play: the latest edits rendered from the analysis.
    ParameterValues settings = defaultParameterValues();
    for (uint32_t i = 0; i < kParamCount; ++i)
        settings[i] = session().getParameterValue(i);
    EngineOptions options = engineOptionsFromParameters(settings);
    options.threads = 1;
    TakeAnalysis analysis;
    const EngineResult unedited = testing::correctFile(take, options, NoteEdits{}, worldLibraryCalls(), nullptr,
                                                       nullptr, nullptr, &analysis);
    const EngineResult expected = testing::renderAgain(analysis, parseNoteEdits(latest), unedited).result;
    const std::lock_guard<std::mutex> lock(access().stateMutex());
    const EngineResult& published = *access().publishedResult();
    EXPECT_EQ(published.correctedAudio.samples, expected.correctedAudio.samples);
    EXPECT_NE(published.correctedAudio.samples, unedited.correctedAudio.samples);
}

// A target the vocoder cannot sing is left out with a word on the status
// line; the other edits of the document stay and are rendered.
TEST_F(NoteEditsSession, AnUnsingableTargetIsLeftOutAndTheOtherEditsStay)
{
    session().setState("source", writeTake("take.wav", 0.5).c_str());
    ASSERT_TRUE(publish(constantResult(4800, 0.1f, "primero")));
    {
        const std::lock_guard<std::mutex> lock(standIns_.mutex);
        standIns_.cannedRender = constantResult(4800, 0.2f, "revisado");
    }
    NoteEdits edits;
    edits.notes = {{0.0, 0.05, 61.0}, {0.1, 0.2, 100.0}};
    NoteEdits singable;
    singable.notes = {edits.notes[0]};
    const uint64_t first = publishedNumber();
    session().setState("noteEdits", noteEditsJson(edits).c_str());
    EXPECT_EQ(session().getState("noteEdits"), noteEditsJson(singable));
    ASSERT_TRUE(waitPublication(first)) << message();
    ASSERT_EQ(standIns_.renderEdits.size(), 1u);
    EXPECT_EQ(noteEditsJson(standIns_.renderEdits[0]), noteEditsJson(singable));
    std::vector<std::string> refusals;
    singableEdits(edits, &refusals);
    ASSERT_EQ(refusals.size(), 1u);
    EXPECT_EQ(message(), kMessageNoteEditIgnored + refusals[0]);
}

struct StopCase {
    const char* name;
    bool changeSetting;
    bool failWithoutMemory;
    PluginStatus status;
    const char* message;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class StoppedRender : public NoteEditsSession, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StoppedRender, LeavesThePublishedResultAndIsNotTriedAgain)
{
    const StopCase& c = GetParam();
    session().setState("source", writeTake("take.wav", 0.5).c_str());
    ASSERT_TRUE(publish(constantResult(4800, 0.1f, "primero")));
    const PublishedResult* const published = access().publishedResult();
    if (c.failWithoutMemory)
        standIns_.failRender = [] { throw std::bad_alloc(); };
    standIns_.render.armOnce();
    session().setState("noteEdits", moveDocument(0.0, 0.05, 61.0).c_str());
    ASSERT_TRUE(standIns_.render.waitEntered(1));
    if (c.changeSetting)
        session().setParameterValue(kParamTune, 40.0f);
    standIns_.render.release();

    ASSERT_TRUE(waitStatus(c.status)) << message();
    EXPECT_EQ(message(), c.message);
    // The published result lacks the edits either way.
    EXPECT_EQ(parameter(kParamDirty), 1.0f);
    EXPECT_EQ(access().publishedResult(), published);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // ten worker rounds
    EXPECT_EQ(renders(), 1);
    EXPECT_EQ(status(), code(c.status));
}

INSTANTIATE_TEST_SUITE_P(
    Render, StoppedRender,
    ::testing::Values(StopCase{"setting_changed", true, false, PluginStatus::SourceReady, kMessageResultPending},
                      StopCase{"memory_exhausted", false, true, PluginStatus::Failed, kMessageOutOfMemory}),
    [](const ::testing::TestParamInfo<StopCase>& param) { return std::string(param.param.name); });

TEST_F(NoteEditsSession, TheDocumentStaysWithTheTakeAndReachesTheNextAnalysis)
{
    const std::string take = writeTake("take.wav", 0.5);
    session().setState("source", take.c_str());

    // Read back as written, so a host saves what it restores.
    const std::string document = moveDocument(0.1, 0.4, 64.25);
    session().setState("noteEdits", document.c_str());
    EXPECT_EQ(session().getState("noteEdits"), document);
    session().setState("noteEdits", "{\"notes\": []}");
    EXPECT_EQ(session().getState("noteEdits"), "");
    session().setState("noteEdits", document.c_str());

    // Unreadable documents change nothing and say so.
    for (const char* bad : {"{\"notes\": [", "{\"notes\": [{\"start\": 1, \"end\": 0.5, \"target\": 60}]}",
                            "{\"notes\": [{\"start\": 0, \"end\": 1, \"target\": 128}]}", "nada"}) {
        session().setState("noteEdits", bad);
        EXPECT_EQ(session().getState("noteEdits"), document) << bad;
        EXPECT_EQ(message(), kMessageNoteEditsUnreadable) << bad;
        EXPECT_EQ(status(), code(PluginStatus::SourceReady)) << bad;
    }

    // The take a project restores after its edits keeps them.
    session().setState("source", writeTake("other.wav", 0.5).c_str());
    EXPECT_EQ(session().getState("noteEdits"), document);

    session().setState("generate", "1");
    ASSERT_TRUE(waitStatus(PluginStatus::ResultReady)) << message();
    {
        const std::lock_guard<std::mutex> lock(standIns_.mutex);
        ASSERT_EQ(standIns_.analysisEdits.size(), 1u);
        EXPECT_EQ(noteEditsJson(standIns_.analysisEdits[0]), document);
    }
    EXPECT_EQ(renders(), 0);

    // A captured take is another take.
    ASSERT_TRUE(startCapture());
    runTone(40);
    session().setState("capture", "1");
    ASSERT_TRUE(waitStatus(PluginStatus::SourceReady)) << message();
    EXPECT_EQ(session().getState("noteEdits"), "");
}

}  // namespace
}  // namespace orv::test
