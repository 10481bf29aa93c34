// Catalogue rows 295 to 480: Australian, Argentine, Austrian, Belgian, Balkan, Bosnian, Brazilian, British
// and Cassini-Soldner systems. Generated once from the catalogue listings and EPSG; every text is stored
// exactly as listed (blanks, separators and digits included) and the order of the rows is part of the data.

#include "coordsys/catalogue/CatalogueRows.h"

namespace
{

// Supplies a constant block of coordinate systems, each row holding a group title, a system name
// and a parameter text that starts with the projection code. The constants below are the group
// titles, shared so that every row of a group carries the same text. Where a name ends in a
// backslash, p and digits, the digits are the EPSG code, as in 20248 for AMG zone 48. Rows go into
// one array whose order fixes their numbers, and the function at the end hands out that array with
// the number of its first row.
constexpr const char* kAustralianMapGridAGD66 = "Australian Map Grid (AGD 66)";
// Rows 307 to 343, none with an EPSG suffix. Rows named 1984 use datum 13, those named 1994 datum
// 116 and the two named 1992 datum 104. A later grid is not its older namesake with the datum
// swapped: Albany moves from meridian 117.916666666667 and scale 1.000012 to 117.883333333334 and
// 1.0000044, and Exmouth also changes both false offsets. Edit each row by itself and don't derive
// one from the other.
constexpr const char* kWAProjectGrid = "WA Project Grid";
// Rows 344 to 355 repeat the twelve zones of the AGD 66 group with datum 13 in place of 12. The
// central meridian is 6 * zone - 183, so zone 47 gives 99 and zone 58 gives 165. The EPSG code is
// 20300 + zone here and 20200 + zone for AGD 66; zone 47 has no suffix in either group, so a
// lookup by code finds no row for it here.
constexpr const char* kAustralianMapGridAGD84 = "Australian Map Grid (AGD 84)";
// Rows 356 to 367 use the same zone meridians, scale 0.9996 and offsets 500000 and 10000000 as the
// two AMG groups, so only the datum code 116 tells the parameter texts apart. The EPSG code is
// 28300 + zone, for example 28355 for zone 55 with meridian 147. Zone 47 again has no suffix.
constexpr const char* kMapGridOfAustralia1994MGA94 = "Map Grid of Australia 1994 (MGA94)";
// Rows 368 to 380 mix several projections. In the ISG rows, zone Z/n has its meridian at 6 * Z -
// 183 + 2 * (n - 2): 55/1 gives 147 - 2 = 145 and 56/3 gives 153 + 2 = 155. The list starts at
// 54/2, so there is no row for 54/1. The two VicGrid rows differ in datum and also in false
// northing, 4500000 against 2500000, so coordinates of one are far off when read as the other.
constexpr const char* kAustralianStateGrids = "Australian State Grids";
// Rows 381 to 389. The three Lambert rows 384 to 386 share every projection parameter and differ
// just in datum: 12, 13 and 116 for AGD66, AGD84 and GDA94. The Albers rows list their standard
// parallels as -36, -18 and these Lambert rows as -18, -36; both orders are kept as listed, so a
// comparison of texts must not assume that one order holds for all conic rows.
constexpr const char* kOtherAustralianProjections = "Other Australian Projections";
// A group with the single row 390. Its parameter text starts directly with the projection code,
// while its neighbours start with a blank, so code that reads these texts has to accept both
// forms. The fields show the order used for projection 8: meridian 153 comes before origin
// latitude -28, then scale 0.99999, false easting 50000 and false northing 100000.
constexpr const char* kBrisbaneCitySurveyGrid = "Brisbane City Survey Grid";
// Rows 391 to 399 have 2000 added to the projection code and four values added at the end: minimum
// x, minimum y, maximum x, maximum y. Row 391 is row 379 with code 2003 and a box of 1000000 on
// each side of the false origin: 2500000 gives 1500000 to 3500000, and 4500000 gives 3500000 to
// 5500000. The 2001 rows hold longitude and latitude and have no units field, so the box follows
// the datum directly. Row 392 repeats EPSG code 3111 of row 380, so a code does not identify one
// row.
constexpr const char* kVictorianProjections = "Victorian Projections";
// Rows 400 to 406 hold corrected texts, so copying the listing over them again would bring back
// the old values noted beside each row. For zone z the meridian is -75 + 3 * z, the false easting
// z * 1000000 + 500000 and the EPSG code 22190 + z: zone 3 gives -66, 3500000 and 22193. The
// leading digit of an easting thus names its zone. With the origin latitude at -90, northings
// count from the south pole and need no false northing.
constexpr const char* kArgentinaGaussKrugerCampoInchauspe = "Argentina Gauss-Kruger Campo Inchauspe";
// Rows 407 to 413 use the same meridians and false eastings as the Campo Inchauspe zones, with
// datum 104 and EPSG codes 22180 + zone. They put the origin on the equator and add a false
// northing of 10001965.730, the length of a quarter meridian on the WGS 84 ellipsoid. Northings
// therefore still count from the south pole. Origin latitude and false northing belong together:
// changing one alone shifts the grid by about 10000 km.
constexpr const char* kArgentinaGaussKrugerPOSGAR94WGS84 = "Argentina Gauss-Kruger POSGAR94 (WGS-84)";
// Rows 414 to 431. Datum 9999 spells the datum out: nine values follow it, from the ellipsoid code
// 10 to the 0 before the units, so the units are field 12 and not field 3. The number in brackets
// counts degrees from the Ferro meridian, 17.6666667 west of Greenwich: 28 gives 10.3333333 and 34
// gives 16.3333333. Rows named "without 5000000" have false northing -5000000 to drop that amount
// from the northing. The Old and 98 Lambert rows differ in their datum values, and the last number
// in their names is the origin latitude.
constexpr const char* kAustrianCoordinateSystems = "Austrian Coordinate Systems";
// Rows 432 to 436. The first three put the origin at latitude 90, so their false northing of about
// 5400000 brings northings back to small positive values; the later two use an origin inside the
// country and need far smaller ones. The parallels 49.8333339000 and 51.1666672333 of row 432 are
// the values EPSG gives for 31370, not rounding errors of 49.8333333333 and 51.1666666667, so
// don't align them with the other rows. Row 435 holds a corrected projection code that copying the
// listing again would undo.
constexpr const char* kBelgianCoordinateSystems = "Belgian Coordinate Systems";
// A group with the single row 437. Zone 7 has meridian 3 * 7 = 21 and false easting 7 * 1000000 +
// 500000 = 7500000. Row 440 in the next group has the same EPSG code, 31277, and the same
// projection parameters, but other datum values (472.8677 where this row has 577.326). The two
// rows convert to other datums with different results, so neither can stand in for the other.
constexpr const char* kBalkansCoordinateSystems = "Balkans Coordinate Systems";
// Rows 438 to 443: three zones, first plain and then with a bounding box. Meridian and false
// easting follow the zone: 5 gives 15 and 5500000, 6 gives 18 and 6500000. The bounded rows change
// code 8 to 2008 and add the box, for zone 5 x from 5540000 to 5880000 and y from 4650000 to
// 5050000; they have no EPSG suffix. These texts have no leading blank, and row 443 ends with one,
// so a reader must tolerate blanks at both ends.
constexpr const char* kBosniaHerzegovinaCoordinateSystems = "Bosnia-Herzegovina Coordinate Systems";
// Rows 444 to 475, 26 states and then six regions, differ in their meridian alone; origin latitude
// and both false offsets are 0. Different rows can therefore hold identical parameters: AL, PB, RN
// and SE share -37, and MA, MG and the Sudeste region share -45. A search by parameter text cannot
// tell these apart, so the name has to travel with the row where the choice matters.
constexpr const char* kBrazilPolyconicSystems = "Brazil - Polyconic systems";
// Rows 476 to 478. Row 477 has the projection parameters of row 476 with code 2008 and a box from
// 0, -100000 to 2000000, 1900000, which is 2000000 wide and high. It has no EPSG suffix, so code
// 27700 leads to the plain row. Row 478 differs from row 476 in the datum alone, 33 in place of
// 79.
constexpr const char* kBritishCoordinateSystems = "British Coordinate Systems";
// Rows 479 and 480, the end of the block. Projection 30 takes no scale factor, so the false
// easting follows the origin latitude directly and the text has seven fields where projection 8
// with a coded datum has eight. Longitude again comes first: 103.853 and then 1.287639 for
// Singapore. Reading these rows with the field layout of projection 8 would take 30000 as a scale.
constexpr const char* kCassiniSoldnerSystems = "Cassini-Soldner Systems";

// clang-format off
constexpr CoordSysCatalogueRowText kRows[] = {
    /*  295 */ {kAustralianMapGridAGD66, "AMG Zone 47 (AGD 66)", " 8, 12, 7, 99, 0, 0.9996, 500000, 10000000"},
    /*  296 */ {kAustralianMapGridAGD66, "AMG Zone 48 (AGD 66)\\p20248", " 8, 12, 7, 105, 0, 0.9996, 500000, 10000000"},
    /*  297 */ {kAustralianMapGridAGD66, "AMG Zone 49 (AGD 66)\\p20249", " 8, 12, 7, 111, 0, 0.9996, 500000, 10000000"},
    /*  298 */ {kAustralianMapGridAGD66, "AMG Zone 50 (AGD 66)\\p20250", " 8, 12, 7, 117, 0, 0.9996, 500000, 10000000"},
    /*  299 */ {kAustralianMapGridAGD66, "AMG Zone 51 (AGD 66)\\p20251", " 8, 12, 7, 123, 0, 0.9996, 500000, 10000000"},
    /*  300 */ {kAustralianMapGridAGD66, "AMG Zone 52 (AGD 66)\\p20252", " 8, 12, 7, 129, 0, 0.9996, 500000, 10000000"},
    /*  301 */ {kAustralianMapGridAGD66, "AMG Zone 53 (AGD 66)\\p20253", " 8, 12, 7, 135, 0, 0.9996, 500000, 10000000"},
    /*  302 */ {kAustralianMapGridAGD66, "AMG Zone 54 (AGD 66)\\p20254", " 8, 12, 7, 141, 0, 0.9996, 500000, 10000000"},
    /*  303 */ {kAustralianMapGridAGD66, "AMG Zone 55 (AGD 66)\\p20255", " 8, 12, 7, 147, 0, 0.9996, 500000, 10000000"},
    /*  304 */ {kAustralianMapGridAGD66, "AMG Zone 56 (AGD 66)\\p20256", " 8, 12, 7, 153, 0, 0.9996, 500000, 10000000"},
    /*  305 */ {kAustralianMapGridAGD66, "AMG Zone 57 (AGD 66)\\p20257", " 8, 12, 7, 159, 0, 0.9996, 500000, 10000000"},
    /*  306 */ {kAustralianMapGridAGD66, "AMG Zone 58 (AGD 66)\\p20258", " 8, 12, 7, 165, 0, 0.9996, 500000, 10000000"},
    /*  307 */ {kWAProjectGrid, "Albany Grid 1984", " 8, 13, 7, 117.916666666667, 0, 1.000012, 50000, 4000000"},
    /*  308 */ {kWAProjectGrid, "Albany Grid 1994", " 8, 116, 7, 117.883333333334, 0, 1.0000044, 50000, 4000000"},
    /*  309 */ {kWAProjectGrid, "Barrow Island and Onslow Grid 1994", " 8, 116, 7, 115.25, 0, 1.0000022, 60000, 2600000"},
    /*  310 */ {kWAProjectGrid, "Broome Grid 1984", " 8, 13, 7, 122.333333333334, 0, 1.000003, 50000, 2200000"},
    /*  311 */ {kWAProjectGrid, "Broome Grid 1994", " 8, 116, 7, 122.333333333334, 0, 1.00000298, 50000, 2200000"},
    /*  312 */ {kWAProjectGrid, "Busselton Coastal Grid 1984", " 8, 13, 7, 115.433333333334, 0, 1.000007, 50000, 3900000"},
    /*  313 */ {kWAProjectGrid, "Busselton Coastal Grid 1994", " 8, 116, 7, 115.433333333334, 0, 0.99999592, 50000, 3900000"},
    /*  314 */ {kWAProjectGrid, "Carnarvon Grid 1984", " 8, 13, 7, 113.666666666667, 0, 1.000005, 50000, 3050000"},
    /*  315 */ {kWAProjectGrid, "Carnarvon Grid 1994", " 8, 116, 7, 113.666666666667, 0, 0.99999796, 50000, 2950000"},
    /*  316 */ {kWAProjectGrid, "Christmas Island Grid 1992", " 8, 104, 7, 105.625, 0, 1.000024, 50000, 1300000"},
    /*  317 */ {kWAProjectGrid, "Christmas Island Grid 1994", " 8, 116, 7, 105.625, 0, 1.00002514, 50000, 1300000"},
    /*  318 */ {kWAProjectGrid, "Cocos (Keeling) Islands Grid 1992", " 8, 104, 7, 96.875, 0, 1, 50000, 1400000"},
    /*  319 */ {kWAProjectGrid, "Cocos (Keeling) Islands Grid 1994", " 8, 116, 7, 96.875, 0, 0.99999387, 50000, 1500000"},
    /*  320 */ {kWAProjectGrid, "Collie Grid 1994", " 8, 116, 7, 115.933333333334, 0, 1.000019, 40000, 4000000"},
    /*  321 */ {kWAProjectGrid, "Esperance Grid 1984", " 8, 13, 7, 121.883333333334, 0, 1.000012, 50000, 3950000"},
    /*  322 */ {kWAProjectGrid, "Esperance Grid 1994", " 8, 116, 7, 121.883333333334, 0, 1.0000055, 50000, 3950000"},
    /*  323 */ {kWAProjectGrid, "Exmouth Grid 1984", " 8, 13, 7, 114.066666666667, 0, 1.000009, 60000, 2750000"},
    /*  324 */ {kWAProjectGrid, "Exmouth Grid 1994", " 8, 116, 7, 114.066666666667, 0, 1.00000236, 50000, 2650000"},
    /*  325 */ {kWAProjectGrid, "Geraldton Coastal Grid 1984", " 8, 13, 7, 114.666666666667, 0, 1.000016, 50000, 3350000"},
    /*  326 */ {kWAProjectGrid, "Geraldton Coastal Grid 1994", " 8, 116, 7, 114.583333333334, 0, 1.00000628, 50000, 3350000"},
    /*  327 */ {kWAProjectGrid, "Goldfields Grid 1984", " 8, 13, 7, 121.45, 0, 1.000057, 60000, 4000000"},
    /*  328 */ {kWAProjectGrid, "Goldfields Grid 1994", " 8, 116, 7, 121.5, 0, 1.00004949, 60000, 3700000"},
    /*  329 */ {kWAProjectGrid, "Jurien Coastal Grid 1984", " 8, 13, 7, 114.983333333334, 0, 1.00001, 50000, 3550000"},
    /*  330 */ {kWAProjectGrid, "Jurien Coastal Grid 1994", " 8, 116, 7, 114.983333333334, 0, 1.00000314, 50000, 3550000"},
    /*  331 */ {kWAProjectGrid, "Kalbarri Grid 1994", " 8, 116, 7, 114.3152777778, 0, 1.000014, 55000, 3600000"},
    /*  332 */ {kWAProjectGrid, "Karratha Grid 1984", " 8, 13, 7, 116.933333333334, 0, 1.000004, 50000, 2450000"},
    /*  333 */ {kWAProjectGrid, "Karratha Grid 1994", " 8, 116, 7, 116.933333333334, 0, 0.9999989, 50000, 2450000"},
    /*  334 */ {kWAProjectGrid, "Kununurra Grid 1984", " 8, 13, 7, 128.75, 0, 1.000014, 50000, 2000000"},
    /*  335 */ {kWAProjectGrid, "Kununurra Grid 1994", " 8, 116, 7, 128.75, 0, 1.0000165, 50000, 2000000"},
    /*  336 */ {kWAProjectGrid, "Lancelin Coastal Grid 1984", " 8, 13, 7, 115.366666666667, 0, 1.000008, 50000, 3650000"},
    /*  337 */ {kWAProjectGrid, "Lancelin Coastal Grid 1994", " 8, 116, 7, 115.366666666667, 0, 1.00000157, 50000, 3650000"},
    /*  338 */ {kWAProjectGrid, "Margaret River Coastal Grid 1984", " 8, 13, 7, 115.1, 0, 1.000014, 50000, 4050000"},
    /*  339 */ {kWAProjectGrid, "Margaret River Coastal Grid 1994", " 8, 116, 7, 115.166666666667, 0, 1.0000055, 50000, 4050000"},
    /*  340 */ {kWAProjectGrid, "Perth Coastal Grid 1984", " 8, 13, 7, 115.833333333334, 0, 1.000006, 40000, 3800000"},
    /*  341 */ {kWAProjectGrid, "Perth Coastal Grid 1994", " 8, 116, 7, 115.816666666667, 0, 0.99999906, 50000, 3800000"},
    /*  342 */ {kWAProjectGrid, "Port Hedland Grid 1984", " 8, 13, 7, 118.583333333334, 0, 1.000004, 50000, 2400000"},
    /*  343 */ {kWAProjectGrid, "Port Hedland Grid 1994", " 8, 116, 7, 118.6, 0, 1.00000135, 50000, 2400000"},
    /*  344 */ {kAustralianMapGridAGD84, "AMG Zone 47 (AGD 84)", " 8, 13, 7, 99, 0, 0.9996, 500000, 10000000"},
    /*  345 */ {kAustralianMapGridAGD84, "AMG Zone 48 (AGD 84)\\p20348", " 8, 13, 7, 105, 0, 0.9996, 500000, 10000000"},
    /*  346 */ {kAustralianMapGridAGD84, "AMG Zone 49 (AGD 84)\\p20349", " 8, 13, 7, 111, 0, 0.9996, 500000, 10000000"},
    /*  347 */ {kAustralianMapGridAGD84, "AMG Zone 50 (AGD 84)\\p20350", " 8, 13, 7, 117, 0, 0.9996, 500000, 10000000"},
    /*  348 */ {kAustralianMapGridAGD84, "AMG Zone 51 (AGD 84)\\p20351", " 8, 13, 7, 123, 0, 0.9996, 500000, 10000000"},
    /*  349 */ {kAustralianMapGridAGD84, "AMG Zone 52 (AGD 84)\\p20352", " 8, 13, 7, 129, 0, 0.9996, 500000, 10000000"},
    /*  350 */ {kAustralianMapGridAGD84, "AMG Zone 53 (AGD 84)\\p20353", " 8, 13, 7, 135, 0, 0.9996, 500000, 10000000"},
    /*  351 */ {kAustralianMapGridAGD84, "AMG Zone 54 (AGD 84)\\p20354", " 8, 13, 7, 141, 0, 0.9996, 500000, 10000000"},
    /*  352 */ {kAustralianMapGridAGD84, "AMG Zone 55 (AGD 84)\\p20355", " 8, 13, 7, 147, 0, 0.9996, 500000, 10000000"},
    /*  353 */ {kAustralianMapGridAGD84, "AMG Zone 56 (AGD 84)\\p20356", " 8, 13, 7, 153, 0, 0.9996, 500000, 10000000"},
    /*  354 */ {kAustralianMapGridAGD84, "AMG Zone 57 (AGD 84)\\p20357", " 8, 13, 7, 159, 0, 0.9996, 500000, 10000000"},
    /*  355 */ {kAustralianMapGridAGD84, "AMG Zone 58 (AGD 84)\\p20358", " 8, 13, 7, 165, 0, 0.9996, 500000, 10000000"},
    /*  356 */ {kMapGridOfAustralia1994MGA94, "MGA Zone 47 (GDA 94)", " 8, 116, 7, 99, 0, 0.9996, 500000, 10000000"},
    /*  357 */ {kMapGridOfAustralia1994MGA94, "MGA Zone 48 (GDA 94)\\p28348", " 8, 116, 7, 105, 0, 0.9996, 500000, 10000000"},
    /*  358 */ {kMapGridOfAustralia1994MGA94, "MGA Zone 49 (GDA 94)\\p28349", " 8, 116, 7, 111, 0, 0.9996, 500000, 10000000"},
    /*  359 */ {kMapGridOfAustralia1994MGA94, "MGA Zone 50 (GDA 94)\\p28350", " 8, 116, 7, 117, 0, 0.9996, 500000, 10000000"},
    /*  360 */ {kMapGridOfAustralia1994MGA94, "MGA Zone 51 (GDA 94)\\p28351", " 8, 116, 7, 123, 0, 0.9996, 500000, 10000000"},
    /*  361 */ {kMapGridOfAustralia1994MGA94, "MGA Zone 52 (GDA 94)\\p28352", " 8, 116, 7, 129, 0, 0.9996, 500000, 10000000"},
    /*  362 */ {kMapGridOfAustralia1994MGA94, "MGA Zone 53 (GDA 94)\\p28353", " 8, 116, 7, 135, 0, 0.9996, 500000, 10000000"},
    /*  363 */ {kMapGridOfAustralia1994MGA94, "MGA Zone 54 (GDA 94)\\p28354", " 8, 116, 7, 141, 0, 0.9996, 500000, 10000000"},
    /*  364 */ {kMapGridOfAustralia1994MGA94, "MGA Zone 55 (GDA 94)\\p28355", " 8, 116, 7, 147, 0, 0.9996, 500000, 10000000"},
    /*  365 */ {kMapGridOfAustralia1994MGA94, "MGA Zone 56 (GDA 94)\\p28356", " 8, 116, 7, 153, 0, 0.9996, 500000, 10000000"},
    /*  366 */ {kMapGridOfAustralia1994MGA94, "MGA Zone 57 (GDA 94)\\p28357", " 8, 116, 7, 159, 0, 0.9996, 500000, 10000000"},
    /*  367 */ {kMapGridOfAustralia1994MGA94, "MGA Zone 58 (GDA 94)\\p28358", " 8, 116, 7, 165, 0, 0.9996, 500000, 10000000"},
    /*  368 */ {kAustralianStateGrids, "ACT Standard Grid", " 8, 12, 7, 149.0092948333, 0, 1.000086, 200000, 4510193.4939"},
    /*  369 */ {kAustralianStateGrids, "NSW Integrated Survey Grid (ISG) Zone 54/2", " 8, 12, 7, 141, 0, 0.99994, 300000, 5000000"},
    /*  370 */ {kAustralianStateGrids, "NSW Integrated Survey Grid (ISG) Zone 54/3", " 8, 12, 7, 143, 0, 0.99994, 300000, 5000000"},
    /*  371 */ {kAustralianStateGrids, "NSW Integrated Survey Grid (ISG) Zone 55/1", " 8, 12, 7, 145, 0, 0.99994, 300000, 5000000"},
    /*  372 */ {kAustralianStateGrids, "NSW Integrated Survey Grid (ISG) Zone 55/2", " 8, 12, 7, 147, 0, 0.99994, 300000, 5000000"},
    /*  373 */ {kAustralianStateGrids, "NSW Integrated Survey Grid (ISG) Zone 55/3", " 8, 12, 7, 149, 0, 0.99994, 300000, 5000000"},
    /*  374 */ {kAustralianStateGrids, "NSW Integrated Survey Grid (ISG) Zone 56/1", " 8, 12, 7, 151, 0, 0.99994, 300000, 5000000"},
    /*  375 */ {kAustralianStateGrids, "NSW Integrated Survey Grid (ISG) Zone 56/2", " 8, 12, 7, 153, 0, 0.99994, 300000, 5000000"},
    /*  376 */ {kAustralianStateGrids, "NSW Integrated Survey Grid (ISG) Zone 56/3", " 8, 12, 7, 155, 0, 0.99994, 300000, 5000000"},
    /*  377 */ {kAustralianStateGrids, "NSW Lambert Conformal", " 6,13,7,134,-90,-18,-36,0,0"},
    /*  378 */ {kAustralianStateGrids, "NSW Simple Conic", " 6,13,1,147,-32.5,-29.5,-35.5,0,0"},
    /*  379 */ {kAustralianStateGrids, "VicGrid66 (AGD66)\\p3110", " 3, 12, 7, 145, -37, -36, -38, 2500000, 4500000"},
    /*  380 */ {kAustralianStateGrids, "VicGrid94 (GDA94)\\p3111", " 3, 116, 7, 145, -37, -36, -38, 2500000, 2500000"},
    /*  381 */ {kOtherAustralianProjections, "Albers Australian Conic (AGD66)", " 9, 12, 7, 132, 0, -36, -18, 0, 0"},
    /*  382 */ {kOtherAustralianProjections, "Albers Australian Conic (AGD84)", " 9, 13, 7, 132, 0, -36, -18, 0, 0"},
    /*  383 */ {kOtherAustralianProjections, "Australian Simple Conic", " 6,13,1,134,-90,-18,-36,0,0"},
    /*  384 */ {kOtherAustralianProjections, "Australian Lamberts Conformal Conic (AGD66)", " 3, 12, 7, 135, -24, -18, -36, 0, 0"},
    /*  385 */ {kOtherAustralianProjections, "Australian Lamberts Conformal Conic (AGD84)", " 3, 13, 7, 135, -24, -18, -36, 0, 0"},
    /*  386 */ {kOtherAustralianProjections, "Australian Lamberts Conformal Conic (GDA94)", " 3, 116, 7, 135, -24, -18, -36, 0, 0"},
    /*  387 */ {kOtherAustralianProjections, "SA - Lambert Conformal Conic (GDA94)", " 3, 116, 7, 135, -32, -28, -36, 1000000, 2000000"},
    /*  388 */ {kOtherAustralianProjections, "Australian Antarctic Lambert", " 3, 104, 7, 70, -50, -68.5, -74.5, 6000000, 6000000"},
    /*  389 */ {kOtherAustralianProjections, "Australian Antarctic Polar Stereographic", " 20, 104, 7, 70, -71, 0.972769012892, 6000000, 6000000"},
    /*  390 */ {kBrisbaneCitySurveyGrid, "Brisbane City Survey Grid BCSG02 (GDA94)\\p3113", "8, 116, 7, 153, -28, 0.99999, 50000, 100000"},
    /*  391 */ {kVictorianProjections, "VIC VicGrid66 (AGD 66)", " 2003, 12, 7, 145, -37, -36, -38, 2500000, 4500000, 1500000, 3500000, 3500000, 5500000"},
    /*  392 */ {kVictorianProjections, "VIC VicGrid94 (GDA 94)\\p3111", " 2003, 116, 7, 145, -37, -36, -38, 2500000, 2500000, 1500000, 1500000, 3500000, 3500000"},
    /*  393 */ {kVictorianProjections, "VIC AMG Zone 54 (AGD 66)", " 2008, 12, 7, 141, 0, 0.9996, 500000, 10000000, -500000, 5000000, 1500000, 7000000"},
    /*  394 */ {kVictorianProjections, "VIC AMG Zone 55 (AGD 66)", " 2008, 12, 7, 147, 0, 0.9996, 500000, 10000000, -500000, 5000000, 1500000, 7000000"},
    /*  395 */ {kVictorianProjections, "VIC MGA Zone 54 (GDA 94)", " 2008, 116, 7, 141, 0, 0.9996, 500000, 10000000, -500000, 5000000, 1500000, 7000000"},
    /*  396 */ {kVictorianProjections, "VIC MGA Zone 55 (GDA 94)", " 2008, 116, 7, 147, 0, 0.9996, 500000, 10000000, -500000, 5000000, 1500000, 7000000"},
    /*  397 */ {kVictorianProjections, "VIC Longitude/Latitude (AGD 66)", " 2001, 12, 138, -44, 154.666666667, -27.333333333"},
    /*  398 */ {kVictorianProjections, "VIC Longitude/Latitude (GDA 94)", " 2001, 116, 138, -44, 154.666666667, -27.333333333"},
    /*  399 */ {kVictorianProjections, "Longitude / Latitude (Victoria GDA94)", " 2001, 116, 132, -43.8, 154, -26.8"},
    // Corrected: EPSG 22191 has origin latitude -90 and scale factor 1; listed as " 8, 17, 7, -72, 0, -90, 1500000, 0".
    /*  400 */ {kArgentinaGaussKrugerCampoInchauspe, "Argentina Gauss-Kruger Zone 1\\p22191", " 8, 17, 7, -72, -90, 1, 1500000, 0"},
    // Corrected: EPSG 22192 has origin latitude -90 and scale factor 1; listed as " 8, 17, 7, -69, 0, -90, 2500000, 0".
    /*  401 */ {kArgentinaGaussKrugerCampoInchauspe, "Argentina Gauss-Kruger Zone 2\\p22192", " 8, 17, 7, -69, -90, 1, 2500000, 0"},
    // Corrected: EPSG 22193 has origin latitude -90 and scale factor 1; listed as " 8, 17, 7, -66, 0, -90, 3500000, 0".
    /*  402 */ {kArgentinaGaussKrugerCampoInchauspe, "Argentina Gauss-Kruger Zone 3\\p22193", " 8, 17, 7, -66, -90, 1, 3500000, 0"},
    // Corrected: EPSG 22194 has origin latitude -90 and scale factor 1; listed as " 8, 17, 7, -63, 0, -90, 4500000, 0".
    /*  403 */ {kArgentinaGaussKrugerCampoInchauspe, "Argentina Gauss-Kruger Zone 4\\p22194", " 8, 17, 7, -63, -90, 1, 4500000, 0"},
    // Corrected: EPSG 22195 has origin latitude -90 and scale factor 1; listed as " 8, 17, 7, -60, 0, -90, 5500000, 0".
    /*  404 */ {kArgentinaGaussKrugerCampoInchauspe, "Argentina Gauss-Kruger Zone 5\\p22195", " 8, 17, 7, -60, -90, 1, 5500000, 0"},
    // Corrected: EPSG 22196 has origin latitude -90 and scale factor 1; listed as " 8, 17, 7, -57, 0, -90, 6500000, 0".
    /*  405 */ {kArgentinaGaussKrugerCampoInchauspe, "Argentina Gauss-Kruger Zone 6\\p22196", " 8, 17, 7, -57, -90, 1, 6500000, 0"},
    // Corrected: EPSG 22197 has origin latitude -90 and scale factor 1; listed as " 8, 17, 7, -54, 0, -90, 7500000, 0".
    /*  406 */ {kArgentinaGaussKrugerCampoInchauspe, "Argentina Gauss-Kruger Zone 7\\p22197", " 8, 17, 7, -54, -90, 1, 7500000, 0"},
    /*  407 */ {kArgentinaGaussKrugerPOSGAR94WGS84, "Argentina Gauss-Kruger Zone 1 (WGS 84)\\p22181", " 8, 104, 7, -72, 0, 1, 1500000, 10001965.730"},
    /*  408 */ {kArgentinaGaussKrugerPOSGAR94WGS84, "Argentina Gauss-Kruger Zone 2 (WGS 84)\\p22182", " 8, 104, 7, -69, 0, 1, 2500000, 10001965.730"},
    /*  409 */ {kArgentinaGaussKrugerPOSGAR94WGS84, "Argentina Gauss-Kruger Zone 3 (WGS 84)\\p22183", " 8, 104, 7, -66, 0, 1, 3500000, 10001965.730"},
    /*  410 */ {kArgentinaGaussKrugerPOSGAR94WGS84, "Argentina Gauss-Kruger Zone 4 (WGS 84)\\p22184", " 8, 104, 7, -63, 0, 1, 4500000, 10001965.730"},
    /*  411 */ {kArgentinaGaussKrugerPOSGAR94WGS84, "Argentina Gauss-Kruger Zone 5 (WGS 84)\\p22185", " 8, 104, 7, -60, 0, 1, 5500000, 10001965.730"},
    /*  412 */ {kArgentinaGaussKrugerPOSGAR94WGS84, "Argentina Gauss-Kruger Zone 6 (WGS 84)\\p22186", " 8, 104, 7, -57, 0, 1, 6500000, 10001965.730"},
    /*  413 */ {kArgentinaGaussKrugerPOSGAR94WGS84, "Argentina Gauss-Kruger Zone 7 (WGS 84)\\p22187", " 8, 104, 7, -54, 0, 1, 7500000, 10001965.730"},
    /*  414 */ {kAustrianCoordinateSystems, "Gauss-Kruger MGI (28)", " 8, 9999, 10, 575, 93, 466, -5.1, -1.6, -5.2, 2.5, 0, 7, 10.3333333, 0, 1, 0, 0"},
    /*  415 */ {kAustrianCoordinateSystems, "Gauss-Kruger MGI (31)", " 8, 9999, 10, 575, 93, 466, -5.1, -1.6, -5.2, 2.5, 0, 7, 13.3333333, 0, 1, 0, 0"},
    /*  416 */ {kAustrianCoordinateSystems, "Gauss-Kruger MGI (34)", " 8, 9999, 10, 575, 93, 466, -5.1, -1.6, -5.2, 2.5, 0, 7, 16.3333333, 0, 1, 0, 0"},
    /*  417 */ {kAustrianCoordinateSystems, "Gauss-Kruger MGI (28) without 5000000", " 8, 9999, 10, 575, 93, 466, -5.1, -1.6, -5.2, 2.5, 0, 7, 10.3333333, 0,1, 0, -5000000"},
    /*  418 */ {kAustrianCoordinateSystems, "Gauss-Kruger MGI (31) without 5000000", " 8, 9999, 10, 575, 93, 466, -5.1, -1.6, -5.2, 2.5, 0, 7, 13.3333333, 0, 1, 0, -5000000"},
    /*  419 */ {kAustrianCoordinateSystems, "Gauss-Kruger MGI (34) without 5000000", " 8, 9999, 10, 575, 93, 466, -5.1, -1.6, -5.2, 2.5, 0, 7, 16.3333333, 0, 1, 0, -5000000"},
    /*  420 */ {kAustrianCoordinateSystems, "Bundesmeldenetz MGI (28)", " 8, 9999, 10, 575, 93, 466, -5.1, -1.6, -5.2, 2.5, 0, 7, 10.3333333, 0, 1, 150000, 0"},
    /*  421 */ {kAustrianCoordinateSystems, "Bundesmeldenetz MGI (31)", " 8, 9999, 10, 575, 93, 466, -5.1, -1.6, -5.2, 2.5, 0, 7, 13.3333333, 0, 1, 450000, 0"},
    /*  422 */ {kAustrianCoordinateSystems, "Bundesmeldenetz MGI (34)", " 8, 9999, 10, 575, 93, 466, -5.1, -1.6, -5.2, 2.5, 0, 7, 16.3333333, 0, 1, 750000, 0"},
    /*  423 */ {kAustrianCoordinateSystems, "Bundesmeldenetz MGI (28) without 5000000", " 8, 9999, 10, 575, 93, 466, -5.1, -1.6, -5.2, 2.5, 0, 7, 10.3333333, 0, 1, 150000, -5000000"},
    /*  424 */ {kAustrianCoordinateSystems, "Bundesmeldenetz MGI (31) without 5000000", " 8, 9999, 10, 575, 93, 466, -5.1, -1.6, -5.2, 2.5, 0, 7, 13.3333333, 0, 1, 450000, -5000000"},
    /*  425 */ {kAustrianCoordinateSystems, "Bundesmeldenetz MGI (34) without 5000000", " 8, 9999, 10, 575, 93, 466, -5.1, -1.6, -5.2, 2.5, 0, 7, 16.3333333, 0, 1, 750000, -5000000"},
    /*  426 */ {kAustrianCoordinateSystems, "Lambert Conformal Conic Projection WGS84 (47.5)", " 3, 104, 7, 13.33333333, 47.5, 46, 49, 400000, 400000"},
    /*  427 */ {kAustrianCoordinateSystems, "Lambert Conformal Conic Projection WGS84 (48.0)", " 3, 104, 7, 13.33333333, 48, 46, 49, 400000, 400000"},
    /*  428 */ {kAustrianCoordinateSystems, "Lambert Conformal Conic Projection MGI (Old_47.5)", " 3, 9999, 10, 563.88, 82.3, 463.41, -4.85, -1.88, -4.46, 4.46, 0, 7, 13.3333333, 47.5, 46, 49, 400000, 400000"},
    /*  429 */ {kAustrianCoordinateSystems, "Lambert Conformal Conic Projection MGI (Old_48.0)", " 3, 9999, 10, 563.88, 82.3, 463.41, -4.85, -1.88, -4.46, 4.46, 0, 7, 13.3333333, 48, 46, 49, 400000, 400000"},
    /*  430 */ {kAustrianCoordinateSystems, "Lambert Conformal Conic Projection MGI (98_47.5)", " 3, 9999, 10, 575, 93, 466, -5.1, -1.6, -5.2, 2.5, 0, 7, 13.3333333, 47.5, 46, 49, 400000, 400000"},
    /*  431 */ {kAustrianCoordinateSystems, "Lambert Conformal Conic Projection MGI (98_48.0)", " 3, 9999, 10, 575, 93, 466, -5.1, -1.6, -5.2, 2.5, 0, 7, 13.3333333, 48, 46, 49, 400000, 400000"},
    /*  432 */ {kBelgianCoordinateSystems, "Belgian National System (7 parameters)\\p31370", " 3, 1019, 7, 4.3674866667, 90, 49.8333339000, 51.1666672333, 150000.013, 5400088.438"},
    /*  433 */ {kBelgianCoordinateSystems, "Belgian National System (1950)\\p21500", " 3, 110, 7, 4.367975, 90, 49.8333333333, 51.1666666667, 150000, 5400000"},
    /*  434 */ {kBelgianCoordinateSystems, "Belgian National System (1972)\\p31300", " 19, 110, 7, 4.3569397222, 90, 49.8333333333, 51.1666666667, 150000.01256, 5400088.4378"},
    // Corrected: EPSG 3447 is the plain Lambert conformal conic, without the Belgian 1972 modification; listed as " 19, 115, 7, 4.359216, 50.797815, 49.833333, 51.1666666667, 150328, 166262".
    /*  435 */ {kBelgianCoordinateSystems, "Belgium Lambert 2005\\p3447", " 3, 115, 7, 4.359216, 50.797815, 49.833333, 51.1666666667, 150328, 166262"},
    /*  436 */ {kBelgianCoordinateSystems, "Belgium Lambert 2008", " 19, 115, 7, 4.359216, 50.797815, 49.833333, 51.1666666667, 649328, 665262"},
    /*  437 */ {kBalkansCoordinateSystems, "MGI / Balkans Zone 7\\p31277", " 8, 9999, 10, 577.326, 90.129, 463.919, 5.137, 1.474, 5.297, 2.4232, 0, 7, 21, 0, 0.9999, 7500000, 0"},
    /*  438 */ {kBosniaHerzegovinaCoordinateSystems, "Bosnia-Herzegovina (Zone 5)\\p31275", "8, 9999, 10, 472.8677, 187.8769, 544.7084, -5.76198422, -5.3222842, 12.80666941, 1.54517287, 0, 7, 15, 0, 0.9999, 5500000, 0"},
    /*  439 */ {kBosniaHerzegovinaCoordinateSystems, "Bosnia-Herzegovina (Zone 6)\\p31276", "8, 9999, 10, 472.8677, 187.8769, 544.7084, -5.76198422, -5.3222842, 12.80666941, 1.54517287, 0, 7, 18, 0, 0.9999, 6500000, 0"},
    /*  440 */ {kBosniaHerzegovinaCoordinateSystems, "Bosnia-Herzegovina (Zone 7)\\p31277", "8, 9999, 10, 472.8677, 187.8769, 544.7084, -5.76198422, -5.3222842, 12.80666941, 1.54517287, 0, 7, 21, 0, 0.9999, 7500000, 0"},
    /*  441 */ {kBosniaHerzegovinaCoordinateSystems, "Bosnia-Herzegovina (Zone 5) Bounded", "2008, 9999, 10, 472.8677, 187.8769, 544.7084, -5.76198422, -5.3222842, 12.80666941, 1.54517287, 0, 7, 15, 0, 0.9999, 5500000, 0, 5540000, 4650000, 5880000, 5050000"},
    /*  442 */ {kBosniaHerzegovinaCoordinateSystems, "Bosnia-Herzegovina (Zone 6) Bounded", "2008, 9999, 10, 472.8677, 187.8769, 544.7084, -5.76198422, -5.3222842, 12.80666941, 1.54517287, 0, 7, 18, 0, 0.9999, 6500000, 0, 6300000, 4650000, 6700000, 5050000"},
    /*  443 */ {kBosniaHerzegovinaCoordinateSystems, "Bosnia-Herzegovina (Zone 7) Bounded", "2008, 9999, 10, 472.8677, 187.8769, 544.7084, -5.76198422, -5.3222842, 12.80666941, 1.54517287, 0, 7, 21, 0, 0.9999, 7500000, 0, 7050000, 4650000, 7400000, 5050000 "},
    /*  444 */ {kBrazilPolyconicSystems, "Brazil - UF:AC (South American 1969)", " 27, 92, 7, -70, 0, 0, 0"},
    /*  445 */ {kBrazilPolyconicSystems, "Brazil - UF:AL (South American 1969)", " 27, 92, 7, -37, 0, 0, 0"},
    /*  446 */ {kBrazilPolyconicSystems, "Brazil - UF:AM (South American 1969)", " 27, 92, 7, -65, 0, 0, 0"},
    /*  447 */ {kBrazilPolyconicSystems, "Brazil - UF:AP (South American 1969)", " 27, 92, 7, -52, 0, 0, 0"},
    /*  448 */ {kBrazilPolyconicSystems, "Brazil - UF:BA (South American 1969)", " 27, 92, 7, -42, 0, 0, 0"},
    /*  449 */ {kBrazilPolyconicSystems, "Brazil - UF:CE (South American 1969)", " 27, 92, 7, -39, 0, 0, 0"},
    /*  450 */ {kBrazilPolyconicSystems, "Brazil - UF:ES (South American 1969)", " 27, 92, 7, -41, 0, 0, 0"},
    /*  451 */ {kBrazilPolyconicSystems, "Brazil - UF:GO (South American 1969)", " 27, 92, 7, -49, 0, 0, 0"},
    /*  452 */ {kBrazilPolyconicSystems, "Brazil - UF:MA (South American 1969)", " 27, 92, 7, -45, 0, 0, 0"},
    /*  453 */ {kBrazilPolyconicSystems, "Brazil - UF:MT (South American 1969)", " 27, 92, 7, -56, 0, 0, 0"},
    /*  454 */ {kBrazilPolyconicSystems, "Brazil - UF:MS (South American 1969)", " 27, 92, 7, -54, 0, 0, 0"},
    /*  455 */ {kBrazilPolyconicSystems, "Brazil - UF:MG (South American 1969)", " 27, 92, 7, -45, 0, 0, 0"},
    /*  456 */ {kBrazilPolyconicSystems, "Brazil - UF:PA (South American 1969)", " 27, 92, 7, -52, 0, 0, 0"},
    /*  457 */ {kBrazilPolyconicSystems, "Brazil - UF:PB (South American 1969)", " 27, 92, 7, -37, 0, 0, 0"},
    /*  458 */ {kBrazilPolyconicSystems, "Brazil - UF:PE (South American 1969)", " 27, 92, 7, -38, 0, 0, 0"},
    /*  459 */ {kBrazilPolyconicSystems, "Brazil - UF:PR (South American 1969)", " 27, 92, 7, -51, 0, 0, 0"},
    /*  460 */ {kBrazilPolyconicSystems, "Brazil - UF:PI (South American 1969)", " 27, 92, 7, -43, 0, 0, 0"},
    /*  461 */ {kBrazilPolyconicSystems, "Brazil - UF:RN (South American 1969)", " 27, 92, 7, -37, 0, 0, 0"},
    /*  462 */ {kBrazilPolyconicSystems, "Brazil - UF:RS (South American 1969)", " 27, 92, 7, -54, 0, 0, 0"},
    /*  463 */ {kBrazilPolyconicSystems, "Brazil - UF:RJ (South American 1969)", " 27, 92, 7, -43, 0, 0, 0"},
    /*  464 */ {kBrazilPolyconicSystems, "Brazil - UF:RO (South American 1969)", " 27, 92, 7, -63, 0, 0, 0"},
    /*  465 */ {kBrazilPolyconicSystems, "Brazil - UF:RR (South American 1969)", " 27, 92, 7, -62, 0, 0, 0"},
    /*  466 */ {kBrazilPolyconicSystems, "Brazil - UF:SC (South American 1969)", " 27, 92, 7, -51, 0, 0, 0"},
    /*  467 */ {kBrazilPolyconicSystems, "Brazil - UF:SP (South American 1969)", " 27, 92, 7, -49, 0, 0, 0"},
    /*  468 */ {kBrazilPolyconicSystems, "Brazil - UF:SE (South American 1969)", " 27, 92, 7, -37, 0, 0, 0"},
    /*  469 */ {kBrazilPolyconicSystems, "Brazil - UF:TO (South American 1969)", " 27, 92, 7, -48, 0, 0, 0"},
    /*  470 */ {kBrazilPolyconicSystems, "Brazil - Regiao:Norte (South American 1969)", " 27, 92, 7, -59, 0, 0, 0"},
    /*  471 */ {kBrazilPolyconicSystems, "Brazil - Regiao:Nordeste (South American 1969)", " 27, 92, 7, -42, 0, 0, 0"},
    /*  472 */ {kBrazilPolyconicSystems, "Brazil - Regiao:Sud (South American 1969)", " 27, 92, 7, -52, 0, 0, 0"},
    /*  473 */ {kBrazilPolyconicSystems, "Brazil - Regiao:Sudeste (South American 1969)", " 27, 92, 7, -45, 0, 0, 0"},
    /*  474 */ {kBrazilPolyconicSystems, "Brazil - Regiao:C.Oeste (South American 1969)", " 27, 92, 7, -54, 0, 0, 0"},
    /*  475 */ {kBrazilPolyconicSystems, "Brazil - Regiao:Amazonia (South American 1969)", " 27, 92, 7, -59, 0, 0, 0"},
    /*  476 */ {kBritishCoordinateSystems, "British National Grid\\p27700", " 8, 79, 7, -2, 49, 0.9996012717, 400000, -100000"},
    /*  477 */ {kBritishCoordinateSystems, "British National Grid (1 mm accuracy)", " 2008, 79, 7, -2, 49,0.9996012717, 400000, -100000, 0, -100000, 2000000, 1900000"},
    /*  478 */ {kBritishCoordinateSystems, "British OSGRS80 Grid", " 8, 33, 7, -2, 49, 0.9996012717, 400000, -100000"},
    /*  479 */ {kCassiniSoldnerSystems, "Cassini-Soldner Singapore\\p24500", " 30, 47, 7, 103.853, 1.287639, 30000, 30000"},
    /*  480 */ {kCassiniSoldnerSystems, "Cassini-Soldner Berlin\\p3068", " 30, 1000, 7, 13.62720367, 52.41864828, 40000, 10000"},
};
// clang-format on

} // namespace

// The array is a compile-time constant with static storage, so its rows and texts stay valid for
// the whole run and can be used during the start-up of other files, without any order of
// initialisation to respect.
CoordSysCatalogueRowBlock AustraliaToBritainCatalogueRows()
{
    // 295 is the number of the first row, so row n sits at index n - 295: row 480 is at index 185,
    // the last of 186. The numbers in the comments beside the rows are not checked by the
    // compiler. Adding or removing a row shifts the number of every row after it, and the block
    // must still end just before the next block's first number.
    return {295, kRows};
}
