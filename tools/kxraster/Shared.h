#pragma once

// What the command files share: the shared output options (declared once here and in
// Shared.cpp), the arguments every raster output takes, the lists of names that several
// commands read (units, resampling methods, curvature modes), and the functions that add each
// file's commands to the table.

#include <string>
#include <vector>

#include "processing/run/ProcessingTypes.h"
#include "tools/kxraster/CommandTable.h"

namespace KXRasterTool
{

// The commands of each file, in the order the usage lists them.
void AddClipCommands(std::vector<Command>& commands);      // clip, cliptopolygons
void AddGridCommands(std::vector<Command>& commands);      // resample, vectortogrid, reproject, suggestrange
void AddFilterCommands(std::vector<Command>& commands);    // filter, regionfilter
void AddFileCommands(std::vector<Command>& commands);      // copy, delete, rename
void AddAsciiGridCommands(std::vector<Command>& commands); // exportgrid, importgrid
void AddExportTabCommand(std::vector<Command>& commands);  // exporttab
void AddCombineCommand(std::vector<Command>& commands);    // combine
void AddMergeCommand(std::vector<Command>& commands);      // merge
void AddClipToRasterCommand(std::vector<Command>& commands); // cliptoraster
void AddCalcCommand(std::vector<Command>& commands);         // calc
void AddViewshedCommands(std::vector<Command>& commands);    // viewshed, viewshedtable, lineofsight
void AddSurfaceCommands(std::vector<Command>& commands);     // surface, volume
void AddClassifyCommands(std::vector<Command>& commands);    // classify, reclassify
void AddInspectionCommands(
    std::vector<Command>& commands);                     // pointinspection, polygoninspection, lineinspection
void AddSectionCommands(std::vector<Command>& commands); // xsection, xsectiontable
void AddValueBreaksCommand(std::vector<Command>& commands); // valuebreaks

// The shared options a command's groups add (with its own aliases of them).
std::vector<Param> SharedOptions(const Command& command);

// The shared output options of a command line as the operations take them.
struct OutputSettings
{
    RasterOutputOptions options;
    std::vector<uint32_t> bands;
    bool dataTypeGiven = false;
    uint32_t dataType = 0;

    // The options with the band list in place (the record points into `bands`).
    const RasterOutputOptions* Get();
    const FieldBandFilter& Filter();
};

// Reads the shared options; false after a message when they contradict each other (a band list
// with --all-fields, for one).
bool ReadOutputSettings(const Values& values, Context& context, OutputSettings& settings);

// Arguments most raster outputs take.
Param InputArgument(const char* help = "input raster path");
Param OutputArgument(const char* help = "output raster path");
Param DriverArgument();

// Names several commands read.
extern const std::vector<Choice> kUnitChoices;       // length units by abbreviation
extern const std::vector<Choice> kResamplingChoices; // nearest ... mode
extern const std::vector<Choice> kCurvatureChoices;  // none, earth, 4/3, 2/3

// Copies a text into a record's fixed array; false when it does not fit with its zero.
template <size_t N> bool CopyInto(const std::u16string& text, char16_t (&to)[N])
{
    if (text.size() >= N)
        return false;
    std::fill(std::begin(to), std::end(to), u'\0');
    std::copy(text.begin(), text.end(), to);
    return true;
}

// A 20117 that the operation answers without naming the file (the viewshed's, for an observer
// table that is not there and for an output it cannot create): notes the first of `unnamed` that
// does not exist, else, when none of `named` (the inputs the operation names itself) is missing
// either, that the output cannot be created and why.
void NoteFileNotFound(Context& context, unsigned code, const std::vector<std::string>& unnamed,
                      const std::vector<std::string>& named, const std::string& output);

// An export whose null value is the value of a valid cell (30091): notes the option that picks
// another; answers the code.
unsigned NoteNullClash(unsigned code, double nullValue, Context& context);

// Pointers to the texts of a list of values (they live as long as the values).
std::vector<const char16_t*> TextPointers(const std::vector<std::u16string>& texts);

} // namespace KXRasterTool
