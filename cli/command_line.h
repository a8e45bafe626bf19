// Pieces every subcommand that runs the engine shares: reading its command
// line, engine settings as --SYMBOL VALUE, and writing its files.
#pragma once

#include <stdexcept>
#include <string>

#include "parameters/parameters.h"

namespace orv {

// A command line the subcommand cannot run; the text says why, in Spanish.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Walks a command line; "--name=value" reads as "--name value".
class ArgumentCursor {
public:
    // [main] argv[0] is the first argument to read.
    ArgumentCursor(int argc, char** argv) : argc_(argc), argv_(argv) {}
    // [main] Moves to the next argument; false after the last.
    bool next();
    // [main] The current argument, without an inline value.
    const std::string& argument() const { return argument_; }
    // [main] The current option's value: its inline value or the next
    // argument. Fails with UsageError when there is none.
    std::string value();

private:
    int argc_;
    char** argv_;
    int index_ = -1;
    std::string argument_;
    std::string inlineValue_;
    bool hasInlineValue_ = false;
};

// [main] When option (with its leading "--") names an engine setting, stores
// value in settings, clamped and rounded as the plug-in does, and returns
// true; false when it names none. A value outside the range is clamped with a
// warning on standard error. Fails with UsageError for a value that is not a
// finite number.
bool applySettingOption(const std::string& option, const std::string& value, ParameterValues* settings);

// [main] True when option names an engine setting (it then takes a value).
bool isSettingOption(const std::string& option);

// [main] value as a whole number from minimum to maximum; fails with
// UsageError naming option otherwise.
unsigned countOption(const std::string& option, const std::string& value, unsigned minimum, unsigned maximum);

// [any thread] A number as the help and the warnings print it: "%g", then the
// unit after a blank ("85 %", "-24 dB", "2").
std::string numberWithUnit(double value, const char* unit);

// [main] Writes content through a temporary file beside path, renamed over
// it; fails with a Spanish message naming path.
void writeFileReplacing(const std::string& path, const std::string& content);

}  // namespace orv
