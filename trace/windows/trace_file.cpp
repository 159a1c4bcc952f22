#include "trace/trace_file.h"

#include <windows.h>

#include <algorithm>
#include <cstring>

#include "descriptor/string_util.h"
#include "hid/windows/system_reason.h"
#include "hid/windows/unique_handle.h"

namespace qx17 {

namespace {

std::string Reason(DWORD error)
{
    return WideToUtf8(SystemReason(error));
}

} // namespace

// A mapping object of `capacity` bytes and one view of all of it: `used` bytes
// of lines, then the zeros the mapping extended the file with.
struct CTraceFile::Handle {
    CUniqueHandle file;
    CUniqueHandle mapping;
    char* view = nullptr;
    std::size_t capacity = 0;
    std::size_t used = 0;

    ~Handle()
    {
        if (view != nullptr)
            ::UnmapViewOfFile(view);
        mapping.Reset();
        // The zeros go; what a reader finds is the lines alone.
        if (file.IsValid()) {
            LARGE_INTEGER end{};
            end.QuadPart = static_cast<LONGLONG>(used);
            if (::SetFilePointerEx(file.Get(), end, nullptr, FILE_BEGIN))
                ::SetEndOfFile(file.Get());
        }
    }

    // A mapping larger than the file extends it, its clusters taken at once,
    // so a full disk fails here rather than at a page of the view.
    bool Grow(std::size_t needed, std::string& error)
    {
        std::size_t next = std::max(capacity * 2, kStepBytes);
        while (next < needed)
            next *= 2;
        const auto size = static_cast<std::uint64_t>(next);
        CUniqueHandle bigger(::CreateFileMappingW(file.Get(), nullptr, PAGE_READWRITE, static_cast<DWORD>(size >> 32),
                                                  static_cast<DWORD>(size & 0xFFFFFFFFu), nullptr));
        if (!bigger.IsValid()) {
            error = Reason(::GetLastError());
            return false;
        }
        void* const mapped = ::MapViewOfFile(bigger.Get(), FILE_MAP_WRITE, 0, 0, next);
        if (mapped == nullptr) {
            error = Reason(::GetLastError());
            return false;
        }
        if (view != nullptr)
            ::UnmapViewOfFile(view);
        view = static_cast<char*>(mapped);
        mapping = std::move(bigger);
        capacity = next;
        return true;
    }
};

CTraceFile::CTraceFile(std::unique_ptr<Handle> handle) : m_handle(std::move(handle)) {}

CTraceFile::~CTraceFile() = default;

std::unique_ptr<CTraceFile> CTraceFile::Create(const std::filesystem::path& path, std::string& error)
{
    auto handle = std::make_unique<Handle>();
    handle->file.Reset(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                     OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle->file.IsValid()) {
        error = Reason(::GetLastError());
        return nullptr;
    }
    if (::GetFileType(handle->file.Get()) != FILE_TYPE_DISK) {
        error = "it is not a regular file";
        handle->file.Reset(); // nothing of it is cut: it is not ours
        return nullptr;
    }
    LARGE_INTEGER start{};
    if (!::SetFilePointerEx(handle->file.Get(), start, nullptr, FILE_BEGIN) || !::SetEndOfFile(handle->file.Get())) {
        error = Reason(::GetLastError());
        return nullptr;
    }
    if (!handle->Grow(kStepBytes, error))
        return nullptr;
    return std::unique_ptr<CTraceFile>(new CTraceFile(std::move(handle)));
}

bool CTraceFile::Append(std::string_view bytes, std::string& error)
{
    Handle& file = *m_handle;
    if (file.used + bytes.size() > file.capacity && !file.Grow(file.used + bytes.size(), error))
        return false;
    std::memcpy(file.view + file.used, bytes.data(), bytes.size());
    file.used += bytes.size();
    return true;
}

} // namespace qx17
