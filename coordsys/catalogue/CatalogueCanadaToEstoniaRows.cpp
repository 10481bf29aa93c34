// Catalogue rows 481 to 630: Canadian stereographic, Chinese, Colombian, Croatian, Danish, Egyptian, Fijian,
// Guernsey, Hellenic and Estonian systems. Generated once from the catalogue listings and EPSG; every text is
// stored exactly as listed (blanks, separators and digits included) and the order of the rows is part of the
// data.

#include "coordsys/catalogue/CatalogueRows.h"

namespace
{

// Holds a compile-time table of 150 coordinate system rows and hands it out as one block through a
// single function. A row joins three texts: a group title, a display name that may end in a
// backslash, the letter p and a number, and a comma-separated parameter text. Group titles are
// named constants, so the rows of a group share one spelling and stand together in the table. The
// function pairs the table with the number of its first row, and the other row numbers follow from
// position: index 4 is row 485. Nothing here parses the parameters.
constexpr const char* kDoubleStereographicProjectionsForCanada =
    "Double Stereographic Projections for Canada";
// The zone number drives three values in the 21 rows of this group. The central meridian is zone *
// 3, the false easting is zone * 1000000 + 500000, and the code at the end of the name is zone +
// 2324. Zone 25 gives 75, 25500000 and 2349. Because the zone sits in the millions of the easting,
// 25480000 reads as zone 25, 20000 metres west of its meridian. An edited row must keep the three
// values in step.
constexpr const char* kChinaGaussKrugerXian19803DegreeZone = "China - Gauss-Kruger (Xian 1980 3-degree zone)";
// Zones 13 to 23 follow another meridian rule than the 3-degree group: zone * 6 - 3. Zone 13 gives
// 13 * 6 - 3 = 75 with false easting 13500000, and zone 23 gives 135 with 23500000. Meridian 75
// therefore also occurs in 3-degree zone 25, where eastings begin with 25 instead of 13, so a
// meridian alone does not pick a row.
constexpr const char* kChinaGaussKrugerXian19806DegreeZone = "China - Gauss-Kruger (Xian 1980 6-degree zone)";
// Two runs of eleven rows share the meridians 75 to 135 in steps of 6. The first puts the zone
// into the false easting, as in zone 13 with 13500000 and code 21413. The second, marked by an N
// after the zone number, has a plain 500000 and code 21473. Easting 13480000 in the first form
// thus reads 480000 in the second, and the zone must then be known from elsewhere.
constexpr const char* kChinaGaussKrugerBeijing19546DegreeZone =
    "China - Gauss-Kruger (Beijing 1954 6-degree zone)";
// Two halves list the same 21 meridians in the same order. Rows 539 to 559 are named by zone and
// carry the zone in the false easting; rows 560 to 580 are named by central meridian and use
// 500000. The partner of a zone row lies 21 rows later: zone 25 in row 539 and CM 75E in row 560
// both have meridian 75, and their codes 2401 and 2422 also differ by 21. Adding a zone to one
// half only would break this pairing.
constexpr const char* kChinaGaussKrugerBeijing19543DegreeZone =
    "China - Gauss-Kruger (Beijing 1954 3-degree zone)";
// Rows run from east to west within two sets, told apart by the second field: 16 in rows 581 to
// 585 and 165 in rows 586 to 590. Zones lie 3 degrees apart, with west longitudes negative, and
// both offsets are 1000000. The exception is UTM row 584, with meridian 18 * 6 - 183 = -75 and
// offsets 500000 and 0. Its scale is written .9996, so a number reader has to accept a missing
// leading zero.
constexpr const char* kColombianCoordinateSystems = "Colombian Coordinate Systems";
// The only row of this group follows the 3-degree zone rule, with 5 * 3 = 15 as meridian and 5 *
// 1000000 + 500000 = 5500000 as false easting, but its scale is 0.9999 where the Chinese zones
// have 1. Its name has no code after a backslash, so code that cuts names there must cope with
// finding none. The same holds for rows 620, 621, 622, 624 and 625.
constexpr const char* kCroatia = "Croatia";
// The first field varies inside this group: 8 in most rows, but 21, 22 and 23 in the System 34 and
// System 45 rows 603 to 605. Rows 603 and 604 agree in the remaining fields, so the first field
// alone separates their parameters and must not be normalised to 8. The DKTM rows use a false
// northing of -5000000, which turns a northing of 6200000 into 1200000.
constexpr const char* kDanishCoordinateSystems = "Danish Coordinate Systems";
// Each of these 14 rows repeats the Danish row 14 places earlier, adds 2000 to the first field and
// appends four numbers: lower x, lower y, upper x, upper y. Row 592 with 8 becomes row 606 with
// 2008 and 50000, 5750000, 1050000, 6750000, a square with sides of 1000000. Both rows end in code
// 25832, so the code alone does not identify a row. A parameter changed in one group has to be
// changed in its partner.
constexpr const char* kDanishBoundedCoordinateSystems = "Danish Bounded Coordinate Systems";
// The values of this lone row show the field order of a transverse Mercator text: central meridian
// 31, origin latitude 30, scale 1, false easting 615000, false northing 810000. The point at 31
// east, 30 north therefore gets the coordinates 615000, 810000. Exchanging the first two values
// would move the origin by a degree in both directions and still look plausible.
constexpr const char* kEgyptianCoordinateSystems = "Egyptian Coordinate Systems";
// The two rows differ in shape. Row 621 has eight fields and no blanks after its commas, while row
// 622 holds only two, 1 and 99, since a latitude and longitude system needs no projection values.
// A reader can therefore neither split on a comma followed by a blank nor assume that a third
// field exists.
constexpr const char* kFijiCoordinateSystem = "Fiji Coordinate System";
// In this group's single row a blank stands before the comma after 104, so splitting on commas
// yields a field with blanks on both sides, which has to be trimmed before it is compared as text.
// The longitude -2.416667 is 2 degrees 25 minutes west, rounded to six decimals.
constexpr const char* kGuernseyCoordinateSystems = "Guernsey Coordinate Systems";
// Both rows use meridian 24, scale 0.9996 and offsets 500000 and 0, yet the meridian is not at the
// same place in the text. In row 624 the second field is 153 and 24 comes fourth. In row 625 the
// second field is 999, followed by 10 and three more numbers, so 24 comes eighth. Code that picks
// values by position has to look at the second field first.
constexpr const char* kHellenicCoordinateSystems = "Hellenic Coordinate Systems";
constexpr const char* kEstonianCoordinateSystems = "Estonian Coordinate Systems";

// clang-format off
constexpr CoordSysCatalogueRowText kRows[] = {
    /*  481 */ {kDoubleStereographicProjectionsForCanada, "PEI Stereographic Double ATS77\\p2290", " 31, 151, 7, -63, 47.25, 0.999912, 700000, 400000"},
    /*  482 */ {kDoubleStereographicProjectionsForCanada, "NB Stereographic Double ATS77\\p2200", " 31, 151, 7, -66.5, 46.5, 0.999912, 300000, 800000"},
    /*  483 */ {kDoubleStereographicProjectionsForCanada, "PEI Stereographic Double NAD83\\p2954", " 31, 74, 7, -63, 47.25, 0.999912, 400000, 800000"},
    /*  484 */ {kDoubleStereographicProjectionsForCanada, "NB Stereographic Double NAD83\\p2953", " 31, 74, 7, -66.5, 46.5, 0.999912, 2500000, 7500000"},
    /*  485 */ {kChinaGaussKrugerXian19803DegreeZone, "GK Zone 25 (Xian 1980)\\p2349", " 8, 1017, 7, 75, 0, 1, 25500000, 0"},
    /*  486 */ {kChinaGaussKrugerXian19803DegreeZone, "GK Zone 26 (Xian 1980)\\p2350", " 8, 1017, 7, 78, 0, 1, 26500000, 0"},
    /*  487 */ {kChinaGaussKrugerXian19803DegreeZone, "GK Zone 27 (Xian 1980)\\p2351", " 8, 1017, 7, 81, 0, 1, 27500000, 0"},
    /*  488 */ {kChinaGaussKrugerXian19803DegreeZone, "GK Zone 28 (Xian 1980)\\p2352", " 8, 1017, 7, 84, 0, 1, 28500000, 0"},
    /*  489 */ {kChinaGaussKrugerXian19803DegreeZone, "GK Zone 29 (Xian 1980)\\p2353", " 8, 1017, 7, 87, 0, 1, 29500000, 0"},
    /*  490 */ {kChinaGaussKrugerXian19803DegreeZone, "GK Zone 30 (Xian 1980)\\p2354", " 8, 1017, 7, 90, 0, 1, 30500000, 0"},
    /*  491 */ {kChinaGaussKrugerXian19803DegreeZone, "GK Zone 31 (Xian 1980)\\p2355", " 8, 1017, 7, 93, 0, 1, 31500000, 0"},
    /*  492 */ {kChinaGaussKrugerXian19803DegreeZone, "GK Zone 32 (Xian 1980)\\p2356", " 8, 1017, 7, 96, 0, 1, 32500000, 0"},
    /*  493 */ {kChinaGaussKrugerXian19803DegreeZone, "GK Zone 33 (Xian 1980)\\p2357", " 8, 1017, 7, 99, 0, 1, 33500000, 0"},
    /*  494 */ {kChinaGaussKrugerXian19803DegreeZone, "GK Zone 34 (Xian 1980)\\p2358", " 8, 1017, 7, 102, 0, 1, 34500000, 0"},
    /*  495 */ {kChinaGaussKrugerXian19803DegreeZone, "GK Zone 35 (Xian 1980)\\p2359", " 8, 1017, 7, 105, 0, 1, 35500000, 0"},
    /*  496 */ {kChinaGaussKrugerXian19803DegreeZone, "GK Zone 36 (Xian 1980)\\p2360", " 8, 1017, 7, 108, 0, 1, 36500000, 0"},
    /*  497 */ {kChinaGaussKrugerXian19803DegreeZone, "GK Zone 37 (Xian 1980)\\p2361", " 8, 1017, 7, 111, 0, 1, 37500000, 0"},
    /*  498 */ {kChinaGaussKrugerXian19803DegreeZone, "GK Zone 38 (Xian 1980)\\p2362", " 8, 1017, 7, 114, 0, 1, 38500000, 0"},
    /*  499 */ {kChinaGaussKrugerXian19803DegreeZone, "GK Zone 39 (Xian 1980)\\p2363", " 8, 1017, 7, 117, 0, 1, 39500000, 0"},
    /*  500 */ {kChinaGaussKrugerXian19803DegreeZone, "GK Zone 40 (Xian 1980)\\p2364", " 8, 1017, 7, 120, 0, 1, 40500000, 0"},
    /*  501 */ {kChinaGaussKrugerXian19803DegreeZone, "GK Zone 41 (Xian 1980)\\p2365", " 8, 1017, 7, 123, 0, 1, 41500000, 0"},
    /*  502 */ {kChinaGaussKrugerXian19803DegreeZone, "GK Zone 42 (Xian 1980)\\p2366", " 8, 1017, 7, 126, 0, 1, 42500000, 0"},
    /*  503 */ {kChinaGaussKrugerXian19803DegreeZone, "GK Zone 43 (Xian 1980)\\p2367", " 8, 1017, 7, 129, 0, 1, 43500000, 0"},
    /*  504 */ {kChinaGaussKrugerXian19803DegreeZone, "GK Zone 44 (Xian 1980)\\p2368", " 8, 1017, 7, 132, 0, 1, 44500000, 0"},
    /*  505 */ {kChinaGaussKrugerXian19803DegreeZone, "GK Zone 45 (Xian 1980)\\p2369", " 8, 1017, 7, 135, 0, 1, 45500000, 0"},
    /*  506 */ {kChinaGaussKrugerXian19806DegreeZone, "GK Zone 13 (Xian 1980)\\p2327", " 8, 1017, 7, 75, 0, 1, 13500000, 0"},
    /*  507 */ {kChinaGaussKrugerXian19806DegreeZone, "GK Zone 14 (Xian 1980)\\p2328", " 8, 1017, 7, 81, 0, 1, 14500000, 0"},
    /*  508 */ {kChinaGaussKrugerXian19806DegreeZone, "GK Zone 15 (Xian 1980)\\p2329", " 8, 1017, 7, 87, 0, 1, 15500000, 0"},
    /*  509 */ {kChinaGaussKrugerXian19806DegreeZone, "GK Zone 16 (Xian 1980)\\p2330", " 8, 1017, 7, 93, 0, 1, 16500000, 0"},
    /*  510 */ {kChinaGaussKrugerXian19806DegreeZone, "GK Zone 17 (Xian 1980)\\p2331", " 8, 1017, 7, 99, 0, 1, 17500000, 0"},
    /*  511 */ {kChinaGaussKrugerXian19806DegreeZone, "GK Zone 18 (Xian 1980)\\p2332", " 8, 1017, 7, 105, 0, 1, 18500000, 0"},
    /*  512 */ {kChinaGaussKrugerXian19806DegreeZone, "GK Zone 19 (Xian 1980)\\p2333", " 8, 1017, 7, 111, 0, 1, 19500000, 0"},
    /*  513 */ {kChinaGaussKrugerXian19806DegreeZone, "GK Zone 20 (Xian 1980)\\p2334", " 8, 1017, 7, 117, 0, 1, 20500000, 0"},
    /*  514 */ {kChinaGaussKrugerXian19806DegreeZone, "GK Zone 21 (Xian 1980)\\p2335", " 8, 1017, 7, 123, 0, 1, 21500000, 0"},
    /*  515 */ {kChinaGaussKrugerXian19806DegreeZone, "GK Zone 22 (Xian 1980)\\p2336", " 8, 1017, 7, 129, 0, 1, 22500000, 0"},
    /*  516 */ {kChinaGaussKrugerXian19806DegreeZone, "GK Zone 23 (Xian 1980)\\p2337", " 8, 1017, 7, 135, 0, 1, 23500000, 0"},
    /*  517 */ {kChinaGaussKrugerBeijing19546DegreeZone, "Beijing 1954 zone 13\\p21413", " 8, 154, 7, 75, 0, 1, 13500000, 0"},
    /*  518 */ {kChinaGaussKrugerBeijing19546DegreeZone, "Beijing 1954 zone 14\\p21414", " 8, 154, 7, 81, 0, 1, 14500000, 0"},
    /*  519 */ {kChinaGaussKrugerBeijing19546DegreeZone, "Beijing 1954 zone 15\\p21415", " 8, 154, 7, 87, 0, 1, 15500000, 0"},
    /*  520 */ {kChinaGaussKrugerBeijing19546DegreeZone, "Beijing 1954 zone 16\\p21416", " 8, 154, 7, 93, 0, 1, 16500000, 0"},
    /*  521 */ {kChinaGaussKrugerBeijing19546DegreeZone, "Beijing 1954 zone 17\\p21417", " 8, 154, 7, 99, 0, 1, 17500000, 0"},
    /*  522 */ {kChinaGaussKrugerBeijing19546DegreeZone, "Beijing 1954 zone 18\\p21418", " 8, 154, 7, 105, 0, 1, 18500000, 0"},
    /*  523 */ {kChinaGaussKrugerBeijing19546DegreeZone, "Beijing 1954 zone 19\\p21419", " 8, 154, 7, 111, 0, 1, 19500000, 0"},
    /*  524 */ {kChinaGaussKrugerBeijing19546DegreeZone, "Beijing 1954 zone 20\\p21420", " 8, 154, 7, 117, 0, 1, 20500000, 0"},
    /*  525 */ {kChinaGaussKrugerBeijing19546DegreeZone, "Beijing 1954 zone 21\\p21421", " 8, 154, 7, 123, 0, 1, 21500000, 0"},
    /*  526 */ {kChinaGaussKrugerBeijing19546DegreeZone, "Beijing 1954 zone 22\\p21422", " 8, 154, 7, 129, 0, 1, 22500000, 0"},
    /*  527 */ {kChinaGaussKrugerBeijing19546DegreeZone, "Beijing 1954 zone 23\\p21423", " 8, 154, 7, 135, 0, 1, 23500000, 0"},
    /*  528 */ {kChinaGaussKrugerBeijing19546DegreeZone, "Beijing 1954 zone 13N\\p21473", " 8, 154, 7, 75, 0, 1, 500000, 0"},
    /*  529 */ {kChinaGaussKrugerBeijing19546DegreeZone, "Beijing 1954 zone 14N\\p21474", " 8, 154, 7, 81, 0, 1, 500000, 0"},
    /*  530 */ {kChinaGaussKrugerBeijing19546DegreeZone, "Beijing 1954 zone 15N\\p21475", " 8, 154, 7, 87, 0, 1, 500000, 0"},
    /*  531 */ {kChinaGaussKrugerBeijing19546DegreeZone, "Beijing 1954 zone 16N\\p21476", " 8, 154, 7, 93, 0, 1, 500000, 0"},
    /*  532 */ {kChinaGaussKrugerBeijing19546DegreeZone, "Beijing 1954 zone 17N\\p21477", " 8, 154, 7, 99, 0, 1, 500000, 0"},
    /*  533 */ {kChinaGaussKrugerBeijing19546DegreeZone, "Beijing 1954 zone 18N\\p21478", " 8, 154, 7, 105, 0, 1, 500000, 0"},
    /*  534 */ {kChinaGaussKrugerBeijing19546DegreeZone, "Beijing 1954 zone 19N\\p21479", " 8, 154, 7, 111, 0, 1, 500000, 0"},
    /*  535 */ {kChinaGaussKrugerBeijing19546DegreeZone, "Beijing 1954 zone 20N\\p21480", " 8, 154, 7, 117, 0, 1, 500000, 0"},
    /*  536 */ {kChinaGaussKrugerBeijing19546DegreeZone, "Beijing 1954 zone 21N\\p21481", " 8, 154, 7, 123, 0, 1, 500000, 0"},
    /*  537 */ {kChinaGaussKrugerBeijing19546DegreeZone, "Beijing 1954 zone 22N\\p21482", " 8, 154, 7, 129, 0, 1, 500000, 0"},
    /*  538 */ {kChinaGaussKrugerBeijing19546DegreeZone, "Beijing 1954 zone 23N\\p21483", " 8, 154, 7, 135, 0, 1, 500000, 0"},
    /*  539 */ {kChinaGaussKrugerBeijing19543DegreeZone, "Beijing 1954 - 3-degree GK zone 25\\p2401", " 8, 154, 7, 75, 0, 1, 25500000, 0"},
    /*  540 */ {kChinaGaussKrugerBeijing19543DegreeZone, "Beijing 1954 - 3-degree GK zone 26\\p2402", " 8, 154, 7, 78, 0, 1, 26500000, 0"},
    /*  541 */ {kChinaGaussKrugerBeijing19543DegreeZone, "Beijing 1954 - 3-degree GK zone 27\\p2403", " 8, 154, 7, 81, 0, 1, 27500000, 0"},
    /*  542 */ {kChinaGaussKrugerBeijing19543DegreeZone, "Beijing 1954 - 3-degree GK zone 28\\p2404", " 8, 154, 7, 84, 0, 1, 28500000, 0"},
    /*  543 */ {kChinaGaussKrugerBeijing19543DegreeZone, "Beijing 1954 - 3-degree GK zone 29\\p2405", " 8, 154, 7, 87, 0, 1, 29500000, 0"},
    /*  544 */ {kChinaGaussKrugerBeijing19543DegreeZone, "Beijing 1954 - 3-degree GK zone 30\\p2406", " 8, 154, 7, 90, 0, 1, 30500000, 0"},
    /*  545 */ {kChinaGaussKrugerBeijing19543DegreeZone, "Beijing 1954 - 3-degree GK zone 31\\p2407", " 8, 154, 7, 93, 0, 1, 31500000, 0"},
    /*  546 */ {kChinaGaussKrugerBeijing19543DegreeZone, "Beijing 1954 - 3-degree GK zone 32\\p2408", " 8, 154, 7, 96, 0, 1, 32500000, 0"},
    /*  547 */ {kChinaGaussKrugerBeijing19543DegreeZone, "Beijing 1954 - 3-degree GK zone 33\\p2409", " 8, 154, 7, 99, 0, 1, 33500000, 0"},
    /*  548 */ {kChinaGaussKrugerBeijing19543DegreeZone, "Beijing 1954 - 3-degree GK zone 34\\p2410", " 8, 154, 7, 102, 0, 1, 34500000, 0"},
    /*  549 */ {kChinaGaussKrugerBeijing19543DegreeZone, "Beijing 1954 - 3-degree GK zone 35\\p2411", " 8, 154, 7, 105, 0, 1, 35500000, 0"},
    /*  550 */ {kChinaGaussKrugerBeijing19543DegreeZone, "Beijing 1954 - 3-degree GK zone 36\\p2412", " 8, 154, 7, 108, 0, 1, 36500000, 0"},
    /*  551 */ {kChinaGaussKrugerBeijing19543DegreeZone, "Beijing 1954 - 3-degree GK zone 37\\p2413", " 8, 154, 7, 111, 0, 1, 37500000, 0"},
    /*  552 */ {kChinaGaussKrugerBeijing19543DegreeZone, "Beijing 1954 - 3-degree GK zone 38\\p2414", " 8, 154, 7, 114, 0, 1, 38500000, 0"},
    /*  553 */ {kChinaGaussKrugerBeijing19543DegreeZone, "Beijing 1954 - 3-degree GK zone 39\\p2415", " 8, 154, 7, 117, 0, 1, 39500000, 0"},
    /*  554 */ {kChinaGaussKrugerBeijing19543DegreeZone, "Beijing 1954 - 3-degree GK zone 40\\p2416", " 8, 154, 7, 120, 0, 1, 40500000, 0"},
    /*  555 */ {kChinaGaussKrugerBeijing19543DegreeZone, "Beijing 1954 - 3-degree GK zone 41\\p2417", " 8, 154, 7, 123, 0, 1, 41500000, 0"},
    /*  556 */ {kChinaGaussKrugerBeijing19543DegreeZone, "Beijing 1954 - 3-degree GK zone 42\\p2418", " 8, 154, 7, 126, 0, 1, 42500000, 0"},
    /*  557 */ {kChinaGaussKrugerBeijing19543DegreeZone, "Beijing 1954 - 3-degree GK zone 43\\p2419", " 8, 154, 7, 129, 0, 1, 43500000, 0"},
    /*  558 */ {kChinaGaussKrugerBeijing19543DegreeZone, "Beijing 1954 - 3-degree GK zone 44\\p2420", " 8, 154, 7, 132, 0, 1, 44500000, 0"},
    /*  559 */ {kChinaGaussKrugerBeijing19543DegreeZone, "Beijing 1954 - 3-degree GK zone 45\\p2421", " 8, 154, 7, 135, 0, 1, 45500000, 0"},
    /*  560 */ {kChinaGaussKrugerBeijing19543DegreeZone, "Beijing 1954 - 3-degree GK CM 75E\\p2422", " 8, 154, 7, 75, 0, 1, 500000, 0"},
    /*  561 */ {kChinaGaussKrugerBeijing19543DegreeZone, "Beijing 1954 - 3-degree GK CM 78E\\p2423", " 8, 154, 7, 78, 0, 1, 500000, 0"},
    /*  562 */ {kChinaGaussKrugerBeijing19543DegreeZone, "Beijing 1954 - 3-degree GK CM 81E\\p2424", " 8, 154, 7, 81, 0, 1, 500000, 0"},
    /*  563 */ {kChinaGaussKrugerBeijing19543DegreeZone, "Beijing 1954 - 3-degree GK CM 84E\\p2425", " 8, 154, 7, 84, 0, 1, 500000, 0"},
    /*  564 */ {kChinaGaussKrugerBeijing19543DegreeZone, "Beijing 1954 - 3-degree GK CM 87E\\p2426", " 8, 154, 7, 87, 0, 1, 500000, 0"},
    /*  565 */ {kChinaGaussKrugerBeijing19543DegreeZone, "Beijing 1954 - 3-degree GK CM 90E\\p2427", " 8, 154, 7, 90, 0, 1, 500000, 0"},
    /*  566 */ {kChinaGaussKrugerBeijing19543DegreeZone, "Beijing 1954 - 3-degree GK CM 93E\\p2428", " 8, 154, 7, 93, 0, 1, 500000, 0"},
    /*  567 */ {kChinaGaussKrugerBeijing19543DegreeZone, "Beijing 1954 - 3-degree GK CM 96E\\p2429", " 8, 154, 7, 96, 0, 1, 500000, 0"},
    /*  568 */ {kChinaGaussKrugerBeijing19543DegreeZone, "Beijing 1954 - 3-degree GK CM 99E\\p2430", " 8, 154, 7, 99, 0, 1, 500000, 0"},
    /*  569 */ {kChinaGaussKrugerBeijing19543DegreeZone, "Beijing 1954 - 3-degree GK CM 102E\\p2431", " 8, 154, 7, 102, 0, 1, 500000, 0"},
    /*  570 */ {kChinaGaussKrugerBeijing19543DegreeZone, "Beijing 1954 - 3-degree GK CM 105E\\p2432", " 8, 154, 7, 105, 0, 1, 500000, 0"},
    /*  571 */ {kChinaGaussKrugerBeijing19543DegreeZone, "Beijing 1954 - 3-degree GK CM 108E\\p2433", " 8, 154, 7, 108, 0, 1, 500000, 0"},
    /*  572 */ {kChinaGaussKrugerBeijing19543DegreeZone, "Beijing 1954 - 3-degree GK CM 111E\\p2434", " 8, 154, 7, 111, 0, 1, 500000, 0"},
    /*  573 */ {kChinaGaussKrugerBeijing19543DegreeZone, "Beijing 1954 - 3-degree GK CM 114E\\p2435", " 8, 154, 7, 114, 0, 1, 500000, 0"},
    /*  574 */ {kChinaGaussKrugerBeijing19543DegreeZone, "Beijing 1954 - 3-degree GK CM 117E\\p2436", " 8, 154, 7, 117, 0, 1, 500000, 0"},
    /*  575 */ {kChinaGaussKrugerBeijing19543DegreeZone, "Beijing 1954 - 3-degree GK CM 120E\\p2437", " 8, 154, 7, 120, 0, 1, 500000, 0"},
    /*  576 */ {kChinaGaussKrugerBeijing19543DegreeZone, "Beijing 1954 - 3-degree GK CM 123E\\p2438", " 8, 154, 7, 123, 0, 1, 500000, 0"},
    /*  577 */ {kChinaGaussKrugerBeijing19543DegreeZone, "Beijing 1954 - 3-degree GK CM 126E\\p2439", " 8, 154, 7, 126, 0, 1, 500000, 0"},
    /*  578 */ {kChinaGaussKrugerBeijing19543DegreeZone, "Beijing 1954 - 3-degree GK CM 129E\\p2440", " 8, 154, 7, 129, 0, 1, 500000, 0"},
    /*  579 */ {kChinaGaussKrugerBeijing19543DegreeZone, "Beijing 1954 - 3-degree GK CM 132E\\p2441", " 8, 154, 7, 132, 0, 1, 500000, 0"},
    /*  580 */ {kChinaGaussKrugerBeijing19543DegreeZone, "Beijing 1954 - 3-degree GK CM 135E\\p2442", " 8, 154, 7, 135, 0, 1, 500000, 0"},
    /*  581 */ {kColombianCoordinateSystems, "Colombia East\\p21899", " 8, 16, 7, -68.08091666666667, 4.599047222222222, 1, 1000000, 1000000"},
    /*  582 */ {kColombianCoordinateSystems, "Colombia East Central zone\\p21898", " 8, 16, 7, -71.08091666666667, 4.599047222222222, 1, 1000000, 1000000"},
    /*  583 */ {kColombianCoordinateSystems, "Columbia Bogota UTM Zone\\p21897", " 8, 16, 7, -74.08091666666667, 4.599047222222222, 1, 1000000, 1000000"},
    /*  584 */ {kColombianCoordinateSystems, "Bogota 1975 / UTM Zone 18\\p21818", " 8, 16, 7, -75, 0, .9996, 500000, 0"},
    /*  585 */ {kColombianCoordinateSystems, "Colombia West zone\\p21896", " 8, 16, 7, -77.08091666666667, 4.599047222222222, 1, 1000000, 1000000"},
    /*  586 */ {kColombianCoordinateSystems, "MAGNA-SIRGAS / Colombia East zone\\p3118", " 8, 165, 7, -68.07750791666666, 4.596200416666666, 1, 1000000, 1000000"},
    /*  587 */ {kColombianCoordinateSystems, "MAGNA-SIRGAS / Colombia East Central zone\\p3117", " 8, 165, 7, -71.07750791666666, 4.596200416666666, 1, 1000000, 1000000"},
    /*  588 */ {kColombianCoordinateSystems, "MAGNA-SIRGAS / Colombia Bogota zone\\p3116", " 8, 165, 7, -74.07750791666666, 4.596200416666666, 1, 1000000, 1000000"},
    /*  589 */ {kColombianCoordinateSystems, "MAGNA-SIRGAS / Colombia West zone\\p3115", " 8, 165, 7, -77.07750791666666, 4.596200416666666, 1, 1000000, 1000000"},
    /*  590 */ {kColombianCoordinateSystems, "MAGNA-SIRGAS / Colombia Far West zone\\p3114", " 8, 165, 7, -80.07750791666666, 4.596200416666666, 1, 1000000, 1000000"},
    /*  591 */ {kCroatia, "Gauss Kruger zone 5", " 8, 128, 7, 15, 0, 0.9999, 5500000, 0"},
    /*  592 */ {kDanishCoordinateSystems, "UTM Zone 32 Euref89\\p25832", " 8, 115, 7, 9.0, 0, 0.9996, 500000, 0"},
    /*  593 */ {kDanishCoordinateSystems, "UTM Zone 33 Euref89\\p25833", " 8, 115, 7, 15.0, 0, 0.9996, 500000, 0"},
    /*  594 */ {kDanishCoordinateSystems, "DKTM1 - Western Jylland\\p4093", " 8, 115, 7, 9, 0, 0.99998, 200000, -5000000"},
    /*  595 */ {kDanishCoordinateSystems, "DKTM2 - Eastern Jylland and Fyn\\p4094", " 8, 115, 7, 10, 0, 0.99998, 400000, -5000000"},
    /*  596 */ {kDanishCoordinateSystems, "DKTM3 - Sjaelland\\p4095", " 8, 115, 7, 11.75, 0, 0.99998, 600000, -5000000"},
    /*  597 */ {kDanishCoordinateSystems, "DKTM4 - Bornholm\\p4096", " 8, 115, 7, 15, 0, 1.00000, 800000, -5000000"},
    /*  598 */ {kDanishCoordinateSystems, "KP2000 Jylland-Fyn\\p18401", " 8, 115, 7, 9.5, 0, 0.99995, 200000, 0"},
    /*  599 */ {kDanishCoordinateSystems, "KP2000 Sjaelland\\p18402", " 8, 115, 7, 12.0, 0, 0.99995, 500000, 0"},
    /*  600 */ {kDanishCoordinateSystems, "KP2000 Bornholm\\p18403", " 8, 115, 7, 15.0, 0, 1.00000, 900000, 0"},
    /*  601 */ {kDanishCoordinateSystems, "UTM Zone 32 (ED 50)\\p23032", " 8, 28, 7, 9, 0, 0.9996, 500000, 0"},
    /*  602 */ {kDanishCoordinateSystems, "UTM Zone 33 (ED 50)\\p23033", " 8, 28, 7, 15, 0, 0.9996, 500000, 0"},
    /*  603 */ {kDanishCoordinateSystems, "System 34 Jylland-Fyn\\p34003", " 21, 28, 7, 9, 0, 0.9996, 500000, 0"},
    /*  604 */ {kDanishCoordinateSystems, "System 34 Sjaelland\\p34005", " 22, 28, 7, 9, 0, 0.9996, 500000, 0"},
    /*  605 */ {kDanishCoordinateSystems, "System 45 Bornholm\\p45001", " 23, 28, 7, 15, 0, 0.9996, 500000, 0"},
    /*  606 */ {kDanishBoundedCoordinateSystems, "Bounded UTM Zone 32 ETRS89\\p25832", " 2008, 115, 7, 9.0, 0, 0.9996, 500000, 0, 50000.0, 5750000.0, 1050000.0, 6750000.0"},
    /*  607 */ {kDanishBoundedCoordinateSystems, "Bounded UTM Zone 33 ETRS89\\p25833", " 2008, 115, 7, 15.0, 0, 0.9996, 500000, 0, -200000.0, 5750000.0, 800000.0, 6750000.0"},
    /*  608 */ {kDanishBoundedCoordinateSystems, "Bounded DKTM1 - Western Jylland\\p4093", " 2008, 115, 7, 9, 0, 0.99998, 200000, -5000000, 0, 750000, 1000000, 1750000"},
    /*  609 */ {kDanishBoundedCoordinateSystems, "Bounded DKTM2 - Eastern Jylland and Fyn\\p4094", " 2008, 115, 7, 10, 0, 0.99998, 400000, -5000000, 0, 750000, 1000000, 1750000"},
    /*  610 */ {kDanishBoundedCoordinateSystems, "Bounded DKTM3 - Sjaelland\\p4095", " 2008, 115, 7, 11.75, 0, 0.99998, 600000, -5000000, 0, 750000, 1000000, 1750000"},
    /*  611 */ {kDanishBoundedCoordinateSystems, "Bounded DKTM4 - Bornholm\\p4096", " 2008, 115, 7, 15, 0, 1.00000, 800000, -5000000, 0, 750000, 1000000, 1750000"},
    /*  612 */ {kDanishBoundedCoordinateSystems, "Bounded KP2000 Jylland-Fyn\\p18401", " 2008, 115, 7, 9.5, 0, 0.99995, 200000, 0, -200000.0, 5750000.0, 800000.0, 6750000.0"},
    /*  613 */ {kDanishBoundedCoordinateSystems, "Bounded KP2000 Sjaelland\\p18402", " 2008, 115, 7, 12.0, 0, 0.99995, 500000, 0, -200000.0, 5750000.0, 800000.0, 6750000.0"},
    /*  614 */ {kDanishBoundedCoordinateSystems, "Bounded KP2000 Bornholm\\p18403", " 2008, 115, 7, 15.0, 0, 1.00000, 900000, 0, 300000.0, 5750000.0, 1300000.0, 6750000.0"},
    /*  615 */ {kDanishBoundedCoordinateSystems, "Bounded UTM Zone 32 (ED 50)\\p23032", " 2008, 28, 7, 9, 0, 0.9996, 500000, 0, 50000.0, 5750000.0, 1050000.0, 6750000.0"},
    /*  616 */ {kDanishBoundedCoordinateSystems, "Bounded UTM Zone 33 (ED 50)\\p23033", " 2008, 28, 7, 15, 0, 0.9996, 500000, 0, -200000.0, 5750000.0, 800000.0, 6750000.0"},
    /*  617 */ {kDanishBoundedCoordinateSystems, "Bounded System 34 Jylland-Fyn\\p34003", " 2021, 28, 7, 9, 0, 0.9996, 500000, 0, -700000.0, -300000, 300000, 700000"},
    /*  618 */ {kDanishBoundedCoordinateSystems, "Bounded System 34 Sjaelland\\p34005", " 2022, 28, 7, 9, 0, 0.9996, 500000, 0, -700000.0, -300000, 300000, 700000"},
    /*  619 */ {kDanishBoundedCoordinateSystems, "Bounded System 45 Bornholm\\p45001", " 2023, 28, 7, 15, 0, 0.9996, 500000, 0, -700000.0, -300000, 300000, 700000"},
    /*  620 */ {kEgyptianCoordinateSystems, "Egyptian Transverse Mercator", " 8, 76, 7, 31, 30, 1, 615000, 810000"},
    /*  621 */ {kFijiCoordinateSystem, "Fiji Map Grid (WGS72)", " 8,103,7,178.75,-17,0.9998548,2000000,4000000"},
    /*  622 */ {kFijiCoordinateSystem, "Fiji Lat/Long(Viti Levu - Clarke 1880 datum)", " 1,99"},
    /*  623 */ {kGuernseyCoordinateSystems, "Guernsey Transverse Mercator Grid\\p3108", " 8, 104 , 7, -2.416667, 49.500000, 0.999997, 47000, 50000"},
    /*  624 */ {kHellenicCoordinateSystems, "HGRS87", " 8, 153, 7, 24, 0, 0.9996, 500000, 0"},
    /*  625 */ {kHellenicCoordinateSystems, "Hellenic XATT 24 Degree cent/merid", " 8, 999, 10, -199.87, 74.79, 246.62, 7, 24, 0, 0.9996, 500000, 0"},
    /*  626 */ {kEstonianCoordinateSystems, "L-EST97 (EUREF89)\\p3301", " 3, 115, 7, 24, 57.51755393056, 58, 59.33333333, 500000, 6375000"},
    /*  627 */ {kEstonianCoordinateSystems, "L-EST 1992 (EUREF89)\\p3300", " 3, 115, 7, 24, 57.51755394, 58, 59.33333333, 500000, 6375000"},
    /*  628 */ {kEstonianCoordinateSystems, "TM-B Baltic 1993 (EUREF89)\\p25884", " 8, 115, 7, 24, 0, 0.9996, 500000, 0"},
    /*  629 */ {kEstonianCoordinateSystems, "O-Series GK Zone 34 (Pulkovo 1942)\\p28404", " 8, 1001, 7, 21, 0, 1, 4500000, 0"},
    /*  630 */ {kEstonianCoordinateSystems, "O-Series GK Zone 35 (Pulkovo 1942)\\p28405", " 8, 1001, 7, 27, 0, 1, 5500000, 0"},
};
// clang-format on

} // namespace

// Other source files reach the rows through this function, because the table and its titles sit in
// an unnamed namespace; that also lets another file have its own kRows without a clash at link
// time. The table is a compile-time constant with static lifetime, so it is ready even while other
// static objects are still being initialised, and it outlives the returned block.
CoordSysCatalogueRowBlock CanadaToEstoniaCatalogueRows()
{
    // 481 is the number of the first row, not a count, and must agree with the numbers in the row
    // comments, which the compiler does not check. With 150 rows the last is 481 + 149 = 630, and
    // the Finnish table goes on at 631. Inserting or removing a row here shifts the rows after it,
    // so this block would overlap the next or leave a gap until the later start number is moved
    // too.
    return {481, kRows};
}
