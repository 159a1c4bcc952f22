// CSystemLibrary: sole owner of one DLL loaded from the system folder, and the
// lookup of its functions. A DLL that is not one of the system's known DLLs
// would otherwise be searched for beside the program first, where anyone who
// can write a file there could plant one of the same name; the programs import
// such DLLs (hid.dll, bcrypt.dll) through this class instead of statically.
#pragma once

#include <windows.h>

#include <string>

namespace qx17 {

class CSystemLibrary {
public:
    // Loads `name` from the system folder only; Valid() says whether it was found.
    explicit CSystemLibrary(const wchar_t* name) : m_module(LoadFromSystemFolder(name)) {}
    ~CSystemLibrary()
    {
        if (m_module != nullptr)
            ::FreeLibrary(m_module);
    }
    CSystemLibrary(const CSystemLibrary&) = delete;
    CSystemLibrary& operator=(const CSystemLibrary&) = delete;

    bool Valid() const noexcept { return m_module != nullptr; }

    // Sets `function` to the library's export `name`; returns false, with
    // `function` null, when the library or the export is missing.
    template <typename Function>
    bool Find(const char* name, Function*& function) const noexcept
    {
        function = nullptr;
        if (m_module == nullptr)
            return false;
        // GetProcAddress's generic pointer is cast to the export's real type,
        // which the caller names; the cast through void(*)() keeps GCC from
        // warning about a cast between unrelated function types.
        const FARPROC found = ::GetProcAddress(m_module, name);
        function = reinterpret_cast<Function*>(reinterpret_cast<void (*)()>(found));
        return function != nullptr;
    }

private:
    static HMODULE LoadFromSystemFolder(const wchar_t* name)
    {
        HMODULE module = ::LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        // A Windows 7 without update KB2533623 knows no LOAD_LIBRARY_SEARCH_
        // flags; there the DLL's full path in the system folder does the same,
        // and its own dependencies are looked for beside it first.
        if (module != nullptr || ::GetLastError() != ERROR_INVALID_PARAMETER)
            return module;
        std::wstring path(MAX_PATH, L'\0');
        const UINT length = ::GetSystemDirectoryW(path.data(), static_cast<UINT>(path.size()));
        if (length == 0 || length >= path.size())
            return nullptr;
        path.resize(length);
        path += L'\\';
        path += name;
        return ::LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    }

    HMODULE m_module;
};

} // namespace qx17
