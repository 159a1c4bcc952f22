// qx17-bench-console-log: the console window's memory over a long run. A
// station that runs for days passes millions of log lines through the window;
// this sends them from a worker thread, as the update worker does, through
// the window-thread marshalling into the console window (its output to
// /dev/null), and prints the process's resident memory as the count grows.
//   qx17-bench-console-log [lines]   (default 1000000)
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "app/console/console_window.h"
#include "app/dialog/window_thread.h"
#include "app/dialog/window_thread_port.h"

namespace {

// Resident memory now, in KiB (VmRSS of /proc/self/status).
long ResidentKiB()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

} // namespace

int main(int argc, char** argv)
{
    using namespace qx17;
    const long total = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1000000;
    std::FILE* sink = std::fopen("/dev/null", "w");
    if (sink == nullptr || total <= 0)
        return 2;
    CWindowThread loop;
    CConsoleWindow console(loop, {}, sink, sink);
    CWindowThreadPort window(console, loop);

    std::printf("%12s  %14s\n", "log lines", "resident KiB");
    std::printf("%12d  %14ld\n", 0, ResidentKiB());
    std::atomic<bool> done{false};
    std::atomic<long> sent{0};
    std::thread worker([&] {
        // A failed attempt's line, as a long faulty station run logs them.
        const std::wstring line = L"Read data reply fail(1784)";
        for (long i = 1; i <= total; ++i) {
            window.AppendLog(line);
            window.SetProgressPos(static_cast<int>(i % 1001));
            sent.store(i);
        }
        done.store(true);
    });
    long next = 1000;
    loop.RunUntil([&] {
        while (sent.load() >= next) {
            std::printf("%12ld  %14ld\n", next, ResidentKiB());
            next *= 10;
        }
        return done.load();
    }, std::chrono::milliseconds(1));
    worker.join();
    std::printf("%12ld  %14ld  (at the end)\n", total, ResidentKiB());
    std::fclose(sink);
    return 0;
}
