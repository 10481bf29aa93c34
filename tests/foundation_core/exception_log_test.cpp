/*
 * Checks how an error travels from the throw site into a log. Locations are cut down to a short
 * file and method name, exceptions carry them with a kind and a code and format them as one line,
 * and the message log files items, raises its warning and error flags by kind, and clones itself
 * with its nested logs. Each test builds its own objects, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>

#include "vort/system/MessageLog.h"
#include "vort/system/StringUtils.h"
#include "vort/system/VORTException.h"

using namespace VORT::System;

TEST(ErrorLocation, FileAndMethodAreCutFromTheThrowSite)
{
    struct Case
    {
        const char16_t* path;
        const char16_t* function;
        const char16_t* file;
        const char16_t* method;
    };
    // A backslash takes precedence as the cut: the first path keeps "dir/" because the text after
    // its last backslash is taken whole. Only a path without backslashes is cut at the last slash.
    // The method is what follows the last "::", or the whole name if there is none.
    const Case cases[] = {
        {u"C:\\src\\dir/KXRasterClip.cpp", u"CKXClipRasterToRaster::Run", u"dir/KXRasterClip.cpp", u"Run"},
        {u"/home/x/src/Tracker.cpp", u"VORT::Algorithm::tpip::CTPIP2D::Process", u"Tracker.cpp", u"Process"},
        {u"Bare.cpp", u"FreeFunction", u"Bare.cpp", u"FreeFunction"},
        {u"a\\b\\c.cpp", u"", u"c.cpp", u""},
    };
    for (const Case& c : cases)
    {
        CErrorLocation loc(c.path, c.function, 120);
        EXPECT_EQ(loc.file, c.file);
        EXPECT_EQ(loc.method, c.method);
        EXPECT_EQ(loc.line, 120);
    }
    CErrorLocation def;
    EXPECT_TRUE(def.IsDefault());
    EXPECT_EQ(def.line, -1);
    // The method is TestBody because googletest puts the body of each TEST into a member function
    // of that name.
    CErrorLocation here = VORT_ERROR_LOCATION();
    EXPECT_EQ(here.file, u"exception_log_test.cpp");
    EXPECT_EQ(here.method, u"TestBody");
    EXPECT_GT(here.line, 0);
}

TEST(VORTException, ConstructorsFormatAndCopy)
{
    CVORTException a(1032, 20001, CErrorLocation(u"x/y/KXRasterFilter.cpp", u"CKXRasterFilter::Run", 42));
    EXPECT_EQ(a.kind, 1032);
    EXPECT_EQ(a.code, 20001);
    EXPECT_TRUE(a.GetText().empty());
    // The format keeps two spaces after the code, prints an empty text as a pair of quotes and
    // ends with a newline; callers that compare whole lines depend on all three.
    EXPECT_EQ(a.Format(),
              u"Error code: 20001  occurred in file: KXRasterFilter.cpp in function: Run at line: 42 "
              u"reporting: \"\"\n");

    // Without a location the file and method stay empty and the line is -1, and Format still
    // prints every field.
    CVORTException b(520, 30002, std::u16string(u"outside"));
    EXPECT_EQ(b.Format(),
              u"Error code: 30002  occurred in file:  in function:  at line: -1 reporting: \"outside\"\n");

    CVORTException c(66568, 7, u"t\u00e9xt", CErrorLocation(u"f.cpp", u"M", 1));
    CVORTException copy = c;
    EXPECT_EQ(copy.kind, c.kind);
    EXPECT_EQ(copy.code, c.code);
    EXPECT_EQ(copy.GetText(), u"t\u00e9xt");
    EXPECT_EQ(copy.location.file, u"f.cpp");
    EXPECT_EQ(copy.location.method, u"M");
    EXPECT_EQ(copy.location.line, 1);
}

TEST(VORTException, ThrowExceptionAlwaysThrowsKind1032WithAnEmptyText)
{
    // Zero and negative codes are included because no code value may turn the call into a plain
    // return.
    for (int code : {0, 20003, -1, 30105})
    {
        try
        {
            ThrowException(code, CErrorLocation(u"A.cpp", u"B::C", 9));
            // Reached only when nothing was thrown. FAIL records the failure and returns, so the
            // handler below cannot hide it.
            FAIL() << "no throw";
        }
        catch (const CVORTException& e)
        {
            EXPECT_EQ(e.kind, 1032);
            EXPECT_EQ(e.code, code);
            EXPECT_TRUE(e.text.empty());
            EXPECT_EQ(e.location.method, u"C");
        }
    }
    EXPECT_THROW(VORT_THROW(20001), CVORTException);
}

TEST(MessageLog, KindNames)
{
    struct Case
    {
        int32_t kind;
        const char16_t* name;
    };
    // The kind is a set of bits, and the name depends on their combination. 66568 is 0x10408: it
    // contains all of 1032 (0x408), yet the higher bit makes it Exception and not Error. 0x200 and
    // 8 each give None, while together, as 520, they give Warning.
    const Case cases[] = {
        {66568, u"Exception"}, {132104, u"Fault"},    {0x40208, u"Caution"}, {520, u"Warning"},
        {0x80208, u"Query"},   {0x100408, u"Query"},  {8200, u"Update"},     {4104, u"Trace"},
        {0x808, u"Data"},      {4, u"Title"},         {2, u"Message log"},   {8, u"None"},
        {0x200, u"None"},      {264, u"Information"}, {1032, u"Error"},      {0, u"None"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CMessageLogItem::KindName(c.kind), c.name) << c.kind;
}

TEST(MessageLog, FlagsFollowTheMessageBit)
{
    CMessageLog log;
    // 0x200 lacks the bit 8 that 520 (0x208) has, so the item is filed but raises no flag.
    log.AddMessage(0x200, 1, u"no message bit");
    EXPECT_FALSE(log.hasWarning);
    log.AddMessage(520, 1, u"warning");
    EXPECT_TRUE(log.hasWarning);
    EXPECT_FALSE(log.hasError);
    log.AddItem(0x400, u"no message bit");
    EXPECT_FALSE(log.hasError);
    log.AddLocatedMessage(1032, 2, u"error", CErrorLocation(u"a.cpp", u"f", 3));
    EXPECT_TRUE(log.hasError);
    log.PushLog();
    // Messages without the bit count as items, and so does the nested log: four entries plus the
    // pushed log.
    EXPECT_EQ(log.GetCount(), 5u);

    log.ClearItems();
    EXPECT_EQ(log.GetCount(), 0u);
    EXPECT_TRUE(log.hasError);
    // The source still has hasError set after clearing, but its clone does not: a clone's flags
    // follow from the items copied into it. The caller owns the clone.
    std::unique_ptr<CMessageLog> clone(log.Clone());
    EXPECT_FALSE(clone->hasError);
    EXPECT_FALSE(clone->hasWarning);
}

TEST(MessageLog, ItemsAndTimeStamps)
{
    CMessageLog log;
    CMessageLogItem* info = log.AddItem(264, u"info");
    CMessageLogItem* update = log.AddItem(8200, u"update");
    // The item class depends on the kind: 264 gets the class tested here, while 8200 gets another
    // one that still answers GetTimeStamp.
    EXPECT_NE(dynamic_cast<CMessageLogItemST*>(info), nullptr);
    EXPECT_EQ(dynamic_cast<CMessageLogItemST*>(update), nullptr);
    EXPECT_EQ(info->GetText(), u"info");
    EXPECT_FALSE(info->GetTimeStamp().empty());
    EXPECT_FALSE(update->GetTimeStamp().empty()); // the time of the call
    EXPECT_EQ(update->GetCode(), 0);
    EXPECT_TRUE(update->GetLocation().IsDefault());

    CMessageLogItemCSL* located = log.AddLocatedMessage(4104, 40501, u"t", CErrorLocation(u"F.cpp", u"M", 7));
    EXPECT_EQ(located->GetCode(), 40501);
    EXPECT_EQ(located->GetLocation().file, u"F.cpp");
    EXPECT_EQ(located->GetLocation().line, 7);
}

TEST(MessageLog, AddExceptionStoresTheFormattedText)
{
    CMessageLog log;
    CVORTException e(1032, 20117, CErrorLocation(u"S.cpp", u"Open", 5));
    CMessageLogItemCSL* item = log.AddException(e);
    // The log files the exception under 66568, not under its own kind 1032. That value is 65536 +
    // 1032, so the error bits remain and hasError is raised.
    EXPECT_EQ(item->GetKind(), 66568);
    EXPECT_EQ(item->GetCode(), 20117);
    EXPECT_EQ(item->GetText(), e.Format());
    EXPECT_EQ(item->GetText().back(), u'\n');
    EXPECT_EQ(item->GetLocation().method, u"Open");
    EXPECT_TRUE(log.hasError);
    EXPECT_FALSE(log.hasWarning);
}

TEST(MessageLog, CloneCopiesNestedLogsDeeply)
{
    CMessageLog log;
    log.AddMessage(520, 1, u"w");
    CMessageLog* nested = log.PushLog();
    nested->AddMessage(1032, 2, u"inner");
    std::unique_ptr<CMessageLog> clone(log.Clone());
    ASSERT_EQ(clone->GetCount(), 2u);
    EXPECT_TRUE(clone->hasWarning);
    auto* nestedClone = dynamic_cast<CMessageLog*>(clone->GetItem(1));
    ASSERT_NE(nestedClone, nullptr);
    // The nested log must be a separate object; a shared pointer to the original would tie the
    // clone to the source's lifetime.
    EXPECT_NE(nestedClone, nested);
    EXPECT_EQ(nestedClone->GetKind(), 2);
    ASSERT_EQ(nestedClone->GetCount(), 1u);
    EXPECT_EQ(nestedClone->GetItem(0)->GetText(), u"inner");
    EXPECT_TRUE(nestedClone->hasError);
}

TEST(MessageLog, ErrnoTexts)
{
    // Set directly before the call, since other library calls may change errno. The system's
    // wording varies by platform, so only the prefix and the presence of further text are checked.
    errno = ENOENT;
    std::u16string t = AppendErrnoText(u"open failed");
    EXPECT_EQ(t.rfind(u"open failed : ", 0), 0u);
    EXPECT_GT(t.size(), std::u16string(u"open failed : ").size());
}
