// Code page 850 against Unicode, for the window system's glyphs, keys and
// clipboard: the layer core's one table (toolset/codepage.h).
#pragma once

#include "toolset/codepage.h"

namespace pm {

using toolset::cp850_of_unicode;
using toolset::unicode_of_cp850;

}  // namespace pm
