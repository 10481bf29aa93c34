/*
 * Formats message-log items as text lines and passes lines from producer threads to a consumer
 * through a bounded ring. Hand serialises its callers; Enqueue checks state and level, may wait on
 * m_notFull under m_spaceMutex, then pushes under m_stateMutex and signals m_notEmpty. PopLine
 * takes a line under m_stateMutex and then wakes the producers. The space and state mutexes are
 * taken one after the other, never nested, and the ring's own mutex is the innermost. Open must
 * come first, since a fresh writer is closed and its ring has no slots.
 */
#include "vort/system/LogWriter.h"

#include <sys/syscall.h>
#include <unistd.h>

#include "vort/system/HostProviders.h"
#include "vort/system/StringUtils.h"

namespace VORT::System
{

uint32_t LogLevelOfKind(int32_t kind)
{
    // The first matching test wins, so a word with several bits takes the level of the earliest:
    // 0x1200 gives 3, not 1, and 0x600 gives 1.
    if (kind & 0x1000)
        return 3;
    if (kind & 0x100)
        return 2;
    if (kind & 0x200)
        return 1;
    if (kind & 0x400)
        return 0;
    return 3;
}

std::u16string FormatLogItemLine(const CMessageLogItem& item)
{
    using StringUtils::FormatW;
    std::u16string line = FormatW(u"%ls ", item.GetTimeStamp());
    const CErrorLocation loc = item.GetLocation();
    if (!loc.file.empty())
        line += loc.file;
    if (!loc.method.empty())
        line += u", " + loc.method;
    if (loc.line != -1)
        line += FormatW(u",%d", loc.line);
    line += FormatW(u" MsgType:%ls\t", item.GetKindName());
    line += FormatW(u" Msg:%ls", MessageText(item.GetCode()));
    return line;
}

std::u16string FormatLogLineHeader()
{
    return StringUtils::FormatW(u"PID: %u, TID: 0x%llx >>>>>>", static_cast<uint32_t>(getpid()),
                                static_cast<unsigned long long>(syscall(SYS_gettid)));
}

// ---- ring buffer -----------------------------------------------------------------------------

void LineRingBuffer::Setup(uint64_t capacity)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_slots.assign(static_cast<size_t>(capacity), std::u16string());
    m_capacity = capacity;
    m_pushedCount = 0;
    m_head = m_tail = 0;
    m_empty = true;
    m_full = false;
}

bool LineRingBuffer::Push(const std::u16string& line)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_capacity == 0 || m_full)
        return false;
    m_slots[static_cast<size_t>(m_tail)] = line;
    ++m_pushedCount;
    m_empty = false;
    m_tail = (m_tail + 1) % m_capacity;
    // Equal indexes occur both when empty and when full, so the flags tell the cases apart. With
    // capacity 3 and head 0, the third push moves the tail from 2 back to 0 and sets m_full.
    if (m_tail == m_head)
        m_full = true;
    return true;
}

bool LineRingBuffer::Pop(std::u16string& line)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_capacity == 0 || m_empty)
        return false;
    line = std::move(m_slots[static_cast<size_t>(m_head)]);
    // A moved-from string has an unspecified value, so the slot is emptied explicitly.
    m_slots[static_cast<size_t>(m_head)].clear();
    m_head = (m_head + 1) % m_capacity;
    m_full = false;
    if (m_head == m_tail)
        m_empty = true;
    return true;
}

bool LineRingBuffer::IsFull() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_full;
}
bool LineRingBuffer::IsEmpty() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_empty;
}
uint64_t LineRingBuffer::GetCapacity() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_capacity;
}
uint64_t LineRingBuffer::GetPushedCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pushedCount;
}
uint64_t LineRingBuffer::GetHead() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_head;
}
uint64_t LineRingBuffer::GetTail() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_tail;
}

// ---- writer ----------------------------------------------------------------------------------

LogWriter::~LogWriter()
{
    // The thread must be joined before m_consumer is destroyed, or std::thread ends the program.
    StopConsumer();
    Close();
}

void LogWriter::Open(uint64_t capacity, uint32_t maxLevel)
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    m_buffer.Setup(capacity);
    m_maxLevel.store(maxLevel);
    m_state.store(Running);
    // Set last, so that a producer that sees the writer open finds the slots and the state ready.
    m_open.store(true);
}

void LogWriter::WakeProducers()
{
    // Taking the space mutex orders the wake-up after a producer's test of the buffer.
    std::lock_guard<std::mutex> lock(m_spaceMutex);
    m_notFull.notify_all();
}

void LogWriter::Close()
{
    m_open.store(false);
    WakeProducers();
    std::lock_guard<std::mutex> lock(m_stateMutex);
    m_notEmpty.notify_all();
}

void LogWriter::SetState(int32_t state)
{
    m_state.store(state);
    WakeProducers();
}

uint32_t LogWriter::Enqueue(const std::u16string& line, uint32_t level, bool mayWait)
{
    {
        // The wait for space happens outside m_stateMutex, because PopLine needs that mutex to
        // free a slot.
        std::unique_lock<std::mutex> space(m_spaceMutex);
        if (m_open.load() && m_state.load() == Running)
        {
            if (level > m_maxLevel.load())
                return RefusedByLevel;
            // Wait until a slot is free, re-testing after every wake-up, unless the writer is
            // closed or leaves the running state meanwhile.
            while (mayWait && m_buffer.IsFull() && m_open.load() && m_state.load() == Running)
                m_notFull.wait(space);
        }
    }
    std::lock_guard<std::mutex> state(m_stateMutex);
    if (m_open.load() && m_state.load() == Running)
    {
        // With capacity 0 the ring never reports full, so even a producer that may wait comes
        // straight here and is answered Dropped.
        const bool pushed = m_buffer.Push(line);
        if (!pushed)
            m_dropped.fetch_add(1);
        m_notEmpty.notify_one();
        return pushed ? Accepted : Dropped;
    }
    switch (m_state.load())
    {
    case Suspended:
        return RefusedSuspended;
    case Filtering:
        return RefusedByLevel;
    case Closing:
        return RefusedClosing;
    default:
        return Accepted;
    }
}

uint32_t LogWriter::Hand(const std::u16string& line, uint32_t level, bool mayWait)
{
    std::lock_guard<std::mutex> lock(m_writerMutex);
    return Enqueue(line, level, mayWait);
}

bool LogWriter::PopLine(std::u16string& line, std::chrono::milliseconds wait)
{
    bool got = false;
    {
        std::unique_lock<std::mutex> state(m_stateMutex);
        got = m_buffer.Pop(line);
        if (!got && wait.count() > 0)
        {
            // Closing also ends the wait, and a timeout can leave the ring empty, so the second
            // Pop may still fail.
            m_notEmpty.wait_for(state, wait, [&] { return !m_buffer.IsEmpty() || !m_open.load(); });
            got = m_buffer.Pop(line);
        }
    }
    if (got)
        WakeProducers();
    return got;
}

std::vector<std::u16string> LogWriter::Drain()
{
    std::vector<std::u16string> lines;
    std::u16string line;
    while (PopLine(line))
        lines.push_back(std::move(line));
    return lines;
}

void LogWriter::StartConsumer(std::function<void(const std::u16string&)> sink)
{
    // Assigning to a thread object that is still joinable ends the program, so a former consumer
    // is joined first.
    StopConsumer();
    m_consumerStop.store(false);
    m_consumer = std::thread(
        [this, sink = std::move(sink)]
        {
            std::u16string line;
            while (!m_consumerStop.load())
            {
                // The wait's condition does not test m_consumerStop; the 50 ms limit bounds how
                // long a stop goes unseen while the ring is empty.
                if (PopLine(line, std::chrono::milliseconds(50)))
                    sink(line);
            }
            while (PopLine(line))
                sink(line);
        });
}

void LogWriter::StopConsumer()
{
    if (!m_consumer.joinable())
        return;
    m_consumerStop.store(true);
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        m_notEmpty.notify_all();
    }
    m_consumer.join();
}

} // namespace VORT::System
