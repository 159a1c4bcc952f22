// The resources of each hardware variant, by ID: its descriptor ("RT_XML")
// and its firmware image ("RT_BIN"). A variant added to kVariantCount without
// its pair here fails to build, so none can silently load another's.
#pragma once

#include <iterator>

#include "descriptor/descriptor.h"
#include "resources/resource_ids.h"

namespace qx17 {

struct VariantResourceIds {
    int descriptor; // of type kResourceTypeXml
    int image;      // of type kResourceTypeBin
};

inline constexpr VariantResourceIds kVariantResourceIds[] = {
    {QX17_IDR_XML_VARIANT0, QX17_IDR_BIN_VARIANT0},
    {QX17_IDR_XML_VARIANT1, QX17_IDR_BIN_VARIANT1},
};
static_assert(std::size(kVariantResourceIds) == kVariantCount,
              "every variant needs its descriptor and image among the resources (resource_ids.h, "
              "resources/CMakeLists.txt)");

// The IDs of `variant`'s resources; null for a variant the updater does not have.
constexpr const VariantResourceIds* ResourceIdsOf(DeviceVariant variant)
{
    return variant >= 0 && variant < kVariantCount ? &kVariantResourceIds[variant] : nullptr;
}

} // namespace qx17
