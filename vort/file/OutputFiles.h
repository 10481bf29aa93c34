#pragma once

// Outputs are written whole or not at all: a writer creates its files under a temporary name
// beside the final one and moves them onto their final names only when everything was written.
// A kill, a crash or a full disk therefore leaves what was at the final name before (or
// nothing), and a failed run removes its own temporary files, never what the caller had.
// Paths here are native (bytes, see ToNativePath).

#include <cstdint>
#include <functional>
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

// Working names ("…/.kxtmp_" + owner + six random characters) say which run made them: the
// owner part is the system, the process id and the process's start time. Before a run makes one
// in a folder, the folder is tidied: a commit that a killed run left there is completed
// (SettleInterruptedCommit) and the working names of runs that ended (killed or crashed; a
// process of the same id that started at another time is another run) are removed, files and
// folders alike. Working names of runs still going, and of runs this system cannot look up (made
// by another machine on a shared folder, another boot or another container), stay.

// Creates an empty file of its own beside `finalPath`, named ".kxtmp_", the owner part, six
// random characters, "_" and the final file name, and gives its path in `temporary`; false
// (errno set) when none can be made.
bool CreateTemporaryBeside(const std::string& finalPath, std::string& temporary);
// Creates an empty folder of its own beside `finalPath` (".kxtmp_", the owner part and six
// random characters) and gives its path; false (errno set) when none can be made.
bool CreateTemporaryFolderBeside(const std::string& finalPath, std::string& folder);
// The final name of a file that a writer made beside the temporary main file: a file whose name
// starts with the temporary prefix takes the final name without it (".kxtmp_<owner>ab12CD_out.hdr"
// becomes "out.hdr"); other names are returned unchanged.
std::string FinalNameOf(const std::string& file, const std::string& temporaryMain);

// One file of an output: the temporary file a writer finished and the name it is to take.
struct OutputMove
{
    std::string temporary;
    std::string final;
    // A file that moves as it is (a hard link of a renamed raster's file, a copy that keeps its
    // permissions): it keeps its mode instead of taking a new file's.
    bool keepsMode = false;
};

// Asked, while the output's folder is locked, for files of the output being replaced that the new
// one does not write (a header, statistics or a mask of the old raster), given the final names.
using StaleFilesQuery = std::function<std::vector<std::string>(const std::vector<std::string>& finals)>;
// Asked, while the output's folder is locked and before the stale files, whether the set may land
// on its final names as they stand now; false refuses it (nothing lands, errno EEXIST).
using LandingCheck = std::function<bool(const std::vector<std::string>& finals)>;

// Replaces an output of one or several files, all in one folder, as one set. Each temporary file
// is synced and takes the mode a new file would have had (a replaced regular file keeps its
// mode). The folder is locked for the commit, so that a second writer of the same folder waits
// for it. A single file without stale files is renamed into place (one atomic step). A set
// first writes a commit marker (".kxcommit" in the folder) naming every move, every file to
// remove and a roll-back link of every final name that exists; then the links are made, the
// files are moved and the stale files removed (just before the main file, which moves last), the
// links and the marker deleted. A stale name that is the file of a final name (a file system that
// ignores case) is never removed. A kill at any point leaves the old set whole (no marker yet) or a marker
// that the next commit in the folder, or the next open of one of its files, completes
// (SettleInterruptedCommit): the new set, whose files were all finished before the marker. The
// marker records what stood at every name (and at every other spelling of it) when it was
// written; where another program has changed one of them since, the commit is given up instead:
// its temporary files and links go and nothing at the names is touched.
// A step that fails in the process rolls the set back to the old one from the links. A move onto
// a name where nothing stood when the folder was locked never replaces what another program put
// there since: that step fails (EEXIST) and the set rolls back. Stale
// files are those `stale` names plus GDAL's side files of every final name (SideFilesOf) that
// the set does not write. False (errno set) when the set was not committed: the old set stands
// and the caller removes its temporary files.
bool CommitOutputSet(const std::vector<OutputMove>& moves, const StaleFilesQuery& stale = {},
                     const LandingCheck& admit = {});

// CommitOutputSet of a set that moves here from another folder (a raster renamed into this one):
// `removed`, files of that one folder (the main file last), go in the same commit, right after
// the set stands. Both folders are locked, always in the same order (by device and inode), and
// settled. The other folder gets a pointer marker first (its ".kxcommit", naming this folder
// and the commit's id), then this folder's marker names the moves, the stale files and the
// removals there: a kill before this marker stands leaves the old files whole (the pointer is
// dropped by the next run in either folder), one after it is completed by the next run in
// either folder, pointer and all, so that the set stands under one name only. Removed files
// already gone are no failure; where `removed` is in this folder after all (another path of it),
// its files are stale files of the set. False (errno set) as CommitOutputSet, with nothing
// changed in either folder.
bool CommitOutputSetMovingFrom(const std::vector<OutputMove>& moves, const std::vector<std::string>& removed,
                               const StaleFilesQuery& stale = {}, const LandingCheck& admit = {});

// Moves finished temporary files onto their final names as one set (CommitOutputSet). `files` are
// temporary paths beside `temporaryMain`, whose final names are FinalNameOf theirs; the main file
// goes last.
bool CommitTemporaryFiles(const std::vector<std::string>& files, const std::string& temporaryMain,
                          const StaleFilesQuery& stale = {}, const LandingCheck& admit = {});

// Whether an output that its writer commits itself (a text grid, a table) may take its final
// names as they stand, asked under the folder's lock: `finals` are its files (the main file last),
// `replaced` the files of the output it replaces. 0, or the code that refuses it (20124 for a
// file another dataset of the folder lists or that is no file of the replaced output) with `why`
// said; `listed` gets the files among `replaced` that another dataset lists, which stay. The host
// library that lands rasters registers its check (the same one its raster outputs land through);
// without one, nothing is refused here.
using OutputAdmission = int (*)(const std::vector<std::string>& finals,
                                const std::vector<std::string>& replaced, std::vector<std::string>& listed,
                                std::string& why);
void SetOutputAdmission(OutputAdmission admission);

// CommitOutputSet of an output committed by its own writer, admitted under the folder's lock by
// the registered OutputAdmission: the replaced output's files are the final names that stand and
// the `stale` files, and a stale file another dataset lists stays. 0 once the set stands, the
// admission's code when it refused the set (`why` said), -1 when the commit failed (errno set);
// either way nothing at the final names was touched.
int CommitAdmittedOutputSet(const std::vector<OutputMove>& moves, const StaleFilesQuery& stale,
                            std::string& why);

// Removes files of one folder as one set, the last of `files` (a raster's main file) last: the
// removals are named in a commit marker first (with roll-back links), so that a kill at any step
// leaves either every file or, once the next run in the folder has settled it, none. `admit` is
// asked under the folder's lock before anything goes (false: nothing goes, errno ECANCELED). A
// removal that fails in the process puts every file back; false (errno set) then, with every
// file where it was. Files already gone are no failure.
using RemovalCheck = std::function<bool()>;
bool RemoveFileSet(const std::vector<std::string>& files, const RemovalCheck& admit = {});

// Completes a commit that a killed process left in the folder of `path`, if there is one, or gives
// it up where a name of its set no longer holds what it held when the commit began (nor what the
// commit moved there). A pointer of a set that moved out of the folder leads to the other
// folder's marker, which is settled with both folders locked. Readers call it before opening a file that a
// writer may have been replacing; it costs one stat when there is nothing to do. Once a marker is settled,
// the working names of runs that ended go too (the killed run's own working folder among them). False when a
// marker is there and could not be completed.
bool SettleInterruptedCommit(const std::string& path);

// GDAL's side files of a file: its auxiliary metadata, mask and overview files, which GDAL would
// take for those of a new file of that name.
std::vector<std::string> SideFilesOf(const std::string& path);

namespace Testing
{
// The owner part of the working names of the process `pid` started at `startTicks` (clock ticks
// since boot) on this system, and this process's own.
std::string OwnerPartFor(int pid, uint64_t startTicks);
std::string OwnOwnerPart();

// Called after every step of a set's commit (1, 2, ...; 0 is never passed); answering false fails
// that step. A test stops the process there to leave what a kill would leave. Null disarms.
using CommitStepHook = bool (*)(int step);
void SetCommitStepHook(CommitStepHook hook);
} // namespace Testing

// Removes files by unlink, ignoring those already gone.
void RemoveFilesQuietly(const std::vector<std::string>& files);

} // namespace VORT::File
