/*
 * Exercises the capture path from audio block to saved WAV by playing both roles itself: helper
 * calls act as the audio callback that fills the ring, and drainCapture acts as the consumer that
 * moves samples into captureAudio. The usual order is start, produce, stop, drain, check
 * captureReadyToSave, then save. The counters in CaptureState count samples, not frames, so a
 * stereo frame advances them by two. A known numeric sequence makes a lost, repeated or swapped
 * sample show up as a wrong value. The last tests cover folder creation and how the folder is
 * chosen from the environment.
 */
#include <pwd.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "audio_files/capture.h"
#include "audio_files/wav_read.h"
#include "wav_fixtures.h"

namespace orv {
namespace {

using test::TempDir;

// The user-visible texts are compared word for word with what the save throws, so changing a
// message in the code under test means changing it here too.
const char* const kOverflow = "Captura interrumpida: no se guardo audio incompleto. Importa un WAV.";
const char* const kTooShort = "Captura muy corta. Reproduce primero la voz en el DAW.";
const char* const kFolder = "No se pudo escribir el WAV en esa carpeta.";

// Value of frame f on channel c of the known sequence; exact in float.
float sequenceValue(uint64_t f, int c) {
    // The remainder stays below 2^20 = 1048576, so v is a multiple of 2^-20 in [0, 1) and fits the
    // 24-bit significand of a float. That is why the tests can compare with ==. Frame 1000003
    // repeats the value of frame 0.
    const float v = static_cast<float>(f % 1000003) / 1048576.0f;
    // The right channel is at most -0.25 while the left is at least 0, so swapped channels can't
    // match by accident.
    return c == 0 ? v : -v - 0.25f;
}

// The rate has to be stored before startCapture runs, because the recording takes its sample rate
// from it.
std::unique_ptr<CaptureState> startedCapture(double hostRate) {
    auto capture = std::make_unique<CaptureState>();
    capture->captureHostRate.store(hostRate);
    capture->captureStartRequested.store(true);
    startCapture(*capture);
    return capture;
}

// Feeds frames [first, first + count) of the sequence as one stereo block.
void produceSequence(CaptureState& capture, uint64_t first, uint32_t count) {
    // Planar buffers, one per channel, as a host delivers them; the ring and captureAudio hold the
    // samples interleaved.
    std::vector<float> left(count), right(count);
    for (uint32_t t = 0; t < count; ++t) {
        left[t] = sequenceValue(first + t, 0);
        right[t] = sequenceValue(first + t, 1);
    }
    const float* inputs[2] = {left.data(), right.data()};
    produceCapture(capture, inputs, 2, count);
}

// Clears capturing before it announces the stop, so a thread that sees the pending stop also sees
// that recording has ended.
void stop(CaptureState& capture) {
    capture.capturing.store(false);
    capture.captureStopPending.store(true);
}

// Runs the two save steps and turns the result into text: an empty string on success, otherwise
// the exception's message. The path is set only on success. Exceptions other than runtime_error
// pass through and fail the test.
std::string saveOutcome(CaptureState& capture, const std::string& folder, std::string* path = nullptr) {
    try {
        const StereoAudio recording = takeStoppedRecording(capture);
        const std::string written = writeCaptureFile(recording, folder, writeStereoWav);
        if (path != nullptr) *path = written;
        return "";
    } catch (const std::runtime_error& e) {
        return e.what();
    }
}

TEST(CaptureRing, ProducerAndConsumerThreadsMoveEverySampleInOrder) {
    auto capture = startedCapture(48000.0);
    // Start near the top of the counters so that they wrap during the run.
    capture->ringWrite.store(std::numeric_limits<int32_t>::max() - 20001);
    // Both counters start equal, which means an empty ring, and at the even value 2147463646. The
    // signed maximum is crossed after about 10000 of the 2000000 frames, so nearly the whole run
    // depends on wrapping arithmetic.
    capture->ringRead.store(std::numeric_limits<int32_t>::max() - 20001);
    constexpr uint64_t kFrames = 2000000;
    std::atomic<bool> producerDone{false};

    std::thread producer([&] {
        std::mt19937 random(5);
        std::uniform_int_distribution<uint32_t> blockSize(1, 1024);
        for (uint64_t f = 0; f < kFrames;) {
            // The last block is cut to the frames that remain, so the total is exactly kFrames.
            const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(blockSize(random), kFrames - f));
            // Like a host that waits for room; the ring itself never blocks.
            while (static_cast<uint32_t>(capture->ringWrite.load()) -
                           static_cast<uint32_t>(capture->ringRead.load()) + 2 * n >
                   kCaptureRingMaxUnread)
                std::this_thread::yield();
            produceSequence(*capture, f, n);
            f += n;
        }
        producerDone.store(true);
    });
    // The flag is read before the counters. It is set after the final block, so once it reads true
    // the ring can't grow, and equal counters then mean that everything was drained.
    while (!producerDone.load() || capture->ringRead.load() != capture->ringWrite.load()) {
        drainCapture(*capture);
        std::this_thread::yield();
    }
    producer.join();

    EXPECT_FALSE(capture->captureOverflow.load());
    const std::vector<float>& got = capture->captureAudio.samples;
    ASSERT_EQ(got.size(), 2 * kFrames);
    for (uint64_t f = 0; f < kFrames; ++f) {
        ASSERT_EQ(got[2 * f], sequenceValue(f, 0)) << "frame " << f;
        ASSERT_EQ(got[2 * f + 1], sequenceValue(f, 1)) << "frame " << f;
    }
}

TEST(CaptureRing, FullRingSetsOverflowAndTheSaveRefuses) {
    TempDir dir;
    auto capture = startedCapture(48000.0);
    produceSequence(*capture, 0, 65535);  // exactly the ring's capacity
    EXPECT_FALSE(capture->captureOverflow.load());
    EXPECT_EQ(capture->ringWrite.load(), 131070);
    // The block would need 20 more samples in a full ring. It is dropped whole, so the write
    // counter stays at 2 × 65535 = 131070.
    produceSequence(*capture, 65535, 10);
    EXPECT_TRUE(capture->captureOverflow.load());
    EXPECT_EQ(capture->ringWrite.load(), 131070);

    stop(*capture);
    drainCapture(*capture);
    ASSERT_TRUE(captureReadyToSave(*capture));
    EXPECT_EQ(saveOutcome(*capture, dir.path()), kOverflow);
    EXPECT_TRUE(dir.entries().empty());
    EXPECT_TRUE(capture->captureStopPending.load());  // the worker ends the stop once it shows the outcome
    // A refused save still takes the samples out of the state, so the broken recording can't be
    // saved by a second attempt.
    EXPECT_TRUE(capture->captureAudio.samples.empty());
}

TEST(CaptureRing, TenthOfASecondIsTheShortestSavedCapture) {
    TempDir dir;
    {
        auto capture = startedCapture(48000.0);
        // The minimum at 48000 Hz is 48000 / 10 = 4800 frames, so this is one frame short.
        produceSequence(*capture, 0, 4799);
        stop(*capture);
        drainCapture(*capture);
        ASSERT_TRUE(captureReadyToSave(*capture));
        EXPECT_EQ(saveOutcome(*capture, dir.path()), kTooShort);
        EXPECT_TRUE(dir.entries().empty());
    }
    auto capture = startedCapture(48000.9);  // the rate is truncated to whole Hz
    produceSequence(*capture, 0, 4800);
    stop(*capture);
    drainCapture(*capture);
    ASSERT_TRUE(captureReadyToSave(*capture));
    std::string path;
    ASSERT_EQ(saveOutcome(*capture, dir.path(), &path), "");
    // Searching backwards from position 0 can only match at the start, which makes this a prefix
    // test.
    EXPECT_EQ(path.rfind(dir.path() + "/ORV-captura-", 0), 0u) << path;
    EXPECT_EQ(path.substr(path.size() - 4), ".wav");
    EXPECT_TRUE(capture->captureAudio.samples.empty());
    EXPECT_EQ(capture->captureAudio.samples.capacity(), 0u);  // the recording left with the file
    EXPECT_EQ(capture->captureAudio.sampleRate, 48000u);
    EXPECT_TRUE(capture->captureStopPending.load());

    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    EXPECT_EQ(info.samplerate, 48000);
    EXPECT_EQ(info.channels, 2);
    ASSERT_EQ(info.frames, 4800);
    std::vector<double> read(9600);
    ASSERT_EQ(sf_readf_double(file, read.data(), 4800), 4800);
    sf_close(file);
    for (uint64_t f = 0; f < 4800; ++f) {
        // The tolerance is one 24-bit step, which allows for rounding and for a scale of either
        // 8388607 or 8388608.
        ASSERT_NEAR(read[2 * f], sequenceValue(f, 0), 1.0 / 8388607) << f;
        ASSERT_NEAR(read[2 * f + 1], sequenceValue(f, 1), 1.0 / 8388607) << f;
    }
}

TEST(CaptureRing, StopsByItselfAfter360SecondsWithExactlyThatMuch) {
    TempDir dir;
    constexpr uint32_t kRate = 16000;
    auto capture = startedCapture(kRate);
    uint64_t produced = 0;
    // The 400 second bound only keeps the test from hanging if the automatic stop fails. Draining
    // after each block keeps the ring from overflowing.
    while (capture->capturing.load() && produced < uint64_t{kRate} * 400) {
        produceSequence(*capture, produced, 4096);
        produced += 4096;
        drainCapture(*capture);
    }
    EXPECT_FALSE(capture->capturing.load());
    EXPECT_TRUE(capture->captureStopPending.load());
    // The limit is 5760000 frames, or 1406.25 blocks of 4096. The stop therefore falls inside
    // block 1407, with 5763072 frames produced, and the last 3072 of them must be cut off.
    EXPECT_LT(produced, uint64_t{kRate} * 361);
    ASSERT_EQ(capture->captureAudio.frameCount(), uint64_t{kRate} * 360);
    const uint64_t last = uint64_t{kRate} * 360 - 1;
    // Checking the right sample of the final frame shows that the cut kept the order and dropped
    // the tail rather than the beginning.
    EXPECT_EQ(capture->captureAudio.samples[2 * last + 1], sequenceValue(last, 1));

    // Blocks after the stop are not recorded.
    produceSequence(*capture, produced, 4096);
    drainCapture(*capture);
    ASSERT_TRUE(captureReadyToSave(*capture));
    std::string path;
    ASSERT_EQ(saveOutcome(*capture, dir.path(), &path), "");
    const StereoAudio saved = loadWavTake(path);
    EXPECT_EQ(saved.sampleRate, kRate);
    EXPECT_EQ(saved.frameCount(), uint64_t{kRate} * 360);
}

TEST(CaptureRing, MonoFillsBothChannelsAndNonFiniteBecomesZero) {
    auto capture = startedCapture(44100.0);
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float mono[4] = {0.5f, nan, -inf, -0.25f};
    const float* monoInputs[1] = {mono};
    produceCapture(*capture, monoInputs, 1, 4);
    const float left[2] = {inf, 0.125f}, right[2] = {0.75f, nan};
    const float* stereoInputs[2] = {left, right};
    produceCapture(*capture, stereoInputs, 2, 2);
    drainCapture(*capture);
    // NaN compares unequal even to itself, so a NaN that slipped through would fail this
    // comparison. The second block must follow directly after the first.
    EXPECT_EQ(capture->captureAudio.samples,
              (std::vector<float>{0.5f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f, -0.25f, -0.25f, 0.0f, 0.75f,
                                  0.125f, 0.0f}));
}

TEST(CaptureRing, NothingIsRecordedUnlessCapturing) {
    auto capture = std::make_unique<CaptureState>();
    produceSequence(*capture, 0, 100);
    EXPECT_EQ(capture->ringWrite.load(), 0);
    // A producer that returns early must also leave this flag clear, or captureReadyToSave would
    // keep waiting for it.
    EXPECT_FALSE(capture->captureWriting.load());
}

TEST(CaptureRing, StartForgetsThePreviousRecording) {
    auto capture = startedCapture(96000.0);
    produceSequence(*capture, 0, 65535);
    // One frame more than the ring holds raises the overflow flag, which the next start has to
    // clear, or the new recording would be refused as well.
    produceSequence(*capture, 0, 1);
    drainCapture(*capture);
    stop(*capture);
    ASSERT_TRUE(capture->captureOverflow.load());

    capture->captureHostRate.store(44100.0);
    capture->captureStartRequested.store(true);
    startCapture(*capture);
    EXPECT_FALSE(capture->captureStartRequested.load());
    EXPECT_TRUE(capture->capturing.load());
    EXPECT_FALSE(capture->captureStopPending.load());
    EXPECT_FALSE(capture->captureOverflow.load());
    EXPECT_EQ(capture->ringWrite.load(), 0);
    EXPECT_EQ(capture->ringRead.load(), 0);
    EXPECT_EQ(capture->captureAudio.sampleRate, 44100u);
    EXPECT_TRUE(capture->captureAudio.samples.empty());
    // Zero capacity means the old buffer was released, not merely cleared.
    EXPECT_EQ(capture->captureAudio.samples.capacity(), 0u);
}

TEST(CaptureRing, SaveWaitsForTheProducerAndAnEmptyRing) {
    auto capture = startedCapture(48000.0);
    produceSequence(*capture, 0, 4800);
    EXPECT_FALSE(captureReadyToSave(*capture));  // still recording
    stop(*capture);
    EXPECT_FALSE(captureReadyToSave(*capture));  // ring not drained
    drainCapture(*capture);
    // Stands in for a producer that saw capturing as true just before the stop and is still
    // copying its block. An empty ring alone doesn't prove that the recording is complete.
    capture->captureWriting.store(true);
    EXPECT_FALSE(captureReadyToSave(*capture));  // a block may still be on its way
    capture->captureWriting.store(false);
    EXPECT_TRUE(captureReadyToSave(*capture));
}

TEST(CaptureSave, CreatesTheFolderPrivateAndReportsWriterFailures) {
    TempDir dir;
    // Neither level exists yet, so both data and Vantrel have to be created, and both are checked
    // for mode 0700.
    const std::string folder = dir.file("data/Vantrel");
    auto capture = startedCapture(48000.0);
    produceSequence(*capture, 0, 4800);
    stop(*capture);
    drainCapture(*capture);
    std::string path;
    ASSERT_EQ(saveOutcome(*capture, folder, &path), "");
    EXPECT_TRUE(std::filesystem::is_regular_file(path));
    struct stat status {};
    ASSERT_EQ(stat(folder.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(dir.file("data").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);

    for (const std::string& unusable : {std::string("/proc/orv-capture-test"), std::string()}) {
        SCOPED_TRACE(unusable);
        // A fresh capture is needed for each folder because a failed write uses up the recording
        // too.
        auto again = startedCapture(48000.0);
        produceSequence(*again, 0, 4800);
        stop(*again);
        drainCapture(*again);
        EXPECT_EQ(saveOutcome(*again, unusable), kFolder);
        EXPECT_TRUE(again->captureAudio.samples.empty());
    }
    // A path below a device file can't be created, while a folder that already exists counts as
    // success.
    EXPECT_FALSE(createCaptureFolder("/dev/null/Vantrel"));
    EXPECT_TRUE(createCaptureFolder(folder));
}

// Sets or unsets an environment variable for one scope.
class ScopedEnv {
public:
    // The old value is copied because the pointer from getenv may not survive setenv. The name is
    // kept as a bare pointer and must outlive the object; the tests pass literals.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    // An empty optional means the variable was unset before, which is different from set to an
    // empty string, so it is removed again.
    ~ScopedEnv() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

#if defined(__APPLE__)
TEST(CaptureFolder, IsInApplicationSupport) {
    ScopedEnv home("HOME", "/Users/singer");
    EXPECT_EQ(captureFolder(), "/Users/singer/Library/Application Support/Vantrel");
}
#else
TEST(CaptureFolder, FollowsXdgThenHomeThenTheAccount) {
    {
        ScopedEnv home("HOME", "/home/singer");
        ScopedEnv data("XDG_DATA_HOME", "/srv/data");
        EXPECT_EQ(captureFolder(), "/srv/data/Vantrel");
    }
    {
        ScopedEnv home("HOME", "/home/singer");
        ScopedEnv data("XDG_DATA_HOME", "relative/data");  // not absolute: ignored
        EXPECT_EQ(captureFolder(), "/home/singer/.local/share/Vantrel");
    }
    {
        ScopedEnv home("HOME", nullptr);
        ScopedEnv data("XDG_DATA_HOME", nullptr);
        // With both variables gone, the account database is the remaining source for the home
        // directory.
        const passwd* account = getpwuid(getuid());
        ASSERT_NE(account, nullptr);
        EXPECT_EQ(captureFolder(), std::string(account->pw_dir) + "/.local/share/Vantrel");
        // Treating the unset HOME as an empty string would give a path at the file system root.
        EXPECT_NE(captureFolder().rfind("/.local", 0), 0u);
    }
}
#endif

}  // namespace
}  // namespace orv
