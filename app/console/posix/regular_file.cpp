#include "app/console/regular_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "hid/linux/unique_fd.h"

namespace qx17 {

struct CRegularFile::Handle {
    CUniqueFd fd;
};

namespace {

std::string Reason(int error)
{
    return std::strerror(error);
}

// Puts the end of `fd` back at `size` and on the disk, so that no fragment stays.
void TakeBack(int fd, off_t size)
{
    if (::ftruncate(fd, size) == 0)
        ::fsync(fd);
}

bool WriteAt(int fd, std::string_view text, std::string& error)
{
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t now = ::write(fd, text.data() + written, text.size() - written);
        if (now < 0 && errno == EINTR)
            continue;
        if (now <= 0) {
            error = Reason(now < 0 ? errno : ENOSPC);
            return false;
        }
        written += static_cast<std::size_t>(now);
    }
    return true;
}

} // namespace

CRegularFile::CRegularFile(std::unique_ptr<Handle> handle) : m_handle(std::move(handle)) {}

CRegularFile::~CRegularFile() = default;

std::unique_ptr<CRegularFile> CRegularFile::Open(const std::string& path, Use use, std::string& error)
{
    // O_NONBLOCK: opening a FIFO must not wait for a reader; it is refused
    // below like any other file that is not a regular one.
    auto handle = std::make_unique<Handle>();
    handle->fd.Reset(::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644));
    if (!handle->fd.IsValid()) {
        error = errno == ENXIO ? "it is not a regular file" : Reason(errno);
        return nullptr;
    }
    struct stat status{};
    if (::fstat(handle->fd.Get(), &status) != 0) {
        error = Reason(errno);
        return nullptr;
    }
    if (!S_ISREG(status.st_mode)) {
        error = "it is not a regular file";
        return nullptr;
    }
    const int flags = ::fcntl(handle->fd.Get(), F_GETFL);
    ::fcntl(handle->fd.Get(), F_SETFL, flags & ~O_NONBLOCK);
    // The lock goes with this open file: it holds for the run's life, across
    // the other opens and closes of the same file within the program, and the
    // system lets it go however the program ends.
    if (use == Use::ThisRunOnly && ::flock(handle->fd.Get(), LOCK_EX | LOCK_NB) != 0) {
        error = errno == EWOULDBLOCK ? std::string(kFileInUse) : Reason(errno);
        return nullptr;
    }
    return std::unique_ptr<CRegularFile>(new CRegularFile(std::move(handle)));
}

bool CRegularFile::Size(std::uint64_t& size, std::string& error) const
{
    struct stat status{};
    if (::fstat(m_handle->fd.Get(), &status) != 0) {
        error = Reason(errno);
        return false;
    }
    size = static_cast<std::uint64_t>(status.st_size);
    return true;
}

bool CRegularFile::ReadAt(std::uint64_t offset, std::size_t length, std::string& bytes, std::string& error) const
{
    bytes.resize(length);
    std::size_t got = 0;
    while (got < length) {
        const ssize_t now = ::pread(m_handle->fd.Get(), bytes.data() + got, length - got,
                                    static_cast<off_t>(offset + got));
        if (now < 0 && errno == EINTR)
            continue;
        if (now < 0) {
            error = Reason(errno);
            return false;
        }
        if (now == 0)
            break;
        got += static_cast<std::size_t>(now);
    }
    bytes.resize(got);
    return true;
}

bool CRegularFile::Append(std::string_view text, std::string& error)
{
    return WriteAt(m_handle->fd.Get(), text, error);
}

bool CRegularFile::AppendDurably(std::string_view text, std::string& error)
{
    const int fd = m_handle->fd.Get();
    const off_t before = ::lseek(fd, 0, SEEK_END);
    if (before < 0) {
        error = Reason(errno);
        return false;
    }
    if (!WriteAt(fd, text, error)) {
        TakeBack(fd, before);
        return false;
    }
    if (::fsync(fd) != 0) {
        error = Reason(errno);
        TakeBack(fd, before);
        return false;
    }
    return true;
}

} // namespace qx17
