#pragma once

// tq-render's run: the input decoded, processed by the engine and encoded a
// chunk at a time, each on a thread of its own.
#include "RenderOptions.h"

namespace tq::render
{

/** Renders o.in to o.out; returns the exit code, throws Failure. */
int render (const Options& o);

} // namespace tq::render
