// Rows stored differently from their listing: the listed text contradicts the EPSG definition of
// the row's own code (or names another code). Listed and stored texts, as the generator applied them.

#pragma once

#include <cstddef>
#include <vector>

struct Correction
{
    std::size_t index;
    bool name; // the display name is corrected, else the parameter text
    const char* listed;
    const char* stored;
};

inline const std::vector<Correction> kCorrections = {
    // EPSG 4217 is not CH1903; the geographic CH1903 system is 4149
    {24, true, "Longitude / Latitude (CH 1903)\\p4217", "Longitude / Latitude (CH 1903)\\p4149"},
    // EPSG 3034 has its second standard parallel at 65
    {293, false, " 3, 115, 7, 10, 52, 35, 45, 4000000, 2800000", " 3, 115, 7, 10, 52, 35, 65, 4000000, 2800000"},
    // EPSG 22191 has origin latitude -90 and scale factor 1
    {400, false, " 8, 17, 7, -72, 0, -90, 1500000, 0", " 8, 17, 7, -72, -90, 1, 1500000, 0"},
    // EPSG 22192 has origin latitude -90 and scale factor 1
    {401, false, " 8, 17, 7, -69, 0, -90, 2500000, 0", " 8, 17, 7, -69, -90, 1, 2500000, 0"},
    // EPSG 22193 has origin latitude -90 and scale factor 1
    {402, false, " 8, 17, 7, -66, 0, -90, 3500000, 0", " 8, 17, 7, -66, -90, 1, 3500000, 0"},
    // EPSG 22194 has origin latitude -90 and scale factor 1
    {403, false, " 8, 17, 7, -63, 0, -90, 4500000, 0", " 8, 17, 7, -63, -90, 1, 4500000, 0"},
    // EPSG 22195 has origin latitude -90 and scale factor 1
    {404, false, " 8, 17, 7, -60, 0, -90, 5500000, 0", " 8, 17, 7, -60, -90, 1, 5500000, 0"},
    // EPSG 22196 has origin latitude -90 and scale factor 1
    {405, false, " 8, 17, 7, -57, 0, -90, 6500000, 0", " 8, 17, 7, -57, -90, 1, 6500000, 0"},
    // EPSG 22197 has origin latitude -90 and scale factor 1
    {406, false, " 8, 17, 7, -54, 0, -90, 7500000, 0", " 8, 17, 7, -54, -90, 1, 7500000, 0"},
    // EPSG 3447 is the plain Lambert conformal conic, without the Belgian 1972 modification
    {435, false, " 19, 115, 7, 4.359216, 50.797815, 49.833333, 51.1666666667, 150328, 166262", " 3, 115, 7, 4.359216, 50.797815, 49.833333, 51.1666666667, 150328, 166262"},
    // EPSG 26191 gives scale 0.999625769 at origin latitude 33.3; the standard parallels with that scale
    {974, false, " 3, 55, 7, -5.4, 33.3, 31.72786641202, 34.8717272112, 500000, 300000", " 3, 55, 7, -5.4, 33.3, 31.7239256473, 34.8664576559, 500000, 300000"},
    // EPSG 26192 gives scale 0.999615596 at origin latitude 29.7; the standard parallels with that scale
    {975, false, " 3, 55, 7, -5.4, 29.7, 28.1063294800, 31.2932791054, 500000, 300000", " 3, 55, 7, -5.4, 29.7, 28.1029129073, 31.2884935265, 500000, 300000"},
    // EPSG 26194 gives scale 0.999616304 at origin latitude 26.1; the standard parallels with that scale
    {976, false, " 3, 55, 7, -5.4, 26.1, 24.5075340813, 27.6921073632, 1200000, 400000", " 3, 55, 7, -5.4, 26.1, 24.5047002492, 27.6879197978, 1200000, 400000"},
    // EPSG 26195 gives scale 0.999616437 at origin latitude 22.5; the standard parallels with that scale
    {977, false, " 3, 55, 7, -5.4, 22.5, 20.9075742561, 24.0921050540, 1500000, 400000", " 3, 55, 7, -5.4, 22.5, 20.9052827837, 24.0884697555, 1500000, 400000"},
    // EPSG 28992 is the oblique (double) stereographic projection
    {984, false, " 20, 109, 7, 5.387638889, 52.156160556, 0.9999079, 155000, 463000", " 31, 109, 7, 5.387638889, 52.156160556, 0.9999079, 155000, 463000"},
    // the bounded form of row 984 (EPSG 28992), the oblique (double) stereographic projection
    {985, false, " 2020, 109, 7, 5.387638889, 52.156160556, 0.9999079, 155000, 463000, -100000, 200000, 400000, 700000", " 2031, 109, 7, 5.387638889, 52.156160556, 0.9999079, 155000, 463000, -100000, 200000, 400000, 700000"},
    // EPSG 2964 is in US survey feet
    {1049, false, " 9, 63, 7, -154, 50, 55, 65, 0, 0", " 9, 63, 8, -154, 50, 55, 65, 0, 0"},
    // EPSG 3328 is the oblique (double) stereographic projection with scale factor 0.999714
    {1078, false, " 20, 1001, 7, 19.16666666, 52.16666666, 0.9997142857, 500000, 500000", " 31, 1001, 7, 19.16666666, 52.16666666, 0.999714, 500000, 500000"},
    // EPSG 26782 has its second standard parallel at 30 degrees 42 minutes
    {1745, false, " 3, 62, 8, -91.3333333333, 28.6666666667, 29.3, 30.67, 2000000, 0", " 3, 62, 8, -91.3333333333, 28.6666666667, 29.3, 30.7, 2000000, 0"},
    // EPSG 26787 has its false easting at 200000 US survey feet
    {1751, false, " 3, 62, 8, -70.5, 41, 41.2833333333, 41.4833333333, 800000, 0", " 3, 62, 8, -70.5, 41, 41.2833333333, 41.4833333333, 200000, 0"},
    // EPSG 32059 (now 3991) has its origin latitude at 17 degrees 50 minutes
    {1791, false, " 3, 62, 8, -66.4333333333, 18.4333333333, 18.0333333333, 18.4333333333, 500000, 0", " 3, 62, 8, -66.4333333333, 17.8333333333, 18.0333333333, 18.4333333333, 500000, 0"},
    // EPSG 32060 (now 3992) has its origin latitude at 17 degrees 50 minutes
    {1792, false, " 3, 62, 8, -66.4333333333, 18.4333333333, 18.0333333333, 18.4333333333, 500000, 100000", " 3, 62, 8, -66.4333333333, 17.8333333333, 18.0333333333, 18.4333333333, 500000, 100000"},
};
