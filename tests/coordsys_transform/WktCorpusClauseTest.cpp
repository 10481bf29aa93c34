// The WKT texts that PROJ's projinfo writes for a corpus of EPSG codes convert to clauses that
// put sample points of each code's area of use within a millimetre of where PROJ's own
// definition of the code puts them (on the code's own datum, so that only the projection, the
// ellipsoid, the prime meridian and the unit are compared).

#include "coordsys/Transform.h"
#include "coordsys/WktConversion.h"

#include <gtest/gtest.h>
#include <proj.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using VORT::Algorithm::CCS_TransformTarno;

namespace
{

// Runs one test for each .wkt file in the corpus directory, turning the text into a clause and the
// clause into a CoordSysDef. The code in the file name gives PROJ's own definition, whose
// ellipsoid is compared first and whose projection is then compared at five points. The file list
// is sorted because directory iteration has no specified order. The PROJ objects are raw pointers
// tied to one context, which has to outlive them.
std::vector<std::string> CorpusFiles()
{
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(KX_TEST_DATA_DIR "/wkt1"))
        if (e.path().extension() == ".wkt")
            files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

class WktCorpusClause : public ::testing::TestWithParam<std::string>
{
};

TEST_P(WktCorpusClause, ProjectsLikeProjsDefinitionOfTheCode)
{
    const std::string path = GetParam();
    std::ifstream in(path);
    std::stringstream buf;
    buf << in.rdbuf();
    const std::string wkt = buf.str();
    const std::string stem = std::filesystem::path(path).stem().string(); // epsg_NNNN
    // Skips the five characters of "epsg_", so epsg_3035 gives 3035; a name without digits there
    // makes stoi throw.
    const int code = std::stoi(stem.substr(5));

    std::string clause = ConvertWktToCoordSysClause(wkt.c_str(), true);
    // The second form of the conversion is tried only when the first yields no clause.
    if (clause.empty())
        clause = ConvertWktToCoordSysClause(wkt.c_str(), false);
    ASSERT_FALSE(clause.empty()) << code;
    CoordSysDef def;
    ASSERT_TRUE(def.Parse(clause, "")) << clause;
    ASSERT_TRUE(def.valid) << clause;

    PJ_CONTEXT* ctx = proj_context_create();
    PJ* crs =
        proj_create_from_database(ctx, "EPSG", std::to_string(code).c_str(), PJ_CATEGORY_CRS, 0, nullptr);
    ASSERT_NE(crs, nullptr);
    // Taking the geographic system from the code's own definition keeps a datum shift out of the
    // operation.
    PJ* geographic = proj_crs_get_geodetic_crs(ctx, crs);
    PJ* ellipsoid = proj_get_ellipsoid(ctx, crs);
    double a = 0, b = 0, rf = 0, w = 0, s = 0, e = 0, n = 0;
    int computed = 0;
    ASSERT_TRUE(proj_ellipsoid_get_parameters(ctx, ellipsoid, &a, &b, &computed, &rf));
    ASSERT_TRUE(proj_get_area_of_use(ctx, crs, &w, &s, &e, &n, nullptr));
    PJ* raw = proj_create_crs_to_crs_from_pj(ctx, geographic, crs, nullptr, nullptr);
    // Without this, the operation would follow the axis order of the EPSG definitions, often
    // latitude first.
    PJ* op = proj_normalize_for_visualization(ctx, raw);

    // Our ellipsoid is the code's.
    EllipsoidInfo ours = def.ellipsoid;
    // An inline datum carries its ellipsoid in the description; otherwise it is looked up by the
    // datum's ellipsoid code.
    if (def.datum.code != kInlineDatumWithEllipsoid)
    {
        ASSERT_TRUE(ours.FromCode(def.datum.ellipsoidCode));
    }
    EXPECT_NEAR(ours.semiMajorAxis, a, 1e-3) << clause;
    // Zero stands for a sphere, which has no inverse flattening to compare.
    if (rf != 0)
    {
        EXPECT_NEAR(ours.inverseFlattening, rf, 1e-6) << clause;
    }

    if (def.projection.info.code != 1)
    {
        // Longitude and latitude on the same datum as the clause, so the transform only projects.
        // EXPECT is used because ASSERT cannot return from a lambda that yields a value.
        const CoordSysDef onDatum = [&]
        {
            CoordSysDef g;
            EXPECT_TRUE(g.Parse("1, " + def.datum.FormatPrj(&def.ellipsoid), ""));
            return g;
        }();
        CCS_TransformTarno transform(&onDatum, &def);
        ASSERT_TRUE(transform.valid) << clause;
        // An area across the 180 degree meridian has its east edge below its west: 170 to -170
        // becomes 170 to 190, centred on 180 instead of 0.
        if (e < w)
            e += 360;
        // Quarter extents put the outer samples halfway between the centre and the edges.
        const double cx = (w + e) / 2, cy = (s + n) / 2, hx = (e - w) / 4, hy = (n - s) / 4;
        const double samples[5][2] = {
            {cx, cy}, {cx - hx, cy - hy}, {cx + hx, cy - hy}, {cx - hx, cy + hy}, {cx + hx, cy + hy}};
        for (const auto& sample : samples)
        {
            // Brings a longitude such as 185 back to -175.
            const double lon = sample[0] > 180 ? sample[0] - 360 : sample[0];
            PJ_COORD expected = proj_trans(op, PJ_FWD, proj_coord(lon, sample[1], 0, 0));
            double x = 0, y = 0;
            ASSERT_TRUE(transform.TransformPoint(lon, sample[1], x, y)) << clause;
            // Scaling both sides by the unit's factor makes the tolerance a millimetre for systems
            // in feet too.
            const double unit = def.units.factor;
            EXPECT_NEAR(x * unit, expected.xy.x * unit, 1e-3) << code << " " << clause;
            EXPECT_NEAR(y * unit, expected.xy.y * unit, 1e-3) << code << " " << clause;
        }
    }
    proj_destroy(op);
    proj_destroy(raw);
    proj_destroy(ellipsoid);
    proj_destroy(geographic);
    proj_destroy(crs);
    proj_context_destroy(ctx);
}

INSTANTIATE_TEST_SUITE_P(ProjinfoEpsg, WktCorpusClause, ::testing::ValuesIn(CorpusFiles()),
                         [](const ::testing::TestParamInfo<std::string>& info)
                         { return std::filesystem::path(info.param).stem().string(); });

} // namespace
