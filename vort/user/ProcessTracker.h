#pragma once

// The process tracker: progress, message and control hub of one running operation. The
// working thread posts messages, advances progress through nested weighted stages and polls
// the tracker; another thread of the host pauses, resumes, cancels, stops, restarts or
// terminates it through the control operations.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <forward_list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vort/system/MessageLog.h"
#include "vort/system/StringUtils.h"
#include "vort/system/VORTException.h"

namespace VORT::System
{
class LogWriter;
}

namespace VORT::User
{

// The record handed to the owner's callback; it crosses into the host, so its layout is fixed.
struct TrackerCallbackRecord
{
    int32_t id;
    int32_t type; // 0 progress, 1 title, 2 stage text, 3 status, 4 message
    int32_t code;
    char16_t text[512]; // NUL-terminated, at most 510 characters
    double overallProgress;
    double stageProgress;
};

using TrackerCallback = void (*)(TrackerCallbackRecord*);

// The tracker lock: a recursive mutex that also knows whether the calling thread holds it, so
// that a callback or an override may use the locked operations on the thread that holds it and
// so that nothing waits for a consumer while the lock is held.
class TrackerMutex
{
public:
    void lock();
    bool try_lock();
    bool try_lock_for(std::chrono::milliseconds wait);
    void unlock();
    bool HeldByCurrentThread() const;

private:
    std::recursive_mutex m_mutex;
    std::atomic<std::thread::id> m_owner{};
    uint32_t m_depth = 0;
};

// Filter bits of the message filter (a set bit suppresses).
namespace TrackerFilter
{
inline constexpr uint32_t NestedLogs = 0x1;
inline constexpr uint32_t Titles = 0x2;
inline constexpr uint32_t Messages = 0x4;
inline constexpr uint32_t Information = 0x8;
inline constexpr uint32_t Warnings = 0x10;
inline constexpr uint32_t Errors = 0x20;
inline constexpr uint32_t Traces = 0x80;
inline constexpr uint32_t Updates = 0x100;
inline constexpr uint32_t Exceptions = 0x200;
inline constexpr uint32_t Strong1 = 0x400;
inline constexpr uint32_t Strong2 = 0x800;
inline constexpr uint32_t WarningQueries = 0x1000;
inline constexpr uint32_t ErrorQueries = 0x2000;
inline constexpr uint32_t Quiet = 0x4000;
inline constexpr uint32_t NoLogWriter = 0x8000;
inline constexpr uint32_t NoBeep = 0x10000;
} // namespace TrackerFilter

class CProcessTracker
{
public:
    // A weighted stage of the progress tree.
    class ProgressStage
    {
    public:
        ProgressStage* parent = nullptr;
        std::unique_ptr<ProgressStage> child;
        uint64_t finishedCount = 0;
        uint64_t nextIndex = 0;
        double weight = 1.0;
        double progress = 0.0;
        uint64_t elapsedMs = 0;
        uint64_t startTick = 0;
        std::vector<double> childWeights;

        ProgressStage();
        ProgressStage(ProgressStage* parent, double weight);

        ProgressStage* PushChild();
        ProgressStage* PopChild();
        void SetChildWeights(const std::vector<double>& weights);
        void SetProgress(double x);
        void Recompute();
        void Reset();
        void StopTimers();
        void StartTimers();
    };

    CProcessTracker();
    virtual ~CProcessTracker();
    CProcessTracker(const CProcessTracker&) = delete;
    CProcessTracker& operator=(const CProcessTracker&) = delete;

    // ---- virtual interface (slot order) ----
    virtual void Reset();
    virtual std::u16string GetName() const { return std::u16string(); }
    virtual void ResetState();
    virtual void SetTitle(const std::u16string& text);
    virtual std::u16string GetTitle() const;
    virtual void SetStageText(const std::u16string& text);
    virtual std::u16string GetStageText() const;
    virtual void SetStatus(const std::u16string& text);
    virtual std::u16string GetStatus() const;
    virtual void Cancel();
    virtual bool IsCancelled() const { return cancelled.load(); }
    virtual void Pause();
    virtual bool IsPaused() const { return paused.load(); }
    virtual void Resume();
    virtual bool IsResumed() const { return resumed.load(); }
    virtual void Stop();
    virtual bool IsStopped() const { return stopped.load(); }
    virtual void Restart();
    virtual bool IsRestarted() const { return restarted.load(); }
    virtual void Terminate();
    virtual bool IsTerminated() const { return terminated.load(); }
    virtual void SetStatusCode(int32_t code) { statusCode.store(code); }
    virtual int32_t GetStatusCode() const { return statusCode.load(); }

    // ---- locked queries ----
    bool IsCancelledLocked();
    bool IsPausedLocked();
    bool IsStoppedLocked();
    bool IsTerminatedLocked();
    void SetStatusCodeLocked(int32_t code);

    // True to go on, false to end the work; waits (100 ms polls) while paused or cancelled.
    bool CanContinue();

    // ---- messages ----
    bool PostMessage(int32_t kind, int32_t messageId, const std::u16string& text,
                     const VORT::System::CErrorLocation& location, int32_t code);
    // The text is the format filled with the arguments (Windows printf dialect).
    template <class... A>
    bool PostMessage(int32_t kind, int32_t messageId, const VORT::System::CErrorLocation& location,
                     int32_t code, const char16_t* format, const A&... args);
    bool Post(int32_t kind, int32_t code);
    bool Post(int32_t kind, const std::u16string& text, int32_t code);
    bool Post(int32_t kind, int32_t messageId, const std::u16string& text);

    void NotifyCallback(int32_t type, bool throttle);

    // ---- stages and progress ----
    void PushStage();
    void PopStage();
    void SetStageWeights(const std::vector<double>& weights);
    bool SetProgress(double x, bool throttle);
    bool UpdateProgress(double x, bool throttle);
    bool UpdateProgressPercent(double x, int32_t messageId, bool throttle);

    // ---- owner's settings ----
    void SetCallback(TrackerCallback cb, int32_t id);
    void SetCallbackInterval(int64_t ms) { callbackInterval.store(ms); }
    int64_t GetCallbackInterval() const { return callbackInterval.load(); }
    int32_t GetCallbackId() const { return callbackId.load(); }
    void SetPercentStep(uint32_t step) { percentStep.store(step == 0 ? 1 : step); }
    uint32_t GetPercentStep() const { return percentStep.load(); }
    void SetMessageFilter(uint32_t filter) { messageFilter.store(filter); }
    uint32_t GetMessageFilter() const { return messageFilter.load(); }
    void AttachLogWriter(std::shared_ptr<VORT::System::LogWriter> w);
    void DetachLogWriter();

    // ---- reading state ----
    double GetOverallProgress();
    double GetStageProgress();
    int32_t GetStageDepth();
    // Writes to the message log happen under the lock; readers take it too.
    VORT::System::CMessageLog& GetLog() { return log; }
    TrackerMutex& GetMutex() { return mutex; }
    uint32_t GetBeepCount() const { return beepCount.load(); }

    bool WriteToLogWriter(const VORT::System::CMessageLogItem& item);

    // Members that other subsystems read directly (they take `mutex` around stage changes).
    TrackerMutex mutex;
    ProgressStage* current = nullptr;
    std::atomic<int64_t> callbackInterval{100};
    std::atomic<int32_t> callbackId{-1};
    std::atomic<uint32_t> percentStep{10};
    // Owner's list, freed by ResetState and the destructor.
    std::forward_list<std::u16string> ownerRecords;

protected:
    VORT::System::CMessageLog log{2};
    std::vector<VORT::System::CMessageLog*> logStack;
    mutable std::mutex textMutex; // guards the four texts, which two threads may touch
    std::u16string title;
    std::u16string stageText;
    std::u16string status;
    std::u16string savedStatus;
    std::atomic<bool> cancelled{false}, paused{false}, resumed{false}, stopped{false}, restarted{false},
        terminated{false};
    std::atomic<uint32_t> messageFilter{0};
    std::atomic<int32_t> statusCode{0};
    std::atomic<TrackerCallback> callback{nullptr};
    std::atomic<uint64_t> lastNotifyTick{0};
    std::atomic<uint32_t> lastPercent{0};
    ProgressStage root;
    std::atomic<bool> writerAttached{false};
    std::shared_ptr<VORT::System::LogWriter> writer;
    std::atomic<uint32_t> beepCount{0};
    std::atomic<double> cachedOverall{0.0};
    std::atomic<double> cachedStage{0.0};

    // Filing of one message under the lock; returns the line to hand to the writer outside it.
    void Echo(const std::u16string& text) const;
    void Beep();
    void SetStatusFromControl(int32_t progressMessageId);
    void SaveStatusForResume();
    void UpdateProgressCache();
    // Under the lock: builds the writer's line of a filed item; false when nothing is to be handed.
    bool PrepareWriterLine(const VORT::System::CMessageLogItem& item,
                           std::shared_ptr<VORT::System::LogWriter>& w, std::u16string& line,
                           uint32_t& level);
    // Outside the lock (or without waiting while the caller still holds it): the hand-over.
    uint32_t HandLine(const std::shared_ptr<VORT::System::LogWriter>& w, const std::u16string& line,
                      uint32_t level);
};

uint64_t GetTickCountMs();

template <class... A>
bool CProcessTracker::PostMessage(int32_t kind, int32_t messageId,
                                  const VORT::System::CErrorLocation& location, int32_t code,
                                  const char16_t* format, const A&... args)
{
    return PostMessage(kind, messageId, VORT::StringUtils::FormatW(format, args...), location, code);
}

} // namespace VORT::User
