/*
 * Holds the table of commands and turns a command line into typed values for one of them. The
 * table is built once from the Add functions; FindCommand picks an entry by name, and
 * ParseCommandLine matches the words against its parameters and reads each through ReadValue. The
 * resulting Values point back to the parameters in the table, and the handlers query them by
 * option name or argument position. The help printers draw on the same parameter descriptions, so
 * a change to a declaration alters both parsing and help.
 */
#include "tools/kxraster/CommandTable.h"

#include <strings.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <map>

#include "tools/kxraster/CoordSysText.h"
#include "tools/kxraster/Operations.h"
#include "tools/kxraster/Shared.h"
#include "vort/container/KXRASDataType.h"
#include "vort/system/ResultCodes.h"
#include "vort/system/StringUtils.h"

namespace KXRasterTool
{

// ---------------------------------------------------------------------------------------------
// Values

const Value* Values::Last(std::string_view name) const
{
    // Searching from the back makes the last occurrence win when an option is given more than
    // once. The result points into the options vector and is valid only while that is unchanged.
    for (auto it = options.rbegin(); it != options.rend(); ++it)
        if (it->param && name == it->param->name)
            return &*it;
    return nullptr;
}

// Keeps the order of the command line, which repeatable options such as the names of combine
// depend on.
std::vector<const Value*> Values::All(std::string_view name) const
{
    std::vector<const Value*> all;
    for (const Value& v : options)
        if (v.param && name == v.param->name)
            all.push_back(&v);
    return all;
}

// The fallback applies only when the option is absent; a value that was read replaces it even if
// it is 0.
double Values::Number(std::string_view name, double fallback) const
{
    const Value* v = Last(name);
    return v ? v->number : fallback;
}

// For options of kind Index the stored number counts from 0, so the fallback must do so too: the
// default "1" is written as 0.
int64_t Values::Integer(std::string_view name, int64_t fallback) const
{
    const Value* v = Last(name);
    return v ? v->integer : fallback;
}

std::u16string Values::Wide(std::string_view name, std::u16string fallback) const
{
    const Value* v = Last(name);
    return v ? v->wide : fallback;
}

// Prints at once and returns the invalid-argument code, so that a handler can refuse and leave in
// one return statement.
unsigned Context::Refuse(const char* format, ...)
{
    std::fprintf(err, "kxraster %s: ", command);
    va_list list;
    va_start(list, format);
    std::vfprintf(err, format, list);
    va_end(list);
    std::fprintf(err, "\n");
    return RESULT_INVALID_ARGUMENT;
}

// Unlike Refuse this prints nothing: the finished line is added to notes, and the handler goes on.
void Context::Note(const char* format, ...)
{
    va_list list;
    va_start(list, format);
    va_list again;
    // The text is formatted twice, first to measure and then to write. The first pass uses up its
    // argument list, so the second needs a copy made beforehand.
    va_copy(again, list);
    const int n = std::vsnprintf(nullptr, 0, format, list);
    va_end(list);
    // A negative length means that formatting failed; the note then holds just the prefix.
    std::string text(n > 0 ? size_t(n) : 0, '\0');
    if (n > 0)
        std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    notes.push_back("kxraster " + std::string(command) + ": " + text);
}

// ---------------------------------------------------------------------------------------------
// Reading values

namespace
{

// Empty parts are kept: "1,,2" gives three parts and an empty text gives one empty part. Callers
// thus reject stray commas when they read the part.
std::vector<std::string> SplitCommas(const std::string& text)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;)
    {
        const size_t comma = text.find(',', start);
        parts.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos)
            return parts;
        start = comma + 1;
    }
}

// Ignores case and returns a pointer into the parameter's own list, or null when no name matches.
const Choice* FindChoice(const Param& param, const std::string& text)
{
    for (const Choice& c : param.choices)
        if (strcasecmp(c.name, text.c_str()) == 0)
            return &c;
    return nullptr;
}

std::string ChoiceList(const Param& param)
{
    std::string list;
    for (const Choice& c : param.choices)
        list += (list.empty() ? "" : ", ") + std::string(c.name);
    return list;
}

// A band data type by code or by name: GDAL's names (Byte, Int16, Float32 ...) or the system's
// own (UInt8, Real32 ...), in any case.
bool ReadDataType(const std::string& text, int64_t& type)
{
    if (text.empty())
        return false;
    // A leading digit selects the code form, including 0x. Only the 32-bit range is checked, not
    // whether the code names a known type.
    if (std::isdigit(static_cast<unsigned char>(text[0])))
        return ReadWhole(text, type) && type >= 0 && type <= int64_t(UINT32_MAX);
    static const std::map<std::string, int64_t> gdalNames = {
        {"byte", 30},  {"int8", 40},   {"uint16", 31}, {"int16", 41},   {"uint32", 32},
        {"int32", 42}, {"uint64", 33}, {"int64", 43},  {"float32", 51}, {"float64", 52}};
    // The keys of the table are in lower case, so the text is lowered before the lookup.
    std::string lower = text;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (const auto it = gdalNames.find(lower); it != gdalNames.end())
    {
        type = it->second;
        return true;
    }
    // The system's own names are found by asking for the name of each code from 1 to 255. Codes
    // with a null or empty name are passed over, and the lowest matching code wins.
    for (int32_t c = 1; c < 256; ++c)
        if (const char* name = GetRasterDataTypeName(c); name && *name && !strcasecmp(name, text.c_str()))
        {
            type = c;
            return true;
        }
    return false;
}

} // namespace

// The whole text must be one finite number: "12abc", "inf" and "nan" are refused. A leading plus
// is skipped by hand because from_chars does not take one. On failure the output may already have
// been overwritten, so it must not be used.
bool ReadNumber(std::string_view text, double& out)
{
    const char* first = text.data();
    const char* last = text.data() + text.size();
    if (first != last && *first == '+')
        ++first;
    if (first == last)
        return false;
    const auto r = std::from_chars(first, last, out);
    return r.ec == std::errc() && r.ptr == last && std::isfinite(out);
}

// A whole number, decimal or with 0x hexadecimal; false beyond 64 bits.
bool ReadWhole(std::string_view text, int64_t& out)
{
    // The sign is taken off before the 0x prefix, so "-0x10" reads as -16. The digits are then
    // parsed as unsigned, which makes a second sign an error.
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-'))
    {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    // More than two characters are required, so a bare "0x" stays decimal and fails at the x.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty())
        return false;
    // Both signs share the limit INT64_MAX, so the negation below cannot overflow; the price is
    // that -9223372036854775808 is refused.
    uint64_t magnitude = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size() || magnitude > uint64_t(INT64_MAX))
        return false;
    out = negative ? -int64_t(magnitude) : int64_t(magnitude);
    return true;
}

// This is where numbers counted from 1 become indexes counted from 0: "1" gives 0, and "0" is
// refused. The output is left alone on failure.
bool ReadIndex(std::string_view text, uint32_t& out)
{
    int64_t v = 0;
    if (!ReadWhole(text, v) || v < 1 || v > int64_t(UINT32_MAX))
        return false;
    out = static_cast<uint32_t>(v - 1);
    return true;
}

// On failure the output keeps the indexes read before the bad part. An empty text fails too, since
// it splits into one empty part.
bool ReadIndexes(const std::string& text, std::vector<uint32_t>& out)
{
    out.clear();
    for (const std::string& part : SplitCommas(text))
    {
        uint32_t index = 0;
        if (!ReadIndex(part, index))
            return false;
        out.push_back(index);
    }
    return true;
}

// Reads one text by the kind of its parameter, and each kind fills its own member of the value. On
// failure the reason goes into why for the caller to print behind the parameter's name. The value
// keeps a pointer to the parameter, which therefore has to outlive it.
bool ReadValue(const Param& param, const std::string& text, Value& value, std::string& why)
{
    value.param = &param;
    value.text = text;
    const std::string quoted = "'" + text + "'";
    switch (param.kind)
    {
    case Kind::Flag:
        return true;
    case Kind::Text:
        value.wide = VORT::StringUtils::Utf8ToWide(text);
        return true;
    case Kind::Path:
        // File names are bytes: keep every one of them.
        value.wide = VORT::StringUtils::FileNameToWide(text);
        return true;
    case Kind::Number:
        if (ReadNumber(text, value.number))
            return true;
        why = quoted + " is not a number";
        return false;
    case Kind::Integer:
        if (ReadWhole(text, value.integer) && value.integer >= param.minimum &&
            value.integer <= param.maximum)
            return true;
        why = quoted + " is not a whole number from " + std::to_string(param.minimum) + " to " +
              std::to_string(param.maximum);
        return false;
    case Kind::Index:
    {
        // The stored index counts from 0 although the user types it from 1.
        uint32_t index = 0;
        if (ReadIndex(text, index))
        {
            value.integer = index;
            return true;
        }
        why = quoted + " is not a number counted from 1";
        return false;
    }
    case Kind::FieldBand:
    {
        // Names are tried before numbers. A match sets named and the code and leaves field and
        // band as they were, so a handler has to look at named first.
        if (const Choice* c = FindChoice(param, text))
        {
            value.integer = c->code;
            value.named = true;
            return true;
        }
        const size_t colon = text.find(':');
        // fieldGiven lets a handler tell "1:2" from "2", which otherwise could both mean the
        // second band of the first field.
        value.fieldGiven = colon != std::string::npos;
        if (value.fieldGiven ? ReadIndex(text.substr(0, colon), value.field) &&
                                   ReadIndex(text.substr(colon + 1), value.band)
                             : ReadIndex(text, value.band))
            return true;
        why = quoted + " is not BAND or FIELD:BAND (numbers from 1)" +
              (param.choices.empty() ? "" : " or " + ChoiceList(param));
        return false;
    }
    case Kind::Choice:
        if (const Choice* c = FindChoice(param, text))
        {
            value.integer = c->code;
            return true;
        }
        // Codes are accepted only where the parameter allows integers, and within its inclusive
        // limits; a name that matches takes precedence.
        if (param.integers && ReadWhole(text, value.integer) && value.integer >= param.minimum &&
            value.integer <= param.maximum)
            return true;
        why = quoted + " is not one of " + ChoiceList(param) + (param.integers ? " or a code" : "");
        return false;
    case Kind::Names:
        // An empty text is a valid empty list here. Without this test it would split into one
        // empty name and be refused.
        if (text.empty())
            return true;
        for (const std::string& part : SplitCommas(text))
        {
            const Choice* c = FindChoice(param, part);
            if (!c)
            {
                why = "'" + part + "' is not one of " + ChoiceList(param);
                return false;
            }
            value.codes.push_back(c->code);
        }
        return true;
    case Kind::Numbers:
        for (const std::string& part : SplitCommas(text))
        {
            double x = 0;
            if (!ReadNumber(part, x))
            {
                why = "'" + part + "' is not a number";
                return false;
            }
            value.numbers.push_back(x);
        }
        // A count of 0 allows any number of values; otherwise the list must have exactly that
        // many.
        if (param.count && value.numbers.size() != param.count)
        {
            why = quoted + " is not " + std::to_string(param.count) + " comma-separated numbers";
            return false;
        }
        return true;
    case Kind::Indexes:
        for (const std::string& part : SplitCommas(text))
        {
            uint32_t index = 0;
            if (!ReadIndex(part, index))
            {
                why = "'" + part + "' is not a number counted from 1";
                return false;
            }
            // These indexes share the codes member with the Names kind and count from 0.
            value.codes.push_back(index);
        }
        return true;
    case Kind::CoordSys:
        return ReadCoordSysText(text, value.wide, why);
    case Kind::DataType:
        if (ReadDataType(text, value.integer))
            return true;
        why = quoted + " is no data type";
        return false;
    }
    return false;
}

// A parameter's own syntax text takes precedence over the placeholder for its kind.
std::string SyntaxOf(const Param& param)
{
    if (param.syntax)
        return param.syntax;
    switch (param.kind)
    {
    case Kind::Flag:
        return "";
    case Kind::Text:
        return "TEXT";
    case Kind::Path:
        return "PATH";
    case Kind::Integer:
        return "N";
    case Kind::Number:
        return "X";
    case Kind::Index:
        return "N";
    case Kind::FieldBand:
        return "[FIELD:]BAND";
    case Kind::Choice:
        return param.integers ? "NAME|CODE" : "NAME";
    case Kind::Names:
        return "NAME,...";
    case Kind::Numbers:
        // Four numbers are shown as a rectangle; other counts get the general form.
        if (param.count == 4)
            return "X1,Y1,X2,Y2";
        return "X,...";
    case Kind::Indexes:
        return "N,...";
    case Kind::CoordSys:
        return "CRS";
    case Kind::DataType:
        return "TYPE";
    }
    return "";
}

// ---------------------------------------------------------------------------------------------
// Commands

namespace
{

// These two belong to every command. The parser recognises --quiet by the address of this object,
// so it must not be copied into a command's own list.
const Param kQuiet{.name = "--quiet", .kind = Kind::Flag, .help = "no progress bar"};
const Param kHelp{.name = "--help", .kind = Kind::Flag, .help = "this help", .aliases = {"-h"}};

// The order of the calls is the order of the usage listing and of the searches in FindCommand.
std::vector<Command> BuildCommands()
{
    std::vector<Command> commands;
    AddClipCommands(commands);
    AddGridCommands(commands);
    AddFilterCommands(commands);
    AddFileCommands(commands);
    AddAsciiGridCommands(commands);
    AddExportTabCommand(commands);
    AddCombineCommand(commands);
    AddMergeCommand(commands);
    AddClipToRasterCommand(commands);
    AddCalcCommand(commands);
    AddViewshedCommands(commands);
    AddSurfaceCommands(commands);
    AddClassifyCommands(commands);
    AddInspectionCommands(commands);
    AddSectionCommands(commands);
    AddValueBreaksCommand(commands);
    // Shared options are worked out from each finished command, after all the Add functions have
    // run.
    for (Command& c : commands)
        c.shared = SharedOptions(c);
    return commands;
}

// Option names must match exactly, case included; abbreviations are not accepted.
bool NameMatches(const Param& param, std::string_view name)
{
    if (name == param.name)
        return true;
    for (const char* alias : param.aliases)
        if (name == alias)
            return true;
    return false;
}

} // namespace

const std::vector<Command>& AllCommands()
{
    // Built on the first call and kept until the program ends, so pointers to commands and their
    // parameters stay valid.
    static const std::vector<Command> commands = BuildCommands();
    return commands;
}

// Command names are searched before entry names, so a command wins over an entry spelled the same;
// case is ignored in both. A match by entry name can also hand back a flag that the command needs
// to behave as that entry. The flag is cleared first and stays null on the other paths.
const Command* FindCommand(const char* name, const char** impliedFlag)
{
    if (impliedFlag)
        *impliedFlag = nullptr;
    if (!name)
        return nullptr;
    for (const Command& c : AllCommands())
        if (!strcasecmp(c.name, name))
            return &c;
    for (const Command& c : AllCommands())
        for (const char* entry : c.entries)
            if (!strcasecmp(entry, name))
            {
                for (const auto& [served, flag] : c.impliedFlags)
                    if (impliedFlag && !strcasecmp(served, name))
                        *impliedFlag = flag;
                return &c;
            }
    return nullptr;
}

// A command's own options come first, so they win over a shared option of the same name. The
// pointers refer to the command, which must outlive the list.
std::vector<const Param*> AcceptedOptions(const Command& command)
{
    std::vector<const Param*> all;
    for (const Param& p : command.options)
        all.push_back(&p);
    for (const Param& p : command.shared)
        all.push_back(&p);
    all.push_back(&kQuiet);
    all.push_back(&kHelp);
    return all;
}

// Handles options and flags in one pass and reads the positional arguments only once their number
// is right. Usage errors stop the parse at once, while bad values are reported and passed over, so
// that one run can show several of them.
ParseResult ParseCommandLine(const Command& command, const std::vector<std::string>& args,
                             const char* impliedFlag, std::FILE* err)
{
    ParseResult result;
    const std::vector<const Param*> accepted = AcceptedOptions(command);
    const auto find = [&](std::string_view name) -> const Param*
    {
        for (const Param* p : accepted)
            if (NameMatches(*p, name))
                return p;
        return nullptr;
    };
    const auto usage = [&](const std::string& text)
    {
        std::fprintf(err, "kxraster %s: %s\n", command.name, text.c_str());
        result.outcome = ParseOutcome::UsageError;
        return result;
    };
    // Unlike usage, this only records the failure and lets the caller continue.
    const auto bad = [&](const std::string& name, const std::string& why)
    {
        std::fprintf(err, "kxraster %s: %s: %s\n", command.name, name.c_str(), why.c_str());
        result.outcome = ParseOutcome::BadValue;
    };
    // The implied flag is entered as if it had been typed first. It is skipped silently if the
    // command has no such option.
    if (impliedFlag)
        if (const Param* p = find(impliedFlag))
        {
            Value v;
            v.param = p;
            result.values.options.push_back(v);
        }
    std::vector<std::string> positional;
    for (size_t i = 0; i < args.size(); ++i)
    {
        const std::string& a = args[i];
        // Help wins over bad values reported earlier, but a usage error further left has already
        // ended the parse.
        if (a == "--help" || a == "-h")
        {
            result.outcome = ParseOutcome::Help;
            return result;
        }
        // Only words that start with two dashes and go on are options, so a negative coordinate
        // such as -5 is an ordinary argument.
        const bool isOption = a.size() > 2 && a.compare(0, 2, "--") == 0;
        if (!isOption)
        {
            positional.push_back(a);
            continue;
        }
        // Only the first '=' divides name and value: "--field-name=a=b" gives the value "a=b".
        const size_t eq = a.find('=');
        const std::string name = a.substr(0, eq);
        const Param* p = find(name);
        if (!p)
            return usage("unknown option '" + name + "'");
        if (p == &kQuiet)
        {
            if (eq != std::string::npos)
                return usage("option '" + name + "' takes no value");
            result.quiet = true;
            continue;
        }
        Value v;
        if (p->kind == Kind::Flag)
        {
            if (eq != std::string::npos)
                return usage("option '" + name + "' takes no value");
            v.param = p;
        }
        else
        {
            // Without '=' the next word is the value whatever it looks like, even when it starts
            // with dashes.
            std::string text;
            if (eq != std::string::npos)
                text = a.substr(eq + 1);
            else if (i + 1 < args.size())
                text = args[++i];
            else
                return usage("option '" + name + "' needs a value");
            std::string why;
            if (!ReadValue(*p, text, v, why))
            {
                bad(name, why);
                continue; // the count of arguments is still checked
            }
        }
        result.values.options.push_back(std::move(v));
    }
    // A wrong number of arguments replaces an earlier bad-value outcome with a usage error.
    const size_t declared = command.arguments.size();
    if (command.variadic ? positional.size() < declared : positional.size() != declared)
    {
        std::fprintf(err, "kxraster %s: %zu argument%s given, %s%zu expected (kxraster %s --help)\n",
                     command.name, positional.size(), positional.size() == 1 ? "" : "s",
                     command.variadic ? "at least " : "", declared, command.name);
        result.outcome = ParseOutcome::UsageError;
        return result;
    }
    for (size_t i = 0; i < positional.size(); ++i)
    {
        // Surplus arguments of a variadic command are read by the last declared parameter. With
        // three declared, as in combine, the argument at index 5 uses parameter 2.
        const Param& p = command.arguments[std::min(i, declared - 1)];
        Value v;
        std::string why;
        if (!ReadValue(p, positional[i], v, why))
            bad(p.name, why);
        // A value that failed is still added, which keeps the later arguments at their positions.
        result.values.arguments.push_back(std::move(v));
    }
    return result;
}

// ---------------------------------------------------------------------------------------------
// Help

namespace
{

// Choices come from the same list that the parser accepts, so the help cannot drift from it.
std::string HelpText(const Param& p)
{
    std::string text = p.help;
    if (p.kind == Kind::Choice || p.kind == Kind::Names)
        text += " [" + ChoiceList(p) + (p.kind == Kind::Choice && p.integers ? ", or a code" : "") + "]";
    if (p.defaultText)
        text += std::string(" (default ") + p.defaultText + ")";
    if (p.repeatable)
        text += " (repeatable)";
    return text;
}

constexpr size_t kHelpWidth = 100;
constexpr size_t kHelpColumn = 24;

// The text in lines of at most `width` characters (a longer word keeps its own line), every line
// after the first indented by `indent` blanks.
std::string Wrap(const std::string& text, size_t width, size_t indent)
{
    std::string out, line;
    size_t start = 0;
    while (start < text.size())
    {
        // When no blank is left, find returns npos and the minimum turns it into the end of the
        // text.
        const size_t end = std::min(text.find(' ', start), text.size());
        const std::string word = text.substr(start, end - start);
        start = end + 1;
        // The 1 counts the joining blank: a line of 70 and a word of 6 make 77 and break at a
        // width of 76.
        if (!line.empty() && line.size() + 1 + word.size() > width)
        {
            out += line + "\n" + std::string(indent, ' ');
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    return out + line;
}

// Text starts in column 24 and has 76 characters per line. A left part of up to 21 characters
// shares the first line, with at least one blank between; a longer one gets its own line and the
// text starts below.
void PrintEntry(std::FILE* out, const std::string& left, const std::string& text)
{
    const std::string wrapped = Wrap(text, kHelpWidth - kHelpColumn, kHelpColumn);
    if (left.size() + 2 < kHelpColumn)
        std::fprintf(out, "  %-*s%s\n", int(kHelpColumn - 2), left.c_str(), wrapped.c_str());
    else
        std::fprintf(out, "  %s\n  %-*s%s\n", left.c_str(), int(kHelpColumn - 2), "", wrapped.c_str());
}

// An empty list prints no heading either, so commands without options show no bare title.
void PrintOptions(std::FILE* out, const char* heading, const std::vector<Param>& options)
{
    if (options.empty())
        return;
    std::fprintf(out, "\n%s:\n", heading);
    for (const Param& p : options)
    {
        std::string left = p.name;
        for (const char* alias : p.aliases)
            left += std::string(", ") + alias;
        if (p.kind != Kind::Flag)
            left += "=" + SyntaxOf(p);
        PrintEntry(out, left, HelpText(p));
    }
}

} // namespace

void PrintCommandHelp(std::FILE* out, const Command& command)
{
    std::fprintf(out, "usage: kxraster %s", command.name);
    for (const Param& a : command.arguments)
        std::fprintf(out, " <%s>", a.name);
    if (command.variadic)
        std::fprintf(out, "...");
    std::fprintf(out, " [options]\n\n%s\n", Wrap(command.summary, kHelpWidth, 0).c_str());
    // Relies on each command having at least one entry, as front() on an empty list is undefined.
    // Three entries print as "A, B or C".
    std::fprintf(out, "\nRuns %s", command.entries.front());
    for (size_t i = 1; i < command.entries.size(); ++i)
        std::fprintf(out, "%s%s", i + 1 == command.entries.size() ? " or " : ", ", command.entries[i]);
    std::fprintf(out, ".\n");
    if (!command.arguments.empty())
    {
        std::fprintf(out, "\narguments:\n");
        for (const Param& a : command.arguments)
            PrintEntry(out, a.name, HelpText(a));
    }
    PrintOptions(out, "options", command.options);
    PrintOptions(out, "output options", command.shared);
    std::fprintf(out, "\ncommon options:\n");
    PrintEntry(out, std::string(kQuiet.name), kQuiet.help);
    PrintEntry(out, std::string(kHelp.name) + ", -h", kHelp.help);
    if (command.details)
        std::fprintf(out, "\n%s\n", command.details);
}

void PrintUsage(std::FILE* out)
{
    std::fprintf(out, "usage: kxraster <operation> <arguments...> [options]\n"
                      "       kxraster <operation> --help\n"
                      "       kxraster --help\n\n"
                      "Runs one operation of the raster processing or analysis product and prints its\n"
                      "result code and text. Available in this build:\n");
    // Lists the commands with the entries they serve; the second listing below comes from the
    // operation table instead and does not depend on the commands.
    for (const Command& c : AllCommands())
    {
        std::string entries = c.entries.front();
        for (size_t i = 1; i < c.entries.size(); ++i)
            entries += std::string(", ") + c.entries[i];
        std::fprintf(out, "  %-18s (%s) %s\n", c.name, entries.c_str(), c.summary);
    }
    std::fprintf(out, "\ncommon options:\n  --quiet    no progress bar\n");
    for (Product product : {Product::Processing, Product::Analysis})
    {
        std::fprintf(out, "\n%s operations:\n", product == Product::Processing ? "Processing" : "Analysis");
        for (const OperationEntry& op : kOperations)
            if (op.product == product)
                std::fprintf(out, "  %-22s %s\n", op.name, op.summary);
    }
}

// Searches the operation table, not the commands, so a hit does not say that a command runs it. A
// null name gives null.
const OperationEntry* FindOperation(const char* name)
{
    if (!name)
        return nullptr;
    for (const OperationEntry& op : kOperations)
        if (strcasecmp(op.name, name) == 0)
            return &op;
    return nullptr;
}

} // namespace KXRasterTool
