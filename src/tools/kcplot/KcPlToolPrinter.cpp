#include "KcPlToolPrinter.h"
#include "kcplot/kcplot.h"
#include "kcutil/KcUStream.h"

void KcPlToolPrinter::Indent(int depth)
{
    for (int i = 0; i < depth; ++i)
        std::fputs("  ", m_out);
}

namespace {

void PrintColor(FILE* out, const KcPlColor& c)
{
    std::fprintf(out, "rgba(%u, %u, %u, %u)%s", c.Red(), c.Green(), c.Blue(), c.Alpha(),
                 c.IsTransparent() ? " transparent" : "");
}

void PrintAffine(FILE* out, const KcLAffine2f& a)
{
    const KcLMatrix2f& m = a.GetMatrix();
    const KcLVec2f& t = a.GetTranslation();
    std::fprintf(out, "linear [%g %g %g %g] translation [%g %g]", m[0], m[1], m[2], m[3], t[0],
                 t[1]);
}

} // namespace

void KcPlToolPrinter::PrintNode(const KcOglNode* node, int depth)
{
    Indent(depth);
    if (!node) {
        std::fputs("(null)\n", m_out);
        return;
    }
    std::fputs(KcOglNode::GetTypeName(node->GetType()), m_out);
    if (auto* solid = dynamic_cast<const KcPlSolidColorBrush*>(node)) {
        std::fputs("  ", m_out);
        PrintColor(m_out, solid->GetColor());
    } else if (auto* transform = dynamic_cast<const KcPlTransform*>(node)) {
        std::fputs("  ", m_out);
        PrintAffine(m_out, transform->GetTransform());
    }
    std::fputc('\n', m_out);
}

int KcPlToolPrinter::PrintStream(KcUReadStream* stream)
{
    int unreadable = 0;
    while (!stream->IsError() && stream->GetRemaining() > 0) {
        KcOglNode* node = KcOglNode::ReadChecked(stream, KcOglNode::GetClassType());
        if (!node) {
            Indent(0);
            std::fputs("(a record that is null, of an unknown class or damaged)\n", m_out);
            ++unreadable;
            continue;
        }
        node->Ref();
        PrintNode(node, 0);
        node->Unref();
    }
    return unreadable;
}
