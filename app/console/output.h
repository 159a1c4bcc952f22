// Where the console program's text ends up: standard output, standard error,
// the --log file. A reader may go away at any moment (a pipe into `head`, a
// `tee` ended by Ctrl-C) and a file may fill up; neither may cost an update,
// so a write that fails marks its output as gone and the program goes on
// without it. Nothing here is buffered by stdio: a program that ends at once
// (a signal) never waits for a stream's lock held by a write to a reader that
// has stalled, and loses only what no reader took.
#pragma once

#include <atomic>
#include <string_view>

namespace qx17 {

class ISink {
public:
    virtual ~ISink() = default;
    // Writes all of `text`, or returns false: the sink is gone from then on
    // and drops what follows.
    virtual bool Write(std::string_view text) = 0;
};

class COutput final : public ISink {
public:
    // A file descriptor of the C library's (standard output is 1, standard
    // error 2), used as it is: never closed here.
    explicit COutput(int descriptor) : m_nDescriptor(descriptor) {}
    COutput(const COutput&) = delete;
    COutput& operator=(const COutput&) = delete;

    // Writes `text` whole, waiting for a slow reader, retried where the system
    // interrupts it. Returns false once a write has failed (EPIPE, ENOSPC,
    // EIO...). Safe from any thread, but the program writes each output from
    // one thread only (CWriter), which keeps the texts in one piece.
    bool Write(std::string_view text) override;
    bool Gone() const { return m_bGone.load(); }

private:
    const int m_nDescriptor;
    std::atomic<bool> m_bGone{false};
};

COutput& StandardOutput();
COutput& StandardError();

// Writes all of `text` to `descriptor`; false at the first failure. One
// implementation per platform (posix/, windows/).
bool WriteAll(int descriptor, std::string_view text);

} // namespace qx17
