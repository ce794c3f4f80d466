#pragma once

// GoogleTest's death-test macros call a member named Abort(), which the
// worker's Abort log statement would replace. Include this last in test files
// that use EXPECT_DEATH; QV_ABORT stays available under its own name.

#include "worker/Logger.hpp"

#undef Abort
