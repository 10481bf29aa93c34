#pragma once

// The commands of kxraster as data. Every command declares its arguments and options (name,
// kind, default, help text); the parser, the help and the errors of a command line are made from
// those declarations, so that what the help offers and what the parser accepts cannot drift
// apart. The options every raster output shares (compression, close flags, field and band
// lists, extent, data type) are declared once (Shared.h) and offered by every command
// whose operation reads them.
//
// A value the parser cannot read (not a number, no such name, too large for the parameter it
// fills) is refused with 20001 and a message naming the option; a value it can read goes to the
// operation as it is, and the operation answers with its own code.

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

class IRasterProcessing;
class IRasterAnalysis;

namespace KXRasterTool
{

struct Command;

enum class Kind : uint8_t
{
    Flag,      // an option without a value
    Text,      // any text
    Path,      // a file name, every byte kept
    Integer,   // a whole number within [minimum, maximum]
    Number,    // a finite real number, read with a decimal point whatever the locale
    Index,     // a number counted from 1, held counted from 0
    FieldBand, // BAND or FIELD:BAND, counted from 1
    Choice,    // one of the declared names, or a whole number the operation judges
    Names,     // names of the declared list, comma-separated (an empty list is a list)
    Numbers,   // real numbers, comma-separated (exactly `count` of them when count is set)
    Indexes,   // numbers counted from 1, comma-separated
    CoordSys,  // a CoordSys clause, "EPSG:n", or WKT (as text or @file)
    DataType,  // a band data type by name (Byte, Int16, Float32, UInt8, Real32 ...) or code
};

struct Choice
{
    const char* name;
    int64_t code;
};

// An argument or an option.
struct Param
{
    const char* name; // "input", or "--z-factor"
    Kind kind;
    const char* help;
    const char* defaultText = nullptr; // shown as "(default ...)"
    std::vector<Choice> choices = {};  // Choice and Names
    const char* syntax = nullptr;      // the value's form in the help, else the kind's
    bool repeatable = false;           // every occurrence is kept, in command-line order
    int64_t minimum = INT32_MIN;       // Integer and Choice: what the parameter it fills holds
    int64_t maximum = INT32_MAX;
    uint32_t count = 0;                    // Numbers: how many (0: any, at least one)
    bool integers = true;                  // Choice: a whole number passes as it is
    const char* example = nullptr;         // a value that differs from the default (tests use it)
    std::vector<const char*> aliases = {}; // further names of an option
};

// One value as given and as read.
struct Value
{
    const Param* param = nullptr;
    std::string text;
    double number = 0;
    int64_t integer = 0; // Integer, Choice, Index (from 0), DataType
    uint32_t field = 0;  // FieldBand: from 0
    uint32_t band = 0;
    bool fieldGiven = false;
    bool named = false;  // FieldBand: one of the declared names was given instead
    std::u16string wide; // Text, Path and CoordSys (the clause)
    std::vector<double> numbers;
    std::vector<int64_t> codes; // Names: the codes; Indexes: from 0
};

class Values
{
public:
    // Positional arguments, in order (a variadic argument may give several).
    size_t ArgCount() const { return arguments.size(); }
    const Value& Arg(size_t i) const { return arguments.at(i); }
    // Options: the last occurrence, every occurrence, or all options in command-line order.
    bool Has(std::string_view name) const { return Last(name) != nullptr; }
    const Value* Last(std::string_view name) const;
    std::vector<const Value*> All(std::string_view name) const;
    const std::vector<Value>& Options() const { return options; }

    double Number(std::string_view name, double fallback) const;
    int64_t Integer(std::string_view name, int64_t fallback) const;
    std::u16string Wide(std::string_view name, std::u16string fallback = {}) const;

    std::vector<Value> arguments;
    std::vector<Value> options;
};

// What a command runs against: the two products, the tracker id, where results and messages go.
class Context
{
public:
    virtual ~Context() = default;
    virtual IRasterProcessing& Processing() = 0;
    virtual IRasterAnalysis& Analysis() = 0;
    // Frees memory the host library handed out (cross-section and line-of-sight samples).
    virtual void FreeBuffer(void* buffer) = 0;

    // Prints "kxraster <command>: <text>" on the error stream and answers 20001.
    unsigned Refuse(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Keeps "kxraster <command>: <text>" for the host to print after the messages the operation
    // posted, before the result line: what the command knows of an outcome that the operation's
    // code and messages do not say.
    void Note(const char* format, ...) __attribute__((format(printf, 2, 3)));

    std::vector<std::string> notes;
    // A check-only run (calc --check) posts its verdict with the error kind whether the check
    // passed or not: the verdict of a check that passed is printed as a plain line.
    bool verdictPosted = false;

    const char* command = "";
    const Command* declaration = nullptr; // the command being run
    int32_t tracker = 0;
    std::FILE* out = stdout;
    std::FILE* err = stderr;
};

using RunFunction = unsigned (*)(const Values&, Context&);

// The groups of shared output options a command offers (Shared.h).
enum OutputGroup : uint32_t
{
    kCompression = 1u << 0,
    kCloseFlags = 1u << 1,
    kFieldBands = 1u << 2,
    kExtent = 1u << 3,
    kDataType = 1u << 4,
};

struct Command
{
    const char* name;
    std::vector<const char*> entries = {}; // the product entries it runs, its own first
    const char* summary;
    std::vector<Param> arguments = {};
    bool variadic = false; // the last argument repeats (at least once)
    std::vector<Param> options = {};
    uint32_t groups = 0;
    int32_t fieldBandMode = 3; // the selection without field or band options (all fields)
    RunFunction run = nullptr;
    const char* details = nullptr;
    // Entries the command runs under their own name with a flag set (ExportGridEx: --v2).
    std::vector<std::pair<const char*, const char*>> impliedFlags = {};
    // Further names of shared options on this command ({"--extent", "--window"}), the help of a
    // shared option where this command says more than the shared text, and its default where
    // the command's operation does otherwise than the shared selection.
    std::vector<std::pair<const char*, const char*>> sharedAliases = {};
    std::vector<std::pair<const char*, const char*>> sharedHelp = {};
    std::vector<std::pair<const char*, const char*>> sharedDefaults = {};

    // The shared options the groups add, filled in when the table is built.
    std::vector<Param> shared = {};
};

// Every command, in the order the usage lists them.
const std::vector<Command>& AllCommands();
// The command of a name (case-blind) or of a product entry's name; `impliedFlag` receives the
// flag the entry name sets, if any.
const Command* FindCommand(const char* name, const char** impliedFlag = nullptr);
// Every option a command accepts: its own, the shared ones, --quiet and --help.
std::vector<const Param*> AcceptedOptions(const Command& command);

enum class ParseOutcome
{
    Run,        // the values are read: run the command
    Help,       // --help was given
    UsageError, // unknown option, missing value, wrong number of arguments (exit status 2)
    BadValue,   // a value the parser cannot read (result 20001)
};

struct ParseResult
{
    ParseOutcome outcome = ParseOutcome::Run;
    Values values;
    bool quiet = false;
};

// Reads the arguments after the command's name; messages go to `err`.
ParseResult ParseCommandLine(const Command& command, const std::vector<std::string>& args,
                             const char* impliedFlag, std::FILE* err);

void PrintCommandHelp(std::FILE* out, const Command& command);
void PrintUsage(std::FILE* out);

// The readers of the kinds, for the parts of a text a command reads itself: a finite real
// number (a dot for the decimals whatever the locale, an optional '+'), a whole number (decimal,
// or hexadecimal after 0x), a number counted from 1 (held from 0), numbers counted from 1
// separated by commas.
bool ReadNumber(std::string_view text, double& out);
bool ReadWhole(std::string_view text, int64_t& out);
bool ReadIndex(std::string_view text, uint32_t& out);
bool ReadIndexes(const std::string& text, std::vector<uint32_t>& out);

// Reads one value of a parameter; false with a reason when the text does not read.
bool ReadValue(const Param& param, const std::string& text, Value& value, std::string& why);

// The form of a parameter's value in the help ("X", "N", "a|b|N" ...).
std::string SyntaxOf(const Param& param);

} // namespace KXRasterTool
