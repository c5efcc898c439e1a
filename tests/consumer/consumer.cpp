// Writes a brush, reads it back and checks it, through the library's public interface only.
#include <cstdio>
#include "kcplot/kcplot.h"
#include "kcutil/KcUStream.h"

int main()
{
    KcPlDB::Initialise();
    int failures = 0;
    {
        KcUAutoRefPtr<KcPlSolidColorBrush> brush(new KcPlSolidColorBrush());
        brush->SetColor(1, 2, 3, 4);
        KcUWriteStream out;
        KcOglNode::Write(&out, brush.GetPtr());
        KcUReadStream in(out.GetData(), out.GetSize());
        KcUAutoRefPtr<KcOglNode> read(KcOglNode::ReadChecked(&in, KcPlBrush::GetClassType()));
        if (read.IsNull() || !read->Equals(brush.GetPtr()))
            ++failures;
    }
    KcPlDB::Terminate();
    std::printf(failures ? "consumer: FAILED\n" : "consumer: ok\n");
    return failures;
}
