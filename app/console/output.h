// The console program's outputs. A reader may go away at any moment (a pipe
// into `head`, a `tee` ended by Ctrl-C), and a file may fill up; neither may
// cost an update, so a write that fails marks its output as gone and the
// program goes on without it.
#pragma once

#include <atomic>
#include <cstdio>
#include <string_view>

namespace qx17 {

class COutput {
public:
    explicit COutput(std::FILE* file) : m_file(file) {}
    COutput(const COutput&) = delete;
    COutput& operator=(const COutput&) = delete;

    // Writes `text` and flushes it. Returns false once a write has failed
    // (EPIPE, ENOSPC, EIO...): from then on the output is gone and further
    // writes are dropped. Safe from any thread; stdio keeps each call's text
    // in one piece.
    bool Write(std::string_view text);
    bool Gone() const { return m_bGone.load(); }

private:
    std::FILE* m_file;
    std::atomic<bool> m_bGone{false};
};

COutput& StandardOutput();
COutput& StandardError();

} // namespace qx17
