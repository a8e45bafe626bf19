// DPF's state chunk as the plug-in formats carry it: NUL-terminated key and
// value strings in a state section and a parameter section, closed by 0xFE.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orv::test {

using KeyValues = std::vector<std::pair<std::string, std::string>>;

struct ParsedChunk {
    KeyValues states;  // in chunk order
    std::map<std::string, std::string> parameters;
};

// [any thread] Splits a saved chunk into its state keys and its parameters.
ParsedChunk parseChunk(const std::string& chunk);

// [any thread] A chunk as a host sends it; the parameter section only when
// there are parameters.
std::string stateChunk(const KeyValues& states, const KeyValues& parameters = {});

// [any thread] The value of one state key in a saved chunk, or nothing when
// the chunk has no such key.
std::optional<std::string> stateValue(const std::string& chunk, const std::string& key);

}  // namespace orv::test
