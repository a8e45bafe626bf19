// libFuzzer entry for the live plug-in: a byte string becomes a sequence of
// state-key commands, parameter writes and state reads sent to a plug-in
// object while a second thread runs audio blocks through it, as a host does.
// Paths the plug-in may write stay inside a private sandbox folder.
//
// Invariants: nothing crashes, hangs or leaks; the status is always one of the
// published codes; `info` always reads back through the editor's reader;
// `plot` is empty or carries a header and the 48 bands; input parameters stay
// finite and inside their ranges; the output is finite; and once the plug-in
// is closed no temporary file is left beside any target.
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "audio_files/wav_read.h"
#include "audio_files/wav_write.h"
#include "plugin/state_text.h"
#include "tests/plugin/realtime/plugin_host.h"

namespace {

namespace fs = std::filesystem;

void check(bool condition)
{
    if (!condition)
        std::abort();
}

struct Sandbox {
    std::string root;
    std::string take;     // a valid 0.2 s take
    std::string out;      // export folder, emptied after every input
    std::string folder;   // an existing directory
    std::string dataHome; // where captures are saved, emptied after every input
    orv::StereoAudio takeAudio;
    std::string takeBytes;
};

std::string fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The sandbox's path, kept apart from the sandbox so it outlives it at exit.
const std::string* sandboxRoot = nullptr;

void removeSandbox()
{
    std::error_code error;
    fs::remove_all(*sandboxRoot, error);
}

const Sandbox& sandbox()
{
    static const Sandbox box = [] {
        Sandbox b;
        // A memory file system where there is one: exports sync their data to disk.
        std::error_code error;
        const fs::path base = fs::is_directory("/dev/shm", error) && access("/dev/shm", W_OK) == 0
                                  ? fs::path("/dev/shm")
                                  : fs::temp_directory_path();
        std::string pattern = (base / "orv-command-fuzz-XXXXXX").string();
        check(mkdtemp(pattern.data()) != nullptr);
        b.root = pattern;
        sandboxRoot = new std::string(b.root);
        std::atexit(removeSandbox);
        b.take = b.root + "/toma.wav";
        b.out = b.root + "/salidas";
        b.folder = b.root + "/carpeta";
        b.dataHome = b.root + "/datos";
        fs::create_directories(b.out);
        fs::create_directories(b.folder);
        fs::create_directories(b.dataHome);
        setenv("HOME", b.dataHome.c_str(), 1);
        setenv("XDG_DATA_HOME", b.dataHome.c_str(), 1);
        b.takeAudio.sampleRate = 16000;
        b.takeAudio.samples.resize(2 * 3200);
        for (size_t i = 0; i < b.takeAudio.samples.size(); ++i)
            b.takeAudio.samples[i] = static_cast<float>(0.3 * std::sin(0.05 * static_cast<double>(i / 2)));
        orv::writeStereoWav(b.take, b.takeAudio, 1.0f);
        b.takeBytes = fileBytes(b.take);
        return b;
    }();
    return box;
}

// A quick stand-in for the engine: the real reader on the take path, then a
// result of the take's own length with plot lists of the published shape.
orv::EngineOutcome quickAnalysis(orv::EngineRequest request)
{
    const orv::EngineOptions& options = request.options;
    const std::atomic<bool>* cancel = request.cancel;
    orv::StereoAudio take = orv::loadWavTake(request.sourcePath);
    if (take.sampleRate > 48000)
        take = orv::resampleTake(take, 48000);
    if (cancel->load())
        throw std::runtime_error("Cancelado.");
    orv::EngineResult result;
    result.correctedAudio = take;
    result.originalAudio = take;
    const float gain = static_cast<float>(options.tunePercent / 100.0);
    for (float& s : result.correctedAudio.samples)
        s *= gain;
    for (int i = 0; i < 5; ++i)
        result.pitchPlotPoints.push_back({0.01 * i, 60.0 + i, 60.5 + i});
    for (int b = 0; b < 48; ++b)
        result.bandPoints.push_back({180.0 * std::pow(12000.0 / 180.0, b / 47.0), -0.1 * b});
    result.summary = "Resultado rapido";
    result.tonic = 2;
    result.scale = 1;
    result.keyConfidence = 0.5f;
    orv::EngineOutcome outcome;
    outcome.result = std::move(result);
    // Only the length: quickRender needs nothing else.
    outcome.analysis = std::make_unique<orv::TakeAnalysis>();
    outcome.analysis->n = take.frameCount();
    request.progress->store(1.0f);
    return outcome;
}

// A quick stand-in for a render with new note edits: the previous result
// with a gain that depends on the edit count.
orv::EngineOutcome quickRender(orv::EngineRequest request)
{
    if (request.cancel->load())
        throw std::runtime_error("Cancelado.");
    check(request.previous->correctedAudio.frameCount() == request.analysis->n);
    orv::EngineOutcome outcome;
    outcome.result = *request.previous;
    const orv::NoteEdits& edits = request.edits;
    const float gain = 1.0f / static_cast<float>(1 + edits.notes.size());
    for (float& s : outcome.result.correctedAudio.samples)
        s *= gain;
    outcome.revision.edits = edits;
    return outcome;
}

class Bytes {
public:
    Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ >= size_; }
    uint8_t u8() { return at_ < size_ ? data_[at_++] : 0; }
    uint32_t u32()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= uint32_t{u8()} << (8 * i);
        return v;
    }
    float f32()
    {
        const uint32_t bits = u32();
        float v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
    // Up to maxLength raw bytes, stopping at a NUL.
    std::string text(size_t maxLength)
    {
        const size_t length = u8() % (maxLength + 1);
        std::string s;
        while (s.size() < length && !empty()) {
            const char c = static_cast<char>(u8());
            if (c == '\0')
                break;
            s.push_back(c);
        }
        return s;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// A file name made of the given bytes, safe to place in the sandbox.
std::string safeName(const std::string& raw)
{
    std::string name = "x";
    for (char c : raw)
        name.push_back(c == '/' ? '_' : c);
    return name;
}

std::string commandValue(Bytes& in, bool writes)
{
    const Sandbox& box = sandbox();
    switch (in.u8() % 16) {
    case 0: return "";
    case 1: return "1";
    case 2: return "0";
    case 3: return "-3";
    case 4: return "nan";
    case 5: return "inf";
    case 6: return "1e309";
    case 7: return "0.5";
    case 8: return writes ? box.out + "/voz.wav" : box.take;
    case 9: return box.root + "/no-existe/voz.wav";
    case 10: return box.folder;
    case 11: return box.out + "/" + std::string(in.u8() * 40u + 1u, 'a');
    case 12: return writes ? box.take : box.root + "/no-existe.wav";
    case 13: return writes ? box.out + "/" + safeName(in.text(64)) : in.text(64);
    case 14: return box.out + "/voz.wav";
    default: return std::to_string(in.f32());
    }
}

const char* const kKeys[] = {"source",    "generate", "export",    "info", "plot", "seek", "cancel",
                             "capture",   "noteEdits", "import",   "takeStart", "",    "otra"};
constexpr size_t kKeyCount = sizeof(kKeys) / sizeof(kKeys[0]);

// A note-edit document, well formed or not.
std::string noteEditsValue(Bytes& in)
{
    if (in.u8() % 4 == 0)
        return in.text(64);
    std::string json = "{\"notes\": [";
    const int count = in.u8() % 4;
    for (int i = 0; i < count; ++i) {
        const double start = 0.01 * (in.u8() % 64);
        json += (i > 0 ? ", " : "") + std::string("{\"start\": ") + std::to_string(start) +
                ", \"end\": " + std::to_string(start + 0.01 * (in.u8() % 64) - 0.05);
        json += in.u8() % 3 == 0 ? std::string(", \"asSung\": true}")
                                 : ", \"target\": " + std::to_string(in.u8() % 140) + "}";
    }
    return json + "]}";
}

// A take start, in range or not, well formed or not.
std::string takeStartValue(Bytes& in)
{
    switch (in.u8() % 6) {
    case 0: return in.text(16);
    case 1: return "86400";
    case 2: return "-1";
    case 3: return std::to_string(in.u8() % 8) + "." + std::to_string(in.u8());
    default: return std::to_string(in.f32());
    }
}

float parameterValue(Bytes& in)
{
    switch (in.u8() % 10) {
    case 0: return std::numeric_limits<float>::quiet_NaN();
    case 1: return std::numeric_limits<float>::infinity();
    case 2: return -std::numeric_limits<float>::infinity();
    case 3: return 3.0e38f;
    case 4: return -3.0e38f;
    case 5: return -1.0f;
    case 6: return 0.0f;
    case 7: return 1.0f;
    case 8: return 100.0f;
    default: return in.f32();
    }
}

bool isPublishedStatus(int32_t status)
{
    switch (status) {
    case 0: case 1: case 2: case 3: case 5: case 6: case 8: case 9: return true;
    default: return false;
    }
}

void checkState(orv::test::PluginHost& host)
{
    check(isPublishedStatus(host.status()));
    orv::InfoValues info;
    check(orv::readInfoText(host.state("info"), info));
    check(isPublishedStatus(info.statusCode));
    check(info.dirty == 0 || info.dirty == 1);
    const std::string plot = host.state("plot");
    if (!plot.empty()) {
        const orv::PlotReading reading = orv::readPlotText(plot);
        check(reading.headerRead);
        check(reading.bandPoints.size() == orv::kPlotBandCount);
    }
    for (uint32_t i = 0; i < orv::kParamCount; ++i) {
        const float v = host.parameter(i);
        check(std::isfinite(v));
        if (!orv::isOutputParameter(i))
            check(v >= orv::kParameters[i].minimum && v <= orv::kParameters[i].maximum);
    }
    double start = -1.0;
    check(orv::readTakeStartText(host.state("takeStart").c_str(), start));
    check(info.transport >= 0 && info.transport <= 2);
}

// The host's audio thread: blocks of a tone with the odd non-finite sample,
// under a transport that plays, stops and jumps when the input says.
class AudioThread {
public:
    AudioThread(orv::test::PluginHost& host, uint32_t blockFrames)
        : host_(host), frames_(blockFrames), thread_([this] { loop(); })
    {
    }
    ~AudioThread()
    {
        running_.store(false);
        thread_.join();
    }

    // [main] The transport plays (or stands) from frame on, from the next block.
    void locate(bool playing, uint64_t frame)
    {
        jumpFrame_.store(frame);
        jumpPlaying_.store(playing);
        jumpPending_.store(true);
    }

private:
    void loop()
    {
        std::vector<float> inL(frames_), inR(frames_), outL(frames_), outR(frames_);
        uint64_t block = 0;
        uint64_t frame = 0;
        bool playing = false;
        bool reported = false;
        while (running_.load()) {
            if (jumpPending_.exchange(false)) {
                frame = jumpFrame_.load();
                playing = jumpPlaying_.load();
                reported = true;
            }
            if (reported)
                host_.setTimePosition(playing, frame);
            if (playing)
                frame += frames_;
            for (uint32_t i = 0; i < frames_; ++i)
                inL[i] = inR[i] = static_cast<float>(0.25 * std::sin(0.03 * static_cast<double>(block * frames_ + i)));
            if (block % 7 == 3)
                inL[block % frames_] = std::numeric_limits<float>::infinity();
            host_.run({inL.data(), inR.data()}, {outL.data(), outR.data()}, frames_);
            for (uint32_t i = 0; i < frames_; ++i)
                check(std::isfinite(outL[i]) && std::isfinite(outR[i]));
            ++block;
            std::this_thread::yield();
        }
    }

    orv::test::PluginHost& host_;
    const uint32_t frames_;
    std::atomic<bool> running_{true};
    std::atomic<bool> jumpPending_{false};
    std::atomic<bool> jumpPlaying_{false};
    std::atomic<uint64_t> jumpFrame_{0};
    std::thread thread_;
};

void emptyFolder(const std::string& folder)
{
    for (const auto& entry : fs::directory_iterator(folder))
        fs::remove_all(entry.path());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const Sandbox& box = sandbox();
    // An export may have replaced the take; every input starts from the same one.
    if (fileBytes(box.take) != box.takeBytes)
        orv::writeStereoWav(box.take, box.takeAudio, 1.0f);
    Bytes in(data, size);
    const double rates[] = {48000.0, 44100.0, 96000.0, 16000.0, 192000.0, 8000.0};
    const uint32_t blocks[] = {256, 1, 64, 512, 4096};
    const double rate = rates[in.u8() % 6];
    const uint32_t blockFrames = blocks[in.u8() % 5];
    {
        orv::test::PluginHost host(rate, blockFrames);
        host.access().setAnalysisEngine(&quickAnalysis);
        host.access().setRenderEngine(&quickRender);
        AudioThread audio(host, blockFrames);
        for (int op = 0; op < 200 && !in.empty(); ++op) {
            switch (in.u8() % 6) {
            case 0:
            case 1: {
                const char* key = kKeys[in.u8() % kKeyCount];
                const bool writes = std::strcmp(key, "export") == 0;
                const bool edits = std::strcmp(key, "noteEdits") == 0;
                const bool start = std::strcmp(key, "takeStart") == 0;
                host.setState(key, (edits   ? noteEditsValue(in)
                                    : start ? takeStartValue(in)
                                            : commandValue(in, writes))
                                       .c_str());
                break;
            }
            case 2:
                host.setParameter(in.u8() % orv::kParamCount, parameterValue(in));
                break;
            case 3:
                checkState(host);
                break;
            case 4:
                audio.locate(in.u8() % 2 == 0, static_cast<uint64_t>(in.u8()) * 4096u);
                break;
            default:
                std::this_thread::sleep_for(std::chrono::microseconds(20 * (in.u8() % 16)));
                break;
            }
        }
        checkState(host);
    }
    // The plug-in is closed: its worker finished any export first.
    for (const std::string& folder : {box.out, box.root, box.folder}) {
        for (const auto& entry : fs::directory_iterator(folder))
            check(entry.path().filename().string().find(".vantrel-") == std::string::npos);
    }
    emptyFolder(box.out);
    emptyFolder(box.dataHome);
    return 0;
}
