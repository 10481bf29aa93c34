#!/usr/bin/env bash
# The main job: set up, build for speed, run the command-line host on the bundled sample.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/setup.sh"
bash "$here/scripts/build.sh" "$here/build-release" -DCMAKE_BUILD_TYPE=Release -DKX_BUILD_TESTS=OFF
"$here/build-release/bin/kxraster" --help
