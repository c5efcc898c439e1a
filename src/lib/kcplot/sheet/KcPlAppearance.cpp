#include "kcplot/KcPlAppearance.h"
#include "KcPlFieldArchives.h"
#include <typeinfo>
#include "kcutil/KcUComponent.h"
#include "kcutil/KcUStream.h"

template class KCPLOT_TEMPLATE_DEFINITION_API KcUAutoRefPtr<KcPlAppearance>;

namespace {
KcUComponent s_appearance_component;
const char* const kIdent = "kcplot KcPlAppearance 1";
} // namespace

KCPL_NODE_DEFINE(KcPlAppearance, "KcPlAppearance", nullptr, &KcPlNodeRoot, nullptr)
KCPL_NODE_DEFINE(KcPlPathFigureAppearance, "KcPlPathFigureAppearance",
                 &KcPlAppearance::GetClassInfo(), &KcPlNodeRoot,
                 &KcPlPathFigureAppearance::KcOglCreateStub)
KCPL_NODE_DEFINE_CREATE_STUB(KcPlPathFigureAppearance)
KCPL_NODE_DEFINE(KcPlTextAppearance, "KcPlTextAppearance", &KcPlAppearance::GetClassInfo(),
                 &KcPlNodeRoot, &KcPlTextAppearance::KcOglCreateStub)
KCPL_NODE_DEFINE_CREATE_STUB(KcPlTextAppearance)

// An appearance refers to every kind of style, so its component registers them all.
void KcPlAppearance::Initialise()
{
    if (!s_appearance_component.Initialise("KcPlAppearance", kIdent))
        return;
    KcPlRegisterGroup(GetClassInfo());
    KcPlRegisterGroup(KcPlPathFigureAppearance::GetClassInfo());
    KcPlRegisterGroup(KcPlTextAppearance::GetClassInfo());
    KcPlRegisterGroup(KcPlViewportStyle::GetClassInfo());
    KcPlRegisterGroup(KcPlCanvasStyle::GetClassInfo());
    KcPlPathStyle::Initialise();
    KcPlRegisterGroup(KcPlTextStyle::GetClassInfo());
    KcPlRegisterGroup(KcPlFontStyle::GetClassInfo());
}

void KcPlAppearance::Terminate()
{
    if (!s_appearance_component.Terminate())
        return;
    KcPlUnregisterGroup(KcPlFontStyle::GetClassInfo());
    KcPlUnregisterGroup(KcPlTextStyle::GetClassInfo());
    KcPlPathStyle::Terminate();
    KcPlUnregisterGroup(KcPlCanvasStyle::GetClassInfo());
    KcPlUnregisterGroup(KcPlViewportStyle::GetClassInfo());
    KcPlUnregisterGroup(KcPlTextAppearance::GetClassInfo());
    KcPlUnregisterGroup(KcPlPathFigureAppearance::GetClassInfo());
    KcPlUnregisterGroup(GetClassInfo());
}

int KcPlAppearance::IsInitialised() { return s_appearance_component.IsInitialised(); }

// The two kinds share the base's component and register themselves once more on each call,
// outside its guard, so that each of their own registrations is counted.
void KcPlPathFigureAppearance::Initialise()
{
    KcPlAppearance::Initialise();
    KcPlRegisterGroup(GetClassInfo());
}

void KcPlPathFigureAppearance::Terminate()
{
    KcPlUnregisterGroup(GetClassInfo());
    KcPlAppearance::Terminate();
}

int KcPlPathFigureAppearance::IsInitialised() { return KcOglNode::IsTypeValid(m_class_type); }

void KcPlTextAppearance::Initialise()
{
    KcPlAppearance::Initialise();
    KcPlRegisterGroup(GetClassInfo());
}

void KcPlTextAppearance::Terminate()
{
    KcPlUnregisterGroup(GetClassInfo());
    KcPlAppearance::Terminate();
}

int KcPlTextAppearance::IsInitialised() { return KcOglNode::IsTypeValid(m_class_type); }

// The base.

bool KcPlAppearance::IsSameClass(const KcOglNode* other) const
{
    return other && typeid(*other) == typeid(*this);
}

int KcPlAppearance::Equals(const KcOglNode* other) const
{
    // EqualsImpl reads the other node as this object's class, so anything else is refused first.
    if (!IsSameClass(other))
        return 0;
    return EqualsImpl(other);
}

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
