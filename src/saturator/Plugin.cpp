/*
 * Puts together the plugin's Config: face size, the lite parameter list, the embedded web table
 * and an engine factory. The factory wraps a sat::Engine in a LiteEngine, which receives the link
 * table tying the lite slots to the full ones.
 */
#include "saturator/Plugin.h"

#include "saturator/Params.h"
#include "saturator/SatEngine.h"
#include "base/Config.h"

#include <TqWeb.h>

namespace tq
{

ParamLinkTable doziLinks()
{
    ParamLinkTable d;
    for (const auto& spec : fxp::list())
        d.base.push_back (spec.def);
    // These writes index into base, so they must come after the loop that gives it one default per
    // spec.
    d.base[fxp::slot::model] = 0.0f;    // Tape
    d.base[fxp::slot::autoGain] = 1.0f; // automatic gain on
    for (int s = 0; s < lite::slot::count; ++s)
        d.link (s, lite::fullSlot[s]);
    return d;
}

std::unique_ptr<Engine> makeDoziEngine()
{
    return std::make_unique<LiteEngine> (doziLinks(), std::make_unique<sat::Engine>());
}

Config describePlugin()
{
    Config c;
    c.width = 900;
    c.height = 560;
    c.faceBackground = 0xff150d0b; // the face's slab (sat-lite.css --lite-slab)
    c.params = lite::params();
    c.bypassId = "bypass";
    c.engineBypass = true;
    c.sidechain = false;
    c.wantsMidi = false;
    c.instrument = false;
    c.midiEffect = false;

    // Embedded web resources (the TqWeb table).
    c.resourceNames = TqWeb::namedResourceList;
    c.resourceCount = TqWeb::namedResourceListSize;
    c.getResource = TqWeb::getNamedResource;
    c.getResourceFilename = TqWeb::getNamedResourceOriginalFilename;

    c.makeEngine = [] { return makeDoziEngine(); };
    return c;
}

} // namespace tq
