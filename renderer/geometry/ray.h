#pragma once

#include "common/vector.h"

// A ray: origin and direction (unit length wherever an Intersect receives it).
struct TRay {
    TVector origin;
    TVector direction;
};
