// Types shared by the container engines. The engines never touch an element:
// user functions, arguments and applicators are handed on, unread, to the
// element-operations object of the collection.
#pragma once

#include <cstdint>

using IBoolean = int;
using IUserFunction = void*;    // the template's function, passed through
using IUserArgument = void*;    // its extra argument
using IUserApplicator = void*;  // an applicator object

// Cursor of the array engines: a ring index and whether it is valid.
struct IRingCursor {
  uint32_t index;
  uint32_t valid;
};
