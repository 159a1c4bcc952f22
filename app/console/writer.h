// CWriter: a thread that writes what a run says, in the order it was said, so
// that nobody who says it (the session's worker, a unit's thread, the signal
// thread) ever waits for a reader. A pager that is not paging, a remote
// terminal that has stalled or a pipe nobody reads holds up this thread alone:
// the texts wait in memory meanwhile, a value of which only the newest matters
// (a unit's progress) replaces its older one while that is still waiting, and
// the update's exchanges go on at their own pace.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "app/console/output.h"

namespace qx17 {

class CWriter;

// A sink and the writer that writes to it.
struct Channel {
    CWriter* writer = nullptr;
    ISink* sink = nullptr;

    explicit operator bool() const { return writer != nullptr && sink != nullptr; }
    // Queues `text` for the sink (nothing when the channel leads nowhere);
    // `fallback` takes it instead where the sink has gone.
    void Post(std::string text, const void* key = nullptr) const;
    void Post(std::string text, const void* key, const Channel& fallback) const;
    // Queues `text`, or puts it in place of the text of `key` still waiting
    // (when nothing else of `key` was queued after it).
    void PostLatest(std::string text, const void* key) const;
};

class CWriter {
public:
    // What is drawn in place on a terminal between the texts (the bar, the
    // board of units), taken anew after each batch of texts and every
    // kRedrawPeriod.
    class IScreen {
    public:
        virtual ~IScreen() = default;
        // The lines to show now, each ending in a line feed; empty for none.
        // Called on the writer's thread.
        virtual std::string Lines() = 0;
    };

    static constexpr std::chrono::milliseconds kRedrawPeriod{100};

    CWriter();
    // Writes everything still waiting (for as long as its readers take), then
    // ends the thread.
    ~CWriter();
    CWriter(const CWriter&) = delete;
    CWriter& operator=(const CWriter&) = delete;

    // Queues `text` for `sink`. `key` says whose it is (for PostLatest), and
    // `fallback` takes the text instead where `sink` has gone.
    void Post(ISink& sink, std::string text, const void* key = nullptr, const Channel& fallback = {});
    void PostLatest(ISink& sink, std::string text, const void* key);

    // Draws `screen` on `sink` whenever nothing else is written; what it drew
    // is erased before this writer writes anything else. Set it before the
    // first Post; `screen` must outlive the writer.
    void SetScreen(ISink& sink, IScreen& screen);

    // Returns once everything queued before the call has been written (or
    // dropped by its gone sink). Never from the writer's own thread.
    void Flush();
    // The same, waiting at most `limit`; false when it ran out.
    bool FlushFor(std::chrono::milliseconds limit);

private:
    struct Item {
        ISink* sink = nullptr;
        std::string text;
        const void* key = nullptr;
        Channel fallback;
    };

    void Run();
    // Writer's thread only.
    void Redraw(bool erased);
    std::string Erasure();

    std::mutex m_mutex;
    std::condition_variable m_queued;  // the thread: something to write, or the end
    std::condition_variable m_written; // Flush: more has been written
    std::vector<Item> m_queue;
    std::unordered_map<const void*, std::size_t> m_latest; // key -> its text in m_queue that may be replaced
    std::uint64_t m_nQueued = 0;
    std::uint64_t m_nWritten = 0;
    bool m_bStopping = false;
    ISink* m_screenSink = nullptr;
    IScreen* m_screen = nullptr;

    // The writer's thread alone.
    std::string m_strDrawn;
    std::size_t m_nDrawnLines = 0;

    std::thread m_thread;
};

} // namespace qx17
