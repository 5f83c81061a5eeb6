// The back end's common layer, under every stage: arena memory, messages and
// ErrSet with kq_exit (the one way out of a severe error), input limits and
// faults, option slots, and the run's state and tables.
#pragma once

#include "common/arena.h"
#include "common/errset.h"
#include "common/il_fault.h"
#include "common/kq_options.h"
#include "common/run_state.h"
