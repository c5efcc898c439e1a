#include "KcPlToolDemo.h"
#include <cmath>
#include "kclinear/KcLMatrix3f.h"
#include "kcplot/kcplot.h"
#include "kcutil/KcUStream.h"

namespace {

void WriteAndRelease(KcUWriteStream* stream, KcOglNode* node)
{
    KcUAutoRefPtr<KcOglNode> holder(node);
    KcOglNode::Write(stream, node);
}

KcOglNode* MakeSolid(unsigned char r, unsigned char g, unsigned char b, unsigned char a)
{
    KcPlSolidColorBrush* brush = new KcPlSolidColorBrush();
    if (brush)
        brush->SetColor(r, g, b, a);
    return brush;
}

KcOglNode* MakeTransform(const double (&m)[9])
{
    KcPlTransform* transform = new KcPlTransform();
    if (transform)
        transform->SetTransform(KcLMatrix3f(m).ToAffine());
    return transform;
}

} // namespace

void KcPlToolWriteDemo(KcUWriteStream* stream)
{
    WriteAndRelease(stream, MakeSolid(200, 30, 30, 255));
    WriteAndRelease(stream, MakeSolid(30, 90, 200, 128));
    WriteAndRelease(stream, new KcPlVertexColorBrush());
    const double c = std::cos(M_PI / 6);
    const double s = std::sin(M_PI / 6);
    const double rotate_and_move[9] = {c, s, 0, -s, c, 0, 100, 50, 1};
    const double scale[9] = {2, 0, 0, 0, 0.5, 0, 0, 0, 1};
    WriteAndRelease(stream, MakeTransform(rotate_and_move));
    WriteAndRelease(stream, MakeTransform(scale));
}
