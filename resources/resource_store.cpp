/*
 * Maps type name and ID to an entry, so a later registration, loadable or not, replaces the
 * earlier one; the spans don't own their bytes.
 */
#include "resources/resource_store.h"

namespace qx17 {

void CResourceStore::Add(std::string_view type, int id, std::span<const std::uint8_t> bytes)
{
    m_entries.insert_or_assign(std::pair{std::string(type), id}, Entry{bytes});
}

void CResourceStore::AddUnloadable(std::string_view type, int id)
{
    m_entries.insert_or_assign(std::pair{std::string(type), id}, Entry{std::nullopt});
}

void CResourceStore::Remove(std::string_view type, int id)
{
    m_entries.erase(std::pair{std::string(type), id});
}

const CResourceStore::Entry* CResourceStore::Find(std::string_view type, int id) const
{
    const auto it = m_entries.find(std::pair{std::string(type), id});
    // Points into the map, so it's valid only while that entry remains there.
    return it == m_entries.end() ? nullptr : &it->second;
}

} // namespace qx17
