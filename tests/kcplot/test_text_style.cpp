#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include "KcPlTestUtil.h"
#include "kcplot/KcPlEmbeddedFontImp.h"

namespace {

// The registrations the appearance component will make, and the embedded fonts font styles
// hold.
class KcPlTextStyleTest : public KcPlTest {
protected:
    void SetUp() override
    {
        KcPlTest::SetUp();
        KcPlTextStyle::Initialise();
        KcPlFontStyle::Initialise();
        KcPlEmbeddedFont::Initialise();
    }
    void TearDown() override
    {
        KcPlEmbeddedFont::Terminate();
        KcPlFontStyle::Terminate();
        KcPlTextStyle::Terminate();
        KcPlTest::TearDown();
    }
};

using KcPlFontStyleTest = KcPlTextStyleTest;

KcUAutoRefPtr<KcPlTextStyle> NewTextStyle()
{
    return KcUAutoRefPtr<KcPlTextStyle>(new KcPlTextStyle());
}

KcUAutoRefPtr<KcPlFontStyle> NewFontStyle()
{
    return KcUAutoRefPtr<KcPlFontStyle>(new KcPlFontStyle());
}

KcPlSolidColorBrush* Solid(unsigned char red)
{
    KcPlSolidColorBrush* brush = new KcPlSolidColorBrush();
    brush->SetColor(red, 20, 30, 40);
    return brush;
}

KcPlPathFigure* Figure(std::vector<double> coords)
{
    KcPlPathFigure* figure = new KcPlPathFigure();
    figure->AddSegment(new KcPlPolyLineSegment(true, coords.data(), coords.size(), nullptr));
    return figure;
}

KcPlPathFigureList Figures(std::initializer_list<KcPlPathFigure*> figures)
{
    KcPlPathFigureList list;
    for (KcPlPathFigure* f : figures)
        list.PushBack(f);
    return list;
}

void SetClip(KcPlTextStyle* style, std::initializer_list<KcPlPathFigure*> figures)
{
    KcPlPathFigureList list = Figures(figures);
    style->SetClipGeometry(list);
}

// A record at a format version with its contents written by hand: old text-style layouts
// exist only here, since that writer always produces the newest one. The contents share the
// stream's name table, so every class they name must appear only once in them.
std::vector<uint8_t> HandRecord(uint32_t version, const char* class_name,
                                const std::function<void(KcUWriteStream&)>& fill)
{
    KcUWriteStream out(version);
    out.WriteNat8(1);
    out.WriteString(class_name);
    const size_t length_at = out.Tell();
    out.WriteNat32(0);
    fill(out);
    out.PatchNat32(length_at, static_cast<uint32_t>(out.Tell() - length_at - 4));
    return KcPlBytesOf(out);
}

template <class T>
KcUAutoRefPtr<T> ReadNode(KcUReadStream& in)
{
    return KcUAutoRefPtr<T>(static_cast<T*>(KcOglNode::ReadChecked(&in, T::GetClassType())));
}

const double kMatrix[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};

std::vector<double> MatrixOf(const KcPlTextStyle& style)
{
    if (!style.GetTransform())
        return {};
    return std::vector<double>(*style.GetTransform(), *style.GetTransform() + 9);
}

// A style with every field away from its default.
KcUAutoRefPtr<KcPlTextStyle> FullTextStyle()
{
    KcUAutoRefPtr<KcPlTextStyle> style = NewTextStyle();
    style->SetTextEmHeight(2.0);
    style->SetCharacterSpacing(1.5);
    style->SetRotation(0.5);
    style->SetHorizontalAlignment(static_cast<KtPlotTextHorizontalAlignment>(3));
    style->SetVerticalAlignment(static_cast<KtPlotTextVerticalAlignment>(255));
    style->SetIsSideways(true);
    style->SetIsRightToLeft(true);
    style->SetIsOutLine(true);
    style->SetFill(Solid(10));
    style->SetTransform(const_cast<double*>(kMatrix));
    style->SetOpacityFactor(0.25);
    style->SetOpacityMask(new KcPlVertexColorBrush());
    SetClip(style.GetPtr(), {Figure({0, 0, 1, 1}), Figure({2, 2, 3, 5})});
    return style;
}

// The fields equality leaves out, which round trips must carry all the same.
void ExpectUncomparedFields(const KcPlTextStyle& read, const KcPlTextStyle& written)
{
    EXPECT_EQ(read.GetRotation(), written.GetRotation());
    EXPECT_EQ(read.GetIsOutLine(), written.GetIsOutLine());
    EXPECT_EQ(read.GetOpacityFactor(), written.GetOpacityFactor());
}

} // namespace

TEST_F(KcPlTextStyleTest, DefaultsAndSetters)
{
    KcUAutoRefPtr<KcPlTextStyle> style = NewTextStyle();
    EXPECT_EQ(style->GetTextEmHeight(), 1.0);
    EXPECT_EQ(style->GetCharacterSpacing(), 1.0);
    EXPECT_EQ(style->GetRotation(), 0.0);
    EXPECT_EQ(style->GetOpacityFactor(), 1.0);
    EXPECT_EQ(style->GetHorizontalAlignment(), 0);
    EXPECT_EQ(style->GetVerticalAlignment(), 0);
    EXPECT_FALSE(style->GetIsSideways() || style->GetIsRightToLeft() || style->GetIsOutLine());
    EXPECT_EQ(style->GetFill(), nullptr);
    EXPECT_EQ(style->GetTransform(), nullptr);
    EXPECT_EQ(style->GetOpacityMask(), nullptr);
    EXPECT_EQ(style->GetClipGeometry(), nullptr);

    // Opacity is kept only within [0, 1].
    struct Opacity {
        double value;
        double kept;
    };
    const Opacity opacities[] = {{0.5, 0.5},  {1.5, 0.5}, {-0.1, 0.5},
                                 {std::numeric_limits<double>::quiet_NaN(), 0.5},
                                 {0.0, 0.0},  {1.0, 1.0}};
    for (const Opacity& o : opacities) {
        style->SetOpacityFactor(o.value);
        EXPECT_EQ(style->GetOpacityFactor(), o.kept) << o.value;
    }

    // Alignments live in one byte: what does not fit is ignored.
    struct Alignment {
        int value;
        int kept;
    };
    const Alignment alignments[] = {{7, 7}, {255, 255}, {256, 255}, {-1, 255}, {0, 0}};
    for (const Alignment& a : alignments) {
        style->SetHorizontalAlignment(static_cast<KtPlotTextHorizontalAlignment>(a.value));
        style->SetVerticalAlignment(static_cast<KtPlotTextVerticalAlignment>(a.value));
        EXPECT_EQ(style->GetHorizontalAlignment(), a.kept) << a.value;
        EXPECT_EQ(style->GetVerticalAlignment(), a.kept) << a.value;
    }

    // A null transform changes nothing; a second one overwrites the first in place.
    style->SetTransform(nullptr);
    EXPECT_EQ(style->GetTransform(), nullptr);
    style->SetTransform(const_cast<double*>(kMatrix));
    const double (*held)[9] = style->GetTransform();
    double other[9] = {9, 8, 7, 6, 5, 4, 3, 2, 1};
    style->SetTransform(other);
    EXPECT_EQ(style->GetTransform(), held);
    EXPECT_EQ(MatrixOf(*style), std::vector<double>(other, other + 9));
}

TEST_F(KcPlTextStyleTest, BrushesAndClipFiguresAreHeldByReference)
{
    KcUAutoRefPtr<KcPlSolidColorBrush> fill(Solid(1)), mask(Solid(2));
    KcUAutoRefPtr<KcPlTextStyle> style = NewTextStyle();
    style->SetFill(fill.GetPtr());
    style->SetOpacityMask(mask.GetPtr());
    EXPECT_EQ(fill->GetRefCount(), 2);
    EXPECT_EQ(mask->GetRefCount(), 2);
    style->SetFill(fill.GetPtr()); // the same brush again is harmless
    EXPECT_EQ(fill->GetRefCount(), 2);
    style->SetFill(nullptr);
    EXPECT_EQ(fill->GetRefCount(), 1);

    // The clip setter swaps: the caller gets the previous figures back.
    KcUAutoRefPtr<KcPlPathFigure> first(Figure({0, 0})), second(Figure({1, 1}));
    KcPlPathFigureList list = Figures({first.GetPtr()});
    style->SetClipGeometry(list);
    EXPECT_TRUE(list.Empty());
    ASSERT_NE(style->GetClipGeometry(), nullptr);
    EXPECT_EQ(style->GetClipGeometry()->ItemAt(0), first.GetPtr());
    KcPlPathFigureList replacement = Figures({second.GetPtr()});
    style->SetClipGeometry(replacement);
    ASSERT_EQ(replacement.Size(), 1);
    EXPECT_EQ(replacement[0], first.GetPtr());
    EXPECT_EQ(first->GetRefCount(), 2);
    EXPECT_EQ(second->GetRefCount(), 2);

    // Destroying the style releases what it holds.
    style.Clear();
    EXPECT_EQ(mask->GetRefCount(), 1);
    EXPECT_EQ(second->GetRefCount(), 1);
}

TEST_F(KcPlTextStyleTest, Equality)
{
    struct Row {
        const char* what;
        std::function<void(KcPlTextStyle*)> change;
        bool equal;
    };
    double other_matrix[9] = {1, 2, 3, 4, 5, 6, 7, 8, 10};
    const Row rows[] = {
        {"nothing", [](KcPlTextStyle*) {}, true},
        {"rotation", [](KcPlTextStyle* s) { s->SetRotation(1.0); }, true},
        {"outline", [](KcPlTextStyle* s) { s->SetIsOutLine(false); }, true},
        {"opacity", [](KcPlTextStyle* s) { s->SetOpacityFactor(0.75); }, true},
        {"em height", [](KcPlTextStyle* s) { s->SetTextEmHeight(2.5); }, false},
        {"spacing", [](KcPlTextStyle* s) { s->SetCharacterSpacing(1.0); }, false},
        {"horizontal alignment",
         [](KcPlTextStyle* s) {
             s->SetHorizontalAlignment(static_cast<KtPlotTextHorizontalAlignment>(4));
         },
         false},
        {"vertical alignment",
         [](KcPlTextStyle* s) {
             s->SetVerticalAlignment(static_cast<KtPlotTextVerticalAlignment>(4));
         },
         false},
        {"sideways", [](KcPlTextStyle* s) { s->SetIsSideways(false); }, false},
        {"right to left", [](KcPlTextStyle* s) { s->SetIsRightToLeft(false); }, false},
        {"fill: an equal brush", [](KcPlTextStyle* s) { s->SetFill(Solid(10)); }, true},
        {"fill: another colour", [](KcPlTextStyle* s) { s->SetFill(Solid(11)); }, false},
        {"fill: none", [](KcPlTextStyle* s) { s->SetFill(nullptr); }, false},
        {"mask: an equal brush",
         [](KcPlTextStyle* s) { s->SetOpacityMask(new KcPlVertexColorBrush()); }, true},
        {"mask: another class", [](KcPlTextStyle* s) { s->SetOpacityMask(Solid(10)); }, false},
        {"mask: none", [](KcPlTextStyle* s) { s->SetOpacityMask(nullptr); }, false},
        {"transform value",
         [&other_matrix](KcPlTextStyle* s) { s->SetTransform(other_matrix); }, false},
        {"clip: equal figures",
         [](KcPlTextStyle* s) { SetClip(s, {Figure({0, 0, 1, 1}), Figure({2, 2, 3, 5})}); },
         true},
        {"clip: a figure differs",
         [](KcPlTextStyle* s) { SetClip(s, {Figure({0, 0, 1, 1}), Figure({2, 2, 3, 6})}); },
         false},
        {"clip: fewer figures", [](KcPlTextStyle* s) { SetClip(s, {Figure({0, 0, 1, 1})}); },
         false},
        {"clip: emptied", [](KcPlTextStyle* s) { SetClip(s, {}); }, false},
    };
    KcUAutoRefPtr<KcPlTextStyle> base = FullTextStyle();
    for (const Row& row : rows) {
        KcUAutoRefPtr<KcPlTextStyle> changed = FullTextStyle();
        row.change(changed.GetPtr());
        EXPECT_EQ(base->Equals(changed.GetPtr()) != 0, row.equal) << row.what;
        EXPECT_EQ(changed->Equals(base.GetPtr()) != 0, row.equal) << row.what;
    }

    // Presence of the optional parts, in either order.
    KcUAutoRefPtr<KcPlTextStyle> bare = NewTextStyle(), empty_clip = NewTextStyle(),
                                 one_clip = NewTextStyle(), transformed = NewTextStyle();
    SetClip(empty_clip.GetPtr(), {});
    ASSERT_NE(empty_clip->GetClipGeometry(), nullptr);
    SetClip(one_clip.GetPtr(), {Figure({0, 0})});
    transformed->SetTransform(const_cast<double*>(kMatrix));
    EXPECT_TRUE(bare->Equals(empty_clip.GetPtr()));
    EXPECT_TRUE(empty_clip->Equals(bare.GetPtr()));
    EXPECT_FALSE(bare->Equals(one_clip.GetPtr()));
    EXPECT_FALSE(one_clip->Equals(bare.GetPtr()));
    EXPECT_FALSE(bare->Equals(transformed.GetPtr()));
    EXPECT_FALSE(transformed->Equals(bare.GetPtr()));
    // The same brush object on both sides is equal without a look at its content.
    KcUAutoRefPtr<KcPlSolidColorBrush> shared(Solid(5));
    bare->SetFill(shared.GetPtr());
    empty_clip->SetFill(shared.GetPtr());
    EXPECT_TRUE(bare->Equals(empty_clip.GetPtr()));

    KcUAutoRefPtr<KcPlTransform> not_a_style(new KcPlTransform());
    EXPECT_EQ(bare->Equals(not_a_style.GetPtr()), 0);
    EXPECT_EQ(bare->Equals(nullptr), 0);
}

TEST_F(KcPlTextStyleTest, RoundTripAtTheCurrentVersion)
{
    KcUAutoRefPtr<KcPlTextStyle> full = FullTextStyle();
    KcUAutoRefPtr<KcPlTextStyle> bare = NewTextStyle();
    KcUAutoRefPtr<KcPlTextStyle> empty_clip = NewTextStyle();
    SetClip(empty_clip.GetPtr(), {});
    for (KcPlTextStyle* style : {full.GetPtr(), bare.GetPtr(), empty_clip.GetPtr()}) {
        KcUAutoRefPtr<KcPlTextStyle> read = KcPlRoundTrip(style);
        ASSERT_TRUE(read.IsNonNull());
        EXPECT_TRUE(read->Equals(style));
        ExpectUncomparedFields(*read, *style);
        EXPECT_EQ(MatrixOf(*read), MatrixOf(*style));
    }
    // An empty clip list is written as count 0 and reads back absent.
    EXPECT_EQ(KcPlRoundTrip(empty_clip.GetPtr())->GetClipGeometry(), nullptr);

    KcUAutoRefPtr<KcPlTextStyle> from_file = KcPlRoundTripFile(full.GetPtr(), "text_style.kcn");
    ASSERT_TRUE(from_file.IsNonNull());
    EXPECT_TRUE(from_file->Equals(full.GetPtr()));
    ExpectUncomparedFields(*from_file, *full);
    ASSERT_NE(from_file->GetClipGeometry(), nullptr);
    EXPECT_EQ(from_file->GetClipGeometry()->Size(), 2);
}

TEST_F(KcPlTextStyleTest, FillIsSharedAndMaskIsOwned)
{
    // Two styles with one fill and one mask object: after reading, the fill is still one
    // object, the mask two.
    KcUAutoRefPtr<KcPlSolidColorBrush> fill(Solid(1));
    KcUAutoRefPtr<KcPlVertexColorBrush> mask(new KcPlVertexColorBrush());
    KcUAutoRefPtr<KcPlTextStyle> a = NewTextStyle(), b = NewTextStyle();
    for (KcPlTextStyle* s : {a.GetPtr(), b.GetPtr()}) {
        s->SetFill(fill.GetPtr());
        s->SetOpacityMask(mask.GetPtr());
    }
    KcUWriteStream out;
    KcOglNode::Write(&out, a.GetPtr());
    KcOglNode::Write(&out, b.GetPtr());
    KcUReadStream in(out.GetData(), out.GetSize());
    KcUAutoRefPtr<KcPlTextStyle> ra = ReadNode<KcPlTextStyle>(in);
    KcUAutoRefPtr<KcPlTextStyle> rb = ReadNode<KcPlTextStyle>(in);
    ASSERT_TRUE(ra.IsNonNull() && rb.IsNonNull());
    ASSERT_NE(ra->GetFill(), nullptr);
    EXPECT_EQ(ra->GetFill(), rb->GetFill());
    ASSERT_NE(ra->GetOpacityMask(), nullptr);
    EXPECT_NE(ra->GetOpacityMask(), rb->GetOpacityMask());
    EXPECT_TRUE(ra->Equals(a.GetPtr()));
}

TEST_F(KcPlTextStyleTest, ReadsEveryLayout)
{
    // Thresholds: byte alignments and no legacy strings from 210, rotation from 225, outline
    // from 238.
    const uint32_t versions[] = {KCU_FORMAT_VERSION_LEGACY_STRINGS_DROPPED - 1,
        KCU_FORMAT_VERSION_FONT_STYLE_EMBEDDED_FONT - 1,
        KCU_FORMAT_VERSION_EMBEDDED_FONT_IDENTIFIER - 1, KCU_FORMAT_VERSION_TEXT_ROTATION - 1,
        KCU_FORMAT_VERSION_IMAGE_FILE_BYTES, KCU_FORMAT_VERSION_TEXT_LINE_CORNERS,
        KCU_FORMAT_VERSION_CURRENT};
    KcUAutoRefPtr<KcPlPathFigure> clip(Figure({4, 4, 6, 7}));
    for (uint32_t version : versions) {
        const std::vector<uint8_t> bytes =
            HandRecord(version, "KcPlTextStyle", [&](KcUWriteStream& s) {
                s.WriteFloat(2.0);
                s.WriteFloat(1.5);
                if (version >= KCU_FORMAT_VERSION_TEXT_ROTATION)
                    s.WriteFloat(0.5);
                if (version >= KCU_FORMAT_VERSION_LEGACY_STRINGS_DROPPED) {
                    s.WriteNat8(3);
                    s.WriteNat8(7);
                } else {
                    // Old Enums keep their low byte.
                    s.WriteEnum(0x103);
                    s.WriteEnum(7);
                }
                KcUAutoRefPtr<KcPlSolidColorBrush> fill(Solid(10));
                KcOglDB::WriteSharedNode(&s, fill.GetPtr());
                s.WriteBoolean(true); // sideways
                s.WriteBoolean(true); // right to left
                if (version >= KCU_FORMAT_VERSION_TEXT_OUTLINE)
                    s.WriteBoolean(true); // outline
                s.WriteBoolean(true);
                for (double v : kMatrix)
                    s.WriteFloat(v);
                s.WriteFloat(0.25);
                KcUAutoRefPtr<KcPlVertexColorBrush> mask(new KcPlVertexColorBrush());
                KcOglNode::Write(&s, mask.GetPtr());
                if (version < KCU_FORMAT_VERSION_LEGACY_STRINGS_DROPPED) {
                    s.WriteWideString(KcUWideString(u"legacy"));
                    s.WriteWideString(KcUWideString(u"strings"));
                }
                s.WriteNat32(1);
                KcOglNode::Write(&s, clip.GetPtr());
            });
        KcUReadStream in(bytes.data(), bytes.size());
        KcUAutoRefPtr<KcPlTextStyle> style = ReadNode<KcPlTextStyle>(in);
        ASSERT_TRUE(style.IsNonNull()) << version;
        EXPECT_FALSE(in.IsError()) << version;
        EXPECT_EQ(style->GetTextEmHeight(), 2.0) << version;
        EXPECT_EQ(style->GetCharacterSpacing(), 1.5) << version;
        EXPECT_EQ(style->GetRotation(), version >= KCU_FORMAT_VERSION_TEXT_ROTATION ? 0.5 : 0.0)
            << version;
        EXPECT_EQ(style->GetHorizontalAlignment(), 3) << version;
        EXPECT_EQ(style->GetVerticalAlignment(), 7) << version;
        ASSERT_NE(style->GetFill(), nullptr) << version;
        EXPECT_EQ(static_cast<const KcPlSolidColorBrush*>(style->GetFill())->GetColor().Red(), 10)
            << version;
        EXPECT_TRUE(style->GetIsSideways() && style->GetIsRightToLeft()) << version;
        EXPECT_EQ(style->GetIsOutLine(), version >= KCU_FORMAT_VERSION_TEXT_OUTLINE) << version;
        EXPECT_EQ(MatrixOf(*style), std::vector<double>(kMatrix, kMatrix + 9)) << version;
        EXPECT_EQ(style->GetOpacityFactor(), 0.25) << version;
        ASSERT_NE(style->GetOpacityMask(), nullptr) << version;
        // The clip figures come last: read right only when everything before them was.
        ASSERT_NE(style->GetClipGeometry(), nullptr) << version;
        ASSERT_EQ(style->GetClipGeometry()->Size(), 1) << version;
        EXPECT_TRUE(style->GetClipGeometry()->ItemAt(0)->Equals(clip.GetPtr())) << version;
    }
}

TEST_F(KcPlTextStyleTest, ForeignChildrenAndDamagedRecords)
{
    // A fill that is not a brush and a mask record of another class are dropped; the rest
    // of the style reads.
    {
        KcUAutoRefPtr<KcPlTransform> not_a_brush(new KcPlTransform());
        KcUAutoRefPtr<KcPlPathFigure> not_a_mask(Figure({0, 0}));
        const std::vector<uint8_t> bytes =
            HandRecord(KCU_FORMAT_VERSION_CURRENT, "KcPlTextStyle", [&](KcUWriteStream& s) {
                s.WriteFloat(3.0);
                s.WriteFloat(1.0);
                s.WriteFloat(0.0);
                s.WriteNat8(0);
                s.WriteNat8(0);
                KcOglDB::WriteSharedNode(&s, not_a_brush.GetPtr());
                s.WriteBoolean(false);
                s.WriteBoolean(false);
                s.WriteBoolean(true);
                s.WriteBoolean(false);
                s.WriteFloat(1.0);
                KcOglNode::Write(&s, not_a_mask.GetPtr());
                s.WriteNat32(0);
            });
        KcUReadStream in(bytes.data(), bytes.size());
        KcUAutoRefPtr<KcPlTextStyle> style = ReadNode<KcPlTextStyle>(in);
        ASSERT_TRUE(style.IsNonNull());
        EXPECT_FALSE(in.IsError());
        EXPECT_EQ(style->GetFill(), nullptr);
        EXPECT_EQ(style->GetOpacityMask(), nullptr);
        EXPECT_EQ(style->GetTextEmHeight(), 3.0);
        EXPECT_TRUE(style->GetIsOutLine());
        EXPECT_EQ(style->GetClipGeometry(), nullptr);
    }

    // Damaged counts and strings lose the record, not the stream: the next record reads. It is
    // written on its own, so it names no class twice and holds no id the first one used.
    KcUAutoRefPtr<KcPlTextStyle> next = NewTextStyle();
    next->SetTextEmHeight(7.0);
    next->SetFill(Solid(3));
    struct Row {
        const char* what;
        uint32_t version;
        uint32_t count; // the figure count, or the first legacy string's length
    };
    const Row rows[] = {
        {"figure count beyond the record", KCU_FORMAT_VERSION_CURRENT, 0xFFFFFFFFu},
        {"figure count above what follows", KCU_FORMAT_VERSION_CURRENT, 3},
        {"legacy string length beyond the record", 209, 0x7FFFFFFFu},
    };
    for (const Row& row : rows) {
        KcUAutoRefPtr<KcPlPathFigure> figure(Figure({0, 0}));
        std::vector<uint8_t> bytes = HandRecord(row.version, "KcPlTextStyle", [&](KcUWriteStream& s) {
            s.WriteFloat(1.0);
            s.WriteFloat(1.0);
            if (row.version >= KCU_FORMAT_VERSION_TEXT_ROTATION)
                s.WriteFloat(0.0);
            if (row.version >= KCU_FORMAT_VERSION_LEGACY_STRINGS_DROPPED) {
                s.WriteNat8(0);
                s.WriteNat8(0);
            } else {
                s.WriteEnum(0);
                s.WriteEnum(0);
            }
            s.WriteNat8(0); // no fill
            s.WriteBoolean(false);
            s.WriteBoolean(false);
            if (row.version >= KCU_FORMAT_VERSION_TEXT_OUTLINE)
                s.WriteBoolean(false);
            s.WriteBoolean(false);
            s.WriteFloat(1.0);
            s.WriteNat8(0); // no mask
            if (row.version < KCU_FORMAT_VERSION_LEGACY_STRINGS_DROPPED) {
                s.WriteNat32(row.count);
                s.WriteNat8(0x41);
                return;
            }
            s.WriteNat32(row.count);
            KcOglNode::Write(&s, figure.GetPtr());
        });
        // A sound record follows where the stream's version is the writer's layout.
        KcUWriteStream tail;
        KcOglNode::Write(&tail, next.GetPtr());
        if (row.version == KCU_FORMAT_VERSION_CURRENT)
            bytes.insert(bytes.end(), tail.GetData() + KCU_STREAM_HEADER_SIZE,
                         tail.GetData() + tail.GetSize());
        KcUReadStream in(bytes.data(), bytes.size());
        const size_t blocks = KcUMemory::GetLiveBlocks();
        EXPECT_TRUE(ReadNode<KcPlTextStyle>(in).IsNull()) << row.what;
        EXPECT_FALSE(in.IsError()) << row.what;
        EXPECT_EQ(KcUMemory::GetLiveBlocks(), blocks) << row.what;
        if (row.version == KCU_FORMAT_VERSION_CURRENT) {
            KcUAutoRefPtr<KcPlTextStyle> after = ReadNode<KcPlTextStyle>(in);
            ASSERT_TRUE(after.IsNonNull()) << row.what;
            EXPECT_TRUE(after->Equals(next.GetPtr())) << row.what;
        }
    }

    // A stream that ends anywhere inside the record yields no style and leaks nothing.
    KcUAutoRefPtr<KcPlTextStyle> full = FullTextStyle();
    KcUWriteStream out;
    KcOglNode::Write(&out, full.GetPtr());
    for (size_t cut = KCU_STREAM_HEADER_SIZE; cut < out.GetSize(); ++cut) {
        KcUReadStream in(out.GetData(), cut);
        EXPECT_TRUE(ReadNode<KcPlTextStyle>(in).IsNull()) << cut;
        EXPECT_TRUE(in.IsError()) << cut;
    }
}

// Font styles.

namespace {

KcPlEmbeddedFont* NewFont(const char* type, const std::vector<unsigned char>& bytes)
{
    KcPlEmbeddedFont* font = new KcPlEmbeddedFont();
    font->SetFontType(KcUString(type));
    if (!bytes.empty())
        font->SetBuffer(bytes.data(), static_cast<int>(bytes.size()));
    font->SetCanoncialName(L"DejaVu Sans");
    return font;
}

std::vector<unsigned char> DejaVuBytes()
{
    std::ifstream file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(file),
                                      std::istreambuf_iterator<char>());
}

bool StartsWith(const KcUWideString& text, const char16_t* prefix)
{
    return text.Std().rfind(prefix, 0) == 0;
}

} // namespace

TEST_F(KcPlFontStyleTest, DefaultsAndEquality)
{
    KcUAutoRefPtr<KcPlFontStyle> style = NewFontStyle();
    EXPECT_EQ(style->GetTypeface(), KcUWideString(u"Arial"));
    EXPECT_EQ(style->GetPointSize(), 50);
    EXPECT_EQ(style->GetWeight(), 400);
    EXPECT_EQ(style->GetCharacterTraits(), 0);
    EXPECT_EQ(style->GetCharacterSet(), 0);
    EXPECT_EQ(style->GetFontPitch(), 0);
    EXPECT_EQ(style->GetFontFamily(), 0);
    EXPECT_EQ(style->GetEmbeddedFont(), nullptr);

    struct Row {
        const char* what;
        std::function<void(KcPlFontStyle*)> change;
        bool equal;
    };
    const Row rows[] = {
        {"nothing", [](KcPlFontStyle*) {}, true},
        {"typeface", [](KcPlFontStyle* s) { s->SetTypeface(KcUWideString(u"arial")); }, false},
        {"point size", [](KcPlFontStyle* s) { s->SetPointSize(51); }, false},
        {"traits", [](KcPlFontStyle* s) { s->SetCharacterTraits(2); }, false},
        {"weight", [](KcPlFontStyle* s) { s->SetWeight(static_cast<KtPlotFontStyleWeight>(700)); },
         false},
        {"character set",
         [](KcPlFontStyle* s) { s->SetCharacterSet(static_cast<KtPlotFontStyleCharacterSet>(2)); },
         false},
        {"pitch", [](KcPlFontStyle* s) { s->SetFontPitch(static_cast<KtPlotFontPitch>(1)); },
         false},
        {"family", [](KcPlFontStyle* s) { s->SetFontFamily(static_cast<KtPlotFontFamily>(3)); },
         false},
        {"embedded font", [](KcPlFontStyle* s) { s->SetEmbeddedFont(NewFont("OpenType", {1})); },
         true},
    };
    for (const Row& row : rows) {
        KcUAutoRefPtr<KcPlFontStyle> changed = NewFontStyle();
        row.change(changed.GetPtr());
        EXPECT_EQ(*style == *changed, row.equal) << row.what;
        EXPECT_EQ(*changed == *style, row.equal) << row.what;
        EXPECT_EQ(*style != *changed, !row.equal) << row.what;
        EXPECT_EQ(static_cast<const KcOglNode*>(style.GetPtr())->Equals(changed.GetPtr()) != 0,
                  row.equal)
            << row.what;
    }
}

TEST_F(KcPlFontStyleTest, RoundTripsByVersion)
{
    // The embedded font is persisted from 216 on, by this writer as by the reader.
    KcUAutoRefPtr<KcPlEmbeddedFont> font(NewFont("OpenType", {0, 1, 0, 0, 9}));
    KcUAutoRefPtr<KcPlFontStyle> style = NewFontStyle();
    style->SetTypeface(KcUWideString(u"DejaVu \u00e9"));
    style->SetPointSize(-12);
    style->SetCharacterTraits(0x35);
    style->SetWeight(static_cast<KtPlotFontStyleWeight>(700));
    style->SetCharacterSet(static_cast<KtPlotFontStyleCharacterSet>(128));
    style->SetFontPitch(static_cast<KtPlotFontPitch>(2));
    style->SetFontFamily(static_cast<KtPlotFontFamily>(4));
    style->SetEmbeddedFont(font.GetPtr());

    // The embedded font's own layout changed at 219, and its writer always writes the newest:
    // whole round trips work from 219 on, and below 216, where the font is left out.
    const uint32_t versions[] = {KCU_FORMAT_VERSION_LEGACY_STRINGS_DROPPED - 1,
        KCU_FORMAT_VERSION_FONT_STYLE_EMBEDDED_FONT - 1,
        KCU_FORMAT_VERSION_EMBEDDED_FONT_IDENTIFIER, KCU_FORMAT_VERSION_TEXT_ROTATION - 1,
        KCU_FORMAT_VERSION_IMAGE_FILE_BYTES, KCU_FORMAT_VERSION_TEXT_LINE_CORNERS,
        KCU_FORMAT_VERSION_CURRENT};
    for (uint32_t version : versions) {
        KcUAutoRefPtr<KcPlFontStyle> read = KcPlRoundTrip(style.GetPtr(), version);
        ASSERT_TRUE(read.IsNonNull()) << version;
        EXPECT_TRUE(*read == *style) << version;
        EXPECT_EQ(read->GetOwnTypeface(), style->GetOwnTypeface()) << version;
        EXPECT_EQ(read->GetPointSize(), -12) << version;
        EXPECT_EQ(read->GetFontFamily(), 4) << version;
        if (version >= KCU_FORMAT_VERSION_FONT_STYLE_EMBEDDED_FONT) {
            ASSERT_NE(read->GetEmbeddedFont(), nullptr) << version;
            EXPECT_TRUE(*read->GetEmbeddedFont() == *font) << version;
        } else {
            EXPECT_EQ(read->GetEmbeddedFont(), nullptr) << version;
        }
    }

    // From 216 to 218 the style carries a font in the font's older layout, made by hand: a
    // content type before the type, no identifier.
    for (uint32_t version : {uint32_t(KCU_FORMAT_VERSION_FONT_STYLE_EMBEDDED_FONT),
        uint32_t(KCU_FORMAT_VERSION_EMBEDDED_FONT_IDENTIFIER - 1)}) {
        const std::vector<uint8_t> bytes =
            HandRecord(version, "KcPlFontStyle", [&](KcUWriteStream& s) {
                s.WriteWideString(style->GetOwnTypeface());
                s.WriteInt32(-12);
                s.WriteInt32(0x35);
                s.WriteEnum(700);
                s.WriteEnum(128);
                s.WriteEnum(2);
                s.WriteEnum(4);
                s.WriteNat8(4); // a shared node given here, id 1
                s.WriteNat32(1);
                s.WriteNat8(1);
                s.WriteString("KcPlEmbeddedFont");
                const size_t length_at = s.Tell();
                s.WriteNat32(0);
                const uint8_t font_bytes[] = {0, 1, 0, 0, 9};
                s.WriteNat32(5);
                s.WriteNat8Array(font_bytes, 5);
                s.WriteWideString(KcUWideString(u"application/x-font-ttf"));
                s.WriteString("OpenType");
                s.WriteNat32(0);
                s.WriteWideString(KcUWideString(u"DejaVu Sans"));
                s.WriteWideString(KcUWideString());
                s.WriteEnum(4);
                s.WriteEnum(1);
                s.PatchNat32(length_at, static_cast<uint32_t>(s.Tell() - length_at - 4));
            });
        KcUReadStream in(bytes.data(), bytes.size());
        KcUAutoRefPtr<KcPlFontStyle> read = ReadNode<KcPlFontStyle>(in);
        ASSERT_TRUE(read.IsNonNull()) << version;
        EXPECT_FALSE(in.IsError()) << version;
        EXPECT_TRUE(*read == *style) << version;
        ASSERT_NE(read->GetEmbeddedFont(), nullptr) << version;
        EXPECT_EQ(read->GetEmbeddedFont()->GetFontType(), KcUString("OpenType")) << version;
        EXPECT_EQ(read->GetEmbeddedFont()->GetCanonicalName(), KcUWideString(u"DejaVu Sans"))
            << version;
        EXPECT_EQ(read->GetEmbeddedFont()->GetFontData().GetSize(), 5u) << version;
    }

    // Just before the embedded font's version the writer leaves it out.
    const uint32_t before_font = KCU_FORMAT_VERSION_FONT_STYLE_EMBEDDED_FONT - 1;
    KcUWriteStream old(before_font);
    KcOglNode::Write(&old, style.GetPtr());
    const std::vector<uint8_t> expected =
        HandRecord(before_font, "KcPlFontStyle", [&](KcUWriteStream& s) {
            s.WriteWideString(style->GetOwnTypeface());
            s.WriteInt32(-12);
            s.WriteInt32(0x35);
            s.WriteEnum(700);
            s.WriteEnum(128);
            s.WriteEnum(2);
            s.WriteEnum(4);
        });
    EXPECT_EQ(KcPlBytesOf(old), expected);

    // Shared between two styles, the font stays one object.
    KcUAutoRefPtr<KcPlFontStyle> other = NewFontStyle();
    other->SetEmbeddedFont(font.GetPtr());
    KcUWriteStream out;
    KcOglNode::Write(&out, style.GetPtr());
    KcOglNode::Write(&out, other.GetPtr());
    KcUReadStream in(out.GetData(), out.GetSize());
    KcUAutoRefPtr<KcPlFontStyle> ra = ReadNode<KcPlFontStyle>(in);
    KcUAutoRefPtr<KcPlFontStyle> rb = ReadNode<KcPlFontStyle>(in);
    ASSERT_TRUE(ra.IsNonNull() && rb.IsNonNull());
    ASSERT_NE(ra->GetEmbeddedFont(), nullptr);
    EXPECT_EQ(ra->GetEmbeddedFont(), rb->GetEmbeddedFont());

    KcUAutoRefPtr<KcPlFontStyle> from_file = KcPlRoundTripFile(style.GetPtr(), "font_style.kcn");
    ASSERT_TRUE(from_file.IsNonNull());
    EXPECT_TRUE(*from_file == *style);
    EXPECT_NE(from_file->GetEmbeddedFont(), nullptr);
}

TEST_F(KcPlFontStyleTest, ForeignFontAndDamagedRecords)
{
    // An embedded-font entry of another class is dropped.
    KcUAutoRefPtr<KcPlTransform> not_a_font(new KcPlTransform());
    const std::vector<uint8_t> bytes =
        HandRecord(KCU_FORMAT_VERSION_CURRENT, "KcPlFontStyle", [&](KcUWriteStream& s) {
            s.WriteWideString(KcUWideString(u"Face"));
            for (int i = 0; i < 6; ++i)
                s.WriteInt32(i);
            KcOglDB::WriteSharedNode(&s, not_a_font.GetPtr());
        });
    KcUReadStream in(bytes.data(), bytes.size());
    KcUAutoRefPtr<KcPlFontStyle> style = ReadNode<KcPlFontStyle>(in);
    ASSERT_TRUE(style.IsNonNull());
    EXPECT_FALSE(in.IsError());
    EXPECT_EQ(style->GetEmbeddedFont(), nullptr);
    EXPECT_EQ(style->GetTypeface(), KcUWideString(u"Face"));
    EXPECT_EQ(style->GetFontFamily(), 5);

    // A typeface length beyond the record loses the record, and nothing is allocated for it.
    const std::vector<uint8_t> damaged =
        HandRecord(KCU_FORMAT_VERSION_CURRENT, "KcPlFontStyle", [](KcUWriteStream& s) {
            s.WriteNat32(0x7FFFFFFFu);
            s.WriteNat8(0x41);
        });
    KcUReadStream damaged_in(damaged.data(), damaged.size());
    EXPECT_TRUE(ReadNode<KcPlFontStyle>(damaged_in).IsNull());
    EXPECT_FALSE(damaged_in.IsError());

    KcUAutoRefPtr<KcPlFontStyle> full = NewFontStyle();
    full->SetEmbeddedFont(NewFont("OpenType", {1, 2, 3}));
    KcUWriteStream out;
    KcOglNode::Write(&out, full.GetPtr());
    for (size_t cut = KCU_STREAM_HEADER_SIZE; cut < out.GetSize(); ++cut) {
        KcUReadStream cut_in(out.GetData(), cut);
        EXPECT_TRUE(ReadNode<KcPlFontStyle>(cut_in).IsNull()) << cut;
        EXPECT_TRUE(cut_in.IsError()) << cut;
    }
}

TEST_F(KcPlFontStyleTest, EffectiveTypefaceFromAFailedRegistration)
{
    struct Row {
        const char* what;
        const char* type;
        std::vector<unsigned char> bytes;
    };
    const Row rows[] = {
        {"no bytes", "OpenType", {}},
        {"not a font", "OpenType", {1, 2, 3, 4, 5, 6, 7, 8}},
    };
    for (const Row& row : rows) {
        KcUAutoRefPtr<KcPlEmbeddedFont> font(NewFont(row.type, row.bytes));
        KcUAutoRefPtr<KcPlFontStyle> style = NewFontStyle();
        style->SetTypeface(KcUWideString(u"Own Face"));
        style->SetEmbeddedFont(font.GetPtr());
        EXPECT_EQ(style->GetTypeface(), KcUWideString(u"Own Face")) << row.what;
        EXPECT_NE(KcPlEmbeddedFont::GetFontRegistry(), nullptr) << row.what;
        // Asked again, registration is tried again and still yields the own typeface.
        EXPECT_EQ(style->GetTypeface(), KcUWideString(u"Own Face")) << row.what;
        EXPECT_TRUE(font->PeekSubFontName().IsEmpty()) << row.what;
    }
}

TEST_F(KcPlFontStyleTest, EffectiveTypefaceOfARegisteredFont)
{
    const std::vector<unsigned char> dejavu = DejaVuBytes();
    if (dejavu.empty())
        GTEST_SKIP() << "DejaVuSans.ttf is not installed (fonts-dejavu-core)";
    KcUAutoRefPtr<KcPlEmbeddedFont> font(NewFont("OpenType", dejavu));
    KcUAutoRefPtr<KcPlFontStyle> with_font = NewFontStyle(), without = NewFontStyle();
    with_font->SetEmbeddedFont(font.GetPtr());

    // Comparing registers nothing.
    EXPECT_TRUE(*with_font == *without);
    EXPECT_TRUE(*without == *with_font);
    EXPECT_TRUE(font->PeekSubFontName().IsEmpty());

    const KcUWideString registered = with_font->GetTypeface();
    EXPECT_TRUE(StartsWith(registered, u"RZTMP_")) << registered.ToUTF8();
    EXPECT_EQ(font->PeekSubFontName(), registered);
    ASSERT_NE(KcPlEmbeddedFont::GetFontRegistry(), nullptr);
    EXPECT_EQ(KcPlEmbeddedFont::GetFontRegistry()->GetMemoryFontCount(), 1);
    // Once registered, asking again adds nothing.
    EXPECT_EQ(with_font->GetTypeface(), registered);
    EXPECT_EQ(KcPlEmbeddedFont::GetFontRegistry()->GetMemoryFontCount(), 1);
    EXPECT_EQ(with_font->GetOwnTypeface(), KcUWideString(u"Arial"));

    // Both sides compare by their own typeface, in either order: a style named after the
    // registered face differs from the style that draws with it.
    EXPECT_TRUE(*with_font == *without);
    KcUAutoRefPtr<KcPlFontStyle> named = NewFontStyle();
    named->SetTypeface(registered);
    EXPECT_FALSE(*with_font == *named);
    EXPECT_FALSE(*named == *with_font);
}
