/*
 * Translates between DPF's flat state chunk and key/value pairs, in both directions. Parsing first
 * cuts the bytes into strings at each NUL, then walks them with the current section as its only
 * state, pairing each key with the string after it. stateValue parses the whole chunk for each
 * lookup and returns the first match, while a parameter that occurs twice keeps its last value.
 */
#include "tests/support/dpf_state_chunk.h"

namespace orv::test {

ParsedChunk parseChunk(const std::string& chunk)
{
    std::vector<std::string> parts;
    size_t start = 0;
    // For "k", NUL, "v", NUL, 0xFE this yields "k" and "v". An empty value still becomes an empty
    // part, which keeps keys and values in step; bytes without a closing NUL are dropped.
    for (size_t i = 0; i < chunk.size() && chunk[i] != '\xfe'; ++i)
        if (chunk[i] == '\0') {
            parts.push_back(chunk.substr(start, i - start));
            start = i + 1;
        }
    ParsedChunk parsed;
    enum { None, States, Parameters } section = None;
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string& p = parts[i];
        if (p == "__dpf_state_begin__")
            section = States;
        else if (p == "__dpf_parameters_begin__")
            section = Parameters;
        else if (p == "__dpf_state_end__" || p == "__dpf_parameters_end__")
            section = None;
        else if (section != None && i + 1 < parts.size()) {
            if (section == States)
                parsed.states.emplace_back(p, parts[i + 1]);
            else
                parsed.parameters[p] = parts[i + 1];
            // Steps over the value, so that a value spelled like a section marker is not taken for
            // one.
            ++i;
        }
    }
    return parsed;
}

std::string stateChunk(const KeyValues& states, const KeyValues& parameters)
{
    std::string chunk;
    const auto add = [&chunk](const std::string& s) {
        // The string's own bytes go in first and the NUL is added as a single char, since
        // appending a "\0" literal would add nothing.
        chunk += s;
        chunk += '\0';
    };
    add("__dpf_state_begin__");
    for (const auto& kv : states) {
        add(kv.first);
        add(kv.second);
    }
    add("__dpf_state_end__");
    if (!parameters.empty()) {
        add("__dpf_parameters_begin__");
        for (const auto& kv : parameters) {
            add(kv.first);
            add(kv.second);
        }
        add("__dpf_parameters_end__");
    }
    chunk += '\xfe';
    return chunk;
}

std::optional<std::string> stateValue(const std::string& chunk, const std::string& key)
{
    for (const auto& kv : parseChunk(chunk).states)
        if (kv.first == key)
            return kv.second;
    return std::nullopt;
}

}  // namespace orv::test
