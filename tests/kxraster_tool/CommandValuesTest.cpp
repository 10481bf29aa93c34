// What the commands hand their product entries, value by value (against the recording host):
// readable values pass as they are for the operation to judge, unreadable ones are refused with
// 20001 and a message naming the option, repeatable options keep their command-line order, the
// shared field and band options select as documented, and coordinate systems arrive as clauses.
#include <gtest/gtest.h>

#include <ogr_spatialref.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "coordsys/CoordSysDef.h"
#include "tests/kxraster_tool/RecordingProducts.h"
#include "tools/kxraster/CommandTable.h"
#include "vort/system/ResultCodes.h"

using namespace KXRasterTool;
using KXToolTest::Call;
using KXToolTest::Outcome;
using KXToolTest::RecordingContext;
using KXToolTest::RunLine;

namespace
{

// A full positional line for viewshed that parses without options. The cases append options to it,
// so a difference in the outcome comes from the appended option alone.
const std::vector<std::string> kViewshed = {"dem.tif", "vs.tif", "GTiff", "1", "2", "100", "2"};

// Takes the line by value, so a shared base such as kViewshed stays unchanged between cases. The
// extra words go to the end, after the positional arguments, in the order given.
std::vector<std::string> With(std::vector<std::string> args, std::initializer_list<std::string> more)
{
    args.insert(args.end(), more);
    return args;
}

// Captures a command's help as text by letting PrintCommandHelp write to a memory stream. The
// result of FindCommand is dereferenced unchecked, so the name has to be one in the command table.
std::string HelpOf(const char* name)
{
    char* text = nullptr;
    size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    PrintCommandHelp(out, *FindCommand(name));
    // open_memstream brings the pointer and the size up to date only on a flush or a close, so the
    // stream must be closed before either is read.
    std::fclose(out);
    std::string help(text, size);
    // The stream's buffer is malloc'd and belongs to the caller. It is freed only after its
    // content has been copied into the string.
    std::free(text);
    return help;
}

// Produces the WKT of a catalogue system from GDAL, independently of the tool's own EPSG lookup. A
// failed import records a test failure but does not stop the test. A null export becomes an empty
// string, which the caller must check.
std::string Wkt(int epsg)
{
    OGRSpatialReference srs;
    EXPECT_EQ(srs.importFromEPSG(epsg), OGRERR_NONE);
    char* wkt = nullptr;
    // GDAL option lists end with a null pointer. WKT1 is asked for explicitly so that the text
    // does not depend on the library's default format.
    const char* options[] = {"FORMAT=WKT1", nullptr};
    srs.exportToWkt(&wkt, options);
    std::string text = wkt ? wkt : "";
    // exportToWkt hands over a buffer the caller must release with CPLFree, which accepts null.
    CPLFree(wkt);
    return text;
}

// Takes off the single quotes the recording host puts around text values: 'abc' in quotes becomes
// abc. The first character decides. The length test comes first because size() - 2 would wrap
// around on a shorter string.
std::string Unquoted(const std::string& text)
{
    return text.size() >= 2 && text.front() == '\'' ? text.substr(1, text.size() - 2) : text;
}

} // namespace

// A value the parser can read goes to the operation as it is, which answers with its own code:
// a smoothing mode, a curvature mode, an empty statistics list, a cell-size rule, a method
// number.
TEST(KXRasterCommandValues, ReadableValuesReachTheOperationAsTheyAre)
{
    // Numbers and names can share an option: --curvature=4 passes 4, while the name 4/3 passes 2.
    // Statistics arrive as 15 flags, so mean,cells sets the 3rd and the 14th, an empty list sets
    // none, and leaving the option out sets all 15. For the filter, 0x3 is a window 0 wide and 3
    // high, but --close-flags=0x180 is hexadecimal: 256 + 128 = 384.
    const struct
    {
        const char* command;
        std::vector<std::string> args;
        // The recorded name of the value: a plain parameter of the entry, or a record and its
        // member joined by a dot.
        const char* parameter;
        // Compared as text, just as the recording host writes it. List elements each follow a bar,
        // hence |0.125 for a single constant, and flag words are in decimal.
        const char* expected;
    } cases[] = {
        {"viewshed", With(kViewshed, {"--smooth=3", "--smooth-mode=3"}), "outputRecord.smoothingMode", "3"},
        {"viewshed", With(kViewshed, {"--smooth-mode=two"}), "outputRecord.smoothingMode", "1"},
        {"viewshed", With(kViewshed, {"--curvature=4"}), "outputRecord.curvatureMode", "4"},
        {"viewshed", With(kViewshed, {"--curvature=4/3"}), "outputRecord.curvatureMode", "2"},
        {"viewshed", With(kViewshed, {"--units=ft"}), "outputRecord.parameterUnitCode", "3"},
        {"viewshed", With(kViewshed, {"--smooth=4"}), "outputRecord.smoothingWindow", "4"},
        {"polygoninspection", {"r.tab", "o.tab", "a.tif", "--statistics="}, "statistics", "000000000000000"},
        {"polygoninspection",
         {"r.tab", "o.tab", "a.tif", "--statistics=mean,cells"},
         "statistics",
         "001000000000010"},
        {"polygoninspection", {"r.tab", "o.tab", "a.tif"}, "statistics", "111111111111111"},
        {"merge", {"o.tif", "GTiff", "a.tif", "--cell-size-rule=5"}, "cellSizeRule", "5"},
        {"merge", {"o.tif", "GTiff", "a.tif", "--method=max"}, "method", "2"},
        {"merge", {"o.tif", "GTiff", "a.tif", "--method=-4"}, "method", "-4"},
        {"resample", {"a.tif", "o.tif", "GTiff", "30", "30", "9"}, "method", "9"},
        {"surface", {"a.tif", "o.tif", "GTiff", "7"}, "type", "7"},
        {"surface",
         {"a.tif", "o.tif", "GTiff", "slope", "--curvature=9"},
         "surfaceOptions.curvatureKind",
         "9"},
        {"lineofsight",
         {"d.tif", "1", "2", "3", "4", "5", "6", "--curvature=5"},
         "parameters.curvatureMode",
         "5"},
        {"volume", {"d.tif", "--second=e.tif", "--side=both"}, "params.side", "2"},
        {"volume", {"d.tif", "--side=below"}, "params.side", "0"},
        {"volume", {"d.tif", "--side=7"}, "params.side", "7"},
        {"regionfilter", {"a.tif", "o.tif", "GTiff", "-5"}, "parameter", "-5"},
        {"filter", {"a.tif", "o.tif", "GTiff", "mean", "0x3"}, "width", "0"},
        {"classify", {"a.tif", "o.tif", "GTiff", "--mode=7"}, "mode", "7"},
        {"classify", {"a.tif", "o.tif", "GTiff", "--band=all"}, "band", "-1"},
        {"classify", {"a.tif", "o.tif", "GTiff", "--band=2:3"}, "band", "2"},
        {"clip",
         {"a.tif", "o.tif", "GTiff", "0", "0", "1", "1", "--compute-statistics"},
         "options.closeFlags",
         "66"},
        {"clip",
         {"a.tif", "o.tif", "GTiff", "0", "0", "1", "1", "--overviews=6"},
         "options.closeFlags",
         "104"},
        {"clip",
         {"a.tif", "o.tif", "GTiff", "0", "0", "1", "1", "--close-flags=0x180"},
         "options.closeFlags",
         "384"},
        {"clip",
         {"a.tif", "o.tif", "GTiff", "0", "0", "1", "1", "--compression=zstd"},
         "options.compression.compressionCodec",
         "3"},
        {"clip",
         {"a.tif", "o.tif", "GTiff", "0", "0", "1", "1", "--compression=12"},
         "options.compression.compressionCodec",
         "12"},
        {"calc", {"o.tif", "GTiff", "a", "a=a.tif", "--window=1,2,3,4"}, "extent.x2", "3"},
        {"calc", {"o.tif", "GTiff", "a", "a=a.tif", "--data-type=Real32"}, "dataType", "51"},
        {"calc", {"o.tif", "GTiff", "a", "a=a.tif", "--data-type=Float64"}, "dataType", "52"},
        {"calc", {"o.tif", "GTiff", "a", "a=a.tif", "--skip-nulls"}, "nullMode", "false"},
        {"calc", {"o.tif", "GTiff", "a", "a=a.tif", "--const", "k=0.125"}, "constantValues", "|0.125"},
        {"exportgrid", {"a.tif", "o.txt", "--rows=-2,7"}, "firstRow", "-2"},
        {"exportgrid", {"a.tif", "o.txt", "--delimiter=tab"}, "delimiter", "\t"},
    };
    for (const auto& c : cases)
    {
        const Outcome o = RunLine(c.command, c.args);
        // The errors are printed with a mismatch because a line that was refused by the parser
        // also shows up here, and its message tells the two apart.
        EXPECT_EQ(o[c.parameter], c.expected) << c.command << " " << c.parameter << "\n" << o.errors;
        // Result 0 for numbers that no name stands for in the cases, such as --side=7, shows that
        // the command adds no range check of its own before the entry.
        EXPECT_EQ(o.result, 0u) << c.command << " " << c.parameter;
    }
}

// A value the parser cannot read is refused with 20001 before any product runs, and the
// message names the option (or argument) and the value.
TEST(KXRasterCommandValues, UnreadableValuesAreRefusedWithTheirName)
{
    // Several reasons for refusal are covered. 1,5 uses a decimal comma, 1e999 overflows a double
    // and 99999999999 a 32-bit integer. Indexes count from 1, so --reference=0 and --band=1:0
    // fail. A 2x2 kernel needs four weights and gets three, and three coordinates make no pairs.
    // Options that exclude each other are refused here too, such as --plane with --second.
    const struct
    {
        const char* command;
        std::vector<std::string> args;
        // Text the message must contain: the option, the name of a positional argument such as x
        // or radius, or the offending piece itself, such as nonsense out of mean,nonsense.
        const char* named;
    } cases[] = {
        {"viewshed", With(kViewshed, {"--smooth-mode=sharp"}), "--smooth-mode"},
        {"viewshed", With(kViewshed, {"--target-height=1,5"}), "--target-height"},
        {"viewshed", With(kViewshed, {"--curvature=4.5"}), "--curvature"},
        {"viewshed", {"dem.tif", "vs.tif", "GTiff", "1e999", "2", "100", "2"}, "x"},
        {"viewshed", With(kViewshed, {"--overviews=8"}), "--overviews"},
        {"viewshed", With(kViewshed, {"--smooth=99999999999"}), "--smooth"},
        {"polygoninspection", {"r.tab", "o.tab", "a.tif", "--statistics=mean,nonsense"}, "nonsense"},
        {"polygoninspection", {"r.tab", "o.tab", "a.tif", "--statistics=mean,"}, "--statistics"},
        {"clip", {"a.tif", "o.tif", "GTiff", "0", "0", "1", "1", "--compression=zip"}, "--compression"},
        {"merge", {"o.tif", "GTiff", "a.tif", "--reference=0"}, "--reference"},
        {"merge", {"o.tif", "GTiff", "a.tif", "b.tif", "--offsets=1"}, "--offsets"},
        {"lineofsight", {"d.tif", "1", "2", "3", "4", "5", "6", "--band=1:0"}, "--band"},
        {"valuebreaks", {"d.tif", "20000000"}, "count"},
        {"calc", {"o.tif", "GTiff", "a", "a=a.tif", "--data-type=Float33"}, "Float33"},
        {"calc", {"o.tif", "GTiff", "a", "a=a.tif", "--const=k=1,5"}, "k=1,5"},
        {"calc", {"o.tif", "GTiff", "a", "a=a.tif", "--decimal-separator=::"}, "--decimal-separator"},
        {"reclassify", {"a.tif", "o.tif", "GTiff", "--entry=1:x=ten"}, "--entry"},
        {"classify", {"a.tif", "o.tif", "GTiff", "--range=0:1"}, "--range"},
        {"filter", {"a.tif", "o.tif", "GTiff", "kernel", "2x2", "1", "2", "3"}, "kernel"},
        {"xsection", {"d.tif", "0", "0", "10"}, "pairs"},
        {"exportgrid", {"a.tif", "o.txt", "--rows=1.5,3"}, "--rows"},
        {"exportgrid", {"a.tif", "o.txt", "--extent=1,2,3,4"}, "--extent"},
        {"exportgrid", {"a.tif", "o.txt", "--v2", "--level=1"}, "--level"},
        {"exportgrid", {"a.tif", "o.txt", "--bands=2", "--all-fields"}, "--all-fields"},
        {"volume", {"d.tif", "--compression=lzw"}, "--compression"},
        {"volume", {"d.tif", "--plane=1", "--second=e.tif"}, "--plane"},
        {"pointinspection", {"p.tab", "o.tab", "a.tif", "--filter=1", "--band=2"}, "--filter"},
        {"viewshedtable", {"dem.tif", "vs.tif", "GTiff", "obs.tab", "col:x", "2"}, "radius"},
    };
    for (const auto& c : cases)
    {
        const Outcome o = RunLine(c.command, c.args);
        EXPECT_TRUE(o.Refused()) << c.command << " " << c.named;
        // The message also has to say which command refused, in the form "kxraster viewshed:".
        EXPECT_NE(o.errors.find(std::string("kxraster ") + c.command + ":"), std::string::npos) << o.errors;
        EXPECT_NE(o.errors.find(c.named), std::string::npos) << c.named << ": " << o.errors;
    }
    // Misspelt options and missing values are usage errors, not values.
    EXPECT_EQ(RunLine("viewshed", With(kViewshed, {"--smoth=3"})).parsed, ParseOutcome::UsageError);
    // --smooth stands last on the line, so no following word can be taken as its value. An option
    // may take its value from the next word, as --exclude 3 does in the reclassify test.
    EXPECT_EQ(RunLine("viewshed", With(kViewshed, {"--smooth"})).parsed, ParseOutcome::UsageError);
    EXPECT_EQ(RunLine("viewshed", With(kViewshed, {"--clip=1"})).parsed, ParseOutcome::UsageError);
}

// --entry and --exclude reach the operation in command-line order, so that "excluded, then
// included" can be written for one source value; labels and colours land in their members.
TEST(KXRasterCommandValues, ReclassifyEntriesKeepTheirOrderAndMembers)
{
    const std::vector<std::string> base = {"in.tif", "out.tif", "GTiff"};
    // Mixes both ways of giving a value. In --entry=4=6 the first equals sign ends the option's
    // name and the second parts source value 4 from new value 6.
    const Outcome excludedFirst =
        RunLine("reclassify", With(base, {"--exclude", "3", "--entry", "3=5", "--entry=4=6"}));
    // The host writes one member across all entries, a bar before each element, so |3|3|4 is three
    // entries. Source value 3 appears twice: duplicates are passed on, not merged.
    EXPECT_EQ(excludedFirst["entries.sourceValue"], "|3|3|4");
    EXPECT_EQ(excludedFirst["entries.excluded"], "|1|0|0");
    EXPECT_EQ(excludedFirst["entries.newValue"], "|0|5|6");
    // The same two instructions the other way round. Only the order of the flags tells the
    // operation which came last, so sorting or grouping by option would lose the meaning.
    const Outcome includedFirst = RunLine("reclassify", With(base, {"--entry=3=5", "--exclude=3"}));
    EXPECT_EQ(includedFirst["entries.excluded"], "|0|1");

    // The full form of an entry is source:label=new:colour:label, with the colour as six
    // hexadecimal digits. The three entries cover the full form, a labelled exclusion and bare
    // numbers.
    const Outcome labelled = RunLine(
        "reclassify", With(base, {"--entry=1:Forest=10:ff8000:Low", "--exclude=7:Water", "--entry=2=20"}));
    // An entry without a label gets its value as text, so the bare 2 is labelled '2'.
    EXPECT_EQ(labelled["entries.sourceLabel"], "|'Forest'|'Water'|'2'");
    // An excluded entry has no new value to name. Its new label is its source value as text, '7',
    // and not its source label.
    EXPECT_EQ(labelled["entries.newLabel"], "|'Low'|'7'|'20'");
    EXPECT_EQ(labelled["entries.sourceValue"], "|1|7|2");
    EXPECT_EQ(labelled["entries.red"], "|255|0|0");
    EXPECT_EQ(labelled["entries.green"], "|128|0|0");
    EXPECT_EQ(labelled["entries.blue"], "|0|0|0");
    // The packed colour has red in the lowest byte: ff8000 gives 255 + 128 * 256 + 0 * 65536 =
    // 33023. Entries without a colour stay 0.
    EXPECT_EQ(labelled["entries.colour"], "|33023|0|0");
    // An empty label is the operation's to refuse.
    EXPECT_EQ(RunLine("reclassify", With(base, {"--entry=1=2::"}))["entries.newLabel"], "|''");
}

// The shared field and band options: each command's own selection without them, a band list,
// a band of a named field, a field alone, every field; contradictions are refused.
TEST(KXRasterCommandValues, FieldAndBandOptionsSelect)
{
    // Fields and bands count from 1 on the command line and from 0 in the records: --band=2:3 is
    // field 2, band 3, and arrives as field 1, band 2. A band without a field belongs to the first
    // field.
    const struct
    {
        const char* command;
        std::vector<std::string> args;
        // Where the command keeps its selection. exportgrid fills filter, but options.fieldBands
        // once --v2 selects its other entry.
        const char* prefix;
        // In these cases 0 is one band of a field, 1 several bands of one field, 2 a whole field
        // and 3 every field. The default differs by command: exportgrid starts from 2,
        // pointinspection from 0 and viewshed from 3.
        const char* mode;
        const char* field;
        // Empty when the mode takes whole fields. Repeated filters are joined by a bar, so a lone
        // bar means two filters that both have an empty band list.
        const char* bands;
    } cases[] = {
        {"exportgrid", {"a.tif", "o.txt"}, "filter", "2", "0", ""},
        {"exportgrid", {"a.tif", "o.txt", "--bands=2,3"}, "filter", "1", "0", "1,2"},
        {"exportgrid", {"a.tif", "o.txt", "--band=2:3"}, "filter", "0", "1", "2"},
        {"exportgrid", {"a.tif", "o.txt", "--field=2"}, "filter", "2", "1", ""},
        {"exportgrid", {"a.tif", "o.txt", "--all-fields"}, "filter", "3", "0", ""},
        {"exportgrid", {"a.tif", "o.txt", "--v2", "--bands=4"}, "options.fieldBands", "0", "0", "3"},
        {"pointinspection", {"p.tab", "o.tab", "a.tif"}, "filters", "0", "0", "0"},
        {"pointinspection", {"p.tab", "o.tab", "a.tif", "--band=2", "--band=3"}, "filters", "1", "0", "1,2"},
        {"pointinspection",
         {"p.tab", "o.tab", "a.tif", "--filter=2:all", "--filter=all"},
         "filters",
         "2|3",
         "1|0",
         "|"},
        {"pointinspection", {"p.tab", "o.tab", "a.tif", "--filter=1,3"}, "filters", "1", "0", "0,2"},
        {"viewshed", kViewshed, "options.fieldBands", "3", "0", ""},
        {"viewshed", With(kViewshed, {"--band=2:1"}), "options.fieldBands", "0", "1", "0"},
        {"xsection", {"d.tif", "0", "0", "1", "1", "--all-bands"}, "filter", "2", "0", ""},
        {"resample",
         {"a.tif", "o.tif", "GTiff", "1", "1", "nearest", "--field=3"},
         "options.fieldBands",
         "2",
         "2",
         ""},
    };
    for (const auto& c : cases)
    {
        const Outcome o = RunLine(c.command, c.args);
        const std::string p = c.prefix;
        EXPECT_EQ(o[p + ".mode"], c.mode) << c.command << " " << o.errors;
        EXPECT_EQ(o[p + ".fieldIndex"], c.field) << c.command;
        EXPECT_EQ(o[p + ".bands"], c.bands) << c.command;
    }
    // One selection holds one field, so bands of fields 2 and 3 cannot be combined, nor can
    // --field=1 go with a band of field 2. Every field at once contradicts a named field or a band
    // list.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"a.tif", "o.txt", "--band=2:1", "--band=3:1"},
          {"a.tif", "o.txt", "--field=1", "--band=2:1"},
          {"a.tif", "o.txt", "--field=2", "--all-fields"},
          {"a.tif", "o.txt", "--v2", "--bands=1", "--all-fields"}})
        EXPECT_TRUE(RunLine("exportgrid", args).Refused());
    EXPECT_TRUE(RunLine("xsection", {"d.tif", "0", "0", "1", "1", "--all-bands", "--band=2"}).Refused());
}

// A coordinate system as a CoordSys clause (passed on as it is), EPSG:n from the catalogue, or
// WKT as text or @FILE, all reach the operation as a clause of the same system; one this
// system does not know is refused with a message that says so.
TEST(KXRasterCommandValues, CoordinateSystemsArriveAsClauses)
{
    // The process id in the name keeps test processes that run at the same time from sharing, or
    // deleting, each other's files.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("kxcrs_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const std::string wktFile = (folder / "utm32.prj").string();
    const std::string wkt = Wkt(32632);
    // An empty text would turn the WKT cases below into tests of an empty argument, so the test
    // stops here.
    ASSERT_FALSE(wkt.empty());
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // command reads it. The newline checks that a trailing line end in the file does no harm.
    std::ofstream(wktFile) << wkt << "\n";
    // A regular file one byte past the longest coordinate system file.
    const std::string longFile = (folder / "long.prj").string();
    // 2^20 + 1 = 1048577 bytes, so the limit being tested is 1 MiB.
    std::ofstream(longFile) << std::string((size_t(1) << 20) + 1, ' ');

    const std::vector<std::string> head = {"in.tif", "out.tif", "GTiff"};
    // Runs reproject with the given text as destination and returns the whole outcome together
    // with the clause that reached the entry. The refusal cases below use the first, the others
    // the second.
    const auto destination = [&](const std::string& given)
    {
        const Outcome o = RunLine("reproject", With(head, {given, "30", "30", "nearest"}));
        return std::make_pair(o, Unquoted(o["destinationCoordSys"]));
    };
    // EPSG:32632 is UTM zone 32 north on WGS 84. Its central meridian, 6 * 32 - 183 = 9, is the
    // fourth number.
    const std::string expected = "CoordSys Earth Projection 8, 104, 7, 9, 0, 0.9996, 500000, 0";
    EXPECT_EQ(destination("EPSG:32632").second, expected);
    // The EPSG prefix is read without regard to case.
    EXPECT_EQ(destination("epsg:32632").second, expected);
    // Clauses derived from WKT are compared by the system they describe, because their text need
    // not match the catalogue's clause character for character.
    for (const std::string& given : {wkt, "@" + wktFile})
    {
        const std::string clause = destination(given).second;
        EXPECT_TRUE(AreCoordSysClausesEquivalent(clause, expected)) << clause;
        // rfind with position 0 tests for a prefix. The equivalence check alone does not show that
        // the complete clause form was passed.
        EXPECT_EQ(clause.rfind("CoordSys Earth Projection ", 0), 0u) << clause;
    }
    // A clause or a bare parameter list is the operation's to judge.
    EXPECT_EQ(destination("CoordSys Earth Projection 1, 104").second, "CoordSys Earth Projection 1, 104");
    // A bare parameter list is not given the missing CoordSys words on the way.
    EXPECT_EQ(destination("8, 104, 7, 9, 0, 0.9996, 500000, 0").second, "8, 104, 7, 9, 0, 0.9996, 500000, 0");
    EXPECT_EQ(destination(" CoordSys Earth Projection 1, 104\n").second,
              " CoordSys Earth Projection 1, 104\n");
    // Blank text counts as given and is passed on untrimmed, like the spaces and the line end
    // around the clause before it.
    EXPECT_EQ(destination("   ").second, "   ");
    // The other coordinate-system parameters read the same forms.
    EXPECT_EQ(Unquoted(RunLine("vectortogrid", {"r.tab", "o.tif", "GTiff", "10", "10", "presence",
                                                "--coordsys=EPSG:4326"})["coordSys"]),
              "CoordSys Earth Projection 1, 104");
    EXPECT_EQ(
        Unquoted(RunLine("suggestrange", {"in.tif", "EPSG:4326", "--source=EPSG:32632"})["sourceCoordSys"]),
        expected);

    const struct
    {
        std::string given;
        // A part of the expected message. The folder is listed twice because its one message must
        // contain both parts: that the file cannot be read, and why. /dev/zero never ends, so it
        // has to be refused for its kind and not by reading up to the length limit.
        const char* said;
    } unknown[] = {
        {"EPSG:999999", "EPSG:999999 is not a coordinate system of the catalogue"},
        {"EPSG:abc", "is not EPSG: and a code"},
        {"LOCAL_CS[\"somewhere\",UNIT[\"metre\",1]]", "describes no coordinate system this system knows"},
        {"@" + (folder / "missing.prj").string(), "cannot read the file"},
        {"@/dev/zero", "'/dev/zero': it is not a regular file"},
        {"@" + longFile, "is too long for a coordinate system file"},
        {"@" + folder.string(), "cannot read the file"},
        {"@" + folder.string(), "it is not a regular file"},
        {"UTM 32", "is no coordinate system"},
    };
    for (const auto& u : unknown)
    {
        const Outcome o = destination(u.given).first;
        // BadValue, not UsageError: the line itself is well formed and only the value is refused.
        EXPECT_EQ(o.parsed, ParseOutcome::BadValue) << u.given;
        EXPECT_NE(o.errors.find(u.said), std::string::npos) << u.given << ": " << o.errors;
    }
    std::filesystem::remove_all(folder);
}

// What the help says matches what the commands do: --count only where the observers are a
// table, and exporttab leaves out a cell only when none of its exported bands has a value.
TEST(KXRasterCommandValues, HelpSaysWhatTheCommandsDo)
{
    // viewshed takes its observer as coordinates on the command line, so there are no table rows
    // to count.
    EXPECT_EQ(HelpOf("viewshed").find("--count"), std::string::npos) << HelpOf("viewshed");
    EXPECT_NE(HelpOf("viewshedtable").find("--count"), std::string::npos);
    const std::string exporttab = HelpOf("exporttab");
    // Guards against wording that ties leaving out a cell to the first band alone. The next check
    // asks for the rule over all exported bands.
    EXPECT_EQ(exporttab.find("first band"), std::string::npos) << exporttab;
    EXPECT_NE(exporttab.find("none of the exported bands has a value"), std::string::npos) << exporttab;
    // Every entry name a command runs appears in its help.
    for (const Command& c : AllCommands())
        for (const char* entry : c.entries)
            EXPECT_NE(HelpOf(c.name).find(entry), std::string::npos) << c.name << " " << entry;
}
