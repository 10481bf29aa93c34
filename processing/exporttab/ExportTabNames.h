// Names of the export to TAB tables: the value columns made from band names and the tables of an
// export of every field, one per field, named after the output and the field.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ExportTab
{

// The longest column name a TAB table holds.
inline constexpr size_t kMaxColumnName = 31;
// The most characters of a field name that go into a table's file name.
inline constexpr size_t kMaxFieldNameInFile = 64;

// The name of a value column made from a band name: a leading decimal digit becomes '_', every
// character that is neither a letter nor a digit becomes '_', an empty name is "_", and the name
// is cut to kMaxColumnName. While the name equals one of `taken` (without regard to case: the
// table's column names are), '_' is appended, the name cut again as needed to make room. The
// name is added to `taken`.
std::u16string ValueColumnName(const std::u16string& bandName, std::vector<std::u16string>& taken);

// A field name as a part of a file name: letters, digits, '_' and '-' stay, every other character
// ('/', '\\', '.', blanks, control characters, units that are no character) becomes '_', and the
// text is cut to kMaxFieldNameInFile characters. So a field name can never leave the output's
// folder or name a hidden file.
std::u16string SafeFileNamePart(const std::u16string& fieldName);

// The tables of an export of every field: table 0 is the output path with the extension ".TAB";
// table i > 0 has the output's title followed by the safe form of field i's name. A name equal
// (without regard to case) to one listed before gets the decimal field number appended, and the
// list keeps the changed name; an empty name is the field number.
std::vector<std::u16string> FieldTablePaths(const std::u16string& outputPath,
                                            const std::vector<std::u16string>& fieldNames);

// The path with its extension (the last '.' of the file name and what follows) replaced by `ext`.
std::u16string ReplaceExtension(const std::u16string& path, const std::u16string& ext);

// The table lies in the raster's folder and has the raster's file title (titles compared without
// regard to case, folders as folders on disk where both exist); the extensions do not count.
bool SharesRasterTitle(const std::u16string& tablePath, const std::u16string& rasterPath);

} // namespace ExportTab
