/*
 * Follows a log line from item to consumer. An item is formatted into text, handed to a LogWriter
 * with a level, and held in a ring buffer until PopLine, Drain or the consumer thread takes it.
 * The writer may refuse a line because of its level or state, make the producer wait for space, or
 * drop the line. The last tests attach a writer to a process tracker and check what its lock means
 * for waiting. Blocking is shown by futures that are not ready within a short time.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "StampedItem.h"
#include "host/utility/RasterUtility.h"
#include "vort/system/LogWriter.h"
#include "vort/system/StringUtils.h"
#include "vort/user/ProcessTracker.h"

using namespace VORT::System;
using namespace std::chrono_literals;

TEST(LogLine, InformationItemWithoutLocation)
{
    KXTest::StampedItem item(264, 40501, CErrorLocation());
    // The default location leaves nothing between the stamp and "MsgType", and the text comes from
    // the item's code, not from its own "own text".
    EXPECT_EQ(FormatLogItemLine(item), u"T  MsgType:Information\t Msg:" + RasterGetMsg(40501));
}

TEST(LogLine, TraceItemWithLocation)
{
    CMessageLog log;
    KXTest::StampedItem item(4104, 20001, CErrorLocation(u"F", u"M", 120));
    EXPECT_EQ(FormatLogItemLine(item), u"T F, M,120 MsgType:Trace\t Msg:" + RasterGetMsg(20001));
    // This item carries a real time stamp, so the line is searched for fragments instead of being
    // compared whole. A line number of -1 is left out of the output.
    auto* noLine = log.AddLocatedMessage(4104, 20001, u"x", CErrorLocation(u"F", u"M", -1));
    EXPECT_EQ(FormatLogItemLine(*noLine).find(u",-1"), std::u16string::npos);
    EXPECT_NE(FormatLogItemLine(*noLine).find(u" F, M MsgType:Trace\t"), std::u16string::npos);
}

TEST(LogLine, HeaderAndLevels)
{
    std::u16string h = FormatLogLineHeader();
    // Process and thread ids differ between runs, so only the fixed parts of the header are
    // checked.
    EXPECT_EQ(h.rfind(u"PID: ", 0), 0u);
    EXPECT_NE(h.find(u", TID: 0x"), std::u16string::npos);
    EXPECT_EQ(h.substr(h.size() - 6), u">>>>>>");
    // Level 0 is the gravest and 3 the most detailed; a kind with no more than the bit 8 falls to
    // 3, like a trace.
    EXPECT_EQ(LogLevelOfKind(4104), 3u);
    EXPECT_EQ(LogLevelOfKind(264), 2u);
    EXPECT_EQ(LogLevelOfKind(520), 1u);
    EXPECT_EQ(LogLevelOfKind(1032), 0u);
    EXPECT_EQ(LogLevelOfKind(66568), 0u);
    EXPECT_EQ(LogLevelOfKind(8), 3u);
}

TEST(LogWriterTest, LevelStateAndOpenRules)
{
    LogWriter w;
    EXPECT_EQ(w.Hand(u"closed", 0), LogWriter::Accepted); // not open: accepted into nothing
    EXPECT_TRUE(w.Buffer().IsEmpty());
    // Room for four lines and a highest accepted level of 0, so a line of level 1 is refused
    // although the buffer is empty.
    w.Open(4, 0);
    EXPECT_EQ(w.Hand(u"warning", 1), LogWriter::RefusedByLevel);
    EXPECT_EQ(w.Hand(u"error", 0), LogWriter::Accepted);
    w.SetState(LogWriter::Suspended);
    EXPECT_EQ(w.Hand(u"e", 0), LogWriter::RefusedSuspended);
    // Filtering refuses even level 0, which the level limit itself would accept.
    w.SetState(LogWriter::Filtering);
    EXPECT_EQ(w.Hand(u"e", 0), LogWriter::RefusedByLevel);
    w.SetState(LogWriter::Closing);
    EXPECT_EQ(w.Hand(u"e", 0), LogWriter::RefusedClosing);
    w.SetState(LogWriter::Running);
    auto lines = w.Drain();
    // Refused lines leave nothing behind; only the one accepted while running is in the buffer.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], u"error");
}

TEST(LogWriterTest, RingBufferFillsAndAProducerWaitsForSpace)
{
    LogWriter w;
    w.Open(2, 3);
    EXPECT_EQ(w.Hand(u"one", 0), LogWriter::Accepted);
    EXPECT_FALSE(w.Buffer().IsFull());
    EXPECT_EQ(w.Hand(u"two", 0), LogWriter::Accepted);
    EXPECT_TRUE(w.Buffer().IsFull());
    // Two lines fill a buffer of two, and the tail has come round to the head: no slot is kept
    // spare.
    EXPECT_EQ(w.Buffer().GetTail(), w.Buffer().GetHead());
    auto producer = std::async(std::launch::async, [&] { return w.Hand(u"three", 0); });
    // The timeout is the expected result: it shows that Hand is still waiting. PopLine below then
    // frees one slot, and the producer's line goes in behind "two".
    EXPECT_EQ(producer.wait_for(200ms), std::future_status::timeout);
    std::u16string line;
    ASSERT_TRUE(w.PopLine(line));
    EXPECT_EQ(line, u"one");
    EXPECT_EQ(producer.get(), LogWriter::Accepted);
    auto rest = w.Drain();
    ASSERT_EQ(rest.size(), 2u);
    EXPECT_EQ(rest[0], u"two");
    EXPECT_EQ(rest[1], u"three");
    EXPECT_EQ(w.GetDroppedCount(), 0u);
    // A producer that may not wait drops the line when the buffer is full, and is told so.
    EXPECT_EQ(w.Hand(u"a", 0, false), LogWriter::Accepted);
    EXPECT_EQ(w.Hand(u"b", 0, false), LogWriter::Accepted);
    EXPECT_EQ(w.Hand(u"c", 0, false), LogWriter::Dropped);
    EXPECT_EQ(w.GetDroppedCount(), 1u);
    // Closing wakes a waiting producer.
    auto blocked = std::async(std::launch::async, [&] { return w.Hand(u"d", 0); });
    EXPECT_EQ(blocked.wait_for(100ms), std::future_status::timeout);
    w.Close();
    // Only the return is checked, not its value. A producer left waiting would also hang the test
    // at its end, because the destructor of a future from std::async waits for its task.
    EXPECT_EQ(blocked.wait_for(2s), std::future_status::ready);
}

TEST(LogWriterTest, FastProducersAgainstASlowConsumerLoseNothing)
{
    auto w = std::make_shared<LogWriter>();
    // Eight slots and a consumer that sleeps for each line keep the buffer full for long
    // stretches, so the producers have to wait many times over 2000 lines.
    w->Open(8, 3);
    std::mutex m;
    std::vector<std::u16string> seen;
    w->StartConsumer(
        [&](const std::u16string& line)
        {
            std::this_thread::sleep_for(std::chrono::microseconds(50));
            std::lock_guard<std::mutex> lock(m);
            seen.push_back(line);
        });
    const int producers = 4, perProducer = 500;
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p)
        threads.emplace_back(
            [&, p]
            {
                for (int i = 0; i < perProducer; ++i)
                    EXPECT_EQ(w->Hand(VORT::StringUtils::FormatW(u"%d:%d", p, i), 0), LogWriter::Accepted);
            });
    for (auto& t : threads)
        t.join();
    // After this call seen is read without the mutex, and it must hold every line. StopConsumer
    // therefore has to deliver what is still buffered and end the consumer's work before it
    // returns.
    w->StopConsumer();
    EXPECT_EQ(w->GetDroppedCount(), 0u);
    ASSERT_EQ(seen.size(), static_cast<size_t>(producers * perProducer));
    std::set<std::u16string> unique(seen.begin(), seen.end());
    EXPECT_EQ(unique.size(), seen.size());
    // Each producer's lines arrive in its own order.
    std::vector<int> next(producers, 0);
    // Lines of different producers may interleave freely. For "2:17" the producer is 2, and
    // next[2] must be 17 at that moment, so a lost, repeated or swapped line shows up here.
    for (const auto& line : seen)
    {
        std::string s = VORT::StringUtils::WideToUtf8(line);
        int p = std::stoi(s.substr(0, s.find(':')));
        int i = std::stoi(s.substr(s.find(':') + 1));
        EXPECT_EQ(i, next[p]);
        next[p] = i + 1;
    }
}

TEST(LogWriterTest, TrackerHandsItsItemsToTheWriter)
{
    VORT::User::CProcessTracker t;
    auto w = std::make_shared<LogWriter>();
    w->Open(64, 3);
    t.AttachLogWriter(w);
    t.Post(1032, 20001, u"bad");
    t.PostMessage(4, 0, u"title", CErrorLocation(), 0);
    t.PostMessage(0x808, 0, u"data", CErrorLocation(), 0); // not filed, not written
    auto lines = w->Drain();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind(u"PID: ", 0), 0u);
    EXPECT_NE(lines[0].find(u"MsgType:Error\t Msg:" + RasterGetMsg(20001)), std::u16string::npos);
    EXPECT_NE(lines[1].find(u"MsgType:Title"), std::u16string::npos);
    // With this filter a post no longer reaches the writer by itself, but an explicit
    // WriteToLogWriter still writes the last item of the log.
    t.SetMessageFilter(0x8000 | 0x4000);
    t.Post(1032, 20001, u"not handed");
    EXPECT_TRUE(w->Drain().empty());
    EXPECT_TRUE(t.WriteToLogWriter(*t.GetLog().GetLast()));
    EXPECT_EQ(w->Drain().size(), 1u);
}

namespace
{

// A writer of one line, attached to the tracker and already full.
std::shared_ptr<LogWriter> AttachFullWriter(VORT::User::CProcessTracker& t)
{
    auto w = std::make_shared<LogWriter>();
    // With a single slot, the one post below is enough to fill the writer. No consumer is started,
    // so it stays full until a test takes the line out.
    w->Open(1, 3);
    t.AttachLogWriter(w);
    t.Post(1032, u"fills the buffer", 0);
    return w;
}

} // namespace

// The tracker learns that its line was dropped: WriteToLogWriter answers false for it.
TEST(LogWriterTest, DroppedLineIsNotReportedAsWritten)
{
    VORT::User::CProcessTracker t;
    auto w = AttachFullWriter(t);
    ASSERT_TRUE(w->Buffer().IsFull());
    {
        // A thread that holds the tracker lock never waits for space: the line is dropped.
        std::lock_guard<VORT::User::TrackerMutex> lock(t.mutex);
        // The tracker's mutex can be locked again by the thread that holds it, so this call
        // returns instead of blocking on its own lock.
        EXPECT_FALSE(t.WriteToLogWriter(*t.GetLog().GetLast()));
    }
    EXPECT_EQ(w->GetDroppedCount(), 1u);
    EXPECT_EQ(w->Drain().size(), 1u);
    EXPECT_TRUE(t.WriteToLogWriter(*t.GetLog().GetLast())); // room again: written
    EXPECT_EQ(w->Drain().size(), 1u);
    // The count is a running total: draining and later successful writes do not reset it.
    EXPECT_EQ(w->GetDroppedCount(), 1u);
}

TEST(LogWriterTest, FullWriterNeverStallsAThreadHoldingTheTrackerLock)
{
    VORT::User::CProcessTracker t;
    auto w = AttachFullWriter(t);
    // Posting while the thread already holds the tracker lock (as a callback does) must not
    // wait for a consumer that may itself need the lock.
    auto held = std::async(std::launch::async,
                           [&]
                           {
                               std::lock_guard<VORT::User::TrackerMutex> lock(t.mutex);
                               return t.Post(1032, u"dropped", 0);
                           });
    // A bounded wait turns a stalled post into a failed assertion at this point, before get()
    // would block without limit.
    ASSERT_EQ(held.wait_for(2s), std::future_status::ready);
    // Post answers true although its line was dropped; the loss shows only in the writer's count.
    // WriteToLogWriter, in contrast, reports it as false.
    EXPECT_TRUE(held.get());
    EXPECT_EQ(w->GetDroppedCount(), 1u);
    // Without the outer hold the producer waits for space; the tracker stays usable meanwhile.
    auto waiting = std::async(std::launch::async, [&] { return t.Post(1032, u"waits", 0); });
    EXPECT_EQ(waiting.wait_for(150ms), std::future_status::timeout);
    EXPECT_FALSE(t.IsPausedLocked()); // the tracker lock is free while the producer waits
    std::u16string line;
    // Taking out the first line frees the only slot, so the waiting post can finish, and its own
    // line is the one that Drain finds at the end.
    ASSERT_TRUE(w->PopLine(line));
    ASSERT_EQ(waiting.wait_for(2s), std::future_status::ready);
    EXPECT_TRUE(waiting.get());
    EXPECT_EQ(w->Drain().size(), 1u);
}
