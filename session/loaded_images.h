// The firmware images of both variants, loaded once and then only read, for
// sessions that run side by side (one per controller): each would otherwise
// hold a copy of its own of every image.
#pragma once

#include <array>
#include <cstddef>
#include <memory>

#include "descriptor/descriptor.h"
#include "image/bin_buffer.h"
#include "image/bin_image.h"
#include "resources/resource_store.h"

namespace qx17 {

class CLoadedImages {
public:
    // Both variants' images from `resources`; null when either can't be
    // loaded (a session that loads them itself then logs why).
    static std::shared_ptr<const CLoadedImages> Load(const CResourceStore& resources)
    {
        auto images = std::make_shared<CLoadedImages>();
        const LogSink ignore = [](const std::wstring&) {};
        for (DeviceVariant variant = 0; variant < kVariantCount; ++variant) {
            if (!LoadBinImage(resources, variant, images->m_images.at(static_cast<std::size_t>(variant)), ignore))
                return nullptr;
        }
        return images;
    }

    const CBinBuffer& Image(DeviceVariant variant) const { return m_images.at(static_cast<std::size_t>(variant)); }

private:
    std::array<CBinBuffer, kVariantCount> m_images;
};

} // namespace qx17
