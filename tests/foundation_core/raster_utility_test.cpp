/*
 * Checks the texts behind the raster message numbers and the settings that feed the raster
 * preferences. Two tables drive the message tests: one lists numbers that must have a text, the
 * other gives the argument types for each text used as a format, and a text outside the second
 * table must hold no directive. The settings tests write real files under the test temp directory.
 * One of them points XDG_CONFIG_HOME at its own folder, which changes the whole process until the
 * variable is put back.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "host/utility/RasterUtility.h"
#include "host/utility/Settings.h"
#include "vort/system/ResultCodes.h"
#include "vort/system/StringUtils.h"

using VORT::StringUtils::AssignFormatWArgs;
using VORT::StringUtils::FormatArg;

namespace
{
// True when a text still holds a printf directive (a '%' that is not a printed percent sign).
bool HasDirective(const std::u16string& t)
{
    // A '%' counts when the next character could continue a directive, such as a flag, a digit, a
    // size prefix or a conversion letter. A '%' before a space is taken as a printed sign, so "30%
    // (35% done)" holds no directive while "30%d" does. Writing the bound as i + 1 < size keeps an
    // empty text from wrapping the unsigned count.
    for (size_t i = 0; i + 1 < t.size(); ++i)
        if (t[i] == u'%' && std::u16string_view(u"sdiuxXgGfeEIlhwcSCp.0123456789-+#*%").find(t[i + 1]) !=
                                std::u16string_view::npos)
            return true;
    // A '%' at the very end has no follower for the loop to look at, so it is tested here and
    // counts as a directive. The empty test comes first because back() needs at least one
    // character.
    return !t.empty() && t.back() == u'%';
}

// Every message number that the operations, the tracker and the storage code post or return.
const int32_t kUsedNumbers[] = {
    20000, 20001, 20002, 20003, 20005, 20009, 20010, 20016, 20022, 20028, 20049, 20050, 20051, 20053, 20055,
    20056, 20057, 20058, 20059, 20061, 20066, 20070, 20101, 20103, 20104, 20106, 20107, 20108, 20111, 20113,
    20114, 20117, 20118, 20119, 20120, 20121, 20123, 20124, 20125, 20128, 20129, 20200, 20202, 20203, 20204,
    20300, 20302, 20350, 20351, 20352, 20353, 20354, 20355, 20356, 20357, 20358, 20359, 20360, 20361, 20364,
    20365, 20366, 20367, 20368, 20369, 20370, 20551, 20552, 20554, 20558, 30001, 30002, 30004, 30005, 30006,
    30009, 30035, 30036, 30037, 30038, 30039, 30042, 30044, 30045, 30047, 30048, 30049, 30052, 30053, 30055,
    30056, 30058, 30059, 30060, 30061, 30063, 30064, 30065, 30066, 30067, 30068, 30069, 30070, 30072, 30073,
    30074, 30075, 30076, 30077, 30078, 30079, 30080, 30081, 30083, 30090, 30091, 30101, 30102, 30103, 30104,
    30105, 40001, 40002, 40003, 40005, 40006, 40007, 40008, 40009, 40010, 40011, 40012, 40013, 40014, 40015,
    40016, 40017, 40018, 40019, 40020, 40021, 40022, 40023, 40501, 40506, 40507, 40508, 40509, 40510, 40511,
    40517, 40518, 40520, 40522, 40536, 40547, 40549, 40550, 40551, 40552, 40553, 40554, 40556, 40557, 40558,
    40559, 40560, 40561, 40562, 40563, 40564, 40565, 40566, 40567, 40568, 40569, 40570, 40571, 40572, 40573,
    40574, 40575, 40576, 40577, 40580, 40581, 40582, 40583, 40584, 40585, 40587, 40588, 40589, 40590, 40655,
    40656, 40657, 40658, 40659, 40660, 40661, 40662, 40663, 40664, 40665, 40666, 40669, 40670, 40676, 40677,
    40678, 40679, 40680, 40681, 40683, 40684, 40685, 40686, 40687, 40688, 40689, 40690, 40692, 40693, 40694,
    40695, 40696, 40697, 40698, 40699, 40700, 40701, 40702, 40703, 40704, 40705, 40706, 40707, 40708, 40709,
    40710, 40711, 40712, 40714, 40715, 40717, 40718, 40719, 40721, 40722, 40723, 40724, 40725, 40727, 40910,
    40911, 40912, 40913, 40914, 40915, 40916, 40917, 40918, 40921, 40922, 40923, 40924, 40925, 40926, 40927,
    40943, 40944, 40945, 40946, 40947, 40948, 40949, 40950, 40951, 40985, 40986, 40987, 40989, 40990, 40991,
    40992, 40993, 40994, 40995, 40996, 40997, 40998, 40999, 41000, 41001, 41002, 41003, 41004, 41007, 41082};

// What the callers pass to each text used as a format: S a text, I an integer, D a double, U an
// unsigned 64-bit count. Percentage texts take the step reached and the rounded percentage.
struct FormatUse
{
    int32_t id;
    // One letter for each argument, in the order the caller passes them: "SI" is a text followed
    // by an integer.
    const char* args;
};
// A row here also exempts its number from the check that plain texts carry no directive, so a text
// that gains a placeholder needs a row with its argument types.
const FormatUse kFormatUses[] = {
    {40520, "S"},     {40522, "S"},    {40536, "S"},  {40560, "II"}, {40561, "DDDD"}, {40562, "S"},
    {40563, "S"},     {40564, "S"},    {40565, "S"},  {40566, "S"},  {40567, "S"},    {40568, "S"},
    {40569, "S"},     {40570, "S"},    {40572, "S"},  {40581, "S"},  {40582, "II"},   {40584, "II"},
    {40585, "S"},     {40587, "S"},    {40588, "S"},  {40656, "S"},  {40657, "S"},    {40662, "II"},
    {40663, "S"},     {40664, "IS"},   {40666, "DI"}, {40669, "S"},  {40685, "S"},    {40692, "II"},
    {40693, "II"},    {40694, "II"},   {40695, "II"}, {40696, "II"}, {40697, "II"},   {40698, "II"},
    {40699, "II"},    {40700, "II"},   {40701, "II"}, {40702, "S"},  {40719, "II"},   {40725, "S"},
    {40727, "I"},     {40910, "S"},    {40911, "S"},  {40912, "IS"}, {40913, "S"},    {40914, "S"},
    {40916, "DDDD"},  {40917, "IIII"}, {40918, "I"},  {40921, "SI"}, {40922, "SSS"},  {40923, "SSI"},
    {40924, "SS"},    {40925, "SSS"},  {40926, "S"},  {40943, "S"},  {40944, "S"},    {40945, "S"},
    {40946, "IIIII"}, {40947, "S"},    {40948, "S"},  {40949, "S"},  {40950, "DDDD"}, {40951, "DIIDDDD"},
    {40985, "S"},     {40986, "S"},    {40987, "S"},  {40991, "II"}, {40992, "S"},    {40993, "S"},
    {40994, "S"},     {40996, "I"},    {40997, "II"}, {40999, "S"},  {41000, "D"},    {41004, "DU"},
    {41082, "S"},
};
} // namespace

TEST(RasterUtility, EveryUsedNumberHasAText)
{
    for (int32_t n : kUsedNumbers)
        EXPECT_NE(RasterFindMessageText(n), nullptr) << n;
    for (int32_t n = 1000; n <= 1015; ++n)
    {
        ASSERT_NE(RasterFindMessageText(n), nullptr) << n;
        EXPECT_FALSE(RasterGetResourceMsg(n).empty());
    }
}

TEST(RasterUtility, NamedResultCodesHaveTexts)
{
    // The codes are unsigned while the lookups take int32_t. The cast keeps the 32-bit pattern, so
    // a code above 0x7FFFFFFF is looked up as a negative number.
    for (uint32_t code : {RESULT_UNEXPECTED_ERROR, RESULT_INVALID_ARGUMENT, RESULT_NULL_ARGUMENT,
                          RESULT_CANCELLED, RESULT_FILE_NOT_FOUND, RESULT_EMPTY_WINDOW, RESULT_OUT_OF_MEMORY,
                          RESULT_OUTPUT_EXISTS, RESULT_CLASSIFIED_BANDS_UNSUPPORTED, RESULT_TRANSFORM_FAILED})
    {
        // RasterGetMsg returns a fallback text even for an unknown number, so a non-empty result
        // alone would prove little. The pointer lookup is what shows that the code has its own
        // entry.
        EXPECT_NE(RasterFindMessageText(static_cast<int32_t>(code)), nullptr) << code;
        EXPECT_FALSE(RasterGetMsg(static_cast<int32_t>(code)).empty());
        EXPECT_EQ(RasterGetErrorMsg(static_cast<int32_t>(code)), RasterGetMsg(static_cast<int32_t>(code)));
    }
}

TEST(RasterUtility, FormatTextsCarryThePlaceholdersTheirCallersPass)
{
    // Collects the numbers that have been tested as formats, for the pass over all messages at the
    // end.
    std::set<int32_t> formats;
    for (const FormatUse& use : kFormatUses)
    {
        formats.insert(use.id);
        std::vector<FormatArg> args;
        std::vector<std::u16string> expected;
        std::vector<std::u16string> texts;
        // Room for 16 texts keeps the vector from reallocating, so an argument that refers to
        // texts.back() cannot be left pointing at a moved string. The longest row has seven
        // letters; a row with more than 16 texts would need a larger reserve.
        texts.reserve(16);
        int k = 0;
        for (const char* a = use.args; *a; ++a, ++k)
        {
            switch (*a)
            {
            case 'S':
                texts.push_back(VORT::StringUtils::FormatW(u"arg%d.tif", k));
                args.emplace_back(texts.back());
                expected.push_back(texts.back());
                break;
            case 'I':
                // Adding the position gives each argument its own value. A row "II" must show both
                // 701 and 702, so a text that drops one of them or prints one twice fails.
                args.emplace_back(701 + k);
                expected.push_back(VORT::StringUtils::FormatW(u"%d", 701 + k));
                break;
            case 'D':
                args.emplace_back(12.25 + k);
                // Quarters are exact in binary, so the expected text is simply "12.25", "13.25"
                // and so on. A format with %f passes too, because "12.250000" contains "12.25",
                // but one that keeps a single decimal does not.
                expected.push_back(VORT::StringUtils::FormatW(u"%.15g", 12.25 + k));
                break;
            case 'U':
                // Nine billion does not fit in 32 bits, so a text that reads this argument with a
                // 32-bit directive prints another number and fails.
                args.emplace_back(UINT64_C(9000000000) + k);
                expected.push_back(VORT::StringUtils::UInt64ToWString(UINT64_C(9000000000) + k));
                break;
            }
        }
        std::u16string out;
        const std::u16string format = RasterGetMsg(use.id);
        AssignFormatWArgs(out, format.c_str(), VORT::StringUtils::FormatArgs(args.data(), args.size()));
        for (const auto& e : expected)
            EXPECT_NE(out.find(e), std::u16string::npos)
                << use.id << ": " << VORT::StringUtils::WideToUtf8(out) << " lacks "
                << VORT::StringUtils::WideToUtf8(e);
        // A directive still present in the output is one that the formatter did not consume.
        EXPECT_FALSE(HasDirective(out)) << use.id << ": " << VORT::StringUtils::WideToUtf8(out);
    }
    // Every other text is shown as it stands, so it holds no directive.
    RasterForEachMessage(
        [](int32_t n, const char16_t* text, void* ctx)
        {
            // The lambda captures nothing, and the set reaches it through the untyped context
            // pointer. The cast must therefore match the type of the object passed as the last
            // argument.
            const auto& fmts = *static_cast<std::set<int32_t>*>(ctx);
            if (!fmts.count(n))
            {
                EXPECT_FALSE(HasDirective(text)) << n;
            }
        },
        &formats);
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
    // Compares all 15 pairs of the six texts. Case is ignored, so two texts that differ only in
    // capitals count as the same and fail.
    for (size_t i = 0; i < texts.size(); ++i)
        for (size_t j = i + 1; j < texts.size(); ++j)
            EXPECT_FALSE(VORT::StringUtils::EqualsNoCase(texts[i], texts[j]));
    EXPECT_EQ(RasterGetProgressMsg(40507), u"Process execution resumed.");
}

TEST(RasterUtility, UnknownNumbersStillGiveAText)
{
    // The lookup reports an unknown number as null, while RasterGetMsg builds a text that names
    // the number.
    EXPECT_EQ(RasterFindMessageText(123456), nullptr);
    EXPECT_EQ(RasterGetMsg(123456), u"Unknown message (123456).");
}

TEST(RasterUtility, PercentTextTakesStepAndPercentage)
{
    // The step reached fills the first placeholder and the percentage the second, so swapped
    // arguments would show as "35% (30% done)".
    EXPECT_EQ(FormatResourceMessage(40701, 30, 35), u"Processing: 30% (35% done).");
    EXPECT_EQ(FormatErrorMessage(40924, std::u16string(u"a.tif"), u"b.tif"),
              u"a.tif could not be renamed to b.tif.");
}

TEST(RasterUtility, PreferenceRecordsKeepTheirPresetsWithoutSettings)
{
    RasterProcessingPrefs prefs;
    EXPECT_TRUE(GetRasterProcessingPrefs(prefs));
    RasterAnalysisPrefs analysis;
    EXPECT_TRUE(GetRasterAnalysisPrefs(analysis));
    EXPECT_LE(analysis.forceNativeX, 1);
}

TEST(RasterUtility, SettingsAndPreferencesComeFromTheKeyFile)
{
    // The process id keeps runs that share a temp directory from writing over each other's files.
    const std::string dir = std::string(::testing::TempDir()) + "kx_settings_" + std::to_string(getpid());
    std::filesystem::create_directories(dir + "/tessary");
    {
        // The inner block ends the stream's life, so the content is flushed and closed before the
        // first setting is read.
        std::ofstream ini(dir + "/tessary/raster.ini", std::ios::binary);
        // The text mixes the forms the reader has to accept: backslashes and slashes in section
        // names, other capitals, a closing slash, CRLF and LF line ends, and blanks around '='.
        // The blank after "trace.log" must be dropped while the one inside the path stays.
        ini << "; user settings\r\n"
               "[software\\tessary\\TESSARY\\raster\\300]\r\n"
               "LogFile = /tmp/colour trace.log \r\n"
               "[Software/Tessary/Tessary/Raster/300/Preferences/]\n"
               "DataCodec=4\n"
               "ImageLevel = nine\n"
               "ForceNativeX=1\n"
               "Charset=57\n"
               "ColourPaletteDir=/opt/palettes\n";
    }
    // A later setenv may invalidate the pointer from getenv, so the value is copied first. After
    // that the pointer serves only to tell whether the variable was set.
    const char* old = std::getenv("XDG_CONFIG_HOME");
    const std::string saved = old ? old : "";
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);

    // The file spells the key "LogFile", so finding it as "logfile" shows that key names match
    // without regard to case.
    auto log = KXHost::ReadSetting(KXHost::kRasterKeyPath, u"logfile");
    ASSERT_TRUE(log.has_value());
    EXPECT_EQ(*log, u"/tmp/colour trace.log");
    EXPECT_FALSE(KXHost::ReadSetting(KXHost::kRasterKeyPath, u"DataCodec").has_value()); // other section

    RasterProcessingPrefs prefs;
    EXPECT_TRUE(GetRasterProcessingPrefs(prefs));
    EXPECT_EQ(prefs.dataCodec, 4);
    EXPECT_EQ(prefs.dataLevel, 5);  // no setting: preset kept
    EXPECT_EQ(prefs.imageLevel, 5); // not a number: preset kept
    RasterAnalysisPrefs analysis;
    GetRasterAnalysisPrefs(analysis);
    EXPECT_EQ(analysis.forceNativeX, 1);
    EXPECT_EQ(GetCurrentCharset_Int(), 57);

    char16_t buffer[64];
    uint32_t capacity = 64;
    // The capacity goes in as the buffer size and comes back as the text length. "/opt/palettes"
    // has 13 characters and the added slash makes 14; the terminating zero is not counted.
    EXPECT_EQ(GetColourPalatteDir(buffer, &capacity), 1);
    EXPECT_EQ(std::u16string(buffer), u"/opt/palettes/");
    EXPECT_EQ(capacity, 14u);
    capacity = 5;
    // With room for only 5 characters the call gives 0 but still reports the full length of 14.
    EXPECT_EQ(GetColourPalatteDir(buffer, &capacity), 0);
    EXPECT_EQ(capacity, 14u);

    // A variable that was not set is removed again, because an empty value is a different state
    // for whatever runs next in this process.
    if (old)
        setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
    std::filesystem::remove_all(dir);
}

TEST(RasterUtility, SettingsAreReadOnlyFromRegularFilesOfSaneSize)
{
    const std::string dir =
        std::string(::testing::TempDir()) + "kx_settings_kinds_" + std::to_string(getpid());
    // Clears what an earlier run with the same process id may have left, since mkfifo fails when
    // the name already exists.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    // The byte 0xE9 followed by '.' is not valid UTF-8, which lets the same file also test that
    // such a byte is kept.
    const std::string body = "[Software\\Tessary\\Tessary\\Raster\\300]\nLogFile=/tmp/x\xE9.log\n";
    const std::string regular = dir + "/regular.ini";
    // The unnamed stream is destroyed at the end of the statement, which writes out and closes the
    // file.
    std::ofstream(regular, std::ios::binary) << body;
    // A FIFO nobody writes to: an open that blocked would hang the read for good.
    const std::string fifo = dir + "/fifo.ini";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = dir + "/folder.ini";
    std::filesystem::create_directories(folder);
    // A file beyond the size limit (sparse), holding the key at its start.
    const std::string huge = dir + "/huge.ini";
    std::ofstream(huge, std::ios::binary) << body;
    // One byte over the limit is enough to be refused. A reader that merely stopped at the limit
    // would still find the key at the start and fail the case.
    std::filesystem::resize_file(huge, KXHost::kMaxSettingsFileBytes + 1);
    const std::string link = dir + "/link.ini";
    std::filesystem::create_symlink(regular, link);

    struct Case
    {
        // A link to a regular file is read, so what counts is the target and not the link. The
        // device /dev/zero has no end, so it has to be refused rather than read to its end.
        std::string file;
        bool read;
    } cases[] = {{regular, true},           {link, true},  {fifo, false},
                 {folder, false},           {huge, false}, {"/dev/zero", false},
                 {dir + "/none.ini", false}};
    for (const Case& c : cases)
    {
        std::string text;
        EXPECT_EQ(KXHost::ReadSettingsFile(c.file, text), c.read) << c.file;
        // The same file is the only candidate here, so a refused file must show up as a missing
        // value.
        auto value = KXHost::ReadSettingFrom({c.file}, KXHost::kRasterKeyPath, u"LogFile");
        EXPECT_EQ(value.has_value(), c.read) << c.file;
        if (value)
        {
            // The byte that is no UTF-8 survives the trip through the wide form.
            std::string bytes;
            ASSERT_TRUE(VORT::StringUtils::WideToFileName(*value, bytes));
            EXPECT_EQ(bytes, "/tmp/x\xE9.log");
        }
    }
    // The machine's file is still read after a user's file that is refused.
    auto value = KXHost::ReadSettingFrom({fifo, regular}, KXHost::kRasterKeyPath, u"LogFile");
    EXPECT_TRUE(value.has_value());
    std::filesystem::remove_all(dir);
}
