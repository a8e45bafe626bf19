// A minimal CLAP host built only from the CLAP headers that ship with DPF:
// it loads the built Vantrel-ORV.clap the way a DAW does.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "clap/entry.h"
#include "clap/events.h"
#include "clap/ext/audio-ports.h"
#include "clap/ext/params.h"
#include "clap/ext/state.h"
#include "clap/host.h"
#include "clap/plugin-factory.h"
#include "clap/process.h"
#include "parameters/parameters.h"
#include "tests/support/dpf_state_chunk.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
const char* const kAccentedPath = "/tmp/Música/Versión final.wav";

// Host callbacks: a host with no extensions beyond parameter rescans.
void CLAP_ABI rescan(const clap_host_t*, clap_param_rescan_flags) {}
void CLAP_ABI clearParam(const clap_host_t*, clap_id, clap_param_clear_flags) {}
void CLAP_ABI requestFlush(const clap_host_t*) {}
// All three callbacks do nothing, so a rescan, clear or flush asked for by the plug-in has no
// effect on these tests.
const clap_host_params_t kHostParams = {rescan, clearParam, requestFlush};

// Extension ids are strings in CLAP, so they are compared by content, not by pointer. A null
// answer is how a host says it does not support an extension, and every id but the parameter one
// gets it.
const void* CLAP_ABI hostExtension(const clap_host_t*, const char* id)
{
    return std::strcmp(id, CLAP_EXT_PARAMS) == 0 ? &kHostParams : nullptr;
}
void CLAP_ABI hostRequest(const clap_host_t*) {}

// One host serves all instances. The plug-ins are given its address, so it must outlive them,
// which static storage ensures. The last three entries are the restart, process and main-thread
// callback requests; they share one empty function, so such a request is accepted and then nothing
// follows.
const clap_host_t kHost = {CLAP_VERSION, nullptr, "orv test host", "Vantrel", "", "0",
                           hostExtension, hostRequest, hostRequest, hostRequest};

// Reporting a size of zero tells the plug-in there is nothing to fetch; noEvent just fills the
// slot that the CLAP struct requires.
uint32_t CLAP_ABI noEvents(const clap_input_events_t*) { return 0; }
const clap_event_header_t* CLAP_ABI noEvent(const clap_input_events_t*, uint32_t) { return nullptr; }
// Returning true reports the event as accepted, so the plug-in does not see a full queue even
// though the event is discarded.
bool CLAP_ABI dropEvent(const clap_output_events_t*, const clap_event_header_t*) { return true; }

// Memory behind both kinds of CLAP stream, reached through their ctx pointer. Writes append at the
// end and ignore position, which belongs to reading alone; reading back what was saved therefore
// starts from a Buffer whose position is 0.
struct Buffer {
    std::string data;
    size_t position = 0;
};

// CLAP lets a stream accept fewer bytes than offered. This one takes the whole block in a single
// call, so the returned count equals size.
int64_t CLAP_ABI writeBuffer(const clap_ostream_t* stream, const void* bytes, uint64_t size)
{
    static_cast<Buffer*>(stream->ctx)->data.append(static_cast<const char*>(bytes), size);
    return static_cast<int64_t>(size);
}

// Hands out at most what is left. With 10 bytes stored and 8 asked for at a time, the calls return
// 8, then 2, then 0, and 0 is CLAP's end-of-stream answer. Since position grows by n alone, it
// cannot pass the end and the unsigned subtraction cannot wrap.
int64_t CLAP_ABI readBuffer(const clap_istream_t* stream, void* bytes, uint64_t size)
{
    Buffer* b = static_cast<Buffer*>(stream->ctx);
    const size_t n = std::min(static_cast<size_t>(size), b->data.size() - b->position);
    std::memcpy(bytes, b->data.data() + b->position, n);
    b->position += n;
    return static_cast<int64_t>(n);
}

// Value of one state key in a saved chunk, "<missing>" when absent.
std::string chunkValue(const std::string& chunk, const std::string& key)
{
    return orv::test::stateValue(chunk, key).value_or("<missing>");
}

// Holds the loaded binary for the whole test process. The constructor cannot use gtest's fatal
// assertions, so it records a failure in error and leaves factory null; ClapHost::SetUp turns that
// into a test failure.
struct Module {
    const clap_plugin_entry_t* entry = nullptr;
    const clap_plugin_factory_t* factory = nullptr;
    std::string error;

    Module()
    {
        // RTLD_NOW resolves the binary's function symbols at once, so an undefined one fails here
        // with a readable message and not in the middle of a test. RTLD_LOCAL keeps the plug-in's
        // symbols from resolving references in libraries loaded later.
        void* library = dlopen(ORV_CLAP_BINARY, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            error = dlerror();
            return;
        }
        entry = static_cast<const clap_plugin_entry_t*>(dlsym(library, "clap_entry"));
        // CLAP requires a successful init before get_factory may be called, so this check has to
        // stay ahead of the factory lookup.
        if (entry == nullptr || !entry->init(ORV_CLAP_BINARY)) {
            error = "clap_entry missing or init failed";
            return;
        }
        factory = static_cast<const clap_plugin_factory_t*>(entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
    }

    static Module& instance()
    {
        // Built on the first call and shared by every test after it, so the library is loaded and
        // its entry initialised just once.
        static Module module;
        return module;
    }
};

class ClapHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        Module& module = Module::instance();
        // A fatal failure in SetUp makes gtest skip the test body but still run TearDown, which
        // then destroys whatever has reached the created list, possibly nothing.
        ASSERT_NE(module.factory, nullptr) << module.error;
        ASSERT_EQ(module.factory->get_plugin_count(module.factory), 1u);
        descriptor = module.factory->get_plugin_descriptor(module.factory, 0);
        ASSERT_NE(descriptor, nullptr);
        plugin = create();
        ASSERT_NE(plugin, nullptr);
    }

    void TearDown() override
    {
        for (const clap_plugin_t* p : created)
            p->destroy(p);
    }

    // Makes one more initialised instance and registers it for TearDown, so tests must not destroy
    // it themselves. It returns null when creation or init fails; callers have to assert on the
    // result.
    const clap_plugin_t* create()
    {
        Module& module = Module::instance();
        const clap_plugin_t* p = module.factory->create_plugin(module.factory, &kHost, descriptor->id);
        if (p == nullptr || !p->init(p))
            return nullptr;
        created.push_back(p);
        return p;
    }

    // The cast is unchecked: T must be the struct that CLAP defines for this id. The result is
    // null when the plug-in lacks the extension.
    template <typename T>
    const T* extension(const clap_plugin_t* p, const char* id)
    {
        return static_cast<const T*>(p->get_extension(p, id));
    }

    const clap_plugin_descriptor_t* descriptor = nullptr;
    const clap_plugin_t* plugin = nullptr;
    std::vector<const clap_plugin_t*> created;
};

TEST_F(ClapHost, Descriptor)
{
    EXPECT_STREQ(descriptor->id, "com.vantrel.orv");
    EXPECT_STREQ(descriptor->name, "Vantrel ORV");
    EXPECT_STREQ(descriptor->vendor, "Vantrel");
    std::vector<std::string> features;
    // CLAP ends the feature list with a null pointer and gives no count. The comparison below also
    // fixes the order of the features.
    for (const char** f = descriptor->features; *f != nullptr; ++f)
        features.emplace_back(*f);
    EXPECT_EQ(features, (std::vector<std::string>{"audio-effect", "pitch-correction", "equalizer", "stereo"}));
}

TEST_F(ClapHost, OneStereoPortEachWay)
{
    const auto* ports = extension<clap_plugin_audio_ports_t>(plugin, CLAP_EXT_AUDIO_PORTS);
    ASSERT_NE(ports, nullptr);
    for (bool input : {true, false}) {
        ASSERT_EQ(ports->count(plugin, input), 1u);
        clap_audio_port_info_t info{};
        ASSERT_TRUE(ports->get(plugin, 0, input, &info));
        EXPECT_EQ(info.channel_count, 2u);
        EXPECT_TRUE(info.flags & CLAP_AUDIO_PORT_IS_MAIN);
    }
}

TEST_F(ClapHost, NineteenParameters)
{
    const auto* params = extension<clap_plugin_params_t>(plugin, CLAP_EXT_PARAMS);
    ASSERT_NE(params, nullptr);
    ASSERT_EQ(params->count(plugin), 19u);
    for (uint32_t i = 0; i < 19; ++i) {
        clap_param_info_t info{};
        ASSERT_TRUE(params->get_info(plugin, i, &info));
        const orv::ParameterSpec& spec = orv::kParameters[i];
        // The id equals the table index. StateRoundTrips depends on this when it passes
        // orv::kParamStatus as a CLAP parameter id.
        EXPECT_EQ(info.id, i);
        EXPECT_STREQ(info.name, spec.name) << i;
        EXPECT_EQ(info.min_value, spec.minimum) << i;
        EXPECT_EQ(info.max_value, spec.maximum) << i;
        EXPECT_EQ(info.default_value, spec.defaultValue) << i;
        const bool output = (spec.hints & orv::kHintOutput) != 0;
        EXPECT_EQ((info.flags & CLAP_PARAM_IS_READONLY) != 0, output) << i;
        EXPECT_EQ((info.flags & CLAP_PARAM_IS_AUTOMATABLE) != 0, !output) << i;
        EXPECT_EQ((info.flags & CLAP_PARAM_IS_STEPPED) != 0, (spec.hints & orv::kHintInteger) != 0 || spec.isBypass)
            << i;
        EXPECT_EQ((info.flags & CLAP_PARAM_IS_BYPASS) != 0, spec.isBypass) << i;
        // Starts at a value unlike the common default of 0, so a get_value that reports success
        // without writing would be noticed.
        double value = -1.0;
        ASSERT_TRUE(params->get_value(plugin, i, &value));
        EXPECT_EQ(value, spec.defaultValue) << i;
    }
}

TEST_F(ClapHost, ProcessPassesAudioThroughUnchanged)
{
    // CLAP wants activate before start_processing, and the frame range given here must cover the
    // blocks sent: 512 frames, exactly the maximum.
    ASSERT_TRUE(plugin->activate(plugin, 44100.0, 1, 512));
    ASSERT_TRUE(plugin->start_processing(plugin));
    const clap_input_events_t inEvents = {nullptr, noEvents, noEvent};
    const clap_output_events_t outEvents = {nullptr, dropEvent};

    for (int block = 0; block < 3; ++block) {
        std::vector<float> left(512), right(512), outLeft(512, 0.0f), outRight(512, 0.0f);
        for (size_t t = 0; t < left.size(); ++t) {
            // Time runs on across blocks: block 1 starts at sample 512, about 0.0116 s, so the
            // sines continue without a jump. The channels differ in level, frequency and phase,
            // which makes swapped or duplicated channels show up.
            const double time = static_cast<double>(block * 512 + static_cast<int>(t)) / 44100.0;
            left[t] = static_cast<float>(0.5 * std::sin(2.0 * kPi * 220.0 * time));
            right[t] = static_cast<float>(-0.3 * std::cos(2.0 * kPi * 97.0 * time));
        }
        float* in[2] = {left.data(), right.data()};
        float* out[2] = {outLeft.data(), outRight.data()};
        clap_audio_buffer_t inBuffer{in, nullptr, 2, 0, 0};
        clap_audio_buffer_t outBuffer{out, nullptr, 2, 0, 0};
        clap_process_t process{};
        process.steady_time = block * 512;
        process.frames_count = 512;
        process.audio_inputs = &inBuffer;
        process.audio_outputs = &outBuffer;
        process.audio_inputs_count = 1;
        process.audio_outputs_count = 1;
        process.in_events = &inEvents;
        process.out_events = &outEvents;
        ASSERT_NE(plugin->process(plugin, &process), CLAP_PROCESS_ERROR);
        // Compares every sample for equality with no tolerance, so even a tiny gain or rounding
        // change in the pass-through fails.
        EXPECT_EQ(outLeft, left) << "block " << block;
        EXPECT_EQ(outRight, right) << "block " << block;
    }
    plugin->stop_processing(plugin);
    plugin->deactivate(plugin);
}

TEST_F(ClapHost, StateRoundTrips)
{
    const auto* state = extension<clap_plugin_state_t>(plugin, CLAP_EXT_STATE);
    const auto* params = extension<clap_plugin_params_t>(plugin, CLAP_EXT_PARAMS);
    ASSERT_NE(state, nullptr);

    Buffer in{orv::test::stateChunk({{"source", kAccentedPath}}), 0};
    const clap_istream_t input{&in, readBuffer};
    ASSERT_TRUE(state->load(plugin, &input));
    double status = 0.0;
    ASSERT_TRUE(params->get_value(plugin, orv::kParamStatus, &status));
    // Status 1 is what importing a take sets, so the loaded source key went through the same
    // import as a user's.
    EXPECT_EQ(status, 1.0);

    Buffer saved;
    const clap_ostream_t output{&saved, writeBuffer};
    ASSERT_TRUE(state->save(plugin, &output));
    EXPECT_EQ(chunkValue(saved.data, "source"), kAccentedPath);
    EXPECT_EQ(chunkValue(saved.data, "info"), "1 0 0 0 1 0 0 0 0 Voz importada. Pulsa ANALIZAR Y CORREGIR.");
    // The command key saves as empty text, and an empty generate is ignored, so reloading a
    // project does not start an analysis.
    EXPECT_EQ(chunkValue(saved.data, "generate"), "");

    const clap_plugin_t* restored = create();
    ASSERT_NE(restored, nullptr);
    // Reads a copy from position 0, leaving saved intact for the final comparison.
    Buffer again{saved.data, 0};
    const clap_istream_t restoreInput{&again, readBuffer};
    ASSERT_TRUE(extension<clap_plugin_state_t>(restored, CLAP_EXT_STATE)->load(restored, &restoreInput));
    Buffer resaved;
    const clap_ostream_t resaveOutput{&resaved, writeBuffer};
    ASSERT_TRUE(extension<clap_plugin_state_t>(restored, CLAP_EXT_STATE)->save(restored, &resaveOutput));
    // Byte equality shows that loading loses nothing and that saving writes the keys in a stable
    // order.
    EXPECT_EQ(resaved.data, saved.data);
}

}  // namespace
