#pragma once

// The projection and datum work behind the point transforms (coordsys/Transform.h) and behind
// the check that a WKT projects like a catalogue system (the WKT conversions) is done by a
// projection engine: the host framework's coordinate-system objects on PROJ, a layer above this
// one. The framework registers its engine when a program or library that links it starts
// (host/framework/FrameworkProviders.h); this library calls it only through this interface and
// links nothing above itself. Without an engine no transform is valid and no WKT is found to
// project like a catalogue system.

#include "coordsys/CoordSysDef.h"

#include <string>

namespace Tarno
{
// The engine's coordinate systems and transforms, opaque to this layer.
class CSYS;
class CXFORM;
} // namespace Tarno

class IProjectionEngine
{
public:
    // A coordinate system from a CoordSys clause or bare PRJ parameter list; null when the
    // engine cannot make one.
    virtual Tarno::CSYS* CreateCoordSys(const std::u16string& clause) const = 0;
    virtual void DestroyCoordSys(Tarno::CSYS* csys) const = 0;
    // A transform between two of the engine's systems; null when it cannot make one.
    virtual Tarno::CXFORM* CreateTransform(const Tarno::CSYS* from, const Tarno::CSYS* to) const = 0;
    virtual void DestroyTransform(Tarno::CXFORM* xform) const = 0;
    // Moves one point in place; false when it does not transform to finite coordinates.
    virtual bool TransformPoint(Tarno::CXFORM* xform, double& x, double& y) const = 0;
    // True when the description and the WKT are the same system apart from the datum's shift,
    // checked on points of the EPSG code's area of use.
    virtual bool ProjectsLikeWkt(const CoordSysDef& def, const std::string& wkt, int epsgCode) const = 0;

protected:
    ~IProjectionEngine() = default;
};

// Registers the engine (null for none). It must live as long as it may be used (engines are
// static objects of the host); a transform keeps the engine it was built with. Safe from any
// thread.
void SetProjectionEngine(const IProjectionEngine* engine);
// The registered engine, or null.
const IProjectionEngine* GetProjectionEngine();
