// The real editor in the JACK standalone, under Xvfb with jackd's dummy
// driver: screenshots at start and after a full import-and-analyse workflow
// driven with xdotool, checked at design positions scaled to the window. The
// pictures stay in the build tree (editor-start.png, editor-result.png,
// editor-noteview-whole.png, editor-noteview-zoomed.png...).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/desktop_session.h"

namespace {

using Clock = std::chrono::steady_clock;
using orv::test::onPath;

struct Rgb {
    int r, g, b;
};

bool near(const Rgb& a, const Rgb& b, int tolerance)
{
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

std::string describe(const Rgb& c)
{
    return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b);
}

// A child process started by this test and stopped by its id.
class Child {
public:
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { stop(); }

    // Starts args with extra environment entries, in cwd (empty: ours),
    // output to logPath.
    void start(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& cwd,
               const std::string& logPath)
    {
        pid = fork();
        if (pid == 0) {
            const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (log >= 0) {
                dup2(log, 1);
                dup2(log, 2);
            }
            for (int fd = 3; fd < 256; ++fd)
                close(fd);
            for (const std::string& e : env)
                putenv(const_cast<char*>(e.c_str()));
            if (!cwd.empty() && chdir(cwd.c_str()) != 0)
                _exit(126);
            std::vector<char*> argv;
            for (const std::string& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
    }

    bool running()
    {
        return pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0;
    }

    void stop()
    {
        if (pid <= 0)
            return;
        kill(pid, SIGTERM);
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (waitpid(pid, nullptr, WNOHANG) == 0) {
            if (Clock::now() > deadline) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        pid = -1;
    }

private:
    pid_t pid = -1;
};

// Runs a short command to completion (killed after timeoutSeconds) and returns its output.
std::string run(const std::vector<std::string>& args, const std::vector<std::string>& env, int timeoutSeconds,
                int* status = nullptr)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return "";
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFds[1], 1);
        close(pipeFds[0]);
        close(pipeFds[1]);
        for (const std::string& e : env)
            putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(pipeFds[1]);
    fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
    std::string output;
    const auto deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
    int waitStatus = -1;
    for (;;) {
        char buffer[512];
        const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
        if (n > 0)
            output.append(buffer, static_cast<size_t>(n));
        if (waitpid(pid, &waitStatus, WNOHANG) == pid)
            break;
        if (Clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &waitStatus, 0);
            break;
        }
        if (n <= 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    char buffer[512];
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0)
        output.append(buffer, static_cast<size_t>(n));
    close(pipeFds[0]);
    if (status != nullptr)
        *status = waitStatus;
    return output;
}

// A binary PPM (P6, 8 bits per channel) as ImageMagick writes it.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;

    bool load(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::string magic;
        int maxValue = 0;
        in >> magic >> width >> height >> maxValue;
        in.get();
        if (!in || magic != "P6" || maxValue != 255 || width <= 0 || height <= 0) {
            width = height = 0;
            return false;
        }
        rgb.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
        in.read(reinterpret_cast<char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
        if (static_cast<size_t>(in.gcount()) == rgb.size())
            return true;
        width = height = 0;
        return false;
    }

    Rgb pixel(int x, int y) const
    {
        const size_t i = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3;
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }

    // The pixel under a point of the 1000 x 710 design space.
    Rgb design(double x, double y) const
    {
        return pixel(static_cast<int>(x * width / 1000.0), static_cast<int>(y * height / 710.0));
    }

    // Mean design y of the pixels close to a colour inside a design
    // rectangle; false when fewer than `least` match.
    bool meanY(double x0, double y0, double x1, double y1, const Rgb& colour, int tolerance, int least,
               double& meanDesignY) const
    {
        double sum = 0.0;
        int n = 0;
        for (int y = static_cast<int>(y0 * height / 710.0); y <= static_cast<int>(y1 * height / 710.0); ++y)
            for (int x = static_cast<int>(x0 * width / 1000.0); x <= static_cast<int>(x1 * width / 1000.0); ++x)
                if (near(pixel(x, y), colour, tolerance)) {
                    sum += (y + 0.5) * 710.0 / height;
                    ++n;
                }
        if (n < least)
            return false;
        meanDesignY = sum / n;
        return true;
    }

    // Pixels close to a colour inside a design rectangle.
    int count(double x0, double y0, double x1, double y1, const Rgb& colour, int tolerance) const
    {
        int n = 0;
        for (int y = static_cast<int>(y0 * height / 710.0); y <= static_cast<int>(y1 * height / 710.0); ++y)
            for (int x = static_cast<int>(x0 * width / 1000.0); x <= static_cast<int>(x1 * width / 1000.0); ++x)
                n += near(pixel(x, y), colour, tolerance) ? 1 : 0;
        return n;
    }
};

// A 16-bit mono take: a harmonic voice-like tone with vibrato, singing
// three notes, each about 30 cents flat.
void writeTake(const std::string& path)
{
    const uint32_t rate = 44100;
    const double seconds = 3.0;
    const uint32_t frames = static_cast<uint32_t>(rate * seconds);
    std::vector<int16_t> samples(frames);
    const double notes[3] = {57.0 - 0.3, 59.0 - 0.3, 60.0 - 0.3};
    double phase = 0.0;
    for (uint32_t i = 0; i < frames; ++i) {
        const double t = i / static_cast<double>(rate);
        const double note = notes[std::min<uint32_t>(2, static_cast<uint32_t>(t / 1.0))];
        const double f0 = 440.0 * std::pow(2.0, (note - 69.0 + 0.25 * std::sin(2.0 * M_PI * 5.5 * t)) / 12.0);
        phase += 2.0 * M_PI * f0 / rate;
        double v = 0.0;
        for (int h = 1; h <= 12; ++h)
            v += std::sin(h * phase) / h;
        const double envelope = std::min({1.0, t / 0.05, (seconds - t) / 0.05});
        samples[i] = static_cast<int16_t>(std::lround(8000.0 * envelope * v));
    }
    orv::test::writeMono16Wav(path, rate, samples);
}

const Rgb kBackground{8, 12, 19};
const Rgb kPanelFill{8, 15, 25};
const Rgb kTrack{41, 52, 68};
const Rgb kAccent{114, 231, 188};
const Rgb kCleanAccent{177, 154, 250};
const Rgb kNoteBlock{50, 112, 98};
const Rgb kEditedNoteBlock{214, 156, 74};

class EditorScreenshot : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* tool : {"Xvfb", "jackd", "xdotool", "import"})
            if (!onPath(tool))
                GTEST_SKIP() << tool << " is not installed (scripts/install-deps installs it)";

        char pattern[] = "/tmp/orv-editor-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        work = pattern;
        takeDir = work + "/M\xc3\xbasica";
        ASSERT_EQ(mkdir(takeDir.c_str(), 0755), 0);
        takePath = takeDir + "/Versi\xc3\xb3n final.wav";
        writeTake(takePath);

        const std::string xDisplay = xvfb.start(work + "/xvfb.log");
        ASSERT_FALSE(xDisplay.empty()) << "Xvfb did not start";
        display = "DISPLAY=" + xDisplay;

        const std::string jackServer = "orv-editor-" + std::to_string(getpid());
        jackName = "JACK_DEFAULT_SERVER=" + jackServer;
        jackd.start({"jackd", "--no-realtime", "-n", jackServer, "-d", "dummy", "-r", "48000"}, {}, "",
                    work + "/jackd.log");
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        ASSERT_TRUE(jackd.running()) << "jackd did not start";

        home = "HOME=" + work;
        editor.start({ORV_STANDALONE_PATH}, {display, jackName, home}, takeDir, work + "/standalone.log");
        window = findWindow("^Vantrel ORV$", 30);
        ASSERT_FALSE(window.empty()) << "the editor window did not appear";
        x({"windowmove", window, "0", "0"});
    }

    std::vector<std::string> env() const { return {display}; }

    std::string x(std::vector<std::string> args, int timeoutSeconds = 10)
    {
        args.insert(args.begin(), "xdotool");
        return run(args, env(), timeoutSeconds);
    }

    std::string findWindow(const std::string& name, int timeoutSeconds)
    {
        const auto deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
        while (Clock::now() < deadline) {
            std::string ids = x({"search", "--onlyvisible", "--name", name});
            while (!ids.empty() && (ids.back() == '\n' || ids.back() == ' '))
                ids.pop_back();
            if (!ids.empty())
                return ids.substr(ids.find_last_of('\n') + 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return "";
    }

    // Screenshot of the editor window; also kept as a PNG for people to look at.
    Picture shoot(const std::string& keepAs)
    {
        Picture picture;
        const std::string ppm = work + "/shot.ppm";
        run({"import", "-window", window, "-depth", "8", "ppm:" + ppm}, env(), 20);
        if (!keepAs.empty())
            run({"import", "-window", window, std::string("png:") + ORV_SCREENSHOT_DIR + "/" + keepAs}, env(), 20);
        EXPECT_TRUE(picture.load(ppm)) << "no screenshot";
        return picture;
    }

    // Waits up to 15 s until the editor's first frame is drawn (its
    // background in the corner) and returns the last screenshot.
    Picture firstFrame()
    {
        Picture start;
        const auto shown = Clock::now() + std::chrono::seconds(15);
        do {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            start = shoot("");
        } while (start.width > 0 && !near(start.design(5, 5), kBackground, 3) && Clock::now() < shown);
        return start;
    }

    void click(const Picture& size, double designX, double designY)
    {
        x({"mousemove", "--window", window, std::to_string(static_cast<int>(designX * size.width / 1000.0)),
           std::to_string(static_cast<int>(designY * size.height / 710.0))});
        x({"click", "--window", window, "1"});
    }

    // Imports the take through the dialog and analyses it; false when the
    // dialog did not open or no result was drawn within 300 s. `result` is
    // the last screenshot, also kept as keepAs.
    bool importAndAnalyse(const Picture& size, Picture& result, const std::string& keepAs)
    {
        click(size, 100, 108);  // IMPORTAR WAV
        const std::string dialog = findWindow("Importar voz aislada WAV", 15);
        if (dialog.empty()) {
            ADD_FAILURE() << "the import dialog did not open";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        x({"key", "--window", dialog, "Down"});
        x({"key", "--window", dialog, "Return"});
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        click(size, 429, 108);  // ANALIZAR Y CORREGIR

        // Generous for sanitizer builds; a plain build needs a few seconds.
        const auto deadline = Clock::now() + std::chrono::seconds(300);
        bool curves = false;
        while (!curves && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            result = shoot("");
            curves = result.count(53, 203, 578, 355, kAccent, 30) > 50
                && near(result.design(900, 634.5), kAccent, 4);
        }
        result = shoot(keepAs);
        return curves;
    }

    // Press, a few moves and release with the primary button, in design units.
    void drag(const Picture& size, double designX, double fromY, double toY)
    {
        auto move = [&](double designY) {
            x({"mousemove", "--window", window, std::to_string(static_cast<int>(designX * size.width / 1000.0)),
               std::to_string(static_cast<int>(std::lround(designY * size.height / 710.0)))});
        };
        move(fromY);
        x({"mousedown", "--window", window, "1"});
        for (int step = 1; step <= 4; ++step)
            move(fromY + (toY - fromY) * step / 4.0);
        x({"mouseup", "--window", window, "1"});
    }

    void TearDown() override
    {
        editor.stop();
        jackd.stop();
        xvfb.stop();
        if (!work.empty() && !HasFailure())
            run({"rm", "-rf", work}, {}, 10);
    }

    std::string work, takeDir, takePath, display, jackName, home, window;
    orv::test::XvfbServer xvfb;
    Child jackd, editor;
};


// Colour of a knob's outer ring at a design offset (dx, dy) from its centre.
Rgb ringColour(double dx, double dy)
{
    const double t = std::clamp(((dx + 40.0) + (dy + 40.0)) / 160.0, 0.0, 1.0);
    return {static_cast<int>(std::lround(119 + (22 - 119) * t)), static_cast<int>(std::lround(132 + (30 - 132) * t)),
            static_cast<int>(std::lround(145 + (40 - 145) * t))};
}

TEST_F(EditorScreenshot, StartAndAfterAnAnalysis)
{
    firstFrame();
    const Picture start = shoot("editor-start.png");
    ASSERT_GT(start.width, 0);
    // The window keeps the design's aspect ratio at 920 x 653 (times the scale factor).
    EXPECT_NEAR(static_cast<double>(start.width) / start.height, 920.0 / 653.0, 0.01);

    EXPECT_TRUE(near(start.design(5, 5), kBackground, 3)) << describe(start.design(5, 5));
    EXPECT_TRUE(near(start.design(90, 240), kPanelFill, 3)) << describe(start.design(90, 240));
    EXPECT_TRUE(near(start.design(500, 634.5), kTrack, 4)) << describe(start.design(500, 634.5));
    EXPECT_TRUE(near(start.design(329, 108), kAccent, 40)) << describe(start.design(329, 108));  // analyse dot
    const double d = 38.85 / std::sqrt(2.0);  // middle of the ring, towards the top left
    EXPECT_TRUE(near(start.design(137 - d, 457 - d), ringColour(-d, -d), 30))
        << describe(start.design(137 - d, 457 - d)) << " expected about " << describe(ringColour(-d, -d));
    EXPECT_EQ(start.count(53, 203, 578, 355, kAccent, 30), 0) << "no result curve before an analysis";

    Picture result;
    ASSERT_TRUE(importAndAnalyse(start, result, "editor-result.png"))
        << "no result drawn within 300 s; see " << ORV_SCREENSHOT_DIR << "/editor-result.png";
    EXPECT_TRUE(near(result.design(900, 634.5), kAccent, 4)) << describe(result.design(900, 634.5));
    EXPECT_GT(result.count(620, 200, 945, 360, kCleanAccent, 30), 20) << "no cleaning curve";
    EXPECT_TRUE(near(result.design(5, 5), kBackground, 3));

    // ESCUCHAR: the plug-in reports play on in every info text, so the dot stays lit.
    // REPETIR first, so a slow build cannot reach the end of the short take
    // (which switches play off) before the screenshot.
    EXPECT_FALSE(near(result.design(561, 108), kAccent, 40)) << "ESCUCHAR lit before it was pressed";
    click(result, 300, 597);  // REPETIR
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    click(result, 610, 108);
    Picture listening;
    bool lit = false;
    for (int tries = 0; tries < 20 && !lit; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        listening = shoot("");
        lit = near(listening.design(561, 108), kAccent, 40);
    }
    listening = shoot("editor-listening.png");
    EXPECT_TRUE(lit) << describe(listening.design(561, 108));
}


// The take's notes, 1 s each, are pulled to 57, 59 and 60; their blocks sit
// in the middle of each second of the 3 s plot (53 + 175 t design units).
constexpr double kNoteCentreX[3] = {140.5, 315.5, 490.5};
constexpr double kBandHalfWidth = 20.0;

// Design y of a note block's middle in a picture, found by its colour.
bool blockY(const Picture& picture, int note, const Rgb& colour, double& y)
{
    return picture.meanY(kNoteCentreX[note] - kBandHalfWidth, 203, kNoteCentreX[note] + kBandHalfWidth, 355, colour,
                         12, 20, y);
}

TEST_F(EditorScreenshot, ANoteDraggedUpTwoSemitonesAndTheResultFollows)
{
    const Picture start = firstFrame();
    ASSERT_GT(start.width, 0);
    Picture before;
    ASSERT_TRUE(importAndAnalyse(start, before, "editor-notes-before.png")) << "no result drawn within 300 s";

    // The scale of the plot, from the blocks of the first and last notes, 3 semitones apart.
    double low = 0, middle = 0, high = 0;
    ASSERT_TRUE(blockY(before, 0, kNoteBlock, low));
    ASSERT_TRUE(blockY(before, 1, kNoteBlock, middle));
    ASSERT_TRUE(blockY(before, 2, kNoteBlock, high));
    const double semitone = (low - high) / 3.0;
    ASSERT_GT(semitone, 5.0) << low << " " << high;
    EXPECT_NEAR((low - middle) / semitone, 2.0, 0.3);
    double curve = 0;
    ASSERT_TRUE(before.meanY(kNoteCentreX[1] - kBandHalfWidth, 203, kNoteCentreX[1] + kBandHalfWidth, 355, kAccent, 30,
                             20, curve));
    EXPECT_NEAR(curve, middle, 0.5 * semitone) << "the result curve before the edit runs along the note";

    drag(before, kNoteCentreX[1], middle, middle - 2.0 * semitone);

    // The block moves at once; once the take is rendered again the result
    // curve runs along it. Both are measured against the other notes'
    // blocks, which a rescaled plot moves alike.
    const auto deadline = Clock::now() + std::chrono::seconds(300);
    Picture after;
    bool moved = false;
    bool follows = false;
    double edited = 0, lowAfter = 0, highAfter = 0;
    while (!(moved && follows) && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        after = shoot("");
        moved = blockY(after, 1, kEditedNoteBlock, edited) && blockY(after, 0, kNoteBlock, lowAfter)
            && blockY(after, 2, kNoteBlock, highAfter);
        if (!moved)
            continue;
        const double step = (lowAfter - highAfter) / 3.0;
        moved = std::fabs((lowAfter - edited) / step - 4.0) < 0.3;
        follows = after.meanY(kNoteCentreX[1] - kBandHalfWidth, 203, kNoteCentreX[1] + kBandHalfWidth, 355, kAccent,
                              30, 20, curve)
            && std::fabs(curve - edited) < 0.5 * step;
    }
    after = shoot("editor-notes-after.png");
    EXPECT_TRUE(moved) << "the dragged note's block is not 2 semitones higher; see " << ORV_SCREENSHOT_DIR
                       << "/editor-notes-after.png";
    EXPECT_TRUE(follows) << "the result curve did not follow the moved note within 300 s (curve at " << curve
                         << ", block at " << edited << ")";
    double untouched = 0;
    EXPECT_FALSE(blockY(after, 1, kNoteBlock, untouched)) << "a block is left at the old height " << untouched;

    // The keys reach the editor: Down steps the selected note one semitone,
    // Ctrl+Z takes the step back.
    struct KeyStep {
        const char* keys;
        double semitonesAboveLow;
    };
    for (const KeyStep& k : {KeyStep{"Down", 3.0}, KeyStep{"ctrl+z", 4.0}}) {
        x({"key", "--window", window, k.keys});
        bool there = false;
        for (int tries = 0; tries < 20 && !there; ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            const Picture keyed = shoot("");
            there = blockY(keyed, 1, kEditedNoteBlock, edited) && blockY(keyed, 0, kNoteBlock, lowAfter)
                && blockY(keyed, 2, kNoteBlock, highAfter)
                && std::fabs((lowAfter - edited) / ((lowAfter - highAfter) / 3.0) - k.semitonesAboveLow) < 0.3;
        }
        EXPECT_TRUE(there) << k.keys;
    }
}

// A real recording in the note view: the whole take, then zoomed in on
// time and pitch with the keys. The pictures are for people to look at;
// the checks say that the view covers the knobs, shows the result curve
// and changes with the keys.
TEST_F(EditorScreenshot, ARealTakeInTheNoteViewWholeAndZoomedIn)
{
    const std::string recording = std::string(ORV_RECORDINGS_DIR) + "/vocadito_10.wav";
    if (!std::filesystem::exists(recording))
        GTEST_SKIP() << recording << " is not there";
    // The dialog picks the only file of the take's folder.
    ASSERT_TRUE(std::filesystem::remove(takePath));
    std::filesystem::copy_file(recording, takeDir + "/vocadito_10.wav");

    const Picture start = firstFrame();
    ASSERT_GT(start.width, 0);
    Picture overview;
    ASSERT_TRUE(importAndAnalyse(start, overview, "editor-noteview-overview.png")) << "no result drawn within 300 s";

    // Design rectangle of the note view's plot.
    constexpr double kPlot[4] = {92, 203, 945, 539};
    const double d = 38.85 / std::sqrt(2.0);
    // Sends the keys, then shoots until the picture shows what they do (a
    // slow build, under a sanitizer say, redraws late) or 30 s have passed.
    auto shootAfter = [&](const std::vector<const char*>& keys, const std::string& keepAs,
                          const std::function<bool(const Picture&)>& done) {
        for (const char* key : keys)
            x({"key", "--window", window, key});
        Picture picture;
        for (int tries = 0; tries < 100; ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            picture = shoot("");
            if (done(picture))
                break;
        }
        return keepAs.empty() ? picture : shoot(keepAs);
    };
    auto knobsHidden = [&](const Picture& p) { return !near(p.design(137 - d, 457 - d), ringColour(-d, -d), 30); };
    const Picture whole = shootAfter({"n"}, "editor-noteview-whole.png", knobsHidden);
    EXPECT_TRUE(knobsHidden(whole)) << "the knobs still show";
    EXPECT_GT(whole.count(kPlot[0], 375, kPlot[2], kPlot[3], kAccent, 30), 50)
        << "no result curve below the overview's plot";

    auto changedFromWhole = [&](const Picture& p) {
        int changed = 0;
        for (double y = kPlot[1]; y < kPlot[3]; y += 2)
            for (double xd = kPlot[0]; xd < kPlot[2]; xd += 2)
                changed += near(whole.design(xd, y), p.design(xd, y), 12) ? 0 : 1;
        return changed;
    };
    // The last key zooms the pitch: the view has settled once two pictures agree.
    Picture previous = whole;
    const Picture zoomed = shootAfter({"plus", "plus", "plus", "plus", "Right", "ctrl+plus", "ctrl+plus"},
                                      "editor-noteview-zoomed.png", [&](const Picture& p) {
                                          const bool settled = changedFromWhole(p) > 2000 &&
                                                               near(p.design(500, 300), previous.design(500, 300), 1) &&
                                                               near(p.design(700, 450), previous.design(700, 450), 1);
                                          previous = p;
                                          return settled;
                                      });
    EXPECT_GT(zoomed.count(kPlot[0], kPlot[1], kPlot[2], kPlot[3], kAccent, 30), 50) << "no result curve zoomed in";
    EXPECT_GT(changedFromWhole(zoomed), 2000) << "the keys did not move the view";

    // Every note selected: the inspector's fields replace the hint in the
    // title strip (the last field's + at design x 776..796); a press on
    // vibrato's - sets it on every note, which lights its value.
    auto inspectorShown = [&](const Picture& p) { return !near(p.design(786, 181), zoomed.design(786, 181), 6); };
    const Picture selected = shootAfter({"ctrl+a"}, "", inspectorShown);
    EXPECT_TRUE(inspectorShown(selected)) << "no inspector";
    click(selected, 373, 181);
    auto vibratoLit = [&](const Picture& p) { return near(p.design(291, 181), kAccent, 40); };
    const Picture inspected = shootAfter({}, "editor-noteview-inspector.png", vibratoLit);
    EXPECT_TRUE(vibratoLit(inspected)) << describe(inspected.design(291, 181));
}

}  // namespace
