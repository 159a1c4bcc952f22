// The system's words for a Win32 error code, as the messages the person reads
// give them.
#pragma once

#include <windows.h>

#include <string>

namespace qx17 {

// FormatMessageW's text for `error`, without the line end and full stop it
// puts after it; "error <n>" where the system has no text for it.
inline std::wstring SystemReason(DWORD error)
{
    wchar_t* text = nullptr;
    const DWORD length =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring reason =
        length > 0 && text != nullptr ? std::wstring(text, length) : L"error " + std::to_wstring(error);
    ::LocalFree(text);
    while (!reason.empty() && (reason.back() == L'\n' || reason.back() == L'\r' || reason.back() == L'.'))
        reason.pop_back();
    return reason;
}

} // namespace qx17
