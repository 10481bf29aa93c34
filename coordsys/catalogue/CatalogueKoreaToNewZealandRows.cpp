// Catalogue rows 912 to 1045: Korean, Krovak, Libyan, Baltic, Luxembourg, Moroccan, Namibian, Malaysian,
// Dutch and New Zealand systems. Generated once from the catalogue listings and EPSG; every text is stored
// exactly as listed (blanks, separators and digits included) and the order of the rows is part of the data.

#include "coordsys/catalogue/CatalogueRows.h"

namespace
{

// Holds a fixed table in which each row joins a group title, a system name and a parameter text,
// and hands the whole table out as one block together with the number of its first row. The titles
// below are shared by the rows of their group, so a change to one title reaches all rows that use
// it. Nothing is parsed or checked here: the parameters stay text, and a wrong digit compiles
// without complaint. A row's number comes from its position alone, so inserting, removing or
// moving a row renumbers those after it. In the names, \\p in the source is one backslash and a p
// in memory.
constexpr const char* kKoreanCoordinateSystemsTMBesselAndKATEC =
    "Korean Coordinate Systems(TM Bessel and KATEC)";
// Rows 919 to 928. Rows on the same meridian are told apart only by the last figure, the northing
// given to the origin: West Zone (row 919) and West Belt (row 924) both have 125, 38, 1, 200000,
// but end in 500000 and 600000. Taking one for the other moves every point by 100000 northwards or
// southwards with no other sign of an error. The Cheju row 921 ends in 550000, halfway between
// Midst Zone and Central Belt, which share its meridian 127.
constexpr const char* kKoreanCoordinateSystems2000TMGRS80 = "Korean Coordinate Systems 2000 (TM GRS80)";
// Rows 929 and 930. Row 929 has exactly the same parameter text as row 928 in the group above, so
// parameters alone don't identify a row, and removing such a duplicate would shift the numbers of
// all later rows. Row 930 differs from 929 only in its second number, 104 instead of 33, matching
// the WGS84 and GRS80 in their names.
constexpr const char* kKoreanCoordinateSystemsGISUTMK = "Korean Coordinate Systems(GIS UTM-K)";
constexpr const char* kKrovakCoordinateSystems = "Krovak Coordinate Systems";
// Rows 934 to 947, all with 155 as second number. The meridian of an LTM 2 zone is 2 * zone - 1,
// so zone 5 gives 9 and zone 13 gives 25; a UTM zone gives 6 * zone - 183, so zone 32 gives 9 as
// well. Rows 934 and 943 thus share a meridian and differ in scale (0.99995 and 0.9996) and
// easting (200000 and 500000). LTM 16 follows neither formula: its 16 is no zone number in this
// sense, and its meridian is 17.
constexpr const char* kLibyanCoordinateSystems = "Libyan Coordinate Systems";
// Rows 948 to 953. Rows 948 and 949 differ in their parameters only by the scale, 0.9998 against
// 0.9996, which changes a distance of 1000 by 0.2, small enough to miss by eye. Rows 952 and 953
// have the same parameter text and are separated only by name and by the number after \\p, 4258
// and 4669, so both must stay.
constexpr const char* kLithuanianCoordinateSystems = "Lithuanian Coordinate Systems";
constexpr const char* kOldLithuanianCoordinateSystems = "Old Lithuanian Coordinate Systems";
// Rows 966 to 968. The large scale row 967 is row 966 with 6000000 taken off the northing, so
// 6312000 becomes 312000; the shorter figures leave more digits for the fraction. Row 966 repeats
// the parameters and the \\p number of row 949 in the Lithuanian group, so neither of them is a
// unique key across the table. This title has lower case words where its neighbours have capitals,
// and that spelling is part of the stored text.
constexpr const char* kLatvianCoordinateSystems = "Latvian coordinate systems";
// Rows 969 to 973. All five end in the same grid, from 6.166666667 to 100000, and differ in the
// datum figures written before it. After the 4, rows with 999 carry three such numbers and rows
// with 9999 carry eight, so the fields that follow have no fixed place: the origin longitude is
// the 4th number in row 966, the 8th in row 970 and the 13th in row 969. Code that splits these
// texts must look at the second number before counting. Each simplified row keeps just the first
// three datum figures of the row above it.
constexpr const char* kLuxembourgInternational1924 = "Luxembourg (International 1924)";
constexpr const char* kLambertMarocMerchich = "Lambert Maroc (Merchich)";
// Row 978 alone. Both offsets are 0, so the origin at longitude 15, latitude -22 has the
// coordinates 0, 0 and points around it take values of either sign. A consumer must not treat a
// negative coordinate in this system as an error.
constexpr const char* kNamibianCoordinateSystems = "Namibian Coordinate Systems";
// Rows 979 to 983. The same grid appears on two datums: rows 982 and 983 differ only in the second
// number, 164 and 163. The peninsular pair, rows 980 and 981, also differs in the easting, 804671
// against 804671.2996, so rounding the longer figure would move the Kertau grid by 0.2996.
constexpr const char* kMalaysianCoordinateSystems = "Malaysian Coordinate Systems";
// Rows 984 and 985, one projection in two forms. The bounded form adds 2000 to the first number,
// 31 becoming 2031, and appends four bounds after the offsets; the parameters between must stay
// equal in both rows. A change of projection has to be made in both places, as the listed pair 20
// and 2020 shows. The double stereographic goes from the ellipsoid to a sphere and then to the
// plane, so its results differ from other stereographic forms away from the origin.
constexpr const char* kNetherlandsCoordinateSystems = "Netherlands Coordinate Systems";
// Rows 986 to 1016. The Map Grid row 986 has seven numbers, as its form has no scale, so its
// offsets stand one place earlier than in the eight-number rows below. The 28 circuits run
// alphabetically, not by \\p number. They share 300000 and 700000 as offsets except Bluff, with
// 300002.66 and 699999.58, and a scale of 1 except Mt. Eden (0.9999) and North Taieri (0.99996);
// filling the rows from one pattern would lose these exceptions.
constexpr const char* kNewZealandCoordinateSystems = "New Zealand Coordinate Systems";
// Rows 1017 to 1045. The circuits repeat the order of the older group, so old row n pairs with n +
// 29 and its \\p number drops by 25100: Amuri goes from row 989 and 27219 to row 1018 and 2119.
// The offsets are 400000 and 800000, 100000 more each way, which makes old and new coordinates
// easy to tell apart. Row 1017 has its origin on the equator, and its northing of 10000000 keeps
// southern points positive: 4500000 south becomes 5500000.
constexpr const char* kNewZealandCoordinateSystems2000 = "New Zealand Coordinate Systems 2000";

// clang-format off
constexpr CoordSysCatalogueRowText kRows[] = {
    /*  912 */ {kKoreanCoordinateSystemsTMBesselAndKATEC, "Korean West Zone(125 E)\\p5173", " 8, 97, 7, 125.00289027778, 38, 1, 200000, 500000"},
    /*  913 */ {kKoreanCoordinateSystemsTMBesselAndKATEC, "Korean Midst Zone(127 E)\\p5174", "8, 97, 7, 127.00289027778, 38, 1, 200000, 500000"},
    /*  914 */ {kKoreanCoordinateSystemsTMBesselAndKATEC, "Korean Cheju Zone(127 E)\\p5175", "8, 97, 7, 127.00289027778, 38, 1, 200000, 550000"},
    /*  915 */ {kKoreanCoordinateSystemsTMBesselAndKATEC, "Korean East Zone(129 E)\\p5176", "8, 97, 7, 129.00289027778, 38, 1, 200000, 500000"},
    /*  916 */ {kKoreanCoordinateSystemsTMBesselAndKATEC, "Korean 1985 Ulung Zone(131 E)\\p5177", "8, 97, 7, 131.00289027778, 38, 1, 200000, 500000"},
    /*  917 */ {kKoreanCoordinateSystemsTMBesselAndKATEC, "Korean 1985 Unified\\p5178", "8, 97, 7, 127.5, 38, 0.9996, 1000000, 2000000"},
    /*  918 */ {kKoreanCoordinateSystemsTMBesselAndKATEC, "KATEC Coordinate System", "8, 97, 7, 128, 38, 0.9999, 400000, 600000"},
    /*  919 */ {kKoreanCoordinateSystems2000TMGRS80, "Korean West Zone (GRS125 E-5)\\p5180", "8, 33, 7, 125, 38, 1, 200000, 500000"},
    /*  920 */ {kKoreanCoordinateSystems2000TMGRS80, "Korean Midst Zone (GRS127 E-5)\\p5181", "8, 33, 7, 127, 38, 1, 200000, 500000"},
    /*  921 */ {kKoreanCoordinateSystems2000TMGRS80, "Korean Cheju Zone (GRS127 E-5)\\p5182", "8, 33, 7, 127, 38, 1, 200000, 550000"},
    /*  922 */ {kKoreanCoordinateSystems2000TMGRS80, "Korean East Zone (GRS129 E-5)\\p5183", "8, 33, 7, 129, 38, 1, 200000, 500000"},
    /*  923 */ {kKoreanCoordinateSystems2000TMGRS80, "Korean Ulung Zone (GRS131 E-5)\\p5184", "8, 33, 7, 131, 38, 1, 200000, 500000"},
    /*  924 */ {kKoreanCoordinateSystems2000TMGRS80, "Korea 2000 West Belt (125 E-6)\\p5185", "8, 33, 7, 125, 38, 1, 200000, 600000"},
    /*  925 */ {kKoreanCoordinateSystems2000TMGRS80, "Korea 2000 Central Belt (127 E-6)\\p5186", "8, 33, 7, 127, 38, 1, 200000, 600000"},
    /*  926 */ {kKoreanCoordinateSystems2000TMGRS80, "Korea 2000 East Belt (129 E-6)\\p5187", "8, 33, 7, 129, 38, 1, 200000, 600000"},
    /*  927 */ {kKoreanCoordinateSystems2000TMGRS80, "Korea 2000 DongHae (131 E-6)\\p5188", "8, 33, 7, 131, 38, 1, 200000, 600000"},
    /*  928 */ {kKoreanCoordinateSystems2000TMGRS80, "Korea 2000 Unified (GRS80)\\p5179", "8, 33, 7, 127.5, 38, 0.9996, 1000000, 2000000"},
    /*  929 */ {kKoreanCoordinateSystemsGISUTMK, "UTM-K(GRS80)", "8, 33, 7, 127.5, 38, 0.9996, 1000000, 2000000"},
    /*  930 */ {kKoreanCoordinateSystemsGISUTMK, "UTM-K(WGS84)", "8, 104, 7, 127.5, 38, 0.9996, 1000000, 2000000"},
    /*  931 */ {kKrovakCoordinateSystems, "S-JTSK (Krovak) Coordinate system - Updated\\p5514", " 32, 1024, 7, 24.833333333333, 49.5, 78.5, 30.288139722222, 0, 0"},
    /*  932 */ {kKrovakCoordinateSystems, "JTSK03 for Slovak Republic", " 32, 1025, 7, 24.833333333333, 49.5, 78.5, 30.288139722222, 0, 0"},
    /*  933 */ {kKrovakCoordinateSystems, "S-JTSK (Krovak) Coordinate system\\p102067", " 32, 1020, 7, 42.5, 49.5, 78.5, 30.28813972, 0, 0"},
    /*  934 */ {kLibyanCoordinateSystems, "LTM 2 Zone 5", " 8, 155, 7, 9, 0, 0.99995, 200000, 0"},
    /*  935 */ {kLibyanCoordinateSystems, "LTM 2 Zone 6", " 8, 155, 7, 11, 0, 0.99995, 200000, 0"},
    /*  936 */ {kLibyanCoordinateSystems, "LTM 2 Zone 7", " 8, 155, 7, 13, 0, 0.99995, 200000, 0"},
    /*  937 */ {kLibyanCoordinateSystems, "LTM 2 Zone 8", " 8, 155, 7, 15, 0, 0.99995, 200000, 0"},
    /*  938 */ {kLibyanCoordinateSystems, "LTM 2 Zone 9", " 8, 155, 7, 17, 0, 0.99995, 200000, 0"},
    /*  939 */ {kLibyanCoordinateSystems, "LTM 2 Zone 10", " 8, 155, 7, 19, 0, 0.99995, 200000, 0"},
    /*  940 */ {kLibyanCoordinateSystems, "LTM 2 Zone 11", " 8, 155, 7, 21, 0, 0.99995, 200000, 0"},
    /*  941 */ {kLibyanCoordinateSystems, "LTM 2 Zone 12", " 8, 155, 7, 23, 0, 0.99995, 200000, 0"},
    /*  942 */ {kLibyanCoordinateSystems, "LTM 2 Zone 13", " 8, 155, 7, 25, 0, 0.99995, 200000, 0"},
    /*  943 */ {kLibyanCoordinateSystems, "UTM Zone 32 (LGD 2006)", " 8, 155, 7, 9, 0, 0.9996, 500000, 0"},
    /*  944 */ {kLibyanCoordinateSystems, "UTM Zone 33 (LGD 2006)", " 8, 155, 7, 15, 0, 0.9996, 500000, 0"},
    /*  945 */ {kLibyanCoordinateSystems, "UTM Zone 34 (LGD 2006)", " 8, 155, 7, 21, 0, 0.9996, 500000, 0"},
    /*  946 */ {kLibyanCoordinateSystems, "UTM Zone 35 (LGD 2006)", " 8, 155, 7, 27, 0, 0.9996, 500000, 0"},
    /*  947 */ {kLibyanCoordinateSystems, "LTM 16", " 8, 155, 7, 17, 0, 0.9965, 1000000, 0"},
    /*  948 */ {kLithuanianCoordinateSystems, "LKS-94 (EUREF89)\\p2600", " 8, 115, 7, 24, 0, 0.9998, 500000, 0"},
    /*  949 */ {kLithuanianCoordinateSystems, "Baltija-92 (EUREF89)\\p25884", " 8, 115, 7, 24, 0, 0.9996, 500000, 0"},
    /*  950 */ {kLithuanianCoordinateSystems, "UTM Zone 34 (EUREF89)\\p25834", " 8, 115, 7, 21, 0, 0.9996, 500000, 0"},
    /*  951 */ {kLithuanianCoordinateSystems, "UTM Zone 35 (EUREF89)\\p25835", " 8, 115, 7, 27, 0, 0.9996, 500000, 0"},
    /*  952 */ {kLithuanianCoordinateSystems, "Longitude / Latitude (EUREF89)\\p4258", " 1, 115"},
    /*  953 */ {kLithuanianCoordinateSystems, "Longitude / Latitude (LKS-94)\\p4669", " 1, 115"},
    /*  954 */ {kOldLithuanianCoordinateSystems, "KS-1942 Zone 4 (Lithuanian Pulkovo 1942)\\p28404", " 8, 1018, 7, 21, 0, 1, 4500000, 0"},
    /*  955 */ {kOldLithuanianCoordinateSystems, "KS-1942 Zone 5 (Lithuanian Pulkovo 1942)", " 8, 1018, 7, 27, 0, 1, 5500000, 0"},
    /*  956 */ {kOldLithuanianCoordinateSystems, "KS-1963 Zone 0 (Lithuanian Pulkovo 1942)", " 8, 1018, 7, 21.95, 0, 1, 250000, -11057.63"},
    /*  957 */ {kOldLithuanianCoordinateSystems, "KS-1963 Zone 1 (Lithuanian Pulkovo 1942)", " 8, 1018, 7, 24.95, 0, 1, 1250000, -11057.63"},
    /*  958 */ {kOldLithuanianCoordinateSystems, "KS-1963 Zone 2 (Lithuanian Pulkovo 1942)", " 8, 1018, 7, 27.95, 0, 1, 2250000, -11057.63"},
    /*  959 */ {kOldLithuanianCoordinateSystems, "KS-1942 (3 Degree) Zone 7 (Lithuanian Pulkovo 1942)", " 8, 1018, 7, 21, 0, 1, 7250000, 0"},
    /*  960 */ {kOldLithuanianCoordinateSystems, "KS-1942 (3 Degree) Zone 8 (Lithuanian Pulkovo 1942)", " 8, 1018, 7, 24, 0, 1, 8250000, 0"},
    /*  961 */ {kOldLithuanianCoordinateSystems, "KS-1942 (3 Degree) Zone 9 (Lithuanian Pulkovo 1942)", " 8, 1018, 7, 27, 0, 1, 9250000, 0"},
    /*  962 */ {kOldLithuanianCoordinateSystems, "KS-1942 Central Meridian 24 (Lithuanian Pulkovo 1942)", " 8, 1018, 7, 24, 0, 1, 0, 0"},
    /*  963 */ {kOldLithuanianCoordinateSystems, "Vilnius (Lithuanian Pulkovo 1942)", " 8, 1018, 7, 24, 0, 1, -53799.7, -6040600"},
    /*  964 */ {kOldLithuanianCoordinateSystems, "Kaunas (Lithuanian Pulkovo 1942)", " 8, 1018, 7, 24, 0, 1, 17981.7, -6073803"},
    /*  965 */ {kOldLithuanianCoordinateSystems, "Longitude / Latitude (Lithuanian Pulkovo 1942)", " 1, 1018"},
    /*  966 */ {kLatvianCoordinateSystems, "LKS-92 (EUREF89)\\p25884", " 8, 115, 7, 24, 0, 0.9996, 500000, 0"},
    /*  967 */ {kLatvianCoordinateSystems, "LKS-92 for large scale (EUREF89)\\p3059", " 8, 115, 7, 24, 0, 0.9996, 500000, -6000000"},
    /*  968 */ {kLatvianCoordinateSystems, "Longitude / Latitude (LKS-92)\\p4661", " 1, 115"},
    /*  969 */ {kLuxembourgInternational1924, "LuxGrid (Bursa-Wolf)", " 8, 9999, 4, -185.836, 13.479, -14.527, 0.441203, 3.027399, -2.607685, 0, 0, 7, 6.166666667, 49.83333333, 1, 80000, 100000"},
    /*  970 */ {kLuxembourgInternational1924, "LuxGrid (Simplified Bursa-Wolf)", " 8, 999, 4, -185.836, 13.479, -14.527, 7, 6.166666667, 49.83333333, 1, 80000, 100000"},
    /*  971 */ {kLuxembourgInternational1924, "LuxGrid (Molodensky - Badekas)", " 8, 9999, 4, -262.512, 75.745, 44.788, 0.441203, 3.027399, -2.607685, 0, 0, 7, 6.166666667, 49.83333333, 1, 80000, 100000"},
    /*  972 */ {kLuxembourgInternational1924, "LuxGrid (Simplified Molodensky - Badekas)", " 8, 999, 4, -262.512, 75.745, 44.788, 7, 6.166666667, 49.83333333, 1, 80000, 100000"},
    /*  973 */ {kLuxembourgInternational1924, "Luxembourg 1930 / Gauss\\p2169", " 8, 9999, 4, -192.986, 13.673, -39.309, 0.409900, 2.933200, -2.688100, 0.4300000, 0, 7, 6.166666667, 49.83333333, 1, 80000, 100000"},
    // Corrected: EPSG 26191 gives scale 0.999625769 at origin latitude 33.3; the standard parallels with that scale; listed as " 3, 55, 7, -5.4, 33.3, 31.72786641202, 34.8717272112, 500000, 300000".
    /*  974 */ {kLambertMarocMerchich, "Zone I (Nord Maroc)\\p26191", " 3, 55, 7, -5.4, 33.3, 31.7239256473, 34.8664576559, 500000, 300000"},
    // Corrected: EPSG 26192 gives scale 0.999615596 at origin latitude 29.7; the standard parallels with that scale; listed as " 3, 55, 7, -5.4, 29.7, 28.1063294800, 31.2932791054, 500000, 300000".
    /*  975 */ {kLambertMarocMerchich, "Zone II (Agadir)\\p26192", " 3, 55, 7, -5.4, 29.7, 28.1029129073, 31.2884935265, 500000, 300000"},
    // Corrected: EPSG 26194 gives scale 0.999616304 at origin latitude 26.1; the standard parallels with that scale; listed as " 3, 55, 7, -5.4, 26.1, 24.5075340813, 27.6921073632, 1200000, 400000".
    /*  976 */ {kLambertMarocMerchich, "Zone III (La'youn)\\p26194", " 3, 55, 7, -5.4, 26.1, 24.5047002492, 27.6879197978, 1200000, 400000"},
    // Corrected: EPSG 26195 gives scale 0.999616437 at origin latitude 22.5; the standard parallels with that scale; listed as " 3, 55, 7, -5.4, 22.5, 20.9075742561, 24.0921050540, 1500000, 400000".
    /*  977 */ {kLambertMarocMerchich, "Zone IV (Ad-Dakhla)\\p26195", " 3, 55, 7, -5.4, 22.5, 20.9052827837, 24.0884697555, 1500000, 400000"},
    /*  978 */ {kNamibianCoordinateSystems, "LO (Gauss Conformal)", " 8, 159, 7, 15, -22, 1, 0, 0"},
    /*  979 */ {kMalaysianCoordinateSystems, "Longitude / Latitude (GDM2000 Datum)", " 1, 164"},
    /*  980 */ {kMalaysianCoordinateSystems, "Peninsular RSO GDM2000 Datum", " 35, 164, 7, 102.25, 4, 323.025796466667, 323.130102361111, 0.99984, 804671, 0"},
    /*  981 */ {kMalaysianCoordinateSystems, "Peninsular RSO Kertau Datum", " 35, 47, 7, 102.25, 4, 323.025796466667, 323.130102361111, 0.99984, 804671.2996, 0"},
    /*  982 */ {kMalaysianCoordinateSystems, "East Malaysia (BRSO) GDM2000 Datum", " 35, 164, 7, 115, 4, 53.31582047, 53.13010236, 0.99984, 0, 0"},
    /*  983 */ {kMalaysianCoordinateSystems, "East Malaysia (BRSO) Timbalai Datum", " 35, 163, 7, 115, 4, 53.31582047, 53.13010236, 0.99984, 0, 0"},
    // Corrected: EPSG 28992 is the oblique (double) stereographic projection; listed as " 20, 109, 7, 5.387638889, 52.156160556, 0.9999079, 155000, 463000".
    /*  984 */ {kNetherlandsCoordinateSystems, "Netherlands National System\\p28992", " 31, 109, 7, 5.387638889, 52.156160556, 0.9999079, 155000, 463000"},
    // Corrected: the bounded form of row 984 (EPSG 28992), the oblique (double) stereographic projection; listed as " 2020, 109, 7, 5.387638889, 52.156160556, 0.9999079, 155000, 463000, -100000, 200000, 400000, 700000".
    /*  985 */ {kNetherlandsCoordinateSystems, "Netherlands National System (mm acc)", " 2031, 109, 7, 5.387638889, 52.156160556, 0.9999079, 155000, 463000, -100000, 200000, 400000, 700000"},
    /*  986 */ {kNewZealandCoordinateSystems, "New Zealand Map Grid\\p27200", " 18, 31, 7, 173, -41, 2510000, 6023150"},
    /*  987 */ {kNewZealandCoordinateSystems, "National Yard Grid (North Island)\\p27291", " 8, 31, 4, 175.5, -39, 1, 300000, 400000"},
    /*  988 */ {kNewZealandCoordinateSystems, "National Yard Grid (South Island)\\p27292", " 8, 31, 4, 171.5, -44, 1, 500000, 500000"},
    /*  989 */ {kNewZealandCoordinateSystems, "Amuri Circuit\\p27219", " 8, 31, 7, 173.010133389, -42.689116583, 1, 300000, 700000"},
    /*  990 */ {kNewZealandCoordinateSystems, "Bay of Plenty Circuit\\p27206", " 8, 31, 7, 176.466197250, -37.761249806, 1, 300000, 700000"},
    /*  991 */ {kNewZealandCoordinateSystems, "Bluff Circuit\\p27232", " 8, 31, 7, 168.342872000, -46.600009611, 1, 300002.66, 699999.58"},
    /*  992 */ {kNewZealandCoordinateSystems, "Buller Circuit\\p27217", " 8, 31, 7, 171.581260056, -41.810802861, 1, 300000, 700000"},
    /*  993 */ {kNewZealandCoordinateSystems, "Collingwood Circuit\\p27214", " 8, 31, 7, 172.672046500, -40.714759056, 1, 300000, 700000"},
    /*  994 */ {kNewZealandCoordinateSystems, "Gawler Circuit\\p27225", " 8, 31, 7, 171.360748472, -43.748711556, 1, 300000, 700000"},
    /*  995 */ {kNewZealandCoordinateSystems, "Grey Circuit\\p27218", " 8, 31, 7, 171.549771306, -42.333694278, 1, 300000, 700000"},
    /*  996 */ {kNewZealandCoordinateSystems, "Hawkes Bay Circuit\\p27208", " 8, 31, 7, 176.673680528, -39.650929306, 1, 300000, 700000"},
    /*  997 */ {kNewZealandCoordinateSystems, "Hokitika Circuit\\p27221", " 8, 31, 7, 170.979993500, -42.886322361, 1, 300000, 700000"},
    /*  998 */ {kNewZealandCoordinateSystems, "Jacksons Bay Circuit\\p27223", " 8, 31, 7, 168.606267000, -43.977802889, 1, 300000, 700000"},
    /*  999 */ {kNewZealandCoordinateSystems, "Karamea Circuit\\p27216", " 8, 31, 7, 172.109028194, -41.289911528, 1, 300000, 700000"},
    /* 1000 */ {kNewZealandCoordinateSystems, "Lindis Peak Circuit\\p27227", " 8, 31, 7, 169.467755083, -44.735267972, 1, 300000, 700000"},
    /* 1001 */ {kNewZealandCoordinateSystems, "Marlborough Circuit\\p27220", " 8, 31, 7, 173.802074111, -41.544486667, 1, 300000, 700000"},
    /* 1002 */ {kNewZealandCoordinateSystems, "Mt. Eden Circuit\\p27205", " 8, 31, 7, 174.764339361, -36.879865278, 0.9999, 300000, 700000"},
    /* 1003 */ {kNewZealandCoordinateSystems, "Mt. Nicholas Circuit\\p27228", " 8, 31, 7, 168.398641194, -45.132902583, 1, 300000, 700000"},
    /* 1004 */ {kNewZealandCoordinateSystems, "Mt. Pleasant Circuit\\p27224", " 8, 31, 7, 172.727193583, -43.590637583, 1, 300000, 700000"},
    /* 1005 */ {kNewZealandCoordinateSystems, "Mt. York Circuit\\p27229", " 8, 31, 7, 167.738861778, -45.563726167, 1, 300000, 700000"},
    /* 1006 */ {kNewZealandCoordinateSystems, "Nelson Circuit\\p27215", " 8, 31, 7, 173.299316806, -41.274544722, 1, 300000, 700000"},
    /* 1007 */ {kNewZealandCoordinateSystems, "North Taieri Circuit\\p27231", " 8, 31, 7, 170.282589111, -45.861513361, 0.99996, 300000, 700000"},
    /* 1008 */ {kNewZealandCoordinateSystems, "Observation Pt. Circuit\\p27230", " 8, 31, 7, 170.628595167, -45.816196611, 1, 300000, 700000"},
    /* 1009 */ {kNewZealandCoordinateSystems, "Okarito Circuit\\p27222", " 8, 31, 7, 170.260925833, -43.110128139, 1, 300000, 700000"},
    /* 1010 */ {kNewZealandCoordinateSystems, "Poverty Bay Circuit\\p27207", " 8, 31, 7, 177.885636278, -38.624702778, 1, 300000, 700000"},
    /* 1011 */ {kNewZealandCoordinateSystems, "Taranaki Circuit\\p27209", " 8, 31, 7, 174.228011750, -39.135758306, 1, 300000, 700000"},
    /* 1012 */ {kNewZealandCoordinateSystems, "Timaru Circuit\\p27226", " 8, 31, 7, 171.057250833, -44.402220361, 1, 300000, 700000"},
    /* 1013 */ {kNewZealandCoordinateSystems, "Tuhirangi Circuit\\p27210", " 8, 31, 7, 175.640036806, -39.512470389, 1, 300000, 700000"},
    /* 1014 */ {kNewZealandCoordinateSystems, "Wairarapa Circuit\\p27212", " 8, 31, 7, 175.647349667, -40.925532639, 1, 300000, 700000"},
    /* 1015 */ {kNewZealandCoordinateSystems, "Wanganui Circuit\\p27211", " 8, 31, 7, 175.488099611, -40.241947139, 1, 300000, 700000"},
    /* 1016 */ {kNewZealandCoordinateSystems, "Wellington Circuit\\p27213", " 8, 31, 7, 174.776623111, -41.301319639, 1, 300000, 700000"},
    /* 1017 */ {kNewZealandCoordinateSystems2000, "New Zealand Transverse Mercator (NZGD2000)\\p2193", " 8, 117, 7, 173, 0, 0.9996, 1600000, 10000000"},
    /* 1018 */ {kNewZealandCoordinateSystems2000, "Amuri Circuit 2000\\p2119", " 8, 117, 7, 173.010000000, -42.688888889, 1, 400000, 800000"},
    /* 1019 */ {kNewZealandCoordinateSystems2000, "Bay of Plenty Circuit 2000\\p2106", " 8, 117, 7, 176.466111111, -37.761111111, 1, 400000, 800000"},
    /* 1020 */ {kNewZealandCoordinateSystems2000, "Bluff Circuit 2000\\p2132", " 8, 117, 7, 168.342777778, -46.600000000, 1, 400000, 800000"},
    /* 1021 */ {kNewZealandCoordinateSystems2000, "Buller Circuit 2000\\p2117", " 8, 117, 7, 171.581111111, -41.810555556, 1, 400000, 800000"},
    /* 1022 */ {kNewZealandCoordinateSystems2000, "Collingwood Circuit 2000\\p2114", " 8, 117, 7, 172.671944444, -40.714722222, 1, 400000, 800000"},
    /* 1023 */ {kNewZealandCoordinateSystems2000, "Gawler Circuit 2000\\p2125", " 8, 117, 7, 171.360555556, -43.748611111, 1, 400000, 800000"},
    /* 1024 */ {kNewZealandCoordinateSystems2000, "Grey Circuit 2000\\p2118", " 8, 117, 7, 171.549722222, -42.333611111, 1, 400000, 800000"},
    /* 1025 */ {kNewZealandCoordinateSystems2000, "Hawkes Bay Circuit 2000\\p2108", " 8, 117, 7, 176.673611111, -39.650833333, 1, 400000, 800000"},
    /* 1026 */ {kNewZealandCoordinateSystems2000, "Hokitika Circuit 2000\\p2121", " 8, 117, 7, 170.979722222, -42.886111111, 1, 400000, 800000"},
    /* 1027 */ {kNewZealandCoordinateSystems2000, "Jacksons Bay Circuit 2000\\p2123", " 8, 117, 7, 168.60611111, -43.977777778, 1, 400000, 800000"},
    /* 1028 */ {kNewZealandCoordinateSystems2000, "Karamea Circuit 2000\\p2116", " 8, 117, 7, 172.108888889, -41.289722222, 1, 400000, 800000"},
    /* 1029 */ {kNewZealandCoordinateSystems2000, "Lindis Peak Circuit 2000\\p2127", " 8, 117, 7, 169.467500000, -44.735000000, 1, 400000, 800000"},
    /* 1030 */ {kNewZealandCoordinateSystems2000, "Marlborough Circuit 2000\\p2120", " 8, 117, 7, 173.801944444, -41.544444444, 1, 400000, 800000"},
    /* 1031 */ {kNewZealandCoordinateSystems2000, "Mt. Eden Circuit 2000\\p2105", " 8, 117, 7, 174.764166667, -36.879722222, 0.9999, 400000, 800000"},
    /* 1032 */ {kNewZealandCoordinateSystems2000, "Mt. Nicholas Circuit 2000\\p2128", " 8, 117, 7, 168.39861111, -45.132777778, 1, 400000, 800000"},
    /* 1033 */ {kNewZealandCoordinateSystems2000, "Mt. Pleasant Circuit 2000\\p2124", " 8, 117, 7, 172.726944444, -43.590555556, 1, 400000, 800000"},
    /* 1034 */ {kNewZealandCoordinateSystems2000, "Mt. York Circuit 2000\\p2129", " 8, 117, 7, 167.738611111, -45.563611111, 1, 400000, 800000"},
    /* 1035 */ {kNewZealandCoordinateSystems2000, "Nelson Circuit 2000\\p2115", " 8, 117, 7, 173.299166667, -41.274444444, 1, 400000, 800000"},
    /* 1036 */ {kNewZealandCoordinateSystems2000, "North Taieri Circuit 2000\\p2131", " 8, 117, 7, 170.282500000, -45.861388889, 0.99996, 400000, 800000"},
    /* 1037 */ {kNewZealandCoordinateSystems2000, "Observation Pt. Circuit 2000\\p2130", " 8, 117, 7, 170.628333333, -45.816111111, 1, 400000, 800000"},
    /* 1038 */ {kNewZealandCoordinateSystems2000, "Okarito Circuit 2000\\p2122", " 8, 117, 7, 170.260833333, -43.110000000, 1, 400000, 800000"},
    /* 1039 */ {kNewZealandCoordinateSystems2000, "Poverty Bay Circuit 2000\\p2107", " 8, 117, 7, 177.885555556, -38.624444444, 1, 400000, 800000"},
    /* 1040 */ {kNewZealandCoordinateSystems2000, "Taranaki Circuit 2000\\p2109", " 8, 117, 7, 174.227777778, -39.135555556, 1, 400000, 800000"},
    /* 1041 */ {kNewZealandCoordinateSystems2000, "Timaru Circuit 2000\\p2126", " 8, 117, 7, 171.057222222, -44.401944444, 1, 400000, 800000"},
    /* 1042 */ {kNewZealandCoordinateSystems2000, "Tuhirangi Circuit 2000\\p2110", " 8, 117, 7, 175.640000000, -39.512222222, 1, 400000, 800000"},
    /* 1043 */ {kNewZealandCoordinateSystems2000, "Wairarapa Circuit 2000\\p2112", " 8, 117, 7, 175.647222222, -40.92527778, 1, 400000, 800000"},
    /* 1044 */ {kNewZealandCoordinateSystems2000, "Wanganui Circuit 2000\\p2111", " 8, 117, 7, 175.488055556, -40.241944444, 1, 400000, 800000"},
    /* 1045 */ {kNewZealandCoordinateSystems2000, "Wellington Circuit 2000\\p2113", " 8, 117, 7, 174.776388889, -41.301111111, 1, 400000, 800000"},
};
// clang-format on

} // namespace

// Gives the only access to the table, since the rows and titles have internal linkage. The call
// does no conversion and can be repeated freely: the data is constant and has static storage, so
// the texts stay valid for the whole run and the caller has nothing to release.
CoordSysCatalogueRowBlock KoreaToNewZealandCatalogueRows()
{
    // 912 is the number of kRows[0], and entry i is row 912 + i: row 984 sits at index 72, and the
    // last of the 134 entries, index 133, is row 1045. The numbers in the comments beside the rows
    // are not seen by the compiler, so this start value and the row order must be kept in step by
    // hand.
    return {912, kRows};
}
