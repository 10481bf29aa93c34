#pragma once

#include <cstdint>

// Outcome of a helper that reports a result code by value instead of throwing: {true, 0} on
// success, {false, code} on failure.
struct OperationStatus
{
    bool succeeded = true;
    uint32_t code = 0;
};
