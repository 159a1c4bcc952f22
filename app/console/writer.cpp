#include "app/console/writer.h"

#include <algorithm>
#include <utility>

namespace qx17 {

void Channel::Post(std::string text, const void* key) const
{
    Post(std::move(text), key, Channel{});
}

void Channel::Post(std::string text, const void* key, const Channel& fallback) const
{
    if (*this)
        writer->Post(*sink, std::move(text), key, fallback);
}

void Channel::PostLatest(std::string text, const void* key) const
{
    if (*this)
        writer->PostLatest(*sink, std::move(text), key);
}

CWriter::CWriter() : m_thread([this] { Run(); }) {}

CWriter::~CWriter()
{
    {
        const std::lock_guard lock(m_mutex);
        m_bStopping = true;
    }
    m_queued.notify_all();
    m_thread.join();
}

void CWriter::Post(ISink& sink, std::string text, const void* key, const Channel& fallback)
{
    {
        const std::lock_guard lock(m_mutex);
        m_queue.push_back({&sink, std::move(text), key, fallback});
        ++m_nQueued;
        // A newer value of `key` must not jump ahead of this text.
        if (key != nullptr)
            m_latest.erase(key);
    }
    m_queued.notify_one();
}

void CWriter::PostLatest(ISink& sink, std::string text, const void* key)
{
    {
        const std::lock_guard lock(m_mutex);
        if (const auto waiting = m_latest.find(key); waiting != m_latest.end()) {
            m_queue[waiting->second].text = std::move(text);
            return;
        }
        m_latest[key] = m_queue.size();
        m_queue.push_back({&sink, std::move(text), key, {}});
        ++m_nQueued;
    }
    m_queued.notify_one();
}

void CWriter::SetScreen(ISink& sink, IScreen& screen)
{
    const std::lock_guard lock(m_mutex);
    m_screenSink = &sink;
    m_screen = &screen;
}

void CWriter::Flush()
{
    std::unique_lock lock(m_mutex);
    const std::uint64_t wanted = m_nQueued;
    m_written.wait(lock, [&] { return m_nWritten >= wanted; });
}

bool CWriter::FlushFor(std::chrono::milliseconds limit)
{
    std::unique_lock lock(m_mutex);
    const std::uint64_t wanted = m_nQueued;
    return m_written.wait_for(lock, limit, [&] { return m_nWritten >= wanted; });
}

std::string CWriter::Erasure()
{
    if (m_nDrawnLines == 0)
        return {};
    const std::string erase = "\r\033[" + std::to_string(m_nDrawnLines) + "A\033[J";
    m_nDrawnLines = 0;
    m_strDrawn.clear();
    return erase;
}

void CWriter::Redraw(bool erased)
{
    IScreen* screen = nullptr;
    ISink* sink = nullptr;
    {
        const std::lock_guard lock(m_mutex);
        screen = m_screen;
        sink = m_screenSink;
    }
    if (screen == nullptr)
        return;
    std::string lines = screen->Lines();
    if (!erased && lines == m_strDrawn)
        return;
    // Erased and drawn in one write, so that the terminal never shows the
    // lines half gone.
    std::string text = Erasure() + lines;
    if (text.empty())
        return;
    m_nDrawnLines = static_cast<std::size_t>(std::count(lines.begin(), lines.end(), '\n'));
    m_strDrawn = std::move(lines);
    if (!sink->Write(text)) {
        m_nDrawnLines = 0;
        const std::lock_guard lock(m_mutex);
        m_screen = nullptr; // a terminal that has gone shows nothing more
    }
}

void CWriter::Run()
{
    for (;;) {
        std::vector<Item> batch;
        bool stopping = false;
        {
            std::unique_lock lock(m_mutex);
            const auto ready = [this] { return !m_queue.empty() || m_bStopping; };
            if (m_screen != nullptr)
                m_queued.wait_for(lock, kRedrawPeriod, ready);
            else
                m_queued.wait(lock, ready);
            batch.swap(m_queue);
            m_latest.clear();
            stopping = m_bStopping;
        }
        if (!batch.empty() && m_nDrawnLines > 0) {
            ISink* sink = nullptr;
            {
                const std::lock_guard lock(m_mutex);
                sink = m_screenSink;
            }
            sink->Write(Erasure());
        }
        for (Item& item : batch) {
            if (!item.sink->Write(item.text) && item.fallback)
                item.fallback.Post(std::move(item.text));
        }
        Redraw(!batch.empty());
        {
            const std::lock_guard lock(m_mutex);
            m_nWritten += batch.size();
        }
        m_written.notify_all();
        if (stopping && batch.empty())
            return;
    }
}

} // namespace qx17
