#pragma once
// Shared by the link library's message codecs; not for use outside link/.
//
// Writing: a Writer appends compact JSON text straight to a string, in the layout of nlohmann's
// dump() with the shortest round-trip digits; any non-finite number marks it failed. Reading: strict typed
// reads that return false on a missing key, null, the wrong JSON type or a value that does not fit
// the field.

#include "analysis/MusicalKey.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace listener::json {

using Value = nlohmann::json;

// Compact JSON text written as it goes, into a string the caller owns (cleared first; its capacity
// is kept, so one string can serve every encode). Members appear in the order they are written.
// Numbers are written in nlohmann's layout: integers in decimal; doubles plain, with ".0" on a
// whole number, from 0.0001 to below 10^15, and in exponent form outside ("1e-05", "1e+15"). A
// double's digits are the shortest that read back as it (std::to_chars), where nlohmann's own
// conversion now and then writes a digit more (0.012070000000000001 for 0.01207) or another last
// digit. Strings are escaped as nlohmann escapes them, with each invalid UTF-8 sequence replaced
// by U+FFFD. A non-finite number is not written and fails the whole text. Keys are plain literals
// that need no escaping. Never throws but for an allocation failure.
class Writer {
public:
    explicit Writer(std::string& out)
        : out_(out)
    {
        out_.clear();
    }

    // An object or array: a member under key, or with no key the top-level value or an element.
    void beginObject(const char* key = nullptr) { open(key, '{'); }
    void endObject() { close('}'); }
    void beginArray(const char* key = nullptr) { open(key, '['); }
    void endArray() { close(']'); }

    void integer(const char* key, std::int64_t value);
    void boolean(const char* key, bool value)
    {
        member(key);
        out_.append(value ? "true" : "false");
    }
    void text(const char* key, std::string_view value)
    {
        member(key);
        appendString(value);
    }
    void text(const char* key, const std::string& value) { text(key, std::string_view(value)); }
    void text(const char* key, const std::optional<std::string>& value)
    {
        if (value)
            text(key, std::string_view(*value));
    }
    void number(const char* key, double value);
    void number(const char* key, const std::optional<double>& value)
    {
        if (value)
            number(key, *value);
    }
    // A float as the double its shortest decimal text names, so 0.1f is written "0.1".
    void single(const char* key, float value);

    // False once a number was not finite: the text is then not to be used.
    bool ok() const { return ok_; }

private:
    void separate()
    {
        if (!first_)
            out_.push_back(',');
        first_ = false;
    }
    void member(const char* key)
    {
        separate();
        out_.push_back('"');
        out_.append(key);
        out_.append("\":", 2);
    }
    void open(const char* key, char bracket)
    {
        if (key != nullptr)
            member(key);
        else
            separate();
        out_.push_back(bracket);
        first_ = true;
    }
    void close(char bracket)
    {
        out_.push_back(bracket);
        first_ = false;
    }
    void appendString(std::string_view value);

    std::string& out_;
    bool ok_ = true;
    bool first_ = true; // nothing written yet in the innermost open object or array
};

// The parsed value when the text is exactly one JSON object; nothing otherwise.
std::optional<Value> parseObject(std::string_view text);

// Strict reads from an object. Each returns false when the key is missing, null, of the wrong
// JSON type, or out of the field's range.
bool readInteger(const Value& object, const char* key, std::int64_t& out);
bool readNumber(const Value& object, const char* key, double& out);
bool readFloat(const Value& object, const char* key, float& out);
bool readBoolean(const Value& object, const char* key, bool& out);
bool readText(const Value& object, const char* key, std::string& out);

// Optional fields: a missing key or null gives absent and true; any other non-matching value false.
bool readOptionalNumber(const Value& object, const char* key, std::optional<double>& out);
bool readOptionalText(const Value& object, const char* key, std::optional<std::string>& out);
bool readOptionalInteger(const Value& object, const char* key, std::optional<std::int64_t>& out);
bool readOptionalBoolean(const Value& object, const char* key, std::optional<bool>& out);

// The nested object under key, or null when it is missing or not an object.
const Value* findObject(const Value& object, const char* key);
// The array under key, or null when it is missing or not an array.
const Value* findArray(const Value& object, const char* key);
// True when the key is missing or null.
bool isAbsent(const Value& object, const char* key);

// MusicalKey's members, written into the open object; shared by its own codec and the heard key's.
void writeKeyMembers(Writer& writer, const MusicalKey& key);
bool readKeyObject(const Value& object, MusicalKey& out);

} // namespace listener::json
