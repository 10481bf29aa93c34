// Catalogue rows 1046 to 1154: North American, Peruvian, Polish, Portuguese, Quebec, Romanian, Serbian,
// Singapore, Slovenian, South African and Spanish systems. Generated once from the catalogue listings and
// EPSG; every text is stored exactly as listed (blanks, separators and digits included) and the order of the
// rows is part of the data.

#include "coordsys/catalogue/CatalogueRows.h"

namespace
{

// Supplies one unbroken run of catalogue rows as constant text, each with a category, a name and a
// parameter list, together with the index of the first row. Nothing is parsed here: the lists are
// read later in the order projection code, datum code, units code, then the reals that the
// projection uses. Rows of one category share a constant, so a category is spelled the same in all
// its rows. Order matters beyond the index: rows 1062 and 1063 have equal lists under codes 3798
// and 3799, and a search by parameters meets 1062 first.
constexpr const char* kNorthAmericanCoordinateSystems = "North American Coordinate Systems";
// Rows 1064 to 1074, all on datum code 82. In the UTM rows the central meridian is 6 times the
// zone less 183, so zone 18 gives -75 and zone 17 gives -81. Southern zones add a false northing
// of 10000000, which keeps northings positive below the equator. The three Peru zones have their
// own latitude origins, scales and offsets, so the zone formula does not apply to them.
constexpr const char* kPeruvianCoordinateSystems = "Peruvian Coordinate Systems";
// Rows 1075 to 1089. In 1001 the thousand is part of the datum code, because the parser takes
// thousands off the first token only. In the CS2000 rows the meridian is 3 times the zone and the
// false easting is the zone in millions plus 500000: zone 5 gives 15 and 5500000. Projections 20
// and 31 both take five reals here, so a mix-up between them would still pass the token count. Of
// the 1965 rows, the first four use projection 31 and the fifth uses 8.
constexpr const char* kPolishCoordinateSystems = "Polish Coordinate Systems";
// Rows 1090 to 1094. The first four share one origin and differ in datum code or offsets: 1090 and
// 1091 are both on datum 113, but 1090 adds 200000 and 300000 while 1091 adds nothing. Row 1094
// has a slightly different origin, given to more decimals, so its numbers cannot be replaced by
// those of its neighbours.
constexpr const char* kPortugueseCoordinateSystems = "Portuguese Coordinate Systems";
// Rows 1095 to 1103, one for each zone from 2 to 10. The central meridian is -(49.5 + 3 times the
// zone), so zone 2 gives -55.5 and zone 10 gives -79.5. The false easting of 304800 is 1000000
// feet of 0.3048 metres. Zones 7 to 10 have no \p number in their names, so they can be selected
// by index but offer no code to a search.
constexpr const char* kQuebecModifiedTransverseMercatorNAD27 = "Quebec Modified Transverse Mercator (NAD 27)";
// Rows 1104 to 1112 repeat the nine zones of the NAD 27 group with the same meridians, scale and
// offsets; only the datum code changes, from 66 to 74. The numbers after \p cannot be worked out
// from the zone: zone 6 has 32186, zone 7 has 2949 and zone 8 has 42104. A change to the zone
// geometry has to be made in both groups to keep them parallel.
constexpr const char* kQuebecModifiedTransverseMercatorNAD83 = "Quebec Modified Transverse Mercator (NAD 83)";
// Rows 1113 and 1114 share datum 156, origin 25 and 46, and scale 0.99975. They differ in the
// projection code, 31 against 8, and in the offsets, 500000 both ways against none. Neither name
// has a \p number, so these rows give no code to a search by parameters.
constexpr const char* kRomanianProjections = "Romanian Projections";
// Used by row 1115 alone. Its numbers follow the three-degree zone pattern: zone 7 gives a central
// meridian of 3 times 7, or 21, and a false easting of 7500000, where the leading 7 is the zone
// number. As in the Polish rows, 1021 is a whole datum code and not a flag.
constexpr const char* kRepublicOfSerbiaCoordinateSystems = "Republic of Serbia Coordinate Systems";
// Used by row 1116 alone, a plain example of the list format: projection 8, datum 104, units 7,
// longitude 103.83333333, latitude 1.36666667, scale 1, false easting 28001.642 and false northing
// 38744.572. The name has no \p number, so a description equal to this row does not get a code
// from it.
constexpr const char* kSingaporeSVY21 = "Singapore SVY21";
// Rows 1117 and 1118 spell out their datum instead of naming one. After 999 the parser takes four
// numbers, ellipsoid code 10 and the shifts 668, -205 and 472; after 9999 it takes nine, from 10
// to the 0 that follows -16.5199. The next token, 7, is then the units code. One number too many
// or too few would shift all later values, so the count must match the datum code.
constexpr const char* kSlovenianProjections = "Slovenian Projections";
// Rows 1119 to 1130, all on datum 19. The number after LO is the central meridian, and the code is
// 22260 plus that number: LO 17 gives 22277 and LO 33 gives 22293. Row 1123 equals row 1122 except
// for a false northing of 3700000, and it has no code of its own. The Albers and Lambert rows list
// latitude origin -23 first, then the parallels -18 and -32.
constexpr const char* kSouthAfricanAndZimbabweProjectionsClarke1880Cape =
    "South African and Zimbabwe Projections Clarke 1880 Cape";
// Rows 1131 to 1139, the same LO meridians on datum 150. Codes rise by one for each two degrees,
// starting at LO 19: LO 19 has 2048 and LO 33 has 2055, which is 2048 plus (33 - 19) / 2. LO 17
// lies before that series and its name has no code, so SetFromCode cannot reach it by name.
constexpr const char* kSouthAfricanProjectionsWGS84 = "South African Projections WGS 84";
// Rows 1140 to 1150 repeat the projections of rows 1119 to 1129 in the same order, with datum 1005
// in place of 19. The seven parameters are not in the text: 1005 is looked up as an ordinary datum
// code, unlike 9999, which would be followed by its numbers. None of these names has a \p number.
constexpr const char* kSouthAfricanProjectionsCape7Parameter = "South African Projections (Cape 7-parameter)";
// Rows 1151 to 1154, UTM zones 28 to 31 on datum 115. The meridian is 6 times the zone less 183,
// so zone 28 gives -15 and zone 31 gives 3, and the code is 25800 plus the zone. Each name starts
// with a blank and has a letter outside ASCII; both are part of the stored text, so trimming it or
// saving the source in another encoding would change the name.
constexpr const char* kETRSTransverseMercatorETRS89ForSpain = "ETRS Transverse Mercator (ETRS89) for Spain";

// clang-format off
constexpr CoordSysCatalogueRowText kRows[] = {
    /* 1046 */ {kNorthAmericanCoordinateSystems, "AirPhotoUSA Conterminous U.S.", " 9, 74, 7, -96, 23.5, 29.5, 45.5, 2500000.0, 0"},
    /* 1047 */ {kNorthAmericanCoordinateSystems, "Albers Equal-Area Conic (North America)", " 9, 62, 7, -96, 23, 20, 60, 0, 0"},
    /* 1048 */ {kNorthAmericanCoordinateSystems, "Albers Equal-Area Conic (Continental US)\\p5069", " 9, 62, 7, -96, 23, 29.5, 45.5, 0, 0"},
    // Corrected: EPSG 2964 is in US survey feet; listed as " 9, 63, 7, -154, 50, 55, 65, 0, 0".
    /* 1049 */ {kNorthAmericanCoordinateSystems, "Albers Equal-Area Conic (Alaska)\\p2964", " 9, 63, 8, -154, 50, 55, 65, 0, 0"},
    /* 1050 */ {kNorthAmericanCoordinateSystems, "Albers Equal-Area Conic (Hawaii)", " 9, 62, 7, -157, 3, 8, 18, 0, 0"},
    /* 1051 */ {kNorthAmericanCoordinateSystems, "Albers Equal-Area Conic (Canada NAD83)\\p42102", " 9, 74, 7, -126, 45, 50, 58.5, 1000000, 0"},
    /* 1052 */ {kNorthAmericanCoordinateSystems, "California Teale Albers NAD27\\p3309", " 9, 62, 7, -120, 0, 34, 40.5, 0, -4000000"},
    /* 1053 */ {kNorthAmericanCoordinateSystems, "California Teale Albers NAD83\\p3310", " 9, 74, 7, -120, 0, 34, 40.5, 0, -4000000"},
    /* 1054 */ {kNorthAmericanCoordinateSystems, "Equidistant Conic (North America)", " 6, 62, 7, -96, 23, 20, 60, 0, 0"},
    /* 1055 */ {kNorthAmericanCoordinateSystems, "Equidistant Conic (Continental US)", " 6, 62, 7, -96, 23, 29.5, 45.5, 0, 0"},
    /* 1056 */ {kNorthAmericanCoordinateSystems, "Lambert Conformal Conic (North America)", " 3, 62, 7, -96, 23, 20, 60, 0, 0"},
    /* 1057 */ {kNorthAmericanCoordinateSystems, "Lambert Conformal Conic (Continental US)", " 3, 62, 7, -96, 23, 33, 45, 0, 0"},
    /* 1058 */ {kNorthAmericanCoordinateSystems, "Lambert Conformal Conic (US WGS84)\\p42103", " 3, 104, 7, -100, 0, 33, 45, 0, 0"},
    /* 1059 */ {kNorthAmericanCoordinateSystems, "Lambert Conformal Conic (Canada WGS84)\\p42101", " 3, 104, 7, -95, 0, 49, 77, 0, -8000000"},
    /* 1060 */ {kNorthAmericanCoordinateSystems, "Lambert Conformal Conic (Canada NAD83)\\p42304", " 3, 74, 7, -95, 49, 49, 77, 0, 0"},
    /* 1061 */ {kNorthAmericanCoordinateSystems, "NAD27/MTQ Lambert\\p3797", " 3, 66, 7, -70, 44, 50, 46, 800000, 0"},
    /* 1062 */ {kNorthAmericanCoordinateSystems, "NAD83/MTQ Lambert\\p3798", " 3, 74, 7, -70, 44, 50, 46, 800000, 0"},
    /* 1063 */ {kNorthAmericanCoordinateSystems, "NAD83(CSRS)/MTQ Lambert\\p3799", " 3, 74, 7, -70, 44, 50, 46, 800000, 0"},
    /* 1064 */ {kPeruvianCoordinateSystems, "PSAD56 / UTM zone 18N\\p24818", " 8, 82, 7, -75, 0, 0.9996, 500000, 0"},
    /* 1065 */ {kPeruvianCoordinateSystems, "PSAD56 / UTM zone 19N\\p24819", " 8, 82, 7, -69, 0, 0.9996, 500000, 0"},
    /* 1066 */ {kPeruvianCoordinateSystems, "PSAD56 / UTM zone 20N\\p24820", " 8, 82, 7, -63, 0, 0.9996, 500000, 0"},
    /* 1067 */ {kPeruvianCoordinateSystems, "PSAD56 / UTM zone 21N\\p24821", " 8, 82, 7, -57, 0, 0.9996, 500000, 0"},
    /* 1068 */ {kPeruvianCoordinateSystems, "PSAD56 / UTM zone 17S\\p24877", " 8, 82, 7, -81, 0, 0.9996, 500000, 10000000"},
    /* 1069 */ {kPeruvianCoordinateSystems, "PSAD56 / UTM zone 18S\\p24878", " 8, 82, 7, -75, 0, 0.9996, 500000, 10000000"},
    /* 1070 */ {kPeruvianCoordinateSystems, "PSAD56 / UTM zone 19S\\p24879", " 8, 82, 7, -69, 0, 0.9996, 500000, 10000000"},
    /* 1071 */ {kPeruvianCoordinateSystems, "PSAD56 / UTM zone 20S\\p24880", " 8, 82, 7, -63, 0, 0.9996, 500000, 10000000"},
    /* 1072 */ {kPeruvianCoordinateSystems, "PSAD56 / Peru west zone\\p24891", " 8, 82, 7, -80.5, -6, 0.99983008, 222000, 1426834.743"},
    /* 1073 */ {kPeruvianCoordinateSystems, "PSAD56 / Peru central zone\\p24892", " 8, 82, 7, -76, -9.5, 0.99932994, 720000, 1039979.159"},
    /* 1074 */ {kPeruvianCoordinateSystems, "PSAD56 / Peru east zone\\p24893", " 8, 82, 7, -70.5, -9.5, 0.99952992, 1324000, 1040084.558"},
    /* 1075 */ {kPolishCoordinateSystems, "PUW 42/GK Zone 3 (Pulkowo 1942)\\p3333", " 8, 1001, 7, 15, 0, 1, 3500000, 0"},
    /* 1076 */ {kPolishCoordinateSystems, "PUW 42/GK Zone 4 (Pulkowo 1942)\\p3334", " 8, 1001, 7, 21, 0, 1, 4500000, 0"},
    /* 1077 */ {kPolishCoordinateSystems, "Poland ETRS89 / CS92\\p2180", " 8, 33, 7, 19, 0, 0.9993, 500000, -5300000"},
    // Corrected: EPSG 3328 is the oblique (double) stereographic projection with scale factor 0.999714; listed as " 20, 1001, 7, 19.16666666, 52.16666666, 0.9997142857, 500000, 500000".
    /* 1078 */ {kPolishCoordinateSystems, "GUGiK 80\\p3328", " 31, 1001, 7, 19.16666666, 52.16666666, 0.999714, 500000, 500000"},
    /* 1079 */ {kPolishCoordinateSystems, "Universal polar stereographic (WGS84)", " 20, 104, 7, 19.16666667 , 52 ,0.99981917452019, 0, 0"},
    /* 1080 */ {kPolishCoordinateSystems, "Polish Lambert conformal", " 3, 28, 7, 19, 29.77930555, 42, 56, 2679984.29, -484330"},
    /* 1081 */ {kPolishCoordinateSystems, "1965/1\\p3120", " 31, 1001, 7, 21.08333333, 50.625, 0.9998, 4637000, 5467000"},
    /* 1082 */ {kPolishCoordinateSystems, "1965/2\\p2172", " 31, 1001, 7, 21.50277778, 53.00194444, 0.9998, 4603000, 5806000"},
    /* 1083 */ {kPolishCoordinateSystems, "1965/3\\p2173", " 31, 1001, 7, 17.00833333, 53.58333333, 0.9998, 3501000, 5999000"},
    /* 1084 */ {kPolishCoordinateSystems, "1965/4\\p2174", " 31, 1001, 7, 16.67222222, 51.67083333, 0.9998, 3703000, 5627000"},
    /* 1085 */ {kPolishCoordinateSystems, "1965/5\\p2175", " 8, 1001, 7, 18.95833333, 0, 0.999983, 237000, -4700000"},
    /* 1086 */ {kPolishCoordinateSystems, "ETRS89 / Poland CS2000 zone 5\\p2176", " 8, 33, 7, 15, 0, 0.999923, 5500000, 0"},
    /* 1087 */ {kPolishCoordinateSystems, "ETRS89 / Poland CS2000 zone 6\\p2177", " 8, 33, 7, 18, 0, 0.999923, 6500000, 0"},
    /* 1088 */ {kPolishCoordinateSystems, "ETRS89 / Poland CS2000 zone 7\\p2178", " 8, 33, 7, 21, 0, 0.999923, 7500000, 0"},
    /* 1089 */ {kPolishCoordinateSystems, "ETRS89 / Poland CS2000 zone 8\\p2179", " 8, 33, 7, 24, 0, 0.999923, 8500000, 0"},
    /* 1090 */ {kPortugueseCoordinateSystems, "Coordenadas Militares SHGM (DLx)", " 8, 113, 7, -8.1319061111, 39.6666666667, 1, 200000, 300000"},
    /* 1091 */ {kPortugueseCoordinateSystems, "Portuguese National System (DLx)\\p5018", " 8, 113, 7, -8.1319061111, 39.6666666667, 1, 0, 0"},
    /* 1092 */ {kPortugueseCoordinateSystems, "Portuguese National System (D73)\\p27492", " 8, 114, 7, -8.1319061111, 39.6666666667, 1, 180.598, -86.99"},
    /* 1093 */ {kPortugueseCoordinateSystems, "Portuguese National System (WGS 84)", " 8, 104, 7, -8.1319061111, 39.6666666667, 1, 0, 0"},
    /* 1094 */ {kPortugueseCoordinateSystems, "PT TM06 ETRS891\\p3763", " 8, 115, 7, -8.133108333334, 39.668258333333, 1, 0, 0"},
    /* 1095 */ {kQuebecModifiedTransverseMercatorNAD27, "Quebec MTM Zone 2 (NAD 27)\\p2008", " 8, 66, 7, -55.5, 0, 0.9999, 304800, 0"},
    /* 1096 */ {kQuebecModifiedTransverseMercatorNAD27, "Quebec MTM Zone 3 (NAD 27)\\p32083", " 8, 66, 7, -58.5, 0, 0.9999, 304800, 0"},
    /* 1097 */ {kQuebecModifiedTransverseMercatorNAD27, "Quebec MTM Zone 4 (NAD 27)\\p32084", " 8, 66, 7, -61.5, 0, 0.9999, 304800, 0"},
    /* 1098 */ {kQuebecModifiedTransverseMercatorNAD27, "Quebec MTM Zone 5 (NAD 27)\\p32085", " 8, 66, 7, -64.5, 0, 0.9999, 304800, 0"},
    /* 1099 */ {kQuebecModifiedTransverseMercatorNAD27, "Quebec MTM Zone 6 (NAD 27)\\p32086", " 8, 66, 7, -67.5, 0, 0.9999, 304800, 0"},
    /* 1100 */ {kQuebecModifiedTransverseMercatorNAD27, "Quebec MTM Zone 7 (NAD 27)", " 8, 66, 7, -70.5, 0, 0.9999, 304800, 0"},
    /* 1101 */ {kQuebecModifiedTransverseMercatorNAD27, "Quebec MTM Zone 8 (NAD 27)", " 8, 66, 7, -73.5, 0, 0.9999, 304800, 0"},
    /* 1102 */ {kQuebecModifiedTransverseMercatorNAD27, "Quebec MTM Zone 9 (NAD 27)", " 8, 66, 7, -76.5, 0, 0.9999, 304800, 0"},
    /* 1103 */ {kQuebecModifiedTransverseMercatorNAD27, "Quebec MTM Zone 10 (NAD 27)", " 8, 66, 7, -79.5, 0, 0.9999, 304800, 0"},
    /* 1104 */ {kQuebecModifiedTransverseMercatorNAD83, "Quebec MTM Zone 2 (NAD 83)\\p32180", " 8, 74, 7, -55.5, 0, 0.9999, 304800, 0"},
    /* 1105 */ {kQuebecModifiedTransverseMercatorNAD83, "Quebec MTM Zone 3 (NAD 83)\\p32183", " 8, 74, 7, -58.5, 0, 0.9999, 304800, 0"},
    /* 1106 */ {kQuebecModifiedTransverseMercatorNAD83, "Quebec MTM Zone 4 (NAD 83)\\p32184", " 8, 74, 7, -61.5, 0, 0.9999, 304800, 0"},
    /* 1107 */ {kQuebecModifiedTransverseMercatorNAD83, "Quebec MTM Zone 5 (NAD 83)\\p32185", " 8, 74, 7, -64.5, 0, 0.9999, 304800, 0"},
    /* 1108 */ {kQuebecModifiedTransverseMercatorNAD83, "Quebec MTM Zone 6 (NAD 83)\\p32186", " 8, 74, 7, -67.5, 0, 0.9999, 304800, 0"},
    /* 1109 */ {kQuebecModifiedTransverseMercatorNAD83, "Quebec MTM Zone 7 (NAD 83)\\p2949", " 8, 74, 7, -70.5, 0, 0.9999, 304800, 0"},
    /* 1110 */ {kQuebecModifiedTransverseMercatorNAD83, "Quebec MTM Zone 8 (NAD 83)\\p42104", " 8, 74, 7, -73.5, 0, 0.9999, 304800, 0"},
    /* 1111 */ {kQuebecModifiedTransverseMercatorNAD83, "Quebec MTM Zone 9 (NAD 83)\\p32189", " 8, 74, 7, -76.5, 0, 0.9999, 304800, 0"},
    /* 1112 */ {kQuebecModifiedTransverseMercatorNAD83, "Quebec MTM Zone 10 (NAD 83)\\p32190", " 8, 74, 7, -79.5, 0, 0.9999, 304800, 0"},
    /* 1113 */ {kRomanianProjections, "Romanian Stereo 1970", " 31, 156, 7, 25, 46, 0.99975, 500000, 500000"},
    /* 1114 */ {kRomanianProjections, "Romanian Transverse Mercator", " 8, 156, 7, 25, 46, 0.99975, 0, 0"},
    /* 1115 */ {kRepublicOfSerbiaCoordinateSystems, "Serbia (Zone 7) MGI\\p3909", " 8, 1021, 7, 21, 0, 0.9999, 7500000, 0"},
    /* 1116 */ {kSingaporeSVY21, "SVY21 Transverse Mercator System", " 8, 104, 7, 103.83333333, 1.36666667, 1, 28001.642, 38744.572"},
    /* 1117 */ {kSlovenianProjections, "Slovenia (D-48 Slovenia) 3-parameters", " 8, 999, 10, 668, -205, 472, 7, 15, 0, 0.9999, 500000, -5000000"},
    /* 1118 */ {kSlovenianProjections, "Slovenia (D-48 Slovenia) 7-parameters", " 8, 9999, 10, 438.7669, 126.6093, 457.938, -4.323931, -4.1076, 12.245081, -16.5199, 0, 7, 15, 0, 0.9999, 500000, -5000000"},
    /* 1119 */ {kSouthAfricanAndZimbabweProjectionsClarke1880Cape, "Albers Equal-Area 18/32 South", " 9, 19, 7, 23, -23, -18, -32, 0, 0"},
    /* 1120 */ {kSouthAfricanAndZimbabweProjectionsClarke1880Cape, "Lambert Conformal Conic", " 3, 19, 7, 23, -23, -18, -32, 0, 0"},
    /* 1121 */ {kSouthAfricanAndZimbabweProjectionsClarke1880Cape, "Gauss-Kruger LO 17\\p22277", " 8, 19, 7, 17, 0, 1, 0, 0"},
    /* 1122 */ {kSouthAfricanAndZimbabweProjectionsClarke1880Cape, "Gauss-Kruger LO 19\\p22279", " 8, 19, 7, 19, 0, 1, 0, 0"},
    /* 1123 */ {kSouthAfricanAndZimbabweProjectionsClarke1880Cape, "LO19 with offset", " 8, 19, 7, 19, 0, 1, 0, 3700000"},
    /* 1124 */ {kSouthAfricanAndZimbabweProjectionsClarke1880Cape, "Gauss-Kruger LO 21\\p22281", " 8, 19, 7, 21, 0, 1, 0, 0"},
    /* 1125 */ {kSouthAfricanAndZimbabweProjectionsClarke1880Cape, "Gauss-Kruger LO 23\\p22283", " 8, 19, 7, 23, 0, 1, 0, 0"},
    /* 1126 */ {kSouthAfricanAndZimbabweProjectionsClarke1880Cape, "Gauss-Kruger LO 25\\p22285", " 8, 19, 7, 25, 0, 1, 0, 0"},
    /* 1127 */ {kSouthAfricanAndZimbabweProjectionsClarke1880Cape, "Gauss-Kruger LO 27\\p22287", " 8, 19, 7, 27, 0, 1, 0, 0"},
    /* 1128 */ {kSouthAfricanAndZimbabweProjectionsClarke1880Cape, "Gauss-Kruger LO 29\\p22289", " 8, 19, 7, 29, 0, 1, 0, 0"},
    /* 1129 */ {kSouthAfricanAndZimbabweProjectionsClarke1880Cape, "Gauss-Kruger LO 31\\p22291", " 8, 19, 7, 31, 0, 1, 0, 0"},
    /* 1130 */ {kSouthAfricanAndZimbabweProjectionsClarke1880Cape, "Gauss-Kruger LO 33\\p22293", " 8, 19, 7, 33, 0, 1, 0, 0"},
    /* 1131 */ {kSouthAfricanProjectionsWGS84, "Gauss-Kruger LO 17 WGS", " 8, 150, 7, 17, 0, 1, 0, 0"},
    /* 1132 */ {kSouthAfricanProjectionsWGS84, "Gauss-Kruger LO 19 WGS\\p2048", " 8, 150, 7, 19, 0, 1, 0, 0"},
    /* 1133 */ {kSouthAfricanProjectionsWGS84, "Gauss-Kruger LO 21 WGS\\p2049", " 8, 150, 7, 21, 0, 1, 0, 0"},
    /* 1134 */ {kSouthAfricanProjectionsWGS84, "Gauss-Kruger LO 23 WGS\\p2050", " 8, 150, 7, 23, 0, 1, 0, 0"},
    /* 1135 */ {kSouthAfricanProjectionsWGS84, "Gauss-Kruger LO 25 WGS\\p2051", " 8, 150, 7, 25, 0, 1, 0, 0"},
    /* 1136 */ {kSouthAfricanProjectionsWGS84, "Gauss-Kruger LO 27 WGS\\p2052", " 8, 150, 7, 27, 0, 1, 0, 0"},
    /* 1137 */ {kSouthAfricanProjectionsWGS84, "Gauss-Kruger LO 29 WGS\\p2053", " 8, 150, 7, 29, 0, 1, 0, 0"},
    /* 1138 */ {kSouthAfricanProjectionsWGS84, "Gauss-Kruger LO 31 WGS\\p2054", " 8, 150, 7, 31, 0, 1, 0, 0"},
    /* 1139 */ {kSouthAfricanProjectionsWGS84, "Gauss-Kruger LO 33 WGS\\p2055", " 8, 150, 7, 33, 0, 1, 0, 0"},
    /* 1140 */ {kSouthAfricanProjectionsCape7Parameter, "Albers Equal-Area 18/32 South (Cape 7-parameter)", " 9, 1005, 7, 23, -23, -18, -32, 0, 0"},
    /* 1141 */ {kSouthAfricanProjectionsCape7Parameter, "Lambert Conformal Conic (Cape 7-parameter)", " 3, 1005, 7, 23, -23, -18, -32, 0, 0"},
    /* 1142 */ {kSouthAfricanProjectionsCape7Parameter, "Gauss-Kruger LO 17 (Cape 7-parameter)", " 8, 1005, 7, 17, 0, 1, 0, 0"},
    /* 1143 */ {kSouthAfricanProjectionsCape7Parameter, "Gauss-Kruger LO 19 (Cape 7-parameter)", " 8, 1005, 7, 19, 0, 1, 0, 0"},
    /* 1144 */ {kSouthAfricanProjectionsCape7Parameter, "LO19 with offset (Cape 7-parameter)", " 8, 1005, 7, 19, 0, 1, 0, 3700000"},
    /* 1145 */ {kSouthAfricanProjectionsCape7Parameter, "Gauss-Kruger LO 21 (Cape 7-parameter)", " 8, 1005, 7, 21, 0, 1, 0, 0"},
    /* 1146 */ {kSouthAfricanProjectionsCape7Parameter, "Gauss-Kruger LO 23 (Cape 7-parameter)", " 8, 1005, 7, 23, 0, 1, 0, 0"},
    /* 1147 */ {kSouthAfricanProjectionsCape7Parameter, "Gauss-Kruger LO 25 (Cape 7-parameter)", " 8, 1005, 7, 25, 0, 1, 0, 0"},
    /* 1148 */ {kSouthAfricanProjectionsCape7Parameter, "Gauss-Kruger LO 27 (Cape 7-parameter)", " 8, 1005, 7, 27, 0, 1, 0, 0"},
    /* 1149 */ {kSouthAfricanProjectionsCape7Parameter, "Gauss-Kruger LO 29 (Cape 7-parameter)", " 8, 1005, 7, 29, 0, 1, 0, 0"},
    /* 1150 */ {kSouthAfricanProjectionsCape7Parameter, "Gauss-Kruger LO 31 (Cape 7-parameter)", " 8, 1005, 7, 31, 0, 1, 0, 0"},
    /* 1151 */ {kETRSTransverseMercatorETRS89ForSpain, " Proyección UTM ETRS89 Huso 28 N\\p25828", " 8, 115, 7, -15, 0, 0.9996, 500000, 0"},
    /* 1152 */ {kETRSTransverseMercatorETRS89ForSpain, " Proyección UTM ETRS89 Huso 29 N\\p25829", " 8, 115, 7, -9, 0, 0.9996, 500000, 0"},
    /* 1153 */ {kETRSTransverseMercatorETRS89ForSpain, " Proyección UTM ETRS89 Huso 30 N\\p25830", " 8, 115, 7, -3, 0, 0.9996, 500000, 0"},
    /* 1154 */ {kETRSTransverseMercatorETRS89ForSpain, " Proyección UTM ETRS89 Huso 31 N\\p25831", " 8, 115, 7, 3, 0, 0.9996, 500000, 0"},
};
// clang-format on

} // namespace

// Returns a view of the table and copies no rows. The table has static storage, so the span and
// the text pointers in it stay valid for the whole run. The table's unnamed namespace lets the
// other row sources use the name kRows too.
CoordSysCatalogueRowBlock NorthAmericaToSpainCatalogueRows()
{
    // The index of a row is 1046 plus its position in the table, so the 109 rows end at 1154 and
    // the next block starts at 1155. The numbers in the comments beside the rows are not checked
    // by the compiler: a row added or removed here moves all later rows of this block, and the
    // first index of the following block would no longer fit.
    return {1046, kRows};
}
