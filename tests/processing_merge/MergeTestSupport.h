// The numpy reference of the merge tests (merge_reference.py), and whether it can run here.
#pragma once

#include <cstdlib>
#include <string>

namespace mergetest
{

inline const std::string kReference =
    std::string(KX_SOURCE_DIR) + "/tests/processing_merge/merge_reference.py";

// The reference needs /usr/bin/python3 with numpy and GDAL's bindings.
inline bool HavePythonGdal()
{
    return std::system("/usr/bin/python3 -c 'import numpy, osgeo.gdal' >/dev/null 2>&1") == 0;
}

} // namespace mergetest
