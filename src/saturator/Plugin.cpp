#include "saturator/Plugin.h"

#include "saturator/Params.h"
#include "saturator/SatEngine.h"
#include "shell/Config.h"

#include <TqWeb.h>

namespace tq
{

Dozi doziLinks()
{
    Dozi d;
    for (const auto& spec : fxp::list())
        d.base.push_back (spec.def);
    if (d.base.size() > 7)
        d.base[7] = 0.0f; // Tape
    if (d.base.size() > 8)
        d.base[8] = 1.0f; // automatic gain on
    d.link (0, 0).link (1, 2).link (2, 5).link (3, 6).link (4, 9);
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
