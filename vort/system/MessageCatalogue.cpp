/*
 * Holds the texts and names of message codes, grouped by language, in one table and looks entries
 * up by language and code. BuildCatalogue fills the table, GetMessageCatalogue owns it as a
 * function-local static, and FindCatalogueEntry walks it and returns a pointer into it. Nothing
 * here changes the table after it is built and callers get const access, so lookups need no lock.
 * The texts are stored as patterns, and no insert is filled in here.
 */
#include "vort/system/MessageCatalogue.h"

namespace VORT::System
{
namespace
{
// Returns the whole table by value; its one call is the initialiser of the static in
// GetMessageCatalogue. Another language needs only one more push_back block here, because
// FindCatalogueEntry compares the language number stored in each block. The order of blocks and
// rows decides a lookup's result only for duplicates, where the earlier row is found.
std::vector<MessageCatalogueLanguage> BuildCatalogue()
{
    std::vector<MessageCatalogueLanguage> catalogue;
    // English texts, the fuller block. Codes 0 to 9 are general results, 10 to 30 file errors, 31
    // to 39 process states, 40 to 54 expression, file-reading and statistics messages, 55 to 75
    // XCFS errors, and 76 to 129 messages about fields, bands, tiles and other raster properties.
    // A row's position is not its code: 95 has no row, so code 96 stands at index 95 and code 129
    // at index 128. Numbered inserts carry a printf format between exclamation marks, so
    // "%1!%u!,%2!%u!" takes two unsigned numbers.
    catalogue.push_back({9, 3, {
        {u"The operation succeeded.", "VORT_SUCCESS", 0},
        {u"The operation reported no error.", "VORT_NO_ERROR", 1},
        {u"The operation did not report a result.", "VORT_NO_RESULT", 2},
        {u"The operation reported an unknown result.", "VORT_UNKNOWN_RESULT", 3},
        {u"The operation failed.", "VORT_FALIURE", 4},
        {u"", "VORT_NO_STATUS", 5},
        {u"An invalid argument was supplied.", "VORT_INVALID_ARG", 6},
        {u"An invalid (null) argument was supplied.", "VORT_NULL_ARG", 7},
        {u"An unexpected failure occurred.", "VORT_EXCEPTION", 8},
        {u"An unexpected failure occurred: \"%1!%s!\".", "VORT_EXCEPTION_MSG", 9},
        {u"An error occurred accessing the file: %1!%s!.", "VORT_FILEERROR_GENERAL", 10},
        {u"An error occurred reading the file: %1!%s!.", "VORT_FILEERROR_READ", 11},
        {u"An error occurred writing the file: %1!%s!.", "VORT_FILEERROR_WRITE", 12},
        {u"The file does not exist: %1!%s!.", "VORT_FILEERROR_NOTFOUND", 13},
        {u"The file name contains invalid characters or the drive or one or more component directories do not exist: %1!%s!.", "VORT_FILEERROR_BADPATH", 14},
        {u"There are too many open files in this system. Try closing some programs or rebooting the system.", "VORT_FILEERROR_TOOMANYOPEN", 15},
        {u"This is the root directory. You cannot use it as a file: %1!%s!.", "VORT_FILEERROR_ACCESSROOTDIR", 16},
        {u"This is a directory. You cannot use it as a file: %1!%s!.", "VORT_FILEERROR_ACCESSDIR", 17},
        {u"This is a special system file. You cannot access it: %1!%s!.", "VORT_FILEERROR_ACCESSSYSTEM", 18},
        {u"You cannot write to a read-only file: %1!%s!.", "VORT_FILEERROR_ACCESSRO", 19},
        {u"An invalid file handle was used.", "VORT_FILEERROR_INVALIDFILE", 20},
        {u"An attempt was made to remove the current directory.", "VORT_FILEERROR_REMOVECURDIR", 21},
        {u"The file could not be created because the directory is full: %1!%s!.", "VORT_FILEERROR_DIRFULL", 22},
        {u"A software error occurred: seek to bad file position.", "VORT_FILEERROR_BADSEEK", 23},
        {u"There was a hardware error. There may be a problem with your computer or disk drive.", "VORT_FILEERROR_HARDIO", 24},
        {u"There was a problem accessing the drive. Please ensure that the medium is present.", "VORT_FILEERROR_HARDIO_REMOVE", 25},
        {u"There was a problem accessing the file. There may be a problem with your network.", "VORT_FILEERROR_HARDIO_REMOTE", 26},
        {u"A file sharing violation occurred: %1!%s!.", "VORT_FILEERROR_SHARING", 27},
        {u"A file lock violation occurred: %1!%s!.", "VORT_FILEERROR_LOCK", 28},
        {u"The file could not be written as the disk is full.", "VORT_FILEERROR_DISKFULL", 29},
        {u"An attempt was made to access past the end of the file: %1!%s!.", "VORT_FILEERROR_EOF", 30},
        {u"Process complete.", "VORT_PROCESS_COMPLETE", 31},
        {u"Process terminated.", "VORT_PROCESS_TERMINATED", 32},
        {u"Process failed.", "VORT_PROCESS_FAILED", 33},
        {u"Process execution paused.", "VORT_PROCESS_PAUSED", 34},
        {u"Process execution resumed.", "VORT_PROCESS_RESUMED", 35},
        {u"Process execution stopped.", "VORT_PROCESS_STOPPED", 36},
        {u"Process execution restarted.", "VORT_PROCESS_STARTED", 37},
        {u"Process waiting to resume.", "VORT_PROCESS_WAITING", 38},
        {u"Process execution canceled.", "VORT_PROCESS_CANCELED", 39},
        {u"Invalid expression.", "KXR_INVALID_EXPRESSION", 40},
        {u"Invalid expression: Invalid use of square brackets.", "KXR_INVALID_EXPRESSION_SQUARE_BRACKETS", 41},
        {u"Invalid expression: The statistics functions cannot be applied to multiple bands.", "KXR_INVALID_EXPRESSION_STATS_SINGLE_BAND_ONLY", 42},
        {u"Reading file: %s.", "KXR_INTERP_READING", 43},
        {u"Failed to find file %1!%s! in ZIP file: %2!%s!.", "KXR_INTERP_ZIP_FIND_FAIL", 44},
        {u"Failed to read file: %1!%s!.", "KXR_INTERP_FILE_FAIL", 45},
        {u"Compute histogram.", "KXR_COMPUTE_STATS1", 46},
        {u"Compute basic univariate statistics.", "KXR_COMPUTE_STATS2", 47},
        {u"Compute skewness statistics.", "KXR_COMPUTE_STATS3", 48},
        {u"Compute basic bivariate statistics.", "KXR_COMPUTE_STATS4", 49},
        {u"Compute correlation statistics.", "KXR_COMPUTE_STATS5", 50},
        {u"Compute rank statistics.", "KXR_COMPUTE_STATS6", 51},
        {u"Compute expectation statistics.", "KXR_COMPUTE_STATS7", 52},
        {u"Compute basic multivariate statistics.", "KXR_COMPUTE_STATS8", 53},
        {u"Compute first order surface fit.", "KXR_COMPUTE_STATS9", 54},
        {u"XCFS error: XCFS is not modifiable.", "XCFS_NOTOPEN_MOD", 55},
        {u"XCFS error: Unable to re-open stream (supplied flags are incompatible).", "XCFS_FLGS_INCOMPATIBLE", 56},
        {u"XCFS error: Stream is not modifiable.", "XCFS_MOD_NOTALLOWED", 57},
        {u"XCFS error: Stream is open for exclusive access.", "XCFS_EX_ACCESS", 58},
        {u"XCFS error: Unable to truncate stream.", "XCFS_ZERO_FILESIZE\t", 59},
        {u"XCFS error: Stream has zero length.", "XCFS_ZERO_LEN", 60},
        {u"XCFS error: Unable to determine XCFS file length.", "XCFS_EST_FILELEN", 61},
        {u"XCFS error: Unable to open XCFS file.", "XCFS_FAIL_OPEN", 62},
        {u"XCFS error: Unable to open stream.", "XCFS_FAIL_OPEN_STREAM", 63},
        {u"XCFS error: Unable to open file table system stream.", "XCFS_FAIL_OPEN_MFT", 64},
        {u"XCFS error: Unable to open empty cluster stream.", "XCFS_FAIL_OPEN_EMPTY_CLUSTER", 65},
        {u"XCFS error: Unable to open file index server stream.", "XCFS_FAIL_OPEN_FILE_INDEX", 66},
        {u"XCFS error: Unable to read root cluster.", "XCFS_FAIL_READ_ROOT", 67},
        {u"XCFS error: Unable to read file cluster chain.", "XCFS_FAIL_CLUSTERCHAIN", 68},
        {u"XCFS error: Unable to close XCFS file.", "XCFS_FAIL_CLOSE", 69},
        {u"XCFS error: Unable to commit XCFS file.", "XCFS_FAIL_COMMIT", 70},
        {u"XCFS error: Unable to commit root.", "XCFS_FAIL_COMMIT_ROOT", 71},
        {u"XCFS error: Unable to commit file table stream.", "XCFS_FAIL_COMMIT_TABLE", 72},
        {u"XCFS error: Unable to commit a file.", "XCFS_FAIL_COMMIT_FILE", 73},
        {u"XCFS error: Unable to commit file index server stream.", "XCFS_FAIL_COMMIT_FILE_INDEX", 74},
        {u"XCFS error: Unable to commit empty cluster stream .", "XCFS_FAIL_COMMIT_EMPTY_CLUSTER", 75},
        {u"An invalid field index was referenced.", "KXR_INVALID_FIELD", 76},
        {u"An invalid band index was referenced.", "KXR_INVALID_BAND", 77},
        {u"An invalid event index was referenced.", "KXR_INVALID_EVENT", 78},
        {u"An invalid level index was referenced.", "KXR_INVALID_LEVEL", 79},
        {u"Too many fields - additional fields will be ignored.", "KXR_VD_EXTRA_FIELDS", 80},
        {u"No fields - raster is invalid.", "KXR_VD_NO_FIELDS", 81},
        {u"Too many bands - additional bands will be ignored.", "KXR_VD_EXTRA_BANDS", 82},
        {u"No bands - raster is invalid.", "KXR_VD_NO_BANDS", 83},
        {u"Base level tile size was changed to (%1!%u!,%2!%u!).", "KXR_VD_MADE_BASETILESIZE", 84},
        {u"Underview tile size was changed to (%1!%u!,%2!%u!).", "KXR_VD_MADE_UNDERVIEWTILESIZE", 85},
        {u"Overview tile size was changed to (%1!%u!,%2!%u!).", "KXR_VD_MADE_OVERVIEWTILESIZE", 86},
        {u"Base level map size was changed to (%1!%u!,%2!%u!).", "KXR_VD_MADE_BASEMAPSIZE", 87},
        {u"Underview map size was changed to (%1!%u!,%2!%u!).", "KXR_VD_MADE_UNDERVIEWMAPSIZE", 88},
        {u"Overview map size was changed to (%1!%u!,%2!%u!).", "KXR_VD_MADE_OVERVIEWMAPSIZE", 89},
        {u"Capstone map size was changed to (%1!%u!,%2!%u!).", "KXR_VD_MADE_CAPSTONEMAPSIZE", 90},
        {u"Grid size was changed to (%1!%u!,%2!%u!).", "KXR_VD_MADE_GRIDSIZE", 91},
        {u"Grid size exceeds limit supported by the driver.", "KXR_VD_EXCEEDSGRIDSIZE", 92},
        {u"Cell size was changed to (%1!%.10g!,%2!%.10g!).", "KXR_VD_MADE_CELLSIZE", 93},
        {u"Supplied coordinate system is invalid.", "KXR_VD_BAD_COORDSYS", 94},
        {u"Supplied endian mode is not supported by this driver", "KXR_VD_NO_ENDIAN", 96},
        {u"Field type (continuous) is not supported by this driver.", "KXR_VD_NO_CONTINUOUS", 97},
        {u"Field type (image) is not supported by this driver.", "KXR_VD_NO_IMAGE", 98},
        {u"Field type (image palette) is not supported by this driver.", "KXR_VD_NO_IMAGEPALETTE", 99},
        {u"Field type (classified) is not supported by this driver.", "KXR_VD_NO_CLASSIFIED", 100},
        {u"Field type was changed (to continuous).", "KXR_VD_MADE_CONTINUOUS", 101},
        {u"Field type was changed (to image).", "KXR_VD_MADE_IMAGE", 102},
        {u"Field type was changed (to image palette).", "KXR_VD_MADE_IMAGEPALETTE", 103},
        {u"Field type was changed (to classified).", "KXR_VD_MADE_CLASSIFIED", 104},
        {u"Compression was disabled.", "KXR_VD_MADENO_COMRPESSION", 105},
        {u"Compression was changed to %1!%s!.", "KXR_VD_MADE_COMRPESSION", 106},
        {u"Band data type was changed to %1!%s!.", "KXR_VD_MADE_DATATYPE", 107},
        {u"Band store data type was changed to %1!%s!.", "KXR_VD_MADE_STORETYPE", 108},
        {u"Band data type and storage data type were made to match.", "KXR_VD_MADE_STORETYPEEQUAL", 109},
        {u"Band data type and stored type differ, but no transform is in use. Is this the intention?", "KXR_VD_BANDDATASTORENOTEQUAL", 110},
        {u"Band null type was changed to %1!%s!.", "KXR_VD_MADE_NULLTYPE", 111},
        {u"Band null data type was changed to %1!%s!.", "KXR_VD_MADE_NULLDATATYPE", 112},
        {u"Band null data type was changed to match the data type.", "KXR_VD_MADE_NULLDATATYPEEQUAL", 113},
        {u"Band null type was changed to %1!%.10g!.", "KXR_VD_MADE_NULLVALUE", 114},
        {u"Band decimal restriction is not supported by this driver.", "KXR_VD_NO_RESTRICTDECIMALS", 115},
        {u"A band transform was defined.", "KXR_VD_SET_TRANSFORM", 116},
        {u"The supplied band transform was not honoured.", "KXR_VD_NO_TRANSFORM", 117},
        {u"The supplied band transform scale was not honoured.", "KXR_VD_NO_TRANSFORMSCALE", 118},
        {u"The supplied band transform offset was not honoured.", "KXR_VD_NO_TRANSFORMOFFSET", 119},
        {u"A band clip range was defined.", "KXR_VD_SET_CLIP", 120},
        {u"The supplied band clip band clip minimum value was not honoured.", "KXR_VD_NO_CLIPMIN", 121},
        {u"The supplied band clip band clip maximum value was not honoured.", "KXR_VD_NO_CLIPMAX", 122},
        {u"No classification table was supplied.", "KXR_VD_NO_CLASSTABLE", 123},
        {u"The color palette was assigned a primary color field.", "KXR_VD_SET_PRIMARYCOLOR", 124},
        {u"The color palette does not contain a colour field.", "KXR_VD_NO_PRIMARYCOLOR", 125},
        {u"The supplied classification table was deleted as it is not supported by the field type.", "KXR_VD_EXTRA_TABLE", 126},
        {u"The supplied predictive encoding settings were not honoured.", "KXR_VD_NO_PREDENCODE", 127},
        {u"The discrete value setting is not supported by this driver.", "KXR_VD_NO_DISCRETE", 128},
        {u"The raster driver does not support multiple events. Only the last event will be retained.", "KXR_VD_NO_EVENT", 129},
    }});
    // French texts, for codes 0, 4, 6, 8 and 9 only. The rows keep the name and code that the
    // English block gives the same message, since the code is what a lookup compares; code 4 is
    // the second row here but the fifth there. A code without a row has no entry in this language,
    // so language 12 with code 10 yields null even though the English block has that code.
    // Accented letters are written as universal character names, which keeps the literals
    // independent of the encoding of the source.
    catalogue.push_back({12, 3, {
        {u"L' op\u00e9ration a r\u00e9ussi.", "VORT_SUCCESS", 0},
        {u"L'op\u00e9ration a \u00e9chou\u00e9.", "VORT_FALIURE", 4},
        {u"Les arguments non valides ont \u00e9t\u00e9 fournis.", "VORT_INVALID_ARG", 6},
        {u"Un \u00e9chec inattendu est survenu.", "VORT_EXCEPTION", 8},
        {u"Un \u00e9chec inattendu est survenu rapports: \"%1!%s!\"", "VORT_EXCEPTION_MSG", 9},
    }});
    return catalogue;
}
} // namespace

// Gives the one table by const reference, without a copy. Pointers and references into it stay
// valid until static objects are destroyed at exit, because nothing adds rows after the build. A
// static object whose destructor uses the table must call this in its constructor: the table is
// then complete before that object and is destroyed after it.
const std::vector<MessageCatalogueLanguage>& GetMessageCatalogue()
{
    // The language initialises a function-local static once, on the first call, and makes threads
    // that arrive meanwhile wait. A vector at namespace scope would not do: a static object of
    // another translation unit could ask for a message before that vector was constructed, whereas
    // here such a call builds the table itself, and the load-time reference below then finds it
    // ready.
    static const std::vector<MessageCatalogueLanguage> catalogue = BuildCatalogue();
    return catalogue;
}

// Built when the library is loaded, before any caller can run.
[[maybe_unused]] static const auto& g_catalogueAtLoad = GetMessageCatalogue();

// Finds the row by comparing both numbers and returns its address in the static table, so the
// caller must not free it. Language 12 with code 4 skips the first block, passes code 0 and
// returns the second row. There is no fallback to another language and no range check: an unknown
// language or code, negative ones included, matches nothing and gives null, which the caller must
// test for.
const MessageEntry* FindCatalogueEntry(int32_t language, int32_t code)
{
    // Both loops bind by reference. With a copy of the block or the row, the address returned
    // below would point into an object that is gone once the function returns.
    for (const auto& lang : GetMessageCatalogue())
    {
        if (lang.language != language)
            continue;
        // Codes are compared one by one instead of used as an index, because the English codes
        // have a gap and the French block holds only five; indexing by code would pick the wrong
        // row or run past the end.
        for (const auto& entry : lang.entries)
            if (entry.code == code)
                return &entry;
    }
    // Reached when no block has the language or a matching block lacks the code. The outer loop
    // goes on after a matching language, so a second block with the same number would be searched
    // too. Language 9 with code 95 compares all 129 English rows, skips the French block and ends
    // here.
    return nullptr;
}

} // namespace VORT::System
