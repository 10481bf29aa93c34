/*
 * Moves points from one coordinate system to another in three steps: undo the source's affine
 * transformation, let the projection engine move the point, then apply the target's affine
 * transformation. The constructor prepares everything and sets `valid` last; a transform that is
 * not valid copies points and returns false.
 */
#include "coordsys/Transform.h"

#include "vort/system/StringUtils.h"

#include <cmath>

namespace VORT::Algorithm
{

CCS_Transform::~CCS_Transform() = default;

bool CCS_Transform::TransformPoint(const double& x, const double& y, double& outX, double& outY)
{
    outX = x;
    outY = y;
    return false;
}

// A failed point does not stop the loop, so later points are still moved. A count of 0 gives true.
bool CCS_Transform::TransformPoints(double* xs, double* ys, std::uint64_t count)
{
    bool all = true;
    for (std::uint64_t i = 0; i < count; ++i)
    {
        double u = 0, v = 0;
        if (!TransformPoint(xs[i], ys[i], u, v))
            all = false;
        xs[i] = u;
        ys[i] = v;
    }
    return all;
}

// Each early return leaves `valid` false, and the destructor releases whatever was made up to
// then.
CCS_TransformTarno::CCS_TransformTarno(const CoordSysDef* sourceDef, const CoordSysDef* targetDef)
{
    if (!sourceDef || !targetDef)
        return;
    // The transform keeps its own copies, so a caller's description may change or go away
    // while the transform lives without the affine steps and the host objects parting ways.
    m_sourceCopy = *sourceDef;
    m_targetCopy = *targetDef;
    source = &m_sourceCopy;
    target = &m_targetCopy;
    if (!source->valid || !target->valid)
        return;
    // Checked before any engine object is made, because undoing the source's affine transformation
    // divides by its determinant.
    if ((source->projection.hasAffine && !IsAffineInvertible(source->projection)) ||
        (target->projection.hasAffine && !IsAffineInvertible(target->projection)))
        return;
    // Kept for the object's lifetime, so the engine that made the systems is also the one that
    // destroys them, even if another is registered meanwhile.
    m_engine = GetProjectionEngine();
    if (!m_engine)
        return;
    const std::u16string sourceText = VORT::StringUtils::Utf8ToWide(source->Format(false));
    const std::u16string targetText = VORT::StringUtils::Utf8ToWide(target->Format(false));
    sourceCsys = m_engine->CreateCoordSys(sourceText);
    if (!sourceCsys)
        return;
    targetCsys = m_engine->CreateCoordSys(targetText);
    if (!targetCsys)
        return;
    xform = m_engine->CreateTransform(sourceCsys, targetCsys);
    valid = xform != nullptr;
}

CCS_TransformTarno::~CCS_TransformTarno()
{
    valid = false;
    if (!m_engine)
        return;
    // The transform goes before the two systems it was made from.
    if (xform)
        m_engine->DestroyTransform(xform);
    if (sourceCsys)
        m_engine->DestroyCoordSys(sourceCsys);
    if (targetCsys)
        m_engine->DestroyCoordSys(targetCsys);
}

bool CCS_TransformTarno::TransformPoint(const double& x, const double& y, double& outX, double& outY)
{
    if (!valid || !xform || !m_engine)
        return CCS_Transform::TransformPoint(x, y, outX, outY);

    double xs = x, ys = y;
    const ProjectionSpec& sp = source->projection;
    if (sp.hasAffine)
    {
        // Inverts X = a*x + b*y + c, Y = d*x + e*y + f. With a=2, c=10, e=4, f=20 and b=d=0, det
        // is 8 and the point (14, 28) becomes (7-5, 7-5) = (2, 2).
        const double a = sp.affine[0], b = sp.affine[1], c = sp.affine[2];
        const double d = sp.affine[3], e = sp.affine[4], f = sp.affine[5];
        const double det = e * a - d * b;
        xs = -(b / det) * y + (e / det) * x + (f * b - e * c) / det;
        ys = -(d / det) * x + (a / det) * y + (d * c - f * a) / det;
    }

    double u = xs, v = ys;
    // A failure is only remembered here, so the outputs are written in every case.
    const bool moved = m_engine->TransformPoint(xform, u, v);

    const ProjectionSpec& tp = target->projection;
    if (tp.hasAffine)
    {
        const double a = tp.affine[0], b = tp.affine[1], c = tp.affine[2];
        const double d = tp.affine[3], e = tp.affine[4], f = tp.affine[5];
        outX = b * v + a * u + c;
        outY = e * v + d * u + f;
    }
    else
    {
        outX = u;
        outY = v;
    }
    // Checked after the affine step, which can itself overflow a finite result.
    return moved && std::isfinite(outX) && std::isfinite(outY);
}

} // namespace VORT::Algorithm
