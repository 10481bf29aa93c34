// Generated from the system's reference data; the rows stand exactly as the system defines
// them (order, names, numbers). Edit with care: every lookup takes the first matching row.

#include "coordsys/ReferenceTables.h"

// Fixed-width rows: every text is NUL-terminated and zero-filled to the end of its array, and
// unused parameter slots are all zero bytes (aggregate initialisation guarantees both).

// name, projection code, parameter count, {is angle, description} per parameter
const std::array<ProjectionTypeAlias, 24> ProjectionTypeAliases = {{
    /*  0 */ {"GEOGRAPHIC", 1, 0, {}},
    /*  1 */ {"ALBERS", 9, 6,
         {
          {1, "1st standard parallel"},
          {1, "2nd standard parallel"},
          {1, "central meridian"},
          {1, "latitude of projection's origin"},
          {0, "false easting (meters)"},
          {0, "false northing (meters)"}
         }},
    /*  2 */ {"AZIMUTHAL", 28, 5,
         {
          {0, "radius of the sphere of reference"},
          {1, "longitude of center of projection"},
          {1, "latitude of center of projection"},
          {0, "false easting (meters)"},
          {0, "false northing (meters)"}
         }},
    /*  3 */ {"CASSINI", 30, 4,
         {
          {1, "longitude of projection center"},
          {1, "latitude of projection center"},
          {0, "false easting (meters)"},
          {0, "false northing (meters)"}
         }},
    /*  4 */ {"ECKERT4", 14, 1,
         {
          {1, "longitude of central meridian"}
         }},
    /*  5 */ {"ECKERTIV", 14, 1,
         {
          {1, "longitude of central meridian"}
         }},
    /*  6 */ {"ECKERT6", 15, 1,
         {
          {1, "longitude of central meridian"}
         }},
    /*  7 */ {"ECKERTVI", 15, 1,
         {
          {1, "longitude of central meridian"}
         }},
    /*  8 */ {"GALL_STEREOGRAPHIC", 17, 1,
         {
          {1, "longitude of central meridian"}
         }},
    /*  9 */ {"GALLS_STEREOGRAPHIC", 17, 1,
         {
          {1, "longitude of central meridian"}
         }},
    /* 10 */ {"LAMBERT_AZIMUTH", 29, 5,
         {
          {0, "radius of the sphere of reference"},
          {1, "longitude of center of projection"},
          {1, "latitude of center of projection"},
          {0, "false easting (meters)"},
          {0, "false northing (meters)"}
         }},
    /* 11 */ {"LAMBERT_AZIMUTHAL", 29, 5,
         {
          {0, "radius of the sphere of reference"},
          {1, "longitude of center of projection"},
          {1, "latitude of center of projection"},
          {0, "false easting (meters)"},
          {0, "false northing (meters)"}
         }},
    /* 12 */ {"LAMBERT", 3, 6,
         {
          {1, "1st standard parallel"},
          {1, "2nd standard parallel"},
          {1, "central meridian"},
          {1, "latitude of origin"},
          {0, "false easting (meters)"},
          {0, "false northing (meters)"}
         }},
    /* 13 */ {"MERCATOR", 26, 4,
         {
          {1, "longitude of central meridian"},
          {1, "latitude of true scale"},
          {0, "false easting (meters)"},
          {0, "false northing (meters)"}
         }},
    /* 14 */ {"MERCATOR", 10, 4,
         {
          {1, "longitude of central meridian"},
          {1, "latitude of true scale"},
          {0, "false easting (meters)"},
          {0, "false northing (meters)"}
         }},
    /* 15 */ {"MILLER", 11, 4,
         {
          {0, "radius of the sphere of reference"},
          {1, "longitude of central meridian"},
          {0, "false easting (meters)"},
          {0, "false northing (meters)"}
         }},
    /* 16 */ {"MOLLWEIDE", 13, 1,
         {
          {1, "longitude of projection center"}
         }},
    /* 17 */ {"NEWZEALAND_GRID", 18, 0, {}},
    /* 18 */ {"NEWZEALAND", 18, 0, {}},
    /* 19 */ {"POLYCONIC", 27, 4,
         {
          {1, "longitude of central meridian"},
          {1, "latitude of projection's origin"},
          {0, "false easting (meters)"},
          {0, "false northing (meters)"}
         }},
    /* 20 */ {"ROBINSON", 12, 3,
         {
          {1, "longitude of central meridian"},
          {0, "false easting (meters)"},
          {0, "false northing (meters)"}
         }},
    /* 21 */ {"SINUSOIDAL", 16, 4,
         {
          {0, "radius of the sphere of reference"},
          {1, "longitude of central meridian"},
          {0, "false easting (meters)"},
          {0, "false northing (meters)"}
         }},
    /* 22 */ {"TRANSVERSE", 8, 5,
         {
          {0, "scale factor at central meridian"},
          {1, "longitude of central meridian"},
          {1, "latitude of origin"},
          {0, "false easting (meters)"},
          {0, "false northing (meters)"}
         }},
    /* 23 */ {"UTM", 8, 0, {}},
}};

// name, datum code (-1: none)
const std::array<DatumNameAlias, 70> DatumNameAliases = {{
    {"ADI", 1},
    {"AGD84", 13},
    {"AGD84", 1006},
    {"AI_BELG72", 110},
    {"AI_D73", 114},
    {"AI_LKS94", 115},
    {"AIN", 3},
    {"AIN_B", 3},
    {"ARF", 5},
    {"BER", 15},
    {"BOO", 16},
    {"BOR", 121},
    {"CAI", 17},
    {"CHU", 23},
    {"COA", 24},
    {"DEI", 124},
    {"EUR", 28},
    {"EUR_A", 28},
    {"EUR_M", 28},
    {"GDA94", 116},
    {"GEO", 31},
    {"HIT", 36},
    {"HTN", 39},
    {"IND_B", 41},
    {"IND_I", 41},
    {"INF", 130},
    {"ING", 131},
    {"INH", 132},
    {"INV", 131},
    {"JGD2000", 152},
    {"KEA", 47},
    {"LUZ", 50},
    {"LUZ_A", 50},
    {"MIN", 57},
    {"NAD27", 62},
    {"NAD27", 63},
    {"NAD27", 64},
    {"NAD27", 65},
    {"NAD27", 66},
    {"NAD27", 67},
    {"NAD27", 68},
    {"NAD27", 69},
    {"NAD27", 70},
    {"NAD27", 71},
    {"NAD27", 72},
    {"NAD27", 73},
    {"NAD83", 74},
    {"NAH", 59},
    {"NAP", 61},
    {"NAR", 74},
    {"NAS", 62},
    {"NOS", 139},
    {"NONE", -1},
    {"OGB", 79},
    {"OHA", 77},
    {"OEG", 76},
    {"PRP", 82},
    {"PRP_M", 82},
    {"PUL", 1001},
    {"QAT", 84},
    {"QUO", 85},
    {"SAM", 118},
    {"SAN", 92},
    {"SAP", 90},
    {"SJT", 146},
    {"SPK", 1001},
    {"TOY", 97},
    {"WGS84", 104},
    {"YAC", 105},
    {"ZAN", 106},
}};

// name, ellipsoid code
const std::array<EllipsoidNameAlias, 45> EllipsoidNameAliases = {{
    {"AIRY", 9},
    {"AUSTRALIAN", 2},
    {"BESSEL", 10},
    {"CLARKE1866", 7},
    {"CLARKE1880", 6},
    {"EVEREST", 11},
    {"EVEREST_SS", 39},
    {"EVEREST1956", 40},
    {"EVEREST1969", 48},
    {"FISCHER1960", 18},
    {"FISCHER1968", 20},
    {"GRS80", 0},
    {"GRS1980", 0},
    {"HAYFORD", 5},
    {"HOUGH", 23},
    {"HELMERT1906", 22},
    {"INT1909", 4},
    {"INT1924", 4},
    {"INT1967", 33},
    {"INTERNATIONAL1909", 4},
    {"INTERNATIONAL1967", 33},
    {"KRASOVSKY", 3},
    {"KRASSOVSKY", 3},
    {"MERCURY1960", 18},
    {"MERCURY1968", 20},
    {"MERCURY60", 18},
    {"MERCURY68", 20},
    {"MODAIRY", 13},
    {"MODEVEREST", 17},
    {"MODFISCHER1960", 19},
    {"MODIFIEDAIRY", 13},
    {"MODIFIEDEVEREST", 17},
    {"MODIFIEDFISCHER1960", 19},
    {"SAMERICAN1969", 24},
    {"SEASIA", 19},
    {"SOUTHAMERICAN1969", 24},
    {"SOUTHEASTASIA", 19},
    {"SPHERE", 12},
    {"WALBECK", 34},
    {"WGS66", 27},
    {"WGS1966", 27},
    {"WGS72", 1},
    {"WGS1972", 1},
    {"WGS84", 28},
    {"WGS1984", 28},
}};
