// Documents on separate threads: every thread builds, writes, reads, compares, registers the
// fonts of and renders a document of its own while the others do the same. What the threads
// share behind the documents' backs (the style cache and the nodes it hands out, the font
// registry, the renderer's faces, the installed tessellator, the class-wide edit state of
// strokes and gradients, the memory counters) must keep every document exactly what one thread
// alone makes of it. Run under ThreadSanitizer by scripts/test-tsan.sh.
//
// KCPLOT_THREAD_ROUNDS (environment) sets how many documents each thread makes; the suite's
// default is small.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "KcPlToolDemo.h"
#include "kcplot/kcplot.h"
#include "kcplot_render/KcRdCairoRender.h"
#include "kcplot_render/KcRdFonts.h"
#include "kcutil/KcUChecksum.h"
#include "kcutil/KcUError.h"
#include "kcutil/KcUMemory.h"
#include "kcutil/KcUStream.h"

namespace {

constexpr int kThreads = 4;

int Rounds()
{
    const char* text = std::getenv("KCPLOT_THREAD_ROUNDS");
    const int rounds = text ? std::atoi(text) : 0;
    return rounds > 0 ? rounds : 2;
}

// What one document comes to: its file and its pictures at two levels of detail.
struct Outcome {
    std::vector<uint8_t> bytes;
    std::string low;  // pixels at LOD_LOW
    std::string high; // pixels at LOD_HIGH
    std::string error;
};

std::string Pixels(const KcRdSheet& sheet, unsigned int lod, std::string* error)
{
    KcRdRenderOptions options;
    options.dpi = 48;
    options.lod = lod;
    cairo_surface_t* surface = KcRdRenderImage(sheet, options, error);
    if (!surface)
        return std::string();
    cairo_surface_flush(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const int height = cairo_image_surface_get_height(surface);
    std::string pixels(reinterpret_cast<const char*>(cairo_image_surface_get_data(surface)),
                       static_cast<size_t>(stride) * static_cast<size_t>(height));
    cairo_surface_destroy(surface);
    return pixels;
}

std::string TempDirectory()
{
    const char* dir = std::getenv("KCPLOT_TEST_TMP");
    return dir && *dir ? dir : "/tmp";
}

// The file's bytes, or none when it cannot be read.
std::vector<uint8_t> ReadBack(const std::string& path)
{
    std::vector<uint8_t> bytes;
    if (FILE* file = std::fopen(path.c_str(), "rb")) {
        uint8_t block[65536];
        size_t n;
        while ((n = std::fread(block, 1, sizeof block, file)) > 0)
            bytes.insert(bytes.end(), block, block + n);
        std::fclose(file);
    }
    return bytes;
}

// Builds the demo sheet, writes it (to memory and, with a file name, to that file too), reads
// it back, compares and renders what was read.
Outcome MakeDocument(const std::string& font_file, const std::string& file = std::string())
{
    Outcome outcome;
    KcPlToolSheet sheet;
    if (!KcPlToolBuildSheet(font_file, &sheet)) {
        outcome.error = "the sheet was not built";
        return outcome;
    }
    {
        KcUWriteStream stream;
        KcPlToolWriteSheet(&stream, sheet);
        outcome.bytes.assign(stream.GetData(), stream.GetData() + stream.GetSize());
    }
    if (!file.empty()) {
        bool closed = false;
        {
            KcUWriteStream stream(file.c_str());
            KcPlToolWriteSheet(&stream, sheet);
            closed = stream.Close();
        }
        const bool same = closed && ReadBack(file) == outcome.bytes;
        std::remove(file.c_str());
        if (!same) {
            outcome.error = "the file written is not the stream's bytes";
            return outcome;
        }
    }
    KcUAutoRefPtr<KcPlPaperStyle> paper;
    KcUAutoRefPtr<KcPlResource> resource;
    {
        KcUReadStream stream(outcome.bytes.data(), outcome.bytes.size());
        paper = static_cast<KcPlPaperStyle*>(
            KcOglNode::ReadChecked(&stream, KcPlPaperStyle::GetClassType()));
        resource = static_cast<KcPlResource*>(
            KcOglNode::ReadChecked(&stream, KcPlResource::GetClassType()));
        if (stream.IsError() || stream.GetRemaining() != 0 || paper.IsNull() ||
            resource.IsNull()) {
            outcome.error = "the sheet does not read back";
            return outcome;
        }
    }
    std::string difference;
    const int shapes = sheet.resource->GetGeometry().Size();
    if (KcPlToolCompareShapes(*sheet.resource, *resource, &difference) != shapes ||
        !sheet.paper->Equals(paper.GetPtr()) || !sheet.resource->Equals(resource.GetPtr())) {
        outcome.error = "read back different: " + difference;
        return outcome;
    }
    KcRdSheet drawn;
    drawn.paper = paper.GetPtr();
    if (!drawn.AddResource(resource.GetPtr())) {
        outcome.error = "no memory for the sheet";
        return outcome;
    }
    outcome.low = Pixels(drawn, KcPlotTesselator::LOD_LOW, &outcome.error);
    outcome.high = Pixels(drawn, KcPlotTesselator::LOD_HIGH, &outcome.error);
    return outcome;
}

// Dash patterns, offset thicknesses and gradient stops built pair by pair, each thread with its
// own values, with a pause between the calls so that the threads' edits overlap.
std::string EditStyles(int seed)
{
    KcUAutoRefPtr<KcPlStroke> dashed(new KcPlStroke());
    KcUAutoRefPtr<KcPlStroke> thick(new KcPlStroke());
    KcUAutoRefPtr<KcPlLinearGradientBrush> linear(new KcPlLinearGradientBrush());
    KcUAutoRefPtr<KcPlRadialGradientBrush> radial(new KcPlRadialGradientBrush());
    const int pairs = 6;
    dashed->DashPatternBegin();
    thick->OffsetThicknessBegin(); // refused: one edit at a time on a thread
    for (int i = 0; i < pairs; ++i) {
        dashed->DashPatternGapPair(seed, i);
        std::this_thread::yield();
    }
    dashed->DashPatternEnd();
    thick->OffsetThicknessBegin();
    linear->OffsetColorsBegin();
    radial->OffsetColorsBegin();
    for (int i = 0; i < pairs; ++i) {
        thick->OffsetThicknessFactor(i, seed);
        linear->OffsetColor(i, static_cast<unsigned char>(seed), 1, 2, 3);
        radial->OffsetColor(i, 4, static_cast<unsigned char>(seed), 5, 6);
        std::this_thread::yield();
    }
    thick->OffsetThicknessEnd();
    linear->OffsetColorsEnd();
    radial->OffsetColorsEnd();

    const KcOglArray2f& dashes = dashed->GetDashPattern();
    const KcOglArray2f& widths = thick->GetVariableThickness();
    const KcPlOffsetColorList* linear_stops = linear->GetOffsetColors();
    const KcPlOffsetColorList* radial_stops = radial->GetOffsetColors();
    if (dashes.GetNum() != pairs || widths.GetNum() != pairs || !linear_stops ||
        !radial_stops || linear_stops->GetCount() != pairs || radial_stops->GetCount() != pairs)
        return "an edit lost or gained values";
    for (int i = 0; i < pairs; ++i) {
        if (dashes.GetX(i) != seed || dashes.GetY(i) != i || widths.GetX(i) != i ||
            widths.GetY(i) != seed || linear_stops->GetOffset(i) != i ||
            linear_stops->GetColor(i).Red() != seed || radial_stops->GetOffset(i) != i ||
            radial_stops->GetColor(i).Green() != seed)
            return "an edit holds another thread's values";
    }
    // A second stroke begins a fresh edit: nothing of the others' is left over.
    KcUAutoRefPtr<KcPlStroke> fresh(new KcPlStroke());
    fresh->SetLinePattern(KT_PLOT_LINE_PATTERN_MAX);
    if (fresh->GetLinePattern() != KT_PLOT_LINE_PATTERN_MAX)
        return "an edit of another thread blocked a line pattern";
    return std::string();
}

// A font registered on its own: the registry gives every font a face name of its own.
std::string RegisterFont(const std::vector<unsigned char>& font, KcUWideString* face)
{
    KcUAutoRefPtr<KcPlEmbeddedFont> node(new KcPlEmbeddedFont());
    node->SetFontType(KcUString("OpenType"));
    node->SetBuffer(font.data(), static_cast<int>(font.size()));
    node->SetCanoncialName(L"DejaVu Sans");
    node->SetPrivilege(KT_PLOT_EMBEDDED_FONT_PRIVILEGE_INSTALLABLE);
    *face = node->GetSubFontName();
    return face->IsEmpty() ? "the font was not registered" : std::string();
}

std::vector<unsigned char> ReadFile(const std::string& path)
{
    std::vector<unsigned char> bytes;
    if (FILE* file = std::fopen(path.c_str(), "rb")) {
        unsigned char block[65536];
        size_t n;
        while ((n = std::fread(block, 1, sizeof block, file)) > 0)
            bytes.insert(bytes.end(), block, block + n);
        std::fclose(file);
    }
    return bytes;
}

void QuietLog(const char*, void*) {}

// Destroying a plot stream forgets the shared styles, for every thread.
void DiscardSharedStyles()
{
    KcUAutoRefPtr<KcPlStream> stream(new KcPlStream(0));
}

class KcPlThreadsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        KcUError::SetLogSink(&QuietLog, nullptr);
        KcPlDB::Initialise();
        KcPlColor::Initialise();
        KcPlGeometryStream::Initialise();
        KcPlStream::Initialise();
        KcPlRender::Initialise();
        KcPlEmbeddedFontImp::Initialise();
    }
    void TearDown() override
    {
        DiscardSharedStyles();
        KcRdFontLibrary::Get().Purge();
        KcPlEmbeddedFontImp::Terminate();
        KcPlRender::Terminate();
        KcPlStream::Terminate();
        KcPlGeometryStream::Terminate();
        KcPlColor::Terminate();
        KcPlDB::Terminate();
        KcUError::SetLogSink(nullptr, nullptr);
    }
};

TEST_F(KcPlThreadsTest, DocumentsOnSeparateThreadsComeOutAsOnOne)
{
    const std::string font_file = KcPlToolFindDemoFont();
    const std::vector<unsigned char> font = font_file.empty() ? std::vector<unsigned char>()
                                                              : ReadFile(font_file);
    // What one thread alone makes of the document.
    const Outcome reference = MakeDocument(font_file);
    ASSERT_EQ(reference.error, "");
    ASSERT_FALSE(reference.low.empty());
    ASSERT_FALSE(reference.high.empty());
    EXPECT_NE(reference.low, reference.high) << "the levels of detail should differ";
    if (KcPlEmbeddedFontImp* registry = KcPlEmbeddedFont::GetFontRegistry())
        registry->ClearFonts();
    DiscardSharedStyles();
    const size_t live_before = KcUMemory::GetLiveBlocks();

    const int rounds = Rounds();
    std::mutex mutex;
    std::vector<std::string> failures;
    std::set<std::u16string> faces;
    int registered = 0;
    auto work = [&](int index) {
        for (int round = 0; round < rounds; ++round) {
            std::string failure = EditStyles(10 + index);
            KcUWideString face;
            if (failure.empty() && !font.empty())
                failure = RegisterFont(font, &face);
            if (failure.empty()) {
                const Outcome outcome = MakeDocument(
                    font_file, TempDirectory() + "/kcplot-threads-" + std::to_string(index) +
                                   "-" + std::to_string(round) + ".kcn");
                if (!outcome.error.empty())
                    failure = outcome.error;
                else if (outcome.bytes != reference.bytes)
                    failure = "the file differs from one thread's";
                else if (outcome.low != reference.low || outcome.high != reference.high)
                    failure = "the picture differs from one thread's";
            }
            // Destroyed streams discard the shared cache under the others' feet, as a host's
            // finished documents do.
            DiscardSharedStyles();
            std::lock_guard<std::mutex> lock(mutex);
            if (!failure.empty())
                failures.push_back("thread " + std::to_string(index) + ", round " +
                                   std::to_string(round) + ": " + failure);
            if (!face.IsEmpty()) {
                faces.insert(face.Std());
                ++registered;
            }
        }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back(work, i);
    for (std::thread& thread : threads)
        thread.join();

    for (const std::string& failure : failures)
        ADD_FAILURE() << failure;
    EXPECT_EQ(faces.size(), static_cast<size_t>(registered)) << "two fonts met in one face name";
    if (KcPlEmbeddedFontImp* registry = KcPlEmbeddedFont::GetFontRegistry())
        registry->ClearFonts();
    DiscardSharedStyles();
    EXPECT_EQ(KcUMemory::GetLiveBlocks(), live_before) << "the threads left memory behind";
}

} // namespace
