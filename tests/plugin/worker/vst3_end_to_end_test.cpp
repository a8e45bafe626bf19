// The whole workflow through the built Vantrel-ORV.vst3, loaded the way a DAW
// loads it: import a take, analyse it, listen to the result, export it. The
// preview a host hears must be the corrected take that the export writes.
#include <dlfcn.h>
#include <sndfile.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "travesty/audio_processor.h"
#include "travesty/component.h"
#include "travesty/factory.h"

namespace {

namespace fs = std::filesystem;

constexpr double kRate = 48000.0;  // Hz, host and take
constexpr int32_t kBlock = 512;
constexpr double kTwoPi = 6.283185307179586;

// The host side of the component's get_state/set_state: a memory stream.
struct MemoryStream {
    struct Vtable {
        v3_funknown unknown;
        v3_bstream stream;
    };
    static const Vtable kVtable;
    const Vtable* vtable = &kVtable;
    std::string data;
    size_t position = 0;

    v3_bstream** handle() { return reinterpret_cast<v3_bstream**>(this); }
    static MemoryStream* self(void* p) { return static_cast<MemoryStream*>(p); }
    static v3_result V3_API queryInterface(void* p, const v3_tuid iid, void** obj)
    {
        const bool known = v3_tuid_match(iid, v3_funknown_iid) || v3_tuid_match(iid, v3_bstream_iid);
        *obj = known ? p : nullptr;
        return known ? V3_OK : V3_NO_INTERFACE;
    }
    static uint32_t V3_API ref(void*) { return 1; }
    static uint32_t V3_API unref(void*) { return 1; }
    static v3_result V3_API read(void* p, void* buffer, int32_t bytes, int32_t* done)
    {
        MemoryStream* s = self(p);
        const size_t n = std::min(static_cast<size_t>(bytes), s->data.size() - s->position);
        std::memcpy(buffer, s->data.data() + s->position, n);
        s->position += n;
        if (done != nullptr)
            *done = static_cast<int32_t>(n);
        return V3_OK;
    }
    static v3_result V3_API write(void* p, void* buffer, int32_t bytes, int32_t* done)
    {
        self(p)->data.append(static_cast<const char*>(buffer), static_cast<size_t>(bytes));
        if (done != nullptr)
            *done = bytes;
        return V3_OK;
    }
    static v3_result V3_API seek(void* p, int64_t pos, int32_t mode, int64_t* result)
    {
        MemoryStream* s = self(p);
        const int64_t base = mode == V3_SEEK_SET   ? 0
                             : mode == V3_SEEK_CUR ? static_cast<int64_t>(s->position)
                                                   : static_cast<int64_t>(s->data.size());
        s->position = static_cast<size_t>(std::max<int64_t>(0, base + pos));
        if (result != nullptr)
            *result = static_cast<int64_t>(s->position);
        return V3_OK;
    }
    static v3_result V3_API tell(void* p, int64_t* pos)
    {
        *pos = static_cast<int64_t>(self(p)->position);
        return V3_OK;
    }
};
const MemoryStream::Vtable MemoryStream::kVtable = {{queryInterface, ref, unref}, {read, write, seek, tell}};

// Output parameter changes the plug-in reports from process(): one queue per
// parameter, keeping the last value.
struct OutputChanges {
    struct Queue {
        struct Vtable {
            v3_funknown unknown;
            v3_param_value_queue queue;
        };
        static const Vtable kVtable;
        const Vtable* vtable = &kVtable;
        v3_param_id id = 0;
        double last = -1.0;
        int32_t points = 0;

        static Queue* self(void* p) { return static_cast<Queue*>(p); }
        static v3_result V3_API queryInterface(void*, const v3_tuid, void** obj)
        {
            *obj = nullptr;
            return V3_NO_INTERFACE;
        }
        static uint32_t V3_API ref(void*) { return 1; }
        static uint32_t V3_API unref(void*) { return 1; }
        static v3_param_id V3_API getParamId(void* p) { return self(p)->id; }
        static int32_t V3_API getPointCount(void* p) { return self(p)->points; }
        static v3_result V3_API getPoint(void* p, int32_t, int32_t* offset, double* value)
        {
            *offset = 0;
            *value = self(p)->last;
            return V3_OK;
        }
        static v3_result V3_API addPoint(void* p, int32_t, double value, int32_t* index)
        {
            self(p)->last = value;
            *index = self(p)->points++;
            return V3_OK;
        }
    };
    struct Vtable {
        v3_funknown unknown;
        v3_param_changes changes;
    };
    static const Vtable kVtable;
    const Vtable* vtable = &kVtable;
    Queue queues[64];
    int32_t used = 0;

    v3_param_changes** handle() { return reinterpret_cast<v3_param_changes**>(this); }
    static OutputChanges* self(void* p) { return static_cast<OutputChanges*>(p); }
    // Last normalised value reported for a parameter, or -1 when none was.
    double last(v3_param_id id) const
    {
        for (int32_t i = 0; i < used; ++i)
            if (queues[i].id == id)
                return queues[i].last;
        return -1.0;
    }
    static v3_result V3_API queryInterface(void*, const v3_tuid, void** obj)
    {
        *obj = nullptr;
        return V3_NO_INTERFACE;
    }
    static uint32_t V3_API ref(void*) { return 1; }
    static uint32_t V3_API unref(void*) { return 1; }
    static int32_t V3_API getParamCount(void* p) { return self(p)->used; }
    static v3_param_value_queue** V3_API getParamData(void* p, int32_t index)
    {
        return reinterpret_cast<v3_param_value_queue**>(&self(p)->queues[index]);
    }
    static v3_param_value_queue** V3_API addParamData(void* p, v3_param_id* id, int32_t* index)
    {
        OutputChanges* s = self(p);
        for (int32_t i = 0; i < s->used; ++i) {
            if (s->queues[i].id == *id) {
                *index = i;
                return reinterpret_cast<v3_param_value_queue**>(&s->queues[i]);
            }
        }
        if (s->used == 64)
            return nullptr;
        s->queues[s->used].id = *id;
        *index = s->used;
        return reinterpret_cast<v3_param_value_queue**>(&s->queues[s->used++]);
    }
};
const OutputChanges::Queue::Vtable OutputChanges::Queue::kVtable = {
    {queryInterface, ref, unref}, {getParamId, getPointCount, getPoint, addPoint}};
const OutputChanges::Vtable OutputChanges::kVtable = {
    {queryInterface, ref, unref}, {getParamCount, getParamData, addParamData}};

// The framework's state chunk: NUL-terminated key/value strings in a state
// section and a parameter section, closed by 0xFE.
std::string stateChunk(const std::vector<std::pair<std::string, std::string>>& states,
                       const std::vector<std::pair<std::string, std::string>>& parameters)
{
    std::string chunk;
    const auto add = [&chunk](const std::string& s) {
        chunk += s;
        chunk += '\0';
    };
    add("__dpf_state_begin__");
    for (const auto& kv : states) {
        add(kv.first);
        add(kv.second);
    }
    add("__dpf_state_end__");
    add("__dpf_parameters_begin__");
    for (const auto& kv : parameters) {
        add(kv.first);
        add(kv.second);
    }
    add("__dpf_parameters_end__");
    chunk += '\xfe';
    return chunk;
}

// The value of one state key in a saved chunk, or empty.
std::string chunkValue(const std::string& chunk, const std::string& key)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t i = 0; i < chunk.size() && chunk[i] != '\xfe'; ++i) {
        if (chunk[i] == '\0') {
            parts.push_back(chunk.substr(start, i - start));
            start = i + 1;
        }
    }
    for (size_t i = 0; i + 1 < parts.size(); ++i)
        if (parts[i] == key)
            return parts[i + 1];
    return std::string();
}

class Vst3Plugin {
public:
    Vst3Plugin()
    {
        library_ = dlopen(ORV_VST3_BINARY, RTLD_NOW | RTLD_LOCAL);
        if (library_ == nullptr) {
            error = dlerror();
            return;
        }
        auto entry = reinterpret_cast<bool (*)(void*)>(dlsym(library_, "ModuleEntry"));
        auto getFactory = reinterpret_cast<v3_plugin_factory** (*)()>(dlsym(library_, "GetPluginFactory"));
        if (entry == nullptr || getFactory == nullptr || !entry(library_)) {
            error = "ModuleEntry or GetPluginFactory missing or failed";
            return;
        }
        v3_plugin_factory** factory = getFactory();
        v3_class_info info;
        void* object = nullptr;
        if (v3_cpp_obj(factory)->get_class_info(factory, 0, &info) != V3_OK ||
            v3_cpp_obj(factory)->create_instance(factory, info.class_id, v3_component_iid, &object) != V3_OK) {
            error = "no component";
            return;
        }
        component_ = static_cast<v3_component**>(object);
        if (v3_cpp_obj_initialize(component_, nullptr) != V3_OK ||
            v3_cpp_obj_query_interface(component_, v3_audio_processor_iid, &processor_) != V3_OK) {
            error = "component did not initialise";
            return;
        }
        v3_process_setup setup{V3_REALTIME, V3_SAMPLE_32, kBlock, kRate};
        v3_cpp_obj(processor_)->setup_processing(processor_, &setup);
        v3_cpp_obj(component_)->activate_bus(component_, V3_AUDIO, V3_INPUT, 0, true);
        v3_cpp_obj(component_)->activate_bus(component_, V3_AUDIO, V3_OUTPUT, 0, true);
        if (v3_cpp_obj(component_)->set_active(component_, true) != V3_OK ||
            v3_cpp_obj(processor_)->set_processing(processor_, true) != V3_OK) {
            error = "component did not start";
            return;
        }
        ready = true;
    }

    ~Vst3Plugin()
    {
        if (ready) {
            v3_cpp_obj(processor_)->set_processing(processor_, false);
            v3_cpp_obj(component_)->set_active(component_, false);
        }
        if (processor_ != nullptr)
            v3_cpp_obj_unref(processor_);
        if (component_ != nullptr) {
            v3_cpp_obj_terminate(component_);
            v3_cpp_obj_unref(component_);
        }
    }

    bool setState(const std::string& chunk)
    {
        MemoryStream stream;
        stream.data = chunk;
        return v3_cpp_obj(component_)->set_state(component_, stream.handle()) == V3_OK;
    }

    std::string state(const std::string& key)
    {
        MemoryStream stream;
        if (v3_cpp_obj(component_)->get_state(component_, stream.handle()) != V3_OK)
            return std::string();
        return chunkValue(stream.data, key);
    }

    // The status code that `info` reads back.
    int status()
    {
        std::istringstream info(state("info"));
        int code = -1;
        info >> code;
        return code;
    }

    bool process(std::vector<float> left, std::vector<float> right, std::vector<float>& outLeft,
                 std::vector<float>& outRight, OutputChanges& changes)
    {
        outLeft.assign(left.size(), 0.0f);
        outRight.assign(right.size(), 0.0f);
        float* inputs[2] = {left.data(), right.data()};
        float* outputs[2] = {outLeft.data(), outRight.data()};
        v3_audio_bus_buffers inBus{};
        inBus.num_channels = 2;
        inBus.channel_buffers_32 = inputs;
        v3_audio_bus_buffers outBus{};
        outBus.num_channels = 2;
        outBus.channel_buffers_32 = outputs;
        v3_process_data data{};
        data.process_mode = V3_REALTIME;
        data.symbolic_sample_size = V3_SAMPLE_32;
        data.nframes = static_cast<int32_t>(left.size());
        data.num_input_buses = 1;
        data.num_output_buses = 1;
        data.inputs = &inBus;
        data.outputs = &outBus;
        data.output_params = changes.handle();
        return v3_cpp_obj(processor_)->process(processor_, &data) == V3_OK;
    }

    bool ready = false;
    std::string error;

private:
    void* library_ = nullptr;
    v3_component** component_ = nullptr;
    v3_audio_processor** processor_ = nullptr;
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
    SF_INFO info{};
    info.samplerate = static_cast<int>(kRate);
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr)
        return {};
    sf_writef_float(file, interleaved.data(), static_cast<sf_count_t>(frames));
    sf_close(file);
    return interleaved;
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
Block processBlock(Vst3Plugin& plugin, OutputChanges& changes, size_t done)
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
        ASSERT_TRUE(plugin.ready) << plugin.error;

        // Default settings: pitch correction and cleaning both on.
        ASSERT_TRUE(plugin.setState(stateChunk({{"source", takePath}, {"generate", "1"}}, {})));
        ASSERT_TRUE(waitForStatus(plugin, 3)) << plugin.state("info");
        ASSERT_FALSE(plugin.state("plot").empty());

        ASSERT_TRUE(plugin.setState(stateChunk({}, {{"play", "1"}})));
        std::vector<float> heardLeft, heardRight, inputLeft;
        OutputChanges changes;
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
        ASSERT_TRUE(plugin.ready) << plugin.error;
        ASSERT_TRUE(plugin.setState(stateChunk({{"source", takePath}, {"generate", "1"}}, {})));
        ASSERT_TRUE(waitForStatus(plugin, 3)) << plugin.state("info");
        OutputChanges changes;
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

}  // namespace
