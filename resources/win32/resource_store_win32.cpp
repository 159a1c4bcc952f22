#include <windows.h>

#include <array>
#include <cstdint>
#include <string>

#include "resources/resource_store.h"

namespace qx17 {

namespace {

struct ResourceType {
    const wchar_t* wide;
    std::string_view name;
};

// The custom types are named by string, as the resource script spells them.
constexpr std::array<ResourceType, 2> kTypes{{{L"RT_XML", kResourceTypeXml}, {L"RT_BIN", kResourceTypeBin}}};

struct EnumContext {
    CResourceStore* store;
    const ResourceType* type;
};

// Registers one resource of the executable: found, loaded and sized as the
// updater looks it up; one that is found but can't be loaded is kept as such.
BOOL CALLBACK AddResource(HMODULE module, LPCWSTR /*type*/, LPWSTR name, LONG_PTR param)
{
    const auto* context = reinterpret_cast<const EnumContext*>(param);
    // Only numeric IDs; a named resource is not one of ours.
    if (!IS_INTRESOURCE(name))
        return TRUE;
    const int id = static_cast<int>(reinterpret_cast<std::uintptr_t>(name));
    HRSRC found = ::FindResourceW(module, name, context->type->wide);
    if (found == nullptr)
        return TRUE;
    HGLOBAL loaded = ::LoadResource(module, found);
    const DWORD size = ::SizeofResource(module, found);
    const void* bytes = loaded != nullptr ? ::LockResource(loaded) : nullptr;
    if (bytes == nullptr) {
        context->store->AddUnloadable(context->type->name, id);
        return TRUE;
    }
    // A loaded resource stays mapped for the life of the module.
    context->store->Add(context->type->name, id,
                        std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(bytes), size));
    return TRUE;
}

} // namespace

const CResourceStore& CResourceStore::Embedded()
{
    static const CResourceStore embedded = [] {
        CResourceStore store;
        HMODULE module = ::GetModuleHandleW(nullptr);
        for (const ResourceType& type : kTypes) {
            EnumContext context{&store, &type};
            ::EnumResourceNamesW(module, type.wide, AddResource, reinterpret_cast<LONG_PTR>(&context));
        }
        return store;
    }();
    return embedded;
}

} // namespace qx17
