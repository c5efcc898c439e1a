#pragma once

// A point or offset in three dimensions, in double precision like the 2D values.
struct KcOglVec3f {
    double x;
    double y;
    double z;

    constexpr KcOglVec3f() : x(0.0), y(0.0), z(0.0) {}
    constexpr KcOglVec3f(double x_, double y_, double z_) : x(x_), y(y_), z(z_) {}

    constexpr bool operator==(const KcOglVec3f& o) const { return x == o.x && y == o.y && z == o.z; }
    constexpr bool operator!=(const KcOglVec3f& o) const { return !(*this == o); }
};

// An axis-aligned 3D box given by its min and max corners.
//
// The empty box has min = +inf and max = -inf on every axis, so extending it by a point yields
// exactly that point. A box whose min exceeds its max on any axis is empty; a box of one point
// (min == max) is not.
class KcOglBox3f {
public:
    // Empty.
    KcOglBox3f() { MakeEmpty(); }
    KcOglBox3f(const KcOglVec3f& min, const KcOglVec3f& max) : m_min(min), m_max(max) {}

    void MakeEmpty();
    bool IsEmpty() const;

    // Bounds are taken as given; a min above its max on any axis makes an empty box.
    void SetValue(double minx, double miny, double minz, double maxx, double maxy, double maxz);
    void SetValue(const KcOglVec3f& min, const KcOglVec3f& max);

    const KcOglVec3f& GetMin() const { return m_min; }
    const KcOglVec3f& GetMax() const { return m_max; }

    // NaN coordinates are ignored, so one bad point cannot poison the bounds.
    void ExtendBy(const KcOglVec3f& point);
    void ExtendBy(double x, double y, double z) { ExtendBy(KcOglVec3f(x, y, z)); }
    // An empty box adds nothing.
    void ExtendBy(const KcOglBox3f& box);

    // Every empty box equals every other, whatever bounds it holds; non-empty boxes compare
    // exactly.
    bool operator==(const KcOglBox3f& o) const;
    bool operator!=(const KcOglBox3f& o) const { return !(*this == o); }

private:
    KcOglVec3f m_min;
    KcOglVec3f m_max;
};
