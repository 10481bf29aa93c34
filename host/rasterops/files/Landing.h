#pragma once

// How every output lands: the files its writer wrote under its temporary name move onto their
// final names as one set, and nothing of another dataset is ever replaced, removed or made to
// read otherwise.
//
// - The output's files are the files its writer actually wrote (the temporary main file and what
//   appeared beside it under its temporary prefix), never a prediction of them.
// - A file lands where nothing stands, or replaces a file of the raster being replaced at that
//   exact path (its main file, the files GDAL and its format give it, GDAL's side files of its
//   name) that no other dataset in the folder lists; the main file also where another dataset
//   lists it, when GDAL opens a raster there (a GeoTIFF a virtual raster reads), but not a file
//   of another raster's set that opens as none (a header named as the output). A name held by a file of an
//   open input refuses the output with 20128, a name held by any other file with 20124, before anything
//   lands.
// - Of the replaced raster's files, those the new output does not write go with it, except those
//   another dataset in the folder lists.
// - A file of the folder that GDAL reads as part of the output where it lands (FilesReadWithIt: an
//   earlier raster's ".aux" overviews, ".OVR", ".stx" or ".clr") is the output's own or goes: it is
//   removed with the replaced raster's files where no other dataset lists it, else the output is
//   refused with 20124. So do the side files of a GDAL side file that goes (a ".msk"'s ".msk.ovr").
// - Where the folder holds files of the output's stem that stay beside it, the output is read
//   where it lands (ReadsAlikeWhereItLands) before it does; one that would read otherwise there is
//   refused with 20124.

#include <string>
#include <vector>

#include "host/rasterops/IRasterOps.h"
#include "vort/file/OutputFiles.h"

namespace KXHost::Files
{

// Whether GDAL reads the output the same where it lands as from its own files alone: `moves`
// are its files (temporary and final names, main file last), `leaving` the files of the folder
// that go when it lands. Only where the folder keeps a file of the output's stem beside it are
// both readings made, in a private folder beside the output that links the output's files under
// their final names and then the files that stay: grid, georeferencing, coordinate system, each
// band's nodata value and the cells and mask of its first block. 0 when they agree (or nothing
// could change the reading), else 20124 with `why` said.
int ReadsAlikeWhereItLands(const std::vector<VORT::File::OutputMove>& moves,
                           const std::vector<std::string>& leaving, std::string& why);

// Whether an output its writer commits itself (a text grid, a table: VORT::File::
// CommitAdmittedOutputSet) may take `finals` (main file last), `replaced` being the files of the
// output it replaces: the same rule as LandOutput's, asked of the same datasets. 0, or 20124 with
// `why` said; `listed` gets the files among them another dataset lists, which stay.
int AdmitOutputFiles(const std::vector<std::string>& finals, const std::vector<std::string>& replaced,
                     std::vector<std::string>& listed, std::string& why);

// The files of the output's folder that GDAL reads as part of the output where it lands, as GDAL
// lists them for it (overviews, masks, statistics, palettes of an earlier raster of its name):
// `moves` and `leaving` as for ReadsAlikeWhereItLands; their paths are added to `read`. 0, or the host's
// CommitFailed when the private folder could not be made.
int FilesReadWithIt(const std::vector<VORT::File::OutputMove>& moves, const std::vector<std::string>& leaving,
                    std::vector<std::string>& read);

// Lands an output written under `temporaryMain`: `files` are every file its writer made under the
// temporary prefix (the main file among them or not), `inputFiles` the files of the rasters open
// as inputs. 0 once it stands at its final names; else the code (20124, 20128 or the host's
// CommitFailed), `why` saying what refused it, and nothing at the final names touched. The
// temporary files are the caller's to remove on failure.
int LandOutput(const std::vector<std::string>& files, const std::string& temporaryMain,
               const std::vector<std::string>& inputFiles, std::string& why);

} // namespace KXHost::Files

// AdmitOutputFiles, exported by the host library for the processing library's writers.
extern "C" KX_RASTEROPS_EXPORT int KXHostAdmitOutputFiles(const std::vector<std::string>& finals,
                                                          const std::vector<std::string>& replaced,
                                                          std::vector<std::string>& listed, std::string& why);
