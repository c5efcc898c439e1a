#include "kcogl/KcOglBox3f.h"

#include <limits>

void KcOglBox3f::MakeEmpty()
{
    const double inf = std::numeric_limits<double>::infinity();
    m_min = KcOglVec3f(inf, inf, inf);
    m_max = KcOglVec3f(-inf, -inf, -inf);
}

bool KcOglBox3f::IsEmpty() const
{
    // Written so that a NaN bound (never produced here, but settable) also counts as empty.
    return !(m_min.x <= m_max.x && m_min.y <= m_max.y && m_min.z <= m_max.z);
}

void KcOglBox3f::SetValue(double minx, double miny, double minz, double maxx, double maxy,
                          double maxz)
{
    m_min = KcOglVec3f(minx, miny, minz);
    m_max = KcOglVec3f(maxx, maxy, maxz);
}

void KcOglBox3f::SetValue(const KcOglVec3f& min, const KcOglVec3f& max)
{
    m_min = min;
    m_max = max;
}

void KcOglBox3f::ExtendBy(const KcOglVec3f& p)
{
    // Comparisons with NaN are false, so a NaN coordinate moves no bound.
    if (p.x < m_min.x)
        m_min.x = p.x;
    if (p.x > m_max.x)
        m_max.x = p.x;
    if (p.y < m_min.y)
        m_min.y = p.y;
    if (p.y > m_max.y)
        m_max.y = p.y;
    if (p.z < m_min.z)
        m_min.z = p.z;
    if (p.z > m_max.z)
        m_max.z = p.z;
}

void KcOglBox3f::ExtendBy(const KcOglBox3f& box)
{
    if (box.IsEmpty())
        return;
    ExtendBy(box.m_min);
    ExtendBy(box.m_max);
}

bool KcOglBox3f::operator==(const KcOglBox3f& o) const
{
    const bool empty = IsEmpty();
    if (empty || o.IsEmpty())
        return empty && o.IsEmpty();
    return m_min == o.m_min && m_max == o.m_max;
}
