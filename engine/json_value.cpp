/*
 * Parses JSON text by recursive descent in one forward pass, with a shared cursor, at_, that each
 * step moves past what it has accepted. parseJson builds a reader over the text and asks it for
 * the one value that must fill it; parseValue picks a branch from the next character and calls
 * itself for items and members. Nothing is recovered: the first error throws JsonError from fail,
 * which works out the line and column from the cursor, so where a step leaves at_ before failing
 * decides the position reported.
 */
#include "engine/json_value.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace orv {
namespace {

constexpr int kDeepestNesting = 64;  // arrays and objects inside each other

class JsonReader {
public:
    explicit JsonReader(const std::string& text) : text_(text) {}

    JsonValue document()
    {
        JsonValue value = parseValue(0);
        // Only white space may follow the value, so "1 2" fails at the 2.
        skipSpace();
        if (at_ != text_.size())
            fail();
        return value;
    }

private:
    [[noreturn]] void fail() const
    {
        // The position is counted from the start only on failure, so parsing itself keeps no line
        // tally. Columns count bytes, not characters: a letter stored as two UTF-8 bytes moves the
        // column by two.
        size_t line = 1, column = 1;
        for (size_t i = 0; i < std::min(at_, text_.size()); ++i) {
            if (text_[i] == '\n') {
                ++line;
                column = 1;
            } else {
                ++column;
            }
        }
        throw JsonError("JSON mal formado en la linea " + std::to_string(line) + ", columna " +
                        std::to_string(column) + ".");
    }

    void skipSpace()
    {
        while (at_ < text_.size() &&
               (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
            ++at_;
    }

    // Skips white space even when c is not there, so a fail that follows points at the character
    // found instead.
    bool consume(char c)
    {
        skipSpace();
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }

    void expect(char c)
    {
        if (!consume(c))
            fail();
    }

    void expectWord(const char* word)
    {
        for (const char* c = word; *c != '\0'; ++c, ++at_)
            if (at_ >= text_.size() || text_[at_] != *c)
                fail();
    }

    JsonValue parseValue(int depth)
    {
        skipSpace();
        // The outermost value has depth 0 and each array or object adds 1; the limit bounds the
        // recursion, and so the stack a long run of opening brackets can use.
        if (at_ >= text_.size() || depth > kDeepestNesting)
            fail();
        JsonValue value;
        const char c = text_[at_];
        if (c == '{') {
            value.kind = JsonValue::Kind::Object;
            ++at_;
            if (consume('}'))
                return value;
            // The empty object has already returned, so each turn must read a member: a closing
            // brace right after a comma is no string, and parseString rejects it.
            do {
                skipSpace();
                std::string key = parseString();
                expect(':');
                value.members.emplace_back(std::move(key), parseValue(depth + 1));
            } while (consume(','));
            expect('}');
        } else if (c == '[') {
            value.kind = JsonValue::Kind::Array;
            ++at_;
            if (consume(']'))
                return value;
            do
                value.items.push_back(parseValue(depth + 1));
            while (consume(','));
            expect(']');
        } else if (c == '"') {
            value.kind = JsonValue::Kind::String;
            value.text = parseString();
        } else if (c == 't') {
            expectWord("true");
            value.kind = JsonValue::Kind::Boolean;
            value.boolean = true;
        } else if (c == 'f') {
            expectWord("false");
            value.kind = JsonValue::Kind::Boolean;
        } else if (c == 'n') {
            expectWord("null");
        } else {
            // Whatever starts no other kind is tried as a number, so a stray letter, or the
            // closing bracket in "[1,]", fails in skipDigits.
            value.kind = JsonValue::Kind::Number;
            value.number = parseNumber();
        }
        return value;
    }

    bool digitAt(size_t i) const { return i < text_.size() && text_[i] >= '0' && text_[i] <= '9'; }

    void skipDigits()
    {
        if (!digitAt(at_))
            fail();
        while (digitAt(at_))
            ++at_;
    }

    double parseNumber()
    {
        const size_t begin = at_;
        if (at_ < text_.size() && text_[at_] == '-')
            ++at_;
        // A leading zero stands alone: in 012 the number ends after the 0, and the caller then
        // fails on the 1.
        if (digitAt(at_) && text_[at_] == '0')
            ++at_;
        else
            skipDigits();
        if (at_ < text_.size() && text_[at_] == '.') {
            ++at_;
            skipDigits();
        }
        if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
            ++at_;
            if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-'))
                ++at_;
            skipDigits();
        }
        const double number = std::strtod(text_.substr(begin, at_ - begin).c_str(), nullptr);
        // A literal such as 1e999 is well formed but overflows to infinity. It is refused to keep
        // number finite, and the cursor goes back so that the error names the start of the
        // literal.
        if (!std::isfinite(number)) {
            at_ = begin;
            fail();
        }
        return number;
    }

    unsigned parseHex4()
    {
        unsigned code = 0;
        for (int i = 0; i < 4; ++i, ++at_) {
            if (at_ >= text_.size())
                fail();
            // Setting bit 0x20 folds A to F onto a to f, so both cases are read.
            const char h = text_[at_];
            if (h >= '0' && h <= '9')
                code = code * 16 + static_cast<unsigned>(h - '0');
            else if ((h | 0x20) >= 'a' && (h | 0x20) <= 'f')
                code = code * 16 + static_cast<unsigned>((h | 0x20) - 'a' + 10);
            else
                fail();
        }
        return code;
    }

    // The character after "\u": a surrogate pair reads as one; a lone
    // surrogate is no character and fails.
    unsigned parseEscapedCharacter()
    {
        const unsigned code = parseHex4();
        if (code >= 0xDC00 && code <= 0xDFFF)
            fail();
        if (code < 0xD800 || code > 0xDBFF)
            return code;
        if (at_ + 1 >= text_.size() || text_[at_] != '\\' || text_[at_ + 1] != 'u')
            fail();
        at_ += 2;
        const unsigned low = parseHex4();
        if (low < 0xDC00 || low > 0xDFFF)
            fail();
        // Each half carries 10 bits of the offset above 0x10000: D83D DE00 gives 0x10000 + 0xF400
        // + 0x200 = 0x1F600.
        return 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }

    // parseEscapedCharacter hands over at most 0x10FFFF and no surrogate, so four bytes are
    // enough. The lead byte tells the length and each later byte carries six bits: 0xE9 becomes C3
    // A9.
    static void appendUtf8(std::string& out, unsigned code)
    {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    // Needs the cursor on the opening quote, as white space is not skipped here, and leaves it
    // just after the closing one.
    std::string parseString()
    {
        if (at_ >= text_.size() || text_[at_] != '"')
            fail();
        ++at_;
        std::string out;
        while (at_ < text_.size() && text_[at_] != '"') {
            // Unsigned, because where char is signed the UTF-8 bytes from 0x80 up would be
            // negative and fail the control character test.
            const unsigned char c = static_cast<unsigned char>(text_[at_]);
            if (c < 0x20)
                fail();
            if (c != '\\') {
                out += static_cast<char>(c);
                ++at_;
                continue;
            }
            ++at_;
            if (at_ >= text_.size())
                fail();
            const char e = text_[at_++];
            switch (e) {
            case '"': case '\\': case '/': out += e; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': appendUtf8(out, parseEscapedCharacter()); break;
            default:
                // The cursor has already passed the escape letter; stepping back makes the error
                // point at it.
                --at_;
                fail();
            }
        }
        if (at_ >= text_.size())
            fail();
        ++at_;
        return out;
    }

    // Not a copy, so the text must outlive the reader; parseJson uses its reader within a single
    // expression.
    const std::string& text_;
    size_t at_ = 0;
};

}  // namespace

const JsonValue* JsonValue::member(const std::string& key) const
{
    // Searching backwards lets the last of repeated names win: {"a":1,"a":2} gives 2. The pointer
    // returned leads into members and is valid only while they stay unchanged.
    for (auto it = members.rbegin(); it != members.rend(); ++it)
        if (it->first == key)
            return &it->second;
    return nullptr;
}

JsonValue parseJson(const std::string& text) { return JsonReader(text).document(); }

}  // namespace orv
