// Catalogue rows 196 to 294: world, hemisphere, azimuthal, regional and pan-European projections.
// Generated once from the catalogue listings and EPSG; every text is stored exactly as listed
// (blanks, separators and digits included) and the order of the rows is part of the data.

#include "coordsys/catalogue/CatalogueRows.h"

namespace
{

// Supplies 99 constant definitions of world, regional and European projections, numbered from 196,
// through a single function. Each entry combines a heading constant, a display name and a
// parameter text whose length depends on the projection, from four numbers for a plain Mercator to
// thirteen in the last row. Numbers follow from position, since only the starting value is code
// and the rest are comments. The table is built at compile time, so callers need no set-up step,
// and its unnamed namespace lets the name kRows be used in another source file without a clash.
constexpr const char* kProjectionsOfTheWorld = "Projections of the World";
// Heads rows 220 to 223. The pole is given by the fifth field, 90 for north and -90 for south,
// while the closing 90 is the same in all four rows. Changing the sign of the last number instead
// would not move the centre to the other pole.
constexpr const char* kProjectionsOfAHemisphere = "Projections of a Hemisphere";
// Heads rows 224 to 242. West and south in a name become negative numbers: "100W, 80S, Range 90"
// is stored as -100, -80, 90. Row 241 has no blank after its third comma (" 29, 28, 7,20, 60,
// 90"), so a reader has to split on the comma alone, not on comma and blank. Row 242 is
// stereographic and ends in scale and offsets rather than a range.
constexpr const char* kAzimuthalSystems = "Azimuthal Systems";
// Heads rows 243 to 245, which are UTM zones with the meridian at 6 * zone - 183: zone 30 gives
// -3, zone 31 gives 3 and zone 37 gives 39. The sign matters, as dropping it in row 243 would turn
// zone 30 into zone 31.
constexpr const char* kAdindanProjections = "Adindan Projections";
// Heads rows 246 to 248. The first two describe the same UTM zone 31 and differ only in the second
// field, 104 against 1022, so that field has to be compared as well when looking for equal
// systems. Row 248 lists its northern standard parallel first, 37.575 before 34.425, so the pair
// is not in ascending order.
constexpr const char* kAlgerianCoordinateSystems = "Algerian Coordinate Systems";
// Heads rows 249 and 250. The origin in the name is stored longitude first, so "100W 40N" becomes
// -100, 40; swapping the two would put the origin at a latitude of -100, which does not exist.
constexpr const char* kAmericanPolyconicSystems = "American Polyconic Systems";
// Heads rows 251 and 252. The number in the name is the last field, 60 or 70, a value the Mercator
// rows of the world group do not have: they stop after the longitude.
constexpr const char* kRegionalMercatorSystems = "Regional Mercator Systems";
// Heads rows 253 to 267, which mix projection methods: Africa is a Mercator text of four numbers,
// India a transverse Mercator and Europe a conic with two standard parallels. The heading
// therefore says nothing about the number of fields. Rows 264 and 265 differ only in the latitude
// of origin, 23 against 39, which shifts northings though the parallels 33 and 45 are the same.
constexpr const char* kRegionalConformalProjections = "Regional Conformal Projections";
// Heads rows 268 to 278. Several have a conformal partner with the same numbers after the first:
// Asia is " 9, 0, 0, 95, 40, 20, 60, 0, 0" here and starts with 3 in row 254. This does not hold
// throughout, as the United States uses parallels 29.5 and 45.5 here but 33 and 45 in row 264, so
// one group can't be generated from the other.
constexpr const char* kRegionalEqualAreaProjections = "Regional Equal-Area Projections";
// Heads rows 279 to 292, zones 26 to 39 without a gap. Three values move together: the meridian is
// 6 * zone - 183, the suffix is zone + 3012 and the row number is zone + 253. Zone 32 thus gives
// 9, \p3044 and row 285, which is a quick check after an edit.
constexpr const char* kETRSTransverseMercatorETRS89 = "ETRS Transverse Mercator (ETRS89)";
// Heads row 293 alone. Its second parallel, 65, differs from the listing, so copying the listed
// text over this row again would bring back 45 and change the projected coordinates.
constexpr const char* kETRSLambertConformalConicSystemsETRS89 =
    "ETRS Lambert Conformal Conic Systems (ETRS89)";
// Heads row 294 alone. It shares the centre 10, 52 with row 293, but its text runs on after the
// range 180, and the false easting 4321000 and false northing 3210000 stand among those further
// numbers. They are not next to each other at the end as in the conic row, so they can't be read
// as the last two fields.
constexpr const char* kETRSAzimuthalEqualAreaSystemsETRS89 = "ETRS Azimuthal Equal Area Systems (ETRS89)";

// clang-format off
constexpr CoordSysCatalogueRowText kRows[] = {
    /*  196 */ {kProjectionsOfTheWorld, "Behrmann Cylindrical Equal-Area WGS84", " 2, 104, 7, 0, 30"},
    /*  197 */ {kProjectionsOfTheWorld, "Eckert IV (Equal-Area) WGS84", " 14, 104, 7, 0"},
    /*  198 */ {kProjectionsOfTheWorld, "Eckert VI (Equal-Area) WGS84", " 15, 104, 7, 0"},
    /*  199 */ {kProjectionsOfTheWorld, "Gall WGS84", " 17, 104, 7, 0"},
    /*  200 */ {kProjectionsOfTheWorld, "Mercator WGS84\\p3395", " 10, 104, 7, 0"},
    /*  201 */ {kProjectionsOfTheWorld, "Mercator WGS84\\p41001", " 10, 104, 7, 0"},
    /*  202 */ {kProjectionsOfTheWorld, "Miller Cylindrical WGS84", " 11, 104, 7, 0"},
    /*  203 */ {kProjectionsOfTheWorld, "Mollweide (Equal-Area) WGS84", " 13, 104, 7, 0"},
    /*  204 */ {kProjectionsOfTheWorld, "Robinson WGS84", " 12, 104, 7, 0"},
    /*  205 */ {kProjectionsOfTheWorld, "Sinusoidal (Equal-Area) WGS84\\p54008", " 16, 104, 7, 0"},
    /*  206 */ {kProjectionsOfTheWorld, "Behrmann Cylindrical Equal-Area NAD27", " 2, 62, 7, 0, 30"},
    /*  207 */ {kProjectionsOfTheWorld, "Eckert IV (Equal-Area) NAD27", " 14, 62, 7, 0"},
    /*  208 */ {kProjectionsOfTheWorld, "Eckert VI (Equal-Area) NAD27", " 15, 62, 7, 0"},
    /*  209 */ {kProjectionsOfTheWorld, "Gall NAD27", " 17, 62, 7, 0"},
    /*  210 */ {kProjectionsOfTheWorld, "Mercator NAD27", " 10, 62, 7, 0"},
    /*  211 */ {kProjectionsOfTheWorld, "Miller Cylindrical NAD27", " 11, 62, 7, 0"},
    /*  212 */ {kProjectionsOfTheWorld, "Mollweide (Equal-Area) NAD27", " 13, 62, 7, 0"},
    /*  213 */ {kProjectionsOfTheWorld, "Robinson NAD27", " 12, 62, 7, 0"},
    /*  214 */ {kProjectionsOfTheWorld, "Sinusoidal (Equal-Area) NAD27", " 16, 62, 7, 0"},
    /*  215 */ {kProjectionsOfTheWorld, "Popular Visualization CRS\\p3857", " 10, 157, 7, 0"},
    /*  216 */ {kProjectionsOfTheWorld, "Popular Visualization CRS\\p900913", " 10, 157, 7, 0"},
    /*  217 */ {kProjectionsOfTheWorld, "Equidistant Cylindrical 0 Degree WGS84\\p32663", " 33, 104, 7, 0, 0, 0, 0"},
    /*  218 */ {kProjectionsOfTheWorld, "Equidistant Cylindrical 42 Degree WGS84", " 33, 104, 7, 0, 42, 0, 0"},
    /*  219 */ {kProjectionsOfTheWorld, "Equidistant Cylindrical 46.5 Degree WGS84", " 33, 104, 7, 0, 46.5, 0, 0"},
    /*  220 */ {kProjectionsOfAHemisphere, "Azimuthal Equidistant (North Pole)", " 5, 62, 7, 0, 90, 90"},
    /*  221 */ {kProjectionsOfAHemisphere, "Azimuthal Equidistant (South Pole)", " 5, 62, 7, 0, -90, 90"},
    /*  222 */ {kProjectionsOfAHemisphere, "Lambert Azimuthal Equal-Area (North Pole)", " 4, 62, 7, 0, 90, 90"},
    /*  223 */ {kProjectionsOfAHemisphere, "Lambert Azimuthal Equal-Area (South Pole)", " 4, 62, 7, 0, -90, 90"},
    /*  224 */ {kAzimuthalSystems, "Azimuthal Equidistant (100W, 40N, Range 180)", " 28, 74, 7, -100, 40, 180"},
    /*  225 */ {kAzimuthalSystems, "Azimuthal Equidistant (100W, 40N, Range 90)", " 28, 74, 7, -100, 40, 90"},
    /*  226 */ {kAzimuthalSystems, "Azimuthal Equidistant (100W, 80S, Range 180)", " 28, 74, 7, -100, -80, 180"},
    /*  227 */ {kAzimuthalSystems, "Azimuthal Equidistant (100W, 80S, Range 90)", " 28, 74, 7, -100, -80, 90"},
    /*  228 */ {kAzimuthalSystems, "Azimuthal Equidistant (Greenwich, 80N, Range 180)", " 28, 74, 7, 0, 80, 180"},
    /*  229 */ {kAzimuthalSystems, "Azimuthal Equidistant (Greenwich, 80N, Range 90)", " 28, 74, 7, 0, 80, 90"},
    /*  230 */ {kAzimuthalSystems, "Azimuthal Equidistant (Greenwich, 60S, Range 180)", " 28, 74, 7, 0, -60, 180"},
    /*  231 */ {kAzimuthalSystems, "Azimuthal Equidistant (Greenwich, 60S, Range 90)", " 28, 74, 7, 0, -60, 90"},
    /*  232 */ {kAzimuthalSystems, "Lambert Azimuthal Equal-Area (100W, 45N, Range 180)\\p2163", " 29, 74, 7, -100, 45, 180"},
    /*  233 */ {kAzimuthalSystems, "Lambert Azimuthal Equal-Area (100W, 40N, Range 180)", " 29, 74, 7, -100, 40, 180"},
    /*  234 */ {kAzimuthalSystems, "Lambert Azimuthal Equal-Area (100W, 40N, Range 90)", " 29, 74, 7, -100, 40, 90"},
    /*  235 */ {kAzimuthalSystems, "Lambert Azimuthal Equal-Area (100W, 80S, Range 180)", " 29, 74, 7, -100, -80, 180"},
    /*  236 */ {kAzimuthalSystems, "Lambert Azimuthal Equal-Area (100W, 80S, Range 90)", " 29, 74, 7, -100, -80, 90"},
    /*  237 */ {kAzimuthalSystems, "Lambert Azimuthal Equal-Area (Greenwich, 80N, Range 180)", " 29, 74, 7, 0, 80, 180"},
    /*  238 */ {kAzimuthalSystems, "Lambert Azimuthal Equal-Area (Greenwich, 80N, Range 90)", " 29, 74, 7, 0, 80, 90"},
    /*  239 */ {kAzimuthalSystems, "Lambert Azimuthal Equal-Area (Greenwich, 60S, Range 180)", " 29, 74, 7, 0, -60, 180"},
    /*  240 */ {kAzimuthalSystems, "Lambert Azimuthal Equal-Area (Greenwich, 60S, Range 90)", " 29, 74, 7, 0, -60, 90"},
    /*  241 */ {kAzimuthalSystems, "Lambert Azimuthal Equal-Area Baltic (Range 90)", " 29, 28, 7,20, 60, 90"},
    /*  242 */ {kAzimuthalSystems, "Stereographic (Greenwich, Equator)", " 20, 74, 7, 0, 0, 1, 0, 0"},
    /*  243 */ {kAdindanProjections, "Burkina Faso Adindan UTM Zone 30N", " 8, 1, 7, -3, 0, 0.9996, 500000, 0"},
    /*  244 */ {kAdindanProjections, "Burkina Faso Adindan UTM Zone 31N", " 8, 1, 7, 3, 0, 0.9996, 500000, 0"},
    /*  245 */ {kAdindanProjections, "Ethiopia Adindan UTM Zone 37N", " 8, 1, 7, 39, 0, 0.9996, 500000, 0"},
    /*  246 */ {kAlgerianCoordinateSystems, "UTM Zone 31, Northern Hemisphere (WGS 84)\\p32631", " 8, 104, 7, 3, 0, 0.9996, 500000, 0"},
    /*  247 */ {kAlgerianCoordinateSystems, "UTM Zone 31 North Sahara (7 parameters)", " 8, 1022, 7, 3, 0, 0.9996, 500000, 0"},
    /*  248 */ {kAlgerianCoordinateSystems, "Lambert Conformal Conic Lambert (7 parameters)", " 3, 1022, 7, 2.7, 36, 37.575, 34.425, 500135, 300090"},
    /*  249 */ {kAmericanPolyconicSystems, "Polyconic (100W 40N, WGS84)", " 27, 104, 7, -100, 40, 0, 0"},
    /*  250 */ {kAmericanPolyconicSystems, "Polyconic (0W 0N, WGS84)", " 27, 104, 7, 0, 0, 0, 0"},
    /*  251 */ {kRegionalMercatorSystems, "Mercator 60", " 26, 28, 7, 0, 60"},
    /*  252 */ {kRegionalMercatorSystems, "Mercator 70", " 26, 28, 7, 0, 70"},
    /*  253 */ {kRegionalConformalProjections, "Conformal Projection (Africa)", " 10, 0, 0, 20"},
    /*  254 */ {kRegionalConformalProjections, "Conformal Projection (Asia)", " 3, 0, 0, 95, 40, 20, 60, 0, 0"},
    /*  255 */ {kRegionalConformalProjections, "Conformal Projection (Australia)", " 3, 0, 0, 132.5, -10, -21.5, -33.5, 0, 0"},
    /*  256 */ {kRegionalConformalProjections, "Conformal Projection (Central America)", " 10, 0, 0, -85.5"},
    /*  257 */ {kRegionalConformalProjections, "Conformal Projection (China)", " 3, 0, 0, 110, 10, 25, 40, 0, 0"},
    /*  258 */ {kRegionalConformalProjections, "Conformal Projection (Europe)", " 3, 0, 0, 25, 35, 40, 65, 0, 0"},
    /*  259 */ {kRegionalConformalProjections, "Lambert Conformal Conic Europe parallels (42 56)", " 3, 28, 7, 17, 29.77930555, 42, 56, 2679984.29, -484330"},
    /*  260 */ {kRegionalConformalProjections, "Conformal Projection (India)", " 8, 0, 0, 78, 0, 1, 0, 0"},
    /*  261 */ {kRegionalConformalProjections, "Conformal Projection (Middle East)", " 3, 0, 0, 47.5, 25, 15, 35, 0, 0"},
    /*  262 */ {kRegionalConformalProjections, "Conformal Projection (North America)", " 3, 62, 7, -96, 23, 20, 60, 0, 0"},
    /*  263 */ {kRegionalConformalProjections, "Conformal Projection (South America)", " 10, 0, 0, -60"},
    /*  264 */ {kRegionalConformalProjections, "Conformal Projection (United States)", " 3, 62, 7, -96, 23, 33, 45, 0, 0"},
    /*  265 */ {kRegionalConformalProjections, "Lambert Conformal Conic USA (ESRI (R) Version)", " 3, 62, 7, -96, 39, 33, 45, 0, 0"},
    /*  266 */ {kRegionalConformalProjections, "Regional Lambert Conformal Conic (Quebec NAD 27)", " 3, 66, 7, -68.5, 44, 46, 60, 0, 0"},
    /*  267 */ {kRegionalConformalProjections, "Lambert Conique Conforme BGR", " 3, 74, 7, -68.5, 44, 46, 60, 0, 0"},
    /*  268 */ {kRegionalEqualAreaProjections, "Equal-Area Projection (Africa)", " 2, 0, 0, 20, 0"},
    /*  269 */ {kRegionalEqualAreaProjections, "Equal-Area Projection (Asia)", " 9, 0, 0, 95, 40, 20, 60, 0, 0"},
    /*  270 */ {kRegionalEqualAreaProjections, "Equal-Area Projection (Australia)", " 9, 0, 0, 132.5, -10, -21.5, -33.5, 0, 0"},
    /*  271 */ {kRegionalEqualAreaProjections, "Equal-Area Projection (Central America)", " 2, 0, 0, -85.5, 13"},
    /*  272 */ {kRegionalEqualAreaProjections, "Equal-Area Projection (China)", " 9, 0, 0, 110, 10, 25, 40, 0, 0"},
    /*  273 */ {kRegionalEqualAreaProjections, "Equal-Area Projection (Europe)", " 9, 0, 0, 25, 35, 40, 65, 0, 0"},
    /*  274 */ {kRegionalEqualAreaProjections, "Equal-Area Projection (India)", " 9, 0, 0, 78, 23, 22, 33, 0, 0"},
    /*  275 */ {kRegionalEqualAreaProjections, "Equal-Area Projection (Middle East)", " 9, 0, 0, 47.5, 25, 15, 35, 0, 0"},
    /*  276 */ {kRegionalEqualAreaProjections, "Equal-Area Projection (North America)", " 9, 62, 7, -96, 23, 20, 60, 0, 0"},
    /*  277 */ {kRegionalEqualAreaProjections, "Equal-Area Projection (South America)", " 14, 0, 0, -60"},
    /*  278 */ {kRegionalEqualAreaProjections, "Equal-Area Projection (United States)", " 9, 62, 7, -96, 23, 29.5, 45.5, 0, 0"},
    /*  279 */ {kETRSTransverseMercatorETRS89, "ETRS TM Zone 26, Northern Hemisphere (ETRS89)\\p3038", " 8, 115, 7, -27, 0, 0.9996, 500000, 0"},
    /*  280 */ {kETRSTransverseMercatorETRS89, "ETRS TM Zone 27, Northern Hemisphere (ETRS89)\\p3039", " 8, 115, 7, -21, 0, 0.9996, 500000, 0"},
    /*  281 */ {kETRSTransverseMercatorETRS89, "ETRS TM Zone 28, Northern Hemisphere (ETRS89)\\p3040", " 8, 115, 7, -15, 0, 0.9996, 500000, 0"},
    /*  282 */ {kETRSTransverseMercatorETRS89, "ETRS TM Zone 29, Northern Hemisphere (ETRS89)\\p3041", " 8, 115, 7, -9, 0, 0.9996, 500000, 0"},
    /*  283 */ {kETRSTransverseMercatorETRS89, "ETRS TM Zone 30, Northern Hemisphere (ETRS89)\\p3042", " 8, 115, 7, -3, 0, 0.9996, 500000, 0"},
    /*  284 */ {kETRSTransverseMercatorETRS89, "ETRS TM Zone 31, Northern Hemisphere (ETRS89)\\p3043", " 8, 115, 7, 3, 0, 0.9996, 500000, 0"},
    /*  285 */ {kETRSTransverseMercatorETRS89, "ETRS TM Zone 32, Northern Hemisphere (ETRS89)\\p3044", " 8, 115, 7, 9, 0, 0.9996, 500000, 0"},
    /*  286 */ {kETRSTransverseMercatorETRS89, "ETRS TM Zone 33, Northern Hemisphere (ETRS89)\\p3045", " 8, 115, 7, 15, 0, 0.9996, 500000, 0"},
    /*  287 */ {kETRSTransverseMercatorETRS89, "ETRS TM Zone 34, Northern Hemisphere (ETRS89)\\p3046", " 8, 115, 7, 21, 0, 0.9996, 500000, 0"},
    /*  288 */ {kETRSTransverseMercatorETRS89, "ETRS TM Zone 35, Northern Hemisphere (ETRS89)\\p3047", " 8, 115, 7, 27, 0, 0.9996, 500000, 0"},
    /*  289 */ {kETRSTransverseMercatorETRS89, "ETRS TM Zone 36, Northern Hemisphere (ETRS89)\\p3048", " 8, 115, 7, 33, 0, 0.9996, 500000, 0"},
    /*  290 */ {kETRSTransverseMercatorETRS89, "ETRS TM Zone 37, Northern Hemisphere (ETRS89)\\p3049", " 8, 115, 7, 39, 0, 0.9996, 500000, 0"},
    /*  291 */ {kETRSTransverseMercatorETRS89, "ETRS TM Zone 38, Northern Hemisphere (ETRS89)\\p3050", " 8, 115, 7, 45, 0, 0.9996, 500000, 0"},
    /*  292 */ {kETRSTransverseMercatorETRS89, "ETRS TM Zone 39, Northern Hemisphere (ETRS89)\\p3051", " 8, 115, 7, 51, 0, 0.9996, 500000, 0"},
    // Corrected: EPSG 3034 has its second standard parallel at 65; listed as " 3, 115, 7, 10, 52, 35, 45, 4000000, 2800000".
    /*  293 */ {kETRSLambertConformalConicSystemsETRS89, "Lambert Conformal Conic (ETRS89)\\p3034", " 3, 115, 7, 10, 52, 35, 65, 4000000, 2800000"},
    /*  294 */ {kETRSAzimuthalEqualAreaSystemsETRS89, "Lambert Azimuthal Equal-Area (ETRS89)\\p3035", " 1029, 115, 7, 10, 52, 180, 7, 1, 0, 4321000, 0, 1, 3210000"},
};
// clang-format on

} // namespace

// Gives access to the table, which is otherwise visible only in this source file. It takes no
// input and has no failure path of its own.
CoordSysCatalogueRowBlock WorldRegionalCatalogueRows()
{
    // 196 has to match the first entry, since later numbers are counted from it: index 98 is row
    // 294. A row inserted in the middle, say before 220, would move the rest up by one and the
    // last to 295.
    return {196, kRows};
}
