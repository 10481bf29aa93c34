// Cross-sections: a raster sampled at N equally spaced points along a polyline, for every
// selected field and band, handed back in memory the host library allocates (`CRasterXSection`);
// and one cross-section per line of a TAB table, all written into one table of sample points
// (`CRasterXSectionIO`).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/framework/CoordSys.h"
#include "host/framework/Geometry.h"
#include "processing/inspect/LineSampling.h"
#include "processing/run/RasterTasks.h"

class CRasterXSection : public CRasterInspectionAnalysisTask
{
public:
    // A line through the caller's points, given in the raster's coordinate system.
    CRasterXSection(uint32_t pointCount, const XSectionInputPoint* points, const char16_t* raster,
                    const FieldBandFilter& filter, const uint32_t* sampleCount, int32_t distanceUnit,
                    uint32_t* resultCount, XSectionBandResult** results, bool snapToCells, int32_t trackerId,
                    std::shared_ptr<IRasterOpsFactory> factory);
    // A line of a table, in the line's system (null: the raster's).
    CRasterXSection(const Tarno::GeoObject* line, const Tarno::CSYS* lineSystem, const char16_t* raster,
                    const FieldBandFilter& filter, const uint32_t* sampleCount, int32_t distanceUnit,
                    uint32_t* resultCount, XSectionBandResult** results, bool snapToCells, int32_t trackerId,
                    std::shared_ptr<IRasterOpsFactory> factory);
    ~CRasterXSection() override;

    // On success the caller owns the records and their points (FreeBuffer each points array,
    // then the records). On failure the caller receives no records (count 0, null).
    unsigned Run() override;

    // After a successful run: the system the samples' coordinates are in.
    const Tarno::CSYS* SampleSystem() const { return rasterSystem.csys.get(); }

private:
    uint32_t ValidateInputs();
    void PreProcessFieldBandFilter(VORT::User::CProcessTracker* tracker);
    void PrepareLine(const RasterInfo& info, VORT::User::CProcessTracker* tracker);
    void RunAlgo(VORT::User::CProcessTracker* tracker);
    void GetNEqualDistancePointsAlongLine(const FieldInfo& field, size_t record,
                                          VORT::User::CProcessTracker* tracker);
    void AdjustSpacing(const FieldInfo& field, double length, double& spacing, size_t record,
                       VORT::User::CProcessTracker* tracker);
    void SampleSectionPoints(const LineSampling::RasterGrid& grid, size_t record);
    void ReleaseRecords();

    FieldBandFilter filter;
    std::u16string rasterPath;
    std::vector<XSectionInputPoint> points;
    const Tarno::GeoObject* tableLine = nullptr;
    const Tarno::CSYS* lineSystem = nullptr;
    const uint32_t* sampleCount;
    bool snapToCells;
    int32_t distanceUnitCode;
    uint32_t* resultCount;
    XSectionBandResult** results;

    LineSampling::RasterSystem rasterSystem;
    int16_t outputUnit = -1;
    LineSampling::GeoObjectPtr line{nullptr, Tarno::GeoObject::Destroy};
    std::vector<SelectedFieldBands> selection;
    // The records while the run builds them; handed to the caller on success.
    XSectionBandResult* records = nullptr;
    uint32_t recordCount = 0;
    std::vector<int32_t> levels;
    uint32_t rasterId = kNoId;
    uint32_t infoId = kNoId;
};

class CRasterXSectionIO : public CRasterInspectionAnalysisTask
{
public:
    CRasterXSectionIO(const char16_t* inputTable, const char16_t* raster, uint32_t fieldIndex,
                      uint32_t bandIndex, const int32_t* sampleCount, int32_t distanceUnit,
                      const char16_t* outputTable, bool snapToCells, int32_t trackerId,
                      std::shared_ptr<IRasterOpsFactory> factory);
    ~CRasterXSectionIO() override;

    unsigned Run() override;

private:
    const char16_t* rasterPath;
    const int32_t* sampleCount;
    int32_t distanceUnitCode;
    bool snapToCells;
};
