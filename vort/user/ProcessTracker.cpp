/*
 * Keeps the progress, texts, control flags and messages of a running process, which a controlling
 * thread can hold, resume or end. Progress lives in a chain of nested stages: a value set on the
 * current stage is summed upwards to the root and copied into atomic caches. The control flags are
 * atomic and polled in CanContinue; a re-entrant tracker lock guards the stages, the log stack and
 * the writer, and a separate mutex guards the texts. A message passes the filter, enters the top
 * log, is announced to the callback and then goes to the log writer.
 */
#include "vort/user/ProcessTracker.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include <unistd.h>

#include "vort/system/HostProviders.h"
#include "vort/system/LogWriter.h"
#include "vort/system/StringUtils.h"

namespace VORT::User
{
using VORT::System::CErrorLocation;
using VORT::System::CMessageLog;
using VORT::System::CMessageLogItem;
using VORT::System::LogWriter;

namespace
{
constexpr double kEpsilon = 2.220446049250313e-16; // 2^-52
// How long a control operation from another thread waits for the tracker lock to stop or
// restart the stage timers; the timers only serve the owner's bookkeeping, so a worker that
// holds the lock longer must not block the control thread.
constexpr std::chrono::milliseconds kControlLockWait(250);
} // namespace

uint64_t GetTickCountMs()
{
    using namespace std::chrono;
    // The steady clock does not follow changes of the wall clock, so the difference of two ticks
    // cannot turn negative.
    uint64_t t =
        static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    return t == 0 ? 1 : t; // 0 means "timer stopped"
}

// ---- tracker lock ----------------------------------------------------------------------------

void TrackerMutex::lock()
{
    m_mutex.lock();
    // Owner and depth are written only while m_mutex is held, so the plain counter needs no
    // protection of its own.
    m_owner.store(std::this_thread::get_id());
    ++m_depth;
}

bool TrackerMutex::try_lock()
{
    if (!m_mutex.try_lock())
        return false;
    m_owner.store(std::this_thread::get_id());
    ++m_depth;
    return true;
}

bool TrackerMutex::try_lock_for(std::chrono::milliseconds wait)
{
    // Polls try_lock: a bounded wait without the timed-lock primitives, whose clock variants not
    // every checking tool follows.
    const auto end = std::chrono::steady_clock::now() + wait;
    for (;;)
    {
        // The lock is tried before the clock is read, so even a wait of zero makes one attempt.
        if (try_lock())
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void TrackerMutex::unlock()
{
    // The owner is cleared at the outermost unlock only, and before the mutex is released:
    // afterwards another thread may already have stored its id, which a late clear would wipe out.
    if (--m_depth == 0)
        m_owner.store(std::thread::id());
    m_mutex.unlock();
}

bool TrackerMutex::HeldByCurrentThread() const
{
    // Correct without the lock: a thread can find its own id here only if it stored it itself and
    // has not yet cleared it.
    return m_owner.load() == std::this_thread::get_id();
}

// ---- progress stages -------------------------------------------------------------------------

CProcessTracker::ProgressStage::ProgressStage() : startTick(GetTickCountMs()) {}

// The parent owns this stage through its child pointer, so the raw back pointer stays valid for
// the stage's life.
CProcessTracker::ProgressStage::ProgressStage(ProgressStage* parent, double weight)
    : parent(parent), weight(weight), startTick(GetTickCountMs())
{
}

// Opens the next child and settles its weight, its share of this stage: a weight given beforehand
// is used as it is, otherwise one is derived from the work already done.
CProcessTracker::ProgressStage* CProcessTracker::ProgressStage::PushChild()
{
    const uint64_t i = nextIndex;
    double w;
    if (i < childWeights.size())
        w = childWeights[static_cast<size_t>(i)];
    else
    {
        if (i == 0)
        {
            if (progress > 0)
            {
                // The work done before the first child keeps its share.
                childWeights.push_back(progress);
                // With progress 0.3 the list becomes 0.3 and 0.7: the earlier work takes slot 0 as
                // if it were a finished child, and the new child gets slot 1.
                nextIndex = 1;
                w = 1 - progress;
            }
            else
                w = 1;
        }
        else
        {
            // Children without given weights share the stage equally with the finished ones.
            const double c = static_cast<double>(finishedCount);
            // After two finished children of 0.5 each, the third gets 1/3 and the shrink factor
            // 1.5 brings the others to 1/3 as well. With none finished the new child takes the
            // whole stage, and the test below keeps the zero count from being a divisor.
            w = 1 / (c + 1);
            if (finishedCount > 0)
            {
                const double shrink = (c + 1) / c;
                for (uint64_t k = 0; k < nextIndex && k < childWeights.size(); ++k)
                    childWeights[static_cast<size_t>(k)] /= shrink;
            }
        }
        // Keep the invariant: a weight for every child opened so far.
        while (childWeights.size() < nextIndex)
            childWeights.push_back(0);
        // The weight lands at index nextIndex; after the increment below, PopChild finds it again
        // at nextIndex - 1.
        childWeights.push_back(w);
    }
    ++nextIndex;
    child = std::make_unique<ProgressStage>(this, w);
    return child.get();
}

// Closes this stage, not a child of it, and returns the stage that becomes current. The caller
// must drop its pointer to the closed stage, since a stage with a parent is destroyed here.
CProcessTracker::ProgressStage* CProcessTracker::ProgressStage::PopChild()
{
    // A timer already stopped by a cancel or pause has startTick 0 and adds nothing more.
    if (startTick > 0)
    {
        elapsedMs += GetTickCountMs() - startTick;
        startTick = 0;
    }
    const bool madeProgress = std::fabs(progress) > kEpsilon;
    if (madeProgress)
    {
        // A phase that got anywhere counts as complete, even if it last reported 0.8. The parent
        // must recompute while the child is still attached, because its sum takes the newest child
        // from the live object and not from the weight list.
        progress = 1;
        if (parent)
            parent->Recompute();
    }
    // The root has nothing to return to, so an unmatched pop leaves it current instead of giving a
    // null pointer.
    if (!parent)
        return this;
    ProgressStage* p = parent;
    if (!madeProgress)
    {
        // A child that reported no progress loses its weight and is not counted as finished, so
        // later children do not share the stage with it.
        if (p->nextIndex > 0 && p->nextIndex - 1 < p->childWeights.size())
            p->childWeights[static_cast<size_t>(p->nextIndex - 1)] = 0;
    }
    else
        ++p->finishedCount;
    // The parent was copied to p above because the member is gone once this stage is destroyed.
    p->child.reset(); // destroys this stage
    return p;
}

// Sums the weights of the earlier children and the weighted progress of the open one. With weights
// 0.2, 0.5 and 0.3 and the second child half done, this gives 0.2 + 0.5 * 0.5 = 0.45.
void CProcessTracker::ProgressStage::Recompute()
{
    double sum = 0;
    // The newest child is left out here because it is added below by its live progress. Writing k
    // + 2 <= nextIndex avoids an unsigned subtraction.
    if (nextIndex >= 2)
        for (uint64_t k = 0; k + 2 <= nextIndex && k < childWeights.size(); ++k)
            sum += childWeights[static_cast<size_t>(k)];
    if (child)
        sum += child->weight * child->progress;
    SetProgress(sum);
}

void CProcessTracker::ProgressStage::SetProgress(double x)
{
    // A NaN fails both comparisons of the clamp below and would otherwise spread to the root.
    if (std::isnan(x))
        x = 0;
    progress = x < 0 ? 0 : (x > 1 ? 1 : x);
    // Recompute ends in SetProgress of the parent, so the two call each other up the chain until
    // the root is reached.
    if (parent)
        parent->Recompute();
}

// Scales the weights to a sum of 1: 2, 1, 1 become 0.5, 0.25, 0.25. The position nextIndex is not
// touched, so weights given after a child has opened still count from the first child.
void CProcessTracker::ProgressStage::SetChildWeights(const std::vector<double>& weights)
{
    childWeights = weights;
    double s = 0;
    for (double w : childWeights)
        s += w;
    if (std::fabs(s) <= kEpsilon)
    {
        // Weights that add up to nothing cannot be scaled; an empty list makes PushChild fall back
        // to equal shares.
        childWeights.clear();
        return;
    }
    const double tolerance = kEpsilon * std::max(1.0, std::fabs(s));
    // A sum that is 1 but for rounding leaves the given weights exactly as they are.
    if (std::fabs(s - 1) <= tolerance)
        return;
    for (double& w : childWeights)
        w /= s;
}

void CProcessTracker::ProgressStage::Reset()
{
    // This destroys the whole chain below, so a current pointer into it must be moved to the root
    // before the lock is released, as ResetState does.
    child.reset();
    finishedCount = 0;
    nextIndex = 0;
    weight = 1;
    progress = 0;
    childWeights.clear();
    elapsedMs = 0;
    startTick = GetTickCountMs();
}

// Walks from this stage down to the innermost one. Stopped timers are skipped, so a pause after a
// cancel does not count the same time twice.
void CProcessTracker::ProgressStage::StopTimers()
{
    for (ProgressStage* s = this; s; s = s->child.get())
        if (s->startTick > 0)
        {
            s->elapsedMs += GetTickCountMs() - s->startTick;
            s->startTick = 0;
        }
}

// Timers that still run keep their start tick, so the time since then is not lost.
void CProcessTracker::ProgressStage::StartTimers()
{
    for (ProgressStage* s = this; s; s = s->child.get())
        if (s->startTick == 0)
            s->startTick = GetTickCountMs();
}

// ---- construction ----------------------------------------------------------------------------

CProcessTracker::CProcessTracker()
{
    {
        // The lock is re-entrant: ResetState takes it again while it is held here.
        std::lock_guard<TrackerMutex> lock(mutex);
        current = &root;
        ResetState();
    }
    // This has to follow ResetState, which sets the whole filter to 0. A new tracker therefore
    // does not echo to stdout, while a later Reset clears the bit and lets Echo write.
    messageFilter.fetch_or(TrackerFilter::Quiet);
}

CProcessTracker::~CProcessTracker() = default;

void CProcessTracker::Reset()
{
    std::lock_guard<TrackerMutex> lock(mutex);
    ResetState();
}

void CProcessTracker::ResetState()
{
    std::lock_guard<TrackerMutex> lock(mutex);
    cancelled.store(false);
    paused.store(false);
    stopped.store(false);
    terminated.store(false);
    resumed.store(true);
    restarted.store(true);
    // Only the flag is cleared and the writer pointer is kept: posted messages no longer reach the
    // writer, but WriteToLogWriter still does.
    writerAttached.store(false);
    messageFilter.store(0);
    statusCode.store(0);
    lastPercent.store(0);
    {
        // The text mutex is taken inside the tracker lock. Taking the two in the opposite order
        // elsewhere could deadlock.
        std::lock_guard<std::mutex> texts(textMutex);
        title.clear();
    }
    root.Reset();
    current = &root;
    lastNotifyTick.store(GetTickCountMs());
    log.ClearFlags();
    log.ClearItems();
    logStack.clear();
    // The tracker's own log is the bottom of the stack, so PostMessage can use back() without a
    // test.
    logStack.push_back(&log);
    ownerRecords.clear();
    // The caches are refreshed last, once the root and the current stage hold their new values.
    UpdateProgressCache();
}

// ---- texts -----------------------------------------------------------------------------------

void CProcessTracker::Echo(const std::u16string& text) const
{
    if (messageFilter.load() & TrackerFilter::Quiet)
        return;
    std::string out = VORT::StringUtils::WideToUtf8(text);
    // A text that already ends in a newline gets no second one; an empty text prints a bare
    // newline.
    if (out.empty() || out.back() != '\n')
        out.push_back('\n');
    std::fwrite(out.data(), 1, out.size(), stdout);
    // Flushing makes the line appear at once even when stdout is a pipe or a file.
    std::fflush(stdout);
}

void CProcessTracker::SetTitle(const std::u16string& text)
{
    {
        // The mutex must be free again before NotifyCallback runs, since that reads the title back
        // through GetTitle and a std::mutex cannot be locked twice by one thread. The other two
        // text setters follow the same pattern.
        std::lock_guard<std::mutex> lock(textMutex);
        title = text;
    }
    Echo(text);
    NotifyCallback(1, false);
}

std::u16string CProcessTracker::GetTitle() const
{
    std::lock_guard<std::mutex> lock(textMutex);
    return title;
}

void CProcessTracker::SetStageText(const std::u16string& text)
{
    {
        std::lock_guard<std::mutex> lock(textMutex);
        stageText = text;
    }
    Echo(text);
    NotifyCallback(2, false);
}

std::u16string CProcessTracker::GetStageText() const
{
    std::lock_guard<std::mutex> lock(textMutex);
    return stageText;
}

void CProcessTracker::SetStatus(const std::u16string& text)
{
    {
        std::lock_guard<std::mutex> lock(textMutex);
        status = text;
    }
    Echo(text);
    NotifyCallback(3, false);
}

std::u16string CProcessTracker::GetStatus() const
{
    std::lock_guard<std::mutex> lock(textMutex);
    return status;
}

// ---- control ---------------------------------------------------------------------------------

void CProcessTracker::SetStatusFromControl(int32_t progressMessageId)
{
    const std::u16string text = VORT::System::ProgressText(progressMessageId);
    SetStatus(text);
    Echo(text);
}

namespace
{
template <class F> void WithStageLock(TrackerMutex& m, F f)
{
    // If the lock is not free within the wait, f is skipped and the timers stay as they are; the
    // control flags were set before and take effect regardless.
    if (m.try_lock_for(kControlLockWait))
    {
        f();
        m.unlock();
    }
}
} // namespace

void CProcessTracker::SaveStatusForResume()
{
    // The status to bring back on resume is the run's own: a second hold (pause after cancel,
    // cancel after pause) finds the first hold's text and keeps what was saved before it, so
    // that a resumed run never shows "cancelled" or "paused".
    const std::u16string cancelText = VORT::System::ProgressText(40511);
    const std::u16string pauseText = VORT::System::ProgressText(40506);
    std::lock_guard<std::mutex> lock(textMutex);
    if (!VORT::StringUtils::EqualsNoCase(status, cancelText) &&
        !VORT::StringUtils::EqualsNoCase(status, pauseText))
        savedStatus = status;
}

void CProcessTracker::Cancel()
{
    // A cancel holds the work rather than ending it: CanContinue waits until Resume clears the
    // flag or a stop or termination comes.
    cancelled.store(true);
    resumed.store(false);
    // Saving has to come before SetStatusFromControl, which overwrites the status.
    SaveStatusForResume();
    WithStageLock(mutex, [this] { root.StopTimers(); });
    SetStatusFromControl(40511);
}

void CProcessTracker::Pause()
{
    paused.store(true);
    resumed.store(false);
    SaveStatusForResume();
    WithStageLock(mutex, [this] { root.StopTimers(); });
    SetStatusFromControl(40506);
}

void CProcessTracker::Resume()
{
    // One resume lifts a cancel and a pause together.
    cancelled.store(false);
    paused.store(false);
    resumed.store(true);
    WithStageLock(mutex, [this] { root.StartTimers(); });
    const std::u16string resumeText = VORT::System::ProgressText(40507);
    SetStatusFromControl(40507);
    // Locked only now because SetStatusFromControl takes the same mutex. The callback has seen the
    // resume text; the run's own status is then put back without another notification. With
    // nothing saved, the resume text stays.
    std::lock_guard<std::mutex> lock(textMutex);
    if (!savedStatus.empty() && !VORT::StringUtils::EqualsNoCase(savedStatus, resumeText))
        status = savedStatus;
}

void CProcessTracker::Stop()
{
    // Unlike a cancel or pause, a stop makes CanContinue return false at once and also ends a wait
    // already going on there.
    stopped.store(true);
    restarted.store(false);
    SetStatusFromControl(40508);
}

void CProcessTracker::Restart()
{
    // Only the stop is undone; a cancel or pause set in the meantime still holds the work.
    stopped.store(false);
    restarted.store(true);
    SetStatusFromControl(40509);
}

void CProcessTracker::Terminate()
{
    // Neither Resume nor Restart clears this flag; ResetState does.
    terminated.store(true);
    WithStageLock(mutex, [this] { root.StopTimers(); });
    SetStatusFromControl(40510);
}

// The Locked variants wait for the tracker lock, so their answer comes after a step that another
// thread is carrying out under it. The flags themselves would not need this.
bool CProcessTracker::IsCancelledLocked()
{
    std::lock_guard<TrackerMutex> lock(mutex);
    return IsCancelled();
}
bool CProcessTracker::IsPausedLocked()
{
    std::lock_guard<TrackerMutex> lock(mutex);
    return IsPaused();
}
bool CProcessTracker::IsStoppedLocked()
{
    std::lock_guard<TrackerMutex> lock(mutex);
    return IsStopped();
}
bool CProcessTracker::IsTerminatedLocked()
{
    std::lock_guard<TrackerMutex> lock(mutex);
    return IsTerminated();
}
void CProcessTracker::SetStatusCodeLocked(int32_t code)
{
    std::lock_guard<TrackerMutex> lock(mutex);
    SetStatusCode(code);
}

void CProcessTracker::Beep()
{
    // The count goes up even when no terminal is there to sound the bell.
    beepCount.fetch_add(1);
    // The nearest a Linux console has to a tone: the bell, only where a terminal hears it.
    if (isatty(STDERR_FILENO))
    {
        const char bell = '\a';
        [[maybe_unused]] ssize_t n = write(STDERR_FILENO, &bell, 1);
    }
}

// Tells the work whether to go on. While a cancel or pause is in force the call blocks, so it can
// last as long as the host takes to answer.
bool CProcessTracker::CanContinue()
{
    // The flags are atomic, so they are read without the tracker lock: a thread that polls
    // here never needs the lock that the controlling thread or a callback may be holding.
    if (IsTerminated())
        return false;
    if (IsStopped())
        return false;
    if (!IsPaused() && !IsCancelled())
        return true;
    // A cancel beeps once for the whole wait; a pause stays silent.
    if (IsCancelled() && !(messageFilter.load() & TrackerFilter::NoBeep))
        Beep();
    // The wait has no time limit and looks at the flags every 100 ms, so a resume is noticed with
    // up to about that delay.
    for (;;)
    {
        if (!IsPaused() && !IsCancelled())
            break;
        if (IsStopped())
            break;
        if (IsTerminated())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return IsResumed() && !IsStopped() && !IsTerminated();
}

// ---- messages --------------------------------------------------------------------------------

bool CProcessTracker::PrepareWriterLine(const CMessageLogItem& item, std::shared_ptr<LogWriter>& w,
                                        std::u16string& line, uint32_t& level)
{
    // Both callers hold the tracker lock here, which keeps the writer pointer and the item steady
    // while the line is formatted.
    if (!writerAttached.load() || !writer || (messageFilter.load() & TrackerFilter::NoLogWriter))
        return false;
    // The shared copy keeps the writer alive after the lock is released, even if DetachLogWriter
    // runs before the line is handed over.
    w = writer;
    line = VORT::System::FormatLogLineHeader() + VORT::System::FormatLogItemLine(item);
    level = VORT::System::LogLevelOfKind(item.GetKind());
    return true;
}

uint32_t CProcessTracker::HandLine(const std::shared_ptr<LogWriter>& w, const std::u16string& line,
                                   uint32_t level)
{
    // Waiting for the consumer is allowed only when this thread does not hold the tracker
    // lock from an outer step; otherwise a full buffer drops the line instead of stalling every
    // thread that posts to this tracker.
    return w->Hand(line, level, !mutex.HeldByCurrentThread());
}

// Sends one item straight to the writer, without the attached flag and the filter bit that
// PrepareWriterLine checks. Having no writer counts as success, as do the statuses 4 and 5.
bool CProcessTracker::WriteToLogWriter(const CMessageLogItem& item)
{
    std::shared_ptr<LogWriter> w;
    {
        std::lock_guard<TrackerMutex> lock(mutex);
        w = writer;
    }
    if (!w)
        return true;
    const std::u16string line = VORT::System::FormatLogLineHeader() + VORT::System::FormatLogItemLine(item);
    const uint32_t status = HandLine(w, line, VORT::System::LogLevelOfKind(item.GetKind()));
    return status == 4 || status == 5;
}

// Records one message and returns whether the work may go on. Ignored, filtered and plain messages
// return true; only the query kinds can return false, and they may block in CanContinue first.
bool CProcessTracker::PostMessage(int32_t kind, int32_t messageId, const std::u16string& text,
                                  const CErrorLocation& location, int32_t code)
{
    const uint32_t filter = messageFilter.load();
    if (kind & 0x1)
        return true;
    if (kind & 0x2)
    {
        if (!(filter & 0x1))
        {
            std::lock_guard<TrackerMutex> lock(mutex);
            logStack.back()->PushLog();
        }
        return true;
    }
    // The lookup by id happens only for an empty text, and as a lambda only after the early exits
    // have let the message through.
    auto resolve = [&] { return text.empty() ? VORT::System::MessageText(messageId) : text; };
    if (kind & 0x4)
    {
        if (!(filter & 0x2))
        {
            std::shared_ptr<LogWriter> w;
            std::u16string line;
            uint32_t level = 0;
            bool hand = false;
            {
                std::lock_guard<TrackerMutex> lock(mutex);
                CMessageLogItem* item = logStack.back()->AddItem(kind, resolve());
                hand = PrepareWriterLine(*item, w, line, level);
            }
            // Handed over after the lock scope above, so a full writer buffer does not block other
            // users of the tracker, unless an outer caller still holds the lock.
            if (hand)
                HandLine(w, line, level);
        }
        return true;
    }
    if (!(kind & 0x8))
        return true;

    if (filter & 0x4)
        return true;
    static const struct
    {
        int32_t kindBit;
        uint32_t filterBit;
    } kStrongFilters[] = {
        {0x10000, 0x200}, {0x20000, 0x400}, {0x40000, 0x800}, {0x80000, 0x1000}, {0x100000, 0x2000}};
    // These bits filter independently of the severity: kind 132104 (0x20408) is dropped by filter
    // bit 0x400 even when errors as such, filter bit 0x20, are let through.
    for (const auto& f : kStrongFilters)
        if ((kind & f.kindBit) && (filter & f.filterBit))
            return true;
    if (kind & 0x200000)
        return true;

    // The comparison needs the full mask: a plain warning 0x208 shares bits with 0x80208 but is no
    // query. A kind matching both queries is treated as the warning query.
    const bool warningQuery = (kind & 0x80208) == 0x80208;
    const bool errorQuery = !warningQuery && (kind & 0x100408) == 0x100408;
    // A warning query whose message the filter hides is never shown to the host, so nobody
    // could answer it: it neither cancels nor waits, and the work goes on.
    const bool hiddenWarningQuery = warningQuery && (filter & 0x10);

    const std::u16string resolved = resolve();
    std::shared_ptr<LogWriter> w;
    std::u16string line;
    uint32_t level = 0;
    bool hand = false;
    {
        std::lock_guard<TrackerMutex> lock(mutex);
        CMessageLog* cur = logStack.back();
        CMessageLogItem* item = nullptr;
        int32_t notifyType = -1;
        // The first matching branch decides, so a kind with both the 0x200 and 0x400 bits is
        // handled as a warning. When the filter hides the message, item stays null and nothing is
        // logged, echoed or announced.
        if ((kind & 0x2008) == 0x2008)
        {
            if (!(filter & 0x100))
            {
                item = cur->AddItem(kind, resolved);
                notifyType = 3;
            }
        }
        else if (warningQuery)
        {
            if (!hiddenWarningQuery)
            {
                item = cur->AddMessage(kind, messageId, resolved);
                notifyType = 4;
            }
        }
        else if (errorQuery)
        {
            if (!(filter & 0x20))
            {
                item = cur->AddMessage(kind, messageId, resolved);
                notifyType = 4;
            }
        }
        else if (kind & 0x100)
        {
            if (!(filter & 0x8))
            {
                item = cur->AddMessage(kind, messageId, resolved);
                notifyType = 4;
            }
        }
        else if (kind & 0x200)
        {
            if (!(filter & 0x10))
            {
                item = cur->AddMessage(kind, messageId, resolved);
                notifyType = 4;
            }
        }
        else if (kind & 0x400)
        {
            if (!(filter & 0x20))
            {
                // An exception detail (bit 0x10000) keeps the location it was posted with: where
                // the failure was caught is all it adds to the error posted before it.
                item = (kind & 0x10000) ? cur->AddLocatedMessage(kind, messageId, resolved, location)
                                        : cur->AddMessage(kind, messageId, resolved);
                notifyType = 4;
            }
        }
        else if (kind & 0x1000)
        {
            // A trace keeps its location and is echoed, but notifyType stays -1, so the callback
            // is not called.
            if (!(filter & 0x80))
                item = cur->AddLocatedMessage(kind, messageId, resolved, location);
        }
        if (item)
        {
            hand = PrepareWriterLine(*item, w, line, level);
            Echo(resolved);
            // Called inside the lock so that the last log item NotifyCallback picks up is this one
            // and not another thread's. The callback must therefore not wait for a different
            // thread that needs the tracker lock.
            if (notifyType >= 0)
                NotifyCallback(notifyType, false);
        }
        if (warningQuery && !hiddenWarningQuery)
            Cancel(); // holds the work in CanContinue until the host answers
    }
    if (hand)
        HandLine(w, line, level);

    bool goOn = true;
    if (warningQuery)
    {
        if (hiddenWarningQuery)
            return true;
        if (code != 0)
            SetStatusCodeLocked(code);
        // The lock taken above is free again by now, so the host can stop and restart the stage
        // timers while this thread waits.
        goOn = CanContinue();
    }
    else if (errorQuery)
    {
        // An error query without a code ends the work without waiting; with a code it goes on
        // unless a control flag holds or ends it.
        if (code == 0)
            goOn = false;
        else
        {
            SetStatusCodeLocked(code);
            goOn = CanContinue();
        }
    }
    else
        return true;

    if (goOn)
        return true;
    // The reason for ending is logged as a warning. Kind 520 (0x208) is no query, so the nested
    // call returns before it gets here and the recursion stays one level deep.
    if (IsStopped())
        PostMessage(520, 40501, VORT::System::ProgressText(40508), location, 40508);
    else if (IsTerminated())
        PostMessage(520, 40501, VORT::System::ProgressText(40510), location, 40510);
    return false;
}

// The Post overloads fill in an empty location; the two without a message id use 40501, whose text
// is looked up when none is given.
bool CProcessTracker::Post(int32_t kind, int32_t code)
{
    return PostMessage(kind, 40501, u"", CErrorLocation(), code);
}

bool CProcessTracker::Post(int32_t kind, const std::u16string& text, int32_t code)
{
    return PostMessage(kind, 40501, text, CErrorLocation(), code);
}

bool CProcessTracker::Post(int32_t kind, int32_t messageId, const std::u16string& text)
{
    // The code is 0 here, so an error query posted this way returns false at once.
    return PostMessage(kind, messageId, text, CErrorLocation(), 0);
}

void CProcessTracker::NotifyCallback(int32_t type, bool throttle)
{
    // Loaded once, so that a concurrent SetCallback cannot turn the pointer null between the test
    // and the call.
    const TrackerCallback cb = callback.load();
    if (!cb)
        return;
    const uint64_t now = GetTickCountMs();
    if (type == 0 && throttle)
    {
        const uint64_t last = lastNotifyTick.load();
        const int64_t elapsed = last == 0 ? 0 : static_cast<int64_t>(now - last);
        // With an interval of 100, a progress call 100 ms after the last notification is dropped
        // and one after 101 ms goes through. Only type 0 is held back.
        if (elapsed <= callbackInterval.load())
            return;
    }
    // Notifications of the other types restart the interval too, so progress calls right after
    // them can be dropped.
    lastNotifyTick.store(now);

    TrackerCallbackRecord record;
    std::memset(&record, 0, sizeof record);
    record.id = callbackId.load();
    record.type = type;
    record.code = 1;
    std::u16string text;
    bool live = false;
    // The wait is bounded because a control thread may notify while a worker holds the lock for
    // long. A thread that already holds it gets in at once.
    if (mutex.try_lock_for(kControlLockWait))
    {
        record.overallProgress = root.progress;
        record.stageProgress = current ? current->progress : 0.0;
        if (type == 4)
        {
            const CMessageLog* cur = logStack.empty() ? &log : logStack.back();
            if (const CMessageLogItem* last = cur->GetLast())
            {
                record.code = last->GetKind();
                // The text is copied under the lock, because the item belongs to the log and may
                // go away afterwards.
                text = last->GetText();
            }
            else
                record.code = 0;
        }
        mutex.unlock();
        live = true;
    }
    if (!live)
    {
        // Without the lock the stages must not be read, so the cached copies stand in; a message
        // notification then carries code 0 and no text.
        record.overallProgress = cachedOverall.load();
        record.stageProgress = cachedStage.load();
        if (type == 4)
            record.code = 0;
    }
    switch (type)
    {
    case 1:
        record.code = 8200;
        text = GetTitle();
        break;
    case 2:
        record.code = 8200;
        text = GetStageText();
        break;
    case 3:
        record.code = 8200;
        text = GetStatus();
        break;
    case 4:
        break;
    default:
        record.code = 1;
        text.clear();
        break;
    }
    // At most 510 units are copied, which leaves index n for the terminator; a longer text is cut.
    const size_t n = std::min<size_t>(text.size(), 510);
    std::memcpy(record.text, text.data(), n * sizeof(char16_t));
    record.text[n] = 0;
    // The record lives on this stack frame, so the callback must copy what it wants to keep.
    cb(&record);
}

// ---- stages and progress ---------------------------------------------------------------------

void CProcessTracker::UpdateProgressCache()
{
    // Called with the tracker lock held, after a change of the stages, so that NotifyCallback has
    // recent values when it cannot get the lock.
    cachedOverall.store(root.progress);
    cachedStage.store(current ? current->progress : 0.0);
}

void CProcessTracker::PushStage()
{
    std::lock_guard<TrackerMutex> lock(mutex);
    current = current->PushChild();
    UpdateProgressCache();
}

void CProcessTracker::PopStage()
{
    std::lock_guard<TrackerMutex> lock(mutex);
    // The popped stage no longer exists after this call, so current has to take the returned
    // parent.
    current = current->PopChild();
    UpdateProgressCache();
}

void CProcessTracker::SetStageWeights(const std::vector<double>& weights)
{
    std::lock_guard<TrackerMutex> lock(mutex);
    current->SetChildWeights(weights);
}

bool CProcessTracker::SetProgress(double x, bool throttle)
{
    {
        std::lock_guard<TrackerMutex> lock(mutex);
        current->SetProgress(x);
        UpdateProgressCache();
        // Notified under the lock, so the record shows the value just set. The lock is released
        // before the flags are read.
        NotifyCallback(0, throttle);
    }
    return !IsCancelled() && !IsPaused() && !IsStopped() && !IsTerminated();
}

bool CProcessTracker::UpdateProgress(double x, bool throttle)
{
    // SetProgress only reports that a flag is set; the waiting is done in CanContinue, with the
    // lock released by this function.
    if (SetProgress(x, throttle))
        return true;
    return CanContinue();
}

// Sets the progress and posts a message when the percentage enters a new step. The percentage is
// that of x, the current stage's fraction, not of the whole run.
bool CProcessTracker::UpdateProgressPercent(double x, int32_t messageId, bool throttle)
{
    const bool r = SetProgress(x, throttle);
    // The rounded percentage, held to 0..100 (a NaN counts as 0): a stage that overshoots or a
    // negative fraction never posts "150 %" or a wrapped-around number.
    double rounded = std::floor(x * 100 + 0.5);
    if (std::isnan(rounded))
        rounded = 0;
    rounded = std::max(0.0, std::min(100.0, rounded));
    const uint32_t p = static_cast<uint32_t>(rounded);
    // A step of 0 is raised to 1, since it is a divisor below.
    const uint32_t d = std::max<uint32_t>(1, percentStep.load());
    uint32_t last = lastPercent.load();
    // A fall to a lower step, as when a new stage begins, starts the count again: with step 10,
    // going from 90 to 10 resets last to 0 and then posts 10.
    if (p / d < last / d)
    {
        last = 0;
        lastPercent.store(0);
    }
    if (p / d > last / d)
    {
        // With step 10 and x = 0.374, p is 37 and last becomes 30, and the message gets both
        // numbers. A following 39 posts nothing, 40 does.
        last = (p / d) * d;
        lastPercent.store(last);
        PostMessage(264, 40501, VORT::StringUtils::FormatW(VORT::System::MessageText(messageId), last, p),
                    CErrorLocation(), 0);
    }
    return r ? true : CanContinue();
}

// ---- owner's settings and reading ------------------------------------------------------------

void CProcessTracker::SetCallback(TrackerCallback cb, int32_t id)
{
    callback.store(cb);
    callbackId.store(id);
}

void CProcessTracker::AttachLogWriter(std::shared_ptr<LogWriter> w)
{
    std::lock_guard<TrackerMutex> lock(mutex);
    writer = std::move(w);
    // Testing the member is right because w has been moved from; attaching a null writer amounts
    // to detaching.
    writerAttached.store(writer != nullptr);
}

void CProcessTracker::DetachLogWriter()
{
    std::lock_guard<TrackerMutex> lock(mutex);
    writerAttached.store(false);
    // This frees the writer unless another owner, such as a thread about to hand over a line,
    // still holds a copy.
    writer.reset();
}

double CProcessTracker::GetOverallProgress()
{
    std::lock_guard<TrackerMutex> lock(mutex);
    return root.progress;
}

double CProcessTracker::GetStageProgress()
{
    std::lock_guard<TrackerMutex> lock(mutex);
    return current ? current->progress : 0.0;
}

int32_t CProcessTracker::GetStageDepth()
{
    std::lock_guard<TrackerMutex> lock(mutex);
    int32_t depth = 0;
    // Counts the links up to the root, so the root alone gives 0 and one open child gives 1.
    for (const ProgressStage* s = current; s && s->parent; s = s->parent)
        ++depth;
    return depth;
}

} // namespace VORT::User
