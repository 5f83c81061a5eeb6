// The strict check of an object KQ wrote (internal to the oracle).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace oracle {

// The first fault the separate OMF reader finds in the object (its records
// and, when it has them, its debug segments walked); empty when it finds none.
std::string strict_object_fault(const std::vector<uint8_t>& object);

}  // namespace oracle
