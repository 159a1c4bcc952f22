// Shared by the descriptor tests: edits of the shipped descriptor texts
// (ShippedDescriptor, tests/support/files.h) and a load of an edited text
// through a resource store of the test's own.
#pragma once

#include "descriptor/descriptor.h"
#include "resources/resource_store.h"
#include "resources/variant_resources.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qx17::test {

// `text` with its only occurrence of `from` replaced; fails the test when `from`
// does not occur exactly once, so an edit can never silently miss.
inline std::string Edit(const std::string& text, const std::string& from, const std::string& to)
{
    const auto position = text.find(from);
    if (position == std::string::npos || text.find(from, position + 1) != std::string::npos) {
        ADD_FAILURE() << "expected exactly one \"" << from << "\" in the descriptor";
        return text;
    }
    std::string result = text;
    result.replace(position, from.size(), to);
    return result;
}

inline std::string Erase(const std::string& text, const std::string& item)
{
    return Edit(text, item, "");
}

inline std::string Duplicate(const std::string& text, const std::string& item)
{
    return Edit(text, item, item + item);
}

struct LoadRun {
    bool result = false;
    std::vector<std::wstring> lines;
};

inline LoadRun LoadText(const std::string& xml, DeviceVariant variant, CDescriptorTable& table)
{
    CResourceStore store;
    store.Add(kResourceTypeXml, kVariantResourceIds[variant].descriptor,
              std::span(reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size()));
    LoadRun run;
    run.result = LoadDescriptor(store, variant, table, [&run](const std::wstring& line) { run.lines.push_back(line); });
    return run;
}

} // namespace qx17::test
