/*
 * Turns command-line arguments into checked values and engine settings, and writes output files.
 * ArgumentCursor steps through the arguments and gives each option's value, whether joined with
 * "=" or standing next; the value then goes to countOption or applySettingOption, which throw
 * UsageError on text they cannot read.
 */
#include "cli/command_line.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace orv {
namespace {

// Index of the engine setting an option names, or kParamCount. Only the
// analysis settings and the output level: the rest mean something only in a host.
uint32_t settingIndex(const std::string& option)
{
    if (option.rfind("--", 0) != 0)
        return kParamCount;
    const uint32_t index = findParameterBySymbol(option.c_str() + 2);
    // Relies on the order of the parameter indices: whatever stands at or before kParamOutput can
    // be set from the command line.
    return index <= kParamOutput ? index : kParamCount;
}

}  // namespace

bool ArgumentCursor::next()
{
    if (++index_ >= argc_)
        return false;
    argument_ = argv_[index_];
    hasInlineValue_ = false;
    if (argument_.rfind("--", 0) == 0) {
        const size_t equals = argument_.find('=');
        // Splits at the first "=", so "--x=a=b" has the value "a=b". The value is copied out
        // before the name is cut short.
        if (equals != std::string::npos) {
            inlineValue_ = argument_.substr(equals + 1);
            argument_.resize(equals);
            hasInlineValue_ = true;
        }
    }
    return true;
}

// Call it once per option: without a joined value it consumes the next argument, even one that
// starts with a dash. "--x=" yields an empty value and consumes nothing.
std::string ArgumentCursor::value()
{
    if (hasInlineValue_)
        return inlineValue_;
    if (index_ + 1 >= argc_)
        throw UsageError("Falta el valor de " + argument_ + ".");
    return argv_[++index_];
}

bool isSettingOption(const std::string& option) { return settingIndex(option) != kParamCount; }

bool applySettingOption(const std::string& option, const std::string& value, ParameterValues* settings)
{
    const uint32_t index = settingIndex(option);
    if (index == kParamCount)
        return false;
    char* end = nullptr;
    const double number = std::strtod(value.c_str(), &end);
    // The whole text must be a number, so "3x" fails; strtod also accepts "inf" and "nan", which
    // the last test rejects.
    if (value.empty() || end == nullptr || *end != '\0' || !std::isfinite(number))
        throw UsageError("Valor no valido para " + option + ": " + value);
    const ParameterSpec& spec = kParameters[index];
    if (number < spec.minimum || number > spec.maximum) {
        const double clamped = number < spec.minimum ? spec.minimum : spec.maximum;
        std::fprintf(stderr, "Aviso: %s %s esta fuera del rango %s a %s; se usa %s.\n", option.c_str(),
                     value.c_str(), numberWithUnit(spec.minimum, "").c_str(),
                     numberWithUnit(spec.maximum, spec.unit).c_str(), numberWithUnit(clamped, spec.unit).c_str());
    }
    (*settings)[index] = quantizeParameter(index, static_cast<float>(number));
    return true;
}

unsigned countOption(const std::string& option, const std::string& value, unsigned minimum, unsigned maximum)
{
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it, so an old error would reject a good
    // number.
    errno = 0;
    const long long number = std::strtoll(value.c_str(), &end, 10);
    if (value.empty() || *end != '\0' || errno != 0 || number < minimum || number > maximum)
        throw UsageError("Valor no valido para " + option + ": " + value + " (un entero de " +
                         std::to_string(minimum) + " a " + std::to_string(maximum) + ").");
    return static_cast<unsigned>(number);
}

std::string numberWithUnit(double value, const char* unit)
{
    char text[48];
    std::snprintf(text, sizeof text, "%g%s%s", value, *unit != '\0' ? " " : "", unit);
    return text;
}

void writeFileReplacing(const std::string& path, const std::string& content)
{
    // Lies beside the target so that the rename stays on one file system and swaps the file in one
    // step.
    const std::string temporary = path + ".vantrel-" + std::to_string(getpid()) + ".tmp";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file << content;
        // Closed before the check, so that a failure while flushing the last data is noticed too.
        file.close();
        if (!file) {
            std::remove(temporary.c_str());
            throw std::runtime_error("No se pudo escribir " + path + ".");
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        throw std::runtime_error("No se pudo escribir " + path + ".");
    }
}

}  // namespace orv
