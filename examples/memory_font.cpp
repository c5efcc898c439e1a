// Registers a document font from memory and draws text with it.
//   example_memory_font FONT.ttf OUT.png
// The font's bytes go into a KcPlEmbeddedFont node, as a document reader would take them out of
// the document; the font style names the node, and the first time the text is laid out the
// library registers the font for this process (under a face name of its own, the sub font
// name) — nothing is installed on the system.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include "kcplot/kcplot.h"
#include "kcplot_render/KcRdCairoRender.h"
#include "kcplot_render/KcRdFonts.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: example_memory_font FONT.ttf OUT.png\n");
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)), {});
    if (bytes.empty()) {
        std::fprintf(stderr, "example_memory_font: cannot read %s\n", argv[1]);
        return 1;
    }
    KcPlDB::Initialise();
    bool ok = false;
    {
        KcUAutoRefPtr<KcPlEmbeddedFont> font(new KcPlEmbeddedFont());
        font->SetFontType(KcUString("OpenType"));
        font->SetBuffer(bytes.data(), static_cast<int>(bytes.size()));
        // The name the document's text asks for.
        font->SetCanoncialName(L"Example Document Sans");
        // The document lets its font be used to show and print it, no more: the font is
        // registered for this process only and never installed.
        font->SetPrivilege(KT_PLOT_EMBEDDED_FONT_PRIVILEGE_PREVIEW_PRINT);

        KcUAutoRefPtr<KcPlFontStyle> face(new KcPlFontStyle());
        face->SetTypeface(KcUWideString(u"Example Document Sans"));
        face->SetEmbeddedFont(font.GetPtr());
        KcUAutoRefPtr<KcPlSolidColorBrush> ink(new KcPlSolidColorBrush());
        ink->SetColor(40, 40, 120, 255);
        KcUAutoRefPtr<KcPlTextStyle> style(new KcPlTextStyle());
        style->SetTextEmHeight(10);
        style->SetFill(ink.GetPtr());

        KcUAutoRefPtr<KcPlStream> stream(new KcPlStream());
        stream->Begin();
        stream->TextBegin(face.GetPtr(), style.GetPtr());
        double first[2] = {8, 26}, second[2] = {8, 10};
        stream->AddText(KcUWideString(u"A font from memory"), first);
        stream->AddText(KcUWideString(u"\u00c6sop \u00e0 la cr\u00e8me, 0123456789"), second);
        stream->TextEnd();
        stream->End();

        KcRdSheet sheet;
        sheet.paper = new KcPlPaperStyle();
        double size[2] = {160, 40};
        sheet.paper->SetSize(size);
        sheet.paper->SetUnits(KT_PLOT_PAPER_ATTRIBUTE_UNITS_MILLIMETRES);
        sheet.paper->SetColor(255, 255, 250, 255);
        for (int i = 0; i < stream->GetCoreShapes().Size(); ++i)
            sheet.shapes.PushBack(stream->GetCoreShapes()[i]);
        stream.Clear();
        std::string error;
        ok = KcRdRenderFile(sheet, KcRdRenderOptions(), argv[2], &error);
        // The face name the font was registered under; empty when registration failed (the
        // text is then drawn in a system font of the typeface's name).
        const std::string registered = font->GetSubFontName().ToUTF8();
        std::printf("registered as \"%s\"\n", registered.c_str());
        if (registered.empty())
            ok = false;
        if (!ok)
            std::fprintf(stderr, "example_memory_font: %s\n",
                         error.empty() ? "the font was not registered" : error.c_str());
    }
    KcRdFontLibrary::Get().ShutDownFontconfig(); // the process owns fontconfig: end it
    KcPlDB::Terminate();
    return ok ? 0 : 1;
}
