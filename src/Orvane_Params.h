// The effect's parameter list: the 27 descriptors.
#pragma once

#include <cstdint>
#include <vector>

#include "Headers/ParamUtils.h"

// The 27 parameter descriptors, host index order. Both hosts get the same list.
std::vector<param::Param> CreateParamList(bool isPremiere);
