// Where the take sits on the host's timeline: the start an import reads from
// the file's bext chunk, a project restore that keeps the saved start in any
// key order, a capture placed where the transport played its first sample,
// and an export that carries the start in its own bext chunk (read back by
// libsndfile).
#include <sndfile.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "audio_files/wav_read.h"
#include "plugin/state_text.h"
#include "tests/audio_files/wav_fixtures.h"
#include "tests/plugin/session/session_test_support.h"

namespace orv::test {
namespace {

// Waits up to 20 s for predicate, polling.
bool eventually(const std::function<bool()>& predicate)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A result of frames frames at rate (Hz), its corrected and original audio a tone.
EngineResult toneResult(uint32_t rate, size_t frames)
{
    EngineResult result;
    result.correctedAudio.sampleRate = rate;
    result.correctedAudio.samples.resize(2 * frames);
    for (size_t i = 0; i < 2 * frames; ++i)
        result.correctedAudio.samples[i] = toneSample(i / 2, rate);
    result.originalAudio = result.correctedAudio;
    result.summary = "resultado de prueba";
    return result;
}

// A 0.5 s take at 44100 Hz holding these chunks before its data.
std::vector<uint8_t> takeWith(std::vector<Chunk> chunks)
{
    WavSpec spec;
    spec.frames = 22050;
    spec.chunks = std::move(chunks);
    return makeWav(spec);
}

struct ImportCase {
    const char* name;
    std::vector<uint8_t> file;
    const char* takeStart;  // after the import; the start before it is "3"
    const char* message;
};

void PrintTo(const ImportCase& c, std::ostream* os)
{
    *os << c.name;
}

class ImportedTimeReference : public SessionTest, public ::testing::WithParamInterface<ImportCase> {};

TEST_P(ImportedTimeReference, IsTheTakesStartOrIsIgnoredAndSaidSo)
{
    const ImportCase& c = GetParam();
    const std::string path = (folder_ / "toma.wav").string();
    writeFile(path, c.file);
    session().setState("takeStart", "3");

    session().setState("import", path.c_str());

    ASSERT_TRUE(eventually([&] {
        const std::lock_guard<std::mutex> lock(access().stateMutex());
        return access().takeStartRevision() > 2 || access().statusMessage() == kTimeReferenceIgnoredMessage;
    })) << c.name;
    EXPECT_EQ(session().getState("takeStart"), c.takeStart);
    EXPECT_EQ(message(), c.message);
    EXPECT_EQ(status(), static_cast<int32_t>(PluginStatus::SourceReady));
    EXPECT_EQ(session().getState("source"), path);
}

INSTANTIATE_TEST_SUITE_P(
    Files, ImportedTimeReference,
    ::testing::Values(
        ImportCase{"bext_at_12_5_s", takeWith({{"bext", bextBody(551250), false}}), "12.5", kMessageSourceImported},
        ImportCase{"bext_at_midnight", takeWith({{"bext", bextBody(0), false}}), "0", kMessageSourceImported},
        ImportCase{"no_bext", takeWith({}), "0", kMessageSourceImported},
        ImportCase{"not_a_wav", std::vector<uint8_t>(64, 'x'), "0", kMessageSourceImported},
        ImportCase{"bext_short_of_its_version", takeWith({{"bext", bextBody(551250, 347), false}}), "3",
                   kTimeReferenceIgnoredMessage},
        ImportCase{"bext_past_a_day", takeWith({{"bext", bextBody(44100ull * 86400), false}}), "3",
                   kTimeReferenceIgnoredMessage}),
    [](const ::testing::TestParamInfo<ImportCase>& param) { return std::string(param.param.name); });

TEST_F(SessionTest, ARestoredStartStaysWhateverOrderTheHostRestoresTheKeysIn)
{
    const std::string path = (folder_ / "toma.wav").string();
    writeFile(path, takeWith({{"bext", bextBody(551250), false}}));
    const std::vector<std::pair<const char*, const char*>> project{{"source", path.c_str()}, {"takeStart", "7"}};
    {
        const std::lock_guard<std::mutex> lock(standIns_.mutex);
        standIns_.canned = toneResult(44100, 22050);
    }
    for (bool startFirst : {false, true}) {
        session_ = std::make_unique<Session>(host_);
        access().setAnalysisEngine(&standInAnalysis);
        for (size_t i = 0; i < project.size(); ++i) {
            const auto& [key, value] = project[startFirst ? project.size() - 1 - i : i];
            session().setState(key, value);
        }
        // The worker takes an import's time reference before an analysis, so
        // once the analysis is done anything the restore asked of it is too.
        session().setState("generate", "1");
        ASSERT_TRUE(waitStatus(PluginStatus::ResultReady)) << message();
        EXPECT_EQ(session().getState("takeStart"), "7") << startFirst;
    }
    // The same file imported by the user places the take by its bext chunk.
    session().setState("import", path.c_str());
    ASSERT_TRUE(eventually([&] { return session().getState("takeStart") == "12.5"; }));
}

// One stretch of host blocks of 512 frames during a capture.
struct Stretch {
    bool reported;   // the host gives a time position
    bool playing;
    uint64_t frame;  // timeline position of the stretch's first block
    int blocks;
};

struct CaptureCase {
    const char* name;
    std::vector<Stretch> stretches;
    const char* takeStart;
    const char* message;
    bool keepsWhatCameBeforeThePlay;  // no block played: the whole recording is the take
};

void PrintTo(const CaptureCase& c, std::ostream* os)
{
    *os << c.name;
}

class CapturePlacement : public SessionTest, public ::testing::WithParamInterface<CaptureCase> {};

TEST_P(CapturePlacement, StartsTheTakeWhereTheTransportPlayedItsFirstSample)
{
    const CaptureCase& c = GetParam();
    ASSERT_TRUE(startCapture());
    const uint64_t before = access().capture().recordedFrames.load();

    std::vector<float> fed;       // left input of every block fed below
    size_t firstPlayed = 0;       // index in fed of the first frame the transport played
    bool played = false;
    std::vector<float> in(kSessionBlock), outL(kSessionBlock), outR(kSessionBlock);
    for (const Stretch& stretch : c.stretches) {
        for (int b = 0; b < stretch.blocks; ++b) {
            HostTime time;
            time.reported = stretch.reported;
            time.playing = stretch.playing;
            time.frame = stretch.frame + (stretch.playing ? static_cast<uint64_t>(b) * kSessionBlock : 0);
            if (stretch.playing && !played) {
                firstPlayed = fed.size();
                played = true;
            }
            for (float& x : in)
                x = toneSample(toneFrame_++, static_cast<uint32_t>(kSessionHostRate));
            fed.insert(fed.end(), in.begin(), in.end());
            const float* inputs[2] = {in.data(), in.data()};
            float* outputs[2] = {outL.data(), outR.data()};
            session().run(inputs, outputs, kSessionBlock, time);
        }
    }
    session().setState("capture", "1");
    ASSERT_TRUE(eventually([&] {
        runTone(1);
        return status() == static_cast<int32_t>(PluginStatus::SourceReady);
    })) << message();

    EXPECT_EQ(session().getState("takeStart"), c.takeStart);
    EXPECT_EQ(message(), c.message);
    const StereoAudio saved = loadWavTake(session().getState("source"));
    // Recorded while waiting for the worker: silence, and part of the take only
    // when no block played.
    const size_t kept = c.keepsWhatCameBeforeThePlay ? before + fed.size() : fed.size() - firstPlayed;
    ASSERT_EQ(saved.frameCount(), kept);
    const size_t offset = c.keepsWhatCameBeforeThePlay ? before : 0;
    const size_t from = c.keepsWhatCameBeforeThePlay ? 0 : firstPlayed;
    for (size_t i = 0; i + from < fed.size(); ++i)
        ASSERT_NEAR(saved.samples[2 * (offset + i)], fed[from + i], 1.5 / 8388607.0) << "frame " << i;
}

constexpr uint64_t kTwoSeconds = 96000;  // host frames at 48000 Hz

INSTANTIATE_TEST_SUITE_P(
    Transports, CapturePlacement,
    ::testing::Values(
        CaptureCase{"played_from_2_s", {{true, true, kTwoSeconds, 12}}, "2", kMessageCaptureSaved, false},
        CaptureCase{"stopped_then_played_from_2_s",
                    {{true, false, kTwoSeconds, 4}, {true, true, kTwoSeconds, 12}},
                    "2",
                    kMessageCaptureSaved,
                    false},
        CaptureCase{"looped_back_during_it",
                    {{true, true, kTwoSeconds, 8}, {true, true, kTwoSeconds, 4}},
                    "2",
                    kMessageCaptureNotOnePass,
                    false},
        CaptureCase{"paused_and_resumed_where_it_stopped",
                    {{true, true, kTwoSeconds, 6}, {true, false, kTwoSeconds + 6 * 512, 2},
                     {true, true, kTwoSeconds + 6 * 512, 6}},
                    "2",
                    kMessageCaptureNotOnePass,
                    false},
        CaptureCase{"no_position_from_the_host", {{false, false, 0, 12}}, "0", kMessageCaptureSaved, true},
        CaptureCase{"stopped_all_along", {{true, false, kTwoSeconds, 12}}, "0", kMessageCaptureSaved, true}),
    [](const ::testing::TestParamInfo<CaptureCase>& param) { return std::string(param.param.name); });

// The time reference libsndfile reads in the export's bext chunk, in samples;
// -1 when the file has none.
int64_t exportedTimeReference(const std::string& path)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr)
        return -1;
    SF_BROADCAST_INFO broadcast{};
    const bool found = sf_command(file, SFC_GET_BROADCAST_INFO, &broadcast, sizeof broadcast) == SF_TRUE;
    sf_close(file);
    if (!found)
        return -1;
    return static_cast<int64_t>(broadcast.time_reference_low) |
           (static_cast<int64_t>(broadcast.time_reference_high) << 32);
}

TEST_F(SessionTest, AnExportCarriesTheTakesStartInSamplesOfItsOwnRate)
{
    struct Case {
        uint32_t rate;
        const char* takeStart;
        int64_t samples;
    } cases[] = {{44100, "2.5", 110250}, {48000, "1.00001", 48000}, {48000, "3600.25", 172812000}, {16000, "0", 0}};
    for (const Case& c : cases) {
        ASSERT_TRUE(publish(toneResult(c.rate, c.rate / 2)));
        session().setState("takeStart", c.takeStart);
        const std::string target = (folder_ / ("corregida-" + std::to_string(c.rate) + ".wav")).string();
        session().setState("export", target.c_str());
        ASSERT_TRUE(waitStatus(PluginStatus::Exported)) << message();
        EXPECT_EQ(exportedTimeReference(target), c.samples) << c.takeStart;
    }
}

}  // namespace
}  // namespace orv::test
