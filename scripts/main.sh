#!/usr/bin/env bash
# The main job: set up, build for speed, make the bundled sample DEM and run the command-line
# host's clip and resample on it.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/setup.sh"
bash "$here/scripts/build.sh" "$here/build-release" -DCMAKE_BUILD_TYPE=Release -DKX_BUILD_TESTS=OFF
tool="$here/build-release/bin/kxraster"
sample="$here/build-release/sample"
mkdir -p "$sample"
/usr/bin/python3 "$here/scripts/make_sample_dem.py" "$sample/dem.tif"
rm -f "$sample/dem_clip.tif" "$sample/dem_resample_60m.tif"
"$tool" --help
# The DEM covers x 500000..512000, y 5191000..5200000 (UTM 33N, 30 m cells): clip its centre.
"$tool" clip "$sample/dem.tif" "$sample/dem_clip.tif" GTiff 503000 5193000 509000 5198000
"$tool" resample "$sample/dem.tif" "$sample/dem_resample_60m.tif" GTiff 60 60 bilinear
echo "sample DEM:      $sample/dem.tif"
echo "clip output:     $sample/dem_clip.tif"
echo "resample output: $sample/dem_resample_60m.tif"
