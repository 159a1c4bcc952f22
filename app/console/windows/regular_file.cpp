#include "app/console/regular_file.h"

#include <windows.h>

#include <algorithm>

#include "descriptor/string_util.h"
#include "hid/windows/system_reason.h"
#include "hid/windows/unique_handle.h"

namespace qx17 {

struct CRegularFile::Handle {
    CUniqueHandle file;
};

namespace {

std::string Reason(DWORD error)
{
    return WideToUtf8(SystemReason(error));
}

bool SizeOf(HANDLE file, LARGE_INTEGER& size)
{
    return GetFileSizeEx(file, &size) != FALSE;
}

// Puts the end of `file` back at `size`, so that no fragment stays.
void TakeBack(HANDLE file, LARGE_INTEGER size)
{
    if (SetFilePointerEx(file, size, nullptr, FILE_BEGIN) && SetEndOfFile(file))
        FlushFileBuffers(file);
}

bool WriteAtEnd(HANDLE file, std::string_view text, std::string& error)
{
    LARGE_INTEGER end{};
    if (!SetFilePointerEx(file, end, nullptr, FILE_END)) {
        error = Reason(GetLastError());
        return false;
    }
    std::size_t written = 0;
    while (written < text.size()) {
        DWORD now = 0;
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - written, 1U << 20U));
        if (!WriteFile(file, text.data() + written, chunk, &now, nullptr) || now == 0) {
            const DWORD cause = GetLastError();
            error = Reason(now == 0 && cause == ERROR_SUCCESS ? ERROR_DISK_FULL : cause);
            return false;
        }
        written += now;
    }
    return true;
}

} // namespace

CRegularFile::CRegularFile(std::unique_ptr<Handle> handle) : m_handle(std::move(handle)) {}

CRegularFile::~CRegularFile() = default;

std::unique_ptr<CRegularFile> CRegularFile::Open(const std::string& path, Use use, std::string& error)
{
    auto handle = std::make_unique<Handle>();
    // Others may always read it; only a shared file takes other writers, and
    // then each write goes to the end whole, wherever another run has got to.
    const bool shared = use == Use::Shared;
    const DWORD access = shared ? GENERIC_READ | FILE_APPEND_DATA : GENERIC_READ | GENERIC_WRITE;
    const DWORD share = shared ? FILE_SHARE_READ | FILE_SHARE_WRITE : FILE_SHARE_READ;
    handle->file.Reset(CreateFileW(Utf8ToWide(path).c_str(), access, share, nullptr, OPEN_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle->file.IsValid()) {
        const DWORD cause = GetLastError();
        error = cause == ERROR_SHARING_VIOLATION ? std::string(kFileInUse) : Reason(cause);
        return nullptr;
    }
    // A named pipe, a console or a device is no regular file.
    if (GetFileType(handle->file.Get()) != FILE_TYPE_DISK) {
        error = "it is not a regular file";
        return nullptr;
    }
    return std::unique_ptr<CRegularFile>(new CRegularFile(std::move(handle)));
}

bool CRegularFile::Size(std::uint64_t& size, std::string& error) const
{
    LARGE_INTEGER value{};
    if (!SizeOf(m_handle->file.Get(), value)) {
        error = Reason(GetLastError());
        return false;
    }
    size = static_cast<std::uint64_t>(value.QuadPart);
    return true;
}

bool CRegularFile::ReadAt(std::uint64_t offset, std::size_t length, std::string& bytes, std::string& error) const
{
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(offset);
    if (!SetFilePointerEx(m_handle->file.Get(), at, nullptr, FILE_BEGIN)) {
        error = Reason(GetLastError());
        return false;
    }
    bytes.resize(length);
    std::size_t got = 0;
    while (got < length) {
        DWORD now = 0;
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(length - got, 1U << 20U));
        if (!ReadFile(m_handle->file.Get(), bytes.data() + got, chunk, &now, nullptr)) {
            error = Reason(GetLastError());
            return false;
        }
        if (now == 0)
            break;
        got += now;
    }
    bytes.resize(got);
    return true;
}

bool CRegularFile::Append(std::string_view text, std::string& error)
{
    return WriteAtEnd(m_handle->file.Get(), text, error);
}

bool CRegularFile::AppendDurably(std::string_view text, std::string& error)
{
    const HANDLE file = m_handle->file.Get();
    LARGE_INTEGER before{};
    if (!SizeOf(file, before)) {
        error = Reason(GetLastError());
        return false;
    }
    if (!WriteAtEnd(file, text, error)) {
        TakeBack(file, before);
        return false;
    }
    if (!FlushFileBuffers(file)) {
        error = Reason(GetLastError());
        TakeBack(file, before);
        return false;
    }
    return true;
}

} // namespace qx17
