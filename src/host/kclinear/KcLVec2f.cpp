#include "kclinear/KcLVec2f.h"

#include <cmath>

double KcLVec2f::Length() const
{
    // hypot avoids overflow/underflow of the squared terms for extreme values.
    return std::hypot(v_[0], v_[1]);
}

double KcLVec2f::Normalize()
{
    const double length = Length();
    if (length > 0.0) {
        v_[0] /= length;
        v_[1] /= length;
    }
    return length;
}
