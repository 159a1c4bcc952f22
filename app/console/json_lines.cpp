/*
 * Builds one line of machine-readable output; a key in `fields` named "schema" or "type" replaces
 * the value set first but keeps its place.
 */
#include "app/console/json_lines.h"

namespace qx17 {

std::string JsonLine(std::string_view type, const JsonObject& fields)
{
    JsonObject object;
    object["schema"] = kJsonSchemaVersion;
    object["type"] = type;
    if (fields.is_object()) {
        for (const auto& [key, value] : fields.items())
            object[key] = value;
    }
    return object.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) + "\n";
}

} // namespace qx17
