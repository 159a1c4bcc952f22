// JSON Lines: one object per line, each with the schema's version and its
// type first. The README documents the objects (section "JSON Lines"), and
// resources/schema/qx17-updater-cli.schema.json describes every one.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qx17 {

// Goes up by one whenever an object loses or changes a field; added fields
// keep it.
inline constexpr int kJsonSchemaVersion = 4;

using JsonObject = nlohmann::ordered_json;

// One line of JSON: "schema" and "type", then `fields` in their order. Pure
// ASCII: every control character and everything beyond ASCII is escaped (a
// text that is not valid UTF-8 has its bad bytes replaced by U+FFFD; what a
// device says comes in the shown form, ShownOrNull, and has none), so the
// line is valid UTF-8 and can't move a terminal's cursor.
std::string JsonLine(std::string_view type, const JsonObject& fields);

} // namespace qx17
