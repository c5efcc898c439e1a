// A line chart from a CSV file: axes with ticks and labels, and the data as a stroked line.
//   example_line_chart DATA.csv OUT.png
// DATA.csv: a header line, then "x,y" rows (x increasing).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>
#include "kcplot/kcplot.h"
#include "kcplot_render/KcRdCairoRender.h"
#include "kcplot_render/KcRdFonts.h"

namespace {

// Page layout in millimetres (y up): the plot area inside the paper.
constexpr double kWidth = 160, kHeight = 100;
constexpr double kLeft = 22, kRight = 150, kBottom = 18, kTop = 88;

bool ReadCsv(const char* path, std::vector<double>* xs, std::vector<double>* ys)
{
    std::ifstream in(path);
    std::string line;
    if (!std::getline(in, line)) // the header
        return false;
    while (std::getline(in, line)) {
        char* end = nullptr;
        const double x = std::strtod(line.c_str(), &end);
        if (end == line.c_str() || *end != ',')
            continue; // not a data row
        const double y = std::strtod(end + 1, nullptr);
        xs->push_back(x);
        ys->push_back(y);
    }
    return xs->size() >= 2;
}

KcUAutoRefPtr<KcPlSolidColorBrush> Solid(unsigned char r, unsigned char g, unsigned char b)
{
    KcUAutoRefPtr<KcPlSolidColorBrush> brush(new KcPlSolidColorBrush());
    brush->SetColor(r, g, b, 255);
    return brush;
}

KcUAutoRefPtr<KcPlPathStyle> StrokeStyle(KcPlBrush* brush, double thickness)
{
    KcUAutoRefPtr<KcPlStroke> stroke(new KcPlStroke());
    stroke->SetBrush(brush);
    stroke->SetConsistentThickness(thickness);
    KcUAutoRefPtr<KcPlPathStyle> style(new KcPlPathStyle());
    style->SetStroke(stroke.GetPtr());
    return style;
}

// Open polylines (x0, y0, x1, y1, ...), one figure each, stroked with the style.
void Lines(KcPlStream* stream, KcPlPathStyle* style, const std::vector<std::vector<double>>& lines)
{
    KcPlPathFigureList figures;
    for (const std::vector<double>& xy : lines) {
        KcPlPathFigure* figure = new KcPlPathFigure();
        figure->AddSegment(new KcPlPolyLineSegment(true, xy.data(), xy.size(), nullptr));
        figures.PushBack(figure);
    }
    stream->PathBegin(style);
    stream->SetPathFigures(figures);
    stream->PathEnd();
}

struct Label {
    std::string text;
    double x, y;
};

void Labels(KcPlStream* stream, KcPlFontStyle* font, KcPlTextStyle* style,
            const std::vector<Label>& labels)
{
    stream->TextBegin(font, style);
    for (const Label& label : labels) {
        double at[2] = {label.x, label.y};
        stream->AddText(KcUWideString(std::u16string(label.text.begin(), label.text.end())
                                          .c_str()),
                        at);
    }
    stream->TextEnd();
}

std::string Format(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: example_line_chart DATA.csv OUT.png\n");
        return 2;
    }
    std::vector<double> xs, ys;
    if (!ReadCsv(argv[1], &xs, &ys)) {
        std::fprintf(stderr, "example_line_chart: %s holds fewer than two data rows\n", argv[1]);
        return 1;
    }
    KcPlDB::Initialise();
    bool ok = false;
    {
        // Axis ranges: x as given, y from a round step below the least to above the greatest.
        const double x0 = xs.front(), x1 = xs.back();
        double y0 = ys[0], y1 = ys[0];
        for (double y : ys) {
            y0 = std::fmin(y0, y);
            y1 = std::fmax(y1, y);
        }
        const double step = 5;
        y0 = std::floor(y0 / step) * step;
        y1 = std::ceil(y1 / step) * step;
        auto px = [&](double x) { return kLeft + (x - x0) / (x1 - x0) * (kRight - kLeft); };
        auto py = [&](double y) { return kBottom + (y - y0) / (y1 - y0) * (kTop - kBottom); };

        KcUAutoRefPtr<KcPlSolidColorBrush> ink = Solid(30, 30, 30), blue = Solid(20, 90, 200);
        KcUAutoRefPtr<KcPlPathStyle> axis = StrokeStyle(ink.GetPtr(), 0.4);
        KcUAutoRefPtr<KcPlPathStyle> data = StrokeStyle(blue.GetPtr(), 0.8);
        KcUAutoRefPtr<KcPlFontStyle> font(new KcPlFontStyle());
        font->SetTypeface(KcUWideString(u"DejaVu Sans"));
        KcUAutoRefPtr<KcPlTextStyle> small(new KcPlTextStyle()), title(new KcPlTextStyle());
        small->SetTextEmHeight(3.5);
        small->SetFill(ink.GetPtr());
        title->SetTextEmHeight(5);
        title->SetFill(ink.GetPtr());

        std::vector<std::vector<double>> lines = {{kLeft, kTop, kLeft, kBottom, kRight, kBottom}};
        std::vector<Label> labels;
        for (double x : xs) {
            lines.push_back({px(x), kBottom, px(x), kBottom - 1.5});
            labels.push_back({Format(x), px(x) - 1.2 * Format(x).size(), kBottom - 6});
        }
        for (double y = y0; y <= y1 + step / 2; y += step) {
            lines.push_back({kLeft - 1.5, py(y), kLeft, py(y)});
            labels.push_back({Format(y), kLeft - 3 - 2.2 * Format(y).size(), py(y) - 1.2});
        }
        std::vector<double> points;
        for (size_t i = 0; i < xs.size(); ++i) {
            points.push_back(px(xs[i]));
            points.push_back(py(ys[i]));
        }

        KcUAutoRefPtr<KcPlStream> stream(new KcPlStream());
        stream->Begin();
        Lines(stream.GetPtr(), axis.GetPtr(), lines);
        Lines(stream.GetPtr(), data.GetPtr(), {points});
        labels.push_back({"month", (kLeft + kRight) / 2 - 5, kBottom - 12});
        Labels(stream.GetPtr(), font.GetPtr(), small.GetPtr(), {{"deg C", kLeft - 8, kTop + 4}});
        Labels(stream.GetPtr(), font.GetPtr(), title.GetPtr(),
               {{"Mean temperature by month", kLeft + 25, kTop + 4}});
        Labels(stream.GetPtr(), font.GetPtr(), small.GetPtr(), labels);
        stream->End();

        KcRdSheet sheet;
        sheet.paper = new KcPlPaperStyle();
        double size[2] = {kWidth, kHeight};
        sheet.paper->SetSize(size);
        sheet.paper->SetUnits(KT_PLOT_PAPER_ATTRIBUTE_UNITS_MILLIMETRES);
        sheet.paper->SetColor(255, 255, 255, 255);
        for (int i = 0; i < stream->GetCoreShapes().Size(); ++i)
            sheet.shapes.PushBack(stream->GetCoreShapes()[i]);
        stream.Clear();
        std::string error;
        ok = KcRdRenderFile(sheet, KcRdRenderOptions(), argv[2], &error);
        if (!ok)
            std::fprintf(stderr, "example_line_chart: %s\n", error.c_str());
    }
    KcRdFontLibrary::Get().ShutDownFontconfig(); // the process owns fontconfig: end it
    KcPlDB::Terminate();
    return ok ? 0 : 1;
}
