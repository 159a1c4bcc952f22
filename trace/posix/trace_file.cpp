#include "trace/trace_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "hid/linux/unique_fd.h"

namespace qx17 {

namespace {

// Address space for the whole trace, taken once, so that the mapping never
// moves as the file grows: some seven thousand updates, far more than a trace
// ever holds. Only what the file holds is backed by anything.
constexpr std::size_t kReservedBytes = std::size_t{16} * 1024 * 1024 * 1024;
// How far ahead of the lines their pages are made ready: about a whole
// update's trace, which the thread has made ready before the download starts.
constexpr std::size_t kAheadBytes = 2 * 1024 * 1024;

std::size_t PageSize()
{
    static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return page;
}

} // namespace

// The file mapped into `kReservedBytes` of address space: `used` bytes of
// lines, then the reserved zeros up to `size`, the file's size. The first
// write to each page of the file costs a fault (microseconds on a virtual
// machine), several hundred per update; a thread of the file's own takes them
// ahead of the lines (MADV_POPULATE_WRITE), on another processor, so that the
// transfer that writes a line pays only for the copy. Where it falls behind
// or the system lacks the call, a line's page is faulted in by the copy, as
// it would be anyway.
struct CTraceFile::Handle {
    CUniqueFd fd;
    char* base = nullptr;
    std::size_t size = 0;
    std::size_t used = 0;
    std::size_t asked = 0; // the pages up to here are to be made ready (under mutex)

    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false; // under mutex
    std::thread ahead;

    ~Handle()
    {
        if (ahead.joinable()) {
            {
                const std::lock_guard lock(mutex);
                stop = true;
            }
            wake.notify_one();
            ahead.join();
        }
        if (base != nullptr)
            ::munmap(base, kReservedBytes);
        // The reserved zeros go; what a reader finds is the lines alone.
        if (fd.IsValid())
            (void)::ftruncate(fd.Get(), static_cast<off_t>(used));
    }

    // Extends the file to hold at least `needed` bytes, its blocks taken now
    // rather than at the first touch of a page, where a full disk would end
    // the program with SIGBUS.
    bool Grow(std::size_t needed, std::string& error)
    {
        if (needed > kReservedBytes) {
            error = "the trace is larger than " + std::to_string(kReservedBytes >> 30) + " GiB";
            return false;
        }
        std::size_t next = std::max(size * 2, kStepBytes);
        while (next < needed)
            next *= 2;
        next = std::min(next, kReservedBytes);
        if (const int failed =
                ::posix_fallocate(fd.Get(), static_cast<off_t>(size), static_cast<off_t>(next - size));
            failed != 0) {
            error = std::strerror(failed);
            return false;
        }
        const std::lock_guard lock(mutex);
        size = next;
        return true;
    }

    // Keeps the file, and the pages asked to be made ready, ahead of the
    // lines: the file extended once the lines come within the distance of its
    // end, the pages asked for once they come within half of it.
    bool KeepAhead(std::string& error)
    {
        if (used + kAheadBytes > size && size < kReservedBytes && !Grow(used + kAheadBytes, error))
            return false;
        if (!ahead.joinable() || used + kAheadBytes / 2 < asked)
            return true;
        {
            const std::lock_guard lock(mutex);
            asked = std::min(size, (used + kAheadBytes) / PageSize() * PageSize());
        }
        wake.notify_one();
        return true;
    }

    void MakeReady()
    {
        std::size_t ready = 0;
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [&] { return stop || asked > ready; });
            if (stop)
                return;
            const std::size_t from = ready;
            const std::size_t to = asked;
            lock.unlock();
            // Populating only faults pages in; it writes nothing a reader sees.
            (void)::madvise(base + from, to - from, MADV_POPULATE_WRITE);
            lock.lock();
            ready = to;
        }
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
    if (::ftruncate(handle->fd.Get(), 0) != 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    void* const mapped =
        ::mmap(nullptr, kReservedBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_NORESERVE, handle->fd.Get(), 0);
    if (mapped == MAP_FAILED) {
        error = std::strerror(errno);
        return nullptr;
    }
    handle->base = static_cast<char*>(mapped);
    try {
        handle->ahead = std::thread([raw = handle.get()] { raw->MakeReady(); });
    } catch (const std::system_error&) {
        // Without it every page is faulted in by its first line instead.
    }
    if (!handle->KeepAhead(error))
        return nullptr;
    return std::unique_ptr<CTraceFile>(new CTraceFile(std::move(handle)));
}

bool CTraceFile::Append(std::string_view bytes, std::string& error)
{
    Handle& file = *m_handle;
    if (file.used + bytes.size() > file.size && !file.Grow(file.used + bytes.size(), error))
        return false;
    std::memcpy(file.base + file.used, bytes.data(), bytes.size());
    file.used += bytes.size();
    // A file that can't be extended ahead still took these lines; the next
    // Append that needs the room says why.
    std::string later;
    (void)file.KeepAhead(later);
    return true;
}

} // namespace qx17
