// A minimal VST3 host built only from DPF's interface headers: it loads the
// built Vantrel-ORV.vst3 bundle the way a DAW does and checks what a DAW sees.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "parameters/parameters.h"
#include "tests/support/dpf_state_chunk.h"
#include "tests/support/vst3_test_host.h"

namespace {

using orv::kParameters;
using orv::test::ParamChanges;
using orv::test::ParsedChunk;
using orv::test::parseChunk;
using orv::test::stateChunk;
using orv::test::Vst3Instance;
using orv::test::Vst3Module;

constexpr double kPi = 3.14159265358979323846;
// Holds accented letters and a blank, so the path must cross the state chunk byte for byte.
const char* const kAccentedPath = "/tmp/Música/Versión final.wav";
const char* const kImportedMessage = "Voz importada. Pulsa ANALIZAR Y CORREGIR.";

// Stops at the first zero or at capacity, so an unterminated field is not read past its end. Each
// unit is cut down to one char, which is exact for ASCII only; accented letters do not become
// UTF-8.
std::string fromUtf16(const int16_t* text, size_t capacity)
{
    std::string out;
    for (size_t i = 0; i < capacity && text[i] != 0; ++i)
        out += static_cast<char>(text[i]);
    return out;
}

class Vst3Host : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps gtest from running the test body, so the tests may use the
    // factory without checking it again.
    void SetUp() override { ASSERT_NE(Vst3Module::instance().factory, nullptr) << Vst3Module::instance().error; }
};

TEST_F(Vst3Host, FactoryAndClassInfo)
{
    // VST3 objects are reached through a pointer to a function table: v3_cpp_obj gives the table,
    // and the object itself is passed again as the first argument.
    v3_plugin_factory** factory = Vst3Module::instance().factory;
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
    // The third four-byte word starts at byte 8. Copying it avoids reading a byte array through a
    // wider pointer, and gives the word in the machine's own byte order.
    std::memcpy(&uniqueWord, info.class_id + 8, sizeof uniqueWord);
    // The four letters in ASCII, first letter highest: V is 56, n is 6E, O is 4F, r is 72.
    EXPECT_EQ(uniqueWord, 0x566E4F72u);

    v3_plugin_factory_2** factory2 = nullptr;
    // A successful query adds a reference, which the unref at the end of the test gives back.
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
    Vst3Instance plugin;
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

TEST_F(Vst3Host, NineteenParametersWithTitlesUnitsRangesDefaultsAndFlags)
{
    Vst3Instance plugin;
    ASSERT_TRUE(plugin.created && plugin.initialised);
    v3_edit_controller** ctrl = plugin.controller;
    ASSERT_EQ(v3_cpp_obj(ctrl)->get_parameter_count(ctrl), 19);

    for (int32_t i = 0; i < 19; ++i) {
        v3_param_info info;
        ASSERT_EQ(v3_cpp_obj(ctrl)->get_parameter_info(ctrl, i, &info), V3_OK);
        // The position in the table is also the parameter's id, as checked below. Hosts store
        // automation by id, so a row inserted in the middle would shift the ids of all rows after
        // it.
        const orv::ParameterSpec& spec = kParameters[static_cast<size_t>(i)];
        const bool output = (spec.hints & orv::kHintOutput) != 0;
        const bool integer = (spec.hints & orv::kHintInteger) != 0;

        EXPECT_EQ(info.param_id, static_cast<v3_param_id>(i));
        EXPECT_EQ(fromUtf16(info.title, 128), spec.name) << i;
        EXPECT_EQ(fromUtf16(info.units, 128), spec.unit) << i;
        // VST3 counts steps, not values: an integer range from 0 to 4 has five values and a step
        // count of 4. Zero means continuous.
        EXPECT_EQ(info.step_count, integer ? static_cast<int32_t>(spec.maximum - spec.minimum) : 0) << i;
        // A parameter is either an output, which the host can only read, or an input it can
        // automate; bypass adds its flag to these.
        int32_t flags = output ? V3_PARAM_READ_ONLY : V3_PARAM_CAN_AUTOMATE;
        if (spec.isBypass)
            flags |= V3_PARAM_IS_BYPASS;
        EXPECT_EQ(info.flags, flags) << i;

        // Hosts work with values from 0 to 1. Converting both ends and the default back to real
        // units checks the plug-in's mapping against the table's minimum, maximum and default.
        const auto plain = [ctrl, i](double normalised) {
            return v3_cpp_obj(ctrl)->normalised_parameter_to_plain(ctrl, static_cast<v3_param_id>(i), normalised);
        };
        EXPECT_NEAR(plain(0.0), spec.minimum, 1e-6) << i;
        EXPECT_NEAR(plain(1.0), spec.maximum, 1e-6) << i;
        EXPECT_NEAR(plain(info.default_normalised_value), spec.defaultValue, 1e-5) << i;
    }

    // A few rows spelled out, independently of the table.
    v3_param_info info;
    // The loop above would also pass if the table and the plug-in were wrong in the same way, so
    // these rows use literal titles, units and flags.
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
    v3_cpp_obj(ctrl)->get_parameter_info(ctrl, 18, &info);
    EXPECT_EQ(fromUtf16(info.title, 128), "En sincro");
    EXPECT_EQ(info.flags, V3_PARAM_CAN_AUTOMATE);
    EXPECT_EQ(info.default_normalised_value, 1.0);
}

TEST_F(Vst3Host, ProcessPassesAudioThroughUnchanged)
{
    Vst3Instance plugin;
    ASSERT_TRUE(plugin.created && plugin.initialised);
    ASSERT_TRUE(plugin.start(48000.0, 256));

    for (int block = 0; block < 4; ++block) {
        std::vector<float> left(256), right(256), outLeft, outRight;
        for (size_t t = 0; t < left.size(); ++t) {
            // Time runs on across blocks, so the tone has no jump at a block edge: block 1 begins
            // at frame 256.
            const double time = static_cast<double>(block * 256 + static_cast<int>(t)) / 48000.0;
            left[t] = static_cast<float>(0.5 * std::sin(2.0 * kPi * 220.0 * time));
            // A different pitch, level and phase from the left, so that swapped or mixed channels
            // would not pass.
            right[t] = static_cast<float>(0.25 * std::sin(2.0 * kPi * 331.0 * time + 1.0));
        }
        ParamChanges changes;
        ASSERT_EQ(plugin.process(left, right, outLeft, outRight, changes), V3_OK);
        // Samples must match bit for bit, with no tolerance: with no take loaded, the plug-in may
        // not even scale the input.
        EXPECT_EQ(outLeft, left) << "block " << block;
        EXPECT_EQ(outRight, right) << "block " << block;
    }
}

TEST_F(Vst3Host, StateRoundTripsThroughTheComponent)
{
    Vst3Instance plugin;
    ASSERT_TRUE(plugin.created && plugin.initialised);
    ASSERT_TRUE(plugin.start(48000.0, 128));

    // A chunk holding only a command, as a host or a test sends between blocks.
    ASSERT_EQ(plugin.setState(stateChunk({{"source", kAccentedPath}}, {{"tune", "42"}, {"key", "4"}})), V3_OK);

    // The status change reaches the host as an output parameter.
    std::vector<float> silence(128, 0.0f), outLeft, outRight;
    ParamChanges changes;
    ASSERT_EQ(plugin.process(silence, silence, outLeft, outRight, changes), V3_OK);
    // Output parameters are delivered during a process call, so a block has to run first. The
    // value is normalised: status 1 on a scale from 0 to 9 is 1/9.
    EXPECT_NEAR(changes.last(orv::kParamStatus), 1.0 / 9.0, 1e-6);

    const std::string saved = plugin.getState();
    ASSERT_FALSE(saved.empty());
    const ParsedChunk parsed = parseChunk(saved);

    // Every key, alphabetically, with its live value.
    const std::vector<std::string> keys{"cancel",    "capture", "export", "generate", "import",   "info",
                                        "noteEdits", "plot",    "seek",   "source",   "takeStart"};
    // The size is asserted first because the loop indexes the parsed list by the expected keys.
    ASSERT_EQ(parsed.states.size(), keys.size());
    std::map<std::string, std::string> values;
    for (size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(parsed.states[i].first, keys[i]);
        values[parsed.states[i].first] = parsed.states[i].second;
    }
    EXPECT_EQ(values["source"], kAccentedPath);
    // The leading 1 is the status and the fifth number the dirty flag; the imported message
    // follows the ninth.
    EXPECT_EQ(values["info"], std::string("1 0 0 0 1 0 0 0 0 ") + kImportedMessage);
    EXPECT_EQ(values["takeStart"], "0");
    // Command keys have to be saved empty: a chunk that still held a "generate" or "export" value
    // would hand the command over again when the project is opened.
    for (const char* key : {"cancel", "capture", "export", "generate", "import", "noteEdits", "plot", "seek"})
        EXPECT_EQ(values[key], "") << key;
    // Only 14 of the 19 parameters are saved. The status is left out, being something the plug-in
    // reports and not a setting.
    EXPECT_EQ(parsed.parameters.size(), 14u);
    EXPECT_EQ(parsed.parameters.at("sync"), "1");
    // Compared as a number, since the chunk may write 42 with or without decimals.
    EXPECT_EQ(std::stof(parsed.parameters.at("tune")), 42.0f);
    EXPECT_EQ(parsed.parameters.at("key"), "4");
    EXPECT_EQ(parsed.parameters.count("status"), 0u);

    // A project restore into a new instance brings back the take and the
    // settings and starts nothing.
    Vst3Instance restored;
    ASSERT_TRUE(restored.created && restored.initialised);
    ASSERT_TRUE(restored.start(48000.0, 128));
    ASSERT_EQ(restored.setState(saved), V3_OK);
    // Saving again must give the identical chunk, which covers every key and parameter at once,
    // the info line included.
    EXPECT_EQ(restored.getState(), saved);
    // The controller has to follow a state set through the component; a tune of 42 is 0.42 once
    // normalised.
    EXPECT_NEAR(v3_cpp_obj(restored.controller)->get_parameter_normalised(restored.controller, orv::kParamTune), 0.42,
                1e-6);
    ParamChanges restoredChanges;
    ASSERT_EQ(restored.process(silence, silence, outLeft, outRight, restoredChanges), V3_OK);
    // Still status 1 after a block: the restored take is ready and no analysis is under way.
    EXPECT_NEAR(restoredChanges.last(orv::kParamStatus), 1.0 / 9.0, 1e-6);
}

}  // namespace
