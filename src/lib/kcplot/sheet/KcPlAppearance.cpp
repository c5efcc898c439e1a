/*
 * Compares appearances and lists their persistent fields, for a common base and its path figure
 * and text variants. Each class names its fields once, in a Persist template that an archive
 * object drives. Equality runs in two steps: IsSameClass compares the dynamic types, and only then
 * does EqualsImpl look at the contents.
 */
#include "kcplot/KcPlAppearance.h"
#include "KcPlRegistry.h"
#include <typeinfo>
#include "KcPlFieldArchives.h"
#include "kcutil/KcUStream.h"

template class KCPLOT_TEMPLATE_DEFINITION_API KcUAutoRefPtr<KcPlAppearance>;

KCPL_NODE_DEFINE_ABSTRACT(KcPlAppearance, "KcPlAppearance", KcOglNode)
KCPL_NODE_DEFINE(KcPlPathFigureAppearance, "KcPlPathFigureAppearance", KcPlAppearance)
KCPL_NODE_DEFINE(KcPlTextAppearance, "KcPlTextAppearance", KcPlAppearance)

// The base.

bool KcPlAppearance::IsSameClass(const KcOglNode* other) const
{
    // The null test must come first, since typeid on a dereferenced null pointer throws. The match
    // is exact, so an object of a derived class does not equal one of its base.
    return other && typeid(*other) == typeid(*this);
}

int KcPlAppearance::Equals(const KcOglNode* other) const
{
    // EqualsImpl reads the other node as this object's class, so anything else is refused first.
    if (!IsSameClass(other))
        return 0;
    return EqualsImpl(other);
}

// The pack lets one field list serve a varying number of objects: each s.m_x... expands to one
// argument per object passed.
template <class Archive, class... Self>
void KcPlAppearance::Persist(Archive& a, Self&... s)
{
    a.Child("viewport style", s.m_viewport_style...);
    a.Child("canvas style", s.m_canvas_style...);
}

KCPL_FIELDS_DEFINE(KcPlAppearance, KcOglNode)

// Path figures.

int KcPlPathFigureAppearance::Equals(const KcOglNode* other) const
{
    if (!IsSameClass(other))
        return 0;
    return EqualsImpl(other);
}

// Lists only what this class adds; the viewport and canvas styles are in the base's list.
template <class Archive, class... Self>
void KcPlPathFigureAppearance::Persist(Archive& a, Self&... s)
{
    a.Enum(KcPlField("fill rule").Shown(), s.m_fill_rule...);
    a.Child("path style", s.m_path_style...);
}

KCPL_FIELDS_DEFINE(KcPlPathFigureAppearance, KcPlAppearance)

// Text.

int KcPlTextAppearance::Equals(const KcOglNode* other) const
{
    if (!IsSameClass(other))
        return 0;
    return EqualsImpl(other);
}

template <class Archive, class... Self>
void KcPlTextAppearance::Persist(Archive& a, Self&... s)
{
    a.Child("text style", s.m_text_style...);
    a.Child("font style", s.m_font_style...);
}

KCPL_FIELDS_DEFINE(KcPlTextAppearance, KcPlAppearance)
