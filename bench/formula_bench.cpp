// Cells per second of a compiled ten-operator formula evaluated cell by cell on one core, the
// way the calculator feeds it (three parameter values, then EvaluateFast), against numpy
// evaluating the same expression on the same arrays in the same run. Prints the ratio ours /
// numpy (above 1 = faster).
#include "vort/formula/Formula.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace
{

// Each parameter name stands between percent signs. This text and kNumpy must stay the same
// expression, operator for operator, or the printed ratio compares different work.
constexpr const char16_t* kFormula = u"%a%*%b%+%c%/%a%-%b%*%c%+%a%*%a%-%b%/%c%+%a%";
constexpr const char* kNumpy = "a*b+c/a-b*c+a*a-b/c+a";

// Writes bare doubles in the machine's byte order with no header, the layout np.fromfile reads
// back as float64. A file that can't be opened leaves the stream failed, so the result is false.
bool WriteArray(const std::filesystem::path& path, const std::vector<double>& values)
{
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(values.data()),
            static_cast<std::streamsize>(values.size() * sizeof(double)));
    return f.good();
}

} // namespace

int main(int argc, char** argv)
{
    const size_t cells = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 4u << 20;
    // The fixed seed gives the same arrays on every run, so timings and checksum can be compared
    // between runs.
    std::mt19937_64 random(7);
    // The lower bound of 0.5 keeps the divisors a and c away from zero, so no cell turns into an
    // infinity or NaN.
    std::uniform_real_distribution<double> value(0.5, 10.0);
    std::vector<double> a(cells), b(cells), c(cells), out(cells);
    for (size_t i = 0; i < cells; ++i)
    {
        a[i] = value(random);
        b[i] = value(random);
        c[i] = value(random);
    }

    VORT::Formula::CFormula formula;
    formula.SetFormula(kFormula);
    // These indices tie the names to the values: SetParameterValue below uses the same numbers,
    // and the columns array follows the same order.
    formula.SetParameterName(0, u"a");
    formula.SetParameterName(1, u"b");
    formula.SetParameterName(2, u"c");
    int32_t position = 0;
    if (!formula.Compile(position) || !formula.PrepareFastEvaluate())
    {
        std::fprintf(stderr, "the formula does not compile (position %d)\n", position);
        return 1;
    }
    // Larger than any real timing, so the first run always replaces it.
    double best = 1e300;
    for (int run = 0; run < 3; ++run)
    {
        const auto t0 = std::chrono::steady_clock::now();
        for (size_t i = 0; i < cells; ++i)
        {
            formula.SetParameterValue(0, a[i]);
            formula.SetParameterValue(1, b[i]);
            formula.SetParameterValue(2, c[i]);
            out[i] = formula.EvaluateFast(true);
        }
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    const double ours = static_cast<double>(cells) / best;

    // The same cells a block at a time (a calculator row of 1024 cells).
    const double* columns[3] = {a.data(), b.data(), c.data()};
    std::vector<double> blockOut(cells);
    double bestBlock = 1e300;
    for (int run = 0; run < 3; ++run)
    {
        const auto t0 = std::chrono::steady_clock::now();
        for (size_t first = 0; first < cells; first += 1024)
        {
            // Moves all three column pointers to the block's first cell. The last block may be
            // short: 5000 cells give four blocks of 1024 and one of 904.
            const double* row[3] = {columns[0] + first, columns[1] + first, columns[2] + first};
            formula.EvaluateBlock(true, row, 3, std::min<size_t>(1024, cells - first),
                                  blockOut.data() + first);
        }
        bestBlock =
            std::min(bestBlock, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    const double oursBlock = static_cast<double>(cells) / bestBlock;
    if (blockOut != out)
        std::fprintf(stderr, "block and cell results differ\n");
    // The step of 4097 is 4 x 1024 + 1, so each sample sits one place further along its row of
    // 1024. The default 4194304 cells give 1024 samples, one for each place in a row.
    double check = 0;
    for (size_t i = 0; i < cells; i += 4097)
        check += out[i];

    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("kx_formula_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    if (!WriteArray(folder / "a.bin", a) || !WriteArray(folder / "b.bin", b) ||
        !WriteArray(folder / "c.bin", c))
        return 1;
    // Loading the arrays stays outside the timed part, and the fastest of three runs counts, as
    // for ours. The script prints one number, cells per second, which fscanf reads below.
    const std::string script =
        "import sys, time\n"
        "import numpy as np\n"
        "d = sys.argv[1]\n"
        "a, b, c = (np.fromfile(d + '/' + n + '.bin', dtype=np.float64) for n in 'abc')\n"
        "best = 1e300\n"
        "for _ in range(3):\n"
        "    t0 = time.perf_counter()\n"
        "    r = " +
        std::string(kNumpy) +
        "\n"
        "    best = min(best, time.perf_counter() - t0)\n"
        "print(a.size / best)\n";
    {
        std::ofstream f(folder / "bench.py");
        f << script;
    }
    // numpy on one core as well (its element-wise loops are single-threaded; the BLAS pool is not
    // used here, but is pinned to be sure).
    const std::string command = "OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1 /usr/bin/python3 '" +
                                (folder / "bench.py").string() + "' '" + folder.string() + "'";
    // Zero means no result: it stays so if the pipe can't be opened or Python prints no number,
    // and then no ratio is computed.
    double theirs = 0;
    if (FILE* p = popen(command.c_str(), "r"))
    {
        if (std::fscanf(p, "%lf", &theirs) != 1)
            theirs = 0;
        pclose(p);
    }
    // pclose has already waited for the script to end, so nothing still reads these files.
    std::filesystem::remove_all(folder);

    std::printf("formula: %s (%zu cells, checksum %.6f)\n", kNumpy, cells, check);
    std::printf("ours, one core, cell by cell (EvaluateFast):  %.3g cells/s\n", ours);
    std::printf("ours, one core, rows of 1024 (EvaluateBlock): %.3g cells/s\n", oursBlock);
    if (theirs > 0)
        std::printf("numpy:                                        %.3g cells/s\n"
                    "ratio ours/numpy: cell by cell %.2f, rows %.2f\n",
                    theirs, ours / theirs, oursBlock / theirs);
    else
        std::printf("numpy: not available (/usr/bin/python3 with numpy)\n");
    return 0;
}
