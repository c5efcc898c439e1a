/*
 * Keeps plot transforms in two forms and moves both to and from streams. The node hands its affine
 * map to AffinePart, which stores it as two counted arrays, linear values first.
 * KcPlOptionalMatrix holds nine doubles in a KcUMemory block that exists only while a matrix is
 * set, so a null pointer means no matrix. Copying, assigning and reading all obtain that block
 * through Set, and Clear gives it back.
 */
#include "kcplot/KcPlTransform.h"
#include "KcPlRegistry.h"
#include "KcPlFieldArchives.h"
#include <cstring>
#include "kcutil/KcUStream.h"

KCPL_NODE_DEFINE(KcPlTransform, "KcPlTransform", KcOglNode)

namespace {
// The affine map as two counted arrays: the four linear values, then the translation.
struct AffinePart {
    static void Write(KcUWriteStream* stream, const KcLAffine2f& transform)
    {
        const KcLMatrix2f& m = transform.GetMatrix();
        const double linear[4] = {m[0], m[1], m[2], m[3]};
        const KcLVec2f& t = transform.GetTranslation();
        const double translation[2] = {t[0], t[1]};
        stream->WriteFloatArray(linear, 4);
        stream->WriteFloatArray(translation, 2);
    }
    static void Read(KcUReadStream* stream, KcLAffine2f& transform)
    {
        double linear[4];
        double translation[2];
        stream->ReadFloatArray(linear, 4);
        stream->ReadFloatArray(translation, 2);
        transform = KcLAffine2f(KcLMatrix2f(linear[0], linear[1], linear[2], linear[3]),
                                KcLVec2f(translation[0], translation[1]));
    }
    static bool Equal(const KcLAffine2f& a, const KcLAffine2f& b) { return a == b; }
    static int Rows() { return 2; }
};
} // namespace

template <class Archive, class... Self>
void KcPlTransform::Persist(Archive& a, Self&... s)
{
    a.Custom("linear values", AffinePart(), s.m_transform...);
}

KCPL_FIELDS_DEFINE(KcPlTransform, KcOglNode)

KcPlOptionalMatrix::KcPlOptionalMatrix(const KcPlOptionalMatrix& other) : m_values(nullptr)
{
    if (other.m_values)
        Set(*other.m_values);
}

KcPlOptionalMatrix& KcPlOptionalMatrix::operator=(const KcPlOptionalMatrix& other)
{
    if (this == &other)
        return *this;
    if (other.m_values)
        Set(*other.m_values);
    else
        Clear();
    return *this;
}

bool KcPlOptionalMatrix::Set(const double* values)
{
    // A null argument keeps the matrix already held instead of clearing it.
    if (!values)
        return false;
    if (!m_values) {
        void* block = KcUMemory::Alloc(sizeof(Values), 1);
        if (!block)
            return false;
        m_values = static_cast<Values*>(block);
    }
    // The source may be this object's own array, which memmove allows and memcpy would not.
    std::memmove(*m_values, values, sizeof(Values));
    return true;
}

void KcPlOptionalMatrix::Clear()
{
    if (m_values)
        KcUMemory::Dealloc(m_values, sizeof(Values), 1);
    m_values = nullptr;
}

bool KcPlOptionalMatrix::operator==(const KcPlOptionalMatrix& other) const
{
    // With either side absent, the pointers match only when both are null.
    if (!m_values || !other.m_values)
        return m_values == other.m_values;
    // Compared by value: 0.0 equals -0.0, and a NaN entry makes a matrix unequal even to itself.
    for (int i = 0; i < 9; ++i)
        if (!((*m_values)[i] == (*other.m_values)[i]))
            return false;
    return true;
}

bool KcPlOptionalMatrix::BitwiseEquals(const KcPlOptionalMatrix& other) const
{
    if (!m_values || !other.m_values)
        return m_values == other.m_values;
    // Compared by bits, unlike operator==: 0.0 and -0.0 differ, while NaNs with the same bits
    // match.
    return std::memcmp(*m_values, *other.m_values, sizeof(Values)) == 0;
}

void KcPlOptionalMatrix::Write(KcUWriteStream* stream) const
{
    stream->WriteBoolean(m_values != nullptr);
    if (!m_values)
        return;
    for (int i = 0; i < 9; ++i)
        stream->WriteFloat((*m_values)[i]);
}

void KcPlOptionalMatrix::Read(KcUReadStream* stream)
{
    // A false flag leaves a matrix already held as it was.
    if (!stream->ReadBoolean())
        return;
    // A new block starts as the identity, so if the stream fails at entry 3, entries 4 to 8 still
    // hold defined values.
    const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    if (!m_values && !Set(identity)) {
        stream->SetError(KCU_STREAM_ERROR_NO_MEMORY);
        return;
    }
    for (int i = 0; i < 9 && !stream->IsError(); ++i)
        (*m_values)[i] = stream->ReadFloat();
}

KcLAffine2f KcPlOptionalMatrix::ToAffine() const
{
    return KcLAffine2f::FromNineDoubles(m_values ? *m_values : nullptr);
}
