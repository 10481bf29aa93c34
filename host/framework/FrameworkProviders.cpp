/*
 * Gives the coordinate-system layer a projection engine that hands each call to the framework's
 * own functions. One engine object without state serves the process, and a static registrar passes
 * its address on at start-up. Objects from the create calls go back through the matching destroy
 * calls.
 */
#include "host/framework/FrameworkProviders.h"

#include "coordsys/ProjectionEngine.h"
#include "host/framework/CoordSys.h"

namespace
{

class FrameworkProjectionEngine final : public IProjectionEngine
{
public:
    Tarno::CSYS* CreateCoordSys(const std::u16string& clause) const override
    {
        return Tarno::InitCSYSFromPRJString(clause.c_str(), false);
    }
    void DestroyCoordSys(Tarno::CSYS* csys) const override { Tarno::CSYS::Destroy(csys); }
    Tarno::CXFORM* CreateTransform(const Tarno::CSYS* from, const Tarno::CSYS* to) const override
    {
        return Tarno::InitCXFORM(from, to, nullptr);
    }
    void DestroyTransform(Tarno::CXFORM* xform) const override { delete xform; }
    bool TransformPoint(Tarno::CXFORM* xform, double& x, double& y) const override
    {
        // A point that fails comes out as the transform leaves it (HUGE_VAL in both coordinates).
        Tarno::DPoint point{x, y};
        // The point is both source and destination, so it holds the result afterwards. One point
        // goes in, so success is a count of 1; xform must not be null.
        const bool moved = xform->Transform(&point, &point, 1) == 1;
        x = point.x;
        y = point.y;
        return moved;
    }
    bool ProjectsLikeWkt(const CoordSysDef& def, const std::string& wkt, int epsgCode) const override
    {
        return Tarno::ProjectsLikeWkt(def, wkt, epsgCode);
    }
};

constexpr FrameworkProjectionEngine kEngine;

struct Registrar
{
    Registrar() { KXHostRegisterProjectionEngine(); }
};
const Registrar kRegistrar;

} // namespace

extern "C" void KXHostRegisterProjectionEngine(void)
{
    SetProjectionEngine(&kEngine);
}
