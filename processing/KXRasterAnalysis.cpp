#include "processing/KXRasterAnalysis.h"

#include <atomic>
#include <mutex>

#include "processing/run/HostLibrary.h"
#include "processing/surface/KXRasterSurfaceAnalysis.h"
#include "processing/surface/KXRasterVolume.h"

CKXRasterAnalysis::CKXRasterAnalysis() : CKXRasterAnalysis(kHostRasterLibraryName) {}

CKXRasterAnalysis::CKXRasterAnalysis(const char* hostLibraryFileName)
{
    LoadRasterOpsFactory(hostLibraryFileName, factory);
}

CKXRasterAnalysis::~CKXRasterAnalysis() = default;

// Until an operation's own part of the library is built, its slot answers NotImplemented; a
// product without its host library answers HostLibraryUnavailable for every operation.
#define KX_NOT_IMPLEMENTED                                                                                   \
    (factory ? FrameworkResult::NotImplemented : FrameworkResult::HostLibraryUnavailable)

unsigned CKXRasterAnalysis::PointInspection(const char16_t*, uint32_t, const char16_t* const*,
                                            const char16_t*, uint32_t, const FieldBandFilter*, int32_t)
{
    return KX_NOT_IMPLEMENTED;
}

unsigned CKXRasterAnalysis::PolygonInspection(const char16_t*, uint32_t, const char16_t* const*, uint32_t,
                                              const PolygonStatisticFlags*, const char16_t*, uint32_t,
                                              int32_t)
{
    return KX_NOT_IMPLEMENTED;
}

unsigned CKXRasterAnalysis::LineInspection(const char16_t*, uint32_t, const char16_t* const*, const char16_t*,
                                           const LineStatisticFlags*, uint32_t, uint32_t, uint32_t, int32_t)
{
    return KX_NOT_IMPLEMENTED;
}

unsigned CKXRasterAnalysis::ClassifyGrid(const char16_t*, int32_t, uint32_t, const ClassRange*,
                                         const char16_t*, const char16_t*, uint32_t, uint32_t, bool, float,
                                         const char16_t*, uint32_t, bool, const RasterOutputOptions*, int32_t)
{
    return KX_NOT_IMPLEMENTED;
}

unsigned CKXRasterAnalysis::ReclassifyGrid(const char16_t*, uint32_t, const ReclassEntry*, const char16_t*,
                                           uint32_t, const char16_t*, const RasterOutputOptions*, int32_t)
{
    return KX_NOT_IMPLEMENTED;
}

unsigned CKXRasterAnalysis::CalculateValueBreaks(const char16_t*, uint32_t, float*, float*, uint32_t,
                                                 uint32_t, int32_t)
{
    return KX_NOT_IMPLEMENTED;
}

unsigned CKXRasterAnalysis::XSection(uint32_t, const XSectionPoint*, const char16_t*, const FieldBandFilter*,
                                     const uint32_t*, int32_t, uint32_t*, XSectionResult**, bool, int32_t)
{
    return KX_NOT_IMPLEMENTED;
}

unsigned CKXRasterAnalysis::XSectionIO(const char16_t*, const char16_t*, uint32_t, uint32_t, const uint32_t*,
                                       int32_t, const char16_t*, bool, int32_t)
{
    return KX_NOT_IMPLEMENTED;
}

unsigned CKXRasterAnalysis::SurfaceAnalysis(const char16_t* input, const char16_t* output,
                                            const char16_t* driver, double zFactor, int32_t type,
                                            SurfaceAnalysisOptionPair surfaceOptions,
                                            const RasterOutputOptions* options, int32_t trackerId)
{
    if (!factory)
        return FrameworkResult::HostLibraryUnavailable;
    const RasterOutputOptions defaults;
    CRasterSurfaceAnalysis task(input, output, driver, zFactor, type,
                                SurfaceAnalysisOptions{static_cast<int32_t>(surfaceOptions.curvatureKind),
                                                       static_cast<int32_t>(surfaceOptions.slopeInPercent)},
                                options ? *options : defaults, trackerId, factory);
    return task.Run();
}

unsigned CKXRasterAnalysis::LineOfSight(const char16_t*, const char16_t*, const LineOfSightParameters*,
                                        LineOfSightResult*, int32_t)
{
    return KX_NOT_IMPLEMENTED;
}

unsigned CKXRasterAnalysis::Volume(const VolumeInput* input, const VolumeParams* parameters,
                                   VolumeResult* result, const VolumeOutputRecord* output, int32_t trackerId)
{
    if (!factory)
        return FrameworkResult::HostLibraryUnavailable;
    CRasterVolume task(input, parameters, result, output, factory, trackerId);
    return task.Run();
}

namespace
{
std::atomic_flag g_analysisSpin = ATOMIC_FLAG_INIT;
std::shared_ptr<CKXRasterAnalysis> g_analysisProduct;
std::once_flag g_analysisOnce;
} // namespace

bool CreateRasterAnalysisProduct(std::shared_ptr<IRasterAnalysis>* product)
{
    while (g_analysisSpin.test_and_set(std::memory_order_acquire))
    {
    }
    std::call_once(g_analysisOnce, [] { g_analysisProduct = std::make_shared<CKXRasterAnalysis>(); });
    std::shared_ptr<CKXRasterAnalysis> shared = g_analysisProduct;
    g_analysisSpin.clear(std::memory_order_release);
    if (product)
        *product = std::shared_ptr<IRasterAnalysis>(shared, shared.get());
    return true;
}
