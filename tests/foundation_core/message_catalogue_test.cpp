/*
 * Pins the built-in message catalogue to exact content, from the table sizes down to single
 * characters. One test walks the language tables that GetMessageCatalogue returns, the other looks
 * up entries by language and code through FindCatalogueEntry, which gives null for a pair it does
 * not hold.
 */
#include <gtest/gtest.h>

#include <set>

#include "vort/system/MessageCatalogue.h"

using namespace VORT::System;

TEST(MessageCatalogue, LanguagesAndEntries)
{
    const auto& cat = GetMessageCatalogue();
    ASSERT_EQ(cat.size(), 2u);
    EXPECT_EQ(cat[0].language, 9);
    EXPECT_EQ(cat[0].subCode, 3);
    EXPECT_EQ(cat[1].language, 12);
    ASSERT_EQ(cat[0].entries.size(), 129u);
    std::set<int32_t> codes;
    for (const auto& e : cat[0].entries)
        codes.insert(e.code);
    EXPECT_EQ(codes.size(), 129u);
    // Codes 0 to 129 are 130 values, so 129 distinct entries leave one gap, at 95.
    EXPECT_EQ(codes.count(95), 0u);
    EXPECT_EQ(*codes.begin(), 0);
    EXPECT_EQ(*codes.rbegin(), 129);
    std::set<int32_t> french;
    for (const auto& e : cat[1].entries)
        french.insert(e.code);
    EXPECT_EQ(french, (std::set<int32_t>{0, 4, 6, 8, 9}));
}

TEST(MessageCatalogue, TextsAndKeysAsWritten)
{
    const MessageEntry* e59 = FindCatalogueEntry(9, 59);
    ASSERT_NE(e59, nullptr);
    // The trailing tab is part of the key: 18 characters and the tab make 19.
    EXPECT_EQ(e59->key, "XCFS_ZERO_FILESIZE\t");
    EXPECT_EQ(e59->key.size(), 19u);
    EXPECT_TRUE(FindCatalogueEntry(9, 5)->text.empty());
    EXPECT_EQ(FindCatalogueEntry(9, 96)->text, u"Supplied endian mode is not supported by this driver");
    EXPECT_EQ(FindCatalogueEntry(12, 0)->text, u"L' op\u00e9ration a r\u00e9ussi.");
    EXPECT_EQ(FindCatalogueEntry(9, 9)->text, u"An unexpected failure occurred: \"%1!%s!\".");
    EXPECT_EQ(FindCatalogueEntry(9, 4)->key, "VORT_FALIURE");
    EXPECT_EQ(FindCatalogueEntry(9, 43)->text, u"Reading file: %s.");
    EXPECT_EQ(FindCatalogueEntry(9, 95), nullptr);
    EXPECT_EQ(FindCatalogueEntry(12, 1), nullptr);
}
