/*
 * Checks the layer's reported name, and that ULONG, USHORT and HFILE keep their OS/2 widths.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "os2/os2def.h"

extern "C" const char* PlatformLayerName();

TEST(Layer, LoadsAndKeepsOs2Widths) {
  EXPECT_STREQ(PlatformLayerName(), "os2 stand-in layer");
  static_assert(sizeof(ULONG) == 4 && sizeof(USHORT) == 2 && sizeof(HFILE) == 4);
}
