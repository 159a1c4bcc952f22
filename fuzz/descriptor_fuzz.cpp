// libFuzzer target for the descriptor loader: any bytes as variant 0's and then
// variant 1's descriptor. A failing load must end its log with one error line; a
// load that succeeds must leave sections that the image holds, with no more
// version bytes than a reply carries, and debug values at their lower limits or
// above. Leaks of library handles show up through the leak sanitizer.
//   seeds: resources/descriptors/*.xml
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "descriptor/descriptor.h"
#include "resources/resource_store.h"
#include "resources/variant_resources.h"

namespace {

bool SectionsSound(const qx17::CDescriptorTable& table, std::size_t v)
{
    std::int64_t versionBytes = 0;
    const std::uint64_t limit = table.m_nBinSize[v];
    for (const qx17::BinSection& s : table.m_sections[v]) {
        if (s.binStartAddr + (std::uint64_t{s.size} + 15) / 16 * 16 > limit || s.vidAddr + std::uint64_t{2} > limit ||
            s.pidAddr + std::uint64_t{2} > limit || s.checksumAddr + std::uint64_t{2} > limit) {
            return false;
        }
        if (s.verLen > 0) {
            if (s.verAddr + static_cast<std::uint64_t>(s.verLen) > limit) {
                return false;
            }
            versionBytes += s.verLen;
        }
    }
    return !table.m_sections[v].empty() && versionBytes <= qx17::kMaxVersionBytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    qx17::CResourceStore store;
    const std::span<const std::uint8_t> bytes(data, size);
    store.Add(qx17::kResourceTypeXml, qx17::kVariantResourceIds[0].descriptor, bytes);
    store.Add(qx17::kResourceTypeXml, qx17::kVariantResourceIds[1].descriptor, bytes);

    qx17::CDescriptorTable table;
    for (const qx17::DeviceVariant variant : {0, 1}) {
        std::vector<std::wstring> lines;
        const bool loaded =
            qx17::LoadDescriptor(store, variant, table, [&lines](const std::wstring& line) { lines.push_back(line); });
        const auto v = static_cast<std::size_t>(variant);
        if (!loaded) {
            const std::wstring& last = lines.empty() ? std::wstring() : lines.back();
            if (last.rfind(L"Error : ", 0) != 0 && last != L"Can't parser config") {
                __builtin_trap();
            }
            break;
        }
        if (!SectionsSound(table, v) || table.m_nTimeout[v] < qx17::kMinTimeoutMs ||
            table.m_nRetryCount[v] < qx17::kMinRetryCount) {
            __builtin_trap();
        }
        if (variant == 1 && lines.size() > 2) {
            __builtin_trap(); // at most the two clamp lines; no start-up message
        }
    }
    return 0;
}
