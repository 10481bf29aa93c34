// Catalogue rows 631 to 757: Finnish, French, overseas French and Madagascan systems.
// Generated once from the catalogue listings and EPSG; every text is stored exactly as listed
// (blanks, separators and digits included) and the order of the rows is part of the data.

#include "coordsys/catalogue/CatalogueRows.h"

namespace
{

// Keeps a constant table of 127 rows and returns it, with its starting number 631, from one
// function at the end. A row consists of a group title constant, a display name and a parameter
// text, and the rows of one group are adjacent. Several systems appear more than once under
// different titles, with or without bounds, so neither the display name nor the code at its end
// identifies a row on its own; the title is needed too. Many titles and names contain accented
// letters, so their bytes depend on the encoding in which this source is saved and compiled.
constexpr const char* kFinnishCoordinateSystemsKKJ2003 = "Finnish Coordinate Systems, KKJ (2003)";
// Zone n has meridian 18 + 3n and false easting n * 1000000 + 500000, so zone 3 gives 27 and
// 3500000. The bounds follow no such rule: zone 2 spans 2000000 to 3000000 and zone 3 spans
// 2500000 to 4500000, so an easting of 2700000 lies inside both. The parameter texts match the
// 2003 group one for one, apart from the second field, which is 28 instead of 1016.
constexpr const char* kFinnishCoordinateSystemsKKJOld1996 = "Finnish Coordinate Systems, KKJ (Old, 1996)";
// The display names are identical to those of the 1996 group, so a lookup by name alone that stops
// at the first match would not get this far. The parameter texts differ from that group in two
// fields, 2008 instead of 2024 and 29 instead of 28, while zones, offsets and bounds are equal.
constexpr const char* kFinnishCoordinateSystemsKKJOld1990 = "Finnish Coordinate Systems, KKJ (Old, 1990)";
// Three unlike rows share this title. Row 649 is bounded and has a false easting of 500000; row
// 650 has no bounds and uses 8500000, so an easting of 400000 in the first reads 8400000 in the
// second. Row 651 has only two fields, as longitude and latitude need no projection values.
// Meridian 27 in the first two is that of UTM zone 35: 35 * 6 - 183.
constexpr const char* kFinnishCoordinateSystemsETRS89 = "Finnish Coordinate Systems, ETRS89";
// The number n in the name, 19 to 31, sets almost the whole row: meridian n, false easting n *
// 1000000 + 500000, easting range n * 1000000 to (n + 1) * 1000000, and code 3854 + n. For 19 this
// gives 19500000, 19000000 to 20000000, and 3873. Zones are one degree apart, unlike the 3-degree
// KKJ zones. An upper limit equals the next zone's lower one, so 20000000 lies on the edge of two
// ranges.
constexpr const char* kFinnishCoordinateSystemsETRSGKETRS89 = "Finnish Coordinate Systems, ETRS-GK(ETRS89)";
// Compared with the two ETRS groups above, the first field of the bounded rows is 2024 in place of
// 2008, and the names have no code. The GK ranges stop one unit earlier, at 19999999 before the
// next zone's 20000000, so they no longer touch, and they start at northing 6000000 instead of
// 6500000. Row 665 keeps the bounds of row 649. Merging the groups would thus change more than
// titles.
constexpr const char* kFinnishCoordinateSystemsETRSV105AndLaterProjections =
    "Finnish Coordinate Systems ETRS (v 10.5 and later projections)";
// UTM zones 34 to 36 give the meridians by zone * 6 - 183, so 34 gives 21 and 36 gives 33, and the
// codes are 25800 plus zone. Row 680 has the meridian, scale and offsets of ETRS-TM35FIN, but its
// easting range starts at 0 where rows 649 and 665 start at -100000, so a point with a negative
// easting fits only those two.
constexpr const char* kFinnishCoordinateSystemsUTMV105AndLaterProjections =
    "Finnish Coordinate Systems UTM (v 10.5 and later projections)";
constexpr const char* kFrenchCoordinateSystems = "French Coordinate Systems";
constexpr const char* kSystemesFrancaisMeridienDeParisNonBorneV78 =
    "Systèmes français Méridien de Paris (non borné) (V7.8)";
// Bounds are appended and the first field becomes 2003, which is 3 plus 2000. The limits have to
// move with the false northing: Lambert II Carto has northings 868215 to 5294928 in row 701, and
// Lambert II Centre, whose false northing is 2000000 smaller, has -1131785 to 3294928 in row 705.
// The easting limits are equal in such a pair.
constexpr const char* kSystemesFrancaisMeridienDeParisBorneEuropeV78 =
    "Systèmes français Méridien de Paris (Borne Europe) (V7.8)";
constexpr const char* kSystemesFrancaisMeridienDeParisBorneFranceV78 =
    "Systèmes français Méridien de Paris (Borne France) (V7.8)";
// The parameters equal those of row 682, and code 2154 occurs in four rows: 682, 716, 717 and 718.
// A lookup by code therefore has to settle which row wins; taking the first in table order gives
// row 682, which has no bounds.
constexpr const char* kSystemesFrancaisRGF93MeridienDeGreenwichNonBorne =
    "Systèmes français RGF93 - Méridien de Greenwich (non borné)";
// The second standard parallel is 49.00000000001 rather than 49. A double keeps that difference,
// but a float, whose steps near 49 are about 0.000004, would turn it into exactly 49. This title
// also has a capital F where its two neighbours have a small one, so a case-sensitive comparison
// of the opening words separates them.
constexpr const char* kSystemesFrancaisRGF93MeridienDeGreenwichBorneEurope =
    "Systèmes Français RGF93 - Méridien de Greenwich (Borne Europe)";
// Here the second parallel is 49.00000000002, so rows 716 to 718 have three distinct values. The
// shift is far below a millimetre on the ground. The bounds, 75000 to 1275000 by 6000000 to
// 7200000, are the same as in row 683, whose second parallel is plain 49.
constexpr const char* kSystemesFrancaisRGF93MeridienDeGreenwichBorneFrance =
    "Systèmes français RGF93 - Méridien de Greenwich (Borne France)";
// The place of the meridian depends on the second field. With 33 it comes fourth, as in row 725.
// With 999 one field and three numbers push it to the eighth place, as in row 723, and with 9999
// one field and eight numbers push it to the thirteenth, as in row 722. Row 735 has 7 where the
// other 999 rows have 4, so searching for the first 7 would fail. UTM meridians follow zone * 6 -
// 183, zone 58 giving 165, and southern zones use a false northing of 10000000.
constexpr const char* kDOMTOMIGN = "DOM-TOM IGN";
// Longitudes count from Greenwich here, so the meridian is 2.3372291667, the position of Paris (2
// degrees 20 minutes 14.025 seconds), where the Paris groups have 0. It is the eighth field,
// because 999 is followed by 6, -168, -60, 320 and 7. Parallels and offsets equal those of rows
// 692 to 699, so copying the meridian from there would shift a map by more than two degrees.
constexpr const char* kSystemesFrancaisMeridienDeGreenwichKXWAvant3Obsolete =
    "Systèmes français Méridien de Greenwich (KXW avant 3 - Obsolète)";
// Both rows resemble rows of the DOM-TOM group. Row 744 has 104 as second field and code 10012,
// where row 719 has 33 and 2975; the projection values agree. Row 745 has the same numbers as row
// 720 but one more blank and no code, so the two match after parsing and differ as text.
constexpr const char* kReunionIGN = "Réunion IGN";
constexpr const char* kSystemesFrancaisRGF93GreenwichConiqueConforme9ZonesBorneParZone =
    "Systèmes français RGF93 - Greenwich - Conique Conforme 9 zones - borné par zone";
// The third field and the offsets go together: row 755 has 7 with 1098949.3145 and 2882100.7279,
// and row 756 has 1 with the same offsets divided by 1000, matching metre and kilometre in the
// names. Changing one without the other would put the offsets out by a factor of 1000. Row 757
// differs from row 755 in second field, origin latitude and offsets. These rows have nine fields,
// one more than row 719, because 18.9 stands before the scale.
constexpr const char* kLABORDEMadagascar = "LABORDE Madagascar";

// clang-format off
constexpr CoordSysCatalogueRowText kRows[] = {
    /*  631 */ {kFinnishCoordinateSystemsKKJ2003, "Finnish KKJ Zone 0\\p3386", " 2024, 1016, 7, 18, 0, 1, 500000, 0, 0, 6000000, 1500000, 8000000"},
    /*  632 */ {kFinnishCoordinateSystemsKKJ2003, "Finnish KKJ Zone 1\\p2391", " 2024, 1016, 7, 21, 0, 1, 1500000, 0, 1000000, 6000000, 2500000, 8000000"},
    /*  633 */ {kFinnishCoordinateSystemsKKJ2003, "Finnish KKJ Zone 2\\p2392", " 2024, 1016, 7, 24, 0, 1, 2500000, 0, 2000000, 6000000, 3000000, 8000000"},
    /*  634 */ {kFinnishCoordinateSystemsKKJ2003, "Finnish KKJ Zone 3\\p2393", " 2024, 1016, 7, 27, 0, 1, 3500000, 0, 2500000, 6000000, 4500000, 8000000"},
    /*  635 */ {kFinnishCoordinateSystemsKKJ2003, "Finnish KKJ Zone 4\\p2394", " 2024, 1016, 7, 30, 0, 1, 4500000, 0, 3500000, 6000000, 5000000, 8000000"},
    /*  636 */ {kFinnishCoordinateSystemsKKJ2003, "Finnish KKJ Zone 5\\p3387", " 2024, 1016, 7, 33, 0, 1, 5500000, 0, 4000000, 6000000, 6000000, 8000000"},
    /*  637 */ {kFinnishCoordinateSystemsKKJOld1996, "Finnish KKJ Zone 0", " 2024, 28, 7, 18, 0, 1, 500000, 0, 0, 6000000, 1500000, 8000000"},
    /*  638 */ {kFinnishCoordinateSystemsKKJOld1996, "Finnish KKJ Zone 1", " 2024, 28, 7, 21, 0, 1, 1500000, 0, 1000000, 6000000, 2500000, 8000000"},
    /*  639 */ {kFinnishCoordinateSystemsKKJOld1996, "Finnish KKJ Zone 2", " 2024, 28, 7, 24, 0, 1, 2500000, 0, 2000000, 6000000, 3000000, 8000000"},
    /*  640 */ {kFinnishCoordinateSystemsKKJOld1996, "Finnish KKJ Zone 3", " 2024, 28, 7, 27, 0, 1, 3500000, 0, 2500000, 6000000, 4500000, 8000000"},
    /*  641 */ {kFinnishCoordinateSystemsKKJOld1996, "Finnish KKJ Zone 4", " 2024, 28, 7, 30, 0, 1, 4500000, 0, 3500000, 6000000, 5000000, 8000000"},
    /*  642 */ {kFinnishCoordinateSystemsKKJOld1996, "Finnish KKJ Zone 5", " 2024, 28, 7, 33, 0, 1, 5500000, 0, 4000000, 6000000, 6000000, 8000000"},
    /*  643 */ {kFinnishCoordinateSystemsKKJOld1990, "Finnish KKJ Zone 0", " 2008, 29, 7, 18, 0, 1, 500000, 0, 0, 6000000, 1500000, 8000000"},
    /*  644 */ {kFinnishCoordinateSystemsKKJOld1990, "Finnish KKJ Zone 1", " 2008, 29, 7, 21, 0, 1, 1500000, 0, 1000000, 6000000, 2500000, 8000000"},
    /*  645 */ {kFinnishCoordinateSystemsKKJOld1990, "Finnish KKJ Zone 2", " 2008, 29, 7, 24, 0, 1, 2500000, 0, 2000000, 6000000, 3000000, 8000000"},
    /*  646 */ {kFinnishCoordinateSystemsKKJOld1990, "Finnish KKJ Zone 3", " 2008, 29, 7, 27, 0, 1, 3500000, 0, 2500000, 6000000, 4500000, 8000000"},
    /*  647 */ {kFinnishCoordinateSystemsKKJOld1990, "Finnish KKJ Zone 4", " 2008, 29, 7, 30, 0, 1, 4500000, 0, 3500000, 6000000, 5000000, 8000000"},
    /*  648 */ {kFinnishCoordinateSystemsKKJOld1990, "Finnish KKJ Zone 5", " 2008, 29, 7, 33, 0, 1, 5500000, 0, 4000000, 6000000, 6000000, 8000000"},
    /*  649 */ {kFinnishCoordinateSystemsETRS89, "ETRS-TM35FIN\\p3067", " 2008, 115, 7, 27, 0, 0.9996, 500000, 0 , -100000, 6000000, 1000000, 8000000"},
    /*  650 */ {kFinnishCoordinateSystemsETRS89, "ETRS-TM35FIN (central meridian 8500 km)", " 8, 115, 7, 27, 0, 0.9996, 8500000, 0"},
    /*  651 */ {kFinnishCoordinateSystemsETRS89, "Longitude / Latitude (EUREF89)\\p4258", " 1, 115"},
    /*  652 */ {kFinnishCoordinateSystemsETRSGKETRS89, "ETRS-GK19FIN\\p3873", " 2008, 115, 7, 19, 0, 1, 19500000, 0, 19000000, 6500000, 20000000, 8000000"},
    /*  653 */ {kFinnishCoordinateSystemsETRSGKETRS89, "ETRS-GK20FIN\\p3874", " 2008, 115, 7, 20, 0, 1, 20500000, 0, 20000000, 6500000, 21000000, 8000000"},
    /*  654 */ {kFinnishCoordinateSystemsETRSGKETRS89, "ETRS-GK21FIN\\p3875", " 2008, 115, 7, 21, 0, 1, 21500000, 0, 21000000, 6500000, 22000000, 8000000"},
    /*  655 */ {kFinnishCoordinateSystemsETRSGKETRS89, "ETRS-GK22FIN\\p3876", " 2008, 115, 7, 22, 0, 1, 22500000, 0, 22000000, 6500000, 23000000, 8000000"},
    /*  656 */ {kFinnishCoordinateSystemsETRSGKETRS89, "ETRS-GK23FIN\\p3877", " 2008, 115, 7, 23, 0, 1, 23500000, 0, 23000000, 6500000, 24000000, 8000000"},
    /*  657 */ {kFinnishCoordinateSystemsETRSGKETRS89, "ETRS-GK24FIN\\p3878", " 2008, 115, 7, 24, 0, 1, 24500000, 0, 24000000, 6500000, 25000000, 8000000"},
    /*  658 */ {kFinnishCoordinateSystemsETRSGKETRS89, "ETRS-GK25FIN\\p3879", " 2008, 115, 7, 25, 0, 1, 25500000, 0, 25000000, 6500000, 26000000, 8000000"},
    /*  659 */ {kFinnishCoordinateSystemsETRSGKETRS89, "ETRS-GK26FIN\\p3880", " 2008, 115, 7, 26, 0, 1, 26500000, 0, 26000000, 6500000, 27000000, 8000000"},
    /*  660 */ {kFinnishCoordinateSystemsETRSGKETRS89, "ETRS-GK27FIN\\p3881", " 2008, 115, 7, 27, 0, 1, 27500000, 0, 27000000, 6500000, 28000000, 8000000"},
    /*  661 */ {kFinnishCoordinateSystemsETRSGKETRS89, "ETRS-GK28FIN\\p3882", " 2008, 115, 7, 28, 0, 1, 28500000, 0, 28000000, 6500000, 29000000, 8000000"},
    /*  662 */ {kFinnishCoordinateSystemsETRSGKETRS89, "ETRS-GK29FIN\\p3883", " 2008, 115, 7, 29, 0, 1, 29500000, 0, 29000000, 6500000, 30000000, 8000000"},
    /*  663 */ {kFinnishCoordinateSystemsETRSGKETRS89, "ETRS-GK30FIN\\p3884", " 2008, 115, 7, 30, 0, 1, 30500000, 0, 30000000, 6500000, 31000000, 8000000"},
    /*  664 */ {kFinnishCoordinateSystemsETRSGKETRS89, "ETRS-GK31FIN\\p3885", " 2008, 115, 7, 31, 0, 1, 31500000, 0, 31000000, 6500000, 32000000, 8000000"},
    /*  665 */ {kFinnishCoordinateSystemsETRSV105AndLaterProjections, "ETRS-TM35FIN", " 2024, 115, 7, 27, 0, 0.9996, 500000, 0 , -100000, 6000000, 1000000, 8000000"},
    /*  666 */ {kFinnishCoordinateSystemsETRSV105AndLaterProjections, "ETRS-GK19FIN", " 2024, 115, 7, 19, 0, 1.0, 19500000, 0, 19000000, 6000000, 19999999, 8000000"},
    /*  667 */ {kFinnishCoordinateSystemsETRSV105AndLaterProjections, "ETRS-GK20FIN", " 2024, 115, 7, 20, 0, 1.0, 20500000, 0, 20000000, 6000000, 20999999, 8000000"},
    /*  668 */ {kFinnishCoordinateSystemsETRSV105AndLaterProjections, "ETRS-GK21FIN", " 2024, 115, 7, 21, 0, 1.0, 21500000, 0, 21000000, 6000000, 21999999, 8000000"},
    /*  669 */ {kFinnishCoordinateSystemsETRSV105AndLaterProjections, "ETRS-GK22FIN", " 2024, 115, 7, 22, 0, 1.0, 22500000, 0, 22000000, 6000000, 22999999, 8000000"},
    /*  670 */ {kFinnishCoordinateSystemsETRSV105AndLaterProjections, "ETRS-GK23FIN", " 2024, 115, 7, 23, 0, 1.0, 23500000, 0, 23000000, 6000000, 23999999, 8000000"},
    /*  671 */ {kFinnishCoordinateSystemsETRSV105AndLaterProjections, "ETRS-GK24FIN", " 2024, 115, 7, 24, 0, 1.0, 24500000, 0, 24000000, 6000000, 24999999, 8000000"},
    /*  672 */ {kFinnishCoordinateSystemsETRSV105AndLaterProjections, "ETRS-GK25FIN", " 2024, 115, 7, 25, 0, 1.0, 25500000, 0, 25000000, 6000000, 25999999, 8000000"},
    /*  673 */ {kFinnishCoordinateSystemsETRSV105AndLaterProjections, "ETRS-GK26FIN", " 2024, 115, 7, 26, 0, 1.0, 26500000, 0, 26000000, 6000000, 26999999, 8000000"},
    /*  674 */ {kFinnishCoordinateSystemsETRSV105AndLaterProjections, "ETRS-GK27FIN", " 2024, 115, 7, 27, 0, 1.0, 27500000, 0, 27000000, 6000000, 27999999, 8000000"},
    /*  675 */ {kFinnishCoordinateSystemsETRSV105AndLaterProjections, "ETRS-GK28FIN", " 2024, 115, 7, 28, 0, 1.0, 28500000, 0, 28000000, 6000000, 28999999, 8000000"},
    /*  676 */ {kFinnishCoordinateSystemsETRSV105AndLaterProjections, "ETRS-GK29FIN", " 2024, 115, 7, 29, 0, 1.0, 29500000, 0, 29000000, 6000000, 29999999, 8000000"},
    /*  677 */ {kFinnishCoordinateSystemsETRSV105AndLaterProjections, "ETRS-GK30FIN", " 2024, 115, 7, 30, 0, 1.0, 30500000, 0, 30000000, 6000000, 30999999, 8000000"},
    /*  678 */ {kFinnishCoordinateSystemsETRSV105AndLaterProjections, "ETRS-GK31FIN", " 2024, 115, 7, 31, 0, 1.0, 31500000, 0, 31000000, 6000000, 31999999, 8000000"},
    /*  679 */ {kFinnishCoordinateSystemsUTMV105AndLaterProjections, "ETRS-TM34\\p25834", " 2024, 115, 7, 21, 0, 0.9996, 500000, 0, 0, 0, 1500000, 8000000"},
    /*  680 */ {kFinnishCoordinateSystemsUTMV105AndLaterProjections, "ETRS-TM35\\p25835", " 2024, 115, 7, 27, 0, 0.9996, 500000, 0, 0, 0, 1500000, 8000000"},
    /*  681 */ {kFinnishCoordinateSystemsUTMV105AndLaterProjections, "ETRS-TM36\\p25836", " 2024, 115, 7, 33, 0, 0.9996, 500000, 0, 0, 0, 1500000, 8000000"},
    /*  682 */ {kFrenchCoordinateSystems, "French Lambert-93\\p2154", " 3, 33, 7, 3, 46.5, 44, 49, 700000, 6600000"},
    /*  683 */ {kFrenchCoordinateSystems, "Bounded French Lambert-93", " 2003, 33, 7, 3, 46.5, 44, 49, 700000, 6600000, 75000, 6000000, 1275000, 7200000"},
    /*  684 */ {kFrenchCoordinateSystems, "French Lambert I Carto\\p27581", " 3, 1002, 7, 0, 49.5, 48.598522847174, 50.395911631678, 600000, 1200000"},
    /*  685 */ {kFrenchCoordinateSystems, "French Lambert II Carto\\p27582", " 3, 1002, 7, 0, 46.8, 45.898918964419, 47.696014502038, 600000, 2200000"},
    /*  686 */ {kFrenchCoordinateSystems, "French Lambert III Carto\\p27583", " 3, 1002, 7, 0, 44.1, 43.199291275544, 44.996093814511, 600000, 3200000"},
    /*  687 */ {kFrenchCoordinateSystems, "French Lambert IV Carto", " 3, 1002, 7, 0, 42.165, 41.560387840948, 42.76766346965, 234.358, 4185861.369"},
    /*  688 */ {kFrenchCoordinateSystems, "French Lambert I Nord\\p27591", " 3, 1002, 7, 0, 49.5, 48.598522847174, 50.395911631678, 600000, 200000"},
    /*  689 */ {kFrenchCoordinateSystems, "French Lambert II Centre\\p27592", " 3, 1002, 7, 0, 46.8, 45.898918964419, 47.696014502038, 600000, 200000"},
    /*  690 */ {kFrenchCoordinateSystems, "French Lambert III Sud\\p27593", " 3, 1002, 7, 0, 44.1, 43.199291275544, 44.996093814511, 600000, 200000"},
    /*  691 */ {kFrenchCoordinateSystems, "French Lambert IV Corse", " 3, 1002, 7, 0, 42.165, 41.560387840948, 42.76766346965, 234.358, 185861.369"},
    /*  692 */ {kSystemesFrancaisMeridienDeParisNonBorneV78, "Lambert I Carto - Paris (non borné)\\p27571", " 3,1002,7,0, 49.5, 48.59852278, 50.39591167,600000, 1200000"},
    /*  693 */ {kSystemesFrancaisMeridienDeParisNonBorneV78, "Lambert II Carto - Paris (non borné)\\p27572", " 3, 1002, 7, 0, 46.8, 45.89891889,47.69601444, 600000, 2200000"},
    /*  694 */ {kSystemesFrancaisMeridienDeParisNonBorneV78, "Lambert III Carto - Paris (non borné)\\p27573", " 3, 1002, 7, 0, 44.1, 43.19929139,44.99609389, 600000, 3200000"},
    /*  695 */ {kSystemesFrancaisMeridienDeParisNonBorneV78, "Lambert IV Carto - Paris (non borné)\\p27574", " 3, 1002, 7, 0, 42.165, 41.56038778, 42.76766333,234.358, 4185861.369"},
    /*  696 */ {kSystemesFrancaisMeridienDeParisNonBorneV78, "Lambert I Nord - Paris (non borné)\\p27561", " 3, 1002, 7, 0, 49.5, 48.59852278,50.39591167, 600000, 200000"},
    /*  697 */ {kSystemesFrancaisMeridienDeParisNonBorneV78, "Lambert II Centre - Paris (non borné)\\p27562", " 3, 1002, 7, 0, 46.8, 45.89891889,47.69601444, 600000, 200000"},
    /*  698 */ {kSystemesFrancaisMeridienDeParisNonBorneV78, "Lambert III Sud - Paris (non borné)\\p27563", " 3, 1002, 7, 0, 44.1, 43.19929139,44.99609389, 600000, 200000"},
    /*  699 */ {kSystemesFrancaisMeridienDeParisNonBorneV78, "Lambert IV Corse - Paris (non borné)\\p27564", " 3, 1002, 7, 0, 42.165, 41.56038778, 42.76766333,234.358, 185861.369"},
    /*  700 */ {kSystemesFrancaisMeridienDeParisBorneEuropeV78, "Lambert I Carto - Paris (Borne Europe)\\p27571", " 2003,1002,7,0, 49.5,48.598522778, 50.39591167, 600000, 1200000, -823171, -417628,3371792,3970651"},
    /*  701 */ {kSystemesFrancaisMeridienDeParisBorneEuropeV78, "Lambert II Carto - Paris (Borne Europe)\\p27572", " 2003, 1002, 7, 0, 46.8,45.898918889, 47.69601444, 600000, 2200000, -864407, 868215,3440473, 5294928"},
    /*  702 */ {kSystemesFrancaisMeridienDeParisBorneEuropeV78, "Lambert III Carto - Paris (Borne Europe)\\p27573", " 2003, 1002, 7, 0, 44.1,43.199291389, 44.99609389, 600000, 3200000, -912250, 2150583,3519844,6627271"},
    /*  703 */ {kSystemesFrancaisMeridienDeParisBorneEuropeV78, "Lambert IV Carto - Paris (Borne Europe)\\p27574", " 2003, 1002, 7, 0, 42.165,41.560387778, 42.767663333, 234.358, 4185861.369, -1550796, 3336898,2984151,7857148"},
    /*  704 */ {kSystemesFrancaisMeridienDeParisBorneEuropeV78, "Lambert I Nord - Paris (Borne Europe)\\p27561", " 2003, 1002, 7, 0, 49.5,48.598522778, 50.39591167, 600000, 200000, -823171, -1417628,3371792,2970651"},
    /*  705 */ {kSystemesFrancaisMeridienDeParisBorneEuropeV78, "Lambert II Centre - Paris (Borne Europe)\\p27562", " 2003, 1002, 7, 0, 46.8,45.898918889, 47.69601444, 600000, 200000, -864407, -1131785,3440473,3294928"},
    /*  706 */ {kSystemesFrancaisMeridienDeParisBorneEuropeV78, "Lambert III Sud - Paris (Borne Europe)\\p27563", " 2003, 1002, 7, 0, 44.1,43.199291389, 44.99609389, 600000, 200000, -912250, -849417,3519844, 3627271"},
    /*  707 */ {kSystemesFrancaisMeridienDeParisBorneEuropeV78, "Lambert IV Corse - Paris (Borne Europe)\\p27564", " 2003, 1002, 7, 0, 42.165,41.560387778, 42.76766333, 234.358, 185861.369, -1550796, -663102,2984151,3857148"},
    /*  708 */ {kSystemesFrancaisMeridienDeParisBorneFranceV78, "Lambert I Carto - Paris (Borne France)\\p27571", " 2003,1002,7,0, 49.5,48.5985227778, 50.39591167, 600000, 1200000, -40092, 181475, 1264450, 1486383"},
    /*  709 */ {kSystemesFrancaisMeridienDeParisBorneFranceV78, "Lambert II Carto - Paris (Borne France)\\p27572", " 2003, 1002, 7, 0, 46.8,45.8989188889, 47.69601444, 600000, 2200000, -42173, 1482926, 1266604,2785681"},
    /*  710 */ {kSystemesFrancaisMeridienDeParisBorneFranceV78, "Lambert III Carto - Paris (Borne France)\\p27573", " 2003, 1002, 7, 0, 44.1,43.1992913889, 44.99609389, 600000, 3200000, -45826, 2782676, 1270389,4086104"},
    /*  711 */ {kSystemesFrancaisMeridienDeParisBorneFranceV78, "Lambert IV Carto - Paris (Borne France)\\p27574", " 2003, 1002, 7, 0, 42.165,41.5603877778, 42.76766333, 234.358, 4185861.369, -649267, 3982633, 674434,5288446"},
    /*  712 */ {kSystemesFrancaisMeridienDeParisBorneFranceV78, "Lambert I Nord - Paris (Borne France)\\p27561", " 2003, 1002, 7, 0, 49.5, 48.5985227778, 50.39591167, 600000, 200000, -40092, -818525,1264450, 486383"},
    /*  713 */ {kSystemesFrancaisMeridienDeParisBorneFranceV78, "Lambert II Centre - Paris (Borne France)\\p27562", " 2003, 1002, 7, 0, 46.8,45.8989188889, 47.69601444, 600000, 200000, -42173, -517074,1266604, 785681"},
    /*  714 */ {kSystemesFrancaisMeridienDeParisBorneFranceV78, "Lambert III Sud - Paris (Borne France)\\p27563", " 2003, 1002, 7, 0, 44.1, 43.1992913889, 44.99609389, 600000, 200000, -45826, -217324,1270389, 1086104"},
    /*  715 */ {kSystemesFrancaisMeridienDeParisBorneFranceV78, "Lambert IV Corse - Paris (Borne France)\\p27564", " 2003, 1002, 7, 0, 42.165, 41.5603877778, 42.767663333, 234.358, 185861.369, -649267, -17367,674434, 1288446"},
    /*  716 */ {kSystemesFrancaisRGF93MeridienDeGreenwichNonBorne, "France Lambert-93 (non borné)\\p2154", " 3, 33, 7, 3, 46.5, 44, 49, 700000, 6600000"},
    /*  717 */ {kSystemesFrancaisRGF93MeridienDeGreenwichBorneEurope, "France Lambert-93 (Borne Europe)\\p2154", " 2003, 33, 7, 3, 46.5, 44,49.00000000001, 700000, 6600000, -792421, 5278231,3520778, 9741029"},
    /*  718 */ {kSystemesFrancaisRGF93MeridienDeGreenwichBorneFrance, "France Lambert-93 (Borne France)\\p2154", " 2003, 33, 7, 3, 46.5, 44,49.00000000002, 700000, 6600000, 75000, 6000000, 1275000, 7200000"},
    /*  719 */ {kDOMTOMIGN, "Réunion, RGR92 - UTM 40S - IGN\\p2975", " 8,33,7,57,0,0.9996,500000,10000000"},
    /*  720 */ {kDOMTOMIGN, "PDN-Gauss Laborde Réunion-IGN\\p2990", " 8,9999,4, 789.524, -626.486, -89.904, -0.6006,-76.7946, 10.5788, -32.3241,0,7, 55.53333333333, -21.11666666667,1,160000,50000"},
    /*  721 */ {kDOMTOMIGN, "Antilles Françaises, RRAF1991 - UTM 20SN - IGN\\p2989", " 8,33,7,-63,0,0.9996,500000,0"},
    /*  722 */ {kDOMTOMIGN, "Guadeloupe, Ste Anne- UTM 20N- IGN\\p2970", " 8,9999,4, -472.29, -5.63, -304.12, -0.4362, 0.8374, -0.2563, 1.8984,0,7,-63,0, 0.9996,500000,0"},
    /*  723 */ {kDOMTOMIGN, "Guadeloupe, Fort Marigot- UTM 20- IGN\\p2969", " 8,999,4, 136.596, 248.148, -429.789,7,-63,0, 0.9996,500000,0"},
    /*  724 */ {kDOMTOMIGN, "Martinique, Fort Desaix- UTM 20- IGN\\p2973", " 8,9999,4, 126.93, 547.94, 130.41, 2.7867,-5.1612, 0.8584,13.8227,0,7,-63,0, 0.9996,500000,0"},
    /*  725 */ {kDOMTOMIGN, "Guyane, RGFG95 - UTM 22N - IGN\\p2972", " 8,33,7,-51,0,0.9996,500000,0"},
    /*  726 */ {kDOMTOMIGN, "Guyane, CSG67- UTM 22N- IGN\\p2971", " 8,9999,4, -193.066, 236.993, 105.447, -0.4814, 0.8074, -0.1276, 1.5649,0,7,-51,0, 0.9996,500000,0"},
    /*  727 */ {kDOMTOMIGN, "Guyane, RGFG95 - UTM 21N - IGN\\p3313", " 8,33,7,-57,0,0.9996,500000,0"},
    /*  728 */ {kDOMTOMIGN, "Guyane, CSG67- UTM 21N- IGN\\p3312", " 8,9999,4, -193.066, 236.993, 105.447, -0.4814, 0.8074, -0.1276, 1.5649,0,7,-57,0, 0.9996,500000,0"},
    /*  729 */ {kDOMTOMIGN, "Nouvelle Calédonie, Grande Terre - UTM 58S - IGN72\\p3060", " 8,9999,4, 97.295, -263.237, 310.866, 1.599931, -0.838952, -3.141180, 13.325864,0,7,165,0, 0.9996,500000,10000000"},
    /*  730 */ {kDOMTOMIGN, "Nouvelle Calédonie, Maré - UTM 58S - IGN53\\p2995", " 8,9999,4, -533.321, 238.077, -224.713, -2.381004, 7.580876, 2.346668, -124.243204,0,7,165,0, 0.9996,500000,10000000"},
    /*  731 */ {kDOMTOMIGN, "Nouvelle Calédonie, Lifou - UTM 58S - IGN56\\p2981", " 8,9999,4, 137.098, 131.678, 91.473, 1.943943, 11.599469, 4.331745, -7.480528,0,7,165,0, 0.9996,500000,10000000"},
    /*  732 */ {kDOMTOMIGN, "Mayotte, Combani1950 - UTM 38S - IGN\\p2980", " 8,999,4, -382.34, -59.14, -262.41,7,45,0, 0.9996,500000,10000000"},
    /*  733 */ {kDOMTOMIGN, "Mayotte, RGM04 - UTM 38S - IGN", " 8,33,7,45,0,0.9996,500000,10000000"},
    /*  734 */ {kDOMTOMIGN, "Mayotte, Cadastre 1997 - UTM 38S - IGN", " 8,9999,4, -164.200, 158.911, -323.418, -0.0835, -0.4715, 0.0602, -49.2814,0,7,45,0,0.9996,500000,10000000"},
    /*  735 */ {kDOMTOMIGN, "St Pierre et Miquelon - UTM 21N - IGN1950\\p2987", " 8,999,7,30,430,368,7,-57,0, 0.9996,500000,0"},
    /*  736 */ {kSystemesFrancaisMeridienDeGreenwichKXWAvant3Obsolete, "Lambert I Carto - Greenwich (Obsolète)", " 3, 999, 6, -168, -60, 320, 7, 2.3372291667, 49.5, 48.59852278, 50.39591167, 600000, 1200000"},
    /*  737 */ {kSystemesFrancaisMeridienDeGreenwichKXWAvant3Obsolete, "Lambert II Carto - Greenwich (Obsolète)", " 3, 999, 6, -168, -60, 320, 7, 2.3372291667, 46.8, 45.89891889, 47.69601444, 600000, 2200000"},
    /*  738 */ {kSystemesFrancaisMeridienDeGreenwichKXWAvant3Obsolete, "Lambert III Carto - Greenwich (Obsolète)", " 3, 999, 6, -168, -60, 320, 7, 2.3372291667, 44.1, 43.19929139, 44.99609389, 600000, 3200000"},
    /*  739 */ {kSystemesFrancaisMeridienDeGreenwichKXWAvant3Obsolete, "Lambert IV Carto - Greenwich (Obsolète)", " 3, 999, 6, -168, -60, 320, 7, 2.3372291667, 42.165, 41.56038778, 42.76766333, 234.358, 4185861.369"},
    /*  740 */ {kSystemesFrancaisMeridienDeGreenwichKXWAvant3Obsolete, "Lambert I Nord - Greenwich (Obsolète)", " 3, 999, 6, -168, -60, 320, 7, 2.3372291667, 49.5, 48.59852278, 50.39591167, 600000, 200000"},
    /*  741 */ {kSystemesFrancaisMeridienDeGreenwichKXWAvant3Obsolete, "Lambert II Centre - Greenwich (Obsolète)", " 3, 999, 6, -168, -60, 320, 7, 2.3372291667, 46.8, 45.89891889, 47.69601444, 600000, 200000"},
    /*  742 */ {kSystemesFrancaisMeridienDeGreenwichKXWAvant3Obsolete, "Lambert III Sud - Greenwich (Obsolète)", " 3, 999, 6, -168, -60, 320, 7, 2.3372291667, 44.1, 43.19929139, 44.99609389, 600000, 200000"},
    /*  743 */ {kSystemesFrancaisMeridienDeGreenwichKXWAvant3Obsolete, "Lambert IV Corse - Greenwich (Obsolète)", " 3, 999, 6, -168, -60, 320, 7, 2.3372291667, 42.165, 41.56038778, 42.76766333, 234.358, 185861.369"},
    /*  744 */ {kReunionIGN, "Réunion, RGR 92 - UTM 40 sud - IGN 1989\\p10012", " 8, 104, 7, 57, 0, 0.9996, 500000, 10000000"},
    /*  745 */ {kReunionIGN, "PDN-Gauss Laborde Réunion IGN", " 8,9999,4, 789.524, -626.486, -89.904, -0.6006, -76.7946, 10.5788, -32.3241,0,7, 55.53333333333, -21.11666666667,1,160000,50000"},
    /*  746 */ {kSystemesFrancaisRGF93GreenwichConiqueConforme9ZonesBorneParZone, "Lambert-93 CC50 (zone 9) - Borné\\p3950", " 2003, 33, 7, 3, 50, 49.25, 50.75, 1700000, 9200000, 1000000, 9000000, 2400000, 9400000"},
    /*  747 */ {kSystemesFrancaisRGF93GreenwichConiqueConforme9ZonesBorneParZone, "Lambert-93 CC49 (zone 8) - Borné\\p3949", " 2003, 33, 7, 3, 49, 48.25, 49.75, 1700000, 8200000, 1000000, 8000000, 2400000, 8400000"},
    /*  748 */ {kSystemesFrancaisRGF93GreenwichConiqueConforme9ZonesBorneParZone, "Lambert-93 CC48 (zone 7) - Borné\\p3948", " 2003, 33, 7, 3, 48, 47.25, 48.75, 1700000, 7200000, 1000000, 7000000, 2400000, 7400000"},
    /*  749 */ {kSystemesFrancaisRGF93GreenwichConiqueConforme9ZonesBorneParZone, "Lambert-93 CC47 (zone 6) - Borné\\p3947", " 2003, 33, 7, 3, 47, 46.25, 47.75, 1700000, 6200000, 1000000, 6000000, 2400000, 6400000"},
    /*  750 */ {kSystemesFrancaisRGF93GreenwichConiqueConforme9ZonesBorneParZone, "Lambert-93 CC46 (zone 5) - Borné\\p3946", " 2003, 33, 7, 3, 46, 45.25, 46.75, 1700000, 5200000, 1000000, 5000000, 2400000, 5400000"},
    /*  751 */ {kSystemesFrancaisRGF93GreenwichConiqueConforme9ZonesBorneParZone, "Lambert-93 CC45 (zone 4) - Borné\\p3945", " 2003, 33, 7, 3, 45, 44.25, 45.75, 1700000, 4200000, 1000000, 4000000, 2400000, 4400000"},
    /*  752 */ {kSystemesFrancaisRGF93GreenwichConiqueConforme9ZonesBorneParZone, "Lambert-93 CC44 (zone 3) - Borné\\p3944", " 2003, 33, 7, 3, 44, 43.25, 44.75, 1700000, 3200000, 1000000, 3000000, 2400000, 3400000"},
    /*  753 */ {kSystemesFrancaisRGF93GreenwichConiqueConforme9ZonesBorneParZone, "Lambert-93 CC43 (zone 2) - Borné\\p3943", " 2003, 33, 7, 3, 43, 42.25, 43.75, 1700000, 2200000, 1000000, 2000000, 2400000, 2400000"},
    /*  754 */ {kSystemesFrancaisRGF93GreenwichConiqueConforme9ZonesBorneParZone, "Lambert-93 CC42 (zone 1) - Borné\\p3942", " 2003, 33, 7, 3, 42, 41.25, 42.75, 1700000, 1200000, 1000000, 1000000, 2400000, 1400000"},
    /*  755 */ {kLABORDEMadagascar, "Laborde Madagascar (mètre)", " 7, 86, 7, 46.4372, -18.54, 18.9, 0.9995, 1098949.3145, 2882100.7279"},
    /*  756 */ {kLABORDEMadagascar, "Laborde Madagascar (kilomètre)", " 7, 86, 1, 46.4372, -18.54, 18.9, 0.9995, 1098.9493145, 2882.1007279"},
    /*  757 */ {kLABORDEMadagascar, "Laborde Madagascar", " 7, 147, 7, 46.437229167, -18.9, 18.9,0.9995, 1113136.3, 2882900.7"},
};
// clang-format on

} // namespace

// The block is put together from constants alone, so repeated calls give the same rows in the same
// order and there is nothing for the caller to release. This kRows is separate from the table of
// the same name in the Canadian to Estonian source, and a call here returns only the rows from 631
// on.
CoordSysCatalogueRowBlock FinlandFranceMadagascarCatalogueRows()
{
    // The start number has to be one more than the last row of the preceding table, 630, or
    // numbers would repeat or be skipped. Position supplies the rest: index 51 is row 631 + 51 =
    // 682, the first French row, and the last of the 127 rows is 631 + 126 = 757. A block that
    // continues directly after this one would start at 758, so adding a row here affects that
    // number too.
    return {631, kRows};
}
