// CUniqueHandle: sole owner of one Win32 kernel object handle (a device, an
// event, a pipe), closed when the owner goes.
#pragma once

#include <windows.h>

#include <utility>

namespace qx17 {

class CUniqueHandle {
public:
    CUniqueHandle() = default;
    // Takes ownership of `handle`; null and INVALID_HANDLE_VALUE both mean
    // "none", as CreateEventW and CreateFileW report failure differently.
    explicit CUniqueHandle(HANDLE handle) noexcept : m_handle(handle) {}
    ~CUniqueHandle() { Reset(); }
    CUniqueHandle(const CUniqueHandle&) = delete;
    CUniqueHandle& operator=(const CUniqueHandle&) = delete;
    CUniqueHandle(CUniqueHandle&& other) noexcept : m_handle(std::exchange(other.m_handle, nullptr)) {}
    CUniqueHandle& operator=(CUniqueHandle&& other) noexcept
    {
        if (this != &other)
            Reset(std::exchange(other.m_handle, nullptr));
        return *this;
    }

    HANDLE Get() const noexcept { return m_handle; }
    bool IsValid() const noexcept { return m_handle != nullptr && m_handle != INVALID_HANDLE_VALUE; }
    void Reset(HANDLE handle = nullptr) noexcept
    {
        if (IsValid())
            ::CloseHandle(m_handle);
        m_handle = handle;
    }

private:
    HANDLE m_handle = nullptr;
};

} // namespace qx17
