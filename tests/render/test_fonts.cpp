#include <ft2build.h>
#include FT_FREETYPE_H
#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "KcPlFontTestUtil.h"
#include "KcPlTestUtil.h"
#include "KcPlatformFonts.h"
#include "KcPlatformHost.h"
#include "kcplot/KcPlEmbeddedFontImp.h"
#include "kcplot_render/KcRdFonts.h"

namespace {

const double kPi = 3.14159265358979323846;

// The suite owns fontconfig: it ends it after the last test, so that the leak checker sees
// nothing of its start-up.
class KcRdFontconfigEnvironment : public ::testing::Environment {
public:
    void TearDown() override { KcRdFontLibrary::Get().ShutDownFontconfig(); }
};
::testing::Environment* const s_fontconfig_environment =
    ::testing::AddGlobalTestEnvironment(new KcRdFontconfigEnvironment());

// The font classes, with the font-embedding module built beside the suite.
class KcRdFontsTest : public KcPlTest {
protected:
    void SetUp() override
    {
        KcPlTest::SetUp();
        KcPlEmbeddedFontImp::Initialise();
        KcPlEmbeddedFont::Initialise();
#ifdef KCPLOT_T2EMBED_MODULE
        KcPlatformSetT2EmbedPath(KCPLOT_T2EMBED_MODULE);
#endif
        m_quiet.reset(new KcPlLogCapture());
    }
    void TearDown() override
    {
        m_quiet.reset();
        KcPlEmbeddedFont::Terminate();
        KcPlEmbeddedFontImp::Terminate();
        KcPlatformSetT2EmbedPath(nullptr);
        KcRdFontLibrary::Get().Purge();
        KcPlTest::TearDown();
    }
    std::unique_ptr<KcPlLogCapture> m_quiet;
};

#define KCRD_REQUIRE_DEJAVU()                                                                   \
    do {                                                                                        \
        if (kcpl_font_test::DejaVuFont("DejaVuSans.ttf").empty())                               \
            GTEST_SKIP() << "DejaVuSans.ttf is not installed (fonts-dejavu-core)";              \
    } while (0)

// A text representation under construction: styles and lines.
struct TextBuilder {
    KcUAutoRefPtr<KcPlTextStyle> style;
    KcUAutoRefPtr<KcPlFontStyle> font;
    KcURefPtrVector<KcPlTextLine> lines;

    explicit TextBuilder(double em_height = 10.0, const char16_t* typeface = u"DejaVu Sans")
        : style(new KcPlTextStyle()), font(new KcPlFontStyle())
    {
        style->SetTextEmHeight(em_height);
        style->SetCharacterSpacing(1.0);
        font->SetTypeface(KcUWideString(typeface));
    }
    void Add(const KcUWideString& text, double x, double y)
    {
        double point[2] = {x, y};
        lines.PushBack(new KcPlTextLine(text, point, false));
    }
    void AddBounded(const KcUWideString& text, const double (&corners)[8])
    {
        double values[8];
        std::copy(corners, corners + 8, values);
        lines.PushBack(new KcPlTextLine(text, values, true));
    }
    KcUAutoRefPtr<KcPlCoreShapeText> Build(bool with_font = true) const
    {
        KcUAutoRefPtr<KcPlTextAppearance> appearance(new KcPlTextAppearance());
        appearance->SetTextStyle(style.GetPtr());
        if (with_font)
            appearance->SetFontStyle(font.GetPtr());
        KcUAutoRefPtr<KcPlCoreShapeText> text(new KcPlCoreShapeText(&lines));
        text->SetAppearance(appearance.GetPtr());
        return text;
    }
};

std::vector<KcRdTextRun> Layout(const KcPlCoreShapeText* text, bool* ok = nullptr)
{
    std::vector<KcRdTextRun> runs;
    const bool laid_out = KcRdLayoutText(text, &runs);
    if (ok)
        *ok = laid_out;
    return runs;
}

KcRdPoint Map(const KcRdTextRun& run, double x, double y)
{
    const double* m = run.matrix;
    return {m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5]};
}

// The axis-aligned bounds of the run's box mapped into the representation's coordinates.
KcLBox2f MappedBox(const KcRdTextRun& run)
{
    KcLBox2f box;
    for (int i = 0; i < 4; ++i) {
        const KcRdPoint p = Map(run, run.box[i & 1 ? 2 : 0], run.box[i & 2 ? 3 : 1]);
        box.ExtendBy(KcLPos2f(p.x, p.y));
    }
    return box;
}

bool Inside(const KcLBox2f& inner, const KcLBox2f& outer, double tolerance)
{
    return inner.GetMin().x() >= outer.GetMin().x() - tolerance &&
           inner.GetMin().y() >= outer.GetMin().y() - tolerance &&
           inner.GetMax().x() <= outer.GetMax().x() + tolerance &&
           inner.GetMax().y() <= outer.GetMax().y() + tolerance;
}

// The advances FreeType gives the characters of DejaVu Sans, in ems, read on a library of the
// test's own.
double DejaVuAdvance(const char16_t* text)
{
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    double total = 0.0;
    if (FT_Init_FreeType(&library) != 0)
        return -1.0;
    if (FT_New_Face(library, kcpl_font_test::DejaVuFont("DejaVuSans.ttf").c_str(), 0, &face) ==
        0) {
        for (const char16_t* c = text; *c; ++c) {
            if (FT_Load_Char(face, *c, FT_LOAD_NO_SCALE) == 0)
                total += static_cast<double>(face->glyph->advance.x) / face->units_per_EM;
        }
        FT_Done_Face(face);
    }
    FT_Done_FreeType(library);
    return total;
}

// ---------------------------------------------------------------------------------------------
// Finding faces.

TEST_F(KcRdFontsTest, SystemFacesComeFromFontconfigByFamilyAndWeight)
{
    KCRD_REQUIRE_DEJAVU();
    struct Row {
        const char16_t* typeface;
        int weight;
        const char* file; // how the source ends
    } rows[] = {
        {u"DejaVu Sans", 400, "/DejaVuSans.ttf"},
        {u"DejaVu Sans", 700, "/DejaVuSans-Bold.ttf"},
        {u"DejaVu Sans", 0, "/DejaVuSans.ttf"},     // no weight asked: regular
        {u"DejaVu Sans", 5000, "/DejaVuSans.ttf"},  // out of range: regular
        {u"@DejaVu Sans", 400, "/DejaVuSans.ttf"},  // a vertical font's name
        {u"DejaVu Sans Mono", 700, "/DejaVuSansMono-Bold.ttf"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(KcUWideString(row.typeface).ToUTF8() + " " + std::to_string(row.weight));
        std::shared_ptr<KcRdFace> face = KcRdFontLibrary::Get().Find(row.typeface, row.weight);
        ASSERT_NE(face, nullptr);
        const std::string& source = face->GetSource();
        ASSERT_GE(source.size(), std::strlen(row.file));
        EXPECT_EQ(source.substr(source.size() - std::strlen(row.file)), row.file);
        EXPECT_NE(face->GetFTFace(), nullptr);
        EXPECT_EQ(face->GetUnitsPerEm(), 2048);
        EXPECT_GT(face->GetAscender(), 0);
        EXPECT_LT(face->GetDescender(), 0);
    }
    // The same request, and another that fontconfig answers with the same file, share a face.
    std::shared_ptr<KcRdFace> a = KcRdFontLibrary::Get().Find(u"DejaVu Sans", 400);
    EXPECT_EQ(KcRdFontLibrary::Get().Find(u"DejaVu Sans", 400), a);
    EXPECT_EQ(KcRdFontLibrary::Get().Find(u"@DejaVu Sans", 0), a);
    EXPECT_EQ(a->GetFamily(), "DejaVu Sans");
}

TEST_F(KcRdFontsTest, UnknownAndEmptyTypefacesFallBackToASystemFace)
{
    for (const char16_t* typeface : {u"No Such Typeface 7f3a", u"", u"@"}) {
        SCOPED_TRACE(KcUWideString(typeface).ToUTF8());
        std::shared_ptr<KcRdFace> face = KcRdFontLibrary::Get().Find(typeface, 400);
        ASSERT_NE(face, nullptr);
        EXPECT_NE(face->GetSource(), "memory");
        EXPECT_GT(face->GetUnitsPerEm(), 0);
    }
}

TEST_F(KcRdFontsTest, PurgeClosesOnlyFacesNobodyHolds)
{
    KCRD_REQUIRE_DEJAVU();
    KcRdFontLibrary& library = KcRdFontLibrary::Get();
    library.Purge();
    std::shared_ptr<KcRdFace> held = library.Find(u"DejaVu Sans", 400);
    library.Find(u"DejaVu Sans", 700); // dropped at once
    EXPECT_EQ(library.GetCachedFaceCount(), 2u);
    library.Purge();
    EXPECT_EQ(library.GetCachedFaceCount(), 1u);
    EXPECT_EQ(library.Find(u"DejaVu Sans", 400), held);
}

// Fonts a document carries, through both routes of the registry: found in memory under the
// name they were registered with, and still usable once the registry has removed them.
TEST_F(KcRdFontsTest, EmbeddedFontsAreFoundInMemoryAndOutliveTheRegistry)
{
    const std::vector<uint8_t> ttf = KcPlDejaVuFont("DejaVuSans.ttf");
    KCPL_REQUIRE_FONT(ttf, "DejaVuSans.ttf");
    struct Row {
        const char* type;
        std::vector<uint8_t> bytes;
        const char* prefix; // of the registered name
    };
    std::vector<Row> rows = {{"OpenType", ttf, "RZTMP_"}};
#ifdef KCPLOT_T2EMBED_MODULE
    rows.push_back({"T2Embed",
                    kcpl_font_test::BuildEot(ttf, {u"DejaVu Sans", u"Book", u"Version 2.37",
                                                   u"DejaVu Sans"}),
                    ""});
#endif
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        KcUAutoRefPtr<KcPlEmbeddedFont> font(KcPlMakeFont(row.type, row.bytes, L"Doc Sans"));
        font->SetPrivilege(KT_PLOT_EMBEDDED_FONT_PRIVILEGE_INSTALLABLE);
        KcUAutoRefPtr<KcPlFontStyle> style(new KcPlFontStyle());
        style->SetTypeface(u"Doc Sans");
        style->SetEmbeddedFont(font.GetPtr());
        const KcUWideString name = style->GetTypeface(); // registers the font
        ASSERT_FALSE(name.IsEmpty());
        ASSERT_NE(name, KcUWideString(u"Doc Sans")) << "not registered";
        EXPECT_EQ(name.ToUTF8().rfind(row.prefix, 0), 0u) << name.ToUTF8();
        ASSERT_TRUE(KcPlatformFindMemoryFont(name.GetString(), nullptr));

        std::shared_ptr<KcRdFace> face = KcRdFontLibrary::Get().Find(name, 700);
        ASSERT_NE(face, nullptr);
        EXPECT_EQ(face->GetSource(), "memory");
        EXPECT_EQ(KcRdFontLibrary::Get().Find(KcUWideStringBuffer(u"@").Append(name), 400),
                  face);
        ASSERT_NE(face->GetCairoFace(), nullptr);

        // Text in the style lays out in the memory face.
        TextBuilder text;
        text.font = style;
        text.Add(u"Hello", 0.0, 0.0);
        std::vector<KcRdTextRun> runs = Layout(text.Build().GetPtr());
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0].face, face);

        KcPlEmbeddedFont::GetFontRegistry()->ClearFonts();
        EXPECT_FALSE(KcPlatformFindMemoryFont(name.GetString(), nullptr));
        // The face reads its own copy of the bytes: it still flattens and draws.
        KcRdFlatFigures flat;
        ASSERT_TRUE(KcRdFlattenGlyphs(runs[0], 32, &flat));
        EXPECT_GT(flat.points.size(), 50u);
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 8, 8);
        cairo_t* cr = cairo_create(surface);
        EXPECT_TRUE(KcRdAppendGlyphPath(cr, runs[0]));
        EXPECT_TRUE(cairo_has_current_point(cr));
        cairo_fill(cr);
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
        // The name is no longer the registry's: a system face stands in.
        std::shared_ptr<KcRdFace> after = KcRdFontLibrary::Get().Find(name, 400);
        ASSERT_NE(after, nullptr);
        EXPECT_NE(after->GetSource(), "memory");
    }
}

// The styles of one embedded family draw in their own faces on every route, also when the
// font styles do not tell the styles apart and the fonts load under their own names.
TEST_F(KcRdFontsTest, EachStyleOfAnEmbeddedFamilyDrawsInItsOwnFace)
{
    const std::string regular = kcpl_font_test::LiberationFont("LiberationSans-Regular.ttf");
    const std::string bold = kcpl_font_test::LiberationFont("LiberationSans-Bold.ttf");
    const std::vector<uint8_t> regular_eot = kcpl_font_test::MakeEot(regular);
    const std::vector<uint8_t> bold_eot = kcpl_font_test::MakeEot(bold);
    KCPL_REQUIRE_FONT(regular_eot, "mkeot of LiberationSans-Regular.ttf");
    KCPL_REQUIRE_FONT(bold_eot, "mkeot of LiberationSans-Bold.ttf");
    struct Row {
        const char* what;
        const char* type;
        std::vector<uint8_t> regular, bold;
    };
    std::vector<Row> rows = {{"memory route", "OpenType", kcpl_font_test::ReadFile(regular),
                              kcpl_font_test::ReadFile(bold)}};
#ifdef KCPLOT_T2EMBED_MODULE
    rows.push_back({"embedding route, renamed", "T2Embed", regular_eot, bold_eot});
    rows.push_back({"embedding route, own names", "T2Embed",
                    kcpl_font_test::NonCompliantEot(regular_eot),
                    kcpl_font_test::NonCompliantEot(bold_eot)});
#endif
    // The outline of "H" in a face, flattened.
    auto outline = [](KcPlEmbeddedFont* font, std::shared_ptr<KcRdFace>* face) {
        TextBuilder text(10.0, u"Liberation Sans");
        text.font->SetEmbeddedFont(font);
        text.Add(u"H", 0.0, 0.0);
        std::vector<KcRdTextRun> runs = Layout(text.Build().GetPtr());
        KcRdFlatFigures flat;
        if (runs.size() == 1 && KcRdFlattenGlyphs(runs[0], 32, &flat))
            *face = runs[0].face;
        return flat.points;
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        KcUAutoRefPtr<KcPlEmbeddedFont> r(KcPlMakeFont(row.type, row.regular, L"Liberation Sans"));
        KcUAutoRefPtr<KcPlEmbeddedFont> b(KcPlMakeFont(row.type, row.bold, L"Liberation Sans"));
        r->SetPrivilege(KT_PLOT_EMBEDDED_FONT_PRIVILEGE_INSTALLABLE);
        b->SetPrivilege(KT_PLOT_EMBEDDED_FONT_PRIVILEGE_INSTALLABLE);
        std::shared_ptr<KcRdFace> regular_face, bold_face;
        const std::vector<KcRdPoint> regular_h = outline(r.GetPtr(), &regular_face);
        const std::vector<KcRdPoint> bold_h = outline(b.GetPtr(), &bold_face);
        ASSERT_NE(regular_face, nullptr);
        ASSERT_NE(bold_face, nullptr);
        EXPECT_EQ(regular_face->GetSource(), "memory");
        EXPECT_EQ(bold_face->GetSource(), "memory");
        EXPECT_NE(regular_face, bold_face);
        // The bold H's stems are wider: its outline's points are not the regular one's.
        ASSERT_FALSE(regular_h.empty());
        ASSERT_FALSE(bold_h.empty());
        auto width = [](const std::vector<KcRdPoint>& points) {
            double lo = points[0].x, hi = points[0].x;
            for (const KcRdPoint& p : points) {
                lo = std::min(lo, p.x);
                hi = std::max(hi, p.x);
            }
            return hi - lo;
        };
        EXPECT_NE(regular_h.size() == bold_h.size() &&
                      std::equal(regular_h.begin(), regular_h.end(), bold_h.begin(),
                                 [](const KcRdPoint& a, const KcRdPoint& c) {
                                     return a.x == c.x && a.y == c.y;
                                 }),
                  true);
        EXPECT_NE(width(regular_h), width(bold_h));
    }
}

// Drawing document after document holds no more fonts, faces or blocks than the first did.
TEST_F(KcRdFontsTest, RepeatedDocumentsLeaveNoFontsBehind)
{
    const std::vector<uint8_t> ttf = KcPlDejaVuFont("DejaVuSans.ttf");
    KCPL_REQUIRE_FONT(ttf, "DejaVuSans.ttf");
    const KcRdFace* first_face = nullptr;
    auto document = [&ttf, &first_face]() {
        KcUAutoRefPtr<KcPlEmbeddedFont> font(KcPlMakeFont("OpenType", ttf, L"Doc Sans"));
        TextBuilder text(10.0, u"Doc Sans");
        text.font->SetEmbeddedFont(font.GetPtr());
        text.Add(u"Hello", 0.0, 0.0);
        std::vector<KcRdTextRun> runs = Layout(text.Build().GetPtr());
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0].face->GetSource(), "memory");
        // Every document's copy of the font draws with the one face (and cairo's caches of it).
        if (!first_face)
            first_face = runs[0].face.get();
        EXPECT_EQ(runs[0].face.get(), first_face);
    };
    // Without a Purge between them: the faces of fonts that went are dropped by themselves.
    document();
    const size_t fonts = KcPlatformMemoryFontCount();
    const size_t faces = KcRdFontLibrary::Get().GetCachedFaceCount();
    const size_t blocks = KcUMemory::GetLiveBlocks();
    for (int i = 0; i < 25; ++i)
        document();
    EXPECT_EQ(KcPlatformMemoryFontCount(), fonts);
    EXPECT_EQ(KcRdFontLibrary::Get().GetCachedFaceCount(), faces);
    EXPECT_EQ(KcUMemory::GetLiveBlocks(), blocks);
    ASSERT_NE(KcPlEmbeddedFont::GetFontRegistry(), nullptr);
    EXPECT_EQ(KcPlEmbeddedFont::GetFontRegistry()->GetMemoryFontCount(), 0);
}

// A memory font takes precedence over the system font of its name, also when that name was
// asked for before the font was added.
TEST_F(KcRdFontsTest, MemoryFontsTakePrecedenceOverSystemFonts)
{
    const std::vector<uint8_t> mono = KcPlDejaVuFont("DejaVuSansMono.ttf");
    KCPL_REQUIRE_FONT(mono, "DejaVuSansMono.ttf");
    KcRdFontLibrary& library = KcRdFontLibrary::Get();
    std::shared_ptr<KcRdFace> system = library.Find(u"DejaVu Sans Mono", 400);
    ASSERT_NE(system, nullptr);
    ASSERT_NE(system->GetSource(), "memory");

    std::vector<uint8_t> bytes = mono;
    DWORD count = 0;
    HANDLE resource =
        KcPlatformAddMemoryFont(bytes.data(), static_cast<DWORD>(bytes.size()), &count);
    ASSERT_NE(resource, nullptr);
    std::shared_ptr<KcRdFace> memory = library.Find(u"dejavu sans mono", 400);
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(memory->GetSource(), "memory");
    EXPECT_TRUE(KcPlatformRemoveMemoryFont(resource));
    EXPECT_EQ(library.Find(u"DejaVu Sans Mono", 400), system);
    EXPECT_NE(memory->GetFTFace(), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Layout.

TEST_F(KcRdFontsTest, AdvancesAreFreeTypesAndTheBoxFillsTheLibrarysBounds)
{
    KCRD_REQUIRE_DEJAVU();
    TextBuilder text(10.0);
    text.Add(u"Hello", 3.0, -4.0);
    KcUAutoRefPtr<KcPlCoreShapeText> representation = text.Build();
    bool ok = false;
    std::vector<KcRdTextRun> runs = Layout(representation.GetPtr(), &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(runs.size(), 1u);
    const KcRdTextRun& run = runs[0];
    ASSERT_EQ(run.glyphs.size(), 5u);

    const double advance = DejaVuAdvance(u"Hello");
    EXPECT_NEAR(run.box[0], 0.0, 1e-12);
    EXPECT_NEAR(run.box[2], advance, 1e-12);
    const int units = run.face->GetUnitsPerEm();
    EXPECT_DOUBLE_EQ(run.box[1], static_cast<double>(run.face->GetDescender()) / units);
    EXPECT_DOUBLE_EQ(run.box[3], static_cast<double>(run.face->GetAscender()) / units);
    // Pen positions add up the advances; every glyph is a real one.
    EXPECT_DOUBLE_EQ(run.glyphs[0].x, 0.0);
    EXPECT_NEAR(run.glyphs[4].x, DejaVuAdvance(u"Hell"), 1e-12);
    for (const KcRdGlyph& glyph : run.glyphs)
        EXPECT_NE(glyph.index, 0u);
    EXPECT_EQ(run.glyphs[2].index, run.glyphs[3].index);

    // The box's height is the em height, from the point up; its width the advances at that
    // scale, within the library's estimate of five ems.
    KcLBox2f bounds;
    representation->GetBoundingBox(&bounds);
    const KcLBox2f mapped = MappedBox(run);
    EXPECT_TRUE(Inside(mapped, bounds, 1e-9));
    EXPECT_NEAR(mapped.GetMin().x(), 3.0, 1e-9);
    EXPECT_NEAR(mapped.GetMin().y(), -4.0, 1e-9);
    EXPECT_NEAR(mapped.GetMax().y(), 6.0, 1e-9);
    const double em = 10.0 * units / (run.face->GetAscender() - run.face->GetDescender());
    EXPECT_NEAR(mapped.GetMax().x() - mapped.GetMin().x(), advance * em, 1e-9);
    // Glyph space is uniform: one em across is one em up.
    EXPECT_NEAR(run.matrix[0], em, 1e-9);
    EXPECT_NEAR(run.matrix[3], em, 1e-9);

    // The style's transform reaches the text through its core shape, not through the layout.
    double doubled[9] = {2, 0, 0, 0, 2, 0, 5, 5, 1};
    text.style->SetTransform(doubled);
    std::vector<KcRdTextRun> again = Layout(text.Build().GetPtr());
    ASSERT_EQ(again.size(), 1u);
    EXPECT_TRUE(std::equal(run.matrix, run.matrix + 6, again[0].matrix));
}

TEST_F(KcRdFontsTest, AlignmentPlacesThePointOnTheBox)
{
    KCRD_REQUIRE_DEJAVU();
    struct Row {
        int horizontal;
        int vertical;
        double fx; // where the point lies across the mapped box, 0 left .. 1 right
        double fy; // and up it, 0 bottom .. 1 top; -1 for the baseline
    } rows[] = {
        {KT_PLOT_TEXT_HORIZONTAL_ALIGNMENT_LEFT, KT_PLOT_TEXT_VERTICAL_ALIGNMENT_BOTTOM, 0.0, 0.0},
        {KT_PLOT_TEXT_HORIZONTAL_ALIGNMENT_CENTER, KT_PLOT_TEXT_VERTICAL_ALIGNMENT_MIDDLE, 0.5,
         0.5},
        {KT_PLOT_TEXT_HORIZONTAL_ALIGNMENT_RIGHT, KT_PLOT_TEXT_VERTICAL_ALIGNMENT_TOP, 1.0, 1.0},
        {KT_PLOT_TEXT_HORIZONTAL_ALIGNMENT_CENTER, KT_PLOT_TEXT_VERTICAL_ALIGNMENT_BASELINE, 0.5,
         -1.0},
        {7, 9, 0.0, 0.0}, // unknown values: left, bottom
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.horizontal) + "/" + std::to_string(row.vertical));
        TextBuilder text(8.0);
        text.style->SetHorizontalAlignment(
            static_cast<KtPlotTextHorizontalAlignment>(row.horizontal));
        text.style->SetVerticalAlignment(static_cast<KtPlotTextVerticalAlignment>(row.vertical));
        text.Add(u"Align", 20.0, 30.0);
        std::vector<KcRdTextRun> runs = Layout(text.Build().GetPtr());
        ASSERT_EQ(runs.size(), 1u);
        const KcLBox2f box = MappedBox(runs[0]);
        const double width = box.GetMax().x() - box.GetMin().x();
        EXPECT_NEAR(box.GetMax().y() - box.GetMin().y(), 8.0, 1e-9);
        EXPECT_NEAR(box.GetMin().x() + row.fx * width, 20.0, 1e-9);
        if (row.fy >= 0.0) {
            EXPECT_NEAR(box.GetMin().y() + row.fy * 8.0, 30.0, 1e-9);
        } else {
            EXPECT_NEAR(Map(runs[0], 0.0, 0.0).y, 30.0, 1e-9);
        }
    }
}

TEST_F(KcRdFontsTest, RotationTurnsTheBoxAboutTheOriginAsTheBoundsDo)
{
    KCRD_REQUIRE_DEJAVU();
    TextBuilder text(10.0);
    text.style->SetRotation(kPi / 2.0);
    text.Add(u"Up", 5.0, 2.0);
    KcUAutoRefPtr<KcPlCoreShapeText> representation = text.Build();
    std::vector<KcRdTextRun> runs = Layout(representation.GetPtr());
    ASSERT_EQ(runs.size(), 1u);
    KcLBox2f bounds;
    representation->GetBoundingBox(&bounds);
    // (x, y) turns to (-y, x): the box [5, 5 + w] x [2, 12] becomes [-12, -2] x [5, 5 + w].
    const KcLBox2f box = MappedBox(runs[0]);
    EXPECT_TRUE(Inside(box, bounds, 1e-9));
    EXPECT_NEAR(box.GetMin().x(), -12.0, 1e-9);
    EXPECT_NEAR(box.GetMax().x(), -2.0, 1e-9);
    EXPECT_NEAR(box.GetMin().y(), 5.0, 1e-9);
    EXPECT_GT(box.GetMax().y(), 5.0 + 10.0);
    // The baseline runs up the page.
    const KcRdPoint start = Map(runs[0], 0.0, 0.0);
    const KcRdPoint end = Map(runs[0], runs[0].box[2], 0.0);
    EXPECT_NEAR(start.x, end.x, 1e-9);
    EXPECT_GT(end.y, start.y);
}

TEST_F(KcRdFontsTest, SpacingScalesEveryAdvance)
{
    KCRD_REQUIRE_DEJAVU();
    // Characters, not code units: the pair of surrogates is one character.
    struct Row {
        const char16_t* text;
        int characters;
    } rows[] = {{u"Hello", 5}, {u"a\U0001F600b", 3}, {u"x", 1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(KcUWideString(row.text).ToUTF8());
        double widths[2];
        for (int with_spacing = 0; with_spacing < 2; ++with_spacing) {
            TextBuilder text(10.0);
            text.style->SetCharacterSpacing(with_spacing ? 1.5 : 1.0);
            text.Add(row.text, 0.0, 0.0);
            std::vector<KcRdTextRun> runs = Layout(text.Build().GetPtr());
            ASSERT_EQ(runs.size(), 1u);
            EXPECT_EQ(runs[0].glyphs.size(), static_cast<size_t>(row.characters));
            const KcLBox2f box = MappedBox(runs[0]);
            widths[with_spacing] = box.GetMax().x() - box.GetMin().x();
        }
        EXPECT_NEAR(widths[1], 1.5 * widths[0], 1e-9);
    }
}

TEST_F(KcRdFontsTest, BoundedLinesFillTheirQuadrilateral)
{
    KCRD_REQUIRE_DEJAVU();
    const double c = std::cos(kPi / 6.0);
    const double s = std::sin(kPi / 6.0);
    struct Row {
        const char* name;
        double corners[8];
        double rotation;
    } rows[] = {
        {"axis-aligned", {1, 2, 41, 2, 41, 12, 1, 12}, 0.0},
        {"turned by 30 degrees",
         {0, 0, 40 * c, 40 * s, 40 * c - 6 * s, 40 * s + 6 * c, -6 * s, 6 * c},
         0.0},
        {"clockwise corners", {1, 12, 41, 12, 41, 2, 1, 2}, 0.0},
        {"style rotation", {1, 2, 41, 2, 41, 12, 1, 12}, kPi / 2.0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TextBuilder text(100.0); // the em height of the style does not apply
        text.style->SetRotation(row.rotation);
        text.style->SetHorizontalAlignment(KT_PLOT_TEXT_HORIZONTAL_ALIGNMENT_RIGHT);
        text.AddBounded(u"Bounded", row.corners);
        std::vector<KcRdTextRun> runs = Layout(text.Build().GetPtr());
        ASSERT_EQ(runs.size(), 1u);
        const KcRdTextRun& run = runs[0];
        // The box's corners land on the quadrilateral's, as a set (clockwise corners put the
        // box's bottom on the other edge), rotated about the origin by the style.
        const double r = row.rotation;
        std::vector<std::pair<double, double>> expected, got;
        for (int i = 0; i < 4; ++i) {
            const double x = row.corners[2 * i], y = row.corners[2 * i + 1];
            expected.push_back(
                {std::cos(r) * x - std::sin(r) * y, std::sin(r) * x + std::cos(r) * y});
            const KcRdPoint p =
                Map(run, run.box[i == 1 || i == 2 ? 2 : 0], run.box[i >= 2 ? 3 : 1]);
            got.push_back({p.x, p.y});
        }
        auto rounded = [](std::vector<std::pair<double, double>> points) {
            for (auto& p : points)
                p = {std::round(p.first * 1e6) / 1e6 + 0.0, std::round(p.second * 1e6) / 1e6 + 0.0};
            std::sort(points.begin(), points.end());
            return points;
        };
        EXPECT_EQ(rounded(got), rounded(expected));
        // Upright: the top of the box is on the side of the bottom edge's left normal.
        const KcRdPoint bottom = Map(run, 0.0, run.box[1]);
        const KcRdPoint top = Map(run, 0.0, run.box[3]);
        const KcRdPoint along = Map(run, run.box[2], run.box[1]);
        const double cross = (along.x - bottom.x) * (top.y - bottom.y) -
                             (along.y - bottom.y) * (top.x - bottom.x);
        EXPECT_GT(cross, 0.0);
    }
}

TEST_F(KcRdFontsTest, BadInputGivesNoRunAndNoCrash)
{
    KCRD_REQUIRE_DEJAVU();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Row {
        const char* name;
        double em_height;
        double spacing;
        double rotation;
        double x;
        const char16_t* text;
        size_t runs;
    } rows[] = {
        {"empty string", 10, 1, 0, 0, u"", 0},
        {"NaN em height", nan, 1, 0, 0, u"abc", 0},
        {"zero em height", 0, 1, 0, 0, u"abc", 0},
        {"negative em height", -3, 1, 0, 0, u"abc", 0},
        {"infinite em height", inf, 1, 0, 0, u"abc", 0},
        {"NaN spacing", 10, nan, 0, 0, u"abc", 0},
        {"NaN rotation", 10, 1, nan, 0, u"abc", 0},
        {"infinite point", 10, 1, 0, inf, u"abc", 0},
        {"unpaired surrogates", 10, 1, 0, 0, u"\xD800" u"a\xDC00", 1},
        {"spacing past the largest double", 10, 1e308, 0, 0, u"abcdefghijklmnopqrst", 0},
        {"text wider than the largest double", 1e308, 1, 0, 0, u"WWWW", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TextBuilder text(row.em_height);
        text.style->SetCharacterSpacing(row.spacing);
        text.style->SetRotation(row.rotation);
        text.Add(row.text, row.x, 0.0);
        bool ok = false;
        std::vector<KcRdTextRun> runs = Layout(text.Build().GetPtr(), &ok);
        EXPECT_TRUE(ok);
        ASSERT_EQ(runs.size(), row.runs);
        for (const KcRdTextRun& run : runs) {
            EXPECT_EQ(run.glyphs.size(), 3u);
            KcRdFlatFigures flat;
            EXPECT_TRUE(KcRdFlattenGlyphs(run, 32, &flat));
        }
    }

    // The unpaired surrogates become the replacement character.
    {
        TextBuilder text(10.0);
        text.Add(u"\xD800" u"a\xDC00", 0.0, 0.0);
        text.Add(u"\xFFFD" u"a\xFFFD", 0.0, 0.0);
        std::vector<KcRdTextRun> runs = Layout(text.Build().GetPtr());
        ASSERT_EQ(runs.size(), 2u);
        ASSERT_EQ(runs[0].glyphs.size(), 3u);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(runs[0].glyphs[i].index, runs[1].glyphs[i].index);
    }

    // Degenerate bounded lines.
    for (const auto& corners : {std::vector<double>{1, 1, 1, 1, 1, 5, 1, 5},     // no length
                                std::vector<double>{0, 0, 10, 0, 10, 0, 0, 0},   // no height
                                std::vector<double>{0, 0, nan, 0, 10, 5, 0, 5}}) { // NaN
        TextBuilder text(10.0);
        double values[8];
        std::copy(corners.begin(), corners.end(), values);
        text.AddBounded(u"abc", values);
        EXPECT_TRUE(Layout(text.Build().GetPtr()).empty());
    }

    // A typeface nobody has still draws, in a system face; no text style, no lines or no
    // appearance at all give false.
    {
        TextBuilder text(10.0, u"Missing Typeface 91b2");
        text.Add(u"abc", 0.0, 0.0);
        EXPECT_EQ(Layout(text.Build().GetPtr()).size(), 1u);
        EXPECT_EQ(Layout(text.Build(false).GetPtr()).size(), 1u); // no font style
    }
    {
        KcUAutoRefPtr<KcPlCoreShapeText> bare(new KcPlCoreShapeText());
        bool ok = true;
        EXPECT_TRUE(Layout(bare.GetPtr(), &ok).empty());
        EXPECT_FALSE(ok);
        TextBuilder text(10.0);
        text.Add(u"abc", 0.0, 0.0);
        KcUAutoRefPtr<KcPlCoreShapeText> representation = text.Build();
        KcUAutoRefPtr<KcPlTextAppearance> no_style(new KcPlTextAppearance());
        representation->SetAppearance(no_style.GetPtr());
        EXPECT_TRUE(Layout(representation.GetPtr(), &ok).empty());
        EXPECT_FALSE(ok);
        EXPECT_FALSE(KcRdLayoutText(nullptr, nullptr));
    }

    // A matrix whose points overflow flattens to nothing, leaving the figures as they were.
    {
        TextBuilder text(10.0);
        text.Add(u"Wide", 0.0, 0.0);
        std::vector<KcRdTextRun> runs = Layout(text.Build().GetPtr());
        ASSERT_EQ(runs.size(), 1u);
        KcRdTextRun huge = runs[0];
        std::fill(huge.matrix, huge.matrix + 4, 1e308);
        KcRdFlatFigures kept;
        kept.points.push_back({1.0, 2.0});
        kept.fill_figure_end.push_back(0);
        EXPECT_FALSE(KcRdFlattenGlyphs(huge, 32, &kept));
        EXPECT_EQ(kept.points.size(), 1u);
        EXPECT_TRUE(kept.fill_runs.empty());
        EXPECT_EQ(kept.fill_figure_end.size(), 1u);
    }

    // A run without a face flattens and draws nothing.
    KcRdTextRun empty;
    KcRdFlatFigures flat;
    EXPECT_FALSE(KcRdFlattenGlyphs(empty, 32, &flat));
    EXPECT_TRUE(flat.IsEmpty());
    EXPECT_FALSE(KcRdAppendGlyphPath(nullptr, empty));
}

TEST_F(KcRdFontsTest, LongLinesStopAtAMillionGlyphs)
{
    KCRD_REQUIRE_DEJAVU();
    TextBuilder text(1.0);
    text.Add(KcUWideString(std::u16string(1000005, u'i').c_str()), 0.0, 0.0);
    std::vector<KcRdTextRun> runs = Layout(text.Build().GetPtr());
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].glyphs.size(), 1000000u);
}

// ---------------------------------------------------------------------------------------------
// Outlines.

TEST_F(KcRdFontsTest, FlattenedGlyphsAreOneFigureInsideTheBox)
{
    KCRD_REQUIRE_DEJAVU();
    TextBuilder text(10.0);
    text.style->SetRotation(0.3);
    text.Add(u"Hello", 2.0, 3.0);
    std::vector<KcRdTextRun> runs = Layout(text.Build().GetPtr());
    ASSERT_EQ(runs.size(), 1u);
    const KcRdTextRun& run = runs[0];

    size_t previous = 0;
    for (unsigned int lod : {8u, 32u, 64u}) {
        SCOPED_TRACE(lod);
        KcRdFlatFigures flat;
        ASSERT_TRUE(KcRdFlattenGlyphs(run, lod, &flat));
        EXPECT_GT(flat.points.size(), previous);
        previous = flat.points.size();
        // H, e, l, l, o: seven contours, one figure.
        EXPECT_EQ(flat.fill_runs.size(), 7u);
        ASSERT_EQ(flat.fill_figure_end.size(), 1u);
        EXPECT_EQ(flat.fill_figure_end[0], flat.fill_runs.size());
        EXPECT_TRUE(flat.stroke_runs.empty());
        EXPECT_TRUE(flat.colors.empty());
        uint32_t next = 0;
        for (const KcRdRun& r : flat.fill_runs) {
            EXPECT_TRUE(r.closed);
            EXPECT_EQ(r.first, next);
            EXPECT_GE(r.count, 3u);
            next = r.first + r.count;
            // No closing point repeated.
            const KcRdPoint& a = flat.points[r.first];
            const KcRdPoint& b = flat.points[r.first + r.count - 1];
            EXPECT_FALSE(a.x == b.x && a.y == b.y);
        }
        EXPECT_EQ(next, flat.points.size());
        // Every point, taken back into glyph space, lies in the run's box.
        const double* m = run.matrix;
        const double det = m[0] * m[3] - m[1] * m[2];
        for (const KcRdPoint& p : flat.points) {
            const double dx = p.x - m[4], dy = p.y - m[5];
            const double gx = (m[3] * dx - m[2] * dy) / det;
            const double gy = (-m[1] * dx + m[0] * dy) / det;
            EXPECT_GE(gx, run.box[0] - 0.01);
            EXPECT_LE(gx, run.box[2] + 0.01);
            EXPECT_GE(gy, run.box[1] - 0.01);
            EXPECT_LE(gy, run.box[3] + 0.01);
        }
    }

    // Appended after what the figures hold, with colours when they carry some; spaces give an
    // empty figure.
    KcRdFlatFigures flat;
    flat.points.push_back({0.0, 0.0});
    flat.colors.push_back({1.0f, 0.0f, 0.0f, 1.0f});
    flat.fill_figure_end.push_back(0);
    ASSERT_TRUE(KcRdFlattenGlyphs(run, 32, &flat));
    EXPECT_EQ(flat.colors.size(), flat.points.size());
    EXPECT_EQ(flat.fill_runs[0].first, 1u);
    EXPECT_EQ(flat.colors.back().a, 1.0f);
    EXPECT_EQ(flat.colors.back().r, 0.0f);
    ASSERT_EQ(flat.fill_figure_end.size(), 2u);

    TextBuilder spaces(10.0);
    spaces.Add(u"   ", 0.0, 0.0);
    std::vector<KcRdTextRun> blank = Layout(spaces.Build().GetPtr());
    ASSERT_EQ(blank.size(), 1u);
    KcRdFlatFigures none;
    ASSERT_TRUE(KcRdFlattenGlyphs(blank[0], 32, &none));
    EXPECT_TRUE(none.points.empty());
    EXPECT_EQ(none.fill_figure_end, std::vector<uint32_t>({0u}));
}

// ---------------------------------------------------------------------------------------------
// cairo.

// An upright "T" drawn on a y-up page has its bar at the top, and cairo's outline agrees with
// the flattened one.
TEST_F(KcRdFontsTest, CairoDrawsGlyphsUprightOnAYUpPage)
{
    KCRD_REQUIRE_DEJAVU();
    TextBuilder text(48.0);
    text.Add(u"T", 8.0, 8.0);
    std::vector<KcRdTextRun> runs = Layout(text.Build().GetPtr());
    ASSERT_EQ(runs.size(), 1u);

    const int size = 64;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    cairo_t* cr = cairo_create(surface);
    cairo_translate(cr, 0.0, size);
    cairo_scale(cr, 1.0, -1.0);
    cairo_matrix_t before, after;
    cairo_get_matrix(cr, &before);
    ASSERT_TRUE(KcRdAppendGlyphPath(cr, runs[0]));
    cairo_get_matrix(cr, &after);
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);

    // The path's extents, in page coordinates, are those of the flattened outline.
    double x0, y0, x1, y1;
    cairo_path_extents(cr, &x0, &y0, &x1, &y1);
    KcRdFlatFigures flat;
    ASSERT_TRUE(KcRdFlattenGlyphs(runs[0], 64, &flat));
    KcLBox2f outline;
    for (const KcRdPoint& p : flat.points)
        outline.ExtendBy(KcLPos2f(p.x, p.y));
    EXPECT_NEAR(x0, outline.GetMin().x(), 0.05);
    EXPECT_NEAR(x1, outline.GetMax().x(), 0.05);
    EXPECT_NEAR(y0, outline.GetMin().y(), 0.05);
    EXPECT_NEAR(y1, outline.GetMax().y(), 0.05);

    cairo_set_source_rgb(cr, 0.0, 0.0, 0.0);
    cairo_fill(cr);
    cairo_surface_flush(surface);
    ASSERT_EQ(cairo_status(cr), CAIRO_STATUS_SUCCESS);

    // Inked pixels per image row (row 0 is the page's top).
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    std::vector<int> inked(size, 0);
    for (int row = 0; row < size; ++row)
        for (int col = 0; col < size; ++col)
            if (data[row * stride + col * 4 + 3] > 128) // alpha of a native-endian ARGB pixel
                ++inked[row];
    int first = -1, last = -1, widest = -1;
    for (int row = 0; row < size; ++row) {
        if (inked[row] == 0)
            continue;
        if (first < 0)
            first = row;
        last = row;
        if (widest < 0 || inked[row] > inked[widest])
            widest = row;
    }
    ASSERT_GE(first, 0);
    ASSERT_GT(last - first, 10);
    EXPECT_LT(widest - first, (last - first) / 4) << "the bar is not at the top";
    EXPECT_LT(inked[last] * 3, inked[widest]);
    // The glyph stands on the baseline: page y 8 + the descender, image row 56 - that.
    const double baseline = 8.0 - runs[0].box[1] * runs[0].matrix[3];
    EXPECT_NEAR(last + 1, size - baseline, 1.5);

    // A degenerate matrix is refused with the context untouched.
    cairo_new_path(cr);
    KcRdTextRun flat_run = runs[0];
    std::fill(flat_run.matrix, flat_run.matrix + 4, 0.0);
    EXPECT_FALSE(KcRdAppendGlyphPath(cr, flat_run));
    flat_run = runs[0];
    flat_run.matrix[4] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(KcRdAppendGlyphPath(cr, flat_run));
    EXPECT_FALSE(cairo_has_current_point(cr));
    EXPECT_EQ(cairo_status(cr), CAIRO_STATUS_SUCCESS);

    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

// cairo may keep its font face after the renderer's face is gone: the FreeType face goes with
// cairo's last reference.
TEST_F(KcRdFontsTest, CairoFacesOutliveTheirFace)
{
    KCRD_REQUIRE_DEJAVU();
    const std::vector<uint8_t> ttf = KcPlDejaVuFont("DejaVuSans.ttf");
    std::vector<uint8_t> bytes = ttf;
    DWORD count = 0;
    HANDLE resource =
        KcPlatformAddMemoryFont(bytes.data(), static_cast<DWORD>(bytes.size()), &count);
    ASSERT_NE(resource, nullptr);
    cairo_font_face_t* kept = nullptr;
    std::vector<KcRdGlyph> glyphs;
    {
        std::shared_ptr<KcRdFace> face = KcRdFontLibrary::Get().Find(u"DejaVu Sans", 400);
        ASSERT_NE(face, nullptr);
        ASSERT_EQ(face->GetSource(), "memory");
        kept = cairo_font_face_reference(face->GetCairoFace());
        ASSERT_NE(kept, nullptr);
        EXPECT_EQ(face->GetCairoFace(), kept);
    }
    EXPECT_TRUE(KcPlatformRemoveMemoryFont(resource));
    KcRdFontLibrary::Get().Purge(); // closes the face: only cairo holds the outline now

    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 32, 32);
    cairo_t* cr = cairo_create(surface);
    cairo_set_font_face(cr, kept);
    cairo_set_font_size(cr, 20.0);
    cairo_move_to(cr, 2.0, 24.0);
    cairo_text_path(cr, "W");
    double x0, y0, x1, y1;
    cairo_path_extents(cr, &x0, &y0, &x1, &y1);
    EXPECT_GT(x1 - x0, 10.0);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    cairo_font_face_destroy(kept);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Shaping.

// The glyph names of a line's runs, left to right, each with the family of its face.
struct Drawn {
    std::vector<std::string> names;
    std::vector<std::string> families;
    std::vector<double> x;
};
Drawn Names(const std::vector<KcRdTextRun>& runs)
{
    Drawn drawn;
    for (const KcRdTextRun& run : runs)
        for (const KcRdGlyph& glyph : run.glyphs) {
            char name[128] = "";
            FT_Get_Glyph_Name(static_cast<FT_Face>(run.face->GetFTFace()), glyph.index, name,
                              sizeof name);
            drawn.names.push_back(name);
            drawn.families.push_back(run.face->GetFamily());
            drawn.x.push_back(glyph.x);
        }
    return drawn;
}

// Every line is shaped in its face: kerning, ligatures and composed marks in DejaVu Sans.
TEST_F(KcRdFontsTest, ShapingKernsLigatesAndPlacesMarks)
{
    KCRD_REQUIRE_DEJAVU();
    struct Row {
        const char16_t* text;
        std::vector<std::string> names;
    } rows[] = {
        {u"AV", {"A", "V"}},
        {u"office", {"o", "uniFB03", "c", "e"}}, // f, f and i in one glyph
        {u"e\u0301", {"eacute"}},              // a base and its mark composed
        {u"x\u0301", {"x", "acutecomb"}},       // not composable: the mark on its base
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(KcUWideString(row.text).ToUTF8());
        TextBuilder text(10.0);
        text.Add(row.text, 0.0, 0.0);
        std::vector<KcRdTextRun> runs = Layout(text.Build().GetPtr());
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(Names(runs).names, row.names);
    }
    // The kerned pair is narrower than the sum of its advances; a mark adds no advance.
    TextBuilder pair(10.0);
    pair.Add(u"AV", 0.0, 0.0);
    pair.Add(u"x\u0301", 0.0, 20.0);
    std::vector<KcRdTextRun> runs = Layout(pair.Build().GetPtr());
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_LT(runs[0].box[2], DejaVuAdvance(u"AV") - 0.02);
    EXPECT_NEAR(runs[0].glyphs[1].x, runs[0].box[2] - DejaVuAdvance(u"V"), 1e-9);
    EXPECT_NEAR(runs[1].box[2], DejaVuAdvance(u"x"), 1e-9);
}

// Arabic joins its letters into their contextual forms and the lam-alef ligature, right to
// left; Devanagari makes the half form of a conjunct and keeps the vowel sign after the
// consonant it follows; both from Debian's Noto fonts.
TEST_F(KcRdFontsTest, ComplexScriptsAreShapedInVisualOrder)
{
    struct Row {
        const char16_t* typeface;
        const char16_t* text;
        std::vector<std::string> names; // left to right
    } rows[] = {
        {u"Noto Sans Arabic", u"\u0633\u0644\u0627\u0645", // salam: seen lam alef meem
         {"uni0645", "uniFEFC", "uniFEB3"}},               // meem, lam-alef final, seen initial
        {u"Noto Sans Devanagari", u"\u0928\u092E\u0938\u094D\u0924\u0947", // namaste
         {"nadeva", "madeva", "saprehalfdeva", "tadeva", "evowelsigndeva"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(KcUWideString(row.typeface).ToUTF8());
        TextBuilder text(10.0, row.typeface);
        text.Add(row.text, 0.0, 0.0);
        std::vector<KcRdTextRun> runs = Layout(text.Build().GetPtr());
        ASSERT_EQ(runs.size(), 1u);
        if (runs[0].face->GetFamily() != KcUWideString(row.typeface).ToUTF8())
            GTEST_SKIP() << "not installed (fonts-noto-core): "
                         << KcUWideString(row.typeface).ToUTF8();
        const Drawn drawn = Names(runs);
        EXPECT_EQ(drawn.names, row.names);
        for (size_t i = 1; i < drawn.x.size(); ++i)
            EXPECT_GE(drawn.x[i], drawn.x[i - 1]);
    }
}

// Runs of each direction in visual order: the line's direction from the style or its first
// strong character, neutrals between runs of two directions in the line's, digits left to
// right.
TEST_F(KcRdFontsTest, RunsOfBothDirectionsAreOrderedAsTheLineRuns)
{
    KCRD_REQUIRE_DEJAVU();
    const std::vector<std::string> salam = {"uni0645", "uniFEFC", "uniFEB3"};
    auto join = [](std::vector<std::vector<std::string>> parts) {
        std::vector<std::string> all;
        for (const auto& part : parts)
            all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    struct Row {
        const char16_t* text;
        bool right_to_left;
        std::vector<std::string> names;
    } rows[] = {
        {u"abc", true, {"a", "b", "c"}}, // a left-to-right word keeps its order
        {u"abc \u0633\u0644\u0627\u0645", false, join({{"a", "b", "c", "space"}, salam})},
        {u"abc \u0633\u0644\u0627\u0645", true, join({salam, {"space", "a", "b", "c"}})},
        {u"\u0633\u0644\u0627\u0645 abc", false, join({{"a", "b", "c", "space"}, salam})},
        {u"abc \u0633\u0644\u0627\u0645 12", false,
         join({{"a", "b", "c", "space", "one", "two", "space"}, salam})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(KcUWideString(row.text).ToUTF8() + (row.right_to_left ? " (rtl)" : ""));
        TextBuilder text(10.0);
        text.style->SetIsRightToLeft(row.right_to_left);
        text.Add(row.text, 0.0, 0.0);
        std::vector<KcRdTextRun> runs = Layout(text.Build().GetPtr());
        ASSERT_EQ(runs.size(), 1u);
        const Drawn drawn = Names(runs);
        EXPECT_EQ(drawn.names, row.names);
        for (size_t i = 1; i < drawn.x.size(); ++i)
            EXPECT_GT(drawn.x[i], drawn.x[i - 1]);
    }
}

// A character the face lacks is drawn from a face that has it, in a run of its own on the
// line's baseline; the line's box holds every run.
TEST_F(KcRdFontsTest, MissingGlyphsComeFromAFallbackFace)
{
    KCRD_REQUIRE_DEJAVU();
    TextBuilder text(10.0);
    text.Add(u"a\u0915b", 0.0, 0.0); // Devanagari ka: no DejaVu face has it
    std::vector<KcRdTextRun> runs = Layout(text.Build().GetPtr());
    if (runs.size() == 1u)
        GTEST_SKIP() << "no installed font has U+0915 (fonts-noto-core)";
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].face->GetFamily(), "DejaVu Sans");
    EXPECT_EQ(runs[2].face->GetFamily(), "DejaVu Sans");
    EXPECT_NE(runs[1].face->GetFamily(), "DejaVu Sans");
    ASSERT_EQ(runs[1].glyphs.size(), 1u);
    EXPECT_NE(runs[1].glyphs[0].index, 0u);
    EXPECT_EQ(FT_Get_Char_Index(static_cast<FT_Face>(runs[1].face->GetFTFace()), 0x0915),
              runs[1].glyphs[0].index);
    for (const KcRdTextRun& run : runs) {
        EXPECT_TRUE(std::equal(run.matrix, run.matrix + 6, runs[0].matrix));
        EXPECT_TRUE(std::equal(run.box, run.box + 4, runs[0].box));
    }
    EXPECT_LT(runs[0].glyphs[0].x, runs[1].glyphs[0].x);
    EXPECT_LT(runs[1].glyphs[0].x, runs[2].glyphs[0].x);
    // The fallback glyph is drawn: it has an outline.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, 10, 10);
    cairo_t* cr = cairo_create(surface);
    ASSERT_TRUE(KcRdAppendGlyphPath(cr, runs[1]));
    double x0, y0, x1, y1;
    cairo_path_extents(cr, &x0, &y0, &x1, &y1);
    EXPECT_GT(x1 - x0, 1.0);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}
