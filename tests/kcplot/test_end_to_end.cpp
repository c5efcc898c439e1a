// A whole sheet, the kcplot command's demo sheet: streamed, converted, persisted to a file and
// read back; and the command's printer on that file, whole and damaged.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>
#if !defined(_WIN32)
#include "KcPlFontTestUtil.h" // POSIX fixtures: mkeot and the fonts of the system
#endif
#include "KcPlTestUtil.h"
#include "KcPlToolDemo.h"
#include "KcPlToolPrinter.h"
#include "kcutil/KcUError.h"

namespace {

class KcPlEndToEndTest : public KcPlTest {
protected:
    // What the command starts besides the library.
    void SetUp() override
    {
        KcPlTest::SetUp();
        KcPlColor::Initialise();
        KcPlGeometryStream::Initialise();
        KcPlStream::Initialise();
        KcPlEmbeddedFontImp::Initialise();
    }
    void TearDown() override
    {
        KcPlEmbeddedFontImp::Terminate();
        KcPlStream::Terminate();
        KcPlGeometryStream::Terminate();
        KcPlColor::Terminate();
        KcPlTest::TearDown();
    }
};

std::string TempPath(const char* name)
{
    const char* dir = std::getenv("KCPLOT_TEST_TMP");
    return std::string(dir ? dir : "/tmp") + "/" + name;
}

const KcPlCoreShapeRepresentation* RepresentationOf(const KcPlCoreShape* shape)
{
    const KcOglGeomRef* ref = shape ? shape->GetGeomRef() : nullptr;
    return ref ? dynamic_cast<const KcPlCoreShapeRepresentation*>(ref->GetGeometry(0)) : nullptr;
}

// The nodes the file holds as shared nodes, in the order a walk over the core shapes meets
// them, one list per kind; the stroke brushes (written with their stroke) beside them.
struct SharedUses {
    std::vector<const void*> figure_styles, path_fills, strokes, text_fills, fonts,
        stroke_brushes;
    std::vector<KcPlBrush::Type> brush_types;
};

SharedUses UsesOf(const KcPlResource& resource)
{
    SharedUses uses;
    const KcURefPtrVector<KcPlCoreShape>& shapes = resource.GetGeometry();
    for (int i = 0; i < shapes.Size(); ++i) {
        const KcPlCoreShapeRepresentation* representation = RepresentationOf(shapes[i]);
        if (const auto* path = dynamic_cast<const KcPlCoreShapePathFigure*>(representation)) {
            const KcPlPathFigureList& figures = *path->GetRepresentation();
            for (int f = 0; f < figures.Size(); ++f)
                uses.figure_styles.push_back(figures[f]->GetStyle());
            const auto* appearance =
                static_cast<const KcPlPathFigureAppearance*>(path->GetAppearance());
            const KcPlPathStyle* style = appearance->GetPathStyle();
            uses.path_fills.push_back(style->GetFill());
            uses.strokes.push_back(style->GetStroke());
            if (style->GetStroke())
                uses.stroke_brushes.push_back(style->GetStroke()->GetBrush());
            for (const KcPlBrush* brush : {style->GetFill(), style->GetStroke()
                                                                 ? style->GetStroke()->GetBrush()
                                                                 : nullptr})
                if (brush)
                    uses.brush_types.push_back(const_cast<KcPlBrush*>(brush)->GetBrushType());
        } else if (const auto* text = dynamic_cast<const KcPlCoreShapeText*>(representation)) {
            const auto* appearance = static_cast<const KcPlTextAppearance*>(text->GetAppearance());
            uses.text_fills.push_back(appearance->GetTextStyle()->GetFill());
            uses.fonts.push_back(appearance->GetFontStyle()->GetEmbeddedFont());
        }
    }
    return uses;
}

// Whether two walks meet their nodes in the same pattern: the same node at the same positions.
bool SamePattern(const std::vector<const void*>& a, const std::vector<const void*>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        for (size_t j = i + 1; j < a.size(); ++j)
            if ((a[i] == a[j]) != (b[i] == b[j]))
                return false;
    return true;
}

size_t Distinct(const std::vector<const void*>& nodes)
{
    std::vector<const void*> seen;
    for (const void* node : nodes)
        if (std::find(seen.begin(), seen.end(), node) == seen.end())
            seen.push_back(node);
    return seen.size();
}

// What the printer writes to its two streams, and the status it returns.
struct Printed {
    int status;
    std::string out, err;
};

std::string Contents(FILE* file)
{
    std::string text;
    std::rewind(file);
    char block[4096];
    size_t count = 0;
    while ((count = std::fread(block, 1, sizeof block, file)) > 0)
        text.append(block, count);
    std::fclose(file);
    return text;
}

Printed Print(const std::vector<uint8_t>& bytes)
{
    FILE* out = std::tmpfile();
    FILE* err = std::tmpfile();
    EXPECT_TRUE(out && err);
    if (!out || !err)
        return Printed{-1, "", ""};
    Printed printed;
    printed.status = KcPlToolPrintStream(bytes.data(), bytes.size(), "sheet", out, err);
    printed.out = Contents(out);
    printed.err = Contents(err);
    return printed;
}

std::vector<uint8_t> SheetBytes(const KcPlToolSheet& sheet)
{
    KcUWriteStream out;
    KcPlToolWriteSheet(&out, sheet);
    EXPECT_FALSE(out.IsError());
    return KcPlBytesOf(out);
}

// The position of the first record head naming the class.
size_t RecordOf(const std::vector<uint8_t>& bytes, const char* name)
{
    const size_t length = std::strlen(name);
    for (size_t i = 0; i + 5 + length <= bytes.size(); ++i)
        if (bytes[i] == 1 && bytes[i + 1] == length && bytes[i + 2] == 0 && bytes[i + 3] == 0 &&
            bytes[i + 4] == 0 && std::memcmp(&bytes[i + 5], name, length) == 0)
            return i;
    ADD_FAILURE() << "no record of " << name;
    return 0;
}

} // namespace

TEST_F(KcPlEndToEndTest, WholeSheetReadsBackFromAFileShapeByShape)
{
    // With a real font, and without one: the sheet then has no text but is otherwise the same.
    const std::string font = KcPlToolFindDemoFont();
    if (font.empty())
        std::printf("note: no DejaVu font installed; only the sheet without text is tested\n");
    for (const std::string& font_file : {font, std::string()}) {
        SCOPED_TRACE(font_file.empty() ? "without a font" : font_file);
        KcPlToolSheet sheet;
        ASSERT_TRUE(KcPlToolBuildSheet(font_file, &sheet));
        const KcURefPtrVector<KcPlCoreShape>& written = sheet.resource->GetGeometry();

        // The sheet holds what the demo promises: every segment kind and every brush kind,
        // a polyline cut into pieces, texts only with a font.
        KcPlToolSummary summary;
        KcPlToolSummarise(*sheet.resource, &summary);
        for (int kind = KcPlSegment::POINT_LIST_SEGMENT; kind <= KcPlSegment::POLY_TRIANGLE_SEGMENT;
             ++kind)
            EXPECT_GT(summary.segments[kind], 0) << "segment kind " << kind;
        const SharedUses before = UsesOf(*sheet.resource);
        for (int type = KcPlBrush::GEOMETRY_BRUSH; type <= KcPlBrush::VERTEX_COLOR_BRUSH; ++type)
            EXPECT_NE(std::count(before.brush_types.begin(), before.brush_types.end(), type), 0)
                << "brush type " << type;
        EXPECT_GT(summary.segments[KcPlSegment::POLY_LINE_SEGMENT], 4);
        EXPECT_EQ(summary.text_shapes > 0, !font_file.empty());
        EXPECT_EQ(summary.path_shapes + summary.text_shapes, written.Size());

        const std::string path = TempPath("kcplot_end_to_end.kcn");
        {
            KcUWriteStream out(path.c_str());
            KcPlToolWriteSheet(&out, sheet);
            ASSERT_TRUE(out.Close());
        }
        KcUAutoRefPtr<KcPlPaperStyle> paper;
        KcUAutoRefPtr<KcPlResource> resource;
        {
            KcUReadStream in(path.c_str());
            paper = static_cast<KcPlPaperStyle*>(
                KcOglNode::ReadChecked(&in, KcPlPaperStyle::GetClassType()));
            resource = static_cast<KcPlResource*>(
                KcOglNode::ReadChecked(&in, KcPlResource::GetClassType()));
            EXPECT_FALSE(in.IsError());
            EXPECT_EQ(in.GetRemaining(), 0u);
        }
        std::remove(path.c_str());
        ASSERT_TRUE(paper.IsNonNull());
        ASSERT_TRUE(resource.IsNonNull());
        EXPECT_TRUE(paper->Equals(sheet.paper.GetPtr()));
        EXPECT_TRUE(resource->Equals(sheet.resource.GetPtr()));

        // The same core shapes in the same order, with equal representations.
        const KcURefPtrVector<KcPlCoreShape>& read = resource->GetGeometry();
        ASSERT_EQ(read.Size(), written.Size());
        for (int i = 0; i < written.Size(); ++i) {
            SCOPED_TRACE("core shape " + std::to_string(i));
            ASSERT_NE(read[i], nullptr);
            EXPECT_FALSE(read[i]->Equals(written[i])); // core shapes never compare equal
            const KcPlCoreShapeRepresentation* a = RepresentationOf(written[i]);
            const KcPlCoreShapeRepresentation* b = RepresentationOf(read[i]);
            ASSERT_TRUE(a && b);
            EXPECT_EQ(a->GetRepresentionType(), b->GetRepresentionType());
            EXPECT_TRUE(a->Equals(b));
            EXPECT_TRUE(a->GetAppearance()->Equals(b->GetAppearance()));
            EXPECT_TRUE(written[i]->GetTransform()->Equals(read[i]->GetTransform()));
            EXPECT_EQ(written[i]->GetIsTransparency(), read[i]->GetIsTransparency());
        }

        // The font read back is usable: asked for its typeface, a text registers it.
        for (int i = 0; i < read.Size(); ++i) {
            const auto* text = dynamic_cast<const KcPlCoreShapeText*>(RepresentationOf(read[i]));
            if (!text)
                continue;
            const KcPlFontStyle* style =
                static_cast<const KcPlTextAppearance*>(text->GetAppearance())->GetFontStyle();
            EXPECT_EQ(style->GetTypeface().ToUTF8().rfind("RZTMP_", 0), 0u);
            break;
        }

        // Each shared style was written once: what was one node is one node again, and what
        // were different nodes stay different.
        const SharedUses after = UsesOf(*resource);
        struct Kind {
            const char* name;
            const std::vector<const void*> SharedUses::*uses;
            bool shared; // the sheet shares some of them
        };
        const Kind kinds[] = {
            {"figure styles", &SharedUses::figure_styles, true},
            {"path fills", &SharedUses::path_fills, true},
            {"strokes", &SharedUses::strokes, true},
            {"text fills", &SharedUses::text_fills, !font_file.empty()},
            {"embedded fonts", &SharedUses::fonts, !font_file.empty()},
        };
        for (const Kind& kind : kinds) {
            SCOPED_TRACE(kind.name);
            const std::vector<const void*>& a = before.*kind.uses;
            const std::vector<const void*>& b = after.*kind.uses;
            EXPECT_TRUE(SamePattern(a, b));
            if (kind.shared) {
                EXPECT_LT(Distinct(a), a.size());
            }
        }
    }
    // The fixture checks that ending the library with everything released leaves no block.
}

TEST_F(KcPlEndToEndTest, InfoPrintsTheSheetAndNamesWhatIsWrongWithDamagedCopies)
{
    KcPlToolSheet sheet;
    ASSERT_TRUE(KcPlToolBuildSheet(KcPlToolFindDemoFont(), &sheet));
    const std::vector<uint8_t> bytes = SheetBytes(sheet);

    const Printed whole = Print(bytes);
    EXPECT_EQ(whole.status, 0) << whole.err;
    EXPECT_EQ(whole.err, "");
    for (const char* expected :
         {"format version 238", "KcPlPaperStyle", "KcPlResource", "KcPlCoreShape",
          "transform: KcPlTransform", "representation: KcPlCoreShapePathFigure",
          "appearance: KcPlPathFigureAppearance", "fill: KcPlGeometryBrush",
          "KcPlPolyTriangle  6 points", "(again)"})
        EXPECT_NE(whole.out.find(expected), std::string::npos) << expected;
    if (!sheet.font_file.empty()) {
        EXPECT_NE(whole.out.find("KcPlTextLine  \"Gr\xc3\xbc\xc3\x9f" "e"), std::string::npos);
    }

    struct Damage {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
        const char* message; // part of what goes to the error stream
    };
    const size_t paper = KCU_STREAM_HEADER_SIZE;
    const size_t pattern = RecordOf(bytes, "KcPlHatchPattern");
    const Damage cases[] = {
        {"empty", [](std::vector<uint8_t>& b) { b.clear(); }, "fewer than a header's 8"},
        {"no magic", [](std::vector<uint8_t>& b) { b[0] = 'X'; }, "does not begin \"KCNS\""},
        {"newer version", [](std::vector<uint8_t>& b) { b[4] = KCU_FORMAT_VERSION_CURRENT + 1; },
         "byte 4: format version 239"},
        {"header only", [](std::vector<uint8_t>& b) { b.resize(KCU_STREAM_HEADER_SIZE + 3); },
         "byte 8: the data ends inside the record"},
        {"cut in the middle", [](std::vector<uint8_t>& b) { b.resize(b.size() / 2); },
         "the data ends inside the record"},
        {"bad tag", [=](std::vector<uint8_t>& b) { b[paper] = 9; },
         "byte 8: 0x09 is not a record tag"},
        {"unknown class",
         [=](std::vector<uint8_t>& b) { b[paper + 5 + std::strlen("KcPlPaperStyl")] = 'X'; },
         "byte 8: a record of class \"KcPlPaperStylX\", which this build does not know"},
        {"nested record too long",
         [=](std::vector<uint8_t>& b) {
             const size_t length = pattern + 5 + std::strlen("KcPlHatchPattern");
             b[length + 3] = 0x7f;
         },
         "a record there was passed over"},
        {"class name index never given",
         [=](std::vector<uint8_t>& b) {
             // The resource's head: tag 1 would name it, tag 2 with a large index does not.
             const size_t at = RecordOf(b, "KcPlResource");
             b[at] = 2;
             b[at + 1] = 0xff;
         },
         "class name index"},
    };
    for (const Damage& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> damaged = bytes;
        c.damage(damaged);
        const Printed printed = Print(damaged);
        EXPECT_EQ(printed.status, 1);
        EXPECT_NE(printed.err.find(c.message), std::string::npos) << printed.err;
    }

    // Cut anywhere but between records, the file is never printed as clean, and never crashes
    // the printer.
    KcUWriteStream paper_alone;
    KcOglNode::Write(&paper_alone, sheet.paper.GetPtr());
    const size_t step = bytes.size() / 97 + 1;
    for (size_t size = KCU_STREAM_HEADER_SIZE; size < bytes.size(); size += step) {
        std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(size));
        const bool between = size == KCU_STREAM_HEADER_SIZE || size == paper_alone.GetSize();
        const Printed printed = Print(cut);
        EXPECT_EQ(printed.status, between ? 0 : 1) << "cut at " << size;
        if (!between) {
            EXPECT_NE(printed.err.find("byte "), std::string::npos) << "cut at " << size;
        }
        // A cut between records is only visible in the count of records read.
        const std::string count = size < paper_alone.GetSize() ? "0 top-level records "
                                                               : "1 top-level record ";
        const std::string boundary = between ? "the file ends at a record boundary"
                                             : "the file does not end at a record boundary";
        EXPECT_NE(printed.out.find(count + "read; " + boundary), std::string::npos)
            << "cut at " << size << ":\n" << printed.out;
    }
    EXPECT_NE(Print(bytes).out.find("2 top-level records read; the file ends at a record "
                                    "boundary"),
              std::string::npos);
}

TEST_F(KcPlEndToEndTest, RunningOutOfMemoryAnywhereInTheSheetIsReportedAndLeaksNothing)
{
    // The messages of the allocations refused are not this test's subject.
    KcULogSink old_sink = nullptr;
    void* old_context = nullptr;
    KcUError::SetLogSink([](const char*, void*) {}, nullptr, &old_sink, &old_context);
    const std::string font = KcPlToolFindDemoFont();
    // Streamed, written, read back and released: whatever allocation fails.
    // What the last run built and wrote, and the allocations its building took.
    bool built = false;
    uint64_t building = 0;
    std::vector<uint8_t> written;
    auto run = [&]() {
        KcPlToolSheet sheet;
        const uint64_t start = KcUMemory::GetAllocationCount();
        built = KcPlToolBuildSheet(font, &sheet);
        building = KcUMemory::GetAllocationCount() - start;
        written.clear();
        if (!built)
            return;
        KcUWriteStream out;
        KcPlToolWriteSheet(&out, sheet);
        written.assign(out.GetData(), out.GetData() + out.GetSize());
        KcUReadStream in(out.GetData(), out.GetSize());
        KcUAutoRefPtr<KcOglNode> paper(KcOglNode::ReadChecked(&in, KcOglNode::GetClassType()));
        KcUAutoRefPtr<KcOglNode> resource(KcOglNode::ReadChecked(&in, KcOglNode::GetClassType()));
    };
    // A gradient's stop edit that loses a stop stays open for its whole class; an end call on
    // a finished brush closes it, so that every run, and the tests after this one, start clean.
    KcUAutoRefPtr<KcPlLinearGradientBrush> linear(new KcPlLinearGradientBrush());
    KcUAutoRefPtr<KcPlRadialGradientBrush> radial(new KcPlRadialGradientBrush());
    linear->OffsetColorsBegin();
    radial->OffsetColorsBegin();
    for (double offset : {0.0, 1.0}) {
        linear->OffsetColor(offset, 1, 2, 3, 4);
        radial->OffsetColor(offset, 1, 2, 3, 4);
    }
    linear->OffsetColorsEnd();
    radial->OffsetColorsEnd();
    ASSERT_EQ(linear->GetOffsetColors()->GetCount(), 2);
    ASSERT_EQ(radial->GetOffsetColors()->GetCount(), 2);

    const uint64_t first = KcUMemory::GetAllocationCount();
    run();
    const uint64_t allocations = KcUMemory::GetAllocationCount() - first;
    ASSERT_GT(allocations, 100u);
    ASSERT_GT(building, 100u);
    ASSERT_LT(building, allocations);
    const std::vector<uint8_t> clean = written;
    const uint64_t clean_building = building;
    ASSERT_TRUE(built);
    int reported = 0;
    for (uint64_t n = 1; n <= allocations; ++n) {
        const size_t live = KcUMemory::GetLiveBlocks();
        KcUMemory::FailNthAllocation(n);
        run();
        KcUMemory::FailNthAllocation(0);
        linear->OffsetColorsEnd();
        radial->OffsetColorsEnd();
        EXPECT_EQ(KcUMemory::GetLiveBlocks(), live) << "allocation " << n << " failed";
        // A failure while building is reported, or it changed nothing that is written.
        if (n <= clean_building) {
            EXPECT_TRUE(!built || written == clean)
                << "allocation " << n << " of " << clean_building << " failed while building: the "
                << "sheet was built without an error but writes " << written.size()
                << " bytes, not " << clean.size();
            reported += built ? 0 : 1;
        }
    }
    EXPECT_GT(reported, 0);
    KcUError::SetLogSink(old_sink, old_context);
}

// Text from a file is printed so that a terminal shows it and acts on none of it.
TEST(KcPlToolPrintableTest, EscapesWhatATerminalWouldActOn)
{
    struct Case {
        std::string text;
        const char* printable;
        const char* quoted;
    };
    const Case cases[] = {
        {"Plain name", "Plain name", "\"Plain name\""},
        {"a\x1b[2Jb", "a\\x1b[2Jb", "\"a\\x1b[2Jb\""},
        {std::string("cut\0here", 8), "cut\\x00here", "\"cut\\x00here\""},
        {"tab\tnew\nline\x7f", "tab\\x09new\\x0aline\\x7f", "\"tab\\x09new\\x0aline\\x7f\""},
        {"\"quoted\" \\", "\"quoted\" \\", "\"\\\"quoted\\\" \\\\\""},
        {"\xc3\xa9t\xc3\xa9 \xe6\x97\xa5", "\xc3\xa9t\xc3\xa9 \xe6\x97\xa5",
         "\"\xc3\xa9t\xc3\xa9 \xe6\x97\xa5\""}, // well-formed UTF-8 stays
        {"csi\xc2\x9b" "31m", "csi\\x9b31m", "\"csi\\x9b31m\""},   // a C1 control
        {"raw\x9b" "31m", "raw\\x9b31m", "\"raw\\x9b31m\""},       // not UTF-8 at all
        {"cut\xe6\x97", "cut\\xe6\\x97", "\"cut\\xe6\\x97\""},      // a sequence cut short
        {"\xc0\xaf", "\\xc0\\xaf", "\"\\xc0\\xaf\""},               // overlong
        {"ab\xe2\x80\xae" "cd", "ab\\u202ecd", "\"ab\\u202ecd\""}, // a bidirectional override
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.printable);
        EXPECT_EQ(KcPlToolPrintable(c.text), c.printable);
        EXPECT_EQ(KcPlToolQuoted(c.text), c.quoted);
    }
}

#if !defined(_WIN32)
// A file that says its size is refused by it; one that does not (a pipe) when its bytes pass
// the cap; data that does not begin as a node stream is not read past its first block.
TEST(KcPlToolReadFileTest, ReadsUpToTheCap)
{
    const std::string path = TempPath("kcpl-read-cap.kcn");
    std::string stream = "KCNS";
    stream += std::string("\xee\0\0\0", 4);
    stream += std::string(200, 'x');
    {
        FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fwrite(stream.data(), 1, stream.size(), file);
        std::fclose(file);
    }
    std::vector<uint8_t> data;
    char buffer[512] = {};
    FILE* err = fmemopen(buffer, sizeof buffer, "w");
    ASSERT_NE(err, nullptr);
    EXPECT_TRUE(KcPlToolReadFile(path.c_str(), &data, err, stream.size()));
    EXPECT_EQ(data.size(), stream.size());
    EXPECT_FALSE(KcPlToolReadFile(path.c_str(), &data, err, stream.size() - 1));
    EXPECT_TRUE(data.empty());
    std::fflush(err);
    EXPECT_NE(std::string(buffer).find("208 bytes, more than the 207"), std::string::npos) << buffer;

    const std::string command = "cat " + path;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    const std::string through = "/dev/fd/" + std::to_string(fileno(pipe));
    EXPECT_FALSE(KcPlToolReadFile(through.c_str(), &data, err, 100));
    pclose(pipe);
    std::fclose(err);
    EXPECT_NE(std::string(buffer).find("more than the 100 bytes"), std::string::npos) << buffer;

    data.clear();
    EXPECT_TRUE(KcPlToolReadFile("/dev/zero", &data, stderr));
    EXPECT_LE(data.size(), size_t(65536));
    std::remove(path.c_str());
}
#endif

#if !defined(_WIN32)
TEST_F(KcPlEndToEndTest, InfoTellsEachEmbeddedFontsRegistration)
{
    const std::vector<uint8_t> ttf = KcPlDejaVuFont("DejaVuSans.ttf");
    const std::vector<uint8_t> eot = kcpl_font_test::MakeEot(kcpl_font_test::DejaVuFont("DejaVuSans.ttf"));
    KCPL_REQUIRE_FONT(eot, "mkeot of DejaVuSans.ttf");
    struct Row {
        const char* type;
        std::vector<uint8_t> bytes;
        int privilege;
        const wchar_t* identifier;
        // What the font's line says, piece by piece (without the face it draws with, which
        // the command with the renderer adds).
        std::vector<std::string> expected;
    };
    const std::vector<Row> rows = {
        {"OpenType", ttf, 4, L"", {"privilege 4, memory route, registered as \"RZTMP_"}},
        {"T2Embed", eot, 3, L"", {"privilege 3, embedding route, registered as \""}},
        // The default privilege refuses every embedded-format font, and says so.
        {"T2Embed", eot, 4, L"",
         {"privilege 4, embedding route, refused: \"refused by the embedding privilege 4 (no "
          "embedding, the default)",
          "(error 0x117)\""}},
        {"ObfuscatedOpenType", ttf, 3, L"/Fonts/Face.odttf",
         {"privilege 3, memory route, refused: \"ObfuscatedOpenType font refused: no key, the "
          "last segment of its part name is not a GUID: \\\"/Fonts/Face.odttf\\\"\""}},
    };
    KcPlEmbeddedFont::Initialise();
#ifdef KCPLOT_T2EMBED_MODULE
    KcPlatformSetT2EmbedPath(KCPLOT_T2EMBED_MODULE);
#endif
    KcPlLogCapture quiet;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.expected[0]);
        KcUAutoRefPtr<KcPlEmbeddedFont> font(
            KcPlMakeFont(row.type, row.bytes, L"DejaVu Sans", row.identifier));
        font->SetPrivilege(static_cast<KtPlotEmbeddedFontPrivilege>(row.privilege));
        KcUWriteStream out;
        KcOglNode::Write(&out, font.GetPtr());
        font.Clear();
        const Printed printed =
            Print(std::vector<uint8_t>(out.GetData(), out.GetData() + out.GetSize()));
        EXPECT_EQ(printed.status, 0) << printed.err;
        for (const std::string& piece : row.expected)
            EXPECT_NE(printed.out.find(piece), std::string::npos) << piece << "\n" << printed.out;
    }
    KcPlatformSetT2EmbedPath(nullptr);
    KcPlEmbeddedFont::Terminate();
}
#endif
