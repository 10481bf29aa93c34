#!/usr/bin/python3
"""Writes coordsys/WktKnownSystems.cpp: the WKT version 1 text of every known EPSG code, as
PROJ's database defines it (read through GDAL), in the one fixed form the conversion compares:
no AUTHORITY, TOWGS84, AXIS or EXTENSION nodes, no blanks outside quotes, datum names with '_'
for blanks. Run from the repository root with Debian's python3 (python3-gdal):

    /usr/bin/python3 scripts/make_wkt_known_systems.py > coordsys/WktKnownSystems.cpp
"""
import re
import sys

from osgeo import osr

CODES = """
300, 2100, 2200, 2219-2220, 2290, 2294-2295, 2391-2394, 2400, 2550, 2600, 2736-2737, 3036-3037,
3148-3149, 3176, 3200, 4001-4022, 4024-4036, 4120-4132, 4200-4289, 4291-4319, 4322, 4324, 4326,
4801-4816, 4901-4903, 4327, 20004-20032, 20064-20092, 20137-20138, 20248-20258, 20348-20358,
20437-20439, 20499, 20538-20539, 20790, 20822-20824, 20934-20936, 21035-21037, 21095-21097,
21100, 21148-21150, 21413-21423, 21473-21483, 21500, 21790-21791, 21817-21818, 21891-21894,
22032-22033, 22091-22092, 22191-22197, 22234-22236, 22275, 22277, 22279, 22281, 22283, 22285,
22287, 22289, 22291, 22293, 22300, 22332, 22391-22392, 22523-22524, 22832, 22992-22994,
23028-23038, 23090, 23095, 23239-23240, 23433, 23700, 23846-23853, 23886-23894, 23946-23948,
24047-24048, 24100, 24200, 24370-24374, 24382, 24500, 24547-24548, 24571, 24600, 24720-24721,
24818-24821, 24877-24880, 24891-24893, 25000, 25231, 25391-25395, 25700, 25828-25838, 25932,
26191-26193, 26237, 26331-26332, 26391-26393, 26432, 26591-26592, 26632, 26692, 26703-26722,
26729-26787, 26791-26798, 26801-26803, 26811-26813, 26903-26923, 26929-26946, 26948-26998,
27038-27040, 27120, 27200, 27291-27292, 27429, 27500, 27581-27584, 27591-27594, 27700, 28232,
28348-28358, 28402-28432, 28462-28492, 28600, 28991-28992, 29118-29122, 29177-29185,
29220-29221, 29333, 29371, 29373, 29375, 29377, 29379, 29381, 29383, 29385, 29635-29636, 29700,
29738-29739, 29849-29850, 29871-29873, 29900, 30200, 30339-30340, 30491-30492, 30591-30592,
30729-30732, 30800, 31028, 31121, 31291-31293, 31300, 31491-31495, 31600, 31700, 31838-31839,
31900, 32001-32003, 32005-32031, 32033-32060, 32074-32077, 32080-32097, 32100, 32104,
32107-32130, 32133-32158, 32161, 32180-32197, 32201-32260, 32301-32360, 32401-32460,
32501-32560, 32601-32661, 32701-32761, 32766, 32766"""

# Texts PROJ's database does not give: the system's own generic longitude/latitude, and a code
# that the EPSG dataset has since withdrawn.
FIXED = {
    300: 'PROJCS["Madrid 1870 (Madrid) / Spain",GEOGCS["Madrid 1870 (Madrid)",DATUM["Madrid_1870",'
         'SPHEROID["Struve 1860",6378298.3,294.73]],PRIMEM["Madrid",-3.68793888888889],'
         'UNIT["degree",0.0174532925199433]],PROJECTION["Lambert_Conformal_Conic_1SP"],'
         'PARAMETER["latitude_of_origin",40],PARAMETER["central_meridian",0],'
         'PARAMETER["scale_factor",0.9988085293],PARAMETER["false_easting",600000],'
         'PARAMETER["false_northing",600000],UNIT["metre",1]]',
    4327: 'GEOGCS["Tessary Generic Lat/Long",DATUM["D_WGS84",SPHEROID["World Geodetic System of 1984, '
          'GEM 10C",6378137,298.257223563]],PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433]]',
}


def codes():
    for part in CODES.replace("\n", " ").split(","):
        part = part.strip()
        if not part:
            continue
        if "-" in part:
            first, last = map(int, part.split("-"))
            yield from range(first, last + 1)
        else:
            yield int(part)


def strip_blanks(text):
    out, quoted = [], False
    for ch in text:
        if ch == '"':
            quoted = not quoted
        if quoted or not ch.isspace():
            out.append(ch)
    return "".join(out)


def wkt_of(code):
    if code in FIXED:
        return FIXED[code]
    osr.UseExceptions()
    srs = osr.SpatialReference()
    try:
        srs.ImportFromEPSG(code)
        if not (srs.IsProjected() or srs.IsGeographic()) or srs.IsCompound():
            return None
        text = srs.ExportToWkt(["FORMAT=WKT1_GDAL", "MULTILINE=NO"])
    except RuntimeError:
        return None
    if not text:
        return None
    for node in ("AUTHORITY", "AXIS", "TOWGS84", "EXTENSION"):
        text = re.sub(r',%s\[[^\[\]]*\]' % node, "", text)
    text = strip_blanks(text)
    # Names take no part in the comparison; the reader's name fields hold 79 characters.
    text = text.replace(' (deprecated)"', '"')
    if any(len(name) >= 80 for name in re.findall(r'"([^"]*)"', text)):
        return None
    # Datum names carry '_' for blanks.
    text = re.sub(r'DATUM\["([^"]*)"', lambda m: 'DATUM["%s"' % m.group(1).replace(" ", "_"), text)
    if not (text.startswith("PROJCS[") or text.startswith("GEOGCS[")):
        return None
    return text


def c_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def main():
    rows, missing = [], []
    for code in codes():
        text = wkt_of(code)
        if text is None:
            missing.append(code)
            continue
        rows.append((text, code))
    out = sys.stdout
    out.write("// Generated by scripts/make_wkt_known_systems.py from PROJ's EPSG database; do not edit.\n")
    out.write("// The WKT version 1 text of each known EPSG code, in the fixed form the WKT conversion\n")
    out.write("// compares, in table order.\n")
    if missing:
        out.write("// Codes PROJ's database does not define as a geographic or projected system, left out:\n")
        out.write("// %s\n" % ", ".join(map(str, missing)))
    out.write('#include "coordsys/WktConversionTables.h"\n\n')
    out.write("namespace\n{\nconstexpr WktKnownSystem kRows[] = {\n")
    for text, code in rows:
        out.write("    {%s, %d},\n" % (c_string(text), code))
    out.write("    {nullptr, 0},\n};\n} // namespace\n\n")
    out.write("std::span<const WktKnownSystem> WktKnownSystems()\n{\n")
    out.write("    return std::span<const WktKnownSystem>(kRows, std::size(kRows) - 1);\n}\n")
    print("%d rows, %d codes left out" % (len(rows), len(missing)), file=sys.stderr)


if __name__ == "__main__":
    main()
