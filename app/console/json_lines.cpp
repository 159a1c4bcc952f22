/*
 * Builds one line of JSON from a type and its fields and writes it, passing selected types to the
 * fallback when the main output fails.
 */
#include "app/console/json_lines.h"

namespace qx17 {

std::string JsonLine(std::string_view type, const JsonObject& fields)
{
    JsonObject object;
    object["schema"] = kJsonSchemaVersion;
    object["type"] = type;
    if (fields.is_object()) {
        // A field named "schema" or "type" would replace the value set above.
        for (const auto& [key, value] : fields.items())
            object[key] = value;
    }
    return object.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) + "\n";
}

void CJsonLines::Write(std::string_view type, const JsonObject& fields)
{
    const std::string line = JsonLine(type, fields);
    const std::lock_guard lock(m_mutex);
    if (m_out.Write(line) || m_fallback == nullptr)
        return;
    if (type == "result" || type == "box" || type == "error")
        m_fallback->Write(line);
}

} // namespace qx17
