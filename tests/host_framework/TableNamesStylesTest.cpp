// File names of table sets, styles as OGR style strings, numbers in character columns, and a
// write that the framework refuses part-way.
#include <filesystem>
#include <fstream>

#include "host/framework/AllType.h"
#include "host/framework/Cursors.h"
#include "host/framework/FrameworkSession.h"
#include "host/framework/Geometry.h"
#include "host/framework/Styles.h"
#include "host/framework/Tables.h"
#include "host_framework/TableTestSupport.h"
#include "vort/file/FilePath.h"
#include "vort/system/StringUtils.h"

using namespace Tarno;
namespace SU = VORT::StringUtils;

TEST(TableNames, DataPathReplacesTheExtensionOfTheFileNameOnly)
{
    struct Case
    {
        const char16_t* table;
        const char16_t* data;
    };
    // The whole last extension goes, whatever its length or case, and an upper-case .DAT takes its
    // place: "out.table" gives "out.DAT", not "out.DATle". A name without an extension gains one.
    // The dots in "d.v2" and "d.x" belong to folders and must survive, which means both slash and
    // backslash count as separators.
    const Case cases[] = {{u"/d/out.tab", u"/d/out.DAT"},
                          {u"/d/OUT.TAB", u"/d/OUT.DAT"},
                          {u"/d/Mixed.Tab", u"/d/Mixed.DAT"},
                          {u"/d/out.table", u"/d/out.DAT"},
                          {u"/d/out", u"/d/out.DAT"},
                          {u"/d.v2/out", u"/d.v2/out.DAT"},
                          {u"C:\\d.x\\Out.tab", u"C:\\d.x\\Out.DAT"}};
    for (const Case& c : cases)
        EXPECT_EQ(MakeTableDataPath(c.table), c.data) << SU::WideToUtf8(c.table);
}

TEST(TableNames, DeletingATableSetFindsItsFilesIgnoringCase)
{
    kxtest::ScratchFolder folder;
    // "settle.tab" begins with the same letters as the set, so it would vanish if files were
    // matched by prefix instead of by whole base name.
    for (const char* name : {"Set.TAB", "set.Dat", "SET.map", "set.ID", "set.ind", "other.tab", "settle.tab"})
        std::ofstream(folder / name) << "x";
    EXPECT_TRUE(DeleteTableFiles(SU::Utf8ToWide(folder / "set.tab")));
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
        left.push_back(entry.path().filename().string());
    // Directory iteration has no specified order, so the names are sorted before the comparison.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"other.tab", "settle.tab"}));
    // The result carries the spelling found on disk, not the one asked for, and is an empty path
    // when nothing matches.
    EXPECT_EQ(VORT::File::FindFileIgnoringCase(SU::Utf8ToWide(folder / "OTHER.TAB")),
              SU::Utf8ToWide(folder / "other.tab"));
    EXPECT_TRUE(VORT::File::FindFileIgnoringCase(SU::Utf8ToWide(folder / "missing.tab")).empty());
}

TEST(TableNames, CharsetCodesAndLetters)
{
    for (KXCHARSET code : {0, 10, 12, 57, 58})
        EXPECT_EQ(Str2CS(CS2Str(code).c_str()), code);
    EXPECT_EQ(Str2CS(nullptr), 0);
    EXPECT_EQ(CharsetEncoding(10), "CP1252");
    EXPECT_TRUE(kxIsAlpha(u'a'));
    EXPECT_TRUE(kxIsAlpha(u'Ä'));
    EXPECT_TRUE(kxIsAlpha(u'Ω'));
    EXPECT_FALSE(kxIsAlpha(u'1'));
    EXPECT_FALSE(kxIsAlpha(u' '));
    // The multiplication sign lies between Ö and Ø in Unicode, so a plain range test over the
    // accented Latin letters would wrongly accept it.
    EXPECT_FALSE(kxIsAlpha(u'×'));
    EXPECT_TRUE(kxIsAlphaNum(u'7'));
    EXPECT_FALSE(kxIsAlphaNum(u'-'));
}

TEST(TableNames, NumbersForCharacterColumnsFitTheColumn)
{
    EXPECT_EQ(FormatNumberForWidth(12.5, 20, true), u"12.500000");
    // Written out in fixed form this number needs 301 digits before the point, so the exponent
    // form has to take over.
    EXPECT_EQ(FormatNumberForWidth(1e300, 20, true), u"1e+300");
    // Decimals are cut to fit: sign, nine digits, point and one decimal make exactly 12
    // characters.
    EXPECT_EQ(FormatNumberForWidth(-123456789.123456789, 12, true), u"-123456789.1");
    EXPECT_EQ(FormatNumberForWidth(0.1, 20, false), u"0.1");
    // The last two values overrun 20 characters if written naively: the full exponent form of the
    // second takes 24, and the third with six decimals takes 25.
    for (double v : {1e300, -1.2345678901234567e-200, 123456789012345678.0})
        EXPECT_LE(FormatNumberForWidth(v, 20, true).size(), 20u);
}

TEST(Styles, SymbolPenAndBrushSurviveTheOgrStyleString)
{
    StyleInit();
    cSymbol* symbol = cSymbol::Create(0);
    symbol->SetColor(cColor::FromBGR(0x00332211)); // red 0x11, green 0x22, blue 0x33
    symbol->SetShape(34);
    symbol->SetSize(8);
    // The style is released separately from the symbol it was created from, and the style parsed
    // back is a third object with its own release. All of them go before StyleUnInit.
    cAllStyle* style = cAllStyle::Create(*symbol);
    cAllStyle* back = cAllStyle::FromOgrStyleString(style->ToOgrStyleString());
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->GetKind(), cAllStyle::Symbol);
    EXPECT_EQ(back->GetSymbol()->GetShape(), 34);
    EXPECT_EQ(back->GetSymbol()->GetSize(), 8);
    EXPECT_EQ(back->GetSymbol()->GetColor().ToBGR(), 0x00332211u);
    back->Release();
    style->Release();
    symbol->Release();

    cAllStyle* pen = cAllStyle::Create(cPen(3, 2, cColor(0xFFAABBCC)));
    back = cAllStyle::FromOgrStyleString(pen->ToOgrStyleString());
    ASSERT_EQ(back->GetKind(), cAllStyle::Pen);
    EXPECT_EQ(back->GetPen()->GetWidth(), 3);
    EXPECT_EQ(back->GetPen()->GetPattern(), 2);
    // The mask drops the top byte, so only red, green and blue have to survive the round trip.
    EXPECT_EQ(back->GetPen()->GetColor().argb & 0xFFFFFF, 0xAABBCCu);
    back->Release();
    pen->Release();

    cAreaStyle* area = cAreaStyle::Create();
    area->SetForeColor(cColor(0xFF102030));
    area->SetBackColor(cColor(0xFF405060));
    cAllStyle* fill = cAllStyle::Create(*area);
    back = cAllStyle::FromOgrStyleString(fill->ToOgrStyleString());
    ASSERT_EQ(back->GetKind(), cAllStyle::Area);
    EXPECT_EQ(back->GetAreaStyle()->GetBrush().argb & 0xFFFFFF, 0x102030u);
    EXPECT_EQ(back->GetAreaStyle()->GetBackColor().argb & 0xFFFFFF, 0x405060u);
    // No pattern was set on the area above, so 2 is what an untouched area style yields after the
    // round trip.
    EXPECT_EQ(back->GetAreaStyle()->GetPattern(), 2);
    back->Release();
    fill->Release();
    area->Release();
    EXPECT_EQ(cAllStyle::FromOgrStyleString(""), nullptr);
    StyleUnInit();
}

TEST(Geometry, ShapesBecomeRegionsAndPolylinesGrow)
{
    LongRect rect;
    SetRect(rect, 0, 0, 10, 4);
    for (int kind : {GeoObject::Rect, GeoObject::RoundRect, GeoObject::Ellipse})
    {
        GeoObject* shape = GeoObject::Create(kind, rect, 1, 1);
        EXPECT_FALSE(shape->HasNodes());
        GeoObject* region = GeoObject::Create(*shape, true, 30);
        ASSERT_NE(region, nullptr);
        EXPECT_EQ(region->GetType(), GeoObject::Region);
        EXPECT_TRUE(region->HasNodes());
        LongRect b = region->GetBounds();
        // The outline must still reach the edges of the source rectangle. For the ellipse this
        // holds only if the region has points at the extremes, x = 0, x = 10 and y = 4.
        EXPECT_NEAR(b.x1, 0, 1e-9);
        EXPECT_NEAR(b.x2, 10, 1e-9);
        EXPECT_NEAR(b.y2, 4, 1e-9);
        GeoObject::Destroy(region);
        GeoObject::Destroy(shape);
    }
    GeoObject* polyline = GeoObject::Create(GeoObject::Polyline);
    LongPoint a{1, 2}, b{3, 4};
    EXPECT_TRUE(polyline->InsertPoints(0, 0, &a, 1, false, nullptr, 0));
    EXPECT_TRUE(polyline->InsertPoints(0, 1, &b, 1, true, nullptr, 0));
    // Index 5 does not exist in this polyline, so the call is refused and the count below stays at
    // 2.
    EXPECT_FALSE(polyline->InsertPoints(5, 0, &b, 1, true, nullptr, 0));
    EXPECT_EQ(polyline->GetPointCount(0), 2);
    EXPECT_DOUBLE_EQ(polyline->GetLineEnd().y, 4);
    GeoObject::Destroy(polyline);
}

TEST(TableWrite, ARefusedRowOrCloseFailsTheWriteAndLeavesNothingOpen)
{
    kxtest::ScratchFolder folder;
    // Taken once before the loop, so an object left behind by any pass shows up in the comparison
    // at its end.
    uint32_t before = InstanceData::GetLiveObjectCount();
    for (SessionStep step : {SessionStep::InsertRow, SessionStep::CloseTable, SessionStep::CreateWriteCursor})
    {
        StyleInit();
        KXChangeManager* manager = KXChangeManager::Create();
        KXDataAccessEngine* engine = nullptr;
        ASSERT_TRUE(KXDataAccessEngine::MDAInitializeEngine(&engine, manager));
        std::u16string path = SU::Utf8ToWide(folder / "t.tab");
        KXTableMetadata metadata(u"NATIVE", path, nullptr, nullptr);
        metadata.addColumn(KXColumnInfo(0, u"Obj", ColumnObject, 0, nullptr, u"", false));
        metadata.addColumn(KXColumnInfo(1, u"N", ColumnInteger, 0, nullptr, u"", false));
        ASSERT_TRUE(metadata.updateMetadata());
        KXTable* table = nullptr;
        ASSERT_TRUE(engine->CreateTable(path, metadata, &table));
        std::vector<AllType*> holders = {CreateAllType(), CreateAllType()};
        // The fault is armed only after the table exists, so the setup above runs undisturbed and
        // the refusal lands in the write itself.
        FailSessionStepForTesting(step, 1);
        KXWriteCursor* cursor = nullptr;
        bool ok = table->CreateWriteCursor(&cursor, 7, &holders, nullptr);
        // The cursor stays null when its creation is the refused step; ok then already holds the
        // failure.
        if (cursor)
        {
            holders[1]->SetInt(1);
            // The call stands left of && so that it runs even if ok is already false. Swapping the
            // operands would skip the insert.
            ok = cursor->InsertRow(0, true) && ok;
            // Text is refused by an integer column.
            holders[1]->SetString(u"x", 1, 0);
            EXPECT_FALSE(cursor->InsertRow(0, true));
        }
        // The cursor was given the address of the holders, so it goes first. Deleting it is
        // harmless when it is null.
        delete cursor;
        for (AllType* holder : holders)
            delete holder;
        // Close also stands first, so the table is closed after an earlier failure too. One false
        // from creation, insert or close is enough to make the whole write count as failed.
        ok = table->Close() && ok;
        EXPECT_FALSE(ok) << static_cast<int>(step);
        // Faults are cleared so that one armed in this pass cannot reach the next.
        ClearSessionFaults();
        KXDataAccessEngine::MDADeInitializeEngine(&engine);
        delete manager;
        StyleUnInit();
        EXPECT_EQ(InstanceData::GetLiveObjectCount(), before);
    }
}
