#include "plugin/ORVPlugin.hpp"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "plugin/state_text.h"

namespace orv {

namespace {

struct StateKeySpec {
    const char* key;
    uint32_t hints;
};

constexpr StateKeySpec kStateKeys[kStateCount] = {
    {"source", DISTRHO::kStateIsFilenamePath},
    {"generate", 0},
    {"export", 0},
    {"info", DISTRHO::kStateIsHostReadable | DISTRHO::kStateIsOnlyForUI},
    {"plot", DISTRHO::kStateIsHostReadable | DISTRHO::kStateIsOnlyForUI},
    {"seek", 0},
    {"cancel", 0},
    {"capture", 0},
};

// Host rates at which a capture can be recorded, Hz.
constexpr double kCaptureMinRate = 16000.0;
constexpr double kCaptureMaxRate = 96000.0;

// `play` switched on at or beyond this position (%) restarts from the beginning.
constexpr float kRewindPosition = 99.99f;

StateIndex findStateKey(const char* key)
{
    for (uint32_t i = 0; i < kStateCount; ++i)
        if (std::strcmp(kStateKeys[i].key, key) == 0)
            return static_cast<StateIndex>(i);
    return kStateCount;
}

constexpr int32_t code(PluginStatus status) { return static_cast<int32_t>(status); }

}  // namespace

ORVPlugin::ORVPlugin()
    : Plugin(kParamCount, 0, kStateCount)
{
    for (uint32_t i = 0; i < kParamCount; ++i)
        parameterValues[i].store(kParameters[i].defaultValue);
    workerThread = std::thread(&ORVPlugin::workerLoop, this);
}

ORVPlugin::~ORVPlugin()
{
    shuttingDown.store(true);
    cancelRequested.store(true);
    {
        const std::lock_guard<std::mutex> lock(stateMutex);
        workerWake.notify_all();
    }
    if (workerThread.joinable())
        workerThread.join();

    delete publishedResult.exchange(nullptr);
    for (EngineResult* result : retiredResults)
        delete result;
    retiredResults.clear();
    capture.captureAudio.samples.clear();
    capture.captureAudio.samples.shrink_to_fit();
}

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
    state.key = kStateKeys[index].key;
    state.label = kStateKeys[index].key;
    state.hints = kStateKeys[index].hints;
    state.defaultValue.clear();
}

float ORVPlugin::getParameterValue(uint32_t index) const
{
    switch (index) {
    case kParamDirty:
        return dirty.load() ? 1.0f : 0.0f;
    case kParamStatus:
        return static_cast<float>(statusCode.load());
    case kParamProgress:
        return 100.0f * progress.load();
    default:
        return index < kParamCount ? parameterValues[index].load() : 0.0f;
    }
}

void ORVPlugin::setParameterValue(uint32_t index, float value)
{
    if (index >= kFirstOutputParam || !std::isfinite(value))
        return;
    const float stored = quantizeParameter(index, value);

    if (index == kParamPlay && stored > 0.5f) {
        if (parameterValues[kParamPosition].load() >= kRewindPosition)
            seekRequest.store(0.0f);
        parameterValues[index].store(stored);
        return;
    }

    const float previous = parameterValues[index].exchange(stored);
    if (index < kAnalysisParamCount && stored != previous) {
        dirty.store(true);
        sourceGeneration.fetch_add(1);
        cancelRequested.store(true);
        stopPlay();
    }
}

void ORVPlugin::stopPlay()
{
    if (parameterValues[kParamPlay].exchange(0.0f) != 0.0f)
        hostNotifyMask.fetch_or(kNotifyPlayBit);
}

void ORVPlugin::setState(const char* key, const char* value)
{
    if (key == nullptr || value == nullptr)
        return;
    const StateIndex which = findStateKey(key);
    const std::lock_guard<std::mutex> lock(stateMutex);

    switch (which) {
    case kStateSource:
        // A project saved without a take restores an empty path; that is
        // not an import and must not claim one.
        if (value[0] == '\0' || capture.capturing.load() || capture.captureStopPending.load())
            return;
        sourcePath = value;
        dirty.store(true);
        cancelRequested.store(true);
        sourceGeneration.fetch_add(1);
        stopPlay();
        statusCode.store(code(PluginStatus::SourceReady));
        statusMessage = kMessageSourceImported;
        return;

    case kStateGenerate:
        if (value[0] == '\0')
            return;
        for (uint32_t i = 0; i < kParamCount; ++i)
            settingsSnapshot[i] = getParameterValue(i);
        generateRequested = true;
        cancelRequested.store(true);
        dirty.store(true);
        stopPlay();
        statusCode.store(code(PluginStatus::Analysing));
        progress.store(0.0f);
        statusMessage = kMessageAnalysing;
        workerWake.notify_one();
        return;

    case kStateExport:
        if (value[0] == '\0')
            return;
        exportPath = value;
        exportRequested = true;
        exportGain = static_cast<float>(std::pow(10.0, 0.05 * parameterValues[kParamOutput].load()));
        workerWake.notify_one();
        return;

    case kStateCapture: {
        if (value[0] == '\0')
            return;
        if (capture.capturing.load()) {
            capture.capturing.store(false);
            capture.captureStopPending.store(true);
            return;
        }
        if (statusCode.load() == code(PluginStatus::Analysing) || capture.captureStopPending.load())
            return;
        const double hostRate = getSampleRate();
        if (!(hostRate >= kCaptureMinRate && hostRate <= kCaptureMaxRate)) {
            statusMessage = kMessageCaptureRateRefused;
            statusCode.store(code(PluginStatus::Failed));
            return;
        }
        capture.captureHostRate.store(hostRate);
        stopPlay();
        capture.captureStartRequested.store(true);
        workerWake.notify_one();
        return;
    }

    case kStateCancel:
        if (value[0] == '\0')
            return;
        cancelRequested.store(true);
        generateRequested = false;
        statusCode.store(code(PluginStatus::Cancelled));
        dirty.store(true);
        return;

    case kStateSeek: {
        char* end = nullptr;
        const double fraction = std::strtod(value, &end);
        if (end == value || !std::isfinite(fraction))
            return;
        seekRequest.store(static_cast<float>(std::fmin(std::fmax(fraction, 0.0), 1.0)));
        return;
    }

    case kStateInfo:
    case kStatePlot:
    case kStateCount:
        return;
    }
}

DISTRHO::String ORVPlugin::getState(const char* key) const
{
    if (key == nullptr)
        return DISTRHO::String();
    const std::lock_guard<std::mutex> lock(stateMutex);
    switch (findStateKey(key)) {
    case kStateSource:
        return DISTRHO::String(sourcePath.c_str());
    case kStateInfo:
        return DISTRHO::String(infoTextLocked().c_str());
    case kStatePlot:
        return DISTRHO::String(plotTextLocked().c_str());
    default:
        return DISTRHO::String();
    }
}

std::string ORVPlugin::getStateForUI(const char* key) const
{
    const DISTRHO::String value = getState(key);
    return std::string(value.buffer(), value.length());
}

std::string ORVPlugin::infoTextLocked() const
{
    InfoValues values;
    values.statusCode = statusCode.load();
    values.progressPercent = 100.0f * progress.load();
    values.position = parameterValues[kParamPosition].load();
    values.duration = parameterValues[kParamDuration].load();
    values.dirty = dirty.load() ? 1 : 0;
    values.play = parameterValues[kParamPlay].load();
    values.message = statusMessage;
    return writeInfoText(values);
}

std::string ORVPlugin::plotTextLocked() const
{
    const EngineResult* result = publishedResult.load();
    if (result == nullptr)
        return std::string();
    return writePlotText(result->tonic, result->scale, result->keyConfidence, result->pitchPlotPoints,
                         result->bandPoints, result->notes);
}

void ORVPlugin::activate()
{
    playhead = 0.0;
    previewMix = 0.0f;
    lastSeenResult = nullptr;
}

void ORVPlugin::ioChanged(uint16_t numInputs, uint16_t)
{
    channelCount = numInputs;
}

}  // namespace orv

START_NAMESPACE_DISTRHO

Plugin* createPlugin()
{
    return new orv::ORVPlugin();
}

END_NAMESPACE_DISTRHO
