// Members of ZIP archives, which GDAL reads through its archive reader: rasters and tables inside
// an archive are inputs like any other, read-only.
#pragma once

#include <string>

#include "vort/file/FilePath.h"
#include "vort/system/StringUtils.h"

namespace KXHost
{

// The path GDAL reads a member of a ZIP archive by, for a path that runs through one the way the
// system's file streams address members (".../maps.zip/sub/a.tif" gives
// "/vsizip/.../maps.zip/sub/a.tif"); empty for any other path, a path through the other archive
// kind such paths name (GDAL has no reader for it) among them.
inline std::string GdalZipMemberPath(const char16_t* path)
{
    const VORT::File::CFilePath parsed(path ? path : u"", false);
    if (!parsed.IsInArchive() || parsed.memberPath.empty() ||
        VORT::StringUtils::ToLowerCopy(parsed.ext) != u".zip")
        return {};
    return "/vsizip/" + VORT::File::ToNativePath(parsed.fullPath) + "/" +
           VORT::File::ToNativePath(parsed.memberPath);
}

} // namespace KXHost
