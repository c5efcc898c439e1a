#ifndef KCLINEAR_KCLVEC2F_H
#define KCLINEAR_KCLVEC2F_H

#include <cassert>

// A 2D direction/displacement. Kept apart from KcLPos2f so that the type
// system tells a point from an offset: translations move points, not vectors.
class KcLVec2f {
public:
    constexpr KcLVec2f() : v_{0.0, 0.0} {}
    constexpr KcLVec2f(double x, double y) : v_{x, y} {}

    constexpr double x() const { return v_[0]; }
    constexpr double y() const { return v_[1]; }

    // i must be 0 (x) or 1 (y).
    double operator[](int i) const { assert(i == 0 || i == 1); return v_[i]; }
    double& operator[](int i) { assert(i == 0 || i == 1); return v_[i]; }

    void SetValue(double x, double y) { v_[0] = x; v_[1] = y; }

    constexpr KcLVec2f operator-() const { return KcLVec2f(-v_[0], -v_[1]); }
    constexpr KcLVec2f operator+(const KcLVec2f& o) const { return KcLVec2f(v_[0] + o.v_[0], v_[1] + o.v_[1]); }
    constexpr KcLVec2f operator-(const KcLVec2f& o) const { return KcLVec2f(v_[0] - o.v_[0], v_[1] - o.v_[1]); }
    constexpr KcLVec2f operator*(double s) const { return KcLVec2f(v_[0] * s, v_[1] * s); }

    KcLVec2f& operator+=(const KcLVec2f& o) { return *this = *this + o; }
    KcLVec2f& operator-=(const KcLVec2f& o) { return *this = *this - o; }
    KcLVec2f& operator*=(double s) { return *this = *this * s; }

    constexpr double Dot(const KcLVec2f& o) const { return v_[0] * o.v_[0] + v_[1] * o.v_[1]; }
    double Length() const;

    // Scales to unit length and returns the length it had before. A zero
    // vector has no direction, so it is left at zero rather than turned to NaN.
    double Normalize();

    constexpr bool operator==(const KcLVec2f& o) const { return v_[0] == o.v_[0] && v_[1] == o.v_[1]; }
    constexpr bool operator!=(const KcLVec2f& o) const { return !(*this == o); }

private:
    double v_[2];
};

constexpr KcLVec2f operator*(double s, const KcLVec2f& v) { return v * s; }

// A 2D location. Differences of points are vectors; a point plus a vector is
// a point. Adding two points has no meaning and is deliberately not offered.
class KcLPos2f {
public:
    constexpr KcLPos2f() : p_{0.0, 0.0} {}
    constexpr KcLPos2f(double x, double y) : p_{x, y} {}

    constexpr double x() const { return p_[0]; }
    constexpr double y() const { return p_[1]; }

    // i must be 0 (x) or 1 (y).
    double operator[](int i) const { assert(i == 0 || i == 1); return p_[i]; }
    double& operator[](int i) { assert(i == 0 || i == 1); return p_[i]; }

    void SetValue(double x, double y) { p_[0] = x; p_[1] = y; }

    constexpr KcLVec2f operator-(const KcLPos2f& o) const { return KcLVec2f(p_[0] - o.p_[0], p_[1] - o.p_[1]); }
    constexpr KcLPos2f operator+(const KcLVec2f& v) const { return KcLPos2f(p_[0] + v.x(), p_[1] + v.y()); }
    constexpr KcLPos2f operator-(const KcLVec2f& v) const { return KcLPos2f(p_[0] - v.x(), p_[1] - v.y()); }

    KcLPos2f& operator+=(const KcLVec2f& v) { return *this = *this + v; }
    KcLPos2f& operator-=(const KcLVec2f& v) { return *this = *this - v; }

    constexpr bool operator==(const KcLPos2f& o) const { return p_[0] == o.p_[0] && p_[1] == o.p_[1]; }
    constexpr bool operator!=(const KcLPos2f& o) const { return !(*this == o); }

private:
    double p_[2];
};

#endif // KCLINEAR_KCLVEC2F_H
