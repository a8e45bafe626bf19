// Window-free editor state and behaviour. ORVUI paints from it and forwards
// its events to it; the tests drive it directly.
#pragma once

#include "plugin/parameters.h"

namespace orv {

// The editor's fixed design space; the window stretches it.
constexpr float kDesignWidth = 1000.0f;
constexpr float kDesignHeight = 710.0f;

class EditorModel {
public:
    // [main] Editor copy of every parameter value, initialised to the defaults.
    EditorModel();

    const ParameterValues& parameters() const { return parameterCopy; }

private:
    ParameterValues parameterCopy;
};

}  // namespace orv
