#ifndef KCLINEAR_KCLINEAR_H
#define KCLINEAR_KCLINEAR_H

// Convenience header pulling in the whole 2D linear-algebra layer.
#include "kclinear/KcLVec2f.h"
#include "kclinear/KcLBox2f.h"
#include "kclinear/KcLMatrix2f.h"
#include "kclinear/KcLAffine2f.h"
#include "kclinear/KcLMatrix3f.h"
#include "kclinear/KcLPrimitiveTypes.h"

#endif // KCLINEAR_KCLINEAR_H
