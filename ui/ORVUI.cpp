// The plug-in's editor window: draws the editor model with NanoVG.
#include "DistrhoUI.hpp"

#include "ui/editor_model.h"

START_NAMESPACE_DISTRHO

class ORVUI : public UI {
public:
    ORVUI()
        : UI(920, 653)
    {
        loadSharedResources();
    }

protected:
    // [main] Host or plug-in changed a parameter.
    void parameterChanged(uint32_t, float) override {}

    // [main] A state key has a value.
    void stateChanged(const char*, const char*) override {}

    // [main] Paints one frame in design units stretched to the window.
    void onNanoDisplay() override
    {
        save();
        scale(static_cast<float>(getWidth()) / orv::kDesignWidth,
              static_cast<float>(getHeight()) / orv::kDesignHeight);
        beginPath();
        rect(0.0f, 0.0f, orv::kDesignWidth, orv::kDesignHeight);
        fillColor(8, 12, 19);
        fill();
        restore();
    }

private:
    orv::EditorModel model;

    DISTRHO_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ORVUI)
};

UI* createUI()
{
    return new ORVUI();
}

END_NAMESPACE_DISTRHO
