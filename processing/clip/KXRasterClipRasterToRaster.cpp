/*
 * Turns a clip by raster into one run of the raster calculator. Both rasters are first opened just
 * to check their field and band numbers and to take the clip raster's box, which is carried into
 * the input's coordinate system when the two systems differ. The calculator then gets a
 * conditional expression over the two rasters, together with that box or, when the outside is
 * kept, a default extent. Failures are thrown inside the protected body, while a cancel leaves
 * through a separate answer.
 */
#include "processing/clip/KXRasterClipRasterToRaster.h"

#include <string>

#include "coordsys/CoordSysDef.h"
#include "coordsys/Transform.h"
#include "host/utility/RasterUtility.h"
#include "processing/calculator/KXRasterCalculate.h"
#include "processing/run/HostHandles.h"
#include "processing/run/ProcessingUtils.h"
#include "processing/run/RasterTasks.h"
#include "vort/system/ResultCodes.h"
#include "vort/system/StringUtils.h"
#include "vort/user/ProcessStepScope.h"

namespace
{

// Works through a raster info made from the file, so the raster itself is not opened for it. The
// info handle ends with the function, and the clause is returned as a string of its own.
std::string ClauseOfFile(const RasterOpsPtr& api, const char16_t* path)
{
    HostHandles::CInfoHandle info(api);
    KX_CHECK(api->CreateRasterInfoFromFile(path, info.Out(), 0));
    RasterInfo* raster = nullptr;
    KX_CHECK(api->GetRasterInfo(info.Get(), &raster));
    return ProcessingUtils::CoordSysClauseOf(raster);
}

// A raster that is not there fails as its opening would, with its path beside the code's text.
void ThrowIfMissing(const char16_t* path)
{
    // The path is asked for as if the opening had already failed with this code; an empty answer
    // means there is nothing to report, and the caller goes on to the real opening.
    const std::u16string named = RunFrame::PathOfFailure(RESULT_FILE_NOT_FOUND, {path}, nullptr);
    if (!named.empty())
        throw VORT::System::CVORTException(1032, int32_t(RESULT_FILE_NOT_FOUND), named,
                                           VORT_ERROR_LOCATION());
}

} // namespace

namespace CKXClipRasterToRaster
{

// Band 2 with the inside kept gives cond(Input_2[2] = null,null,Input_1). Band numbers count from
// 0, as in the range check in Run, and Input_1 and Input_2 must stay the same as the aliases Run
// hands to the calculator.
std::u16string Expression(uint32_t clipBand, bool keepInside)
{
    return VORT::StringUtils::FormatW(keepInside ? u"cond(Input_2[%d] = null,null,Input_1)"
                                                 : u"cond(Input_2[%d] <> null,null,Input_1)",
                                      static_cast<int>(clipBand));
}

uint32_t Run(const char16_t* inputPath, uint32_t inputField, const char16_t* clipPath, uint32_t clipField,
             int32_t clipBand, bool keepInside, const char16_t* outputPath, const char16_t* driverName,
             const std::shared_ptr<IRasterOpsFactory>& factory, const RasterCompressionOptions* compression,
             RasterOutputExtent* extent, RasterCloseFlags closeFlags, int32_t trackerId)
{
    // A null factory and a factory that gives no object end with the same code, before any tracker
    // is asked for.
    RasterOpsPtr api = factory ? factory->CreateRasterOps() : nullptr;
    if (!api)
        return FrameworkResult::HostLibraryUnavailable;
    VORT::User::CProcessTracker* tracker = nullptr;
    // Stays kNoId throughout: the output is made by the calculator's run, so this frame has no
    // raster id of its own to give.
    uint32_t noOutput = kNoId;
    uint32_t answer = 0;
    const uint32_t failure = RunFrame::Protected(
        tracker, api, noOutput, "KXRasterClipRasterToRaster",
        [&]
        {
            tracker = ProcessingUtils::GetTaskTracker(trackerId, api);
            ProcessStepScope scope(tracker, FormatResourceMessage(40992, RasterGetProgressMsg(41007)));
            if (!inputPath || !clipPath || !extent)
                VORT_THROW(RESULT_NULL_ARGUMENT);
            {
                // The handle is local to this block, so this opening is over before the calculator
                // is given the same path.
                ThrowIfMissing(inputPath);
                HostHandles::CRasterHandle input(api);
                KX_CHECK(api->OpenRaster(inputPath, input.Out(), 1, 0));
                uint32_t fields = 0;
                KX_CHECK(api->GetRasterFieldCount(input.Get(), &fields));
                if (inputField >= fields)
                    VORT_THROW(RESULT_INVALID_FIELD_INDEX);
            }
            double x0 = 0, y0 = 0, cx = 0, cy = 0;
            int64_t columns = 0, rows = 0;
            {
                ThrowIfMissing(clipPath);
                HostHandles::CRasterHandle clip(api);
                KX_CHECK(api->OpenRaster(clipPath, clip.Out(), 1, 0));
                uint32_t fields = 0, bands = 0;
                KX_CHECK(api->GetRasterFieldCount(clip.Get(), &fields));
                if (clipField >= fields)
                    VORT_THROW(RESULT_INVALID_FIELD_INDEX);
                KX_CHECK(api->GetRasterBandCount(clip.Get(), clipField, &bands));
                // The sign is tested before the cast, so from here on clipBand converts to
                // unsigned unchanged.
                if (clipBand < 0 || static_cast<uint32_t>(clipBand) >= bands)
                    VORT_THROW(RESULT_INVALID_BAND_INDEX);
                // Origin, cell size and cell count give the box: an origin of 100 with 4 columns
                // of 25 puts x2 at 200.
                KX_CHECK(api->GetOrigin(clip.Get(), clipField, 0, &x0, &y0));
                KX_CHECK(api->GetCellSize(clip.Get(), clipField, 0, &cx, &cy));
                KX_CHECK(api->GetRasterSize(clip.Get(), clipField, 0, &columns, &rows));
            }
            *extent = RasterOutputExtent{x0, y0, x0 + static_cast<double>(columns) * cx,
                                         y0 + static_cast<double>(rows) * cy, 1};

            const std::string inputClause = ClauseOfFile(api, inputPath);
            const std::string clipClause = ClauseOfFile(api, clipPath);
            if (!AreCoordSysClausesEquivalent(inputClause, clipClause))
            {
                // The clip raster's footprint in the input's system is the box of its whole
                // outline; a transform that cannot be made is refused rather than taking the
                // clip raster's own numbers as the input's.
                CoordSysDef from, to;
                if (!from.Parse(clipClause, std::string()) || !from.valid ||
                    !to.Parse(inputClause, std::string()) || !to.valid)
                    VORT_THROW(RESULT_INPUT_COORDSYS_UNUSABLE);
                // The transform goes from the clip raster's system to the input's, and the outline
                // box is rewritten in place in the caller's extent record.
                VORT::Algorithm::CCS_TransformTarno t(&from, &to);
                if (!t.valid ||
                    !ProcessingUtils::TransformOutlineBox(t, extent->x1, extent->y1, extent->x2, extent->y2))
                    VORT_THROW(RESULT_INPUT_COORDSYS_UNUSABLE);
            }

            const std::u16string expression = Expression(static_cast<uint32_t>(clipBand), keepInside);
            // Keeping the outside, the result must not be limited to the clip raster's box, so the
            // extent goes back to its default. The box was still worked out above, so a clip
            // raster that cannot be transformed is refused in this mode too.
            if (!keepInside)
                *extent = RasterOutputExtent{};
            // The inputs hold bare pointers into these strings, so they have to live until the
            // calculator returns.
            const std::u16string alias1 = u"Input_1", alias2 = u"Input_2";
            const CalculatorInput inputs[2] = {{inputPath, alias1.c_str(), inputField},
                                               {clipPath, alias2.c_str(), clipField}};
            const char16_t* expressions[1] = {expression.c_str()};
            // The calculator runs as the product's Calculate runs it, on this run's host library.
            const RasterCompressionOptions compressionCopy =
                compression ? *compression : RasterCompressionOptions();
            // The calculator gets the addresses of local copies: a null compression pointer has
            // become default options, and the caller's extent record is not what it works on.
            const RasterOutputExtent extentCopy = *extent;
            // The output holds the input's cells as they are: its band transforms and complex
            // cells go with them.
            const CalculatorTarget target{.callback = nullptr, .createOutput = true, .gridRasterId = kNoId,
                                          .copiesCells = true, .movesFirstInput = true};
            const unsigned result =
                CKXRasterCalculate::Run(&target, 2, inputs, 0, outputPath, driverName, 1, expressions, u'.',
                                        u',', 0, nullptr, nullptr, false, false, 3, true, false, 0, 0, true,
                                        false, factory, &compressionCopy, &extentCopy, closeFlags, trackerId);
            // A cancel is tested before the general failure: it is handed back without a throw,
            // and the closing message and the final progress are left out.
            if (result == RESULT_CANCELLED)
            {
                answer = RESULT_CANCELLED;
                return;
            }
            // Other codes are thrown, so they take the same way out as a failed check in this
            // body.
            if (result != 0)
                VORT_THROW(static_cast<int32_t>(result));
            RunFrame::PostInformation(tracker, FormatResourceMessage(40993, RasterGetProgressMsg(41007)));
            if (tracker)
                tracker->SetProgress(1.0, false);
        });
    // On a cancel the failure is 0 and the answer holds the code; on success both are 0.
    return failure ? failure : answer;
}

} // namespace CKXClipRasterToRaster
