/*
 * Adapts the framework's plug-in calls to the session. During setup the framework asks for ports,
 * parameters and states by index, and the answers are copied from the shared tables. Afterwards
 * parameter, state and audio calls pass straight to session_, which calls back through the
 * SessionHost overrides for the sample rate and for value changes the host should show.
 */
#include "plugin/ORVPlugin.hpp"

namespace orv {

namespace {

// Matched by position with kStateKeyNames, so a key inserted or moved there needs the same change
// here; a missing trailing entry would silently become 0.
constexpr uint32_t kStateKeyHints[kStateCount] = {
    DISTRHO::kStateIsFilenamePath,
    0,
    0,
    DISTRHO::kStateIsHostReadable | DISTRHO::kStateIsOnlyForUI,
    DISTRHO::kStateIsHostReadable | DISTRHO::kStateIsOnlyForUI,
    0,
    0,
    0,
    0,
    0,
    0,
};

}  // namespace

// The session gets this object as its SessionHost; the Plugin base is already constructed by then.
// The 0 is the program count.
ORVPlugin::ORVPlugin()
    : Plugin(kParamCount, 0, kStateCount),
      session_(*this)
{
}

ORVPlugin::~ORVPlugin() = default;

const char* ORVPlugin::getName() const { return "Vantrel ORV"; }

const char* ORVPlugin::getLabel() const { return "VantrelORV"; }

const char* ORVPlugin::getDescription() const
{
    return "Vantrel ORV: analisis vocal previo, propuesta de afinacion natural y reduccion de resonancias. "
           "Voz aislada WAV.";
}

const char* ORVPlugin::getMaker() const { return "Vantrel"; }

const char* ORVPlugin::getHomePage() const { return "https://vantrel.com"; }

const char* ORVPlugin::getLicense() const { return "GPL-3.0-or-later"; }

uint32_t ORVPlugin::getVersion() const { return d_version(0, 1, 3); }

// Same four characters as DISTRHO_PLUGIN_UNIQUE_ID; keep the two equal.
int64_t ORVPlugin::getUniqueId() const { return d_cconst('V', 'n', 'O', 'r'); }

void ORVPlugin::initAudioPort(bool input, uint32_t index, DISTRHO::AudioPort& port)
{
    Plugin::initAudioPort(input, index, port);
    port.groupId = DISTRHO::kPortGroupStereo;
}

void ORVPlugin::initParameter(uint32_t index, DISTRHO::Parameter& parameter)
{
    if (index >= kParamCount)
        return;
    const ParameterSpec& spec = kParameters[index];
    // Copied without translation, which the static_asserts in the header make valid.
    parameter.hints = spec.hints;
    parameter.name = spec.name;
    parameter.symbol = spec.symbol;
    parameter.unit = spec.unit;
    parameter.ranges.min = spec.minimum;
    parameter.ranges.max = spec.maximum;
    parameter.ranges.def = spec.defaultValue;
    if (spec.isBypass)
        parameter.designation = DISTRHO::kParameterDesignationBypass;
}

void ORVPlugin::initState(uint32_t index, DISTRHO::State& state)
{
    if (index >= kStateCount)
        return;
    state.key = kStateKeyNames[index];
    state.label = kStateKeyNames[index];
    state.hints = kStateKeyHints[index];
    state.defaultValue.clear();
}

float ORVPlugin::getParameterValue(uint32_t index) const
{
    return session_.getParameterValue(index);
}

void ORVPlugin::setParameterValue(uint32_t index, float value)
{
    session_.setParameterValue(index, value);
}

void ORVPlugin::setState(const char* key, const char* value)
{
    session_.setState(key, value);
}

DISTRHO::String ORVPlugin::getState(const char* key) const
{
    // The framework string copies the characters before the session's temporary is destroyed.
    return DISTRHO::String(session_.getState(key).c_str());
}

std::string ORVPlugin::getStateForUI(const char* key) const
{
    return session_.getState(key);
}

void ORVPlugin::activate()
{
    session_.activate();
}

void ORVPlugin::run(const float** inputs, float** outputs, uint32_t frames)
{
    const DISTRHO::TimePosition& position = getTimePosition();
    // A stopped host with a valid bar position gives reported = true and playing = false, which
    // the session treats as Stopped. With neither, reported stays false and the session sees
    // Unknown, unless an earlier block reported a position.
    HostTime time;
    // A host without a timeline leaves the framework's stopped, bar-less default.
    time.reported = position.playing || position.bbt.valid;
    time.playing = position.playing;
    time.frame = position.frame;
    // Without valid bar data, tempo and meter keep HostTime's defaults.
    if (position.bbt.valid) {
        time.beatsPerMinute = position.bbt.beatsPerMinute;
        time.beatsPerBar = position.bbt.beatsPerBar;
    }
    session_.run(inputs, outputs, frames, time);
}

void ORVPlugin::ioChanged(uint16_t numInputs, uint16_t)
{
    session_.ioChanged(numInputs);
}

double ORVPlugin::hostSampleRate() const
{
    return getSampleRate();
}

void ORVPlugin::requestParameterChange(uint32_t index, float value)
{
    requestParameterValueChange(index, value);
}

}  // namespace orv

START_NAMESPACE_DISTRHO

Plugin* createPlugin()
{
    // The caller takes ownership of the new object.
    return new orv::ORVPlugin();
}

END_NAMESPACE_DISTRHO
