#pragma once

#include "base/ParamSpec.h"

#include <vector>

namespace fxp
{
/** The full saturator's parameters by name: each one's place in list() and
    in the settings array the engine reads. */
namespace slot
{
    constexpr int drive = 0, bias = 1, tone = 2, lowcut = 3, highcut = 4, mix = 5, out = 6, model = 7,
                  autoGain = 8, bypass = 9;
    constexpr int count = 10;
} // namespace slot

/** The full saturator's ten parameters, in slot order. */
std::vector<tq::ParamSpec> list();
} // namespace fxp

namespace lite
{
/** The Dozi's five parameters by name: each one's place in params() and in
    the Dozi's settings array. */
namespace slot
{
    constexpr int drive = 0, tone = 1, mix = 2, out = 3, bypass = 4;
    constexpr int count = 5;
} // namespace slot

/** The full saturator's slot behind each of the Dozi's, in the Dozi's order. */
constexpr int fullSlot[slot::count] = { fxp::slot::drive, fxp::slot::tone, fxp::slot::mix, fxp::slot::out,
                                        fxp::slot::bypass };

/** The Dozi's five parameters: copies of full entries with their own names. */
std::vector<tq::ParamSpec> params();
} // namespace lite
