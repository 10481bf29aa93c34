// Catalogue rows 1155 to 1256: Swedish, Swiss, Turkish and universal polar stereographic systems.
// Generated once from the catalogue listings and EPSG; every text is stored exactly as listed
// (blanks, separators and digits included) and the order of the rows is part of the data.

#include "coordsys/catalogue/CatalogueRows.h"

namespace
{

// Supplies the next run of catalogue rows as constant text, in the same form as the other blocks:
// category, name and parameter list, plus the index of the first row. The lists are parsed only
// when a row is selected or when the search list is built. Several rows here share a code or a
// parameter list, and then the earlier row wins. SetFromCode(3152) meets row 1175 before row 1198,
// and a search with the parameters of row 1155 meets code 3006 before the 5845 of row 1176.
constexpr const char* kSwedishCoordinateSystems = "Swedish Coordinate Systems";
// Rows 1189 to 1197, all projection 3 on datum 33 with latitude origin 0. The parallels are
// decimal degrees, while the names that quote them use degrees and minutes: (63 30, 67 30) is
// stored as 63.5 and 67.5. Commas in a name do no harm, because only the parameter text is split
// into tokens. The first six rows use a false easting of 1500000, the last three 500000. Some
// names have letters outside ASCII, so their bytes depend on the encoding of this source.
constexpr const char* kSwedishConicalConformProjectionsForAviationMapsLambert =
    "Swedish conical conform projections for aviation maps - Lambert";
// Used by row 1198 alone, which has the same \p3152 as row 1175 but slightly different numbers:
// longitude 18.05787 against 18.05779 and scale 0.99999506 against 0.99999425. The two names
// differ by one blank, ST74 against ST 74. Because the earlier row answers for the code, this one
// has to be selected by its index.
constexpr const char* kLocalSwedishCoordinateSystems = "Local Swedish Coordinate Systems";
// Rows 1199 and 1200 are the ones in this block that use the bounds form. In 2025 the 2000
// announces bounds and leaves projection 25, so four more numbers follow the offsets: minimum x
// and y, then maximum x and y. Row 1199 ends with -1000000, -1000000, 3000000, 3000000. Rows of
// this form are left out of the search for a code, so they never answer it.
constexpr const char* kSwissCoordinateSystemsBounded = "Swiss Coordinate Systems bounded";
// Rows 1201 to 1205 use projection 25 without bounds, which takes four reals and no scale:
// longitude, latitude, false easting and false northing. Rows 1203 and 1205 have the same values
// as the two bounded rows, less the bounds. The first two rows use datum 1003 and an origin with
// fewer decimals, the other three datum 158. No name here has a \p number.
constexpr const char* kSwissCoordinateSystems = "Swiss Coordinate Systems";
// Rows 1206 to 1212, seven meridians from 27 to 45 in steps of three degrees, with scale 1 and
// false easting 500000. The code is 2319 plus a third of the distance from 27, so meridian 36
// gives 2319 + 3 = 2322. The false easting has no zone number in it, so equal eastings occur in
// all seven systems and the meridian must be known from the selected row.
constexpr const char* kTurkishCoordinateSystemsGK3DegreeK1ED50 =
    "Turkish Coordinate Systems (GK 3 Degree k = 1 - ED50)";
// Rows 1213 to 1216, UTM zones 35 to 38 with scale 0.9996. The meridian is 6 times the zone less
// 183, so zone 35 gives 27 and zone 38 gives 45. The code is 23000 plus the zone for the first
// three rows. Zone 38 has no \p number, so a search skips that row even when the parameters are
// equal.
constexpr const char* kTurkishCoordinateSystemsUTM6DegreeK09996ED50 =
    "Turkish Coordinate Systems (UTM 6 Degree k = 0,9996 - ED50)";
// Rows 1217 to 1223 repeat the seven three-degree rows of the ED50 group with datum 33 in place of
// 28. The category says ITRF and the names say GRS80, but the parser takes the datum from the
// second token alone. None of the names has a \p number, so a match with one of these rows gives
// no code.
constexpr const char* kTurkishCoordinateSystemsGK3DegreeK1ITRF =
    "Turkish Coordinate Systems (GK 3 Degree k = 1 - ITRF)";
// Rows 1224 to 1227 repeat UTM zones 35 to 38 on datum 33, again without codes. A description
// equal to one of them can still get a code from a row elsewhere in the catalogue that has the
// same parameters and a \p number, since the search goes through all blocks and passes over rows
// without a code.
constexpr const char* kTurkishCoordinateSystemsUTM6DegreeK09996ITRF =
    "Turkish Coordinate Systems (UTM 6 Degree k = 0,9996 - ITRF)";
// Rows 1228 to 1234 are the three-degree set once more, on datum 104. The names are not unique:
// "GK Central Meridian 27 (WGS84)" stands in row 1228 and again in row 1244 under another category
// and with a datum written out in full. Code that looks for a row by its text needs the category
// as well as the name.
constexpr const char* kTurkishCoordinateSystemsGK3DegreeK1WGS84 =
    "Turkish Coordinate Systems (GK 3 Degree k = 1 - WGS84)";
// Rows 1235 to 1238, UTM zones 35 to 38 on datum 104, where all four names have a code: 32600 plus
// the zone, so zone 38 gives 32638. Rows 1251 to 1254 use the same titles without the \p number,
// so the number is what tells the names apart.
constexpr const char* kTurkishCoordinateSystemsUTM6DegreeK09996WGS84 =
    "Turkish Coordinate Systems (UTM 6 Degree k = 0,9996 - WGS84)";
// Rows 1239 to 1242 share longitude 36, latitude 25 and the parallels 37.5 and 40.5; they differ
// in datum and offsets. Rows 1240 and 1241 are almost the same: their false northings differ by
// 0.0000000001, which is less than the gap of about 0.00000000023 between neighbouring doubles of
// that size. Both are kept as separate rows, since removing one would shift every later index.
constexpr const char* kTurkishCoordinateSystemsLambert = "Turkish Coordinate Systems (Lambert)";
// Rows 1243 to 1254 all write out the same datum: after 9999 come nine numbers, ellipsoid code 4,
// the shifts -84.003, -102.315 and -129.879, and five more ending in 0. In rows 1244 to 1254 the
// next token is units code 7, followed by five reals. Row 1243 uses projection 1 and stops after
// the datum, because the parser sets the units of that projection itself. The datum is repeated in
// each row, so a change to it has to be made in all twelve.
constexpr const char* kTurkishCoordinateSystemsWithDatumConversionFromED50ToWGS84 =
    "Turkish Coordinate Systems With Datum Conversion (from ED50 to WGS84)";
constexpr const char* kUniversalPolarStereographic = "Universal Polar Stereographic";

// clang-format off
constexpr CoordSysCatalogueRowText kRows[] = {
    /* 1155 */ {kSwedishCoordinateSystems, "SWEREF 99 TM\\p3006", " 8, 33, 7, 15, 0, 0.9996, 500000, 0"},
    /* 1156 */ {kSwedishCoordinateSystems, "SWEREF 99 12 00\\p3007", " 8, 33, 7, 12.00, 0, 1, 150000, 0"},
    /* 1157 */ {kSwedishCoordinateSystems, "SWEREF 99 13 30\\p3008", " 8, 33, 7, 13.50, 0, 1, 150000, 0"},
    /* 1158 */ {kSwedishCoordinateSystems, "SWEREF 99 15 00\\p3009", " 8, 33, 7, 15.00, 0, 1, 150000, 0"},
    /* 1159 */ {kSwedishCoordinateSystems, "SWEREF 99 16 30\\p3010", " 8, 33, 7, 16.50, 0, 1, 150000, 0"},
    /* 1160 */ {kSwedishCoordinateSystems, "SWEREF 99 18 00\\p3011", " 8, 33, 7, 18.00, 0, 1, 150000, 0"},
    /* 1161 */ {kSwedishCoordinateSystems, "SWEREF 99 14 15\\p3012", " 8, 33, 7, 14.25, 0, 1, 150000, 0"},
    /* 1162 */ {kSwedishCoordinateSystems, "SWEREF 99 15 45\\p3013", " 8, 33, 7, 15.75, 0, 1, 150000, 0"},
    /* 1163 */ {kSwedishCoordinateSystems, "SWEREF 99 17 15\\p3014", " 8, 33, 7, 17.25, 0, 1, 150000, 0"},
    /* 1164 */ {kSwedishCoordinateSystems, "SWEREF 99 18 45\\p3015", " 8, 33, 7, 18.75, 0, 1, 150000, 0"},
    /* 1165 */ {kSwedishCoordinateSystems, "SWEREF 99 20 15\\p3016", " 8, 33, 7, 20.25, 0, 1, 150000, 0"},
    /* 1166 */ {kSwedishCoordinateSystems, "SWEREF 99 21 45\\p3017", " 8, 33, 7, 21.75, 0, 1, 150000, 0"},
    /* 1167 */ {kSwedishCoordinateSystems, "SWEREF 99 23 15\\p3018", " 8, 33, 7, 23.25, 0, 1, 150000, 0"},
    /* 1168 */ {kSwedishCoordinateSystems, "Svenska rikssystemet RT 90 7,5 gon väst\\p3019", " 8, 112, 7, 11.3082777778, 0, 1, 1500000, 0"},
    /* 1169 */ {kSwedishCoordinateSystems, "Svenska rikssystemet RT 90 5 gon väst\\p3020", " 8, 112, 7, 13.5582777778, 0, 1, 1500000, 0"},
    /* 1170 */ {kSwedishCoordinateSystems, "Svenska rikssystemet RT 90 2,5 gon väst (standard)\\p3021", " 8, 112, 7, 15.8082777778, 0, 1, 1500000, 0"},
    /* 1171 */ {kSwedishCoordinateSystems, "Svenska rikssystemet RT 90 0 gon\\p3022", " 8, 112, 7, 18.0582777778, 0, 1, 1500000, 0"},
    /* 1172 */ {kSwedishCoordinateSystems, "Svenska rikssystemet RT 90 2,5 gon ost\\p3023", " 8, 112, 7, 20.3082777778, 0, 1, 1500000, 0"},
    /* 1173 */ {kSwedishCoordinateSystems, "Svenska rikssystemet RT 90 5 gon ost\\p3024", " 8, 112, 7, 22.5582777778, 0, 1, 1500000, 0"},
    /* 1174 */ {kSwedishCoordinateSystems, "Svenska rikssystemet, 2,5 gon väst (RT 90 7 parametrar)\\p2400", " 8, 1011, 7, 15.8082777778, 0, 1, 1500000, 0"},
    /* 1175 */ {kSwedishCoordinateSystems, "ST 74\\p3152", " 8, 33, 7, 18.05779, 0, 0.99999425, 100178.1808, -6500614.7836"},
    /* 1176 */ {kSwedishCoordinateSystems, "SWEREF 99 TM RH2000 Onshore\\p5845", " 8, 33, 7, 15, 0, 0.9996, 500000, 0"},
    /* 1177 */ {kSwedishCoordinateSystems, "SWEREF 99 12 00 RH2000\\p5846", " 8, 33, 7, 12.00, 0, 1, 150000, 0"},
    /* 1178 */ {kSwedishCoordinateSystems, "SWEREF 99 13 30 RH2000\\p5847", " 8, 33, 7, 13.50, 0, 1, 150000, 0"},
    /* 1179 */ {kSwedishCoordinateSystems, "SWEREF 99 15 00 RH2000\\p5848", " 8, 33, 7, 15.00, 0, 1, 150000, 0"},
    /* 1180 */ {kSwedishCoordinateSystems, "SWEREF 99 16 30 RH2000\\p5849", " 8, 33, 7, 16.50, 0, 1, 150000, 0"},
    /* 1181 */ {kSwedishCoordinateSystems, "SWEREF 99 18 00 RH2000\\p5850", " 8, 33, 7, 18.00, 0, 1, 150000, 0"},
    /* 1182 */ {kSwedishCoordinateSystems, "SWEREF 99 14 15 RH2000\\p5851", " 8, 33, 7, 14.25, 0, 1, 150000, 0"},
    /* 1183 */ {kSwedishCoordinateSystems, "SWEREF 99 15 45 RH2000\\p5852", " 8, 33, 7, 15.75, 0, 1, 150000, 0"},
    /* 1184 */ {kSwedishCoordinateSystems, "SWEREF 99 17 15 RH2000\\p5853", " 8, 33, 7, 17.25, 0, 1, 150000, 0"},
    /* 1185 */ {kSwedishCoordinateSystems, "SWEREF 99 18 45 RH2000\\p5854", " 8, 33, 7, 18.75, 0, 1, 150000, 0"},
    /* 1186 */ {kSwedishCoordinateSystems, "SWEREF 99 20 15 RH2000\\p5855", " 8, 33, 7, 20.25, 0, 1, 150000, 0"},
    /* 1187 */ {kSwedishCoordinateSystems, "SWEREF 99 21 45 RH2000\\p5856", " 8, 33, 7, 21.75, 0, 1, 150000, 0"},
    /* 1188 */ {kSwedishCoordinateSystems, "SWEREF 99 23 15 RH2000\\p5857", " 8, 33, 7, 23.25, 0, 1, 150000, 0"},
    /* 1189 */ {kSwedishConicalConformProjectionsForAviationMapsLambert, "Aviation map AC 2090 B Kiruna", " 3, 33, 7, 19, 0, 64.6666666667, 67.3333333333, 1500000, 0"},
    /* 1190 */ {kSwedishConicalConformProjectionsForAviationMapsLambert, "Aviation map AC 2090 C Luleå", " 3, 33, 7, 18.5, 0, 64.6666666667, 67.3333333333, 1500000, 0"},
    /* 1191 */ {kSwedishConicalConformProjectionsForAviationMapsLambert, "Aviation map AC 2104 AB Sundsvall", " 3, 33, 7, 16.5, 0, 60.6666666667, 63.3333333333, 1500000, 0"},
    /* 1192 */ {kSwedishConicalConformProjectionsForAviationMapsLambert, "Aviation map AC 2104 DC Gävle", " 3, 33, 7, 15.5, 0, 60.6666666667, 63.3333333333, 1500000, 0"},
    /* 1193 */ {kSwedishConicalConformProjectionsForAviationMapsLambert, "Aviation map AC 2152 AB Stockholm 2152 DC Göteborg", " 3, 33, 7, 15.5, 0, 56.6666666667, 59.3333333333, 1500000, 0"},
    /* 1194 */ {kSwedishConicalConformProjectionsForAviationMapsLambert, "Aviation map AC 2169 A Malmö", " 3, 33, 7, 13.5, 0, 52.6666666667, 55.3333333333, 1500000, 0"},
    /* 1195 */ {kSwedishConicalConformProjectionsForAviationMapsLambert, "Aviation map Sweden longitude 15, (58 00, 66 00)", " 3, 33, 7, 15, 0, 58, 66, 500000, 0"},
    /* 1196 */ {kSwedishConicalConformProjectionsForAviationMapsLambert, "Aviation map North Sweden longitude 15, (63 30, 67 30)", " 3, 33, 7, 15, 0, 63.5, 67.5, 500000, 0"},
    /* 1197 */ {kSwedishConicalConformProjectionsForAviationMapsLambert, "Aviation map South Sweden longitude 15, (56 30, 60 30)", " 3, 33, 7, 15, 0, 56.5, 60.5, 500000, 0"},
    /* 1198 */ {kLocalSwedishCoordinateSystems, "ST74\\p3152", "8, 33, 7, 18.05787, 0, 0.99999506, 100182.7405, -6500620.1208"},
    /* 1199 */ {kSwissCoordinateSystemsBounded, "CH1903.LV03 bounded", "2025, 158, 7, 7.439583333333, 46.952405555556, 600000, 200000, -1000000, -1000000, 3000000, 3000000"},
    /* 1200 */ {kSwissCoordinateSystemsBounded, "CH1903plus.LV95 bounded", "2025, 158, 7, 7.439583333333, 46.952405555556, 2600000, 1200000, 1000000, 0, 5000000, 4000000"},
    /* 1201 */ {kSwissCoordinateSystems, "Liechtenstein National System", "25, 1003, 7, 7.4395833333, 46.9524055555, 0, 0"},
    /* 1202 */ {kSwissCoordinateSystems, "Swiss National System", "25, 1003, 7, 7.4395833333, 46.9524055555, 600000, 200000"},
    /* 1203 */ {kSwissCoordinateSystems, "CH1903.LV03", "25, 158, 7, 7.439583333333, 46.952405555556, 600000, 200000"},
    /* 1204 */ {kSwissCoordinateSystems, "CH1903.LV03C", "25, 158, 7, 7.439583333333, 46.952405555556, 0, 0"},
    /* 1205 */ {kSwissCoordinateSystems, "CH1903plus.LV95", "25, 158, 7, 7.439583333333, 46.952405555556, 2600000, 1200000"},
    /* 1206 */ {kTurkishCoordinateSystemsGK3DegreeK1ED50, "GK Central Meridian 27 (ED50)\\p2319", " 8, 28, 7, 27, 0, 1, 500000, 0"},
    /* 1207 */ {kTurkishCoordinateSystemsGK3DegreeK1ED50, "GK Central Meridian 30 (ED50)\\p2320", " 8, 28, 7, 30, 0, 1, 500000, 0"},
    /* 1208 */ {kTurkishCoordinateSystemsGK3DegreeK1ED50, "GK Central Meridian 33 (ED50)\\p2321", " 8, 28, 7, 33, 0, 1, 500000, 0"},
    /* 1209 */ {kTurkishCoordinateSystemsGK3DegreeK1ED50, "GK Central Meridian 36 (ED50)\\p2322", " 8, 28, 7, 36, 0, 1, 500000, 0"},
    /* 1210 */ {kTurkishCoordinateSystemsGK3DegreeK1ED50, "GK Central Meridian 39 (ED50)\\p2323", " 8, 28, 7, 39, 0, 1, 500000, 0"},
    /* 1211 */ {kTurkishCoordinateSystemsGK3DegreeK1ED50, "GK Central Meridian 42 (ED50)\\p2324", " 8, 28, 7, 42, 0, 1, 500000, 0"},
    /* 1212 */ {kTurkishCoordinateSystemsGK3DegreeK1ED50, "GK Central Meridian 45 (ED50)\\p2325", " 8, 28, 7, 45, 0, 1, 500000, 0"},
    /* 1213 */ {kTurkishCoordinateSystemsUTM6DegreeK09996ED50, "UTM Zone 35 Central Meridian 27 (ED50)\\p23035", " 8, 28, 7, 27, 0, 0.9996, 500000, 0"},
    /* 1214 */ {kTurkishCoordinateSystemsUTM6DegreeK09996ED50, "UTM Zone 36 Central Meridian 33 (ED50)\\p23036", " 8, 28, 7, 33, 0, 0.9996, 500000, 0"},
    /* 1215 */ {kTurkishCoordinateSystemsUTM6DegreeK09996ED50, "UTM Zone 37 Central Meridian 39 (ED50)\\p23037", " 8, 28, 7, 39, 0, 0.9996, 500000, 0"},
    /* 1216 */ {kTurkishCoordinateSystemsUTM6DegreeK09996ED50, "UTM Zone 38 Central Meridian 45 (ED50)", " 8, 28, 7, 45, 0, 0.9996, 500000, 0"},
    /* 1217 */ {kTurkishCoordinateSystemsGK3DegreeK1ITRF, "GK Central Meridian 27 (GRS80)", " 8, 33, 7, 27, 0, 1, 500000, 0"},
    /* 1218 */ {kTurkishCoordinateSystemsGK3DegreeK1ITRF, "GK Central Meridian 30 (GRS80)", " 8, 33, 7, 30, 0, 1, 500000, 0"},
    /* 1219 */ {kTurkishCoordinateSystemsGK3DegreeK1ITRF, "GK Central Meridian 33 (GRS80)", " 8, 33, 7, 33, 0, 1, 500000, 0"},
    /* 1220 */ {kTurkishCoordinateSystemsGK3DegreeK1ITRF, "GK Central Meridian 36 (GRS80)", " 8, 33, 7, 36, 0, 1, 500000, 0"},
    /* 1221 */ {kTurkishCoordinateSystemsGK3DegreeK1ITRF, "GK Central Meridian 39 (GRS80)", " 8, 33, 7, 39, 0, 1, 500000, 0"},
    /* 1222 */ {kTurkishCoordinateSystemsGK3DegreeK1ITRF, "GK Central Meridian 42 (GRS80)", " 8, 33, 7, 42, 0, 1, 500000, 0"},
    /* 1223 */ {kTurkishCoordinateSystemsGK3DegreeK1ITRF, "GK Central Meridian 45 (GRS80)", " 8, 33, 7, 45, 0, 1, 500000, 0"},
    /* 1224 */ {kTurkishCoordinateSystemsUTM6DegreeK09996ITRF, "UTM Zone 35 Central Meridian 27 (GRS80)", " 8, 33, 7, 27, 0, 0.9996, 500000, 0"},
    /* 1225 */ {kTurkishCoordinateSystemsUTM6DegreeK09996ITRF, "UTM Zone 36 Central Meridian 33 (GRS80)", " 8, 33, 7, 33, 0, 0.9996, 500000, 0"},
    /* 1226 */ {kTurkishCoordinateSystemsUTM6DegreeK09996ITRF, "UTM Zone 37 Central Meridian 39 (GRS80)", " 8, 33, 7, 39, 0, 0.9996, 500000, 0"},
    /* 1227 */ {kTurkishCoordinateSystemsUTM6DegreeK09996ITRF, "UTM Zone 38 Central Meridian 45 (GRS80)", " 8, 33, 7, 45, 0, 0.9996, 500000, 0"},
    /* 1228 */ {kTurkishCoordinateSystemsGK3DegreeK1WGS84, "GK Central Meridian 27 (WGS84)", " 8, 104, 7, 27, 0, 1, 500000, 0"},
    /* 1229 */ {kTurkishCoordinateSystemsGK3DegreeK1WGS84, "GK Central Meridian 30 (WGS84)", " 8, 104, 7, 30, 0, 1, 500000, 0"},
    /* 1230 */ {kTurkishCoordinateSystemsGK3DegreeK1WGS84, "GK Central Meridian 33 (WGS84)", " 8, 104, 7, 33, 0, 1, 500000, 0"},
    /* 1231 */ {kTurkishCoordinateSystemsGK3DegreeK1WGS84, "GK Central Meridian 36 (WGS84)", " 8, 104, 7, 36, 0, 1, 500000, 0"},
    /* 1232 */ {kTurkishCoordinateSystemsGK3DegreeK1WGS84, "GK Central Meridian 39 (WGS84)", " 8, 104, 7, 39, 0, 1, 500000, 0"},
    /* 1233 */ {kTurkishCoordinateSystemsGK3DegreeK1WGS84, "GK Central Meridian 42 (WGS84)", " 8, 104, 7, 42, 0, 1, 500000, 0"},
    /* 1234 */ {kTurkishCoordinateSystemsGK3DegreeK1WGS84, "GK Central Meridian 45 (WGS84)", " 8, 104, 7, 45, 0, 1, 500000, 0"},
    /* 1235 */ {kTurkishCoordinateSystemsUTM6DegreeK09996WGS84, "UTM Zone 35 Central Meridian 27 (WGS84)\\p32635", " 8, 104, 7, 27, 0, 0.9996, 500000, 0"},
    /* 1236 */ {kTurkishCoordinateSystemsUTM6DegreeK09996WGS84, "UTM Zone 36 Central Meridian 33 (WGS84)\\p32636", " 8, 104, 7, 33, 0, 0.9996, 500000, 0"},
    /* 1237 */ {kTurkishCoordinateSystemsUTM6DegreeK09996WGS84, "UTM Zone 37 Central Meridian 39 (WGS84)\\p32637", " 8, 104, 7, 39, 0, 0.9996, 500000, 0"},
    /* 1238 */ {kTurkishCoordinateSystemsUTM6DegreeK09996WGS84, "UTM Zone 38 Central Meridian 45 (WGS84)\\p32638", " 8, 104, 7, 45, 0, 0.9996, 500000, 0"},
    /* 1239 */ {kTurkishCoordinateSystemsLambert, "Turkish Lambert Conformal (S.Tamo - ED50)", " 3, 28, 7, 36.0, 25.0, 37.5, 40.5, 1003827.11, -1183453.08"},
    /* 1240 */ {kTurkishCoordinateSystemsLambert, "Turkish Lambert Conformal (S.Tamo - WGS84)", " 3, 104, 7, 36.0, 25.0, 37.5, 40.5, 1003827.11, -1183453.08"},
    /* 1241 */ {kTurkishCoordinateSystemsLambert, "Turkish Lambert Conformal Modified(S.Tamo - WGS84)", " 3, 104, 7, 36, 25, 37.5, 40.5, 1003827.11, -1183453.0800000001"},
    /* 1242 */ {kTurkishCoordinateSystemsLambert, "Turkish Lambert Conformal (ED50)", " 3, 28, 7, 36.0, 25.0, 37.5, 40.5, 1000000, 0"},
    /* 1243 */ {kTurkishCoordinateSystemsWithDatumConversionFromED50ToWGS84, "Longitude / Latitude (WGS84)", " 1, 9999, 4, -84.003, -102.315, -129.879, -0.0183, 0.0003, -0.4738, 1.0347, 0"},
    /* 1244 */ {kTurkishCoordinateSystemsWithDatumConversionFromED50ToWGS84, "GK Central Meridian 27 (WGS84)", " 8, 9999, 4, -84.003, -102.315, -129.879, -0.0183, 0.0003, -0.4738, 1.0347, 0, 7, 27, 0, 1, 500000, 0"},
    /* 1245 */ {kTurkishCoordinateSystemsWithDatumConversionFromED50ToWGS84, "GK Central Meridian 30 (WGS84)", " 8, 9999, 4, -84.003, -102.315, -129.879, -0.0183, 0.0003, -0.4738, 1.0347, 0, 7,30, 0, 1, 500000, 0"},
    /* 1246 */ {kTurkishCoordinateSystemsWithDatumConversionFromED50ToWGS84, "GK Central Meridian 33 (WGS84)", " 8, 9999, 4, -84.003, -102.315, -129.879, -0.0183, 0.0003, -0.4738, 1.0347, 0, 7,33, 0, 1, 500000, 0"},
    /* 1247 */ {kTurkishCoordinateSystemsWithDatumConversionFromED50ToWGS84, "GK Central Meridian 36 (WGS84)", " 8, 9999, 4, -84.003, -102.315, -129.879, -0.0183, 0.0003, -0.4738, 1.0347, 0, 7,36, 0, 1, 500000, 0"},
    /* 1248 */ {kTurkishCoordinateSystemsWithDatumConversionFromED50ToWGS84, "GK Central Meridian 39 (WGS84)", " 8, 9999, 4, -84.003, -102.315, -129.879, -0.0183, 0.0003, -0.4738, 1.0347, 0, 7,39, 0, 1, 500000, 0"},
    /* 1249 */ {kTurkishCoordinateSystemsWithDatumConversionFromED50ToWGS84, "GK Central Meridian 42 (WGS84)", " 8, 9999, 4, -84.003, -102.315, -129.879, -0.0183, 0.0003, -0.4738, 1.0347, 0, 7,42, 0, 1, 500000, 0"},
    /* 1250 */ {kTurkishCoordinateSystemsWithDatumConversionFromED50ToWGS84, "GK Central Meridian 45 (WGS84)", " 8, 9999, 4, -84.003, -102.315, -129.879, -0.0183, 0.0003, -0.4738, 1.0347, 0, 7,45, 0, 1, 500000, 0"},
    /* 1251 */ {kTurkishCoordinateSystemsWithDatumConversionFromED50ToWGS84, "UTM Zone 35 Central Meridian 27 (WGS84)", " 8, 9999, 4, -84.003, -102.315, -129.879, -0.0183, 0.0003, -0.4738, 1.0347, 0,7, 27, 0, 0.9996, 500000, 0"},
    /* 1252 */ {kTurkishCoordinateSystemsWithDatumConversionFromED50ToWGS84, "UTM Zone 36 Central Meridian 33 (WGS84)", " 8, 9999, 4, -84.003, -102.315, -129.879, -0.0183, 0.0003, -0.4738, 1.0347, 0,7, 33, 0, 0.9996, 500000, 0"},
    /* 1253 */ {kTurkishCoordinateSystemsWithDatumConversionFromED50ToWGS84, "UTM Zone 37 Central Meridian 39 (WGS84)", " 8, 9999, 4, -84.003, -102.315, -129.879, -0.0183, 0.0003, -0.4738, 1.0347, 0,7, 39, 0, 0.9996, 500000, 0"},
    /* 1254 */ {kTurkishCoordinateSystemsWithDatumConversionFromED50ToWGS84, "UTM Zone 38 Central Meridian 45 (WGS84)", " 8, 9999, 4, -84.003, -102.315, -129.879, -0.0183, 0.0003, -0.4738, 1.0347, 0,7, 45, 0, 0.9996, 500000, 0"},
    /* 1255 */ {kUniversalPolarStereographic, "UPS North Zone\\p32661", " 20, 104, 7, 0, 90, 0.994, 2000000, 2000000"},
    /* 1256 */ {kUniversalPolarStereographic, "UPS South Zone\\p32761", " 20, 104, 7, 0, -90, 0.994, 2000000, 2000000"},
};
// clang-format on

} // namespace

// Passes out the table by reference: the block holds a span over constant data that lives as long
// as the program, so a caller may keep it without copying. Each source of rows has one such
// function, and the position of a row inside the span is all that identifies it, because the rows
// themselves hold no index.
CoordSysCatalogueRowBlock SwedenToPolarCatalogueRows()
{
    // Row 1155 is position 0 and the last of the 102 rows is 1155 + 101 = 1256. The start has to
    // follow directly on the last index of the block before, 1154. To replace a text in place is
    // harmless to the numbering, but to insert, delete or sort rows changes which system an index
    // selects.
    return {1155, kRows};
}
