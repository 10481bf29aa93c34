// GDAL's local files, written so that a file whose write failed takes no further write.
//
// On a full disk the C library's buffer of a file GDAL writes cannot be flushed; the seek that
// flushes it then fails, and libtiff takes the -1 it gets for the end of the file as the place of
// a new directory: (-1 + 1) rounded to an even offset is 0, so the directory is written over the
// file's header, into room the file already holds (where the write succeeds). The close of such
// a GeoTIFF walks the chain of directories to rewrite one of them and stops only where a read
// fails or the directory is found; the chain now runs from offset 0 back to offset 0, all of it
// in the C library's buffer, and the walk never ends. With every operation on a written file
// failing from its first failure on, nothing lands in the file after a failed write and the walk
// stops at its first seek: the close reports the failure at once.
#pragma once

namespace Tarno
{

// Puts the layer in front of GDAL's handler of local files, once per process (later calls do
// nothing). Files opened for reading only are GDAL's own handles, untouched.
void InstallFailFastLocalFiles();

} // namespace Tarno
