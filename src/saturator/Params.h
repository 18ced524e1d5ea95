#pragma once

#include "shell/ParamSpec.h"

#include <vector>

namespace fxp
{
/** The full saturator's ten parameters, in engine array order. */
std::vector<tq::ParamSpec> list();
}

namespace lite
{
/** The Dozi's five parameters: copies of full entries with their own names. */
std::vector<tq::ParamSpec> params();
}
