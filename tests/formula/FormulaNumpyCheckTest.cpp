// Cross-check of the formula language against numpy: null-free formulas, rewritten where the
// languages differ ("^" is left-associative here, log is base 10, comparisons give 1 or 0), are
// evaluated cell by cell by the formula object and by numpy on the same random arrays.

#include "FormulaTestUtils.h"

#include "vort/formula/Formula.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <unistd.h>

using namespace FormulaTest;

namespace
{

// One expression in both languages. Its index in kCorpus is also its line in expressions.txt and
// its block in results.bin, so a new case needs both texts, and both must describe the same
// function of a, b and c.
struct CrossCase
{
    const char* formula;
    const char* numpy;
};

// a and b lie in [0.5, 10), c in [20, 30): no result sits near a zero of a function, so the
// comparison is relative throughout.
const CrossCase kCorpus[] = {
    {"%a%+%b%*%c%-%a%/%b%", "a+b*c-a/b"},
    {"(%a%-%b%)*(%a%+%c%)/(%b%+1)", "(a-b)*(a+c)/(b+1)"},
    {"%a%^2+%b%^3", "a**2+b**3"},
    {"%a%^%b%^0.5", "(a**b)**0.5"},
    {"2^3^2*%a%", "64*a"},
    {"-%a%^2+%c%", "-(a**2)+c"},
    {"-%a%/%b%", "(-a)/b"},
    {"log(%a%)*%b%+ln(%c%)", "np.log10(a)*b+np.log(c)"},
    {"sqrt(%a%*%b%)+exp(%a%/10)", "np.sqrt(a*b)+np.exp(a/10)"},
    {"sin(%a%)*cos(%b%)+tanh(%c%)+30", "np.sin(a)*np.cos(b)+np.tanh(c)+30"},
    {"atan2(%a%,%b%)+atan(%c%)", "np.arctan2(a,b)+np.arctan(c)"},
    {"pow(%a%,1.5)+abs(%b%-%c%)", "a**1.5+np.abs(b-c)"},
    {"degtorad(%a%)+radtodeg(%b%)", "np.deg2rad(a)+np.rad2deg(b)"},
    {"min(%a%,%b%)*max(%b%,%c%)", "np.minimum(a,b)*np.maximum(b,c)"},
    {"cond(%a%>%b%,%a%,%c%)", "np.where(a>b,a,c)"},
    {"(%a%>%b%)+(%b%<%c%)*2+(%a%<=%b%)*4+(%a%>=%b%)*8+(%a%<>%b%)*16",
     "1.0*(a>b)+2.0*(b<c)+4.0*(a<=b)+8.0*(a>=b)+16.0*(a!=b)"},
    {"floor(%a%*3)+ceil(%b%*2)+mod(%c%,3)", "np.floor(a*3)+np.ceil(b*2)+np.fmod(c,3)"},
    {"diff(%a%,%c%)*int(%b%*10)", "np.abs(a-c)*np.trunc(b*10)"},
    {"alog(%a%/10)+aln(%b%/10)", "10**(a/10)+np.exp(b/10)"},
    {"sinh(%a%/5)+cosh(%b%/5)+tan(%c%/50)", "np.sinh(a/5)+np.cosh(b/5)+np.tan(c/50)"},
    {"asin(%a%/11)+acos(%b%/11)", "np.arcsin(a/11)+np.arccos(b/11)"},
    {"(%a%>5&%b%>5)|%c%>29", "1.0*(((a>5)&(b>5))|(c>29))"},
    {"pi()*%a%+3.5e-1*%b%-1E+1", "pi*a+0.35*b-10"},
    // The benchmark's ten-operator formula.
    {"%a%*%b%+%c%/%a%-%b%*%c%+%a%*%a%-%b%/%c%+%a%", "a*b+c/a-b*c+a*a-b/c+a"},
};

// Writes the doubles as raw bytes in the machine's own byte order, without a header or count, so a
// file of 4096 cells is 32768 bytes long.
bool WriteArray(const std::filesystem::path& path, const std::vector<double>& values)
{
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(values.data()),
            static_cast<std::streamsize>(values.size() * sizeof(double)));
    return f.good();
}

TEST(FormulaNumpyCheck, NullFreeCorpusAgreesWithNumpy)
{
    // Tests the same absolute path that the command below runs, so a machine without this
    // interpreter skips the test instead of failing it.
    if (access("/usr/bin/python3", X_OK) != 0)
        GTEST_SKIP() << "/usr/bin/python3 is not installed";

    constexpr size_t kCells = 4096;
    // A fixed seed gives the same cells on every run with the same standard library, so a mismatch
    // can be reproduced.
    std::mt19937_64 random(20261214);
    std::uniform_real_distribution<double> small(0.5, 10.0), large(20.0, 30.0);
    std::vector<double> a(kCells), b(kCells), c(kCells);
    for (size_t i = 0; i < kCells; ++i)
    {
        a[i] = small(random);
        b[i] = small(random);
        c[i] = large(random);
    }
    // A few cells where a equals b exercise the equal branches of the comparisons.
    for (size_t i = 0; i < kCells; i += 97)
        b[i] = a[i];

    // The process id keeps test processes that run at the same time out of each other's files.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("kx_formula_numpy_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(WriteArray(folder / "a.bin", a) && WriteArray(folder / "b.bin", b) &&
                WriteArray(folder / "c.bin", c));
    {
        // The inner block closes the stream, which flushes the expressions to disk before the
        // child process starts. The loop writes one line per case, in corpus order.
        std::ofstream expressions(folder / "expressions.txt");
        for (const CrossCase& c : kCorpus)
            expressions << c.numpy << "\n";
    }
    // KX_SOURCE_DIR must be a string literal, because it is joined to its neighbours at compile
    // time. The single quotes keep paths with spaces in one shell argument.
    const std::string command =
        "/usr/bin/python3 '" KX_SOURCE_DIR "/tests/formula/numpy_check.py' '" + folder.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    std::ifstream in(folder / "results.bin", std::ios::binary);
    // One block of kCells doubles per formula, in corpus order: 24 formulas of 4096 cells make
    // 98304 values.
    std::vector<double> expected(kCells * std::size(kCorpus));
    in.read(reinterpret_cast<char*>(expected.data()),
            static_cast<std::streamsize>(expected.size() * sizeof(double)));
    // A result file that is too short stops the test here; otherwise the zeros left in the vector
    // would be compared as if numpy had computed them.
    ASSERT_EQ(static_cast<size_t>(in.gcount()), expected.size() * sizeof(double));
    std::filesystem::remove_all(folder);

    for (size_t k = 0; k < std::size(kCorpus); ++k)
    {
        VORT::Formula::CFormula f;
        f.SetFormula(W(kCorpus[k].formula));
        f.SetParameterName(0, u"a");
        f.SetParameterName(1, u"b");
        f.SetParameterName(2, u"c");
        int32_t position = 0;
        ASSERT_TRUE(f.Compile(position)) << kCorpus[k].formula << " at " << position;
        // Prepared once per formula, since only the parameter values change from cell to cell in
        // the loop below.
        ASSERT_TRUE(f.PrepareFastEvaluate());
        size_t mismatches = 0;
        double worst = 0;
        for (size_t i = 0; i < kCells; ++i)
        {
            f.SetParameterValue(0, a[i]);
            f.SetParameterValue(1, b[i]);
            f.SetParameterValue(2, c[i]);
            const double ours = f.EvaluateFast(true);
            // Cell i of formula k; for k = 2 and i = 5 this is element 8197.
            const double theirs = expected[k * kCells + i];
            const double scale = std::max(std::fabs(ours), std::fabs(theirs));
            // When both sides are 0, as the logical formula often gives, the division would be
            // 0/0, so the error is set to 0. For 0 against 1 the scale is 1 and the error is 1, a
            // mismatch.
            const double error = scale == 0 ? 0 : std::fabs(ours - theirs) / scale;
            worst = std::max(worst, error);
            // The negated test also counts a NaN error, which "error > 1e-12" would let pass.
            // std::max keeps the old value of worst in that case, so the printed worst error does
            // not show the NaN.
            if (!(error <= 1e-12))
                ++mismatches;
        }
        EXPECT_EQ(mismatches, 0u) << kCorpus[k].formula << " vs " << kCorpus[k].numpy
                                  << ": worst relative error " << worst;
    }
}

} // namespace
