// calc: calculator expressions evaluated cell by cell over named inputs.
#include <strings.h>

#include <cctype>

#include "processing/KXRasterProcessing.h"
#include "processing/calculator/KXRasterCalculate.h"
#include "tools/kxraster/Shared.h"
#include "vort/system/StringUtils.h"

namespace KXRasterTool
{
namespace
{

// NAME=VALUE of a constant: NAME a word (letter or underscore first, then letters, digits,
// underscores), VALUE a finite number read the same whatever the user's locale (a dot for the
// decimals) and kept at full double precision.
bool ReadNamedConstant(const std::string& text, std::string& name, double& value)
{
    // The first '=' ends the name, and a second one falls into the number's text: k=1=2 leaves 1=2
    // to ReadNumber.
    const size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0)
        return false;
    // Digits count from the second character on, so k2 passes and 2k does not. The cast to
    // unsigned char is needed because std::isalpha is undefined for a negative char.
    for (size_t k = 0; k < eq; ++k)
    {
        const unsigned char c = static_cast<unsigned char>(text[k]);
        if (!(std::isalpha(c) || c == '_' || (k > 0 && std::isdigit(c))))
            return false;
    }
    if (!ReadNumber(std::string_view(text).substr(eq + 1), value))
        return false;
    name = text.substr(0, eq);
    return true;
}

// A separator: one character.
bool ReadSeparator(const Values& v, const char* name, char16_t& separator, Context& context)
{
    // Without the option the caller's default stays in separator. When given, it must be a single
    // UTF-16 unit, so an empty text and a pair such as ;; are both refused.
    const Value* given = v.Last(name);
    if (!given)
        return true;
    if (given->wide.size() != 1)
    {
        context.Refuse("%s: '%s' is not one character", name, given->text.c_str());
        return false;
    }
    separator = given->wide[0];
    return true;
}

// Turns the command line into the flat arrays Calculate takes. The strings live in local vectors
// and the arrays hold only pointers into them, so each vector must be complete before pointers are
// taken and must stay unchanged until Calculate returns. Inputs are read first because the
// constants are checked against their aliases.
unsigned RunCalc(const Values& v, Context& context)
{
    OutputSettings output;
    if (!ReadOutputSettings(v, context, output))
        return RESULT_INVALID_ARGUMENT;
    std::vector<std::u16string> aliases, paths;
    std::vector<uint32_t> fields;
    // Arguments 0 to 2 are the output, the driver and the first expression; everything from 3 on
    // is an input.
    for (size_t i = 3; i < v.ArgCount(); ++i)
    {
        const std::u16string& text = v.Arg(i).wide;
        // Splitting at the first '=' lets a path contain further ones, but not an alias. For
        // a=dem.tif#2 the alias is a, and the path and field are separated below.
        const size_t eq = text.find(u'=');
        if (eq == std::u16string::npos || eq == 0 || eq + 1 == text.size())
            return context.Refuse("'%s' is not ALIAS=PATH or ALIAS=PATH#FIELD", v.Arg(i).text.c_str());
        std::u16string path = text.substr(eq + 1);
        uint32_t field = 0;
        // The last '#' is taken, so a=x#1.tif#2 gives the path x#1.tif and the field text 2. A
        // path that itself contains a '#' therefore needs a field after it: a=x#1.tif alone has
        // 1.tif taken as its field text.
        const size_t hash = path.find_last_of(u'#');
        if (hash != std::u16string::npos)
        {
            if (!ReadIndex(VORT::StringUtils::WideToUtf8(path.substr(hash + 1)), field))
                return context.Refuse("'%s': the field after '#' is not a number from 1",
                                      v.Arg(i).text.c_str());
            path.resize(hash);
        }
        aliases.push_back(text.substr(0, eq));
        paths.push_back(path);
        fields.push_back(field);
    }
    // Pointers are taken in a second pass because push_back can move the strings when a vector
    // grows, and a short string usually keeps its characters inside the object, so an earlier
    // c_str() would dangle.
    std::vector<CalculatorInput> inputs;
    for (size_t i = 0; i < paths.size(); ++i)
        inputs.push_back(CalculatorInput{paths[i].c_str(), aliases[i].c_str(), fields[i]});

    // The positional expression comes first and the --expr texts follow; this order decides which
    // band each one fills, so the first --expr is expression 2 and fills band 2.
    std::vector<std::u16string> expressionTexts{v.Arg(2).wide};
    for (const Value* e : v.All("--expr"))
        expressionTexts.push_back(e->wide);
    const std::vector<const char16_t*> expressions = TextPointers(expressionTexts);

    std::vector<std::u16string> constantNames;
    std::vector<double> constantValues;
    for (const Value* c : v.All("--const"))
    {
        // With k=0.5 already read, K=1 is refused as a repeat, and either spelling is refused when
        // an input has the alias k. The alias test relies on the input loop having finished.
        std::string name;
        double value = 0;
        if (!ReadNamedConstant(c->text, name, value))
            return context.Refuse("'%s' is not NAME=NUMBER", c->text.c_str());
        // Names are matched without regard to case, as the expressions use them.
        for (const auto& earlier : constantNames)
            if (strcasecmp(VORT::StringUtils::WideToUtf8(earlier).c_str(), name.c_str()) == 0)
                return context.Refuse("the constant '%s' is named twice", name.c_str());
        // An input's name would hide the constant in the expressions.
        for (const auto& alias : aliases)
            if (strcasecmp(VORT::StringUtils::WideToUtf8(alias).c_str(), name.c_str()) == 0)
                return context.Refuse("the constant '%s' has an input's name", name.c_str());
        // Added only after both checks, so a name is never compared with itself; the two vectors
        // grow together and share their index.
        constantNames.push_back(VORT::StringUtils::Utf8ToWide(name));
        constantValues.push_back(value);
    }
    const std::vector<const char16_t*> names = TextPointers(constantNames);

    // Both characters are for the expressions alone; ReadNamedConstant receives neither, so
    // --const k=0.5 keeps its dot even when --decimal-separator is changed.
    char16_t decimalSeparator = u'.', argumentSeparator = u',';
    if (!ReadSeparator(v, "--decimal-separator", decimalSeparator, context) ||
        !ReadSeparator(v, "--argument-separator", argumentSeparator, context))
        return RESULT_INVALID_ARGUMENT;
    // The pointer is kept because Calculate is told both whether a type was given and which one:
    // --type image passes true and 1, no --type passes false and 3, the number of continuous.
    const Value* type = v.Last("--type");
    context.verdictPosted = v.Has("--check");
    // The order of this long list has to follow the declaration, as many neighbours convert to
    // each other without an error. With no --const the count is 0 and both constant pointers are
    // null. --skip-nulls is inverted, so giving it passes false. The data type, compression,
    // extent and close flags come from ReadOutputSettings.
    return context.Processing().Calculate(
        static_cast<uint32_t>(inputs.size()), inputs.data(),
        static_cast<uint32_t>(v.Integer("--reference", 0)), v.Arg(0).wide.c_str(), v.Arg(1).wide.c_str(),
        static_cast<uint32_t>(expressions.size()), expressions.data(), decimalSeparator, argumentSeparator,
        static_cast<uint32_t>(names.size()), names.empty() ? nullptr : names.data(),
        constantValues.empty() ? nullptr : constantValues.data(), v.Has("--check"), type != nullptr,
        type ? static_cast<uint32_t>(type->integer) : 3u, v.Has("--keep-types"), output.dataTypeGiven,
        output.dataType, static_cast<uint32_t>(v.Integer("--method", 0)), !v.Has("--skip-nulls"),
        v.Has("--union"), &output.options.compression, &output.options.extent, output.options.closeFlags,
        context.tracker);
}

} // namespace

// Declares what RunCalc reads. The input argument has to stay last, since it is the one that
// repeats and RunCalc counts inputs from argument 3; a new argument ahead of it would shift that
// start.
void AddCalcCommand(std::vector<Command>& commands)
{
    // The numbers in .choices for --type reach Calculate unchanged, so they must agree with what
    // it expects. For --type and --method the bounds 0 to UINT32_MAX match RunCalc's casts to
    // uint32_t, which would wrap a value outside them. The defaults in force are the fallbacks in
    // RunCalc, so a changed defaultText needs the same change there. --extent, with its alias
    // --window, comes from the shared group and reaches RunCalc through the output settings.
    commands.push_back({
        .name = "calc",
        .entries = {"Calculate"},
        .summary =
            "Evaluate raster calculator expressions cell by cell over named inputs and write the result. "
            "Each input is ALIAS=PATH or ALIAS=PATH#FIELD (field from 1); the first input is the "
            "reference unless --reference says otherwise. Cells without a value read as null. Every "
            "--expr adds an expression: expression k then fills output band k (the reference needs as "
            "many bands). Every --const NAME=VALUE names a number the expressions may use.",
        .arguments = {OutputArgument(),
                      DriverArgument(),
                      {.name = "expression",
                       .kind = Kind::Text,
                       .help =
                           "calculator expression, e.g. \"(a - b) / (a + b)\" or \"if a > 100 then 1 else 0 "
                           "endif\"",
                       .example = "b - 1"},
                      {.name = "input", .kind = Kind::Path, .help = "ALIAS=PATH[#FIELD]"}},
        .variadic = true,
        .options =
            {
                {.name = "--union",
                 .kind = Kind::Flag,
                 .help = "extend the output grid to the union of all input extents"},
                {.name = "--check",
                 .kind = Kind::Flag,
                 .help = "check only: open the inputs, translate and compile, create nothing"},
                {.name = "--keep-types",
                 .kind = Kind::Flag,
                 .help = "a continuous output keeps the reference bands' data types"},
                {.name = "--skip-nulls",
                 .kind = Kind::Flag,
                 .help = "operators that can leave out a null operand do so, instead of giving null"},
                {.name = "--type",
                 .kind = Kind::Choice,
                 .help = "output field type: continuous, classified (two classes 0/1 from a continuous "
                         "reference), image, palette",
                 .defaultText = "the reference's",
                 .choices = {{"classified", 0}, {"image", 1}, {"palette", 2}, {"continuous", 3}},
                 .minimum = 0,
                 .maximum = UINT32_MAX,
                 .example = "classified"},
                {.name = "--reference",
                 .kind = Kind::Index,
                 .help = "the input (from 1) whose grid, field and description the output takes",
                 .defaultText = "1",
                 .example = "2"},
                {.name = "--method",
                 .kind = Kind::Choice,
                 .help = "resampling of inputs on another grid",
                 .defaultText = "nearest",
                 .choices = kResamplingChoices,
                 .minimum = 0,
                 .maximum = UINT32_MAX,
                 .example = "bilinear"},
                {.name = "--expr",
                 .kind = Kind::Text,
                 .help = "another expression: one output band per expression, in order",
                 .repeatable = true,
                 .example = "a * 2"},
                {.name = "--const",
                 .kind = Kind::Text,
                 .help = "a named constant, e.g. --const k=0.125 (a dot for decimals)",
                 .syntax = "NAME=VALUE",
                 .repeatable = true,
                 .example = "k=0.5"},
                {.name = "--decimal-separator",
                 .kind = Kind::Text,
                 .help = "the decimal separator of numbers in the expressions",
                 .defaultText = ".",
                 .syntax = "CHAR",
                 .example = ";"},
                {.name = "--argument-separator",
                 .kind = Kind::Text,
                 .help = "the separator of function arguments in the expressions",
                 .defaultText = ",",
                 .syntax = "CHAR",
                 .example = ";"},
            },
        .groups = kCompression | kCloseFlags | kExtent | kDataType,
        .run = &RunCalc,
        .details = "Counting: a[k] is band k of input a counted from 0 (a[0] is its first band); #FIELD and\n"
                   "--reference count from 1. An alias without a band stands for band k of output band k.\n\n"
                   "Operators: + - * / ^ (power); comparisons = == <> < <= > >= (1 true, 0 false);\n"
                   "and (&, &&), or (|, ||); brackets. if C then A else B endif chooses per cell.\n"
                   "Words: pi; null (a cell without value); ANY(a, 1, 3..5) is 1 where a is 1 or in\n"
                   "[3, 5); Rmin(a) Rmax(a) Rmean(a) Rvariance(a) Rstddev(a) are whole-raster statistics\n"
                   "(a[k] for a band of a several-band input); GetXOrigin() GetYOrigin() GetCellSizeX()\n"
                   "GetCellSizeY() GetCols() GetRows() are the reference grid's values (brackets needed).\n\n"
                   "Functions: abs sqrt exp ln log alog aln pow(x, y) sin cos tan asin acos atan\n"
                   "atan2(y, x) sinh cosh tanh degtorad radtodeg int round ceil floor mod(x, y) min(x, y)\n"
                   "max(x, y) diff(x, y) xor(x, y) not(x) cond(c, a, b) isnull(x) rand() getx() gety()\n"
                   "getcol() getrow(); colours rgb rgba rgb2rgba rgba2rgb red green blue alpha hsi2rgb\n"
                   "hue saturation intensity.\n\n"
                   "Nulls: a cell without value reads as null. Arithmetic, comparisons, and/or and the\n"
                   "functions give null when an operand is null (cond and isnull test it: isnull(a) is 1\n"
                   "where a has no value); = and <> compare null as a number. A null, NaN or infinite\n"
                   "result leaves the output cell without value; a value the output type cannot hold\n"
                   "is brought to its nearest end (Byte: 0..255; Float32: -3.4028235e38..3.4028235e38).",
        .sharedAliases = {{"--extent", "--window"}},
        .sharedHelp = {{"--extent", "world window of the output, two corners, cut from the reference grid"}},
    });
}

} // namespace KXRasterTool
