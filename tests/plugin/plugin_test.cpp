// Drives the processing object through DPF's own PluginExporter, the layer
// every format wrapper uses, without any host.
#include "plugin/ORVPlugin.hpp"

#include "DistrhoPluginInternal.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "plugin/state_text.h"
#include "tests/support/session_test_access.h"

namespace orv {
namespace {

using DISTRHO::PluginExporter;

// DPF's plug-in base class takes its buffer size and sample rate from these globals while it is
// being constructed, so they must be set before the exporter is made. The four null arguments
// leave the exporter without host callbacks.
std::unique_ptr<PluginExporter> makeExporter(double sampleRate)
{
    DISTRHO::d_nextBufferSize = 512;
    DISTRHO::d_nextSampleRate = sampleRate;
    DISTRHO::d_nextCanRequestParameterValueChanges = true;
    auto exporter = std::make_unique<PluginExporter>(nullptr, nullptr, nullptr, nullptr);
    // Put back once construction is over, so that a plug-in built by some other route cannot pick
    // up this test's rate.
    DISTRHO::d_nextBufferSize = 0;
    DISTRHO::d_nextSampleRate = 0.0;
    DISTRHO::d_nextCanRequestParameterValueChanges = false;
    return exporter;
}

class PluginTest : public ::testing::Test {
protected:
    void SetUp() override { create(48000.0); }

    // Replaces the current instance. The new exporter is built first and the assignment then
    // destroys the old one, so the plugin pointer has to be refreshed here, and anything obtained
    // from the earlier instance must not be used afterwards.
    void create(double sampleRate)
    {
        exporter = makeExporter(sampleRate);
        plugin = static_cast<ORVPlugin*>(exporter->getInstancePointer());
        ASSERT_NE(plugin, nullptr);
    }

    // Goes through the exporter as a format wrapper would, and copies by explicit length into a
    // std::string for easy comparison.
    std::string state(const char* key) const
    {
        const DISTRHO::String value = exporter->getStateValue(key);
        return std::string(value.buffer(), value.length());
    }

    // The message is shared state guarded by the session's mutex. The copy is made while the lock
    // is held, and since std::mutex is not recursive, a test must not call this with that lock
    // already taken.
    std::string message() const
    {
        const std::lock_guard<std::mutex> lock(access().stateMutex());
        return access().statusMessage();
    }

    // Builds a fresh accessor for the current session on each call, so it stays right after create
    // has swapped the instance.
    test::SessionTestAccess access() const { return test::SessionTestAccess(plugin->session()); }

    std::unique_ptr<PluginExporter> exporter;
    // Borrowed from exporter, which owns the plug-in; it dangles once exporter is reset.
    ORVPlugin* plugin = nullptr;
};

// Commands only record requests and flags; with the worker stopped nothing
// else moves the fields these tests look at.
class CommandTest : public PluginTest {
protected:
    // create is not virtual, so the inherited SetUp would call the base version and leave the
    // worker running. This override picks the one below.
    void SetUp() override { create(48000.0); }

    void create(double sampleRate)
    {
        PluginTest::create(sampleRate);
        // The worker is stopped right after construction, before any command is given, so requests
        // such as generate stay visible in their flags and are not consumed by a job.
        access().stopWorker();
    }
};

TEST_F(PluginTest, Identity)
{
    EXPECT_STREQ(exporter->getName(), "Vantrel ORV");
    EXPECT_STREQ(exporter->getLabel(), "VantrelORV");
    EXPECT_STREQ(exporter->getDescription(),
                 "Vantrel ORV: analisis vocal previo, propuesta de afinacion natural y reduccion de resonancias. "
                 "Voz aislada WAV.");
    EXPECT_STREQ(exporter->getMaker(), "Vantrel");
    EXPECT_STRNE(exporter->getHomePage(), "");
    EXPECT_STRNE(exporter->getLicense(), "");
    EXPECT_EQ(exporter->getVersion(), 259u);
    EXPECT_EQ(exporter->getUniqueId(), 0x566E4F72);  // 'V' 'n' 'O' 'r'
}

TEST_F(PluginTest, EveryAudioPortIsInTheStereoGroup)
{
    // Two channels in each direction, inputs first, must share the predefined stereo group, which
    // is also the single group the plug-in declares.
    for (bool input : {true, false})
        for (uint32_t i = 0; i < 2; ++i)
            EXPECT_EQ(exporter->getAudioPort(input, i).groupId, DISTRHO::kPortGroupStereo);
    EXPECT_EQ(exporter->getPortGroupCount(), 1u);
}

TEST_F(PluginTest, ParametersAreDeclaredFromTheTable)
{
    ASSERT_EQ(exporter->getParameterCount(), 19u);
    // Expected hints by index, written out independently of the table.
    const uint32_t hints[19] = {0x01, 0x01, 0x01, 0x05, 0x05, 0x05, 0x05, 0x05, 0x01, 0x05,
                                0x05, 0x05, 0x05, 0x10, 0x10, 0x10, 0x10, 0x10, 0x05};
    for (uint32_t i = 0; i < 19; ++i) {
        const ParameterSpec& spec = kParameters[i];
        EXPECT_EQ(exporter->getParameterHints(i), hints[i]) << i;
        EXPECT_STREQ(exporter->getParameterName(i).buffer(), spec.name) << i;
        EXPECT_STREQ(exporter->getParameterSymbol(i).buffer(), spec.symbol) << i;
        EXPECT_STREQ(exporter->getParameterUnit(i).buffer(), spec.unit) << i;
        EXPECT_TRUE(exporter->getParameterShortName(i).isEmpty()) << i;
        EXPECT_TRUE(exporter->getParameterDescription(i).isEmpty()) << i;
        EXPECT_EQ(exporter->getParameterEnumValues(i).count, 0u) << i;
        EXPECT_EQ(exporter->getParameterRanges(i).min, spec.minimum) << i;
        EXPECT_EQ(exporter->getParameterRanges(i).max, spec.maximum) << i;
        EXPECT_EQ(exporter->getParameterRanges(i).def, spec.defaultValue) << i;
        // Bypass is the one parameter with a designation, which lets a host tie it to its own
        // bypass control.
        EXPECT_EQ(exporter->getParameterDesignation(i),
                  i == kParamBypass ? DISTRHO::kParameterDesignationBypass : DISTRHO::kParameterDesignationNull)
            << i;
    }
    // These names, symbols and the index are spelled out because the loop above compares with the
    // table, and would go on passing if the table itself were edited.
    EXPECT_STREQ(exporter->getParameterSymbol(kParamBypass).buffer(), "bypass");
    EXPECT_STREQ(exporter->getParameterName(kParamDirty).buffer(), "Cambios pendientes");
    EXPECT_EQ(kParamSync, 18u);
    EXPECT_STREQ(exporter->getParameterName(kParamSync).buffer(), "En sincro");
    EXPECT_STREQ(exporter->getParameterSymbol(kParamSync).buffer(), "sync");
    EXPECT_EQ(exporter->getParameterRanges(kParamSync).def, 1.0f);
}

TEST_F(PluginTest, StateKeys)
{
    ASSERT_EQ(exporter->getStateCount(), 11u);
    // The order counts as well as the content: a key's position is the index by which the
    // exporter, and savedProject further down, reach it.
    const struct {
        const char* key;
        uint32_t hints;
    } expected[11] = {{"source", 0x07}, {"generate", 0},  {"export", 0},    {"info", 0x21},
                      {"plot", 0x21},   {"seek", 0},      {"cancel", 0},    {"capture", 0},
                      {"noteEdits", 0}, {"import", 0},    {"takeStart", 0}};
    for (uint32_t i = 0; i < 11; ++i) {
        EXPECT_STREQ(exporter->getStateKey(i).buffer(), expected[i].key);
        // No separate labels exist; the key doubles as the label.
        EXPECT_STREQ(exporter->getStateLabel(i).buffer(), expected[i].key);
        EXPECT_EQ(exporter->getStateHints(i), expected[i].hints) << expected[i].key;
        EXPECT_TRUE(exporter->getStateDefaultValue(i).isEmpty()) << expected[i].key;
    }
}

TEST_F(PluginTest, FreshPluginReportsDirtyIdleAndNoProgress)
{
    EXPECT_EQ(exporter->getParameterValue(kParamDirty), 1.0f);
    EXPECT_EQ(exporter->getParameterValue(kParamStatus), 0.0f);
    EXPECT_EQ(exporter->getParameterValue(kParamProgress), 0.0f);
    for (uint32_t i = 0; i < kParamCount; ++i)
        EXPECT_EQ(exporter->getParameterValue(i), kParameters[i].defaultValue) << i;
    // One index past the last parameter reads as 0.
    EXPECT_EQ(exporter->getParameterValue(kParamCount), 0.0f);
    // Nine numbers, then the message. The 1 in fifth place is the dirty flag, set on a fresh
    // plug-in, and the trailing space stands before a message that is still empty.
    EXPECT_EQ(state("info"), "0 0 0 0 1 0 0 0 0 ");
    EXPECT_EQ(state("plot"), "");
    EXPECT_EQ(state("source"), "");
    EXPECT_EQ(state("takeStart"), "0");
}

// These values are not kept as ordinary parameters but derived when read: the flag becomes 0 or 1,
// the status code a float, and the progress fraction 0.25 a percentage of 25.
TEST_F(PluginTest, OutputParametersAreComputedFromTheLiveFields)
{
    access().setDirty(false);
    access().setStatusCode(3);
    access().setProgress(0.25f);
    EXPECT_EQ(exporter->getParameterValue(kParamDirty), 0.0f);
    EXPECT_EQ(exporter->getParameterValue(kParamStatus), 3.0f);
    EXPECT_EQ(exporter->getParameterValue(kParamProgress), 25.0f);
}

// Halves round up and not to even, so key 2.5 gives 3 and 10.5 gives 11. Values beyond the range
// stop at its limit, as scale 7 does at 2. Infinity is not clamped: tune stays at its default 85
// and does not go to 100. Writes to output parameters are ignored, so dirty keeps its 1.
TEST_F(CommandTest, ParameterWritesClampAndRound)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        uint32_t index;
        float value;
        float stored;  // what getParameterValue reads back afterwards
    } cases[] = {
        {kParamKey, 10.5f, 11.0f},     {kParamKey, 2.5f, 3.0f},       {kParamKey, -0.4f, 0.0f},
        {kParamScale, 7.0f, 2.0f},     {kParamOutput, -40.0f, -24.0f}, {kParamOutput, 3.3f, 3.3f},
        {kParamTune, 150.0f, 100.0f},  {kParamTune, -5.0f, 0.0f},     {kParamNatural, 12.25f, 12.25f},
        {kParamPlay, 0.49f, 0.0f},     {kParamPlay, 0.5f, 1.0f},      {kParamBypass, 0.7f, 1.0f},
        {kParamLoop, 1.5f, 1.0f},      {kParamCompare, -1.0f, 0.0f},  {kParamAutoKey, 0.2f, 0.0f},
        {kParamTune, nan, 85.0f},      {kParamTune, inf, 85.0f},      {kParamOutput, -inf, 0.0f},
        {kParamProgress, 50.0f, 0.0f}, {kParamStatus, 3.0f, 0.0f},    {kParamPosition, 50.0f, 0.0f},
        {kParamDuration, 9.0f, 0.0f},  {kParamDirty, 0.0f, 1.0f},     {kParamSync, 0.3f, 0.0f},
        {kParamSync, 0.7f, 1.0f},
    };
    for (const Case& c : cases) {
        // A fresh instance for each case, so the value read back cannot be left over from the case
        // before.
        create(48000.0);
        exporter->setParameterValue(c.index, c.value);
        EXPECT_EQ(exporter->getParameterValue(c.index), c.stored) << "index " << c.index << " value " << c.value;
    }
    // Called on the plug-in directly, so that its own index handling is exercised and not the
    // exporter's. Out-of-range writes must be ignored, and out-of-range reads give 0.
    plugin->setParameterValue(kParamCount, 1.0f);
    plugin->setParameterValue(1000, 1.0f);
    EXPECT_EQ(plugin->getParameterValue(1000), 0.0f);
}

// The comparison is made on the value after rounding: key 0.3 becomes 0, which is already stored,
// so the result stays valid. Output, bypass, loop, compare and sync do not affect the analysis and
// leave it alone.
TEST_F(CommandTest, OnlyChangedAnalysisSettingsMarkTheResultStale)
{
    struct Case {
        uint32_t index;
        float value;
        bool stale;
    } cases[] = {
        {kParamTune, 50.0f, true},     {kParamClean, 10.0f, true},   {kParamNatural, 0.0f, true},
        {kParamKey, 4.0f, true},       {kParamScale, 1.0f, true},    {kParamAutoKey, 0.0f, true},
        {kParamPitchOn, 0.0f, true},   {kParamCleanOn, 0.0f, true},  {kParamTune, 85.0f, false},
        {kParamKey, 0.3f, false},      {kParamOutput, -6.0f, false}, {kParamBypass, 1.0f, false},
        {kParamLoop, 1.0f, false},     {kParamCompare, 1.0f, false}, {kParamTune, std::nanf(""), false},
        {kParamProgress, 5.0f, false}, {kParamSync, 0.0f, false},
    };
    for (const Case& c : cases) {
        create(48000.0);
        // A new plug-in starts dirty, so the flag and the stop reason are cleared first; otherwise
        // a case expecting no change could not be told from one that sets them.
        access().setDirty(false);
        access().clearStop();
        exporter->setParameterValue(kParamPlay, 1.0f);
        // Taken after play is switched on, so the difference checked below comes from the setting
        // alone.
        const int32_t generation = access().sourceGeneration();

        exporter->setParameterValue(c.index, c.value);

        const std::string label = "index " + std::to_string(c.index);
        EXPECT_EQ(access().dirty(), c.stale) << label;
        EXPECT_EQ(access().stopReason(), c.stale ? StopReason::Settings : StopReason::None) << label;
        EXPECT_EQ(access().sourceGeneration(), generation + (c.stale ? 1 : 0)) << label;
        EXPECT_EQ(exporter->getParameterValue(kParamPlay), c.stale ? 0.0f : 1.0f) << label;
        // Here the plug-in itself turns play off, which the host cannot know, so a bit is left
        // asking for the host to be told. Where play stays on, the mask stays empty.
        EXPECT_EQ(access().hostNotifyMask(), c.stale ? kNotifyPlayBit : 0u) << label;
    }
}

// Counterpart to the case above: play was already off, nothing the host displays has changed, and
// no notice is due even though the result is stale.
TEST_F(CommandTest, StaleSettingWithoutPreviewDoesNotNotifyTheHost)
{
    plugin->setParameterValue(kParamTune, 10.0f);
    EXPECT_TRUE(access().dirty());
    EXPECT_EQ(access().hostNotifyMask(), 0u);
}

// A seek request of 0 means start over, and -1 means no request is waiting. Position is a
// percentage, and the cases place the limit between 99.98 and 99.99, so a preview that stopped
// just short of 100 still rewinds while one at 60 resumes.
TEST_F(CommandTest, PlayRewindsOnlyAtTheEnd)
{
    struct Case {
        float position;
        float seek;
    } cases[] = {{100.0f, 0.0f}, {99.99f, 0.0f}, {99.98f, -1.0f}, {60.0f, -1.0f}, {0.0f, -1.0f}};
    for (const Case& c : cases) {
        create(48000.0);
        access().storeParameter(kParamPosition, c.position);
        plugin->setParameterValue(kParamPlay, 1.0f);
        EXPECT_EQ(access().seekRequest(), c.seek) << c.position;
        EXPECT_EQ(plugin->getParameterValue(kParamPlay), 1.0f) << c.position;
        // The command leaves the position itself alone; it just records where to go.
        EXPECT_EQ(plugin->getParameterValue(kParamPosition), c.position);
    }
    // Reuses the last instance, whose request is still -1, to show that switching play off at the
    // end does not rewind.
    access().storeParameter(kParamPosition, 100.0f);
    plugin->setParameterValue(kParamPlay, 0.0f);
    EXPECT_EQ(access().seekRequest(), -1.0f);
}

// A new take invalidates everything derived from the old one: the preview stops, the host is told,
// running work gets a reason to stop, and the generation goes up by one.
TEST_F(CommandTest, SourceRecordsTheTakeAndMarksEverythingStale)
{
    access().setDirty(false);
    plugin->setParameterValue(kParamPlay, 1.0f);
    const int32_t generation = access().sourceGeneration();

    exporter->setState("source", "/tmp/Música/Versión final.wav");

    EXPECT_EQ(state("source"), "/tmp/Música/Versión final.wav");
    EXPECT_EQ(access().statusCode(), 1);
    EXPECT_EQ(message(), "Voz importada. Pulsa ANALIZAR Y CORREGIR.");
    EXPECT_TRUE(access().dirty());
    EXPECT_EQ(access().stopReason(), StopReason::NewTake);
    EXPECT_EQ(access().sourceGeneration(), generation + 1);
    EXPECT_EQ(plugin->getParameterValue(kParamPlay), 0.0f);
    EXPECT_EQ(access().hostNotifyMask(), kNotifyPlayBit);
}

TEST_F(CommandTest, SourceIsRefusedWhileACaptureRecordsOrWaitsToBeSaved)
{
    // The first pass sets the recording flag, the second the waiting-to-be-saved flag. Either one
    // alone is enough to refuse the source.
    for (int pending = 0; pending < 2; ++pending) {
        create(48000.0);
        (pending ? access().capture().captureStopPending : access().capture().capturing).store(true);
        // Serves as a marker: an accepted import would replace it with status 1.
        access().setStatusCode(8);
        exporter->setState("source", "/tmp/toma.wav");
        EXPECT_EQ(state("source"), "");
        EXPECT_EQ(access().statusCode(), 8);
        EXPECT_EQ(access().sourceGeneration(), 0);
    }
}

// Hosts restore a project by sending every saved key, and a project without a take sends an empty
// source. Treating that as an import would show a message for a take that does not exist.
TEST_F(CommandTest, EmptySourceIsNotAnImport)
{
    exporter->setState("source", "");
    EXPECT_EQ(access().statusCode(), 0);
    EXPECT_EQ(message(), "");
    EXPECT_EQ(access().sourceGeneration(), 0);
}

TEST_F(CommandTest, GenerateFreezesTheSettingsAndRequestsAnAnalysis)
{
    exporter->setState("generate", "");
    EXPECT_EQ(access().statusCode(), 0);
    // An empty value is what a restored project sends for this key, so it must not request an
    // analysis.
    EXPECT_FALSE(access().generateRequested());

    exporter->setParameterValue(kParamTune, 42.0f);
    exporter->setParameterValue(kParamOutput, -3.0f);
    exporter->setParameterValue(kParamPlay, 1.0f);
    // The writes above have side effects of their own, such as marking the result stale, so these
    // fields are reset to make sure that what is checked later comes from generate.
    access().setDirty(false);
    access().clearStop();
    access().setHostNotifyMask(0);
    access().setProgress(0.5f);

    exporter->setState("generate", "1");

    EXPECT_EQ(access().statusCode(), 2);
    EXPECT_EQ(access().progress(), 0.0f);
    EXPECT_EQ(message(), "Analizando en tu equipo...");
    EXPECT_TRUE(access().generateRequested());
    // The stop reason is set as well as the request, so a job already running is told to give way
    // to the new one.
    EXPECT_EQ(access().stopReason(), StopReason::NewAnalysis);
    EXPECT_TRUE(access().dirty());
    EXPECT_EQ(plugin->getParameterValue(kParamPlay), 0.0f);
    EXPECT_EQ(access().hostNotifyMask(), kNotifyPlayBit);
    // Nothing is frozen yet: the worker takes the settings in force when it starts the job.
    EXPECT_EQ(access().settingsSnapshot(), defaultParameterValues());
}

TEST_F(CommandTest, ExportRecordsTargetAndGainOnly)
{
    exporter->setState("export", "");
    EXPECT_FALSE(access().exportRequested());

    exporter->setParameterValue(kParamOutput, -6.0f);
    exporter->setState("takeStart", "12.5");
    access().setStatusCode(3);
    exporter->setState("export", "/tmp/Música/corregida.wav");
    // The file is placed where the take was when the export was asked.
    exporter->setState("takeStart", "3");

    EXPECT_TRUE(access().exportRequested());
    EXPECT_EQ(access().exportPath(), "/tmp/Música/corregida.wav");
    // Output is in decibels and becomes a linear factor: 10^(-6/20) = 0.501187.
    EXPECT_NEAR(access().exportGain(), 0.501187, 1e-6);
    EXPECT_EQ(access().exportTakeStart(), 12.5);
    // Asking for an export leaves the status and the message as they were.
    EXPECT_EQ(access().statusCode(), 3);
    EXPECT_EQ(message(), "");
    EXPECT_EQ(state("export"), "");
}

// The reason a running job reads is the strongest one asked since it
// started: newer edits never hide a cancel, a closing plug-in hides all.
TEST(JobStop, TheStrongestReasonAskedStandsUntilTheNextJob)
{
    struct Case {
        std::vector<StopReason> asked;
        StopReason reason;
    };
    const Case cases[] = {
        {{}, StopReason::None},
        {{StopReason::NewerEdits}, StopReason::NewerEdits},
        {{StopReason::NewerEdits, StopReason::Settings}, StopReason::Settings},
        {{StopReason::User, StopReason::NewerEdits}, StopReason::User},
        {{StopReason::NewTake, StopReason::NewAnalysis, StopReason::Settings}, StopReason::NewTake},
        {{StopReason::User, StopReason::Shutdown, StopReason::NewTake}, StopReason::Shutdown},
    };
    // The cases ask in both directions, weaker after stronger and stronger after weaker, so a
    // version that simply kept the latest or the first reason would fail.
    for (const Case& c : cases) {
        JobStop stop;
        for (const StopReason reason : c.asked)
            stop.request(reason);
        EXPECT_EQ(stop.reason(), c.reason);
        EXPECT_EQ(stop.requested(), !c.asked.empty());
        // flag() exposes the same condition as an atomic, so it has to agree with requested()
        // before and after any request.
        EXPECT_EQ(stop.flag()->load(), !c.asked.empty());
        stop.clear();
        EXPECT_EQ(stop.reason(), StopReason::None);
        EXPECT_FALSE(stop.requested());
    }
}

TEST_F(CommandTest, CancelWithdrawsThePendingAnalysisAndKeepsTheMessage)
{
    // Empty text, as sent by a project restore, cancels nothing.
    exporter->setState("cancel", "");
    EXPECT_EQ(access().statusCode(), 0);
    EXPECT_EQ(access().stopReason(), StopReason::None);

    exporter->setState("generate", "1");
    exporter->setState("export", "/tmp/salida.wav");
    access().capture().capturing.store(true);
    // Generate has already marked the result dirty and left a NewAnalysis stop. Both are cleared
    // so that the checks below see the effect of cancel alone.
    access().setDirty(false);
    access().clearStop();

    exporter->setState("cancel", "1");

    EXPECT_EQ(access().statusCode(), 9);
    EXPECT_TRUE(access().dirty());
    EXPECT_EQ(access().stopReason(), StopReason::User);
    EXPECT_FALSE(access().generateRequested());
    // Cancel is limited to the analysis: a pending export and a running capture go on untouched,
    // and the message stays the one that generate wrote.
    EXPECT_TRUE(access().exportRequested());
    EXPECT_TRUE(access().capture().capturing.load());
    EXPECT_EQ(message(), "Analizando en tu equipo...");
}

// Parsing is lenient about what follows the number, so "0.25 s" gives 0.25, and a finite value is
// clamped to 0..1. Text without a number, non-finite values and the overflowing 1e999 are dropped.
TEST_F(CommandTest, SeekParsesAClampedFraction)
{
    struct Case {
        const char* text;
        float stored;
    } cases[] = {{"0.5", 0.5f},  {"2", 1.0f},    {"-3", 0.0f},   {"abc", -1.0f}, {"", -1.0f},
                 {"nan", -1.0f}, {"inf", -1.0f}, {"1e999", -1.0f}, {"0.25 s", 0.25f}, {"0.000000", 0.0f}};
    for (const Case& c : cases) {
        // Reset before each case, so that reading -1 afterwards means nothing was stored. The
        // "0.000000" case shows that 0 is a real request and differs from none.
        access().setSeekRequest(-1.0f);
        exporter->setState("seek", c.text);
        EXPECT_EQ(access().seekRequest(), c.stored) << '"' << c.text << '"';
    }
}

// One key works as a toggle, and its effect depends on the flags: idle requests a start, recording
// stops and leaves the take waiting to be saved, and the other situations ignore it.
TEST_F(CommandTest, CaptureStartsStopsAndIsRefusedWhenItCannotRun)
{
    exporter->setState("capture", "");
    EXPECT_FALSE(access().capture().captureStartRequested.load());

    plugin->setParameterValue(kParamPlay, 1.0f);
    exporter->setState("capture", "1");
    EXPECT_TRUE(access().capture().captureStartRequested.load());
    EXPECT_EQ(access().capture().captureHostRate.load(), 48000.0);
    // Starting a capture also switches the preview off.
    EXPECT_EQ(plugin->getParameterValue(kParamPlay), 0.0f);
    EXPECT_EQ(access().statusCode(), 0);

    // Sent again before recording began: nothing new happens.
    exporter->setState("capture", "1");
    EXPECT_TRUE(access().capture().captureStartRequested.load());
    EXPECT_FALSE(access().capture().capturing.load());
    EXPECT_FALSE(access().capture().captureStopPending.load());

    // Once recording, the same command is the stop.
    access().capture().captureStartRequested.store(false);
    // Moved by hand, because no audio is being processed here to take the start request and begin
    // recording.
    access().capture().capturing.store(true);
    exporter->setState("capture", "1");
    EXPECT_FALSE(access().capture().capturing.load());
    EXPECT_TRUE(access().capture().captureStopPending.load());

    // Waiting to be saved, or during an analysis: silently ignored.
    exporter->setState("capture", "1");
    EXPECT_FALSE(access().capture().captureStartRequested.load());
    access().capture().captureStopPending.store(false);
    // Status 2 is the code that generate sets, so this imitates an analysis in progress. The stop
    // flag was cleared first to leave that as the sole cause for refusal.
    access().setStatusCode(2);
    exporter->setState("capture", "1");
    EXPECT_FALSE(access().capture().captureStartRequested.load());
    EXPECT_EQ(access().statusCode(), 2);
    EXPECT_EQ(message(), "");
}

// Both limits are inclusive: 16000 and 96000 are accepted, 15999 and 96001 are not. The rate comes
// from the host through create.
TEST_F(CommandTest, CaptureNeedsAHostRateFrom16To96kHz)
{
    struct Case {
        double rate;
        bool accepted;
    } cases[] = {{192000.0, false}, {8000.0, false}, {15999.0, false}, {96001.0, false},
                 {16000.0, true},   {96000.0, true}, {44100.0, true}};
    for (const Case& c : cases) {
        create(c.rate);
        exporter->setState("capture", "1");
        EXPECT_EQ(access().capture().captureStartRequested.load(), c.accepted) << c.rate;
        if (c.accepted) {
            EXPECT_EQ(access().capture().captureHostRate.load(), c.rate);
            EXPECT_EQ(access().statusCode(), 0);
        } else {
            EXPECT_EQ(access().statusCode(), 6) << c.rate;
            EXPECT_EQ(message(), "Captura disponible a 16-96 kHz. Importa WAV para esta sesion.");
            // A refusal leaves the stored rate at its initial 48000 and does not record the
            // unsupported one.
            EXPECT_EQ(access().capture().captureHostRate.load(), 48000.0);
        }
    }
}

// info and plot can be read but not set, so the copies saved in a project cannot overwrite live
// state. Unknown keys and null pointers are ignored; these calls skip the exporter so that the
// plug-in's own checks are the ones tested.
TEST_F(CommandTest, ReadOnlyUnknownAndNullKeysChangeNothing)
{
    exporter->setState("source", "/tmp/a.wav");
    const std::string before = state("info");
    plugin->setState("info", "9 0 0 0 0 0 0 120 4 hola");
    plugin->setState("plot", "1 1 1 0 0 ");
    plugin->setState("desconocida", "1");
    plugin->setState("generate", nullptr);
    plugin->setState(nullptr, "1");
    EXPECT_EQ(state("info"), before);
    EXPECT_EQ(state("plot"), "");
    EXPECT_FALSE(access().generateRequested());
}

// The info line traced in order: status 1, progress 0.3 as 30, position 12.5, duration 61.25,
// dirty 1, play 1, a 0, the host tempo values 98.5 and 3, and then the message, which may contain
// spaces because it comes last.
TEST_F(CommandTest, StateReadsBackEveryKey)
{
    exporter->setState("source", "/tmp/Música/Versión final.wav");
    access().setProgress(0.3f);
    access().storeParameter(kParamPosition, 12.5f);
    access().storeParameter(kParamDuration, 61.25f);
    plugin->setParameterValue(kParamPlay, 1.0f);
    access().setHostTempo(98.5, 3.0f);

    EXPECT_EQ(state("source"), "/tmp/Música/Versión final.wav");
    EXPECT_EQ(state("info"), "1 30 12.5 61.25 1 1 0 98.5 3 Voz importada. Pulsa ANALIZAR Y CORREGIR.");
    // Command keys read back empty, and so does the key that does not exist.
    for (const char* key : {"generate", "export", "plot", "seek", "cancel", "capture", "import", "otra"})
        EXPECT_EQ(state(key), "") << key;
    // The interface has its own getter, which must give the same text as the one the host uses.
    for (const char* key : {"source", "info", "plot", "seek", "takeStart"})
        EXPECT_EQ(plugin->getStateForUI(key), state(key)) << key;
}

TEST_F(CommandTest, PlotDescribesThePublishedResult)
{
    // The session takes ownership once it is published and frees it with the plug-in. The raw
    // pointer stays usable here because nothing replaces the result during the test.
    auto* result = new PublishedResult(EngineResult{}, 1);
    result->tonic = 9;
    result->scale = 2;
    result->keyConfidence = 0.75f;
    result->pitchPlotPoints = {{0.5, 57.25, 57.0}};
    // Forty-eight points at a constant ratio: b = 0 gives 180 and b = 47 gives 12000, each about
    // 1.094 times the one before.
    for (int b = 0; b < 48; ++b)
        result->bandPoints.push_back({180.0 * std::pow(12000.0 / 180.0, b / 47.0), -0.5});
    result->notes = {{0.5, 0.7, 57.25, 57.0, -10.0}};
    access().setPublishedResult(result);

    const std::string plot = state("plot");
    EXPECT_EQ(plot, writePlotText(9, 2, 0.75f, result->pitchPlotPoints, result->bandPoints, result->notes));
    // Tonic, scale and confidence come first, then each list preceded by its length: 1 pitch point
    // of three values, then 48 bands starting at 180.
    EXPECT_EQ(plot.substr(0, 32), "9 2 0.75 1 0.5 57.25 57 48 180 -");
    // The last band is followed by the count of notes and the note's first four values. Its fifth,
    // -10, is left out, and the text ends in a space.
    EXPECT_EQ(plot.substr(plot.size() - 30), "12000 -0.5 1 0.5 0.7 57.25 57 ");

    // The text is built from the result on each read, so a change shows at once. An empty list
    // still writes its 0, which a reader needs to find the bands.
    result->pitchPlotPoints.clear();
    EXPECT_EQ(state("plot").substr(0, 22), "9 2 0.75 0 48 180 -0.5");
}

// Every key as getState gives it, the way a host saves a project.
std::vector<std::pair<std::string, std::string>> savedProject(const PluginExporter& exporter)
{
    std::vector<std::pair<std::string, std::string>> saved;
    for (uint32_t i = 0; i < exporter.getStateCount(); ++i) {
        const DISTRHO::String key = exporter.getStateKey(i);
        const DISTRHO::String value = exporter.getStateValue(key);
        saved.emplace_back(key.buffer(), std::string(value.buffer(), value.length()));
    }
    return saved;
}

// Replays a saved project into a new instance. Command keys come back as empty text and must do
// nothing, so the take and its start return but no analysis, export, capture or seek begins.
TEST_F(CommandTest, ProjectRestoreBringsBackTheTakeAndItsStartAndStartsNothing)
{
    exporter->setState("source", "/tmp/Música/Versión final.wav");
    exporter->setState("takeStart", "12.5");
    access().storeParameter(kParamPosition, 40.0f);
    auto saved = savedProject(*exporter);

    // DPF restores in alphabetical order (`source` before `takeStart`);
    // other hosts may not.
    std::sort(saved.begin(), saved.end());
    // The first pass uses the sorted order, the second its reverse, so the outcome cannot depend
    // on whether source or takeStart arrives first.
    for (bool reversed : {false, true}) {
        if (reversed)
            std::reverse(saved.begin(), saved.end());
        create(48000.0);
        for (const auto& entry : saved)
            exporter->setState(entry.first.c_str(), entry.second.c_str());

        EXPECT_EQ(state("source"), "/tmp/Música/Versión final.wav");
        EXPECT_EQ(state("takeStart"), "12.5") << reversed;
        // Restoring uses source and not import, so the start kept in the project stands and is not
        // read again from the file.
        EXPECT_FALSE(access().timeReferenceRequested()) << reversed;
        EXPECT_EQ(access().statusCode(), 1);
        EXPECT_EQ(message(), "Voz importada. Pulsa ANALIZAR Y CORREGIR.");
        EXPECT_FALSE(access().generateRequested());
        EXPECT_FALSE(access().exportRequested());
        EXPECT_FALSE(access().capture().captureStartRequested.load());
        EXPECT_EQ(access().seekRequest(), -1.0f);
        // The position of 40 was part of the saved info text, but that key is read-only, so a
        // restored project begins at 0.
        EXPECT_EQ(plugin->getParameterValue(kParamPosition), 0.0f);
    }

    // A project saved before any take restores to the idle state.
    create(48000.0);
    // Has to be read before the next create, which destroys the instance it comes from.
    saved = savedProject(*exporter);
    create(48000.0);
    for (const auto& entry : saved)
        exporter->setState(entry.first.c_str(), entry.second.c_str());
    EXPECT_EQ(access().statusCode(), 0);
    EXPECT_EQ(state("info"), "0 0 0 0 1 0 0 0 0 ");
    EXPECT_EQ(state("takeStart"), "0");
}

TEST_F(CommandTest, ImportIsANewTakeWhoseStartTheWorkerReadsFromTheFile)
{
    // Edits belong to the notes of the old take. They are set and confirmed first, so that finding
    // them empty after the import proves they were removed.
    exporter->setState("noteEdits", "{\"notes\": [{\"start\": 0.1, \"end\": 0.3, \"target\": 62}]}");
    ASSERT_NE(state("noteEdits"), "");
    exporter->setState("takeStart", "12.5");

    exporter->setState("import", "/tmp/Música/otra toma.wav");

    EXPECT_EQ(state("source"), "/tmp/Música/otra toma.wav");
    EXPECT_EQ(access().statusCode(), 1);
    EXPECT_EQ(message(), "Voz importada. Pulsa ANALIZAR Y CORREGIR.");
    EXPECT_EQ(access().stopReason(), StopReason::NewTake);
    EXPECT_EQ(state("noteEdits"), "");
    // This is what separates import from source: besides recording the take, it asks for the start
    // time stored in the file.
    EXPECT_TRUE(access().timeReferenceRequested());
    // The start stays until the worker has read the file.
    EXPECT_EQ(state("takeStart"), "12.5");
    EXPECT_EQ(state("import"), "");

    // A start set meanwhile wins over the file's.
    exporter->setState("takeStart", "3");
    // Setting a start by hand withdraws the request, so the file's value cannot replace it later.
    EXPECT_FALSE(access().timeReferenceRequested());

    // An empty import, or one while a capture holds the take, is no import.
    create(48000.0);
    // Sent before the capture flag is set, so the empty path is refused on its own account.
    exporter->setState("import", "");
    access().capture().capturing.store(true);
    exporter->setState("import", "/tmp/toma.wav");
    EXPECT_EQ(state("source"), "");
    EXPECT_FALSE(access().timeReferenceRequested());
    EXPECT_EQ(access().statusCode(), 0);
}

// Stricter than seek: the whole text must be a plain decimal number from 0 to 86400, the seconds
// in a day. A leading blank, a decimal comma or hexadecimal is refused, the former start is kept
// and the message says so.
TEST_F(CommandTest, ATakeStartThatIsNotSecondsOfADayIsRefusedAndSaidSo)
{
    exporter->setState("takeStart", "2.5");
    ASSERT_EQ(state("takeStart"), "2.5");
    access().setStatusCode(3);
    for (const char* text : {"", "-1", "86400.5", "nan", "inf", "1e999", "2,5", "dos", "0x10", " 2"}) {
        {
            // A known message is put back before each case, so the refusal text must come from
            // that case. The inner block ends the lock early because message() takes the same
            // non-recursive mutex.
            const std::lock_guard<std::mutex> lock(access().stateMutex());
            access().setStatusMessage("resumen");
        }
        exporter->setState("takeStart", text);
        EXPECT_EQ(state("takeStart"), "2.5") << text;
        EXPECT_EQ(message(), kMessageTakeStartRefused) << text;
        EXPECT_EQ(access().statusCode(), 3) << text;
    }
    // The upper limit itself is valid, although 86400.5 is not.
    exporter->setState("takeStart", "86400");
    EXPECT_EQ(state("takeStart"), "86400");
    EXPECT_EQ(access().takeStartSeconds(), 86400.0);
}

// The three fields get values other than 0 first, so the test can see activate reset them:
// playhead, mix and the last publication seen.
TEST_F(PluginTest, ActivateRestartsThePreview)
{
    access().setPlayhead(1234.5);
    access().setPreviewMix(1.0f);
    access().setLastSeenPublication(7);
    exporter->activate();
    EXPECT_EQ(access().playhead(), 0.0);
    EXPECT_EQ(access().previewMix(), 0.0f);
    EXPECT_EQ(access().lastSeenPublication(), 0u);
    exporter->deactivate();
}

TEST_F(PluginTest, IoChangedSetsTheChannelCount)
{
    EXPECT_EQ(access().channelCount(), 2u);
    // A mono layout replaces the initial count of 2.
    plugin->ioChanged(1, 1);
    EXPECT_EQ(access().channelCount(), 1u);
}

TEST_F(CommandTest, DestructionFreesPublishedAndRetiredResults)
{
    // The counter covers the whole process, so it is compared with its starting value and not with
    // zero.
    const long before = PublishedResult::liveCount();
    access().setPublishedResult(new PublishedResult(EngineResult{}, 1));
    // Covers both places where a session can own results: the published slot and the list of those
    // already replaced.
    access().addRetiredResult(RetiredResult{new PublishedResult(EngineResult{}, 2), true});
    EXPECT_EQ(PublishedResult::liveCount(), before + 2);
    // Destroys the plug-in along with its exporter, so neither plugin nor access() may be used
    // after this line.
    exporter.reset();
    EXPECT_EQ(PublishedResult::liveCount(), before);
}

}  // namespace
}  // namespace orv
