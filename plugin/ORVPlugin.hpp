// The processing half of Vantrel ORV as the plug-in framework sees it: the
// identity, parameter and state declarations. Everything the plug-in does
// lives in the framework-free Session (session.h), which this class forwards to.
#pragma once

#include "DistrhoPlugin.hpp"

#include <cstdint>
#include <string>

#include "parameters/parameters.h"
#include "plugin/session.h"

namespace orv {

static_assert(kHintAutomatable == DISTRHO::kParameterIsAutomatable, "hint bits must match DPF's");
static_assert(kHintInteger == DISTRHO::kParameterIsInteger, "hint bits must match DPF's");
static_assert(kHintOutput == DISTRHO::kParameterIsOutput, "hint bits must match DPF's");

class ORVPlugin : public DISTRHO::Plugin, private SessionHost {
public:
    // [main] Starts the session and its worker thread; throws
    // std::system_error if the thread cannot start.
    ORVPlugin();
    // [main] Stops the session's worker and frees every result.
    ~ORVPlugin() override;

    // [any thread] The session behind this plug-in.
    Session& session() { return session_; }

    // [any thread] Forwarded to the session; values in the parameter's unit.
    float getParameterValue(uint32_t index) const override;
    // [any thread, including audio] Forwarded to the session. Lock-free.
    void setParameterValue(uint32_t index, float value) override;

    // [main] Forwarded to the session's commands.
    void setState(const char* key, const char* value) override;
    // [main] The session's live value of a state key.
    DISTRHO::String getState(const char* key) const override;
    // [main, editor] The session's live value of a state key; called by the
    // editor through direct access on every idle tick.
    virtual std::string getStateForUI(const char* key) const;

    // [main] Resets the preview so the next block starts a fresh, faded-in one.
    void activate() override;
    // [audio] Forwarded to the session with the host's time position;
    // frames per channel.
    void run(const float** inputs, float** outputs, uint32_t frames) override;
    // [main] Number of host input channels processed by run (1 or 2).
    virtual void ioChanged(uint16_t numInputs, uint16_t numOutputs);

protected:
    const char* getName() const override;
    const char* getLabel() const override;
    const char* getDescription() const override;
    const char* getMaker() const override;
    const char* getHomePage() const override;
    const char* getLicense() const override;
    uint32_t getVersion() const override;
    int64_t getUniqueId() const override;

    void initAudioPort(bool input, uint32_t index, DISTRHO::AudioPort& port) override;
    void initParameter(uint32_t index, DISTRHO::Parameter& parameter) override;
    void initState(uint32_t index, DISTRHO::State& state) override;

private:
    // [any thread] The host's sample rate, Hz.
    double hostSampleRate() const override;
    // [audio] Asks the host to show a value the plug-in set itself.
    void requestParameterChange(uint32_t index, float value) override;

    Session session_;

    DISTRHO_DECLARE_NON_COPYABLE(ORVPlugin)
};

}  // namespace orv
