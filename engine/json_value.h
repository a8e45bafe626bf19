// A strict JSON reader for the documents orv reads back: result reports
// gathered from other machines, which may be cut short or hand-edited.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace orv {

struct JsonValue {
    enum class Kind { Null, Boolean, Number, String, Array, Object } kind = Kind::Null;
    bool boolean = false;
    double number = 0.0;  // always finite
    std::string text;     // UTF-8, escapes decoded
    std::vector<JsonValue> items;                            // array items
    std::vector<std::pair<std::string, JsonValue>> members;  // object members, in order

    // [any thread] The last member named key, or null (also when this is not an object).
    const JsonValue* member(const std::string& key) const;
};

// A document that is not JSON; the Spanish text names the line and column.
struct JsonError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// [any thread] Reads text as one JSON value (RFC 8259), arrays and objects
// nested at most 64 deep. \u escapes become UTF-8 (a surrogate pair as one
// character); other bytes are kept as they are. Fails with JsonError.
JsonValue parseJson(const std::string& text);

}  // namespace orv
