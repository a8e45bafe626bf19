// Faults the user's machine can throw at a running plug-in: a folder that
// vanishes, a file system that fills up, a take that changes on disk before
// its analysis, and a worker too slow for the capture ring. Each ends in its
// message, and nothing that existed before is damaged.
#include <gtest/gtest.h>

#include <sys/resource.h>
#if defined(__linux__)
#include <sys/mount.h>
#endif
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio_files/broadcast_wave.h"
#include "audio_files/wav_write.h"
#include "plugin/state_text.h"
#include "tests/audio_files/wav_fixtures.h"
#include "tests/plugin/realtime/plugin_host.h"
#include "tests/reliability/reliability_support.h"

namespace orv::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kMessageFolderUnwritable = "No se pudo escribir el WAV en esa carpeta.";
constexpr const char* kMessageExportIncomplete =
    "No se completo la exportacion; el archivo anterior se ha conservado.";

constexpr int32_t code(PluginStatus status) { return static_cast<int32_t>(status); }

// The status line as the editor reads it from `info`.
std::string message(const PluginHost& host)
{
    InfoValues values;
    return readInfoText(host.state("info"), values) ? values.message : std::string("(info ilegible)");
}

// Sends `export` and waits until the worker has reported its outcome.
void exportAndWait(PluginHost& host, const std::string& target)
{
    const SessionTestAccess plugin = host.access();
    {
        // Only the export's own outcome may fill the line again.
        const std::lock_guard<std::mutex> lock(plugin.stateMutex());
        plugin.setStatusMessage("");
    }
    host.setState("export", target.c_str());
    ASSERT_TRUE(waitFor([&] {
        const std::lock_guard<std::mutex> lock(plugin.stateMutex());
        return !plugin.exportRequested() && !plugin.statusMessage().empty();
    }));
}

EngineResult tone(uint32_t rate, double seconds)
{
    const StereoAudio take = vibratoTake(seconds, rate);
    return makeResult(rate, take.frameCount(), [&](size_t i, int c) { return take.samples[2 * i + c]; },
                      [&](size_t i, int c) { return 0.5f * take.samples[2 * i + c]; });
}

TEST(ExportFaults, FolderThatDisappearsGivesTheFolderMessageAndCreatesNothing)
{
    const TempDir dir;
    PluginHost host;
    ASSERT_TRUE(publishThroughWorker(host, tone(48000, 0.5)));
    const std::string folder = dir.file("mezclas");
    fs::create_directory(folder);
    const std::string target = folder + "/voz.wav";
    exportAndWait(host, target);
    ASSERT_EQ(host.status(), code(PluginStatus::Exported));
    ASSERT_TRUE(checkExport(target).sizeMatches);

    fs::remove_all(folder);
    exportAndWait(host, target);
    EXPECT_EQ(host.status(), code(PluginStatus::Failed));
    EXPECT_EQ(message(host), kMessageFolderUnwritable);
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(dir.entries().empty());
}

// Bytes any file may grow to while the limit is set.
constexpr rlim_t kFileSizeLimit = 100000;

struct FileSizeLimit {
    rlimit saved{};
    explicit FileSizeLimit(rlim_t bytes)
    {
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &saved);
        rlimit limit = saved;
        limit.rlim_cur = bytes;
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, SIG_DFL);
    }
};

TEST(ExportFaults, FullFileSystemKeepsThePreviousExportByteForByte)
{
    const TempDir dir;
    PluginHost host;
    ASSERT_TRUE(publishThroughWorker(host, tone(48000, 1.0)));
    const std::string target = dir.file("voz.wav");
    exportAndWait(host, target);
    ASSERT_EQ(host.status(), code(PluginStatus::Exported));
    const std::string before = fileBytes(target);
    ASSERT_EQ(before.size(), 44u + 8u + kBextFixedBytes + 6u * 48000u);

    // A new result, longer than the space left.
    ASSERT_TRUE(publishThroughWorker(host, tone(44100, 2.0)));
    const std::string fresh = dir.file("nueva.wav");
    {
        const FileSizeLimit limit(kFileSizeLimit);
        exportAndWait(host, target);
        EXPECT_EQ(host.status(), code(PluginStatus::Failed));
        EXPECT_EQ(message(host), kMessageExportIncomplete);
        exportAndWait(host, fresh);
        EXPECT_EQ(message(host), kMessageExportIncomplete);
    }
    EXPECT_EQ(fileBytes(target), before);
    EXPECT_FALSE(fs::exists(fresh));
    EXPECT_TRUE(temporaryFiles(dir.path()).empty());

    // With room again the same export goes through.
    exportAndWait(host, target);
    EXPECT_EQ(host.status(), code(PluginStatus::Exported));
    EXPECT_EQ(checkExport(target).frames, 2 * 44100);
}

#if defined(__linux__)
// The same through a real small file system, where the mount is allowed.
TEST(ExportFaults, SmallFileSystemKeepsThePreviousExportByteForByte)
{
    const TempDir dir;
    const std::string mountPoint = dir.file("disco");
    fs::create_directory(mountPoint);
    if (mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=400k") != 0)
        GTEST_SKIP() << "no permission to mount a small tmpfs here";
    struct Unmount {
        std::string path;
        ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
    } unmount{mountPoint};

    PluginHost host;
    ASSERT_TRUE(publishThroughWorker(host, tone(48000, 1.0)));
    const std::string target = mountPoint + "/voz.wav";
    exportAndWait(host, target);
    ASSERT_EQ(host.status(), code(PluginStatus::Exported));
    const std::string before = fileBytes(target);

    // 288 kB are taken; a second copy of the 1.2 s result cannot fit beside it.
    ASSERT_TRUE(publishThroughWorker(host, tone(48000, 1.2)));
    exportAndWait(host, target);
    EXPECT_EQ(host.status(), code(PluginStatus::Failed));
    EXPECT_EQ(message(host), kMessageExportIncomplete);
    EXPECT_EQ(fileBytes(target), before);
    EXPECT_TRUE(temporaryFiles(mountPoint).empty());
}
#endif

class SourceFaults : public ::testing::Test {
protected:
    // A real analysis of a short take, exported once, so that a later failure
    // can be checked against both.
    void SetUp() override
    {
        writeStereoWav(take, vibratoTake(1.0, 16000), 1.0f);
        host.setState("source", take.c_str());
        host.setState("generate", "1");
        ASSERT_TRUE(waitFor([&] {
            const int32_t s = host.status();
            return s == code(PluginStatus::ResultReady) || s == code(PluginStatus::Failed);
        }, std::chrono::milliseconds(60000)));
        ASSERT_EQ(host.status(), code(PluginStatus::ResultReady)) << message(host);
        exportAndWait(host, exported);
        ASSERT_EQ(host.status(), code(PluginStatus::Exported));
        exportedBytes = fileBytes(exported);
        result = host.access().publishedResult();
    }

    // Runs an analysis of the (now changed) take and expects it to fail.
    void expectAnalysisFailure(const char* expected)
    {
        host.setState("generate", "1");
        ASSERT_TRUE(waitFor([&] { return host.status() != code(PluginStatus::Analysing); },
                            std::chrono::milliseconds(60000)));
        EXPECT_EQ(host.status(), code(PluginStatus::Failed));
        EXPECT_EQ(message(host), expected);
        // The earlier result stays published but no longer plays or exports.
        EXPECT_EQ(host.access().publishedResult(), result);
        EXPECT_EQ(host.parameter(kParamDirty), 1.0f);
        exportAndWait(host, exported);
        EXPECT_EQ(message(host), kMessageExportStale);
        EXPECT_EQ(fileBytes(exported), exportedBytes);
        EXPECT_TRUE(temporaryFiles(dir.path()).empty());
    }

    TempDir dir;
    std::string take = dir.file("toma.wav");
    std::string exported = dir.file("corregida.wav");
    std::string exportedBytes;
    const EngineResult* result = nullptr;
    PluginHost host{48000.0, 512};
};

TEST_F(SourceFaults, TakeDeletedBeforeTheAnalysis)
{
    fs::remove(take);
    expectAnalysisFailure("No se pudo abrir el WAV. Localiza el archivo de nuevo.");
}

TEST_F(SourceFaults, TakeTruncatedInsideItsData)
{
    fs::resize_file(take, fs::file_size(take) / 2);
    expectAnalysisFailure("WAV incompleto o danado.");
}

TEST_F(SourceFaults, TakeTruncatedToLessThanAHeader)
{
    fs::resize_file(take, 20);
    expectAnalysisFailure("WAV vacio o mayor de 256 MB.");
}

TEST_F(SourceFaults, TakeReplacedByAFolder)
{
    fs::remove(take);
    fs::create_directory(take);
    expectAnalysisFailure("No se pudo abrir el WAV. Localiza el archivo de nuevo.");
}

// A worker that cannot drain (here: held off by the lock it takes on every
// round) while the host keeps playing: the ring overflows and the stop ends in
// the interruption message, with no file and the previous take kept.
TEST(CaptureFaults, StarvedWorkerOverflowsTheRingAndSavesNothing)
{
    const TempDir home;
    const ScopedDataHome dataHome(home.path());

    const TempDir dir;
    const std::string take = dir.file("toma.wav");
    writeFile(take, makeWav(WavSpec{}));
    const std::string takeBytes = fileBytes(take);
    {
        PluginHost host(48000.0, 512);
        host.setState("source", take.c_str());
        host.setState("capture", "1");
        ASSERT_TRUE(waitFor([&] { return host.status() == code(PluginStatus::Capturing); }));

        std::vector<float> inL(512), inR(512), outL(512), outR(512);
        uint64_t frame = 0;
        const auto block = [&] {
            for (size_t i = 0; i < 512; ++i)
                inL[i] = inR[i] = vibratoSample(frame + i, 48000);
            frame += 512;
            host.run({inL.data(), inR.data()}, {outL.data(), outR.data()}, 512);
        };
        {
            const std::lock_guard<std::mutex> starve(host.access().stateMutex());
            // 1.6 s of host audio, more than the ring's 65535 frames.
            for (int b = 0; b < 150; ++b)
                block();
        }
        for (int b = 0; b < 20; ++b)
            block();
        host.setState("capture", "1");
        for (int b = 0; b < 4; ++b)
            block();
        ASSERT_TRUE(waitFor([&] { return host.status() != code(PluginStatus::Capturing); }));
        EXPECT_EQ(host.status(), code(PluginStatus::Failed));
        EXPECT_EQ(message(host), "Captura interrumpida: no se guardo audio incompleto. Importa un WAV.");
        EXPECT_EQ(host.state("source"), take);
    }
    EXPECT_EQ(fileBytes(take), takeBytes);
    EXPECT_TRUE(filesBelow(home.path()).empty());
}

// Records seconds of the tone through the plug-in at 48000 Hz, stops, and
// waits until the worker has saved or refused the capture.
void captureTone(PluginHost& host, double seconds)
{
    host.setState("capture", "1");
    ASSERT_TRUE(waitFor([&] { return host.status() == code(PluginStatus::Capturing); }));
    std::vector<float> inL(512), inR(512), outL(512), outR(512);
    const auto blocks = static_cast<int>(seconds * 48000.0 / 512.0);
    for (int b = 0; b < blocks; ++b) {
        for (size_t i = 0; i < 512; ++i)
            inL[i] = inR[i] = vibratoSample(static_cast<uint64_t>(b) * 512 + i, 48000);
        host.run({inL.data(), inR.data()}, {outL.data(), outR.data()}, 512);
        if (b % 8 == 7)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    host.setState("capture", "1");
    host.run({inL.data(), inR.data()}, {outL.data(), outR.data()}, 512);
    // The save sets the status once the file is written or refused.
    ASSERT_TRUE(waitFor([&] { return host.status() != code(PluginStatus::Capturing); }));
}

// A capture whose file cannot be written leaves the imported take in place.
TEST(CaptureFaults, UnwritableDataFolderKeepsTheImportedTake)
{
    const TempDir dir;
    const std::string notAFolder = dir.file("archivo");
    writeFile(notAFolder, {1, 2, 3});
    const ScopedDataHome dataHome(notAFolder);
    const std::string take = dir.file("toma.wav");
    writeFile(take, makeWav(WavSpec{}));

    PluginHost host(48000.0, 512);
    host.setState("source", take.c_str());
    captureTone(host, 0.5);
    EXPECT_EQ(host.status(), code(PluginStatus::Failed));
    EXPECT_EQ(message(host), kMessageFolderUnwritable);
    EXPECT_EQ(host.state("source"), take);
    EXPECT_EQ(fileBytes(notAFolder), std::string("\x01\x02\x03", 3));
}

TEST(CaptureFaults, FullFileSystemSavesNoPartialCapture)
{
    const TempDir dir;
    const ScopedDataHome dataHome(dir.path());
    const std::string take = dir.file("toma.wav");
    writeFile(take, makeWav(WavSpec{}));

    PluginHost host(48000.0, 512);
    host.setState("source", take.c_str());
    {
        // 1.5 s of 24-bit stereo at 48000 Hz need 432 kB.
        const FileSizeLimit limit(kFileSizeLimit);
        captureTone(host, 1.5);
    }
    EXPECT_EQ(host.status(), code(PluginStatus::Failed));
    EXPECT_EQ(message(host), kMessageExportIncomplete);
    EXPECT_EQ(host.state("source"), take);
    for (const std::string& path : filesBelow(dir.path()))
        EXPECT_EQ(path, take);
}

}  // namespace
}  // namespace orv::test
