#pragma once
// Every public header of the library.
#include "kcplot/KcPlExport.h"
#include "kcplot/KcPlNode.h"
#include "kcplot/KcPlCacheManager.h"
#include "kcplot/KcPlColor.h"
#include "kcplot/KcPlTransform.h"
#include "kcplot/KcPlBrush.h"
#include "kcplot/KcPlStroke.h"
#include "kcplot/KcPlGeometryStream.h"
#include "kcplot/KcPlSegment.h"
#include "kcplot/KcPlConicSegment.h"
