// JSON Lines on a stream: one object per line, each with the schema's version
// and its type first, flushed as soon as it is written. The README documents
// the objects (section "JSON Lines").
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/console/output.h"

namespace qx17 {

// Goes up by one whenever an object loses or changes a field; added fields
// keep it.
inline constexpr int kJsonSchemaVersion = 2;

using JsonObject = nlohmann::ordered_json;

// One line of JSON: "schema" and "type", then `fields` in their order. Pure
// ASCII: every control character and everything beyond ASCII is escaped (a
// text that is not valid UTF-8 has its bad bytes replaced by U+FFFD), so the
// line is valid UTF-8 and can't move a terminal's cursor.
std::string JsonLine(std::string_view type, const JsonObject& fields);

class CJsonLines {
public:
    // `fallback` takes the objects that must reach someone (the box, an
    // error, the result) once `out` has gone; the others are dropped then.
    explicit CJsonLines(COutput& out, COutput* fallback = nullptr) : m_out(out), m_fallback(fallback) {}

    // Writes one line and flushes it. Safe from any thread: lines never mix.
    void Write(std::string_view type, const JsonObject& fields = JsonObject::object());

private:
    std::mutex m_mutex;
    COutput& m_out;
    COutput* m_fallback;
};

} // namespace qx17
