#include M
#include "a b.h"
#include ""
#include "open
#include <x.h"
