#include "app/console/record_file.h"

#include <windows.h>

#include <algorithm>

#include "descriptor/string_util.h"
#include "hid/windows/system_reason.h"
#include "hid/windows/unique_handle.h"

namespace qx17 {

// Defined here so that the header needs no Windows types.
struct CRecordFile::Handle {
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
    // SetEndOfFile cuts at the current position, so the pointer has to be moved first.
    if (SetFilePointerEx(file, size, nullptr, FILE_BEGIN) && SetEndOfFile(file))
        FlushFileBuffers(file);
}

bool AppendWhole(HANDLE file, std::string_view text, std::string& error)
{
    // Serves as both the place to write and the size to return to.
    LARGE_INTEGER before{};
    if (!SizeOf(file, before) || !SetFilePointerEx(file, before, nullptr, FILE_BEGIN)) {
        error = Reason(GetLastError());
        return false;
    }
    std::size_t written = 0;
    while (written < text.size()) {
        DWORD now = 0;
        // At most 1 MiB at a time, which fits a DWORD: 2.5 MiB takes at least three writes.
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - written, 1U << 20U));
        if (!WriteFile(file, text.data() + written, chunk, &now, nullptr) || now == 0) {
            // A write of no bytes that leaves no error code is reported as a full disk. The code
            // is read before TakeBack, whose own calls can replace it.
            const DWORD cause = now == 0 && GetLastError() == ERROR_SUCCESS ? ERROR_DISK_FULL : GetLastError();
            TakeBack(file, before);
            error = Reason(cause);
            return false;
        }
        written += now;
    }
    // A line that may not have reached the storage counts as not written and is taken back too.
    if (!FlushFileBuffers(file)) {
        const DWORD cause = GetLastError();
        TakeBack(file, before);
        error = Reason(cause);
        return false;
    }
    return true;
}

} // namespace

CRecordFile::CRecordFile(std::unique_ptr<Handle> handle) : m_handle(std::move(handle)) {}

// Defaulted here, where Handle is complete, as the unique_ptr needs to delete it.
CRecordFile::~CRecordFile() = default;

std::unique_ptr<CRecordFile> CRecordFile::Open(const std::string& path, std::string& error)
{
    auto handle = std::make_unique<Handle>();
    // Others may read the records while the station writes them.
    handle->file.Reset(CreateFileW(Utf8ToWide(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                   OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle->file.IsValid()) {
        error = Reason(GetLastError());
        return nullptr;
    }
    // A named pipe, a console or a device is no record file.
    if (GetFileType(handle->file.Get()) != FILE_TYPE_DISK) {
        error = "it is not a regular file";
        return nullptr;
    }
    // The constructor is private, so make_unique can't call it.
    std::unique_ptr<CRecordFile> file(new CRecordFile(std::move(handle)));
    const HANDLE raw = file->m_handle->file.Get();
    LARGE_INTEGER size{};
    if (!SizeOf(raw, size)) {
        error = Reason(GetLastError());
        return nullptr;
    }
    if (size.QuadPart > 0) {
        LARGE_INTEGER last{};
        // In a file of 120 bytes this is offset 119.
        last.QuadPart = size.QuadPart - 1;
        char byte = '\n';
        DWORD read = 0;
        if (!SetFilePointerEx(raw, last, nullptr, FILE_BEGIN) || !ReadFile(raw, &byte, 1, &read, nullptr) || read != 1) {
            error = Reason(GetLastError());
            return nullptr;
        }
        if (byte != '\n') {
            // The read moved the file pointer, but AppendWhole seeks to the end itself.
            if (!AppendWhole(raw, "\n", error))
                return nullptr;
            file->m_bFragmentEnded = true;
        }
    }
    return file;
}

bool CRecordFile::Append(std::string_view line, std::string& error)
{
    return AppendWhole(m_handle->file.Get(), line, error);
}

} // namespace qx17
