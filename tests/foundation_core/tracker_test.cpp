/*
 * Drives a progress tracker from the two sides that share it: an operation that reports progress,
 * posts messages or asks questions, and a host that pauses, cancels, stops, terminates or resumes
 * it. The operation learns the host's decision from a boolean result, and a hold shows up as a
 * call that does not return, so those tests run the operation on a second thread and answer from
 * the test thread. Messages pass a filter on their way to the log, the console and a log writer,
 * while a callback reports them as records that a global recorder collects. The stage tests check
 * by hand-computed sums how weighted, nested stages fold into one overall progress. Where a test
 * reads the tracker's current stage directly, it takes the tracker's mutex first.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/utility/RasterUtility.h"
#include "vort/system/LogWriter.h"
#include "vort/system/ResultCodes.h"
#include "vort/system/VORTException.h"
#include "vort/user/ProcessStepScope.h"
#include "vort/user/ProcessTracker.h"

using namespace VORT::User;
using VORT::System::CErrorLocation;
using namespace std::chrono_literals;

namespace
{
// Records every callback; one recorder at a time (the callback is a plain function pointer).
struct Recorder
{
    // Guards records, because the callback runs on whichever thread called the tracker; the tests
    // take it too before they read or clear the list.
    std::mutex m;
    std::vector<TrackerCallbackRecord> records;
};
// Null while no RecorderScope is alive. It is a bare pointer without a lock, so scopes must not
// overlap and must not end while another thread still uses the tracker.
Recorder* g_recorder = nullptr;
// Copies the record into the list, so the entries stay valid after the callback has returned.
void Record(TrackerCallbackRecord* r)
{
    if (!g_recorder)
        return;
    std::lock_guard<std::mutex> lock(g_recorder->m);
    g_recorder->records.push_back(*r);
}

// Ties a Recorder to one tracker for the length of a block. Declare it after the tracker, so that
// it is destroyed first and a late callback finds a null pointer instead of a dead recorder.
class RecorderScope
{
public:
    explicit RecorderScope(CProcessTracker& t)
    {
        // Set before the callback is installed, so that even the first callback finds its
        // recorder.
        g_recorder = &rec;
        // 77 is an arbitrary id that comes back in each record's id field;
        // CallbackRecordsAndThrottle checks for it.
        t.SetCallback(&Record, 77);
    }
    // The callback itself stays installed; clearing the pointer is enough, since Record returns at
    // once when it is null.
    ~RecorderScope() { g_recorder = nullptr; }
    Recorder rec;
};

// Waits until the condition holds or a generous time passes.
template <class F> bool Eventually(F f, std::chrono::milliseconds limit = 5000ms)
{
    // The steady clock keeps the limit right even if the system time is changed during the wait.
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end)
    {
        if (f())
            return true;
        std::this_thread::sleep_for(5ms);
    }
    // One last look after the deadline, so a condition that came true during the final sleep still
    // counts.
    return f();
}

// An operation as the operations run: weighted phases, a tile loop that polls the tracker,
// 20003 when told to stop.
uint32_t RunPollingOperation(CProcessTracker& tracker, std::atomic<int>& tilesDone)
{
    try
    {
        // The weights must be in place before the first step opens: 5 % for opening, 65 % for the
        // tiles and 30 % for a third phase that this operation does not run.
        tracker.SetStageWeights({0.05, 0.65, 0.3});
        {
            // The inner block closes this step before the next one opens; without it the tile step
            // would become a child of "open" instead of its sibling.
            ProcessStepScope open(&tracker, u"open");
            tracker.UpdateProgress(1.0, false);
        }
        ProcessStepScope tiles(&tracker, u"tiles");
        // At 1 ms or more per tile the loop needs at least 100 s, so it cannot finish by itself
        // before a test stops it.
        for (int i = 0; i < 100000; ++i)
        {
            std::this_thread::sleep_for(1ms);
            // Counted before the poll, so one more tile can still be added after a hold begins,
            // but none once the poll is blocking.
            ++tilesDone;
            if (!tracker.UpdateProgressPercent((i + 1) / 100000.0, 40701, true))
                VORT_THROW(RESULT_CANCELLED);
        }
        return 0;
    }
    catch (const VORT::System::CVORTException& e)
    {
        // Unwinding has already closed the tile step when this runs. The post is the operation's
        // last, and OperationPollingTheTrackerEndsWithCancelledCode relies on it being the final
        // log entry.
        tracker.Post(1032, RasterGetMsg(e.code), 0);
        return static_cast<uint32_t>(e.code);
    }
}
} // namespace

// ---- construction and reset -----------------------------------------------------------------

TEST(Tracker, NewTrackerIsQuietAndResetOpensTheConsole)
{
    CProcessTracker t;
    EXPECT_EQ(t.GetMessageFilter(), 0x4000u);
    EXPECT_EQ(t.GetCallbackInterval(), 100);
    EXPECT_EQ(t.GetCallbackId(), -1);
    EXPECT_EQ(t.GetPercentStep(), 10u);
    EXPECT_TRUE(t.IsResumed());
    EXPECT_TRUE(t.IsRestarted());
    testing::internal::CaptureStdout();
    // With the initial filter 0x4000 the text is kept off the console, yet such a message is still
    // filed in the log, which gives the later Reset something to clear.
    t.Post(264, u"quiet", 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    t.SetTitle(u"T");
    t.Reset();
    EXPECT_EQ(t.GetMessageFilter(), 0u);
    EXPECT_EQ(t.GetTitle(), u"");
    EXPECT_EQ(t.GetLog().GetCount(), 0u);
    testing::internal::CaptureStdout();
    t.Post(264, u"loud", 0);
    t.Post(264, u"ends\n", 0);
    // A line break is added only where the text lacks one: "loud" gains it, "ends\n" does not get
    // a second.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "loud\nends\n");
}

// ---- messages -------------------------------------------------------------------------------

TEST(Tracker, PostFormsFileTheirItems)
{
    // Goes through the overloads by what they are given: a code alone, a text alone, a code with
    // text, a text with location, and a format string with arguments. The checks below address the
    // items by posting order.
    CProcessTracker t;
    EXPECT_TRUE(t.Post(1032, RESULT_FILE_NOT_FOUND));
    EXPECT_TRUE(t.Post(264, u"info text", 5));
    EXPECT_TRUE(t.Post(520, 30002, u"warning text"));
    EXPECT_TRUE(t.PostMessage(4104, 0, u"trace", CErrorLocation(u"KXRasterFilter.cpp", u"Run", 12), 0));
    EXPECT_TRUE(
        t.PostMessage(1032, 20117, CErrorLocation(u"F.cpp", u"M", 3), 0, u"missing %s (%d)", u"a.tif", 2));
    auto& log = t.GetLog();
    ASSERT_EQ(log.GetCount(), 5u);
    EXPECT_EQ(log.GetItem(0)->GetCode(), 40501);
    EXPECT_EQ(log.GetItem(0)->GetText(), RasterGetMsg(40501)); // empty text: the id's host text
    EXPECT_EQ(log.GetItem(1)->GetText(), u"info text");
    EXPECT_EQ(log.GetItem(2)->GetCode(), 30002);
    EXPECT_EQ(log.GetItem(3)->GetLocation().method, u"Run");
    EXPECT_TRUE(log.GetItem(2)->GetLocation().IsDefault()); // only traces keep locations
    EXPECT_EQ(log.GetItem(4)->GetText(), u"missing a.tif (2)");
    EXPECT_TRUE(log.hasError);
    EXPECT_TRUE(log.hasWarning);
}

// The result says whether the caller may go on, not whether anything was filed, so each post here
// returns true although most leave the log untouched.
TEST(Tracker, KindsThatFileNothing)
{
    CProcessTracker t;
    EXPECT_TRUE(t.PostMessage(0x808, 0, u"data", CErrorLocation(), 0));
    EXPECT_TRUE(t.PostMessage(0x200208, 0, u"discarded", CErrorLocation(), 0));
    EXPECT_TRUE(t.PostMessage(0x109, 0, u"ignored", CErrorLocation(), 0));
    EXPECT_TRUE(t.PostMessage(0x200, 0, u"no message bit", CErrorLocation(), 0));
    EXPECT_EQ(t.GetLog().GetCount(), 0u);
    // Kind 1032 is 0x408. Under this filter it is dropped, while the two posts after it raise the
    // count from 0 to 2.
    t.SetMessageFilter(0x4 | 0x4000);
    EXPECT_TRUE(t.Post(1032, u"hidden", 0));
    EXPECT_EQ(t.GetLog().GetCount(), 0u);
    EXPECT_TRUE(t.PostMessage(4, 0, u"title", CErrorLocation(), 0));
    EXPECT_TRUE(t.PostMessage(2, 0, u"", CErrorLocation(), 0));
    EXPECT_EQ(t.GetLog().GetCount(), 2u); // titles and nested logs still pass
}

// An error query is answered from its last argument without waiting for a host: 0 means no and 9
// means yes, and 9 is also kept as the status code. Both are filed. Once the filter hides the
// query, even 0 lets the work go on and the count stays at 2.
TEST(Tracker, ErrorQueries)
{
    CProcessTracker t;
    EXPECT_FALSE(t.PostMessage(0x100408, 1, u"fatal?", CErrorLocation(), 0));
    EXPECT_EQ(t.GetLog().GetCount(), 1u);
    EXPECT_TRUE(t.PostMessage(0x100408, 1, u"go on?", CErrorLocation(), 9));
    EXPECT_EQ(t.GetStatusCode(), 9);
    t.SetMessageFilter(0x2000 | 0x4000);
    EXPECT_TRUE(t.PostMessage(0x100408, 1, u"filtered", CErrorLocation(), 0));
    EXPECT_EQ(t.GetLog().GetCount(), 2u);
}

// The warning query puts the tracker into the cancelled state and blocks its caller until another
// thread answers. Resume makes it return true, while Stop and Terminate make it return false and
// leave a closing warning entry in the log.
TEST(Tracker, WarningQueryWaitsForTheHostsAnswer)
{
    for (int answer = 0; answer < 3; ++answer)
    {
        CProcessTracker t;
        // The query blocks, so it needs its own thread. The future is declared after the tracker,
        // and a future from std::async waits in its destructor, so the thread cannot outlive the
        // tracker it uses.
        auto result = std::async(std::launch::async, [&]
                                 { return t.PostMessage(0x80208, 1, u"continue?", CErrorLocation(), 5); });
        // Answering before the query has raised its hold would test nothing, so the test first
        // waits for the flag and for the status code 5 passed with the query.
        ASSERT_TRUE(Eventually([&] { return t.IsCancelled(); }));
        ASSERT_TRUE(Eventually([&] { return t.GetStatusCode() == 5; }));
        // The timeout is the expected outcome: 150 ms after the hold was seen the query is still
        // waiting.
        EXPECT_EQ(result.wait_for(150ms), std::future_status::timeout);
        if (answer == 0)
            t.Resume();
        else if (answer == 1)
            t.Stop();
        else
            t.Terminate();
        EXPECT_EQ(result.get(), answer == 0);
        EXPECT_EQ(t.GetBeepCount(), 1u);
        if (answer > 0)
        {
            auto* last = t.GetLog().GetLast();
            ASSERT_NE(last, nullptr);
            EXPECT_EQ(last->GetKind(), 520);
            EXPECT_EQ(last->GetText(), RasterGetProgressMsg(answer == 1 ? 40508 : 40510));
        }
    }
}

TEST(Tracker, HiddenWarningQueryNeitherCancelsNorWaits)
{
    CProcessTracker t;
    t.SetMessageFilter(0x10 | 0x4000);
    auto result = std::async(std::launch::async,
                             [&] { return t.PostMessage(0x80208, 1, u"continue?", CErrorLocation(), 5); });
    // Asserted before get(), which would otherwise block for good if the hidden query did wait.
    ASSERT_EQ(result.wait_for(2s), std::future_status::ready);
    EXPECT_TRUE(result.get());
    EXPECT_FALSE(t.IsCancelled());
    EXPECT_EQ(t.GetLog().GetCount(), 0u);
}

// ---- control from a second thread -----------------------------------------------------------

TEST(Tracker, CanContinueFollowsTheControls)
{
    CProcessTracker t;
    EXPECT_TRUE(t.CanContinue());
    for (int answer = 0; answer < 3; ++answer)
    {
        // Clears the stop or terminate left by the round before. Reset also sets the filter to 0,
        // which opens the console, so the quiet filter has to be set again afterwards.
        t.Reset();
        t.SetMessageFilter(0x4000);
        t.Pause();
        auto result = std::async(std::launch::async, [&] { return t.CanContinue(); });
        EXPECT_EQ(result.wait_for(150ms), std::future_status::timeout);
        if (answer == 0)
            t.Resume();
        else if (answer == 1)
            t.Stop();
        else
            t.Terminate();
        EXPECT_EQ(result.get(), answer == 0);
    }
    EXPECT_EQ(t.GetBeepCount(), 0u); // pauses do not beep
    t.Reset();
    t.SetMessageFilter(0x4000 | 0x10000);
    t.Cancel();
    // The Resume below may come before or after this thread reaches its wait; the result is true
    // in both orders.
    auto silent = std::async(std::launch::async, [&] { return t.CanContinue(); });
    t.Resume();
    EXPECT_TRUE(silent.get());
    EXPECT_EQ(t.GetBeepCount(), 0u);
}

// Unlike a pause, a stop does not block: CanContinue and SetProgress return false at once, which
// is why this test needs no second thread. The state lasts until Restart lifts it.
TEST(Tracker, RestartAfterStopLetsTheWorkGoOn)
{
    CProcessTracker t;
    t.Stop();
    EXPECT_FALSE(t.CanContinue());
    EXPECT_FALSE(t.SetProgress(0.1, false));
    t.Restart();
    EXPECT_TRUE(t.CanContinue());
    EXPECT_TRUE(t.SetProgress(0.2, false));
}

TEST(Tracker, CancelThenResumeRestoresTheStatus)
{
    CProcessTracker t;
    t.SetStatus(u"Reading tiles");
    t.Cancel();
    EXPECT_EQ(t.GetStatus(), RasterGetProgressMsg(40511));
    t.Resume();
    EXPECT_EQ(t.GetStatus(), u"Reading tiles");
    // A saved status equal to the resume text (any case) is not restored over it.
    t.SetStatus(VORT::StringUtils::ToLowerCopy(RasterGetProgressMsg(40507)));
    t.Pause();
    t.Resume();
    EXPECT_EQ(t.GetStatus(), RasterGetProgressMsg(40507));
}

// Any sequence of holds followed by a resume brings back the run's own status; the cancel text
// stays only while the run is still cancelled.
TEST(Tracker, StatusAfterHoldsAndResume)
{
    // The hard cases are double holds. After C then P, the status saved for Resume must still be
    // "Reading tiles" and not the cancel text that the second hold finds in place.
    const std::u16string cancelled = RasterGetProgressMsg(40511), paused = RasterGetProgressMsg(40506);
    enum Op
    {
        // The order matters: the values index the string "CPR" below to build the trace shown on
        // failure.
        C,
        P,
        R
    };
    struct Case
    {
        std::vector<Op> ops;
        std::u16string status;
        // Separate from the status, because the text follows the latest hold while the flag
        // persists: C then P shows the paused text but is still cancelled, and a single Resume
        // ends both.
        bool stillCancelled;
    } const cases[] = {
        {{C}, cancelled, true},
        {{C, R}, u"Reading tiles", false},
        {{C, P, R}, u"Reading tiles", false},
        {{P, C, R}, u"Reading tiles", false},
        {{C, P}, paused, true},
        {{P, C}, cancelled, true},
        {{C, C, R}, u"Reading tiles", false},
        {{C, P, R, C, R}, u"Reading tiles", false},
        {{C, P, R, P}, paused, false},
    };
    for (const Case& c : cases)
    {
        CProcessTracker t;
        t.SetStatus(u"Reading tiles");
        std::string trace;
        for (Op op : c.ops)
        {
            trace += "CPR"[op];
            if (op == C)
                t.Cancel();
            else if (op == P)
                t.Pause();
            else
                t.Resume();
        }
        SCOPED_TRACE(trace);
        EXPECT_EQ(t.GetStatus(), c.status);
        EXPECT_EQ(t.IsCancelled(), c.stillCancelled);
    }
}

// The detail entry of an unexpected exception keeps the handler's location, in the log and in
// the line handed to the log writer.
TEST(Tracker, ExceptionDetailKeepsItsLocation)
{
    CProcessTracker t;
    auto w = std::make_shared<VORT::System::LogWriter>();
    // No consumer is started, so the line stays queued until Drain fetches it below.
    w->Open(8, 3);
    t.AttachLogWriter(w);
    // 66568 is 0x10408, the error kind 1032 with bit 0x10000 added. The empty text is replaced by
    // the host text for code 20000, and the path is cut down to the bare file name.
    EXPECT_TRUE(t.PostMessage(66568, 20000, u"", CErrorLocation("src/KXRasterClip.cpp", "Run", 321), 0));
    const auto* item = t.GetLog().GetLast();
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->GetKind(), 66568);
    EXPECT_EQ(item->GetCode(), 20000);
    EXPECT_EQ(item->GetText(), RasterGetMsg(20000));
    EXPECT_EQ(item->GetLocation().file, u"KXRasterClip.cpp");
    EXPECT_EQ(item->GetLocation().method, u"Run");
    EXPECT_EQ(item->GetLocation().line, 321);
    EXPECT_TRUE(t.GetLog().HasError());
    const auto lines = w->Drain();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(u"KXRasterClip.cpp, Run,321"), std::u16string::npos);
}

TEST(Tracker, OperationPollingTheTrackerEndsWithCancelledCode)
{
    struct Control
    {
        const char* name;
        // Optional hold applied before the end, null for none. Plain function pointers take only
        // lambdas without captures, so the tracker is passed in as a parameter.
        void (*before)(CProcessTracker&);
        void (*end)(CProcessTracker&);
    };
    const Control controls[] = {
        {"stop", nullptr, [](CProcessTracker& t) { t.Stop(); }},
        {"terminate", nullptr, [](CProcessTracker& t) { t.Terminate(); }},
        {"pause then stop", [](CProcessTracker& t) { t.Pause(); }, [](CProcessTracker& t) { t.Stop(); }},
        {"cancel then terminate", [](CProcessTracker& t) { t.Cancel(); },
         [](CProcessTracker& t) { t.Terminate(); }},
    };
    for (const Control& c : controls)
    {
        CProcessTracker t;
        t.SetMessageFilter(0x4000 | 0x10000);
        std::atomic<int> tiles{0};
        auto result = std::async(std::launch::async, [&] { return RunPollingOperation(t, tiles); });
        // More than 20 tiles show that the operation is past its opening step and inside the
        // polling loop.
        ASSERT_TRUE(Eventually([&] { return tiles.load() > 20; })) << c.name;
        if (c.before)
        {
            c.before(t);
            ASSERT_TRUE(Eventually(
                [&]
                {
                    // A running loop would finish many 1 ms tiles within 250 ms, so two equal
                    // readings mean it is held. Eventually repeats the probe, since a tile may
                    // still slip through just after the hold.
                    int a = tiles.load();
                    std::this_thread::sleep_for(250ms);
                    return tiles.load() == a;
                }))
                << c.name << ": the operation must be held";
        }
        c.end(t);
        // Checked before get(), so an operation that ignores the control fails here instead of
        // blocking the test for the rest of its loop.
        ASSERT_EQ(result.wait_for(10s), std::future_status::ready) << c.name;
        EXPECT_EQ(result.get(), RESULT_CANCELLED) << c.name;
        EXPECT_LT(tiles.load(), 100000) << c.name;
        EXPECT_EQ(t.GetLog().GetLast()->GetText(), RasterGetMsg(20003)) << c.name;
    }
}

TEST(Tracker, PausedOperationResumesAndFinishes)
{
    CProcessTracker t;
    t.SetMessageFilter(0x4000);
    std::atomic<bool> done{false};
    std::atomic<int> steps{0};
    auto result = std::async(std::launch::async,
                             [&]
                             {
                                 for (int i = 1; i <= 200; ++i)
                                 {
                                     std::this_thread::sleep_for(1ms);
                                     ++steps;
                                     // While paused this call does not return; it would return
                                     // false only if the run had been told to stop.
                                     if (!t.UpdateProgress(i / 200.0, true))
                                         return false;
                                 }
                                 done = true;
                                 return true;
                             });
    ASSERT_TRUE(Eventually([&] { return steps.load() > 10; }));
    t.Pause();
    // Gives a step already under way time to reach its poll; the second wait then measures the
    // hold itself.
    std::this_thread::sleep_for(300ms);
    const int held = steps.load();
    std::this_thread::sleep_for(300ms);
    // One extra step is allowed because the counter goes up before the poll that blocks.
    EXPECT_LE(steps.load(), held + 1);
    t.Resume();
    EXPECT_TRUE(result.get());
    EXPECT_TRUE(done.load());
    EXPECT_DOUBLE_EQ(t.GetOverallProgress(), 1.0);
}

// ---- callback -------------------------------------------------------------------------------

TEST(Tracker, CallbackRecordsAndThrottle)
{
    CProcessTracker t;
    RecorderScope scope(t);
    // 600 characters are more than a record holds; the callback must deliver the first 510 rather
    // than overrun its text field.
    t.SetTitle(std::u16string(600, u'x'));
    t.SetStageText(u"stage");
    t.Post(520, 30002, u"careful");
    {
        // The block must end before the next SetProgress: Record locks this same mutex on the
        // calling thread, and a std::mutex must not be locked twice by one thread.
        std::lock_guard<std::mutex> lock(scope.rec.m);
        ASSERT_EQ(scope.rec.records.size(), 3u);
        const auto& title = scope.rec.records[0];
        EXPECT_EQ(title.id, 77);
        EXPECT_EQ(title.type, 1);
        EXPECT_EQ(title.code, 8200);
        EXPECT_EQ(std::u16string(title.text).size(), 510u);
        EXPECT_EQ(scope.rec.records[1].type, 2);
        EXPECT_EQ(std::u16string(scope.rec.records[1].text), u"stage");
        EXPECT_EQ(scope.rec.records[2].type, 4);
        EXPECT_EQ(scope.rec.records[2].code, 520);
        EXPECT_EQ(std::u16string(scope.rec.records[2].text), u"careful");
        // Leaves only the progress records to be counted in the next part.
        scope.rec.records.clear();
    }
    // Throttled progress: at most one per interval, and only after more than the interval.
    auto start = std::chrono::steady_clock::now();
    // Calls as fast as it can, so that the 100 ms callback interval alone limits the number of
    // records.
    while (std::chrono::steady_clock::now() - start < 450ms)
        t.SetProgress(0.5, true);
    size_t throttled;
    {
        std::lock_guard<std::mutex> lock(scope.rec.m);
        throttled = scope.rec.records.size();
        for (const auto& r : scope.rec.records)
        {
            EXPECT_EQ(r.type, 0);
            EXPECT_EQ(r.code, 1);
            EXPECT_DOUBLE_EQ(r.overallProgress, 0.5);
        }
        scope.rec.records.clear();
    }
    // 450 ms hold four full intervals of 100 ms, and one more record may come from the first call,
    // which gives the upper bound of 5. The lower bound of 2 leaves room for a loaded machine.
    EXPECT_GE(throttled, 2u);
    EXPECT_LE(throttled, 5u);
    // Unthrottled progress always notifies.
    for (int i = 0; i < 10; ++i)
        t.SetProgress(0.1 * i, false);
    std::lock_guard<std::mutex> lock(scope.rec.m);
    EXPECT_EQ(scope.rec.records.size(), 10u);
}

TEST(Tracker, CallbackMayReenterTheTracker)
{
    // The callback has to be a plain function pointer, so the lambda cannot capture; statics are
    // how it reaches the tracker and the counter. They outlive the test and are therefore set
    // again on each run.
    static CProcessTracker* s_tracker = nullptr;
    static int s_calls = 0;
    CProcessTracker t;
    s_tracker = &t;
    s_calls = 0;
    t.SetCallback(
        [](TrackerCallbackRecord* r)
        {
            ++s_calls;
            // Only progress records post a message. The post calls back again with another type,
            // so the nesting ends there; without this check it would recurse without end.
            if (r->type == 0)
            {
                // Runs under the tracker lock on the same thread: the locked operations work.
                EXPECT_FALSE(s_tracker->IsPausedLocked());
                s_tracker->Post(264, u"from callback", 0);
            }
        },
        1);
    EXPECT_TRUE(t.SetProgress(0.3, false));
    // One call for the progress and one for the message posted from inside it.
    EXPECT_GE(s_calls, 2);
    EXPECT_EQ(t.GetLog().GetLast()->GetText(), u"from callback");
}

// ---- stages ---------------------------------------------------------------------------------

TEST(Stages, WeightsGivenInAdvance)
{
    CProcessTracker t;
    t.SetStageWeights({0.05, 0.65, 0.3});
    t.PushStage();
    t.SetProgress(0.5, false);
    // Half of the first stage: 0.5 x 0.05 = 0.025. In the second stage it is 0.05 + 0.5 x 0.65 =
    // 0.375.
    EXPECT_NEAR(t.GetOverallProgress(), 0.025, 1e-12);
    t.PopStage();
    EXPECT_NEAR(t.GetOverallProgress(), 0.05, 1e-12);
    t.PushStage();
    t.SetProgress(0.5, false);
    EXPECT_NEAR(t.GetOverallProgress(), 0.375, 1e-12);
    t.PopStage();
    EXPECT_NEAR(t.GetOverallProgress(), 0.7, 1e-12);
    t.PushStage();
    // Popping counts a stage as complete once it has reported progress, so even 0.1 ends up as the
    // full share of 0.3 and the total reaches 1.
    t.SetProgress(0.1, false);
    t.PopStage();
    EXPECT_NEAR(t.GetOverallProgress(), 1.0, 1e-12);
}

TEST(Stages, ChildrenWithoutWeightsShareEqually)
{
    CProcessTracker t;
    t.PushStage();
    t.SetProgress(0.5, false);
    EXPECT_NEAR(t.GetOverallProgress(), 0.5, 1e-12);
    t.PopStage();
    EXPECT_NEAR(t.GetOverallProgress(), 1.0, 1e-12);
    // A second child without a weight makes the shares 1/2 each, so the overall value falls back
    // from 1.0 to 0.5 and reaches 0.75 at half of this stage. Overall progress may therefore go
    // down when stages are not announced in advance.
    t.PushStage();
    t.SetProgress(0.5, false);
    EXPECT_NEAR(t.GetOverallProgress(), 0.75, 1e-12);
    t.PopStage();
    t.PushStage();
    {
        // Reads the stage tree directly instead of through a method, so the tracker's mutex has to
        // be held.
        std::lock_guard<TrackerMutex> lock(t.mutex);
        const auto* parent = t.current->parent;
        ASSERT_EQ(parent->childWeights.size(), 3u);
        for (double w : parent->childWeights)
            EXPECT_NEAR(w, 1.0 / 3.0, 1e-12);
    }
    t.SetProgress(0.5, false);
    // Two finished thirds plus half of the last: 2/3 + 1/6 = 5/6.
    EXPECT_NEAR(t.GetOverallProgress(), 2.0 / 3.0 + 1.0 / 6.0, 1e-12);
}

TEST(Stages, SilentPhaseDropsOutOfTheWeighting)
{
    CProcessTracker t;
    t.SetStageWeights({0.05, 0.65, 0.3});
    t.PushStage();
    t.PopStage(); // no progress reported
    for (int i = 0; i < 2; ++i)
    {
        t.PushStage();
        t.SetProgress(1.0, false);
        t.PopStage();
    }
    // The first stage's 0.05 is not credited, and the other two keep their own weights: 0.65 + 0.3
    // = 0.95.
    EXPECT_NEAR(t.GetOverallProgress(), 0.95, 1e-12);
}

TEST(Stages, ProgressBeforeTheFirstChildKeepsItsShare)
{
    CProcessTracker t;
    t.SetProgress(0.4, false);
    t.PushStage();
    t.SetProgress(0.5, false);
    // The 0.4 already reported stays, and the child shares out what remains: 0.4 + 0.6 x 0.5 =
    // 0.7.
    EXPECT_NEAR(t.GetOverallProgress(), 0.7, 1e-12);
}

TEST(Stages, WeightNormalisationAndClamping)
{
    CProcessTracker::ProgressStage s;
    // Weights are divided by their sum: 2, 1, 1 add up to 4 and become 0.5, 0.25, 0.25.
    s.SetChildWeights({2, 1, 1});
    ASSERT_EQ(s.childWeights.size(), 3u);
    EXPECT_DOUBLE_EQ(s.childWeights[0], 0.5);
    EXPECT_DOUBLE_EQ(s.childWeights[1], 0.25);
    // A negative weight rejects the whole list and also drops the weights set before, which
    // returns the stage to equal shares.
    s.SetChildWeights({1, -1});
    EXPECT_TRUE(s.childWeights.empty());
    s.SetProgress(1.5);
    EXPECT_EQ(s.progress, 1.0);
    s.SetProgress(-3);
    EXPECT_EQ(s.progress, 0.0);
    s.SetProgress(std::nan(""));
    EXPECT_EQ(s.progress, 0.0);

    CProcessTracker t;
    t.SetProgress(0.2, false);
    t.PopStage(); // on the root: stays current, completes
    EXPECT_EQ(t.GetStageDepth(), 0);
    EXPECT_DOUBLE_EQ(t.GetOverallProgress(), 1.0);
}

TEST(Stages, PercentMessages)
{
    CProcessTracker t;
    auto count = [&] { return t.GetLog().GetCount(); };
    t.UpdateProgressPercent(0.0, 40701, false);
    t.UpdateProgressPercent(0.04, 40701, false);
    EXPECT_EQ(count(), 0u);
    // 9.5 % is rounded to 10 and so reaches the first step of 10; the 4 % before it did not.
    t.UpdateProgressPercent(0.095, 40701, false);
    ASSERT_EQ(count(), 1u);
    EXPECT_EQ(t.GetLog().GetLast()->GetText(), FormatResourceMessage(40701, 10, 10));
    EXPECT_EQ(t.GetLog().GetLast()->GetKind(), 264);
    t.UpdateProgressPercent(0.35, 40701, false);
    ASSERT_EQ(count(), 2u);
    // The first number is the step reached and the second the rounded percentage. Jumping from 10
    // to 35 posts one message for step 30, with none for the skipped 20.
    EXPECT_EQ(t.GetLog().GetLast()->GetText(), FormatResourceMessage(40701, 30, 35));
    // Going backwards to another step posts again, so the messages follow the progress down as
    // well as up.
    t.UpdateProgressPercent(0.2, 40701, false);
    ASSERT_EQ(count(), 3u);
    EXPECT_EQ(t.GetLog().GetLast()->GetText(), FormatResourceMessage(40701, 20, 20));
    t.UpdateProgressPercent(std::nan(""), 40701, false); // back to 0, nothing posted
    EXPECT_EQ(count(), 3u);
}

// Percent messages never leave 0..100, whatever fraction the caller hands over.
TEST(Stages, PercentMessagesAreClamped)
{
    // The steps run on one tracker, so each depends on the one before: 3.0 posts 100, and 1e300
    // then posts nothing because it is clamped to the same 100. Values clamped to 0 post nothing
    // but let a later 100 be posted again. 0.999 rounds up to 100.
    struct Step
    {
        double x;
        int posted; // the percentage of the message posted, -1 for none
    } const steps[] = {
        {1.5, 100},
        {-0.2, -1},
        {0.1, 10},
        {3.0, 100},
        {1e300, -1},
        {-1e300, -1},
        {-std::numeric_limits<double>::infinity(), -1},
        {std::numeric_limits<double>::infinity(), 100},
        {0.5, 50},
        {0.999, 100},
    };
    CProcessTracker t;
    size_t before = 0;
    for (const Step& s : steps)
    {
        SCOPED_TRACE(s.x);
        t.UpdateProgressPercent(s.x, 40701, false);
        const size_t now = t.GetLog().GetCount();
        if (s.posted < 0)
            EXPECT_EQ(now, before);
        else
        {
            ASSERT_EQ(now, before + 1);
            const uint32_t p = static_cast<uint32_t>(s.posted);
            // Step and percentage are the same number here because every posted value in the table
            // is a multiple of 10.
            EXPECT_EQ(t.GetLog().GetLast()->GetText(), FormatResourceMessage(40701, p, p));
        }
        before = now;
    }
}

TEST(Stages, StepScopesOnStackAndHeap)
{
    CProcessTracker t;
    RecorderScope scope(t);
    t.SetStageWeights({0.5, 0.5});
    {
        ProcessStepScope s(&t, u"Opening");
        EXPECT_EQ(t.GetStageDepth(), 1);
        EXPECT_EQ(t.GetStageText(), u"Opening");
        t.SetProgress(0.2, false);
    }
    EXPECT_EQ(t.GetStageDepth(), 0);
    EXPECT_NEAR(t.GetOverallProgress(), 0.5, 1e-12);
    // A scope on the heap keeps its stage open until it is released by hand. The release must come
    // before the tracker goes away; it closes the stage and sets the pointer to null, which makes
    // a second release harmless.
    ProcessStepScopePtr heap = VORT::User::MakeProcessStepScope(&t, u"Writing");
    EXPECT_EQ(t.GetStageDepth(), 1);
    t.SetProgress(1.0, false);
    ReleaseProcessStepScope(heap);
    EXPECT_EQ(heap, nullptr);
    ReleaseProcessStepScope(heap); // empty: nothing
    EXPECT_EQ(t.GetStageDepth(), 0);
    EXPECT_NEAR(t.GetOverallProgress(), 1.0, 1e-12);
    // The scope ends on the error path too.
    try
    {
        ProcessStepScope s(&t);
        EXPECT_EQ(t.GetStageDepth(), 1);
        // Unwinding destroys the scope before the handler runs, so the depth is back at 0 without
        // any code in the handler.
        VORT_THROW(20001);
    }
    catch (const VORT::System::CVORTException&)
    {
    }
    EXPECT_EQ(t.GetStageDepth(), 0);
    // A null tracker is accepted, so callers without one can open scopes without a check of their
    // own.
    ProcessStepScope inert(nullptr, u"no tracker");
}

TEST(Stages, TimersStopWhileHeld)
{
    CProcessTracker t;
    t.PushStage();
    t.Pause();
    {
        std::lock_guard<TrackerMutex> lock(t.mutex);
        // A start tick of 0 marks a stopped timer; Resume gives it a new one, so time spent on
        // hold is not counted.
        EXPECT_EQ(t.current->startTick, 0u);
    }
    t.Resume();
    std::lock_guard<TrackerMutex> lock(t.mutex);
    EXPECT_GT(t.current->startTick, 0u);
}

TEST(Stages, NestedStagesFoldUpToTheRoot)
{
    CProcessTracker t;
    t.SetStageWeights({0.5, 0.5});
    {
        ProcessStepScope phase(&t, u"phase 1");
        // Applies to the current stage, the phase just opened, and not to the root, whose two
        // halves stay as set above.
        t.SetStageWeights({0.2, 0.8});
        {
            ProcessStepScope inner(&t);
            EXPECT_EQ(t.GetStageDepth(), 2);
            t.SetProgress(0.5, false); // 0.5 x 0.2 of the phase
            EXPECT_NEAR(t.GetStageProgress(), 0.5, 1e-12);
            EXPECT_NEAR(t.GetOverallProgress(), 0.5 * 0.1, 1e-12);
        }
        EXPECT_NEAR(t.GetOverallProgress(), 0.5 * 0.2, 1e-12);
        {
            ProcessStepScope inner(&t);
            t.SetProgress(0.25, false);
            // 0.2 + 0.8 x 0.25 = 0.4 of the phase, and the phase is half of the whole, so 0.2
            // overall.
            EXPECT_NEAR(t.GetOverallProgress(), 0.5 * (0.2 + 0.8 * 0.25), 1e-12);
        }
    }
    EXPECT_NEAR(t.GetOverallProgress(), 0.5, 1e-12);
    {
        ProcessStepScope phase(&t, u"phase 2");
        t.SetProgress(1.0, false);
    }
    EXPECT_NEAR(t.GetOverallProgress(), 1.0, 1e-12);
}

TEST(Tracker, ControlIsNotBlockedByAWorkerHoldingTheLock)
{
    CProcessTracker t;
    std::atomic<bool> holding{false};
    std::thread worker(
        [&]
        {
            std::lock_guard<TrackerMutex> lock(t.mutex);
            holding = true;
            // Longer than the 1200 ms limit below, so a Pause or Stop that waited for the lock
            // would show up in the measured time.
            std::this_thread::sleep_for(1500ms);
        });
    ASSERT_TRUE(Eventually([&] { return holding.load(); }));
    auto start = std::chrono::steady_clock::now();
    t.Pause();
    t.Stop();
    // Taken before the checks, so that only the two control calls are timed.
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(t.IsPaused());
    EXPECT_TRUE(t.IsStopped());
    // The tracker is paused as well as stopped; the stop wins, so the call returns false instead
    // of waiting for a Resume.
    EXPECT_FALSE(t.CanContinue()); // polls the flags without the lock
    EXPECT_LT(took, 1200ms);
    worker.join();
}

TEST(Tracker, ConcurrentPostsProgressAndControlStayConsistent)
{
    CProcessTracker t;
    auto w = std::make_shared<VORT::System::LogWriter>();
    w->Open(16, 3);
    t.AttachLogWriter(w);
    std::atomic<size_t> consumed{0};
    // The consumer runs beside the posters, hence the atomic counter.
    w->StartConsumer([&](const std::u16string&) { ++consumed; });
    std::atomic<bool> stop{false};
    std::vector<std::thread> posters;
    for (int p = 0; p < 3; ++p)
        posters.emplace_back(
            [&, p]
            {
                for (int i = 0; i < 300; ++i)
                    t.PostMessage(p == 0 ? 264 : (p == 1 ? 520 : 4104), 0, u"m",
                                  CErrorLocation(u"F", u"M", i), 0);
            });
    std::thread worker(
        [&]
        {
            while (!stop)
            {
                // Opens and closes stages over and over while the other threads post and control,
                // so the stage tree changes under load.
                ProcessStepScope s(&t, u"stage");
                for (int i = 1; i <= 10 && !stop; ++i)
                    t.SetProgress(i / 10.0, true);
            }
        });
    std::thread control(
        [&]
        {
            // Each round ends with a Resume, so the worker is not left on hold and both flags are
            // clear at the end.
            for (int i = 0; i < 20; ++i)
            {
                t.Pause();
                t.Resume();
                t.Cancel();
                t.Resume();
                (void)t.GetStatus();
            }
        });
    for (auto& th : posters)
        th.join();
    // Must come before the worker is joined: a worker held by a Pause or Cancel can leave its loop
    // only after the last Resume.
    control.join();
    stop = true;
    worker.join();
    // Called after all posters have ended, so that no line can arrive once the consumer is gone
    // and the sum below can be exact.
    w->StopConsumer();
    std::lock_guard<TrackerMutex> lock(t.mutex);
    // Three posters with 300 messages each give 900; stages, progress and holds add no entries of
    // their own.
    EXPECT_EQ(t.GetLog().GetCount(), 900u + 0u);
    EXPECT_EQ(consumed.load() + w->GetDroppedCount(), 900u);
    EXPECT_EQ(w->GetDroppedCount(), 0u);
    EXPECT_FALSE(t.IsPaused());
    EXPECT_FALSE(t.IsCancelled());
}
