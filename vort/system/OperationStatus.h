#pragma once

#include <cstdint>

namespace VORT
{

// Outcome of the loaders and translators that report instead of throwing: whether the call
// succeeded and, when it did not, the result code.
struct OperationStatus
{
    bool succeeded = true;
    int32_t code = 0;

    static OperationStatus Success() { return {true, 0}; }
    static OperationStatus Failure(int32_t failureCode) { return {false, failureCode}; }
    bool operator==(const OperationStatus&) const = default;
};

} // namespace VORT
