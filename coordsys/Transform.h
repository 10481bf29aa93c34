#pragma once
// Point transforms between the coordinate systems of two descriptions: the projection and datum
// work is done by the registered projection engine (the host framework's coordinate-system
// objects, coordsys/ProjectionEngine.h), the descriptions' affine transformations (which the PRJ
// text given to the engine never carries) are applied here, before and after.

#include "coordsys/CoordSysDef.h"
#include "coordsys/ProjectionEngine.h"

#include <cstdint>

namespace VORT::Algorithm
{

class CCS_Transform
{
public:
    CCS_Transform() = default;
    CCS_Transform(const CCS_Transform&) = delete;
    CCS_Transform& operator=(const CCS_Transform&) = delete;
    virtual ~CCS_Transform();

    // Moves one point into the target system. False when the transform is not valid (the point
    // is then copied unchanged) or the point does not transform to finite coordinates.
    virtual bool TransformPoint(const double& x, const double& y, double& outX, double& outY);
    // Moves `count` points in place; every point is replaced by what TransformPoint gives. True
    // only when every point transformed.
    virtual bool TransformPoints(double* xs, double* ys, std::uint64_t count);

    bool valid = false;
    // The two descriptions; they point to the transform's own copies once it is built.
    const CoordSysDef* source = nullptr;
    const CoordSysDef* target = nullptr;
};

class CCS_TransformTarno : public CCS_Transform
{
public:
    // Copies both descriptions and builds the engine's objects; `valid` says whether all exist.
    // A description that is not valid, or whose affine transformation cannot be inverted or
    // holds a non-finite coefficient, or no registered engine, leaves the transform not valid.
    CCS_TransformTarno(const CoordSysDef* source, const CoordSysDef* target);
    ~CCS_TransformTarno() override;

    bool TransformPoint(const double& x, const double& y, double& outX, double& outY) override;

    Tarno::CSYS* sourceCsys = nullptr;
    Tarno::CSYS* targetCsys = nullptr;
    Tarno::CXFORM* xform = nullptr;

private:
    const IProjectionEngine* m_engine = nullptr;
    CoordSysDef m_sourceCopy;
    CoordSysDef m_targetCopy;
};

} // namespace VORT::Algorithm
