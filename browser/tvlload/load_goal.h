// What the browser's start-up and main thread need around the loader: the
// goal texts built from a browser-file path, and the start-up's reading of a
// load result.
#pragma once
#include <string>

namespace tvl {

// before + path + after, e.g. "sconsult('" + path + "',RC)". A path holding
// a single quote could end the quoted atom and add goals of its own: it is
// refused (false, goal untouched) before any text is built.
bool make_path_goal(const char* before, const std::string& path, const char* after, std::string& goal);

// The start-up's result for one browser file: 0 when it was loaded now, 11
// not found, 12 cannot be opened, 13 not a valid browser file, -1 out of
// memory; any other code is returned unchanged (10: loaded before and
// unchanged, so no load happened: it is not counted and has no time line).
int startup_load_result(int load_result);

}  // namespace tvl
