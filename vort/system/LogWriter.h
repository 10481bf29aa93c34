#pragma once

// Log lines of message-log items and the log writer: a thread-safe sink with a bounded ring
// buffer of lines that a host can attach to a process tracker. Producers (the tracker) hand
// lines over; the owner drains them, on a thread of its own or by polling.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vort/system/MessageLog.h"

namespace VORT::System
{

// Line level of a kind word: trace 3, information 2, warning 1, error 0, anything else 3.
uint32_t LogLevelOfKind(int32_t kind);

// "<time stamp> <file>, <method>,<line> MsgType:<kind name>\t Msg:<host text of the code>"
// (the location parts only when present; the item's own text is not part of the line).
std::u16string FormatLogItemLine(const CMessageLogItem& item);

// "PID: <pid>, TID: 0x<thread id> >>>>>>" of the calling thread.
std::u16string FormatLogLineHeader();

class LineRingBuffer
{
public:
    // Sets up `capacity` empty slots (0 leaves the buffer without slots: every push fails).
    void Setup(uint64_t capacity);
    bool Push(const std::u16string& line);
    bool Pop(std::u16string& line);
    bool IsFull() const;
    bool IsEmpty() const;
    uint64_t GetCapacity() const;
    uint64_t GetPushedCount() const;
    uint64_t GetHead() const;
    uint64_t GetTail() const;

private:
    mutable std::mutex m_mutex;
    std::vector<std::u16string> m_slots;
    uint64_t m_capacity = 0;
    uint64_t m_pushedCount = 0;
    uint64_t m_head = 0;
    uint64_t m_tail = 0;
    bool m_empty = true;
    bool m_full = false;
};

class LogWriter
{
public:
    // Writer states: lines are accepted only while running.
    enum State : int32_t
    {
        Running = 1,
        Suspended = 2, // lines refused with status 2
        Filtering = 3, // lines refused with status 1
        Closing = 4    // lines refused with status 3
    };
    // Hand-over statuses.
    enum Status : uint32_t
    {
        RefusedByLevel = 1,
        RefusedSuspended = 2,
        RefusedClosing = 3,
        Accepted = 5,
        Dropped = 6 // the buffer was full and the producer might not wait: the line is lost
    };

    LogWriter() = default;
    ~LogWriter();
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    // Consumer side.
    void Open(uint64_t capacity, uint32_t maxLevel);
    void Close(); // refuses further lines and wakes every waiting producer
    void SetState(int32_t state);
    int32_t GetState() const { return m_state.load(); }
    bool IsOpen() const { return m_open.load(); }
    void SetMaxLevel(uint32_t level) { m_maxLevel.store(level); }
    // Takes the oldest line, waiting up to `wait` for one; frees a slot for the producers.
    bool PopLine(std::u16string& line, std::chrono::milliseconds wait = std::chrono::milliseconds(0));
    // Takes every queued line.
    std::vector<std::u16string> Drain();
    // A thread of the writer's own that hands every line to `sink` until StopConsumer, which
    // drains what is left first.
    void StartConsumer(std::function<void(const std::u16string&)> sink);
    void StopConsumer();

    // Producer side. Enqueue expects the caller to hold the writer mutex; Hand takes it.
    // A producer that finds the buffer full waits for space when `mayWait` is set (re-testing
    // after every wake-up) and otherwise drops the line (counted, and answered with Dropped).
    uint32_t Enqueue(const std::u16string& line, uint32_t level, bool mayWait = true);
    uint32_t Hand(const std::u16string& line, uint32_t level, bool mayWait = true);
    std::mutex& WriterMutex() { return m_writerMutex; }

    uint64_t GetDroppedCount() const { return m_dropped.load(); }
    const LineRingBuffer& Buffer() const { return m_buffer; }

private:
    std::mutex m_writerMutex;
    std::mutex m_stateMutex;
    std::condition_variable m_notEmpty;
    std::mutex m_spaceMutex;
    std::condition_variable m_notFull;
    LineRingBuffer m_buffer;
    std::atomic<bool> m_open{false};
    std::atomic<int32_t> m_state{Running};
    std::atomic<uint32_t> m_maxLevel{3};
    std::atomic<uint64_t> m_dropped{0};

    std::thread m_consumer;
    std::atomic<bool> m_consumerStop{false};

    void WakeProducers();
};

} // namespace VORT::System
