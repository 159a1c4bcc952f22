// Resource store: the embedded files of the executable, looked up by type name
// and numeric ID, as the updater's descriptors and images are addressed.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace qx17 {

inline constexpr std::string_view kResourceTypeXml = "RT_XML";
inline constexpr std::string_view kResourceTypeBin = "RT_BIN";

// Resource IDs per device variant.
inline constexpr int kResourceXmlVariant0 = 129;
inline constexpr int kResourceBinVariant0 = 130;
inline constexpr int kResourceXmlVariant1 = 131;
inline constexpr int kResourceBinVariant1 = 132;
inline constexpr int kResourceIcon = 128;

class CResourceStore {
public:
    // One found resource. `bytes` is empty when the resource exists but cannot be
    // loaded (a test stands in that way for a damaged resource section).
    struct Entry {
        std::optional<std::span<const std::uint8_t>> bytes;
    };

    // Registers bytes that outlive the store (embedded arrays, a test's buffer).
    // Replaces an entry of the same type and ID.
    void Add(std::string_view type, int id, std::span<const std::uint8_t> bytes);
    // Registers a resource that is found but cannot be loaded.
    void AddUnloadable(std::string_view type, int id);
    void Remove(std::string_view type, int id);

    // Returns nullptr when there is no resource of that type and ID.
    const Entry* Find(std::string_view type, int id) const;

    // The files embedded into this executable at build time.
    static const CResourceStore& Embedded();

private:
    std::map<std::pair<std::string, int>, Entry, std::less<>> m_entries;
};

} // namespace qx17
