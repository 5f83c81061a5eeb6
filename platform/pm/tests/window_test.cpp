#include "pm_test_util.h"
