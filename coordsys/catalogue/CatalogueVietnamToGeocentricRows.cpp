// Catalogue rows 2080 to 2148: Vietnamese, Zambian and geocentric systems.
// Generated once from the catalogue listings and EPSG; every text is stored exactly as listed
// (blanks, separators and digits included) and the order of the rows is part of the data.

#include "coordsys/catalogue/CatalogueRows.h"

namespace
{

// Holds a constant table of 69 coordinate system definitions and hands it out through one
// function, together with the number of its first row. A row joins three texts: a group heading, a
// display name and a comma-separated parameter list. The headings sit in constants, so their
// spelling stays identical throughout a group. The row numbers beside the entries are only
// comments; the code itself carries just the starting number 2080, so a row is numbered by its
// position. Adding, dropping or moving a row therefore shifts the numbers of those behind it.
constexpr const char* kVietnamCoordinateSystems = "Vietnam Coordinate Systems";
// Heads rows 2116 to 2125, whose parameter texts repeat those of rows 2080 to 2089 one for one, 36
// rows apart: 2084 and 2120 both place the meridian at 102. Only heading and name tell such a pair
// apart, and the name endings need not match, since 2081 has no suffix while 2117 ends in \p2508.
// The doubled backslash in the source stands for one in the stored text; a single one would start
// \p, which is not a standard escape sequence.
constexpr const char* kVietnamCoordinateSystemsGaussKrugerPulkovo1942 =
    "Vietnam Coordinate Systems Gauss-Kruger (Pulkovo 1942)";
// Heads rows 2126 to 2133. The number after LO in the name is the central meridian and the fourth
// parameter, so LO 24 goes with " 8, 5, 7, 24, 0, 1, 0, 0". The meridians rise by one from 24 to
// 30 and then jump to 33, so they can't be computed from the position in the group: the eighth row
// would come out as 31. With both false coordinates at zero, points west of the meridian get
// negative eastings.
constexpr const char* kZambiaAndZimbabweProjectionGaussKrugerArc1950 =
    "Zambia and Zimbabwe Projection Gauss-Kruger Arc1950";
// Heads rows 2134 to 2140, whose names also occur in the groups before and after. "Gauss-Kruger LO
// 24 Arc1950" stands in rows 2126, 2134 and 2141 with three different parameter texts, so a name
// needs its heading to pick out one definition. The two asterisks are part of the stored heading.
constexpr const char* kZambiaProjectionGaussKrugerArc1950AffineTransformationFalseCoords =
    "Zambia Projection Gauss-Kruger Arc1950 (**Affine Transformation, False Coords)";
constexpr const char* kZambiaProjectionGaussKrugerArc1950NoAffineTransformationFalseCoords =
    "Zambia Projection Gauss-Kruger Arc1950 (No Affine Transformation, False Coords)";
// Heads row 2148 alone. Geocentric coordinates are measured from the centre of the Earth, so there
// is no meridian, scale or offset to list: the text has two numbers where the other 68 rows have
// eight, and it starts without a blank. Code that splits these texts must not assume eight fields
// or a leading blank.
constexpr const char* kGeocentric = "Geocentric";

// clang-format off
constexpr CoordSysCatalogueRowText kRows[] = {
    /* 2080 */ {kVietnamCoordinateSystems, "Hanoi 1972 / GK 106 NE (Meekong delta)", " 8, 1001, 7, 106, 0, 1, 500000, 0"},
    /* 2081 */ {kVietnamCoordinateSystems, "Hanoi 1972 / GK zone 18 (6 Degree)", " 8, 1001, 7, 105, 0, 1, 500000, 0"},
    /* 2082 */ {kVietnamCoordinateSystems, "Hanoi 1972 / GK zone 19 (6 Degree)\\p2509", " 8, 1001, 7, 111, 0, 1, 500000, 0"},
    /* 2083 */ {kVietnamCoordinateSystems, "Hanoi 1972 / GK zone 20 (6 Degree)\\p2510", " 8, 1001, 7, 117, 0, 1, 500000, 0"},
    /* 2084 */ {kVietnamCoordinateSystems, "Hanoi 1972 / GK zone 181 (3 Degree)\\p2610", " 8, 1001, 7, 102, 0, 1, 500000, 0"},
    /* 2085 */ {kVietnamCoordinateSystems, "Hanoi 1972 / GK zone 182 (3 Degree)\\p2508", " 8, 1001, 7, 105, 0, 1, 500000, 0"},
    /* 2086 */ {kVietnamCoordinateSystems, "Hanoi 1972 / GK zone 191 (3 Degree)\\p2612", " 8, 1001, 7, 108, 0, 1, 500000, 0"},
    /* 2087 */ {kVietnamCoordinateSystems, "Hanoi 1972 / GK zone 192 (3 Degree)\\p2509", " 8, 1001, 7, 111, 0, 1, 500000, 0"},
    /* 2088 */ {kVietnamCoordinateSystems, "Hanoi 1972 / GK zone 201 (3 Degree)\\p2614", " 8, 1001, 7, 114, 0, 1, 500000, 0"},
    /* 2089 */ {kVietnamCoordinateSystems, "Hanoi 1972 / GK zone 202 (3 Degree)\\p2510", " 8, 1001, 7, 117, 0, 1, 500000, 0"},
    /* 2090 */ {kVietnamCoordinateSystems, "Hanoi 1972 / GK zone 1811 (1.5 Degree)\\p2508", " 8, 1001, 7, 105, 0, 1, 500000, 0"},
    /* 2091 */ {kVietnamCoordinateSystems, "Hanoi 1972 / GK zone 1812 (1.5 Degree)", " 8, 1001, 7, 105.75, 0, 1, 500000, 0"},
    /* 2092 */ {kVietnamCoordinateSystems, "Hanoi 1972 / GK zone 1813 (1.5 Degree)", " 8, 1001, 7, 106.5, 0, 1, 500000, 0"},
    /* 2093 */ {kVietnamCoordinateSystems, "Hanoi 1972 / GK zone 1814 (1.5 Degree)", " 8, 1001, 7, 107.25, 0, 1, 500000, 0"},
    /* 2094 */ {kVietnamCoordinateSystems, "Hanoi 1972 / GK zone 1815 (1.5 Degree)", " 8, 1001, 7, 108, 0, 1, 500000, 0"},
    /* 2095 */ {kVietnamCoordinateSystems, "WGS 72BE / TM 106 NE (offshore Nam Con Son basin)\\p2094", " 8, 103, 7, 106, 0, 0.9996, 500000, 0"},
    /* 2096 */ {kVietnamCoordinateSystems, "Indian 1960 / TM 106 NE (offshore-Everest 1830)\\p3176", " 8, 131, 7, 106, 0, 0.9996, 500000, 0"},
    /* 2097 */ {kVietnamCoordinateSystems, "Indian 1960 Vietnam / UTM zone 48N (6 Degree)\\p3148", " 8, 131, 7, 105, 0, 0.9996, 500000, 0"},
    /* 2098 */ {kVietnamCoordinateSystems, "Indian 1960 Vietnam / UTM zone 49N (6 Degree)\\p3149", " 8, 131, 7, 111, 0, 0.9996, 500000, 0"},
    /* 2099 */ {kVietnamCoordinateSystems, "Indian 1960 Vietnam / UTM zone 50N (6 Degree)", " 8, 131, 7, 117, 0, 0.9996, 500000, 0"},
    /* 2100 */ {kVietnamCoordinateSystems, "Indian 1960 Vietnam / UTM zone 481N (3 Degree)", " 8, 131, 7, 102, 0, 0.9999, 500000, 0"},
    /* 2101 */ {kVietnamCoordinateSystems, "Indian 1960 Vietnam / UTM zone 482N (3 Degree)", " 8, 131, 7, 105, 0, 0.9999, 500000, 0"},
    /* 2102 */ {kVietnamCoordinateSystems, "Indian 1960 Vietnam / UTM zone 491N (3 Degree)", " 8, 131, 7, 108, 0, 0.9999, 500000, 0"},
    /* 2103 */ {kVietnamCoordinateSystems, "Indian 1960 Vietnam / UTM zone 492N (3 Degree)", " 8, 131, 7, 111, 0, 0.9999, 500000, 0"},
    /* 2104 */ {kVietnamCoordinateSystems, "Indian 1960 Vietnam / UTM zone 501N (3 Degree)", " 8, 131, 7, 114, 0, 0.9999, 500000, 0"},
    /* 2105 */ {kVietnamCoordinateSystems, "Indian 1960 Vietnam / UTM zone 502N (3 Degree)", " 8, 131, 7, 117, 0, 0.9999, 500000, 0"},
    /* 2106 */ {kVietnamCoordinateSystems, "VN 2000 / WGS 84 zone 48 (6 Degree)", " 8, 104, 7, 105, 0, 0.9996, 500000, 0"},
    /* 2107 */ {kVietnamCoordinateSystems, "VN 2000 / WGS 84 zone 49 (6 Degree)", " 8, 104, 7, 111, 0, 0.9996, 500000, 0"},
    /* 2108 */ {kVietnamCoordinateSystems, "VN 2000 / WGS 84 zone 50 (6 Degree)", " 8, 104, 7, 117, 0, 0.9996, 500000, 0"},
    /* 2109 */ {kVietnamCoordinateSystems, "VN 2000 / WGS 84 zone 481 (3 Degree)", " 8, 104, 7, 102, 0, 0.9999, 500000, 0"},
    /* 2110 */ {kVietnamCoordinateSystems, "VN 2000 / WGS 84 zone 482 (3 Degree)", " 8, 104, 7, 105, 0, 0.9999, 500000, 0"},
    /* 2111 */ {kVietnamCoordinateSystems, "VN 2000 / WGS 84 zone 491 (3 Degree)", " 8, 104, 7, 108, 0, 0.9999, 500000, 0"},
    /* 2112 */ {kVietnamCoordinateSystems, "VN 2000 / WGS 84 zone 492 (3 Degree)", " 8, 104, 7, 111, 0, 0.9999, 500000, 0"},
    /* 2113 */ {kVietnamCoordinateSystems, "VN 2000 / WGS 84 zone 501 (3 Degree)", " 8, 104, 7, 114, 0, 0.9999, 500000, 0"},
    /* 2114 */ {kVietnamCoordinateSystems, "VN 2000 / WGS 84 zone 502 (3 Degree)", " 8, 104, 7, 117, 0, 0.9999, 500000, 0"},
    /* 2115 */ {kVietnamCoordinateSystems, "Dong Nai VN 2000 (3 Degree)", " 8, 104, 7, 107.75, 0, 0.9999, 500000, 0"},
    /* 2116 */ {kVietnamCoordinateSystemsGaussKrugerPulkovo1942, "GK Zone 106 (Pulkovo 1942) (6 Degree)", " 8, 1001, 7, 106, 0, 1, 500000, 0"},
    /* 2117 */ {kVietnamCoordinateSystemsGaussKrugerPulkovo1942, "GK Zone 18 (Pulkovo 1942) (6 Degree)\\p2508", " 8, 1001, 7, 105, 0, 1, 500000, 0"},
    /* 2118 */ {kVietnamCoordinateSystemsGaussKrugerPulkovo1942, "GK Zone 19 (Pulkovo 1942) (6 Degree)\\p2509", " 8, 1001, 7, 111, 0, 1, 500000, 0"},
    /* 2119 */ {kVietnamCoordinateSystemsGaussKrugerPulkovo1942, "GK Zone 20 (Pulkovo 1942) (6 Degree)\\p2510", " 8, 1001, 7, 117, 0, 1, 500000, 0"},
    /* 2120 */ {kVietnamCoordinateSystemsGaussKrugerPulkovo1942, "GK zone 181 (Pulkovo 1942) (3 Degree)\\p2610", " 8, 1001, 7, 102, 0, 1, 500000, 0"},
    /* 2121 */ {kVietnamCoordinateSystemsGaussKrugerPulkovo1942, "GK zone 182 (Pulkovo 1942) (3 Degree)\\p2508", " 8, 1001, 7, 105, 0, 1, 500000, 0"},
    /* 2122 */ {kVietnamCoordinateSystemsGaussKrugerPulkovo1942, "GK zone 191 (Pulkovo 1942) (3 Degree)\\p2612", " 8, 1001, 7, 108, 0, 1, 500000, 0"},
    /* 2123 */ {kVietnamCoordinateSystemsGaussKrugerPulkovo1942, "GK zone 192 (Pulkovo 1942) (3 Degree)\\p2509", " 8, 1001, 7, 111, 0, 1, 500000, 0"},
    /* 2124 */ {kVietnamCoordinateSystemsGaussKrugerPulkovo1942, "GK zone 201 (Pulkovo 1942) (3 Degree)\\p2614", " 8, 1001, 7, 114, 0, 1, 500000, 0"},
    /* 2125 */ {kVietnamCoordinateSystemsGaussKrugerPulkovo1942, "GK zone 202 (Pulkovo 1942) (3 Degree)\\p2510", " 8, 1001, 7, 117, 0, 1, 500000, 0"},
    /* 2126 */ {kZambiaAndZimbabweProjectionGaussKrugerArc1950, "Gauss-Kruger LO 24 Arc1950", " 8, 5, 7, 24, 0, 1, 0, 0"},
    /* 2127 */ {kZambiaAndZimbabweProjectionGaussKrugerArc1950, "Gauss-Kruger LO 25 Arc1950", " 8, 5, 7, 25, 0, 1, 0, 0"},
    /* 2128 */ {kZambiaAndZimbabweProjectionGaussKrugerArc1950, "Gauss-Kruger LO 26 Arc1950", " 8, 5, 7, 26, 0, 1, 0, 0"},
    /* 2129 */ {kZambiaAndZimbabweProjectionGaussKrugerArc1950, "Gauss-Kruger LO 27 Arc1950", " 8, 5, 7, 27, 0, 1, 0, 0"},
    /* 2130 */ {kZambiaAndZimbabweProjectionGaussKrugerArc1950, "Gauss-Kruger LO 28 Arc1950", " 8, 5, 7, 28, 0, 1, 0, 0"},
    /* 2131 */ {kZambiaAndZimbabweProjectionGaussKrugerArc1950, "Gauss-Kruger LO 29 Arc1950", " 8, 5, 7, 29, 0, 1, 0, 0"},
    /* 2132 */ {kZambiaAndZimbabweProjectionGaussKrugerArc1950, "Gauss-Kruger LO 30 Arc1950", " 8, 5, 7, 30, 0, 1, 0, 0"},
    /* 2133 */ {kZambiaAndZimbabweProjectionGaussKrugerArc1950, "Gauss-Kruger LO 33 Arc1950", " 8, 5, 7, 33, 0, 1, 0, 0"},
    /* 2134 */ {kZambiaProjectionGaussKrugerArc1950AffineTransformationFalseCoords, "Gauss-Kruger LO 24 Arc1950", " 8, 1005, 7, 24, 0.9996, 1, 500000, 10000000"},
    /* 2135 */ {kZambiaProjectionGaussKrugerArc1950AffineTransformationFalseCoords, "Gauss-Kruger LO 25 Arc1950", " 8, 1005, 7, 25, 0.9996, 1, 500000, 10000000"},
    /* 2136 */ {kZambiaProjectionGaussKrugerArc1950AffineTransformationFalseCoords, "Gauss-Kruger LO 26 Arc1950", " 8, 1005, 7, 26, 0.9996, 1, 500000, 10000000"},
    /* 2137 */ {kZambiaProjectionGaussKrugerArc1950AffineTransformationFalseCoords, "Gauss-Kruger LO 27 Arc1950", " 8, 1005, 7, 27, 0.9996, 1, 500000, 10000000"},
    /* 2138 */ {kZambiaProjectionGaussKrugerArc1950AffineTransformationFalseCoords, "Gauss-Kruger LO 28 Arc1950", " 8, 1005, 7, 28, 0.9996, 1, 500000, 10000000"},
    /* 2139 */ {kZambiaProjectionGaussKrugerArc1950AffineTransformationFalseCoords, "Gauss-Kruger LO 29 Arc1950", " 8, 1005, 7, 29, 0.9996, 1, 500000, 10000000"},
    /* 2140 */ {kZambiaProjectionGaussKrugerArc1950AffineTransformationFalseCoords, "Gauss-Kruger LO 30 Arc1950", " 8, 1005, 7, 30, 0.9996, 1, 500000, 10000000"},
    /* 2141 */ {kZambiaProjectionGaussKrugerArc1950NoAffineTransformationFalseCoords, "Gauss-Kruger LO 24 Arc1950", " 8, 5, 7, 24, 0, 0.9996, 500000, 10000000"},
    /* 2142 */ {kZambiaProjectionGaussKrugerArc1950NoAffineTransformationFalseCoords, "Gauss-Kruger LO 25 Arc1950", " 8, 5, 7, 25, 0, 0.9996, 500000, 10000000"},
    /* 2143 */ {kZambiaProjectionGaussKrugerArc1950NoAffineTransformationFalseCoords, "Gauss-Kruger LO 26 Arc1950", " 8, 5, 7, 26, 0, 0.9996, 500000, 10000000"},
    /* 2144 */ {kZambiaProjectionGaussKrugerArc1950NoAffineTransformationFalseCoords, "Gauss-Kruger LO 27 Arc1950", " 8, 5, 7, 27, 0, 0.9996, 500000, 10000000"},
    /* 2145 */ {kZambiaProjectionGaussKrugerArc1950NoAffineTransformationFalseCoords, "Gauss-Kruger LO 28 Arc1950", " 8, 5, 7, 28, 0, 0.9996, 500000, 10000000"},
    /* 2146 */ {kZambiaProjectionGaussKrugerArc1950NoAffineTransformationFalseCoords, "Gauss-Kruger LO 29 Arc1950", " 8, 5, 7, 29, 0, 0.9996, 500000, 10000000"},
    /* 2147 */ {kZambiaProjectionGaussKrugerArc1950NoAffineTransformationFalseCoords, "Gauss-Kruger LO 30 Arc1950", " 8, 5, 7, 30, 0, 0.9996, 500000, 10000000"},
    /* 2148 */ {kGeocentric, "Geocentric (WGS84)", "999, 104"},
};
// clang-format on

} // namespace

// Pairs the table with its starting number. It reads no changing state, so it can be called
// repeatedly and gives the same rows each time.
CoordSysCatalogueRowBlock VietnamToGeocentricCatalogueRows()
{
    // The literal must stay equal to the number of the first entry, as the compiler can't check it
    // against the row comments. Index i stands for row 2080 + i, so the last index, 68, is row
    // 2148. The array has static storage, so references to its rows stay valid after the return.
    return {2080, kRows};
}
