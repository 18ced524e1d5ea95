#pragma once

#include "saturator/LiteEngine.h"

namespace tq
{

/** The Dozi's link table: the full defaults with Tape and automatic gain fixed,
    and drive, tone, mix, output and bypass copied to their full slots. */
ParamLinkTable doziLinks();

/** The product's engine: a LiteEngine around a sat::Engine. */
std::unique_ptr<Engine> makeDoziEngine();

} // namespace tq
