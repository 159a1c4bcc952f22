#include "trace/trace_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "hid/linux/unique_fd.h"

namespace qx17 {

// The mapping covers the whole extended file: `used` bytes of lines, then the
// reserved zeros up to `capacity`.
struct CTraceFile::Handle {
    CUniqueFd fd;
    char* base = nullptr;
    std::size_t capacity = 0;
    std::size_t used = 0;

    ~Handle()
    {
        if (base != nullptr)
            ::munmap(base, capacity);
        // The reserved zeros go; what a reader finds is the lines alone.
        if (fd.IsValid())
            (void)::ftruncate(fd.Get(), static_cast<off_t>(used));
    }

    // Extends the file to hold at least `needed` bytes and maps it anew. The
    // lines mapped so far are in the file already; only the view moves.
    bool Grow(std::size_t needed, std::string& error)
    {
        std::size_t next = std::max(capacity * 2, kStepBytes);
        while (next < needed)
            next *= 2;
        // Blocks taken now, not at the first touch of a page, where a full
        // disk would end the program with SIGBUS.
        if (const int failed = ::posix_fallocate(fd.Get(), static_cast<off_t>(capacity),
                                                 static_cast<off_t>(next - capacity));
            failed != 0) {
            error = std::strerror(failed);
            return false;
        }
        void* const mapped = ::mmap(nullptr, next, PROT_READ | PROT_WRITE, MAP_SHARED, fd.Get(), 0);
        if (mapped == MAP_FAILED) {
            error = std::strerror(errno);
            return false;
        }
        if (base != nullptr)
            ::munmap(base, capacity);
        base = static_cast<char*>(mapped);
        capacity = next;
        return true;
    }
};

CTraceFile::CTraceFile(std::unique_ptr<Handle> handle) : m_handle(std::move(handle)) {}

CTraceFile::~CTraceFile() = default;

std::unique_ptr<CTraceFile> CTraceFile::Create(const std::filesystem::path& path, std::string& error)
{
    auto handle = std::make_unique<Handle>();
    // O_NONBLOCK: opening a FIFO must not wait for a reader; it is refused
    // below like anything else that is no regular file.
    handle->fd.Reset(::open(path.c_str(), O_RDWR | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644));
    if (!handle->fd.IsValid()) {
        error = errno == ENXIO ? "it is not a regular file" : std::strerror(errno);
        return nullptr;
    }
    struct stat status{};
    if (::fstat(handle->fd.Get(), &status) != 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    if (!S_ISREG(status.st_mode)) {
        error = "it is not a regular file";
        // Nothing of it is cut: it is not ours.
        handle->fd.Reset();
        return nullptr;
    }
    if (::ftruncate(handle->fd.Get(), 0) != 0 || !handle->Grow(kStepBytes, error)) {
        if (error.empty())
            error = std::strerror(errno);
        return nullptr;
    }
    return std::unique_ptr<CTraceFile>(new CTraceFile(std::move(handle)));
}

bool CTraceFile::Append(std::string_view bytes, std::string& error)
{
    Handle& file = *m_handle;
    if (file.used + bytes.size() > file.capacity && !file.Grow(file.used + bytes.size(), error))
        return false;
    std::memcpy(file.base + file.used, bytes.data(), bytes.size());
    file.used += bytes.size();
    return true;
}

} // namespace qx17
