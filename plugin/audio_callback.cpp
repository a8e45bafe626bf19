#include "plugin/ORVPlugin.hpp"

#include <cstring>

namespace orv {

void ORVPlugin::run(const float** inputs, float** outputs, uint32_t frames)
{
    for (uint32_t c = 0; c < channelCount && c < DISTRHO_PLUGIN_NUM_OUTPUTS; ++c)
        if (outputs[c] != inputs[c])
            std::memcpy(outputs[c], inputs[c], sizeof(float) * frames);
}

}  // namespace orv
