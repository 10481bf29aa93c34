// The command table walked against a recording host: every declared option of every command is
// accepted and reaches its product entry, every parameter of every product entry (and of the
// records it takes) has an argument or option that reaches it, and every command's --help lists
// exactly the options it accepts.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <sstream>

#include "tests/kxraster_tool/RecordingProducts.h"
#include "tools/kxraster/CommandTable.h"
#include "tools/kxraster/Operations.h"

using namespace KXRasterTool;
using KXToolTest::Call;
using KXToolTest::Outcome;
using KXToolTest::RecordingContext;
using KXToolTest::RunLine;

namespace
{

std::string Joined(const std::vector<std::string>& args)
{
    std::string text;
    for (const auto& a : args)
        text += " '" + a + "'";
    return text;
}

// One base command line per product entry (a command that runs several entries has one for
// each), and command lines that change its positional parameters where a change of one
// argument cannot (counts of inputs, a second field, observer columns ...).
struct Case
{
    const char* command;
    const char* entry;
    std::vector<std::string> base;
    std::vector<std::vector<std::string>> alternates = {};
};

const std::vector<std::string> kOut = {"in.tif", "out.tif", "GTiff"};

std::vector<std::string> Out(std::vector<std::string> more)
{
    std::vector<std::string> args = kOut;
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

const std::vector<Case>& Cases()
{
    static const std::vector<Case> cases = {
        {"clip", "ClipToRectangle", Out({"0", "0", "10", "10"})},
        {"cliptopolygons", "ClipToPolygon", Out({"regions.tab"})},
        {"resample", "Resample", Out({"30", "30", "nearest"})},
        {"vectortogrid", "VectorToGrid", {"regions.tab", "out.tif", "GTiff", "10", "10", "holemask"}},
        {"reproject", "Reproject", Out({"CoordSys Earth Projection 1, 104", "30", "30", "nearest"})},
        {"suggestrange", "SuggestRange", {"in.tif", "CoordSys Earth Projection 1, 104"}},
        {"filter", "FilterMean", Out({"mean", "3x3"}), {Out({"mean", "5x7"})}},
        {"filter",
         "FilterGaussian",
         Out({"gaussian", "3x3", "1.5"}),
         {Out({"bell", "3x3"}), Out({"gaussian", "5x7", "2"})}},
        {"filter", "FilterKernel", Out({"kernel", "1x2", "1", "2"}), {Out({"kernel", "2x1", "3", "4"})}},
        {"filter", "FilterKernelFile", Out({"file", "k.txt"}), {Out({"file", "other.txt"})}},
        {"filter", "FilterStatistic", Out({"min", "3x3"}), {Out({"statistic", "5x7", "4"})}},
        {"regionfilter", "FilterRegion", Out({"10"})},
        {"copy", "Copy", {"a.tif", "b.tif"}},
        {"delete", "Delete", {"a.tif"}},
        {"rename", "Rename", {"a.tif", "b.tif"}},
        {"exportgrid", "ExportGrid", {"in.tif", "out.txt"}},
        {"exportgrid", "ExportGridEx", {"in.tif", "out.txt", "--v2"}},
        {"importgrid", "ImportGrid", {"in.txt", "out.tif", "GTiff"}},
        {"exporttab", "ExportToTab", {"in.tif", "out.tab"}},
        {"combine",
         "CombineRaster",
         {"out.tif", "GTiff", "a.tif"},
         {{"out.tif", "GTiff", "a.tif#2:3", "+", "b.tif"}}},
        {"merge",
         "Merge",
         {"out.tif", "GTiff", "a.tif", "b.tif"},
         {{"out.tif", "GTiff", "a.tif", "b.tif", "c.tif"}}},
        {"cliptoraster", "ClipRasterToRaster", {"in.tif", "clip.tif", "out.tif", "GTiff"}},
        {"calc",
         "Calculate",
         {"out.tif", "GTiff", "a", "a=in.tif"},
         {{"out.tif", "GTiff", "a", "a=in.tif#2", "b=b.tif"}}},
        {"viewshed", "Viewshed", Out({"1", "2", "100", "2"})},
        {"viewshedtable",
         "ViewshedFromTable",
         Out({"obs.tab", "100", "2"}),
         {Out({"obs.tab", "col:1", "col:2"}),
          Out({"obs.tab", "100", "2", "--azimuth=45", "--sector-width=col:3"})}},
        {"lineofsight", "LineOfSight", {"dem.tif", "1", "2", "3", "4", "5", "6"}},
        {"surface", "SurfaceAnalysis", Out({"slope"})},
        {"volume", "Volume", {"dem.tif", "--output=out.tif"}, {{"dem.tif"}}},
        {"classify", "ClassifyGrid", kOut},
        {"reclassify", "ReclassifyGrid", kOut},
        {"pointinspection",
         "PointInspection",
         {"points.tab", "out.tab", "a.tif"},
         {{"points.tab", "out.tab", "a.tif", "b.tif"},
          {"points.tab", "out.tab", "a.tif", "--filter=1", "--filter=2"}}},
        {"polygoninspection",
         "PolygonInspection",
         {"regions.tab", "out.tab", "a.tif"},
         {{"regions.tab", "out.tab", "a.tif", "b.tif"}}},
        {"lineinspection",
         "LineInspection",
         {"lines.tab", "out.tab", "a.tif"},
         {{"lines.tab", "out.tab", "a.tif", "b.tif"}}},
        {"xsection",
         "XSection",
         {"dem.tif", "0", "0", "10", "10"},
         {{"dem.tif", "0", "0", "10", "10", "20", "5"}}},
        {"xsectiontable", "XSectionIO", {"lines.tab", "dem.tif", "out.tab"}},
        {"valuebreaks", "CalculateValueBreaks", {"dem.tif", "5"}},
    };
    return cases;
}

// Parameters no option reaches, each for its reason.
const std::map<std::string, std::vector<std::string>>& NotOffered()
{
    // Members of the shared output record that the operation never reads: an option for them
    // would change nothing, so the command does not offer one.
    static const std::vector<std::string> extent = {"options.extent."};
    static const std::vector<std::string> selectionAndExtent = {"options.fieldBands.", "options.extent."};
    static const std::map<std::string, std::vector<std::string>> notOffered = {
        {"Resample", extent},
        {"ClipToRectangle", extent},
        {"ClipToPolygon", extent},
        {"Reproject", extent},
        {"FilterKernel", extent},
        {"FilterMean", extent},
        {"FilterGaussian", extent},
        {"FilterKernelFile", extent},
        {"FilterStatistic", extent},
        {"FilterRegion", extent},
        {"Viewshed", extent},
        {"ViewshedFromTable", extent},
        {"SurfaceAnalysis", extent},
        {"VectorToGrid", selectionAndExtent},
        {"ImportGrid", selectionAndExtent},
        {"ClassifyGrid", selectionAndExtent},
        {"ReclassifyGrid", selectionAndExtent},
        {"ExportGridEx", {"options.compression.", "options.closeFlags"}},
        // The record's own switch (false: take the defaults); the command always passes its options.
        {"ExportToTab", {"options.compression.", "options.closeFlags", "exportOptions.isSet"}},
        // Every field takes its own compression; the group form is refused by the operation while
        // its meaning is unsettled; "carried" is passed on unread.
        {"CombineRaster",
         {"options.fieldBands.", "options.extent.", "inputs.groupCount", "inputs.groups",
          "inputs.bands.carried"}},
        // A raster the caller holds open: a command line holds none.
        {"Calculate", {"inputs.rasterId"}},
        // Reserved: the operation does not read it.
        {"Merge", {"mergeOption"}},
        {"Volume", {"input.reserved", "params.reserved"}},
        // Written by the operation (the clip raster's extent), never read.
        {"ClipRasterToRaster", {"extent."}},
    };
    return notOffered;
}

bool IsNotOffered(const std::string& entry, const std::string& parameter)
{
    const auto it = NotOffered().find(entry);
    if (it == NotOffered().end())
        return false;
    for (const std::string& prefix : it->second)
        if (parameter.compare(0, prefix.size(), prefix) == 0)
            return true;
    return false;
}

// Options that are read only with another (a compression level only with its codec), and the
// other as the walk gives it.
const std::map<std::string, std::string> kGoesWith = {{"--compression-level", "--compression=deflate"}};

// A value of an option's kind that differs from its default.
std::string Sample(const Param& p)
{
    if (p.example)
        return p.example;
    switch (p.kind)
    {
    case Kind::Number:
        return "2.5";
    case Kind::Integer:
        return "3";
    case Kind::Index:
        return "2";
    case Kind::FieldBand:
        return "2:3";
    case Kind::Choice:
    case Kind::Names:
        return p.choices.back().name;
    case Kind::Numbers:
        return p.count == 4 ? "1,2,3,4" : "1,2";
    case Kind::Indexes:
        return "2,3";
    case Kind::CoordSys:
        return "EPSG:4326";
    case Kind::DataType:
        return "Int16";
    case Kind::Path:
        return "other.tif";
    case Kind::Flag:
    case Kind::Text:
        break;
    }
    ADD_FAILURE() << p.name << " has no example";
    return "";
}

// Another value of a positional argument, or empty when the kind has none to offer.
std::string OtherArgument(const Param& p, const std::string& given)
{
    switch (p.kind)
    {
    case Kind::Path:
        return given + ".other";
    case Kind::Number:
        return "7.25";
    case Kind::Integer:
        return given == "9" ? "8" : "9";
    case Kind::Choice:
        for (const Choice& c : p.choices)
            if (given != c.name)
                return c.name;
        return "";
    case Kind::CoordSys:
        return "EPSG:32633";
    default:
        return p.example && given != p.example ? p.example : "";
    }
}

// The parameters whose values differ between two calls.
std::set<std::string> Changed(const Call& base, const Call& other)
{
    std::set<std::string> changed;
    for (const auto& [name, value] : base.parameters)
    {
        const auto it = other.parameters.find(name);
        if (it == other.parameters.end() || it->second != value)
            changed.insert(name);
    }
    return changed;
}

// The option names a command's help lists: the first words of the lines under its option
// headings, each name of a line ("--help, -h") and without its value ("--field=N").
std::set<std::string> HelpOptions(const Command& command)
{
    char* text = nullptr;
    size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    PrintCommandHelp(out, command);
    std::fclose(out);
    std::istringstream lines(std::string(text, size));
    std::free(text);
    std::set<std::string> names;
    bool inOptions = false;
    for (std::string line; std::getline(lines, line);)
    {
        if (line.empty() || line[0] != ' ')
        {
            inOptions = line.ends_with("options:");
            continue;
        }
        if (!inOptions || line.compare(0, 3, "  -") != 0)
            continue;
        std::string names_ = line.substr(2, line.find("  ", 2) - 2);
        names_ = names_.substr(0, names_.find('='));
        for (size_t start = 0; start < names_.size();)
        {
            const size_t comma = names_.find(", ", start);
            names.insert(
                names_.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
            start = comma == std::string::npos ? names_.size() : comma + 2;
        }
    }
    return names;
}

} // namespace

// Every command of the table has a case, and every product entry is run by one.
TEST(KXRasterCommandTable, EveryCommandAndEveryEntryHasACase)
{
    std::set<std::string> withCase, entries;
    for (const Case& c : Cases())
    {
        withCase.insert(c.command);
        entries.insert(c.entry);
    }
    for (const Command& command : AllCommands())
        EXPECT_TRUE(withCase.count(command.name)) << command.name;
    for (const OperationEntry& op : kOperations)
        EXPECT_TRUE(entries.count(op.name)) << op.name;
    EXPECT_EQ(entries.size(), kOperationCount);
}

// Each case's base line reaches its entry once with result 0; each declared option (and each
// of its other names) is accepted and changes what reaches the entry (or selects another entry
// of the command); and every parameter of every entry is changed by some option or argument.
TEST(KXRasterCommandTable, EveryOptionReachesItsEntryAndEveryParameterHasAnOption)
{
    std::map<std::string, std::set<std::string>> reached;       // entry -> parameters changed
    std::map<std::string, std::set<std::string>> declared;      // entry -> parameters recorded
    std::map<std::string, std::set<std::string>> optionReached; // command -> options that reached
    for (const Case& c : Cases())
    {
        SCOPED_TRACE(std::string(c.command) + Joined(c.base));
        const Outcome base = RunLine(c.command, c.base);
        ASSERT_EQ(base.parsed, ParseOutcome::Run) << base.errors;
        ASSERT_EQ(base.result, 0u) << base.errors;
        ASSERT_EQ(base.calls.size(), 1u);
        ASSERT_EQ(base.calls[0].entry, c.entry);
        for (const auto& [name, value] : base.calls[0].parameters)
            declared[c.entry].insert(name);
        const Command& command = *FindCommand(c.command);

        // What changed from `from` (the base line, or the base line with an option's companion).
        const auto note = [&](const std::vector<std::string>& args, const Outcome* from = nullptr) -> bool
        {
            const Outcome o = RunLine(c.command, args);
            if (o.parsed != ParseOutcome::Run || o.result != 0 || o.calls.size() != 1)
                return false;
            if (o.calls[0].entry != c.entry)
                return true; // another entry of the command
            const std::set<std::string> changed = Changed((from ? *from : base).calls[0], o.calls[0]);
            reached[c.entry].insert(changed.begin(), changed.end());
            return !changed.empty();
        };
        for (const Param* p : AcceptedOptions(command))
        {
            if (!std::strcmp(p->name, "--quiet") || !std::strcmp(p->name, "--help"))
                continue;
            std::vector<const char*> names = {p->name};
            names.insert(names.end(), p->aliases.begin(), p->aliases.end());
            // An option that goes with another is compared with the line that has the other.
            std::vector<std::string> start = c.base;
            const auto companion = kGoesWith.find(p->name);
            if (companion != kGoesWith.end())
                start.push_back(companion->second);
            const Outcome from = RunLine(c.command, start);
            ASSERT_EQ(from.result, 0u) << start.back() << " " << from.errors;
            for (const char* name : names)
            {
                std::vector<std::string> args = start;
                args.push_back(p->kind == Kind::Flag ? std::string(name)
                                                     : std::string(name) + "=" + Sample(*p));
                if (note(args, &from))
                    optionReached[c.command].insert(name);
            }
        }
        // Each positional argument changed on its own, then the case's own other lines.
        size_t position = 0;
        for (size_t i = 0; i < c.base.size(); ++i)
        {
            if (c.base[i].compare(0, 2, "--") == 0)
                continue;
            const Param& p = command.arguments[std::min(position++, command.arguments.size() - 1)];
            const std::string other = OtherArgument(p, c.base[i]);
            if (other.empty())
                continue;
            std::vector<std::string> args = c.base;
            args[i] = other;
            note(args);
        }
        for (const auto& args : c.alternates)
            EXPECT_TRUE(note(args)) << Joined(args);
    }
    for (const Command& command : AllCommands())
        for (const Param* p : AcceptedOptions(command))
        {
            if (!std::strcmp(p->name, "--quiet") || !std::strcmp(p->name, "--help"))
                continue;
            EXPECT_TRUE(optionReached[command.name].count(p->name))
                << command.name << " " << p->name << " does not reach its entry";
            for (const char* alias : p->aliases)
                EXPECT_TRUE(optionReached[command.name].count(alias)) << command.name << " " << alias;
        }
    for (const auto& [entry, parameters] : declared)
        for (const std::string& parameter : parameters)
        {
            if (!IsNotOffered(entry, parameter))
            {
                EXPECT_TRUE(reached[entry].count(parameter))
                    << entry << ": no option or argument reaches " << parameter;
            }
        }
}

// What a command's --help lists is what its parser accepts: every listed option is accepted,
// and every option any command lists (and a few that none does) is refused as unknown by a
// command that does not list it.
TEST(KXRasterCommandTable, HelpListsExactlyWhatTheCommandAccepts)
{
    std::set<std::string> everyName = {"--nonsense", "--count", "--window2", "--band-list"};
    for (const Command& command : AllCommands())
        for (const std::string& name : HelpOptions(command))
            everyName.insert(name);
    std::set<std::string> checked;
    for (const Case& c : Cases())
    {
        if (!checked.insert(c.command).second)
            continue;
        const Command& command = *FindCommand(c.command);
        SCOPED_TRACE(command.name);
        const std::set<std::string> listed = HelpOptions(command);
        EXPECT_TRUE(listed.count("--quiet") && listed.count("--help") && listed.count("-h"));
        for (const std::string& name : everyName)
        {
            if (name == "--help" || name == "-h")
                continue;
            const Param* p = nullptr;
            for (const Param* q : AcceptedOptions(command))
            {
                if (name == q->name)
                    p = q;
                for (const char* alias : q->aliases)
                    if (name == alias)
                        p = q;
            }
            std::vector<std::string> args = c.base;
            args.push_back(!p || p->kind == Kind::Flag ? name : name + "=" + Sample(*p));
            const Outcome o = RunLine(c.command, args);
            const bool refusedAsUnknown = o.errors.find("unknown option") != std::string::npos;
            EXPECT_EQ(refusedAsUnknown, !listed.count(name)) << name << ": " << o.errors;
            EXPECT_EQ(p != nullptr, listed.count(name) == 1) << name;
        }
        // The help names each argument; one argument fewer is refused.
        std::vector<std::string> positional;
        for (const std::string& a : c.base)
            if (a.compare(0, 2, "--") != 0)
                positional.push_back(a);
        std::vector<std::string> fewer = c.base;
        for (size_t i = fewer.size(); i-- > 0;)
            if (fewer[i].compare(0, 2, "--") != 0)
            {
                fewer.erase(fewer.begin() + std::ptrdiff_t(i));
                break;
            }
        if (positional.size() == command.arguments.size())
        {
            EXPECT_EQ(RunLine(c.command, fewer).parsed, ParseOutcome::UsageError);
        }
    }
}
