#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/utility/RasterUtility.h"
#include "vort/system/ResultCodes.h"
#include "vort/system/StringUtils.h"

TEST(RasterUtility, NamedResultCodesHaveTexts)
{
    for (uint32_t code : {RESULT_UNEXPECTED_ERROR, RESULT_INVALID_ARGUMENT, RESULT_NULL_ARGUMENT,
                          RESULT_CANCELLED, RESULT_FILE_NOT_FOUND, RESULT_EMPTY_WINDOW, RESULT_OUT_OF_MEMORY})
    {
        EXPECT_NE(RasterFindMessageText(static_cast<int32_t>(code)), nullptr) << code;
        EXPECT_FALSE(RasterGetMsg(static_cast<int32_t>(code)).empty());
        EXPECT_EQ(RasterGetErrorMsg(static_cast<int32_t>(code)), RasterGetMsg(static_cast<int32_t>(code)));
    }
}

TEST(RasterUtility, ControlTextsAreDistinctAndResumeIsStable)
{
    std::vector<std::u16string> texts;
    for (int id = 40506; id <= 40511; ++id)
    {
        ASSERT_NE(RasterFindMessageText(id), nullptr) << id;
        texts.push_back(RasterGetProgressMsg(id));
        EXPECT_FALSE(texts.back().empty());
    }
    for (size_t i = 0; i < texts.size(); ++i)
        for (size_t j = i + 1; j < texts.size(); ++j)
            EXPECT_FALSE(VORT::StringUtils::EqualsNoCase(texts[i], texts[j]));
    EXPECT_EQ(RasterGetProgressMsg(40507), RasterGetProgressMsg(40507));
}

TEST(RasterUtility, UnknownNumbersStillGiveAText)
{
    EXPECT_EQ(RasterFindMessageText(123456), nullptr);
    EXPECT_EQ(RasterGetMsg(123456), u"Unknown message (123456).");
}

TEST(RasterUtility, PercentTextTakesStepAndPercentage)
{
    std::u16string t = FormatResourceMessage(40701, 30, 35);
    EXPECT_NE(t.find(u"30"), std::u16string::npos);
    EXPECT_NE(t.find(u"35"), std::u16string::npos);
}
