#pragma once
// Shared by the link library's message codecs; not for use outside link/.
//
// Writing: a Writer builds one ordered object; any non-finite number marks it failed, because
// nlohmann would write it as null. Reading: strict typed reads that return false on a missing
// key, null, the wrong JSON type or a value that does not fit the field.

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

using Ordered = nlohmann::ordered_json;
using Value = nlohmann::json;

struct Writer {
    Ordered object = Ordered::object();
    bool ok = true;

    void integer(const char* key, std::int64_t value) { put(key, value); }
    void boolean(const char* key, bool value) { put(key, value); }
    void text(const char* key, const std::string& value) { put(key, value); }
    void number(const char* key, double value)
    {
        if (!std::isfinite(value))
            ok = false;
        put(key, value);
    }
    // A float as the double its shortest decimal text names, so 0.1f is written "0.1".
    void single(const char* key, float value);
    void text(const char* key, const std::optional<std::string>& value)
    {
        if (value)
            put(key, *value);
    }
    void number(const char* key, const std::optional<double>& value)
    {
        if (value)
            number(key, *value);
    }
    void child(const char* key, Writer&& nested)
    {
        ok = ok && nested.ok;
        put(key, std::move(nested.object));
    }
    // An array of objects, in the order given.
    void children(const char* key, std::vector<Writer>&& items)
    {
        Ordered array = Ordered::array();
        for (Writer& item : items) {
            ok = ok && item.ok;
            array.push_back(std::move(item.object));
        }
        put(key, std::move(array));
    }

private:
    // Keys are distinct literals written once each, so they are appended without the ordered
    // map's search for an existing key.
    template<class T> void put(const char* key, T&& value)
    {
        auto& members = object.get_ref<Ordered::object_t&>();
        members.Ordered::object_t::Container::emplace_back(key, std::forward<T>(value));
    }
};

// Compact text with invalid UTF-8 replaced by U+FFFD; nothing when the writer failed.
std::optional<std::string> dump(Writer&& writer);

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

// The nested object under key, or null when it is missing or not an object.
const Value* findObject(const Value& object, const char* key);
// The array under key, or null when it is missing or not an array.
const Value* findArray(const Value& object, const char* key);
// True when the key is missing or null.
bool isAbsent(const Value& object, const char* key);

// MusicalKey's object, shared by its own codec and the heard key's.
Writer keyObject(const MusicalKey& key);
bool readKeyObject(const Value& object, MusicalKey& out);

} // namespace listener::json
