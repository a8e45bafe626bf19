#include "ui/editor_model.h"

namespace orv {

EditorModel::EditorModel()
    : parameterCopy(defaultParameterValues())
{
}

}  // namespace orv
