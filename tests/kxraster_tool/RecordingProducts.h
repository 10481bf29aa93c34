// A recording host for the command table: both product interfaces, each entry writing down what
// it was called with (every parameter and every member of the records it takes, by name, as
// text) instead of running. Lists of records are written member by member, the values of all
// records joined, so that an entry's set of names never depends on how many records it got.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "processing/KXRasterAnalysis.h"
#include "processing/KXRasterProcessing.h"
#include "processing/calculator/KXRasterCalculate.h"
#include "processing/inspect/PolygonInspection.h"
#include "processing/surface/KXRasterVolume.h"
#include "processing/viewshed/KXRasterLineOfSight.h"
#include "processing/viewshed/KXRasterViewshed.h"
#include "tools/kxraster/CommandTable.h"
#include "vort/system/ResultCodes.h"
#include "vort/system/StringUtils.h"

namespace KXToolTest
{

// One call: the entry's name and its parameters by name.
struct Call
{
    // Each override passes its own method name here, so a test can match it against the interface
    // method it expects, such as "Merge" or "FilterMean".
    std::string entry;
    // Keyed and sorted by name, so the order in which an override writes its parameters is not
    // kept. Order matters only within one name, where the values of successive records follow each
    // other.
    std::map<std::string, std::string> parameters;
};

// Builds one Call through chained calls and hands it over when it is destroyed. Used as a
// temporary, it delivers at the end of the full expression; as a named local, it delivers when the
// override returns. Until then the call is not in the vector, so an override must not expect to
// find its own call there.
class Recorder
{
public:
    // The vector is held by reference and must outlive the recorder. Nothing is added to it yet,
    // so a call still being written is never visible half filled.
    explicit Recorder(std::vector<Call>& calls, const char* entry) : calls(calls) { call.entry = entry; }
    // The destructor is the one place a call is delivered. It moves the local record, which is
    // fine because nothing can use the recorder afterwards.
    ~Recorder() { calls.push_back(std::move(call)); }

    // The overload the others end in. Callers must wrap literals in std::string: a bare const
    // char* converts to bool by a standard conversion, which C++ prefers to building a
    // std::string, so "null" would be recorded as "true".
    Recorder& operator()(const std::string& name, const std::string& text)
    {
        // emplace leaves an existing entry alone and says so through `added`. A repeated name is
        // therefore joined instead of overwritten: offsets 0 and 1.5 written under one name become
        // "0|1.5".
        auto [it, added] = call.parameters.emplace(name, text);
        if (!added)
            it->second += "|" + text;
        return *this;
    }
    // Quotes tell apart what would otherwise look alike: a null pointer is written as null, an
    // empty string as '' and a string spelling the word null as 'null'. Expected values in tests
    // need the quotes too.
    Recorder& operator()(const std::string& name, const char16_t* text)
    {
        return (*this)(name, text ? "'" + VORT::StringUtils::WideToUtf8(text) + "'" : std::string("null"));
    }
    // Without this overload a char16_t would promote to int and a comma would be recorded as 44.
    // The character is written without quotes, unlike a string.
    Recorder& operator()(const std::string& name, char16_t c)
    {
        return (*this)(name, VORT::StringUtils::WideToUtf8(std::u16string(1, c)));
    }
    // Seventeen significant digits are enough to tell any two different doubles apart, so a value
    // changed on its way to the entry shows up. The price is that 0.1 reads 0.10000000000000001,
    // while 30 and 0.5 stay short. The longest result is about 24 characters, well inside the
    // buffer.
    Recorder& operator()(const std::string& name, double x)
    {
        char text[40];
        std::snprintf(text, sizeof text, "%.17g", x);
        return (*this)(name, std::string(text));
    }
    // Widening to double is exact but shows the float's own rounding: 0.1f is recorded as
    // 0.10000000149011612, not as the text a double 0.1 gives.
    Recorder& operator()(const std::string& name, float x) { return (*this)(name, double(x)); }
    // Written as a word, so that a flag cannot be mistaken for an integer parameter holding 0 or
    // 1.
    Recorder& operator()(const std::string& name, bool b)
    {
        return (*this)(name, std::string(b ? "true" : "false"));
    }
    // The integer overloads match the widths the interfaces pass. A type that neither matches nor
    // promotes to one of them, such as uint64_t, is ambiguous and does not compile, so a new
    // parameter of that type needs an overload of its own.
    Recorder& operator()(const std::string& name, int32_t n) { return (*this)(name, std::to_string(n)); }
    Recorder& operator()(const std::string& name, uint32_t n) { return (*this)(name, std::to_string(n)); }
    Recorder& operator()(const std::string& name, int64_t n) { return (*this)(name, std::to_string(n)); }
    // std::to_string takes the byte as an int, so a colour part of 65 is recorded as "65" and not
    // as the letter A.
    Recorder& operator()(const std::string& name, uint8_t n) { return (*this)(name, std::to_string(n)); }

    // A name that a list without records still has.
    Recorder& Empty(const std::string& name)
    {
        // emplace keeps a value that is already there. Because the name now exists, the first real
        // value is joined as well, and a list seeded here starts with a bar: values 1 and 2 read
        // "|1|2", against "1|2" for a list that was not seeded.
        call.parameters.emplace(name, "");
        return *this;
    }

    // A null record is written as a default-constructed one, so the same names appear either way
    // and a test can check a default without caring how it was passed. A null pointer and an
    // all-default record therefore look the same in the recording.
    Recorder& Compression(const std::string& prefix, const RasterCompressionOptions* c)
    {
        const RasterCompressionOptions none;
        if (!c)
            c = &none;
        return (*this)(prefix + ".explicitCompression", c->explicitCompression)(prefix + ".compressionCodec",
                                                                                c->compressionCodec)(
            prefix + ".compressionLevel", c->compressionLevel)(prefix + ".bandOption", c->bandOption);
    }
    // Band indices are joined by commas because the bar already separates records: two filters
    // with bands 0, 2 and band 1 give "0,2|1". A filter without bands adds an empty text, and its
    // index array is not read.
    Recorder& Filter(const std::string& prefix, const FieldBandFilter* f)
    {
        const FieldBandFilter none;
        if (!f)
            f = &none;
        std::string bands;
        for (uint32_t i = 0; i < f->bandCount; ++i)
            bands += (i ? "," : "") + std::to_string(f->bandIndices[i]);
        return (*this)(prefix + ".mode", f->mode)(prefix + ".fieldIndex", f->fieldIndex)(prefix + ".bands",
                                                                                         bands);
    }
    // The four coordinates are written whether or not useExtent is set, so a test can also see
    // what is passed along with an extent that is switched off.
    Recorder& Extent(const std::string& prefix, const RasterOutputExtent* e)
    {
        const RasterOutputExtent none;
        if (!e)
            e = &none;
        return (*this)(prefix + ".x1", e->x1)(prefix + ".y1", e->y1)(prefix + ".x2", e->x2)(
            prefix + ".y2", e->y2)(prefix + ".useExtent", e->useExtent);
    }
    // Null options fall back to defaults as a whole, and the nested records are then passed by
    // address, so the helpers see a record in either case. Their names nest too, as in
    // "options.compression.compressionLevel" or "options.extent.x1".
    Recorder& Options(const RasterOutputOptions* o)
    {
        const RasterOutputOptions none;
        if (!o)
            o = &none;
        return Compression("options.compression", &o->compression)("options.closeFlags", o->closeFlags.value)
            .Filter("options.fieldBands", &o->fieldBands)
            .Extent("options.extent", &o->extent);
    }
    // Seeds the name first, so a count of zero still leaves it present, and the array pointer is
    // then not read and may be null. Two texts a.tif and b.tif read "|'a.tif'|'b.tif'", with the
    // leading bar that seeding brings.
    Recorder& Texts(const std::string& name, uint32_t count, const char16_t* const* texts)
    {
        Empty(name);
        for (uint32_t i = 0; i < count; ++i)
            (*this)(name, texts[i]);
        return *this;
    }

private:
    // Refers to the vector RecordingContext owns; nothing is owned here.
    std::vector<Call>& calls;
    // Filled privately and moved out by the destructor.
    Call call;
};

// Stands behind IRasterProcessing without touching a raster or a file. Each override records its
// arguments and returns 0, so a command goes on as after a success, and entries with output
// pointers fill them with fixed values. The last int32_t is left unnamed and is not recorded.
// Records that the overrides read directly, such as the viewshed ones, must not be null; those
// passed through the Recorder helpers may be.
class RecordingProcessing : public IRasterProcessing
{
public:
    explicit RecordingProcessing(std::vector<Call>& calls) : calls(calls) {}

    // The pattern for most entries: a temporary Recorder takes the whole chain and is destroyed at
    // the semicolon, so the call is already stored when 0 is returned.
    unsigned Resample(const char16_t* input, const char16_t* output, const char16_t* driver, double cellSizeX,
                      double cellSizeY, int32_t method, bool flag, const RasterOutputOptions* options,
                      int32_t) override
    {
        Recorder(calls, "Resample")("input", input)("output", output)("driver", driver)(
            "cellSizeX", cellSizeX)("cellSizeY", cellSizeY)("method", method)("flag", flag)
            .Options(options);
        return 0;
    }
    unsigned VectorToGrid(const char16_t* inputTab, const char16_t* output, const char16_t* driver, bool flag,
                          const char16_t* coordSys, int32_t unitCode, double cellSizeX, double cellSizeY,
                          int32_t outputMode, double burnValue, int32_t valueColumn,
                          int32_t aggregationMethod, bool fillEmptyCells, double fillValue,
                          const RasterOutputOptions* options, int32_t) override
    {
        // Values are written whatever the switches beside them say: fillValue is recorded even
        // when fillEmptyCells is false, and burnValue whatever outputMode is. Tests can so pin
        // down what a command passes for parameters the user did not give.
        Recorder(calls, "VectorToGrid")("inputTab", inputTab)("output", output)("driver", driver)(
            "flag", flag)("coordSys", coordSys)("unitCode", unitCode)("cellSizeX", cellSizeX)(
            "cellSizeY", cellSizeY)("outputMode", outputMode)("burnValue", burnValue)("valueColumn",
                                                                                      valueColumn)(
            "aggregationMethod", aggregationMethod)("fillEmptyCells", fillEmptyCells)("fillValue", fillValue)
            .Options(options);
        return 0;
    }
    unsigned Merge(const char16_t* const* inputs, uint32_t inputCount, uint32_t referenceIndex,
                   const char16_t* output, const char16_t* driver, const float* inputOffsets, int32_t method,
                   int32_t extentMode, int32_t mergeOption, bool multiResolution, int32_t cellSizeRule,
                   double xMin, double yMin, double xMax, double yMax,
                   const RasterCompressionOptions* compression, RasterCloseFlags closeFlags, int32_t) override
    {
        // A named recorder is needed because the offsets take a branch and a loop. It delivers the
        // call when it goes out of scope at the return.
        Recorder r(calls, "Merge");
        // inputs is seeded by Texts and so starts with a bar, while inputOffsets below is not: two
        // inputs give "|'a'|'b'" but "0|1.5".
        r.Texts("inputs", inputCount, inputs)("inputCount", inputCount)("referenceIndex", referenceIndex)(
            "output", output)("driver", driver);
        if (!inputOffsets)
            r("inputOffsets", std::string("null"));
        else
            for (uint32_t i = 0; i < inputCount; ++i)
                r("inputOffsets", inputOffsets[i]);
        // The rectangle is written in every extent mode, so a command's default corners show up
        // even where the mode is not about them.
        r("method", method)("extentMode", extentMode)("mergeOption", mergeOption)("multiResolution",
                                                                                  multiResolution)(
            "cellSizeRule", cellSizeRule)("xMin", xMin)("yMin", yMin)("xMax", xMax)("yMax", yMax)
            .Compression("compression", compression)("closeFlags", closeFlags.value);
        return 0;
    }
    unsigned ClipToRectangle(const char16_t* input, const char16_t* output, const char16_t* driver, double x1,
                             double y1, double x2, double y2, bool cutToRectangle,
                             const RasterOutputOptions* options, int32_t) override
    {
        // Corners are kept in the order received, neither sorted nor normalised, so a command that
        // swaps x1 and x2 is noticed.
        Recorder(calls, "ClipToRectangle")("input", input)("output", output)("driver", driver)("x1", x1)(
            "y1", y1)("x2", x2)("y2", y2)("cutToRectangle", cutToRectangle)
            .Options(options);
        return 0;
    }
    unsigned ClipToPolygon(const char16_t* input, const char16_t* output, const char16_t* driver,
                           const char16_t* polygonTab, bool flag, const RasterOutputOptions* options,
                           int32_t) override
    {
        Recorder(calls, "ClipToPolygon")("input", input)("output", output)("driver", driver)(
            "polygonTab", polygonTab)("flag", flag)
            .Options(options);
        return 0;
    }
    unsigned ClipRasterToRaster(const char16_t* input, uint32_t inputField, const char16_t* clipRaster,
                                uint32_t clipField, int32_t clipBand, bool keepInside, const char16_t* output,
                                const char16_t* driver, const RasterCompressionOptions* compression,
                                const RasterOutputExtent* extent, RasterCloseFlags closeFlags,
                                int32_t) override
    {
        // Compression, extent and close flags arrive as separate arguments here instead of inside
        // RasterOutputOptions, so their names carry no "options." in front: "extent.x1", not
        // "options.extent.x1".
        Recorder(calls, "ClipRasterToRaster")("input", input)("inputField", inputField)(
            "clipRaster", clipRaster)("clipField", clipField)("clipBand", clipBand)("keepInside", keepInside)(
            "output", output)("driver", driver)
            .Compression("compression", compression)
            .Extent("extent", extent)("closeFlags", closeFlags.value);
        return 0;
    }
    // Answers with a cell size of 30 and a range of 28.5 to 31.5, five percent either way. A
    // command that passes the suggestion on can be recognised by the 30 in its next call. All
    // three output pointers are written without a check and must not be null; they are not part of
    // the recording.
    unsigned SuggestRange(const char16_t* input, const char16_t* sourceCoordSys,
                          const char16_t* destinationCoordSys, double* cellSize, double* minimum,
                          double* maximum, uint32_t field, int32_t) override
    {
        Recorder(calls, "SuggestRange")("input", input)("sourceCoordSys", sourceCoordSys)(
            "destinationCoordSys", destinationCoordSys)("field", field);
        *cellSize = 30;
        *minimum = 28.5;
        *maximum = 31.5;
        return 0;
    }
    unsigned Reproject(const char16_t* input, const char16_t* output, const char16_t* driver,
                       const char16_t* sourceCoordSys, const char16_t* destinationCoordSys, double cellSizeX,
                       double cellSizeY, int32_t method, const RasterOutputOptions* options, int32_t) override
    {
        // Both cell sizes are recorded as received, so a size taken over from SuggestRange reads
        // "30" here.
        Recorder(calls, "Reproject")("input", input)("output", output)("driver", driver)(
            "sourceCoordSys", sourceCoordSys)("destinationCoordSys", destinationCoordSys)(
            "cellSizeX", cellSizeX)("cellSizeY", cellSizeY)("method", method)
            .Options(options);
        return 0;
    }
    unsigned Calculate(uint32_t inputCount, const CalculatorInput* inputs, uint32_t referenceIndex,
                       const char16_t* output, const char16_t* driver, uint32_t expressionCount,
                       const char16_t* const* expressions, char16_t decimalSeparator,
                       char16_t argumentSeparator, uint32_t constantCount,
                       const char16_t* const* constantNames, const double* constantValues, bool checkOnly,
                       bool explicitFieldType, uint32_t fieldType, bool keepBandDataTypes,
                       bool explicitDataType, uint32_t dataType, uint32_t resamplingMethod, bool nullMode,
                       bool extendToUnion, const RasterCompressionOptions* compression,
                       const RasterOutputExtent* extent, RasterCloseFlags closeFlags, int32_t) override
    {
        // Named because three lists of different lengths are written between the single
        // parameters.
        Recorder r(calls, "Calculate");
        r("inputCount", inputCount);
        // The n-th item of each of these names belongs to the n-th input, so path, alias, field
        // and rasterId are matched by position. Two inputs with aliases A and B give "'A'|'B'".
        for (uint32_t i = 0; i < inputCount; ++i)
            r("inputs.path", inputs[i].path)("inputs.alias", inputs[i].alias)(
                "inputs.field", inputs[i].field)("inputs.rasterId", inputs[i].rasterId);
        r("referenceIndex", referenceIndex)("output", output)("driver", driver)("expressionCount",
                                                                                expressionCount)
            .Texts("expressions", expressionCount, expressions)("decimalSeparator", decimalSeparator)(
                "argumentSeparator", argumentSeparator)("constantCount", constantCount)
            .Texts("constantNames", constantCount, constantNames)
            .Empty("constantValues");
        // Runs parallel to constantNames, and both lists are seeded, so their items line up:
        // constants k = 2 and g = 0.5 read "|'k'|'g'" and "|2|0.5".
        for (uint32_t i = 0; i < constantCount; ++i)
            r("constantValues", constantValues[i]);
        // Each explicit... flag is written next to the type it governs, so a test can tell a type
        // that was asked for from one that is merely passed along.
        r("checkOnly", checkOnly)("explicitFieldType", explicitFieldType)("fieldType", fieldType)(
            "keepBandDataTypes", keepBandDataTypes)("explicitDataType", explicitDataType)(
            "dataType", dataType)("resamplingMethod", resamplingMethod)("nullMode", nullMode)("extendToUnion",
                                                                                              extendToUnion)
            .Compression("compression", compression)
            .Extent("extent", extent)("closeFlags", closeFlags.value);
        return 0;
    }
    unsigned FilterKernel(const char16_t* input, const char16_t* output, const char16_t* driver,
                          int32_t width, int32_t height, const double* kernel,
                          const RasterOutputOptions* options, int32_t) override
    {
        // The kernel is seeded before its loop, so a kernel without cells is still there as an
        // empty text.
        Recorder r(calls, "FilterKernel");
        r("input", input)("output", output)("driver", driver)("width", width)("height", height)
            .Empty("kernel");
        // Both sides are tested because two negative ones have a positive product: -3 by -3 would
        // otherwise read nine values. Multiplying in 64 bits keeps large sides from overflowing an
        // int32_t. A 3 by 3 kernel gives i from 0 to 8, in the order of the array, and a size that
        // is not positive never reads the pointer.
        for (int64_t i = 0; width > 0 && height > 0 && i < int64_t(width) * height; ++i)
            r("kernel", kernel[i]);
        r.Options(options);
        return 0;
    }
    unsigned FilterMean(const char16_t* input, const char16_t* output, const char16_t* driver, int32_t width,
                        int32_t height, const RasterOutputOptions* options, int32_t) override
    {
        Recorder(calls, "FilterMean")("input", input)("output", output)("driver", driver)("width", width)(
            "height", height)
            .Options(options);
        return 0;
    }
    unsigned FilterGaussian(const char16_t* input, const char16_t* output, const char16_t* driver,
                            int32_t width, int32_t height, bool useSigma, double sigma,
                            const RasterOutputOptions* options, int32_t) override
    {
        // sigma is recorded even when useSigma is false, so the value a command passes by default
        // can be checked too.
        Recorder(calls, "FilterGaussian")("input", input)("output", output)("driver", driver)("width", width)(
            "height", height)("useSigma", useSigma)("sigma", sigma)
            .Options(options);
        return 0;
    }
    unsigned FilterKernelFile(const char16_t* input, const char16_t* output, const char16_t* driver,
                              const char16_t* kernelFile, const RasterOutputOptions* options,
                              int32_t) override
    {
        Recorder(calls, "FilterKernelFile")("input", input)("output", output)("driver", driver)("kernelFile",
                                                                                                kernelFile)
            .Options(options);
        return 0;
    }
    unsigned FilterStatistic(const char16_t* input, const char16_t* output, const char16_t* driver,
                             int32_t width, int32_t height, int32_t statisticMode,
                             const RasterOutputOptions* options, int32_t) override
    {
        // statisticMode is recorded as the plain number that reaches the entry, so tests check the
        // outcome of a command's translation of words into modes, not the word.
        Recorder(calls, "FilterStatistic")("input", input)("output", output)("driver", driver)(
            "width", width)("height", height)("statisticMode", statisticMode)
            .Options(options);
        return 0;
    }
    unsigned FilterRegion(const char16_t* input, const char16_t* output, const char16_t* driver,
                          int32_t parameter, const RasterOutputOptions* options, int32_t) override
    {
        Recorder(calls, "FilterRegion")("input", input)("output", output)("driver", driver)("parameter",
                                                                                            parameter)
            .Options(options);
        return 0;
    }
    // Shared by both viewshed entries, so the output settings have the same names in each and one
    // set of expectations can serve both. The record is read directly and must not be null. A
    // member added to ViewshedOutputRecord has to be added here to be seen by tests.
    static void Settings(Recorder& r, const ViewshedOutputRecord* s)
    {
        r("outputRecord.parameterUnitsGiven", s->parameterUnitsGiven)("outputRecord.parameterUnitCode",
                                                                      s->parameterUnitCode)(
            "outputRecord.surfaceUnitsGiven", s->surfaceUnitsGiven)("outputRecord.surfaceUnitCode",
                                                                    s->surfaceUnitCode)(
            "outputRecord.targetHeight", s->targetHeight)("outputRecord.curvatureMode", s->curvatureMode)(
            "outputRecord.classifiedOutput", s->classifiedOutput)("outputRecord.nullWhereUnreached",
                                                                  s->nullWhereUnreached)(
            "outputRecord.clipToObservers", s->clipToObservers)("outputRecord.smoothing", s->smoothing)(
            "outputRecord.smoothingWindow", s->smoothingWindow)("outputRecord.smoothingMode",
                                                                s->smoothingMode);
    }
    unsigned Viewshed(const char16_t* input, const char16_t* output, const char16_t* driver,
                      const ViewshedOutputRecord* outputRecord, const ViewshedObserverRecord* o,
                      double* result, const RasterOutputOptions* options, int32_t) override
    {
        // The observer is a single record, so its names hold one value each and no bars. The
        // result is set to 12.5, which a test can look for in what the command prints.
        Recorder r(calls, "Viewshed");
        r("input", input)("output", output)("driver", driver);
        Settings(r, outputRecord);
        r("observer.x", o->x)("observer.y", o->y)("observer.radius", o->radius)(
            "observer.observerHeight", o->observerHeight)("observer.sectorOnly", o->sectorOnly)(
            "observer.azimuth", o->azimuth)("observer.sectorWidth", o->sectorWidth)
            .Options(options);
        *result = 12.5;
        return 0;
    }
    unsigned ViewshedFromTable(const char16_t* input, const char16_t* output, const char16_t* driver,
                               const ViewshedOutputRecord* outputRecord, const ViewshedObserverTableRecord* t,
                               double* result, const RasterOutputOptions* options, int32_t) override
    {
        // Differs from Viewshed in where the observers come from: the names start with
        // "observers." instead of "observer.", and the answer is the same 12.5.
        Recorder r(calls, "ViewshedFromTable");
        r("input", input)("output", output)("driver", driver);
        Settings(r, outputRecord);
        r("observers.tablePath", t->tablePath)("observers.countObservers",
                                               t->countObservers)("observers.sectorOnly", t->sectorOnly);
        // Pairs each name with the address of its member in the caller's record, so that one loop
        // can write them alike. The pointers are used only within this call. A further parameter
        // needs only another row.
        const std::pair<const char*, const ViewshedObserverParameter*> parameters[] = {
            {"azimuth", &t->azimuth},
            {"sectorWidth", &t->sectorWidth},
            {"radius", &t->radius},
            {"observerHeight", &t->observerHeight}};
        // Gives three names for each row, such as "observers.radius.isConstant",
        // "observers.radius.constant" and "observers.radius.column". Constant and column are both
        // written whichever of them isConstant selects. The prefix has to be a std::string, since
        // two plain character pointers cannot be added.
        for (const auto& [name, p] : parameters)
            r(std::string("observers.") + name + ".isConstant",
              p->isConstant)(std::string("observers.") + name + ".constant",
                             p->constant)(std::string("observers.") + name + ".column", p->column);
        r.Options(options);
        *result = 12.5;
        return 0;
    }
    unsigned ExportGrid(const char16_t* input, const char16_t* output, char16_t delimiter, int32_t precision,
                        const FieldBandFilter* filter, bool overwrite, bool cellOriginEdge, double nullValue,
                        int32_t level, bool gridOriginTopLeft, bool xyCoordinates, int64_t firstRow,
                        int64_t lastRow, int64_t firstColumn, int64_t lastColumn, int32_t) override
    {
        // The row and column limits are recorded as received, without being put in order or cut to
        // a raster's size, because no raster is opened here. A null filter reads as a default one.
        Recorder(calls, "ExportGrid")("input", input)("output", output)("delimiter", delimiter)("precision",
                                                                                                precision)
            .Filter("filter", filter)("overwrite", overwrite)("cellOriginEdge", cellOriginEdge)(
                "nullValue", nullValue)("level", level)("gridOriginTopLeft", gridOriginTopLeft)(
                "xyCoordinates", xyCoordinates)("firstRow", firstRow)("lastRow", lastRow)(
                "firstColumn", firstColumn)("lastColumn", lastColumn);
        return 0;
    }
    unsigned ExportGridEx(const char16_t* input, const char16_t* output, const AsciiGridExOptions* g,
                          const RasterOutputOptions* options, int32_t) override
    {
        // The grid options are read through the pointer without a check, unlike the output
        // options, which may be null.
        Recorder(calls, "ExportGridEx")("input", input)("output", output)(
            "gridOptions.nullValue", g->nullValue)("gridOptions.precision", g->precision)(
            "gridOptions.xyCoordinates", g->xyCoordinates)("gridOptions.cellOriginEdge", g->cellOriginEdge)(
            "gridOptions.gridOriginTopLeft", g->gridOriginTopLeft)("gridOptions.delimiter", g->delimiter)
            .Options(options);
        return 0;
    }
    unsigned ExportToTab(const char16_t* input, const char16_t* output, const ExportToTabOptions* e,
                         const RasterOutputOptions* options, int32_t) override
    {
        // isSet is recorded like the other members, so a test can tell whether the command marked
        // the options as given.
        Recorder(calls, "ExportToTab")("input", input)("output", output)(
            "exportOptions.nullValue", e->nullValue)("exportOptions.includeNullCells", e->includeNullCells)(
            "exportOptions.applyColours", e->applyColours)(
            "exportOptions.addLocationColumns", e->addLocationColumns)("exportOptions.cellCornerPositions",
                                                                       e->cellCornerPositions)(
            "exportOptions.squareCells", e->squareCells)("exportOptions.isSet", e->isSet)
            .Options(options);
        return 0;
    }
    unsigned ImportGrid(const char16_t* input, const char16_t* output, const char16_t* driver,
                        const RasterOutputOptions* options, int32_t) override
    {
        Recorder(calls, "ImportGrid")("input", input)("output", output)("driver", driver).Options(options);
        return 0;
    }
    unsigned CombineRaster(uint32_t inputCount, const CombineFieldSpec* inputs, const char16_t* output,
                           const char16_t* driver, const RasterOutputOptions* options, int32_t) override
    {
        // Writes a list within a list: the outer loop goes over the fields, the inner one over the
        // bands of each.
        Recorder r(calls, "CombineRaster");
        r("inputCount", inputCount);
        for (uint32_t k = 0; k < inputCount; ++k)
        {
            const CombineFieldSpec& f = inputs[k];
            // Only whether groups was given is recorded, together with groupCount; what it points
            // to is not read. The std::string around the choice keeps the pointer from being taken
            // for a bool.
            r("inputs.name", f.name)("inputs.explicitCompression", f.explicitCompression)(
                "inputs.compressionCodec", f.compressionCodec)("inputs.compressionLevel", f.compressionLevel)(
                "inputs.fieldFlag", f.fieldFlag)("inputs.bandCount", f.bandCount)(
                "inputs.groupCount", f.groupCount)("inputs.groups", std::string(f.groups ? "set" : "null"));
            // Bands of all fields run together under one name, and inputs.bandCount tells where to
            // cut. With counts "2|1" and paths "'a'|'b'|'c'", the first field has a and b and the
            // second has c.
            for (uint32_t b = 0; b < f.bandCount; ++b)
                r("inputs.bands.path", f.bands[b].path)("inputs.bands.fieldIndex", f.bands[b].fieldIndex)(
                    "inputs.bands.bandIndex", f.bands[b].bandIndex)(
                    "inputs.bands.carried", f.bands[b].carried)("inputs.bands.bandName", f.bands[b].bandName);
        }
        r("output", output)("driver", driver).Options(options);
        return 0;
    }
    unsigned Delete(const char16_t* path, int32_t) override
    {
        // No file is removed, so tests can name paths that do not exist or that must stay.
        Recorder(calls, "Delete")("path", path);
        return 0;
    }
    unsigned Copy(const char16_t* source, const char16_t* destination, bool copySideCarFiles,
                  int32_t) override
    {
        // Source and destination have names of their own, so a command that passes them the wrong
        // way round is caught.
        Recorder(calls, "Copy")("source", source)("destination", destination)("copySideCarFiles",
                                                                              copySideCarFiles);
        return 0;
    }
    unsigned Rename(const char16_t* source, const char16_t* destination, int32_t) override
    {
        Recorder(calls, "Rename")("source", source)("destination", destination);
        return 0;
    }

private:
    // The same vector RecordingAnalysis writes to, so calls to both products end up in one list in
    // the order they finished.
    std::vector<Call>& calls;
};

// The counterpart of RecordingProcessing for IRasterAnalysis, with the same rules: record, fill
// what the caller reads back, return 0, and leave the unnamed last int32_t out. Several entries
// hand results back through pointers, and these are written without a check.
class RecordingAnalysis : public IRasterAnalysis
{
public:
    explicit RecordingAnalysis(std::vector<Call>& calls) : calls(calls) {}

    unsigned PointInspection(const char16_t* inputTable, uint32_t rasterCount, const char16_t* const* rasters,
                             const char16_t* outputTable, uint32_t filterCount,
                             const FieldBandFilter* filters, int32_t) override
    {
        Recorder r(calls, "PointInspection");
        r("inputTable", inputTable)("rasterCount", rasterCount)
            .Texts("rasters", rasterCount, rasters)("outputTable", outputTable)("filterCount", filterCount);
        // Each pass adds one item to mode, fieldIndex and bands, so the three stay aligned by
        // position: filter n is item n of each.
        for (uint32_t i = 0; i < filterCount; ++i)
            r.Filter("filters", &filters[i]);
        return 0;
    }
    unsigned PolygonInspection(const char16_t* inputTable, uint32_t rasterCount,
                               const char16_t* const* rasters, uint32_t fieldIndex,
                               const PolygonStatisticFlags* statistics, const char16_t* outputTable,
                               uint32_t bandIndex, int32_t) override
    {
        std::string flags;
        // One digit for each flag in the order of the array, so a single comparison covers the
        // whole set and a flag shifted by one place is seen at once.
        for (bool f : statistics->flags)
            flags += f ? '1' : '0';
        Recorder(calls, "PolygonInspection")("inputTable", inputTable)("rasterCount", rasterCount)
            .Texts("rasters", rasterCount, rasters)("fieldIndex", fieldIndex)("statistics", flags)(
                "outputTable", outputTable)("bandIndex", bandIndex);
        return 0;
    }
    unsigned LineInspection(const char16_t* inputTable, uint32_t rasterCount, const char16_t* const* rasters,
                            const char16_t* outputTable, const LineStatisticFlags* s, uint32_t fieldIndex,
                            uint32_t bandIndex, uint32_t sampleCount, int32_t) override
    {
        std::string flags;
        // The order of this list is the order of the digits: asking for min and mean alone gives
        // "1010000". Changing it changes the text every line inspection test compares with.
        for (bool f : {s->min, s->max, s->mean, s->range, s->startVal, s->endVal, s->middleVal})
            flags += f ? '1' : '0';
        Recorder(calls, "LineInspection")("inputTable", inputTable)("rasterCount", rasterCount)
            .Texts("rasters", rasterCount, rasters)("outputTable", outputTable)("statistics", flags)(
                "fieldIndex", fieldIndex)("bandIndex", bandIndex)("sampleCount", sampleCount);
        return 0;
    }
    unsigned ClassifyGrid(const char16_t* input, int32_t mode, uint32_t classCount, const ClassRange* ranges,
                          const char16_t* output, const char16_t* driver, uint32_t field, int32_t band,
                          bool noOtherClass, float otherValue, const char16_t* otherLabel,
                          uint32_t otherColour, bool writeClassColours, const RasterOutputOptions* options,
                          int32_t) override
    {
        Recorder r(calls, "ClassifyGrid");
        r("input", input)("mode", mode)("classCount", classCount);
        // Seeds the five range names before the loop, so they exist for zero classes as well. As a
        // result each list starts with a bar: minima 0 and 500 read "|0|500".
        for (const char* name :
             {"ranges.minimum", "ranges.maximum", "ranges.value", "ranges.label", "ranges.colour"})
            r.Empty(name);
        // One range adds one item to each of the five lists, so a class is read back by taking the
        // same position in each. A null label takes its place as null and does not shift the later
        // ones.
        for (uint32_t i = 0; i < classCount; ++i)
            r("ranges.minimum", ranges[i].minimum)("ranges.maximum", ranges[i].maximum)(
                "ranges.value", ranges[i].value)("ranges.label", ranges[i].label)("ranges.colour",
                                                                                  ranges[i].colour);
        r("output", output)("driver", driver)("field", field)("band", band)("noOtherClass", noOtherClass)(
            "otherValue", otherValue)("otherLabel", otherLabel)("otherColour", otherColour)(
            "writeClassColours", writeClassColours)
            .Options(options);
        return 0;
    }
    unsigned ReclassifyGrid(const char16_t* input, uint32_t entryCount, const ReclassEntry* entries,
                            const char16_t* output, uint32_t field, const char16_t* driver,
                            const RasterOutputOptions* options, int32_t) override
    {
        Recorder r(calls, "ReclassifyGrid");
        r("input", input)("entryCount", entryCount);
        // This list must name the same members as the loop below. One missing here would vanish
        // when there are no entries, and would lack the leading bar the others have.
        for (const char* name :
             {"entries.sourceLabel", "entries.sourceValue", "entries.newLabel", "entries.newValue",
              "entries.excluded", "entries.red", "entries.green", "entries.blue", "entries.colour"})
            r.Empty(name);
        for (uint32_t i = 0; i < entryCount; ++i)
        {
            const ReclassEntry& e = entries[i];
            // The separate red, green and blue parts and the combined colour are all recorded, so
            // a test can check that a command keeps them in agreement.
            r("entries.sourceLabel", e.sourceLabel)("entries.sourceValue", e.sourceValue)("entries.newLabel",
                                                                                          e.newLabel)(
                "entries.newValue", e.newValue)("entries.excluded", e.excluded)("entries.red", e.red)(
                "entries.green", e.green)("entries.blue", e.blue)("entries.colour", e.colour);
        }
        r("output", output)("field", field)("driver", driver).Options(options);
        return 0;
    }
    unsigned CalculateValueBreaks(const char16_t* input, uint32_t rangeCount, float* lowerBounds,
                                  float* upperBounds, uint32_t field, uint32_t band, int32_t) override
    {
        Recorder(calls, "CalculateValueBreaks")("input", input)("rangeCount",
                                                                rangeCount)("field", field)("band", band);
        // Fills both arrays with the index, so three ranges come back as 0, 1 and 2 with equal
        // lower and upper bounds. The numbers let a test see the order in which a command prints
        // them. Each array must have room for rangeCount floats.
        for (uint32_t i = 0; i < rangeCount; ++i)
            lowerBounds[i] = upperBounds[i] = float(i);
        return 0;
    }
    unsigned XSection(uint32_t pointCount, const XSectionInputPoint* points, const char16_t* raster,
                      const FieldBandFilter* filter, const uint32_t* sampleCount, int32_t distanceUnit,
                      uint32_t* resultCount, XSectionBandResult** results, bool flag, int32_t) override
    {
        // Hands back no results: a count of zero and a null pointer. A command gets a defined
        // outcome to loop over, and there is no memory to give back.
        Recorder r(calls, "XSection");
        r("pointCount", pointCount);
        for (uint32_t i = 0; i < pointCount; ++i)
            r("points.x", points[i].x)("points.y", points[i].y);
        // sampleCount is an optional number passed by pointer, so null is recorded as the word
        // null and otherwise the number itself. That keeps "not given" apart from a count of 0.
        r("raster", raster)
            .Filter("filter", filter)("sampleCount", sampleCount ? std::to_string(*sampleCount) : "null")(
                "distanceUnit", distanceUnit)("flag", flag);
        *resultCount = 0;
        *results = nullptr;
        return 0;
    }
    unsigned XSectionIO(const char16_t* inputTable, const char16_t* raster, uint32_t fieldIndex,
                        uint32_t bandIndex, const int32_t* sampleCount, int32_t distanceUnit,
                        const char16_t* outputTable, bool flag, int32_t) override
    {
        // The sample count is optional here as well, but signed, so a negative number would be
        // recorded with its sign.
        Recorder(calls, "XSectionIO")("inputTable", inputTable)("raster", raster)("fieldIndex", fieldIndex)(
            "bandIndex", bandIndex)("sampleCount", sampleCount ? std::to_string(*sampleCount) : "null")(
            "distanceUnit", distanceUnit)("outputTable", outputTable)("flag", flag);
        return 0;
    }
    unsigned SurfaceAnalysis(const char16_t* input, const char16_t* output, const char16_t* driver,
                             double zFactor, int32_t type, SurfaceAnalysisOptionPair surfaceOptions,
                             const RasterOutputOptions* options, int32_t) override
    {
        // The option pair comes by value, so unlike the pointer records it cannot be null, and
        // both of its members are written whatever the analysis type is.
        Recorder(calls, "SurfaceAnalysis")("input", input)("output", output)("driver", driver)(
            "zFactor", zFactor)("type", type)("surfaceOptions.curvatureKind", surfaceOptions.curvatureKind)(
            "surfaceOptions.slopeInPercent", surfaceOptions.slopeInPercent)
            .Options(options);
        return 0;
    }
    unsigned LineOfSight(const LineOfSightInput* s, const char16_t* outputTable,
                         const LineOfSightParameters* p, LineOfSightResult* result, int32_t) override
    {
        // samplesOut belongs to the result but is set by the caller, so it is recorded as an
        // input, and only as set or null. The call then reports a visible target and no samples,
        // leaving samplesOut untouched.
        Recorder(calls, "LineOfSight")("surface.surfacePath", s->surfacePath)(
            "surface.fieldIndex", s->fieldIndex)("surface.bandIndex", s->bandIndex)(
            "outputTable", outputTable)("parameters.observerX", p->observerX)(
            "parameters.observerY", p->observerY)("parameters.observerHeight", p->observerHeight)(
            "parameters.targetX", p->targetX)("parameters.targetY", p->targetY)(
            "parameters.targetHeight", p->targetHeight)("parameters.heightUnit", p->heightUnit)(
            "parameters.surfaceUnit", p->surfaceUnit)("parameters.distanceUnit", p->distanceUnit)(
            "parameters.curvatureMode", p->curvatureMode)("parameters.pointOutput", p->pointOutput)(
            "parameters.sampleCount", p->sampleCount)("result.samplesOut",
                                                      std::string(result->samplesOut ? "set" : "null"));
        result->sampleCount = 0;
        result->targetVisible = true;
        return 0;
    }
    unsigned Volume(const VolumeInput* in, const VolumeParams* p, VolumeResult* result,
                    const VolumeOutputRecord* output, int32_t) override
    {
        // Takes the input and the parameters as required records, while the output record may be
        // null. The answer is built from 1.5, 3 and 7, three different numbers, so a command that
        // mixes them up when printing is noticed.
        Recorder r(calls, "Volume");
        // The reserved bytes are taken as exactly eight characters, zero bytes included. Eight
        // zero bytes therefore give a text of length eight, not an empty one, and an expected
        // value has to be built with its length.
        r("input.surfacePath", in->surfacePath)("input.fieldIndex", in->fieldIndex)(
            "input.bandIndex", in->bandIndex)("input.reserved", in->reserved)("params.mode", p->mode)(
            "params.side", p->side)("params.secondPath", p->secondPath)(
            "params.secondFieldIndex", p->secondFieldIndex)("params.secondBandIndex", p->secondBandIndex)(
            "params.reserved", std::string(reinterpret_cast<const char*>(p->reserved), 8))(
            "params.planeHeight", p->planeHeight)("params.verticalUnit", p->verticalUnit)("params.outputUnit",
                                                                                          p->outputUnit);
        // Supplies the member values when no output record is passed. The separate "output" entry
        // says set or null, so here, unlike in the Recorder helpers, a missing record can be told
        // from a default one.
        const VolumeOutputRecord none;
        r("output", std::string(output ? "set" : "null"))(
            "output.outputPath", (output ? output : &none)->outputPath)("output.driver",
                                                                        (output ? output : &none)->driver)
            .Compression("output.compression", output ? &output->compression : nullptr)(
                "output.closeFlags", (output ? output : &none)->closeFlags.value);
        *result = VolumeResult{1.5, 3, 7};
        return 0;
    }

private:
    // Shared with RecordingProcessing; see the order of members in RecordingContext.
    std::vector<Call>& calls;
};

// The context a command runs in under the test: the two recording products, output and errors
// kept as text.
class RecordingContext : public KXRasterTool::Context
{
public:
    // Both products are given the same vector. It is declared before them, so it exists when they
    // are constructed and is destroyed after them.
    RecordingContext() : processing(calls), analysis(calls)
    {
        // open_memstream keeps the addresses of the pointer and size members and updates them on a
        // flush or close. The context must therefore stay where it is while the streams are open.
        out = open_memstream(&outText, &outSize);
        err = open_memstream(&errText, &errSize);
    }
    ~RecordingContext() override
    {
        // Closing comes first, because fclose still writes to the buffer and updates the pointer.
        // Freeing is then up to the caller of open_memstream, so both buffers are released here.
        std::fclose(out);
        std::fclose(err);
        std::free(outText);
        std::free(errText);
    }
    IRasterProcessing& Processing() override { return processing; }
    IRasterAnalysis& Analysis() override { return analysis; }
    // Nothing to do: the recording XSection returns a null pointer, and no override here allocates
    // a buffer for its caller.
    void FreeBuffer(void*) override {}

    std::string Printed()
    {
        // The pointer and size are only up to date after a flush. The stream stays open, so a
        // later call returns the earlier text again together with what was added since.
        std::fflush(out);
        return std::string(outText, outSize);
    }
    std::string Errors()
    {
        // Holds what the parser wrote as well as what the command wrote, since RunLine gives both
        // the same stream.
        std::fflush(err);
        return std::string(errText, errSize);
    }

    // Must stay above the two products, which are constructed with a reference to it. The order is
    // the order in which the recorders were destroyed, which is that of the calls.
    std::vector<Call> calls;

private:
    RecordingProcessing processing;
    RecordingAnalysis analysis;
    // The buffers belong to the memory streams until these are closed, and may move whenever more
    // is written, so text is copied out instead of keeping the pointer.
    char* outText = nullptr;
    char* errText = nullptr;
    size_t outSize = 0, errSize = 0;
};

// What one command line came to: the parser's outcome, the command's result, the entries it
// called and what it printed.
struct Outcome
{
    // Starts as UsageError so that a line whose command is not found never looks as if it had run.
    KXRasterTool::ParseOutcome parsed = KXRasterTool::ParseOutcome::UsageError;
    // Means something only when parsed is Run. For a line the parser turned down it stays 0, which
    // must not be read as success.
    unsigned result = 0;
    // Empty when the line was turned down before reaching a product, and longer than one when a
    // command asks for something first, such as a suggested cell size.
    std::vector<Call> calls;
    std::string errors;
    std::string printed;

    // A parameter of the one call, or "(no call)".
    std::string operator[](const std::string& name) const
    {
        // Anything but exactly one call gives this text, so a command that makes two calls has to
        // be checked through `calls` directly.
        if (calls.size() != 1)
            return "(no call)";
        // A misspelt or absent name gives a text that contains the name, so a failed comparison
        // shows the cause instead of an empty string.
        const auto it = calls[0].parameters.find(name);
        return it == calls[0].parameters.end() ? "(no parameter " + name + ")" : it->second;
    }
    // Refused as the parser or the command refuses what it cannot read: 20001, no call.
    bool Refused() const
    {
        // Two ways lead here: the parser finds a bad value, or the command starts and returns
        // RESULT_INVALID_ARGUMENT itself. The empty call list is required in both, so a command
        // that reached a product first does not count. A UsageError does not count either.
        return calls.empty() &&
               (parsed == KXRasterTool::ParseOutcome::BadValue ||
                (parsed == KXRasterTool::ParseOutcome::Run && result == RESULT_INVALID_ARGUMENT));
    }
};

// Parses and runs one command line in this process against the recording host.
inline Outcome RunLine(const std::string& name, const std::vector<std::string>& args)
{
    Outcome o;
    // FindCommand gets the address and may set it; the value goes on to ParseCommandLine
    // unchanged. It starts as null so that it is defined in any case.
    const char* implied = nullptr;
    const KXRasterTool::Command* command = KXRasterTool::FindCommand(name.c_str(), &implied);
    if (!command)
    {
        // ADD_FAILURE marks the test as failed but does not leave the function, so the return is
        // needed before `command` is used. The caller gets an Outcome with UsageError and no
        // calls.
        ADD_FAILURE() << "no command " << name;
        return o;
    }
    // A fresh context for each line, so calls and printed text of an earlier line cannot show up
    // in this one.
    RecordingContext context;
    // Taken from the declaration that was found, not from the name the test typed.
    context.command = command->name;
    context.declaration = command;
    const KXRasterTool::ParseResult parsed =
        KXRasterTool::ParseCommandLine(*command, args, implied, context.err);
    o.parsed = parsed.outcome;
    // The command runs only on values the parser accepted. On any other outcome the call list
    // stays empty and result keeps its 0.
    if (parsed.outcome == KXRasterTool::ParseOutcome::Run)
        o.result = command->run(parsed.values, context);
    // Every recorder is gone once run has returned, so the list is complete. Calls and texts are
    // copied because the context, with its vector and buffers, is destroyed at the end of this
    // function.
    o.calls = context.calls;
    o.errors = context.Errors();
    o.printed = context.Printed();
    return o;
}

} // namespace KXToolTest
