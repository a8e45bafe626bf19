// A minimal VST3 host built only from DPF's interface headers: it loads the
// built Vantrel-ORV.vst3 bundle the way a DAW does and checks what a DAW sees.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "plugin/parameters.h"
#include "travesty/audio_processor.h"
#include "travesty/component.h"
#include "travesty/edit_controller.h"
#include "travesty/factory.h"

namespace {

using orv::kParameters;

constexpr double kPi = 3.14159265358979323846;
const char* const kAccentedPath = "/tmp/Música/Versión final.wav";
const char* const kImportedMessage = "Voz importada. Pulsa ANALIZAR Y CORREGIR.";

std::string fromUtf16(const int16_t* text, size_t capacity)
{
    std::string out;
    for (size_t i = 0; i < capacity && text[i] != 0; ++i)
        out += static_cast<char>(text[i]);
    return out;
}

// ---------------------------------------------------------------------------
// Host-side objects the plug-in calls back into.

// A growable memory stream for the component's set_state/get_state.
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
        if (v3_tuid_match(iid, v3_funknown_iid) || v3_tuid_match(iid, v3_bstream_iid)) {
            *obj = p;
            return V3_OK;
        }
        *obj = nullptr;
        return V3_NO_INTERFACE;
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
        MemoryStream* s = self(p);
        s->data.append(static_cast<const char*>(buffer), static_cast<size_t>(bytes));
        if (done != nullptr)
            *done = bytes;
        return V3_OK;
    }
    static v3_result V3_API seek(void* p, int64_t pos, int32_t mode, int64_t* result)
    {
        MemoryStream* s = self(p);
        const int64_t base = mode == V3_SEEK_SET ? 0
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
const MemoryStream::Vtable MemoryStream::kVtable = {
    {queryInterface, ref, unref}, {read, write, seek, tell}};

// Output parameter changes the plug-in reports from process().
struct ParamQueue {
    struct Vtable {
        v3_funknown unknown;
        v3_param_value_queue queue;
    };
    static const Vtable kVtable;

    const Vtable* vtable = &kVtable;
    v3_param_id id = 0;
    std::vector<std::pair<int32_t, double>> points;

    static ParamQueue* self(void* p) { return static_cast<ParamQueue*>(p); }
    static v3_result V3_API queryInterface(void*, const v3_tuid, void** obj)
    {
        *obj = nullptr;
        return V3_NO_INTERFACE;
    }
    static uint32_t V3_API ref(void*) { return 1; }
    static uint32_t V3_API unref(void*) { return 1; }
    static v3_param_id V3_API getParamId(void* p) { return self(p)->id; }
    static int32_t V3_API getPointCount(void* p) { return static_cast<int32_t>(self(p)->points.size()); }
    static v3_result V3_API getPoint(void* p, int32_t idx, int32_t* offset, double* value)
    {
        *offset = self(p)->points[static_cast<size_t>(idx)].first;
        *value = self(p)->points[static_cast<size_t>(idx)].second;
        return V3_OK;
    }
    static v3_result V3_API addPoint(void* p, int32_t offset, double value, int32_t* idx)
    {
        self(p)->points.emplace_back(offset, value);
        *idx = static_cast<int32_t>(self(p)->points.size() - 1);
        return V3_OK;
    }
};
const ParamQueue::Vtable ParamQueue::kVtable = {
    {queryInterface, ref, unref}, {getParamId, getPointCount, getPoint, addPoint}};

struct ParamChanges {
    struct Vtable {
        v3_funknown unknown;
        v3_param_changes changes;
    };
    static const Vtable kVtable;

    const Vtable* vtable = &kVtable;
    std::deque<ParamQueue> queues;  // stable addresses

    v3_param_changes** handle() { return reinterpret_cast<v3_param_changes**>(this); }
    static ParamChanges* self(void* p) { return static_cast<ParamChanges*>(p); }

    // Last value reported for a parameter id, or -1 when none was.
    double last(v3_param_id id) const
    {
        double value = -1.0;
        for (const ParamQueue& q : queues)
            if (q.id == id && !q.points.empty())
                value = q.points.back().second;
        return value;
    }

    static v3_result V3_API queryInterface(void*, const v3_tuid, void** obj)
    {
        *obj = nullptr;
        return V3_NO_INTERFACE;
    }
    static uint32_t V3_API ref(void*) { return 1; }
    static uint32_t V3_API unref(void*) { return 1; }
    static int32_t V3_API getParamCount(void* p) { return static_cast<int32_t>(self(p)->queues.size()); }
    static v3_param_value_queue** V3_API getParamData(void* p, int32_t idx)
    {
        return reinterpret_cast<v3_param_value_queue**>(&self(p)->queues[static_cast<size_t>(idx)]);
    }
    static v3_param_value_queue** V3_API addParamData(void* p, v3_param_id* id, int32_t* index)
    {
        ParamChanges* s = self(p);
        s->queues.emplace_back();
        s->queues.back().id = *id;
        *index = static_cast<int32_t>(s->queues.size() - 1);
        return reinterpret_cast<v3_param_value_queue**>(&s->queues.back());
    }
};
const ParamChanges::Vtable ParamChanges::kVtable = {
    {queryInterface, ref, unref}, {getParamCount, getParamData, addParamData}};

// Splits DPF's state chunk (NUL-separated strings, 0xFE terminator) into its
// state keys and its parameters.
struct ParsedChunk {
    std::vector<std::pair<std::string, std::string>> states;  // in chunk order
    std::map<std::string, std::string> parameters;
};

ParsedChunk parseChunk(const std::string& chunk)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t i = 0; i < chunk.size() && chunk[i] != '\xfe'; ++i)
        if (chunk[i] == '\0') {
            parts.push_back(chunk.substr(start, i - start));
            start = i + 1;
        }
    ParsedChunk parsed;
    enum { None, States, Parameters } section = None;
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string& p = parts[i];
        if (p == "__dpf_state_begin__")
            section = States;
        else if (p == "__dpf_parameters_begin__")
            section = Parameters;
        else if (p == "__dpf_state_end__" || p == "__dpf_parameters_end__")
            section = None;
        else if (section != None && i + 1 < parts.size()) {
            if (section == States)
                parsed.states.emplace_back(p, parts[i + 1]);
            else
                parsed.parameters[p] = parts[i + 1];
            ++i;
        }
    }
    return parsed;
}

std::string stateChunk(const std::vector<std::pair<std::string, std::string>>& states,
                       const std::vector<std::pair<std::string, std::string>>& parameters = {})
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
    if (!parameters.empty()) {
        add("__dpf_parameters_begin__");
        for (const auto& kv : parameters) {
            add(kv.first);
            add(kv.second);
        }
        add("__dpf_parameters_end__");
    }
    chunk += '\xfe';
    return chunk;
}

// ---------------------------------------------------------------------------
// The loaded module, shared by all tests of the process.

struct Module {
    void* library = nullptr;
    v3_plugin_factory** factory = nullptr;
    std::string error;

    Module()
    {
        library = dlopen(ORV_VST3_BINARY, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            error = dlerror();
            return;
        }
        using EntryFn = bool (*)(void*);
        using FactoryFn = v3_plugin_factory** (*)();
        auto entry = reinterpret_cast<EntryFn>(dlsym(library, "ModuleEntry"));
        auto getFactory = reinterpret_cast<FactoryFn>(dlsym(library, "GetPluginFactory"));
        if (entry == nullptr || getFactory == nullptr || !entry(library)) {
            error = "ModuleEntry/GetPluginFactory missing or failed";
            return;
        }
        factory = getFactory();
    }

    static Module& instance()
    {
        static Module module;
        return module;
    }
};

// One plug-in instance: the component with its processor and controller.
class Instance {
public:
    Instance()
    {
        Module& module = Module::instance();
        v3_class_info info;
        v3_cpp_obj(module.factory)->get_class_info(module.factory, 0, &info);
        void* object = nullptr;
        created = v3_cpp_obj(module.factory)->create_instance(module.factory, info.class_id, v3_component_iid,
                                                                &object) == V3_OK;
        if (!created)
            return;
        component = static_cast<v3_component**>(object);
        initialised = v3_cpp_obj_initialize(component, nullptr) == V3_OK;
        v3_cpp_obj_query_interface(component, v3_audio_processor_iid, &processor);
        v3_cpp_obj_query_interface(component, v3_edit_controller_iid, &controller);
    }

    ~Instance()
    {
        if (active) {
            v3_cpp_obj(processor)->set_processing(processor, false);
            v3_cpp_obj(component)->set_active(component, false);
        }
        if (controller != nullptr)
            v3_cpp_obj_unref(controller);
        if (processor != nullptr)
            v3_cpp_obj_unref(processor);
        if (component != nullptr) {
            v3_cpp_obj_terminate(component);
            v3_cpp_obj_unref(component);
        }
    }

    bool start(double sampleRate, int32_t blockSize)
    {
        v3_process_setup setup{V3_REALTIME, V3_SAMPLE_32, blockSize, sampleRate};
        if (v3_cpp_obj(processor)->setup_processing(processor, &setup) != V3_OK)
            return false;
        v3_cpp_obj(component)->activate_bus(component, V3_AUDIO, V3_INPUT, 0, true);
        v3_cpp_obj(component)->activate_bus(component, V3_AUDIO, V3_OUTPUT, 0, true);
        active = v3_cpp_obj(component)->set_active(component, true) == V3_OK &&
                 v3_cpp_obj(processor)->set_processing(processor, true) == V3_OK;
        return active;
    }

    // Processes one block of stereo audio; returns the output.
    v3_result process(std::vector<float> left, std::vector<float> right, std::vector<float>& outLeft,
                      std::vector<float>& outRight, ParamChanges& outputChanges)
    {
        const int32_t frames = static_cast<int32_t>(left.size());
        outLeft.assign(left.size(), 0.0f);
        outRight.assign(left.size(), 0.0f);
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
        data.nframes = frames;
        data.num_input_buses = 1;
        data.num_output_buses = 1;
        data.inputs = &inBus;
        data.outputs = &outBus;
        data.output_params = outputChanges.handle();
        return v3_cpp_obj(processor)->process(processor, &data);
    }

    v3_result setState(const std::string& chunk)
    {
        MemoryStream stream;
        stream.data = chunk;
        return v3_cpp_obj(component)->set_state(component, stream.handle());
    }

    std::string getState()
    {
        MemoryStream stream;
        if (v3_cpp_obj(component)->get_state(component, stream.handle()) != V3_OK)
            return std::string();
        return stream.data;
    }

    bool created = false;
    bool initialised = false;
    bool active = false;
    v3_component** component = nullptr;
    v3_audio_processor** processor = nullptr;
    v3_edit_controller** controller = nullptr;
};

class Vst3Host : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(Module::instance().factory, nullptr) << Module::instance().error; }
};

TEST_F(Vst3Host, FactoryAndClassInfo)
{
    v3_plugin_factory** factory = Module::instance().factory;
    v3_factory_info factoryInfo;
    ASSERT_EQ(v3_cpp_obj(factory)->get_factory_info(factory, &factoryInfo), V3_OK);
    EXPECT_STREQ(factoryInfo.vendor, "Vantrel");

    ASSERT_EQ(v3_cpp_obj(factory)->num_classes(factory), 1);
    v3_class_info info;
    ASSERT_EQ(v3_cpp_obj(factory)->get_class_info(factory, 0, &info), V3_OK);
    EXPECT_STREQ(info.category, "Audio Module Class");
    EXPECT_STREQ(info.name, "Vantrel ORV");
    // DPF's class identifier carries the plug-in's unique id 'VnOr' in its third word.
    uint32_t uniqueWord = 0;
    std::memcpy(&uniqueWord, info.class_id + 8, sizeof uniqueWord);
    EXPECT_EQ(uniqueWord, 0x566E4F72u);

    v3_plugin_factory_2** factory2 = nullptr;
    ASSERT_EQ(v3_cpp_obj_query_interface(factory, v3_plugin_factory_2_iid, &factory2), V3_OK);
    v3_class_info_2 info2;
    ASSERT_EQ(v3_cpp_obj(factory2)->get_class_info_2(factory2, 0, &info2), V3_OK);
    EXPECT_STREQ(info2.sub_categories, "Fx|Pitch Shift|EQ");
    EXPECT_STREQ(info2.vendor, "Vantrel");
    EXPECT_STREQ(info2.version, "0.1.3");
    v3_cpp_obj_unref(factory2);
}

TEST_F(Vst3Host, ComponentHasOneStereoInputAndOutput)
{
    Instance plugin;
    ASSERT_TRUE(plugin.created && plugin.initialised);
    ASSERT_NE(plugin.processor, nullptr);
    ASSERT_NE(plugin.controller, nullptr);
    for (int32_t direction : {V3_INPUT, V3_OUTPUT}) {
        ASSERT_EQ(v3_cpp_obj(plugin.component)->get_bus_count(plugin.component, V3_AUDIO, direction), 1);
        v3_bus_info bus;
        ASSERT_EQ(v3_cpp_obj(plugin.component)->get_bus_info(plugin.component, V3_AUDIO, direction, 0, &bus), V3_OK);
        EXPECT_EQ(bus.channel_count, 2);
        EXPECT_EQ(bus.bus_type, V3_MAIN);
    }
}

TEST_F(Vst3Host, EighteenParametersWithTitlesUnitsRangesDefaultsAndFlags)
{
    Instance plugin;
    ASSERT_TRUE(plugin.created && plugin.initialised);
    v3_edit_controller** ctrl = plugin.controller;
    ASSERT_EQ(v3_cpp_obj(ctrl)->get_parameter_count(ctrl), 18);

    for (int32_t i = 0; i < 18; ++i) {
        v3_param_info info;
        ASSERT_EQ(v3_cpp_obj(ctrl)->get_parameter_info(ctrl, i, &info), V3_OK);
        const orv::ParameterSpec& spec = kParameters[static_cast<size_t>(i)];
        const bool output = (spec.hints & orv::kHintOutput) != 0;
        const bool integer = (spec.hints & orv::kHintInteger) != 0;

        EXPECT_EQ(info.param_id, static_cast<v3_param_id>(i));
        EXPECT_EQ(fromUtf16(info.title, 128), spec.name) << i;
        EXPECT_EQ(fromUtf16(info.units, 128), spec.unit) << i;
        EXPECT_EQ(info.step_count, integer ? static_cast<int32_t>(spec.maximum - spec.minimum) : 0) << i;
        int32_t flags = output ? V3_PARAM_READ_ONLY : V3_PARAM_CAN_AUTOMATE;
        if (spec.isBypass)
            flags |= V3_PARAM_IS_BYPASS;
        EXPECT_EQ(info.flags, flags) << i;

        const auto plain = [ctrl, i](double normalised) {
            return v3_cpp_obj(ctrl)->normalised_parameter_to_plain(ctrl, static_cast<v3_param_id>(i), normalised);
        };
        EXPECT_NEAR(plain(0.0), spec.minimum, 1e-6) << i;
        EXPECT_NEAR(plain(1.0), spec.maximum, 1e-6) << i;
        EXPECT_NEAR(plain(info.default_normalised_value), spec.defaultValue, 1e-5) << i;
    }

    // A few rows spelled out, independently of the table.
    v3_param_info info;
    v3_cpp_obj(ctrl)->get_parameter_info(ctrl, 8, &info);
    EXPECT_EQ(fromUtf16(info.title, 128), "Salida");
    EXPECT_EQ(fromUtf16(info.units, 128), "dB");
    EXPECT_NEAR(v3_cpp_obj(ctrl)->normalised_parameter_to_plain(ctrl, 8, info.default_normalised_value), 0.0, 1e-6);
    v3_cpp_obj(ctrl)->get_parameter_info(ctrl, 10, &info);
    EXPECT_EQ(info.flags, V3_PARAM_CAN_AUTOMATE | V3_PARAM_IS_BYPASS);
    v3_cpp_obj(ctrl)->get_parameter_info(ctrl, 17, &info);
    EXPECT_EQ(fromUtf16(info.title, 128), "Cambios pendientes");
    EXPECT_EQ(info.flags, V3_PARAM_READ_ONLY);
    EXPECT_EQ(info.default_normalised_value, 1.0);
}

TEST_F(Vst3Host, ProcessPassesAudioThroughUnchanged)
{
    Instance plugin;
    ASSERT_TRUE(plugin.created && plugin.initialised);
    ASSERT_TRUE(plugin.start(48000.0, 256));

    for (int block = 0; block < 4; ++block) {
        std::vector<float> left(256), right(256), outLeft, outRight;
        for (size_t t = 0; t < left.size(); ++t) {
            const double time = static_cast<double>(block * 256 + static_cast<int>(t)) / 48000.0;
            left[t] = static_cast<float>(0.5 * std::sin(2.0 * kPi * 220.0 * time));
            right[t] = static_cast<float>(0.25 * std::sin(2.0 * kPi * 331.0 * time + 1.0));
        }
        ParamChanges changes;
        ASSERT_EQ(plugin.process(left, right, outLeft, outRight, changes), V3_OK);
        EXPECT_EQ(outLeft, left) << "block " << block;
        EXPECT_EQ(outRight, right) << "block " << block;
    }
}

TEST_F(Vst3Host, StateRoundTripsThroughTheComponent)
{
    Instance plugin;
    ASSERT_TRUE(plugin.created && plugin.initialised);
    ASSERT_TRUE(plugin.start(48000.0, 128));

    // A chunk holding only a command, as a host or a test sends between blocks.
    ASSERT_EQ(plugin.setState(stateChunk({{"source", kAccentedPath}}, {{"tune", "42"}, {"key", "4"}})), V3_OK);

    // The status change reaches the host as an output parameter.
    std::vector<float> silence(128, 0.0f), outLeft, outRight;
    ParamChanges changes;
    ASSERT_EQ(plugin.process(silence, silence, outLeft, outRight, changes), V3_OK);
    EXPECT_NEAR(changes.last(orv::kParamStatus), 1.0 / 9.0, 1e-6);

    const std::string saved = plugin.getState();
    ASSERT_FALSE(saved.empty());
    const ParsedChunk parsed = parseChunk(saved);

    // Every key, alphabetically, with its live value.
    const std::vector<std::string> keys{"cancel", "capture", "export", "generate", "info", "plot", "seek", "source"};
    ASSERT_EQ(parsed.states.size(), keys.size());
    std::map<std::string, std::string> values;
    for (size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(parsed.states[i].first, keys[i]);
        values[parsed.states[i].first] = parsed.states[i].second;
    }
    EXPECT_EQ(values["source"], kAccentedPath);
    EXPECT_EQ(values["info"], std::string("1 0 0 0 1 0 ") + kImportedMessage);
    for (const char* key : {"cancel", "capture", "export", "generate", "plot", "seek"})
        EXPECT_EQ(values[key], "") << key;
    EXPECT_EQ(parsed.parameters.size(), 13u);
    EXPECT_EQ(std::stof(parsed.parameters.at("tune")), 42.0f);
    EXPECT_EQ(parsed.parameters.at("key"), "4");
    EXPECT_EQ(parsed.parameters.count("status"), 0u);

    // A project restore into a new instance brings back the take and the
    // settings and starts nothing.
    Instance restored;
    ASSERT_TRUE(restored.created && restored.initialised);
    ASSERT_TRUE(restored.start(48000.0, 128));
    ASSERT_EQ(restored.setState(saved), V3_OK);
    EXPECT_EQ(restored.getState(), saved);
    EXPECT_NEAR(v3_cpp_obj(restored.controller)->get_parameter_normalised(restored.controller, orv::kParamTune), 0.42,
                1e-6);
    ParamChanges restoredChanges;
    ASSERT_EQ(restored.process(silence, silence, outLeft, outRight, restoredChanges), V3_OK);
    EXPECT_NEAR(restoredChanges.last(orv::kParamStatus), 1.0 / 9.0, 1e-6);
}

}  // namespace
