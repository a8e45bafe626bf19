// The whole workflow through the built Vantrel-ORV.vst3, loaded the way a DAW
// loads it: import a take, analyse it, listen to the result, export it. The
// preview a host hears must be the corrected take that the export writes.
#include <sndfile.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/engine/yin.h"
#include "tests/support/dpf_state_chunk.h"
#include "tests/support/vst3_test_host.h"

namespace {

namespace fs = std::filesystem;
using orv::test::ParamChanges;
using orv::test::stateChunk;

constexpr double kRate = 48000.0;  // Hz, host and take
constexpr int32_t kBlock = 512;
constexpr double kTwoPi = 6.283185307179586;

// The built bundle, started for real-time processing, with the state keys it
// reports.
class Vst3Plugin {
public:
    // processMode: V3_REALTIME, or V3_OFFLINE for a bounce.
    explicit Vst3Plugin(int32_t processMode = V3_REALTIME)
    {
        ready = plugin_.created && plugin_.initialised && plugin_.start(kRate, kBlock, processMode);
    }

    bool setState(const std::string& chunk) { return plugin_.setState(chunk) == V3_OK; }

    // The value of one state key, or empty.
    std::string state(const std::string& key)
    {
        return orv::test::stateValue(plugin_.getState(), key).value_or(std::string());
    }

    // The whole state chunk, as a host saves it with a project.
    std::string chunk() { return plugin_.getState(); }

    // The status code that `info` reads back.
    int status()
    {
        std::istringstream info(state("info"));
        int code = -1;
        info >> code;
        return code;
    }

    bool process(std::vector<float> left, std::vector<float> right, std::vector<float>& outLeft,
                 std::vector<float>& outRight, ParamChanges& changes, orv::test::Vst3Transport* transport = nullptr)
    {
        return plugin_.process(std::move(left), std::move(right), outLeft, outRight, changes, transport) == V3_OK;
    }

    const std::string& error() const { return plugin_.error; }

    bool ready = false;

private:
    orv::test::Vst3Instance plugin_;
};

bool waitForStatus(Vst3Plugin& plugin, int code)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (plugin.status() != code) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Writes interleaved stereo at kRate as 24-bit PCM with libsndfile.
bool writeWav24(const std::string& path, const std::vector<float>& interleaved)
{
    SF_INFO info{};
    info.samplerate = static_cast<int>(kRate);
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr)
        return false;
    sf_writef_float(file, interleaved.data(), static_cast<sf_count_t>(interleaved.size() / 2));
    sf_close(file);
    return true;
}

// A sung-like take: 220 Hz with harmonics and a slow vibrato, the same in
// both channels, as 24-bit PCM written by libsndfile.
std::vector<float> writeTake(const std::string& path, size_t frames)
{
    std::vector<float> interleaved(2 * frames);
    double phase = 0.0;
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / kRate;
        phase += kTwoPi * 220.0 * std::pow(2.0, 0.3 / 12.0 * std::sin(kTwoPi * 5.0 * t)) / kRate;
        double x = 0.0;
        for (int h = 1; h <= 8; ++h)
            x += std::sin(h * phase) / h;
        interleaved[2 * i] = interleaved[2 * i + 1] = static_cast<float>(0.25 * x);
    }
    return writeWav24(path, interleaved) ? interleaved : std::vector<float>{};
}

// The numbers of `info`: status, progress, position, duration, dirty, play.
std::vector<double> infoNumbers(Vst3Plugin& plugin)
{
    std::istringstream info(plugin.state("info"));
    std::vector<double> numbers(6, -1.0);
    for (double& n : numbers)
        info >> n;
    return numbers;
}

// Processes one block of a 500 Hz input starting at host frame `done`.
struct Block {
    std::vector<float> input, left, right;
};
Block processBlock(Vst3Plugin& plugin, ParamChanges& changes, size_t done)
{
    Block b;
    b.input.resize(kBlock);
    for (int32_t t = 0; t < kBlock; ++t)
        b.input[static_cast<size_t>(t)] = static_cast<float>(
            0.3 * std::sin(kTwoPi * 500.0 * static_cast<double>(done + static_cast<size_t>(t)) / kRate));
    EXPECT_TRUE(plugin.process(b.input, b.input, b.left, b.right, changes));
    return b;
}

TEST(Vst3EndToEnd, ImportAnalyseListenAndExportThroughTheBuiltBundle)
{
    const fs::path folder = fs::temp_directory_path() / ("orv-vst3-e2e-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    const std::string takePath = (folder / "toma.wav").string();
    const std::string exportPath = (folder / "toma-corregida.wav").string();
    constexpr size_t kFrames = 48000;  // 1 s
    ASSERT_FALSE(writeTake(takePath, kFrames).empty());

    {
        Vst3Plugin plugin;
        ASSERT_TRUE(plugin.ready) << plugin.error();

        // Default settings: pitch correction and cleaning both on.
        ASSERT_TRUE(plugin.setState(stateChunk({{"source", takePath}, {"generate", "1"}}, {})));
        ASSERT_TRUE(waitForStatus(plugin, 3)) << plugin.state("info");
        ASSERT_FALSE(plugin.state("plot").empty());

        ASSERT_TRUE(plugin.setState(stateChunk({}, {{"play", "1"}})));
        std::vector<float> heardLeft, heardRight, inputLeft;
        ParamChanges changes;
        for (size_t done = 0; done < 30 * static_cast<size_t>(kBlock); done += kBlock) {
            const Block b = processBlock(plugin, changes, done);
            heardLeft.insert(heardLeft.end(), b.left.begin(), b.left.end());
            heardRight.insert(heardRight.end(), b.right.begin(), b.right.end());
            inputLeft.insert(inputLeft.end(), b.input.begin(), b.input.end());
        }

        // The host saw the result's length and the preview moving (normalised values).
        EXPECT_NEAR(changes.last(16), 1.0 / 360.0, 1e-6);
        EXPECT_NEAR(changes.last(15), 30.0 * kBlock / kRate, 1e-4);

        ASSERT_TRUE(plugin.setState(stateChunk({{"export", exportPath}}, {})));
        ASSERT_TRUE(waitForStatus(plugin, 5)) << plugin.state("info");

        SF_INFO info{};
        SNDFILE* file = sf_open(exportPath.c_str(), SFM_READ, &info);
        ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
        EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
        EXPECT_EQ(info.channels, 2);
        EXPECT_EQ(info.samplerate, 48000);
        ASSERT_EQ(info.frames, static_cast<sf_count_t>(kFrames));
        std::vector<float> exported(2 * kFrames);
        ASSERT_EQ(sf_readf_float(file, exported.data(), info.frames), info.frames);
        sf_close(file);

        // Past the 8 ms cross-fade (384 frames) and the 3 ms edge fade the
        // host hears the exported take sample for sample (24-bit rounding aside).
        double heardEnergy = 0.0, differenceFromInput = 0.0;
        for (size_t t = 400; t < heardLeft.size(); ++t) {
            ASSERT_NEAR(heardLeft[t], exported[2 * t], 2e-6) << "frame " << t;
            ASSERT_NEAR(heardRight[t], exported[2 * t + 1], 2e-6) << "frame " << t;
            heardEnergy += heardLeft[t] * heardLeft[t];
            differenceFromInput += std::fabs(heardLeft[t] - inputLeft[t]);
        }
        EXPECT_GT(heardEnergy / static_cast<double>(heardLeft.size() - 400), 1e-3);
        EXPECT_GT(differenceFromInput / static_cast<double>(heardLeft.size() - 400), 0.05);
    }
    fs::remove_all(folder);
}

TEST(Vst3EndToEnd, CompareSeekLoopAndBypassThroughTheBuiltBundle)
{
    const fs::path folder = fs::temp_directory_path() / ("orv-vst3-transport-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    const std::string takePath = (folder / "toma.wav").string();
    constexpr size_t kFrames = 48000;  // 1 s
    const std::vector<float> take = writeTake(takePath, kFrames);
    ASSERT_FALSE(take.empty());
    {
        Vst3Plugin plugin;
        ASSERT_TRUE(plugin.ready) << plugin.error();
        ASSERT_TRUE(plugin.setState(stateChunk({{"source", takePath}, {"generate", "1"}}, {})));
        ASSERT_TRUE(waitForStatus(plugin, 3)) << plugin.state("info");
        ParamChanges changes;
        size_t done = 0;
        const auto run = [&](int blocks) {
            Block last;
            for (int i = 0; i < blocks; ++i, done += kBlock)
                last = processBlock(plugin, changes, done);
            return last;
        };

        ASSERT_TRUE(plugin.setState(stateChunk({}, {{"play", "1"}})));
        run(4);

        // Compare: the original take, at its matched level, at the same position.
        ASSERT_TRUE(plugin.setState(stateChunk({}, {{"compare", "1"}})));
        run(1);
        const size_t first = 5 * static_cast<size_t>(kBlock);  // the preview runs frame for frame
        const Block compared = run(1);
        double cross = 0.0, power = 0.0;
        for (size_t t = 0; t < compared.left.size(); ++t) {
            cross += compared.left[t] * take[2 * (first + t)];
            power += take[2 * (first + t)] * take[2 * (first + t)];
        }
        const double level = cross / power;
        EXPECT_GT(level, 0.1);
        EXPECT_LT(level, 10.0);
        for (size_t t = 0; t < compared.left.size(); ++t)
            ASSERT_NEAR(compared.left[t], level * take[2 * (first + t)], 1e-4) << "frame " << t;
        ASSERT_TRUE(plugin.setState(stateChunk({}, {{"compare", "0"}})));

        // Seek to the middle: the next block starts at frame 0.5 x 47999.
        ASSERT_TRUE(plugin.setState(stateChunk({{"seek", "0.5"}}, {})));
        run(1);
        EXPECT_NEAR(infoNumbers(plugin)[2], (0.5f * 47999.0f + kBlock) * 100.0 / kFrames, 1e-3);

        // Loop: past the end the preview goes on from the start.
        ASSERT_TRUE(plugin.setState(stateChunk({{"seek", "0.99"}}, {{"loop", "1"}})));
        run(4);
        std::vector<double> info = infoNumbers(plugin);
        EXPECT_EQ(info[5], 1.0);
        EXPECT_LT(info[2], 10.0);

        // Without loop the end switches play off and the host hears of it.
        ASSERT_TRUE(plugin.setState(stateChunk({{"seek", "0.99"}}, {{"loop", "0"}})));
        run(2);
        info = infoNumbers(plugin);
        EXPECT_EQ(info[5], 0.0);
        EXPECT_EQ(info[2], 100.0);
        EXPECT_EQ(changes.last(9), 0.0);

        // Bypass: back to the host input, exactly, with play left on.
        ASSERT_TRUE(plugin.setState(stateChunk({}, {{"play", "1"}})));
        run(2);
        ASSERT_TRUE(plugin.setState(stateChunk({}, {{"bypass", "1"}})));
        run(1);
        const Block bypassed = run(1);
        EXPECT_EQ(bypassed.left, bypassed.input);
        EXPECT_EQ(bypassed.right, bypassed.input);
        EXPECT_EQ(infoNumbers(plugin)[5], 1.0);
    }
    fs::remove_all(folder);
}

TEST(Vst3EndToEnd, ASettingChangedWhileTheAnalysisWaitsForTheCaptureIsUsed)
{
    const fs::path folder = fs::temp_directory_path() / ("orv-vst3-capture-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
    constexpr size_t kFrames = 3 * 48000;  // the take the host plays, 3 s
    const std::vector<float> take = writeTake((folder / "toma.wav").string(), kFrames);
    ASSERT_FALSE(take.empty());
    {
        Vst3Plugin plugin;
        ASSERT_TRUE(plugin.ready) << plugin.error();
        ParamChanges changes;
        std::vector<float> left, right, outLeft, outRight;
        const auto play = [&](size_t first, size_t count) {
            left.resize(count);
            for (size_t t = 0; t < count; ++t)
                left[t] = take[2 * ((first + t) % kFrames)];
            right = left;
            return plugin.process(left, right, outLeft, outRight, changes);
        };

        ASSERT_TRUE(plugin.setState(stateChunk({{"capture", "1"}}, {})));
        size_t done = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (plugin.status() != 8 && std::chrono::steady_clock::now() < deadline) {
            ASSERT_TRUE(play(0, kBlock));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(plugin.status(), 8) << plugin.state("info");
        // Paced well within what the ring covers between two worker drains.
        for (; done < kFrames; done += kBlock) {
            ASSERT_TRUE(play(done, static_cast<size_t>(kBlock)));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(plugin.setState(stateChunk({{"generate", "1"}}, {})));
        ASSERT_TRUE(plugin.setState(stateChunk({}, {{"tune", "0"}})));
        ASSERT_TRUE(plugin.setState(stateChunk({{"capture", "1"}}, {})));
        ASSERT_TRUE(waitForStatus(plugin, 3)) << plugin.state("info");

        // Made with Afinacion at 0: nothing was asked of the 30-cent vibrato,
        // and the result is shown as current.
        const std::vector<double> info = infoNumbers(plugin);
        EXPECT_EQ(info[4], 0.0);
        EXPECT_NE(plugin.state("info").find("Ajuste solicitado maximo: 0 cents."), std::string::npos)
            << plugin.state("info");
        EXPECT_EQ(fs::path(plugin.state("source")).parent_path(), folder / "data" / "Vantrel");
    }
    unsetenv("XDG_DATA_HOME");
    fs::remove_all(folder);
}

// Two sung notes, 0.7 s each: La3 (220 Hz) then Si3 (246.94 Hz), joined by a
// 40 ms glide, each with a 5 Hz vibrato of +-25 cents, written by libsndfile.
bool writeTwoNotes(const std::string& path, size_t frames)
{
    std::vector<float> interleaved(2 * frames);
    double phase = 0.0;
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double step = std::clamp((t - 0.68) / 0.04, 0.0, 1.0);
        const double note = 57.0 + 2.0 * step + 0.25 * std::sin(kTwoPi * 5.0 * t);
        phase += kTwoPi * 440.0 * std::pow(2.0, (note - 69.0) / 12.0) / kRate;
        double x = 0.0;
        for (int h = 1; h <= 8; ++h)
            x += std::sin(h * phase) / h;
        interleaved[2 * i] = interleaved[2 * i + 1] = static_cast<float>(0.25 * x);
    }
    return writeWav24(path, interleaved);
}

// The median note (fractional MIDI) that YIN hears in the left channel of
// the WAV at path between from and to (s); -1 when the file cannot be read.
double heardNote(const std::string& path, double from, double to)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr)
        return -1.0;
    std::vector<float> interleaved(static_cast<size_t>(info.frames * info.channels));
    sf_readf_float(file, interleaved.data(), info.frames);
    sf_close(file);
    std::vector<double> left(static_cast<size_t>(info.frames));
    for (size_t i = 0; i < left.size(); ++i)
        left[i] = interleaved[static_cast<size_t>(info.channels) * i];
    const std::vector<double> f0 =
        orv::yinTrack(left, info.samplerate, left.size() * orv::kFramesPerSecond / static_cast<size_t>(info.samplerate));
    std::vector<double> notes;
    for (size_t k = static_cast<size_t>(from * orv::kFramesPerSecond); k < static_cast<size_t>(to * orv::kFramesPerSecond) && k < f0.size(); ++k)
        if (f0[k] > 0.0)
            notes.push_back(69.0 + 12.0 * std::log2(f0[k] / 440.0));
    if (notes.empty())
        return -1.0;
    std::nth_element(notes.begin(), notes.begin() + static_cast<std::ptrdiff_t>(notes.size() / 2), notes.end());
    return notes[notes.size() / 2];
}

TEST(Vst3EndToEnd, NoteEditsFromTheStateReachTheExportAndStayWithTheProject)
{
    const fs::path folder = fs::temp_directory_path() / ("orv-vst3-edits-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    const std::string takePath = (folder / "toma.wav").string();
    const std::string exportPath = (folder / "toma-editada.wav").string();
    ASSERT_TRUE(writeTwoNotes(takePath, static_cast<size_t>(1.4 * kRate)));
    // The second note up a fourth (Re4), then a sixth (Mi4); the first note is left to the key.
    // Written as the plug-in writes them back, so the saved value reads equal.
    const std::string toRe = "{\"notes\": [\n  {\"start\": 0.75, \"end\": 1.35, \"target\": 62}\n]}\n";
    const std::string toMi = "{\"notes\": [\n  {\"start\": 0.75, \"end\": 1.35, \"target\": 64}\n]}\n";
    // Measured away from the notes' edges and the glide between them.
    constexpr double kTolerance = 0.1;  // semitones

    std::string project;
    {
        Vst3Plugin plugin;
        ASSERT_TRUE(plugin.ready) << plugin.error();

        // Edits restored before the analysis are part of it.
        ASSERT_TRUE(plugin.setState(stateChunk({{"source", takePath}, {"noteEdits", toRe}, {"generate", "1"}}, {})));
        ASSERT_TRUE(waitForStatus(plugin, 3)) << plugin.state("info");
        ASSERT_TRUE(plugin.setState(stateChunk({{"export", exportPath}}, {})));
        ASSERT_TRUE(waitForStatus(plugin, 5)) << plugin.state("info");
        EXPECT_NEAR(heardNote(exportPath, 0.2, 0.5), 57.0, kTolerance);
        EXPECT_NEAR(heardNote(exportPath, 0.9, 1.2), 62.0, kTolerance);

        // An edit of the analysed take is rendered without a new analysis;
        // an export asked right after it waits for it.
        fs::remove(exportPath);
        ASSERT_TRUE(plugin.setState(stateChunk({{"noteEdits", toMi}}, {})));
        ASSERT_TRUE(plugin.setState(stateChunk({{"export", exportPath}}, {})));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!fs::exists(exportPath) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(waitForStatus(plugin, 5)) << plugin.state("info");
        EXPECT_EQ(infoNumbers(plugin)[4], 0.0);
        EXPECT_NEAR(heardNote(exportPath, 0.2, 0.5), 57.0, kTolerance);
        EXPECT_NEAR(heardNote(exportPath, 0.9, 1.2), 64.0, kTolerance);

        project = plugin.chunk();
        EXPECT_EQ(orv::test::stateValue(project, "noteEdits").value_or(""), toMi);
    }

    // The project restored into a new instance keeps its take and its edits.
    Vst3Plugin restored;
    ASSERT_TRUE(restored.ready) << restored.error();
    ASSERT_TRUE(restored.setState(project));
    EXPECT_EQ(restored.state("noteEdits"), toMi);
    EXPECT_EQ(restored.state("source"), takePath);
    fs::remove_all(folder);
}

// In sync with the host: the take's place on the timeline.

constexpr int64_t kTwoSeconds = 96000;  // timeline samples at kRate

// The track's own signal at timeline sample n: a 500 Hz tone, unlike the voice.
float trackSample(int64_t n)
{
    return static_cast<float>(0.3 * std::sin(kTwoPi * 500.0 * static_cast<double>(n) / kRate));
}

// What the host heard in a stretch of blocks, sample by sample, with the
// timeline position of each.
struct Heard {
    std::vector<int64_t> frame;
    std::vector<float> input, left, right;
};

// Plays `blocks` blocks of the track under transport.
Heard playTrack(Vst3Plugin& plugin, orv::test::Vst3Transport& transport, int blocks)
{
    Heard heard;
    ParamChanges changes;
    std::vector<float> in(kBlock), left, right;
    for (int b = 0; b < blocks; ++b) {
        const int64_t first = transport.nextBlockStart();
        for (int32_t t = 0; t < kBlock; ++t)
            in[static_cast<size_t>(t)] = trackSample(first + t);
        EXPECT_TRUE(plugin.process(in, in, left, right, changes, &transport));
        for (int32_t t = 0; t < kBlock; ++t) {
            heard.frame.push_back(first + t);
            heard.input.push_back(in[static_cast<size_t>(t)]);
            heard.left.push_back(left[static_cast<size_t>(t)]);
            heard.right.push_back(right[static_cast<size_t>(t)]);
        }
    }
    return heard;
}

// The host hears the track, exactly, outside the take; inside it, away from
// the 3 ms edge cross-fades (144 samples), the exported file's samples (24-bit
// rounding aside). The first `settled` samples carry the start's 8 ms fade.
void expectInPlace(const Heard& heard, const std::vector<float>& exported, int64_t takeStart, size_t settled)
{
    const auto frames = static_cast<int64_t>(exported.size() / 2);
    size_t inside = 0, outside = 0;
    for (size_t k = settled; k < heard.frame.size(); ++k) {
        const int64_t i = heard.frame[k] - takeStart;
        if (i < 0 || i >= frames) {
            ASSERT_EQ(heard.left[k], heard.input[k]) << "timeline sample " << heard.frame[k];
            ASSERT_EQ(heard.right[k], heard.input[k]) << "timeline sample " << heard.frame[k];
            ++outside;
        } else if (i >= 144 && i < frames - 145) {
            ASSERT_NEAR(heard.left[k], exported[2 * static_cast<size_t>(i)], 2e-6) << "timeline sample " << heard.frame[k];
            ASSERT_NEAR(heard.right[k], exported[2 * static_cast<size_t>(i) + 1], 2e-6)
                << "timeline sample " << heard.frame[k];
            ++inside;
        }
    }
    EXPECT_GT(inside, 0u);
    EXPECT_GT(outside + inside, (heard.frame.size() - settled) / 2);
}

std::vector<float> readWav(const std::string& path, int64_t* timeReference)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr)
        return {};
    std::vector<float> samples(static_cast<size_t>(info.frames * info.channels));
    sf_readf_float(file, samples.data(), info.frames);
    SF_BROADCAST_INFO broadcast{};
    *timeReference = sf_command(file, SFC_GET_BROADCAST_INFO, &broadcast, sizeof broadcast) == SF_TRUE
                         ? static_cast<int64_t>(broadcast.time_reference_low) |
                               (static_cast<int64_t>(broadcast.time_reference_high) << 32)
                         : -1;
    sf_close(file);
    return samples;
}

TEST(Vst3EndToEnd, ATakeCapturedAtTwoSecondsPlaysThereWithTheHostAsTheExportWritesIt)
{
    const fs::path folder = fs::temp_directory_path() / ("orv-vst3-sync-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
    const std::string exportPath = (folder / "toma-corregida.wav").string();
    constexpr size_t kVoiceFrames = 72000;  // 1.5 s, sung from timeline 2.0 s
    const std::vector<float> voice = writeTake((folder / "voz.wav").string(), kVoiceFrames);
    ASSERT_FALSE(voice.empty());
    constexpr int64_t kFrom = kTwoSeconds - 94 * kBlock;  // about 1.0 s
    constexpr int kToFourSeconds = 282;                   // blocks from kFrom past 4.0 s

    std::string project;
    std::vector<float> exported;
    Heard realTime;
    {
        Vst3Plugin plugin;
        ASSERT_TRUE(plugin.ready) << plugin.error();
        ParamChanges changes;
        std::vector<float> in(kBlock, 0.0f), left, right;

        // The song plays from about 1 s; at 2.0 s the user presses CAPTURAR
        // and the voice track sings.
        orv::test::Vst3Transport transport;
        transport.playing = true;
        transport.position = kFrom;
        while (transport.position < kTwoSeconds)
            ASSERT_TRUE(plugin.process(in, in, left, right, changes, &transport));
        ASSERT_TRUE(plugin.setState(stateChunk({{"capture", "1"}}, {})));
        ASSERT_TRUE(waitForStatus(plugin, 8)) << plugin.state("info");
        for (size_t done = 0; done < kVoiceFrames; done += kBlock) {
            for (size_t t = 0; t < static_cast<size_t>(kBlock); ++t)
                in[t] = done + t < kVoiceFrames ? voice[2 * (done + t)] : 0.0f;
            ASSERT_TRUE(plugin.process(in, in, left, right, changes, &transport));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(plugin.setState(stateChunk({{"capture", "1"}}, {})));
        ASSERT_TRUE(waitForStatus(plugin, 1)) << plugin.state("info");
        EXPECT_NEAR(std::stod(plugin.state("takeStart")), 2.0, static_cast<double>(kBlock) / kRate);
        const auto takeStart = static_cast<int64_t>(std::llround(std::stod(plugin.state("takeStart")) * kRate));

        ASSERT_TRUE(plugin.setState(stateChunk({{"generate", "1"}}, {})));
        ASSERT_TRUE(waitForStatus(plugin, 3)) << plugin.state("info");
        ASSERT_TRUE(plugin.setState(stateChunk({{"export", exportPath}}, {})));
        ASSERT_TRUE(waitForStatus(plugin, 5)) << plugin.state("info");
        int64_t timeReference = -1;
        exported = readWav(exportPath, &timeReference);
        ASSERT_FALSE(exported.empty());
        EXPECT_EQ(timeReference, takeStart);

        // ESCUCHAR, and the song from about 1 s to past 4 s: the track, the
        // take from 2.0 s, the track again after it.
        ASSERT_TRUE(plugin.setState(stateChunk({}, {{"play", "1"}})));
        transport.position = kFrom;
        realTime = playTrack(plugin, transport, kToFourSeconds);
        expectInPlace(realTime, exported, takeStart, 0);
        EXPECT_EQ(infoNumbers(plugin)[5], 1.0);

        // Started mid-take, a locate forward, then a loop back before the take.
        transport.position = 120000;
        transport.jumps = {{120000 + 5 * kBlock, 150000}, {150000 + 10 * kBlock, 90000}};
        expectInPlace(playTrack(plugin, transport, 40), exported, takeStart, 384);
        project = plugin.chunk();
    }

    // The project reopened and bounced offline, as fast as the blocks come:
    // the same samples.
    Vst3Plugin bounce(V3_OFFLINE);
    ASSERT_TRUE(bounce.ready) << bounce.error();
    ASSERT_TRUE(bounce.setState(project));
    ASSERT_TRUE(bounce.setState(stateChunk({{"generate", "1"}}, {})));
    ASSERT_TRUE(waitForStatus(bounce, 3)) << bounce.state("info");
    ASSERT_TRUE(bounce.setState(stateChunk({}, {{"play", "1"}})));
    orv::test::Vst3Transport transport;
    transport.playing = true;
    transport.position = kFrom;
    const Heard offline = playTrack(bounce, transport, kToFourSeconds);
    EXPECT_EQ(offline.left, realTime.left);
    EXPECT_EQ(offline.right, realTime.right);
    unsetenv("XDG_DATA_HOME");
    fs::remove_all(folder);
}

TEST(Vst3EndToEnd, ADamagedTimeReferenceAndABadTakeStartAreSaidOnTheStatusLine)
{
    const fs::path folder = fs::temp_directory_path() / ("orv-vst3-bext-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    const std::string takePath = (folder / "toma.wav").string();
    ASSERT_FALSE(writeTake(takePath, 24000).empty());
    // A bext chunk after the audio, cut before its time reference.
    std::string bytes;
    {
        std::ifstream in(takePath, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    bytes += std::string("bext") + std::string("\x64\0\0\0", 4) + std::string(100, '\0');
    const auto riff = static_cast<uint32_t>(bytes.size() - 8);
    for (int b = 0; b < 4; ++b)
        bytes[static_cast<size_t>(4 + b)] = static_cast<char>((riff >> (8 * b)) & 0xFF);
    std::ofstream(takePath, std::ios::binary) << bytes;

    Vst3Plugin plugin;
    ASSERT_TRUE(plugin.ready) << plugin.error();
    ASSERT_TRUE(plugin.setState(stateChunk({{"takeStart", "4.5"}, {"import", takePath}}, {})));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (plugin.state("info").find("Referencia de tiempo ignorada") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_NE(plugin.state("info").find("Referencia de tiempo ignorada: bloque BWF danado o fuera de 24 h."),
              std::string::npos)
        << plugin.state("info");
    EXPECT_EQ(plugin.state("source"), takePath);
    EXPECT_EQ(plugin.state("takeStart"), "4.5");

    ASSERT_TRUE(plugin.setState(stateChunk({{"takeStart", "-2"}}, {})));
    EXPECT_NE(plugin.state("info").find("Inicio de toma no valido"), std::string::npos) << plugin.state("info");
    EXPECT_EQ(plugin.state("takeStart"), "4.5");
    fs::remove_all(folder);
}

}  // namespace
