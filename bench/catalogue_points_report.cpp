// Report tool (not a benchmark, not a test): compares every coded row of the coordinate-system
// catalogue with PROJ's definition of its EPSG code, point by point, and writes one line per row
// that PROJ knows. The tests check a kept set of rows; this tool is for the whole catalogue,
// when the tables or the transform change.
//
//   catalogue_points_report [report.tsv]      (standard output when no file is named)
//
// Columns: row, EPSG code, status, largest difference (m), the same without the unit's
// factor, the same also on our ellipsoid (-1: no PROJ string), projection code, EPSG method,
// ellipsoid / unit / affine hints, detail, row name. A summary by status goes to standard error.

#include "tests/coordsys_catalogue/CataloguePoints.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>

int main(int argc, char** argv)
{
    using namespace CatalogueEpsg;
    std::ofstream file;
    if (argc > 1)
    {
        file.open(argv[1]);
        if (!file.good())
        {
            std::fprintf(stderr, "cannot write %s\n", argv[1]);
            return 1;
        }
    }
    std::ostream& out = argc > 1 ? static_cast<std::ostream&>(file) : std::cout;
    ProjContext proj;
    static const char* const kStatus[] = {"compared",   "no-code",    "not-in-proj", "geographic",
                                          "other-kind", "ours-fails", "theirs-fails"};
    std::map<std::string, int> counts;
    int withinMillimetre = 0;
    for (std::size_t i = 1; i < kCoordSysCatalogueSize; ++i)
    {
        const PointComparison r = CompareRow(proj.ctx, i);
        if (r.status == PointComparison::kNoCode)
            continue;
        ++counts[kStatus[r.status]];
        if (r.status == PointComparison::kCompared && r.maxDifference <= 1e-3)
            ++withinMillimetre;
        CoordSysDef def;
        def.SetFromCatalogueIndex(i);
        out << i << '\t' << r.code << '\t' << kStatus[r.status] << '\t' << r.maxDifference << '\t'
            << r.withoutUnit << '\t' << r.withoutUnitAndEllipsoid << '\t' << def.projection.info.code << '\t'
            << r.method << '\t' << (r.ellipsoidDiffers ? "ellipsoid" : "-") << '\t'
            << (r.unitDiffers ? "unit" : "-") << '\t' << (def.projection.hasAffine ? "affine" : "-") << '\t'
            << r.detail << '\t' << CoordSysCatalogue()[i].name << '\n';
    }
    for (const auto& [status, count] : counts)
        std::fprintf(stderr, "%-12s %5d\n", status.c_str(), count);
    std::fprintf(stderr, "%-12s %5d (compared rows within a millimetre of PROJ)\n", "agree",
                 withinMillimetre);
    return out.good() ? 0 : 1;
}
