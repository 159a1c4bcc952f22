#include "app/console/record_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "hid/linux/unique_fd.h"

namespace qx17 {

struct CRecordFile::Handle {
    CUniqueFd fd;
};

namespace {

std::string Reason(int error)
{
    return std::strerror(error);
}

// Writes all of `text` at the end of `fd`, or takes back what it wrote.
bool AppendWhole(int fd, std::string_view text, std::string& error)
{
    const off_t before = ::lseek(fd, 0, SEEK_END);
    if (before < 0) {
        error = Reason(errno);
        return false;
    }
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t now = ::write(fd, text.data() + written, text.size() - written);
        if (now < 0 && errno == EINTR)
            continue;
        if (now <= 0) {
            const int cause = now < 0 ? errno : ENOSPC;
            // A fragment would glue the next record to itself; the file keeps
            // only whole lines.
            if (::ftruncate(fd, before) == 0)
                ::fsync(fd);
            error = Reason(cause);
            return false;
        }
        written += static_cast<std::size_t>(now);
    }
    if (::fsync(fd) != 0) {
        const int cause = errno;
        if (::ftruncate(fd, before) == 0)
            ::fsync(fd);
        error = Reason(cause);
        return false;
    }
    return true;
}

} // namespace

CRecordFile::CRecordFile(std::unique_ptr<Handle> handle) : m_handle(std::move(handle)) {}

CRecordFile::~CRecordFile() = default;

std::unique_ptr<CRecordFile> CRecordFile::Open(const std::string& path, std::string& error)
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

    std::unique_ptr<CRecordFile> file(new CRecordFile(std::move(handle)));
    if (status.st_size > 0) {
        char last = '\n';
        if (::pread(file->m_handle->fd.Get(), &last, 1, status.st_size - 1) != 1) {
            error = Reason(errno);
            return nullptr;
        }
        if (last != '\n') {
            if (!AppendWhole(file->m_handle->fd.Get(), "\n", error))
                return nullptr;
            file->m_bFragmentEnded = true;
        }
    }
    return file;
}

bool CRecordFile::Append(std::string_view line, std::string& error)
{
    return AppendWhole(m_handle->fd.Get(), line, error);
}

} // namespace qx17
