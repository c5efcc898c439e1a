#pragma once
// Persistence declared once. A class lists its persisted fields in one member template,
//
//     template <class Archive, class... Self>
//     static void Persist(Archive& a, Self&... s)
//     {
//         a.Float("em height", s.m_text_em_height...);
//         a.Float(KcPlField("rotation").Since(KCU_FORMAT_VERSION_TEXT_ROTATION), s.m_rotation...);
//         a.Child("opacity mask", s.m_opacity_mask...);
//     }
//
// in file order, each field with its kind, its name in the file-format document and the
// versions that hold it, and KCPL_FIELDS_DEFINE runs it with the writer, the reader, the
// comparer (which gets two objects: the pack expands to both) and the describer. The field
// kinds carry the reading rules every class shares: values are stored as read (setters' checks
// belong to callers), counts are checked against what remains before anything is allocated,
// node lists stop at the first stream error, owned children are read against their field's
// class and shared ones by id, and a field outside a data's versions is not read.
//
// A part with a layout of its own is a Custom field: a Part type with
//     static void Write(KcUWriteStream*, const V&);
//     static void Read(KcUReadStream*, V&);
//     static bool Equal(const V&, const V&);
//     static int Rows();   // the rows the file-format document gives it
// given as a value, a.Custom("stop count", StopsPart(), s.m_offset_colors...), and run on the
// member (or on the whole object, for a part that spans several members).
#include <type_traits>
#include "KcPlNodeConventions.h"
#include "kcplot/KcPlColor.h"
#include "kcplot/KcPlFields.h"
#include "kcplot/KcPlTransform.h"
#include "kcutil/KcUFormatVersions.h"
#include "kcutil/KcUStream.h"
#include "kcutil/KcUString.h"

// A field's name, versions and flags.
struct KcPlField {
    constexpr KcPlField(const char* field_name) : name(field_name) {}
    constexpr KcPlField Since(uint32_t version) const
    {
        return With(version, before, label, flags);
    }
    // Only older data holds the field: it is read and dropped.
    constexpr KcPlField Before(uint32_t version) const
    {
        return With(since, version, label, flags | KCPL_FIELD_OLD_LAYOUTS_ONLY);
    }
    constexpr KcPlField Label(const char* printer_label) const
    {
        return With(since, before, printer_label, flags);
    }
    constexpr KcPlField Shown() const
    {
        return With(since, before, label, flags | KCPL_FIELD_SHOWN);
    }
    constexpr KcPlField NotCompared() const
    {
        return With(since, before, label, flags | KCPL_FIELD_NOT_COMPARED);
    }
    constexpr KcPlField WriterFollowsVersion() const
    {
        return With(since, before, label, flags | KCPL_FIELD_WRITER_FOLLOWS_VERSION);
    }
    // Matrices compare by bit pattern (0.0 and -0.0 differ, one NaN equals itself).
    constexpr KcPlField Bitwise() const
    {
        return With(since, before, label, flags | KCPL_FIELD_BITWISE);
    }
    // An absent node list differs from an empty one.
    constexpr KcPlField PresenceCompared() const
    {
        return With(since, before, label, flags | KCPL_FIELD_PRESENCE_COMPARED);
    }
    constexpr KcPlField CountNat32() const
    {
        return With(since, before, label, flags | KCPL_FIELD_COUNT_NAT32);
    }

    // Written so that a field of every version folds to true: no test is left for it.
    constexpr bool IsIn(uint32_t version) const
    {
        return (since == KCU_FORMAT_VERSION_OLDEST || since <= version) &&
               (before == 0 || version < before);
    }
    constexpr bool IsWrittenAt(uint32_t version) const
    {
        return before == 0 &&
               ((flags & KCPL_FIELD_WRITER_FOLLOWS_VERSION) == 0 || since <= version);
    }
    constexpr bool IsCompared() const
    {
        return (flags & (KCPL_FIELD_NOT_COMPARED | KCPL_FIELD_OLD_LAYOUTS_ONLY)) == 0;
    }
    constexpr KcPlCountForm CountForm() const
    {
        return (flags & KCPL_FIELD_COUNT_NAT32) ? KcPlCountForm::Nat32 : KcPlCountForm::Int32;
    }

    const char* name;
    const char* label = nullptr;
    uint32_t since = KCU_FORMAT_VERSION_OLDEST;
    uint32_t before = 0;
    unsigned flags = 0;

private:
    constexpr KcPlField With(uint32_t s, uint32_t b, const char* l, unsigned f) const
    {
        KcPlField field(name);
        field.since = s;
        field.before = b;
        field.label = l;
        field.flags = f;
        return field;
    }
};

// Writes the newest layout (a field marked WriterFollowsVersion only from its version on).
class KcPlFieldWriter {
public:
    explicit KcPlFieldWriter(KcUWriteStream* stream)
        : m_stream(stream), m_version(stream->GetFormatVersion())
    {
    }
    bool Has(const KcPlField& f) const { return f.IsWrittenAt(m_version); }

    void Boolean(const KcPlField& f, bool v)
    {
        if (Has(f))
            m_stream->WriteBoolean(v);
    }
    void Nat8(const KcPlField& f, uint8_t v)
    {
        if (Has(f))
            m_stream->WriteNat8(v);
    }
    void Int32(const KcPlField& f, int32_t v)
    {
        if (Has(f))
            m_stream->WriteInt32(v);
    }
    void Nat32(const KcPlField& f, uint32_t v)
    {
        if (Has(f))
            m_stream->WriteNat32(v);
    }
    template <class E>
    void Enum(const KcPlField& f, E v)
    {
        if (Has(f))
            m_stream->WriteEnum(static_cast<int>(v));
    }
    // A flag stored as an Enum: 1 or 0.
    void BooleanEnum(const KcPlField& f, bool v)
    {
        if (Has(f))
            m_stream->WriteEnum(v ? 1 : 0);
    }
    void EnumLowByte(const KcPlField& f, unsigned char v)
    {
        if (Has(f))
            m_stream->WriteEnum(v);
    }
    void Float(const KcPlField& f, double v)
    {
        if (Has(f))
            m_stream->WriteFloat(v);
    }
    // count Floats, one after the other, no count stored.
    void Floats(const KcPlField& f, int count, const double* v)
    {
        for (int i = 0; Has(f) && i < count; ++i)
            m_stream->WriteFloat(v[i]);
    }
    // A counted array of exactly count Floats.
    void FloatArray(const KcPlField& f, uint32_t count, const double* v)
    {
        if (Has(f))
            m_stream->WriteFloatArray(v, count);
    }
    void String(const KcPlField& f, const KcUString& v)
    {
        if (Has(f))
            m_stream->WriteString(v);
    }
    void WideString(const KcPlField& f, const KcUWideString& v)
    {
        if (Has(f))
            m_stream->WriteWideString(v);
    }
    // Only old data holds it: nothing is written.
    void DroppedWideString(const KcPlField&) {}
    void Color(const KcPlField& f, const KcPlColor& v)
    {
        if (Has(f))
            v.WriteContents(m_stream);
    }
    void Matrix(const KcPlField& f, const KcPlOptionalMatrix& v)
    {
        if (Has(f))
            v.Write(m_stream);
    }
    template <class V>
    void Block(const KcPlField& f, const V& v)
    {
        if (Has(f))
            v.WriteContents(m_stream);
    }
    template <class T>
    void Child(const KcPlField& f, const KcUAutoRefPtr<T>& v)
    {
        if (Has(f))
            KcPlWriteChild(m_stream, v.GetPtr());
    }
    template <class T>
    void Shared(const KcPlField& f, const KcUAutoRefPtr<T>& v)
    {
        if (Has(f))
            KcPlWriteSharedChild(m_stream, v.GetPtr());
    }
    template <class T>
    void Nodes(const KcPlField& f, const KcURefPtrVector<T>& v)
    {
        if (Has(f))
            KcPlWriteNodeVector(m_stream, &v, f.CountForm());
    }
    // A list that exists only once used: absent writes the count 0.
    template <class T>
    void OptionalNodes(const KcPlField& f, const KcURefPtrVector<T>* v)
    {
        if (Has(f))
            KcPlWriteNodeVector(m_stream, v, f.CountForm());
    }

    template <class Part, class V>
    void Custom(const KcPlField& f, Part, const V& v)
    {
        if (Has(f))
            Part::Write(m_stream, v);
    }

private:
    KcUWriteStream* m_stream;
    uint32_t m_version;
};

// Reads the layout of the data's version; a field the data does not hold keeps the value the
// new node was made with.
class KcPlFieldReader {
public:
    explicit KcPlFieldReader(KcUReadStream* stream)
        : m_stream(stream), m_version(stream->GetCurrentReadVersion())
    {
    }
    bool Has(const KcPlField& f) const { return f.IsIn(m_version); }

    void Boolean(const KcPlField& f, bool& v)
    {
        if (Has(f))
            v = m_stream->ReadBoolean();
    }
    void Nat8(const KcPlField& f, unsigned char& v)
    {
        if (Has(f))
            v = m_stream->ReadNat8();
    }
    void Int32(const KcPlField& f, int& v)
    {
        if (Has(f))
            v = m_stream->ReadInt32();
    }
    void Nat32(const KcPlField& f, uint32_t& v)
    {
        if (Has(f))
            v = m_stream->ReadNat32();
    }
    // Every 32-bit value is a value of the enumerations (they are int-based).
    template <class E>
    void Enum(const KcPlField& f, E& v)
    {
        if (Has(f))
            v = static_cast<E>(m_stream->ReadEnum());
    }
    // Any value but 0 is true.
    void BooleanEnum(const KcPlField& f, bool& v)
    {
        if (Has(f))
            v = m_stream->ReadEnum() != 0;
    }
    void EnumLowByte(const KcPlField& f, unsigned char& v)
    {
        if (Has(f))
            v = static_cast<unsigned char>(static_cast<unsigned int>(m_stream->ReadEnum()) & 0xFFu);
    }
    void Float(const KcPlField& f, double& v)
    {
        if (Has(f))
            v = m_stream->ReadFloat();
    }
    void Floats(const KcPlField& f, int count, double* v)
    {
        for (int i = 0; Has(f) && i < count; ++i)
            v[i] = m_stream->ReadFloat();
    }
    void FloatArray(const KcPlField& f, uint32_t count, double* v)
    {
        if (Has(f))
            m_stream->ReadFloatArray(v, count);
    }
    void String(const KcPlField& f, KcUString& v)
    {
        if (Has(f))
            m_stream->ReadString(v);
    }
    void WideString(const KcPlField& f, KcUWideString& v)
    {
        if (Has(f))
            m_stream->ReadWideString(v);
    }
    void DroppedWideString(const KcPlField& f)
    {
        if (!Has(f))
            return;
        KcUWideString dropped;
        m_stream->ReadWideString(dropped);
    }
    void Color(const KcPlField& f, KcPlColor& v)
    {
        if (Has(f))
            v.ReadContents(m_stream);
    }
    void Matrix(const KcPlField& f, KcPlOptionalMatrix& v)
    {
        if (Has(f))
            v.Read(m_stream);
    }
    // The block checks its own counts against what remains.
    template <class V>
    void Block(const KcPlField& f, V& v)
    {
        if (Has(f))
            v.ReadContents(m_stream);
    }
    // A record that does not yield a T leaves the field null.
    template <class T>
    void Child(const KcPlField& f, KcUAutoRefPtr<T>& v)
    {
        if (Has(f))
            KcPlReadChild(m_stream, v);
    }
    // A shared node of another class counts as null.
    template <class T>
    void Shared(const KcPlField& f, KcUAutoRefPtr<T>& v)
    {
        if (Has(f))
            KcPlReadSharedChild(m_stream, v);
    }
    template <class T>
    void Nodes(const KcPlField& f, KcURefPtrVector<T>& v)
    {
        if (Has(f))
            KcPlReadNodeVector(m_stream, v, f.CountForm());
    }
    // A count of 0 (or a negative Int32) leaves the list absent.
    template <class T>
    void OptionalNodes(const KcPlField& f, KcURefPtrVector<T>*& v)
    {
        if (Has(f))
            KcPlReadOptionalNodeVector(m_stream, v, f.CountForm());
    }

    template <class Part, class V>
    void Custom(const KcPlField& f, Part, V& v)
    {
        if (Has(f))
            Part::Read(m_stream, v);
    }

private:
    KcUReadStream* m_stream;
    uint32_t m_version;
};

// Compares two objects field by field, stopping at the first difference. Floats compare with
// ==, so NaN is unequal to itself; children are equal as the same object or by their Equals.
class KcPlFieldComparer {
public:
    int Result() const { return m_equal ? 1 : 0; }

    void Boolean(const KcPlField& f, bool a, bool b) { Take(f, a, b); }
    void Nat8(const KcPlField& f, unsigned char a, unsigned char b) { Take(f, a, b); }
    void Int32(const KcPlField& f, int a, int b) { Take(f, a, b); }
    void Nat32(const KcPlField& f, uint32_t a, uint32_t b) { Take(f, a, b); }
    template <class E>
    void Enum(const KcPlField& f, E a, E b)
    {
        Take(f, static_cast<int>(a), static_cast<int>(b));
    }
    void BooleanEnum(const KcPlField& f, bool a, bool b) { Take(f, a, b); }
    void EnumLowByte(const KcPlField& f, unsigned char a, unsigned char b) { Take(f, a, b); }
    void Float(const KcPlField& f, double a, double b) { Take(f, a, b); }
    void Floats(const KcPlField& f, int count, const double* a, const double* b)
    {
        for (int i = 0; i < count; ++i)
            Take(f, a[i], b[i]);
    }
    void FloatArray(const KcPlField& f, uint32_t count, const double* a, const double* b)
    {
        for (uint32_t i = 0; i < count; ++i)
            Take(f, a[i], b[i]);
    }
    void String(const KcPlField& f, const KcUString& a, const KcUString& b) { Take(f, a, b); }
    void WideString(const KcPlField& f, const KcUWideString& a, const KcUWideString& b)
    {
        Take(f, a, b);
    }
    void DroppedWideString(const KcPlField&) {}
    void Color(const KcPlField& f, const KcPlColor& a, const KcPlColor& b) { Take(f, a, b); }
    void Matrix(const KcPlField& f, const KcPlOptionalMatrix& a, const KcPlOptionalMatrix& b)
    {
        if (Compares(f))
            m_equal = (f.flags & KCPL_FIELD_BITWISE) ? a.BitwiseEquals(b) : a == b;
    }
    template <class V>
    void Block(const KcPlField& f, const V& a, const V& b)
    {
        if (Compares(f))
            m_equal = a.Equals(b);
    }
    template <class T>
    void Child(const KcPlField& f, const KcUAutoRefPtr<T>& a, const KcUAutoRefPtr<T>& b)
    {
        if (Compares(f))
            m_equal = KcPlChildEquals<T>(a.GetPtr(), b.GetPtr()) != 0;
    }
    template <class T>
    void Shared(const KcPlField& f, const KcUAutoRefPtr<T>& a, const KcUAutoRefPtr<T>& b)
    {
        Child(f, a, b);
    }
    template <class T>
    void Nodes(const KcPlField& f, const KcURefPtrVector<T>& a, const KcURefPtrVector<T>& b)
    {
        if (Compares(f))
            m_equal = KcPlNodeVectorEquals(&a, &b) != 0;
    }
    // An absent list equals an empty one, unless the field says otherwise.
    template <class T>
    void OptionalNodes(const KcPlField& f, const KcURefPtrVector<T>* a,
                       const KcURefPtrVector<T>* b)
    {
        if (!Compares(f))
            return;
        if ((f.flags & KCPL_FIELD_PRESENCE_COMPARED) && a != b && (!a || !b))
            m_equal = false;
        else
            m_equal = KcPlNodeVectorEquals(a, b) != 0;
    }

    template <class Part, class V>
    void Custom(const KcPlField& f, Part, const V& a, const V& b)
    {
        if (Compares(f))
            m_equal = Part::Equal(a, b);
    }

private:
    bool Compares(const KcPlField& f) const { return m_equal && f.IsCompared(); }
    template <class V>
    void Take(const KcPlField& f, const V& a, const V& b)
    {
        if (Compares(f) && !(a == b))
            m_equal = false;
    }
    bool m_equal = true;
};

// Hands each field to a visitor with what the object holds in it.
class KcPlFieldDescriber {
public:
    explicit KcPlFieldDescriber(KcPlFieldVisitor& visitor) : m_visitor(visitor) {}

    void Boolean(const KcPlField& f, bool v) { Number(f, KT_PLOT_FIELD_BOOLEAN, v ? 1 : 0); }
    void Nat8(const KcPlField& f, unsigned char v) { Number(f, KT_PLOT_FIELD_NAT8, v); }
    void Int32(const KcPlField& f, int v) { Number(f, KT_PLOT_FIELD_INT32, v); }
    void Nat32(const KcPlField& f, uint32_t v) { Number(f, KT_PLOT_FIELD_NAT32, v); }
    template <class E>
    void Enum(const KcPlField& f, E v)
    {
        Number(f, KT_PLOT_FIELD_ENUM, static_cast<int>(v));
    }
    void BooleanEnum(const KcPlField& f, bool v) { Number(f, KT_PLOT_FIELD_ENUM, v ? 1 : 0); }
    void EnumLowByte(const KcPlField& f, unsigned char v)
    {
        Number(f, KT_PLOT_FIELD_ENUM_LOW_BYTE, v);
    }
    void Float(const KcPlField& f, double v) { Number(f, KT_PLOT_FIELD_FLOAT, v); }
    void Floats(const KcPlField& f, int count, const double* v)
    {
        KcPlFieldValue value;
        value.numbers = v;
        value.count = count;
        Visit(f, KT_PLOT_FIELD_FLOAT, value, count);
    }
    void FloatArray(const KcPlField& f, uint32_t count, const double* v)
    {
        KcPlFieldValue value;
        value.numbers = v;
        value.count = static_cast<int>(count);
        Visit(f, KT_PLOT_FIELD_FLOAT_ARRAY, value);
    }
    void String(const KcPlField& f, const KcUString&) { Visit(f, KT_PLOT_FIELD_STRING, {}); }
    void WideString(const KcPlField& f, const KcUWideString&)
    {
        Visit(f, KT_PLOT_FIELD_WIDE_STRING, {});
    }
    void DroppedWideString(const KcPlField& f) { Visit(f, KT_PLOT_FIELD_WIDE_STRING, {}); }
    void Color(const KcPlField& f, const KcPlColor& v)
    {
        KcPlFieldValue value;
        value.rgba[0] = v.Red();
        value.rgba[1] = v.Green();
        value.rgba[2] = v.Blue();
        value.rgba[3] = v.Alpha();
        Visit(f, KT_PLOT_FIELD_COLOR, value);
    }
    void Matrix(const KcPlField& f, const KcPlOptionalMatrix& v)
    {
        KcPlFieldValue value;
        value.numbers = v.Get() ? *v.Get() : nullptr;
        value.count = v.Get() ? 9 : 0;
        Visit(f, KT_PLOT_FIELD_MATRIX, value);
    }
    template <class V>
    void Block(const KcPlField& f, const V&)
    {
        Visit(f, KT_PLOT_FIELD_BLOCK, {});
    }
    template <class T>
    void Child(const KcPlField& f, const KcUAutoRefPtr<T>& v)
    {
        Node(f, KT_PLOT_FIELD_CHILD, v.GetPtr());
    }
    template <class T>
    void Shared(const KcPlField& f, const KcUAutoRefPtr<T>& v)
    {
        Node(f, KT_PLOT_FIELD_SHARED, v.GetPtr());
    }
    template <class T>
    void Nodes(const KcPlField& f, const KcURefPtrVector<T>& v)
    {
        OptionalNodes(f, &v);
    }
    template <class T>
    void OptionalNodes(const KcPlField& f, const KcURefPtrVector<T>* v)
    {
        KcPlFieldValue value;
        value.count = v ? v->Size() : 0;
        value.list = v;
        value.item = [](const void* list, int i) -> const KcOglNode* {
            return static_cast<const KcURefPtrVector<T>*>(list)->ItemAt(i);
        };
        Visit(f, KT_PLOT_FIELD_NODES, value);
    }

    template <class Part, class V>
    void Custom(const KcPlField& f, Part, const V&)
    {
        Visit(f, KT_PLOT_FIELD_CUSTOM, {}, Part::Rows());
    }

private:
    void Number(const KcPlField& f, KtPlotFieldKind kind, double number)
    {
        KcPlFieldValue value;
        value.number = number;
        Visit(f, kind, value);
    }
    void Node(const KcPlField& f, KtPlotFieldKind kind, const KcOglNode* node)
    {
        KcPlFieldValue value;
        value.node = node;
        Visit(f, kind, value);
    }
    void Visit(const KcPlField& f, KtPlotFieldKind kind, const KcPlFieldValue& value,
               int count = 1)
    {
        const KcPlFieldInfo info{f.name, f.label ? f.label : f.name, kind, f.since,
                                 f.before, count, f.flags};
        m_visitor.Field(info, value);
    }
    KcPlFieldVisitor& m_visitor;
};

// Whether a base class describes fields of its own (else it has none to run first).
template <class T, class = void>
struct KcPlHasFields : std::false_type {};
template <class T>
struct KcPlHasFields<T, std::void_t<decltype(&T::DescribeFields)>> : std::true_type {};

template <class Base>
void KcPlDescribeBaseFields(const Base& base, KcPlFieldVisitor& visitor)
{
    if constexpr (KcPlHasFields<Base>::value)
        base.Base::DescribeFields(visitor);
    else
        (void)base, (void)visitor;
}

// In the class:       KCPL_FIELDS_DECLARE();  (beside its Persist template)
// In its source file: KCPL_FIELDS_DEFINE(KcPlFoo, KcPlFooBase)
// The base's contents come first in every pass, its equality too when it states its fields
// (abstract bases without fields have none); EqualsImpl is given a node of the class.
#define KCPL_FIELDS_DEFINE(Class, Base)                                                      \
    void Class::WriteContents(KcUWriteStream* stream) const                                  \
    {                                                                                         \
        Base::WriteContents(stream);                                                          \
        KcPlFieldWriter archive(stream);                                                      \
        Persist(archive, *this);                                                              \
    }                                                                                         \
    void Class::ReadContents(KcUReadStream* stream)                                           \
    {                                                                                         \
        Base::ReadContents(stream);                                                           \
        KcPlFieldReader archive(stream);                                                      \
        Persist(archive, *this);                                                              \
    }                                                                                         \
    int Class::EqualsImpl(const KcOglNode* other) const                                       \
    {                                                                                         \
        if constexpr (KcPlHasFields<Base>::value) {                                           \
            if (!Base::EqualsImpl(other))                                                     \
                return 0;                                                                     \
        }                                                                                     \
        KcPlFieldComparer archive;                                                            \
        Persist(archive, *this, *static_cast<const Class*>(other));                           \
        return archive.Result();                                                              \
    }                                                                                         \
    void Class::DescribeFields(KcPlFieldVisitor& visitor) const                               \
    {                                                                                         \
        KcPlDescribeBaseFields<Base>(*this, visitor);                                         \
        KcPlFieldDescriber archive(visitor);                                                  \
        Persist(archive, *this);                                                              \
    }
