#pragma once

#include <cstdint>

// One (controller number, parameter index) pair of a table of default controller
// assignments; a table ends at the first pair whose controller number is 0.
struct DefaultAssignmentPair {
    int32_t controller;
    int32_t parameter;
};
