// The foundation's message texts and raster settings come through providers that the host
// utility layer registers when a program starts; without them a number names itself and no
// setting is set, and a provider registered later is the one the tracker, the log and the colour
// trace use.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "StampedItem.h"
#include "host/utility/FoundationProviders.h"
#include "host/utility/RasterUtility.h"
#include "vort/colour/DebugTrace.h"
#include "vort/system/HostProviders.h"
#include "vort/system/LogWriter.h"
#include "vort/system/StringUtils.h"
#include "vort/user/ProcessTracker.h"

using namespace VORT::System;

namespace
{

class NumberedTexts final : public IMessageTextProvider
{
public:
    std::u16string MessageText(int32_t number) const override
    {
        return VORT::StringUtils::FormatW(u"text %d", number);
    }
    std::u16string ProgressText(int32_t number) const override
    {
        return VORT::StringUtils::FormatW(u"progress %d", number);
    }
};

class OneSetting final : public ISettingsProvider
{
public:
    std::optional<std::u16string> RasterSetting(const std::u16string& name) const override
    {
        if (name == u"LogFile")
            return u"/tmp/kx_provider_trace.log";
        return std::nullopt;
    }
};

// Puts the host's providers back and the trace's environment variable as it was.
class ProviderScope
{
public:
    ProviderScope()
    {
        if (const char* v = std::getenv(VORT::Colour::kDebugLogEnvironment))
            m_saved = v;
        unsetenv(VORT::Colour::kDebugLogEnvironment);
    }
    ~ProviderScope()
    {
        KXHostRegisterFoundationProviders();
        if (m_saved)
            setenv(VORT::Colour::kDebugLogEnvironment, m_saved->c_str(), 1);
    }

private:
    std::optional<std::string> m_saved;
};

} // namespace

TEST(HostProviders, HostTextsAreRegisteredAtStartUp)
{
    for (int32_t number : {40501, 40506, 40507, 40511, 1000, 20003, 987654})
    {
        EXPECT_EQ(MessageText(number), RasterGetMsg(number)) << number;
        EXPECT_EQ(ProgressText(number), RasterGetProgressMsg(number)) << number;
    }
}

TEST(HostProviders, WithoutProvidersNumbersNameThemselvesAndNothingIsSet)
{
    ProviderScope scope;
    SetMessageTextProvider(nullptr);
    SetSettingsProvider(nullptr);
    EXPECT_EQ(MessageText(40501), u"Message 40501.");
    EXPECT_EQ(ProgressText(40511), u"Message 40511.");
    VORT::User::CProcessTracker tracker;
    tracker.Cancel();
    EXPECT_EQ(tracker.GetStatus(), u"Message 40511.");
    EXPECT_EQ(FormatLogItemLine(KXTest::StampedItem(264, 40501, CErrorLocation())),
              u"T  MsgType:Information\t Msg:Message 40501.");
    EXPECT_FALSE(RasterSetting(u"LogFile").has_value());
    char buffer[1024];
    EXPECT_FALSE(VORT::Colour::GetDebugLogFile(buffer));

    // The host registers again (as a second library of the same process would) and its texts
    // are back.
    KXHostRegisterFoundationProviders();
    EXPECT_EQ(MessageText(40501), RasterGetMsg(40501));
}

TEST(HostProviders, TrackerLogAndTraceUseTheRegisteredProviders)
{
    ProviderScope scope;
    const NumberedTexts texts;
    const OneSetting settings;
    SetMessageTextProvider(&texts);
    SetSettingsProvider(&settings);
    VORT::User::CProcessTracker tracker;
    tracker.SetStatus(u"Reading tiles");
    tracker.Cancel();
    EXPECT_EQ(tracker.GetStatus(), u"progress 40511");
    EXPECT_EQ(FormatLogItemLine(KXTest::StampedItem(264, 40501, CErrorLocation())),
              u"T  MsgType:Information\t Msg:text 40501");
    char buffer[1024];
    ASSERT_TRUE(VORT::Colour::GetDebugLogFile(buffer));
    EXPECT_STREQ(buffer, "/tmp/kx_provider_trace.log");
}
