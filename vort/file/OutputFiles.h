#pragma once

// Outputs are written whole or not at all: a writer creates its files under a temporary name
// beside the final one and moves them onto their final names only when everything was written.
// A kill, a crash or a full disk therefore leaves what was at the final name before (or
// nothing), and a failed run removes its own temporary files, never what the caller had.
// Paths here are native (bytes, see ToNativePath).

#include <string>
#include <vector>

namespace VORT::File
{

// What stands at a path an output is to be written to.
enum class OutputTarget
{
    Missing,     // nothing: the output is new
    Replaceable, // a regular file, or a symbolic link (the link is replaced, its target never touched)
    Refused,     // a folder, a device, a FIFO, a socket, a link to a folder, a file of /proc or
                 // /sys, or an entry that cannot be examined
};
OutputTarget ExamineOutputTarget(const std::string& path);

// Creates an empty file of its own beside `finalPath`, named ".kxtmp_XXXXXX_" and the final
// file name, and gives its path in `temporary`; false (errno set) when none can be made.
bool CreateTemporaryBeside(const std::string& finalPath, std::string& temporary);
// The final name of a file that a writer made beside the temporary main file: a file whose name
// starts with the temporary prefix takes the final name without it ("…/.kxtmp_ab12CD_out.hdr"
// becomes "…/out.hdr"); other names are returned unchanged.
std::string FinalNameOf(const std::string& file, const std::string& temporaryMain);

// Moves finished temporary files onto their final names: the data of each are synced first, a
// new file takes the mode a new file would have had (a replaced regular file keeps its mode), and
// each rename replaces what is at the final name (a link is replaced, never written through).
// `files` are temporary paths; the main file goes last, so that it appears only when its
// companions are in place. False (errno set) when a step fails: nothing is removed then, the
// caller removes its temporary files.
bool CommitTemporaryFiles(const std::vector<std::string>& files, const std::string& temporaryMain);

// Removes files by unlink, ignoring those already gone.
void RemoveFilesQuietly(const std::vector<std::string>& files);

} // namespace VORT::File
