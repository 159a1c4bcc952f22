// CUniqueFd: sole owner of one file descriptor, closed when the owner goes.
#pragma once

#include <unistd.h>

#include <utility>

namespace qx17 {

class CUniqueFd {
public:
    CUniqueFd() = default;
    // Takes ownership of `fd`; a negative value means "none".
    explicit CUniqueFd(int fd) noexcept : m_fd(fd) {}
    ~CUniqueFd() { Reset(); }
    CUniqueFd(const CUniqueFd&) = delete;
    CUniqueFd& operator=(const CUniqueFd&) = delete;
    CUniqueFd(CUniqueFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    CUniqueFd& operator=(CUniqueFd&& other) noexcept
    {
        if (this != &other)
            Reset(std::exchange(other.m_fd, -1));
        return *this;
    }

    int Get() const noexcept { return m_fd; }
    bool IsValid() const noexcept { return m_fd >= 0; }
    // Closes the descriptor held so far and takes `fd` instead.
    void Reset(int fd = -1) noexcept
    {
        if (m_fd >= 0)
            ::close(m_fd); // on Linux the descriptor is gone even if close reports an error
        m_fd = fd;
    }

private:
    int m_fd = -1;
};

} // namespace qx17
