// qx17-bench-console-log: the memory of the console program's output path over
// a long run. A station that runs for days says millions of log lines; the
// session's worker hands each to the writer thread (app/console/writer.h) and
// goes on. This sends them from a worker thread, with as many bar positions,
//   1. to /dev/null, a reader that keeps up (the worker paced as an update
//      paces it): the resident memory as the count grows;
//   2. to a reader that has stalled: what the waiting lines take, and how the
//      positions between two lines are coalesced to the newest while they wait;
// and prints a table of each.
//   qx17-bench-console-log [lines]   (default 1000000; the stalled reader gets a tenth)
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "app/console/output.h"
#include "app/console/writer.h"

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

// A reader that takes nothing until it is let go, then counts what it takes.
class CStalledReader final : public qx17::ISink {
public:
    bool Write(std::string_view /*text*/) override
    {
        std::unique_lock lock(m_mutex);
        m_letGo.wait(lock, [this] { return m_bGoing; });
        ++m_nTaken;
        return true;
    }
    void LetGo()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_bGoing = true;
        }
        m_letGo.notify_all();
    }
    long Taken()
    {
        const std::lock_guard lock(m_mutex);
        return m_nTaken;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_letGo;
    bool m_bGoing = false;
    long m_nTaken = 0;
};

// A failed attempt's line, as a long faulty station run logs them, and the
// eight bar positions the download moves on by before the next.
void Say(qx17::CWriter& writer, qx17::ISink& sink, long i)
{
    writer.Post(sink, "Read data reply fail(1784)\n", &writer);
    for (long step = 0; step < 8; ++step)
        writer.PostLatest(sink, "{\"type\":\"progress\",\"position\":" + std::to_string((i * 8 + step) % 1001) + "}\n",
                          &writer);
}

} // namespace

int main(int argc, char** argv)
{
    using namespace qx17;
    const long total = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1000000;
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0 || total <= 0)
        return 2;

    std::printf("1. to a reader that keeps up (/dev/null)\n%12s  %14s\n", "log lines", "resident KiB");
    std::printf("%12d  %14ld\n", 0, ResidentKiB());
    {
        COutput sink(null);
        CWriter writer;
        std::atomic<long> sent{0};
        std::thread worker([&] {
            for (long i = 1; i <= total; ++i) {
                Say(writer, sink, i);
                // An update's exchanges take longer than writing their lines:
                // a worker that says a thousand lines meets a writer that has
                // written them.
                if (i % 1000 == 0)
                    writer.Flush();
                sent.store(i);
            }
        });
        for (long next = 1000; next <= total; next *= 10) {
            while (sent.load() < next)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::printf("%12ld  %14ld\n", next, ResidentKiB());
        }
        worker.join();
        writer.Flush();
        std::printf("%12ld  %14ld  (written)\n", total, ResidentKiB());
    }

    const long stalled = std::max(total / 10, 1L);
    std::printf("\n2. to a reader that has stalled\n");
    const long before = ResidentKiB();
    CStalledReader reader;
    {
        CWriter writer;
        for (long i = 1; i <= stalled; ++i)
            Say(writer, reader, i);
        const long waiting = ResidentKiB();
        reader.LetGo();
        writer.Flush();
        std::printf("%ld log lines and %ld positions waited in %ld KiB (%.0f bytes a line); the reader then took "
                    "%ld texts\n",
                    stalled, stalled * 8, waiting - before, 1024.0 * static_cast<double>(waiting - before) / static_cast<double>(stalled),
                    reader.Taken());
    }
    ::close(null);
    return 0;
}
