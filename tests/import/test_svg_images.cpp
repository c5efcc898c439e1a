// Images: PNG and JPEG decoded from data: URIs and from files beside the document.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "KcImTestUtil.h"
#include "kcogl/KcOglImage.h"

namespace {

class SvgImages : public KcImTest {
protected:
    static const KcPlImageBrush* ImageBrushOf(const KcPlCoreShape* shape)
    {
        const KcPlPathStyle* style = PathStyleOf(shape);
        return style ? dynamic_cast<const KcPlImageBrush*>(style->GetFill()) : nullptr;
    }
};

// A JPEG of one colour, 8 x 8 unless told.
std::vector<uint8_t> SolidJpeg(uint8_t r, uint8_t g, uint8_t b, int width = 8, int height = 8)
{
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 95, TRUE);
    jpeg_start_compress(&info, TRUE);
    std::vector<unsigned char> row(static_cast<size_t>(width) * 3);
    for (int x = 0; x < width; ++x) {
        row[3 * x] = r;
        row[3 * x + 1] = g;
        row[3 * x + 2] = b;
    }
    while (info.next_scanline < info.image_height) {
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::vector<uint8_t> bytes(buffer, buffer + size);
    std::free(buffer);
    return bytes;
}

std::string Base64(const std::vector<uint8_t>& bytes)
{
    static const char* const kDigits =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const unsigned v = bytes[i] << 16 | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0) |
                           (i + 2 < bytes.size() ? bytes[i + 2] : 0);
        out.push_back(kDigits[v >> 18 & 63]);
        out.push_back(kDigits[v >> 12 & 63]);
        out.push_back(i + 1 < bytes.size() ? kDigits[v >> 6 & 63] : '=');
        out.push_back(i + 2 < bytes.size() ? kDigits[v & 63] : '=');
    }
    return out;
}

TEST_F(SvgImages, JpegDataIsDecodedToPixels)
{
    const std::string uri = "data:image/jpeg;base64," + Base64(SolidJpeg(200, 30, 40));
    ASSERT_TRUE(Import(KcImSvg("<image width='8' height='8' xlink:href='" + uri + "'/>")));
    ASSERT_EQ(Shapes().Size(), 1);
    const KcPlImageBrush* brush = ImageBrushOf(Shapes()[0]);
    ASSERT_NE(brush, nullptr);
    ASSERT_NE(brush->GetImageBuffer(), nullptr);
    const unsigned char* p = brush->GetImageBuffer() + 4 * (8 * 4 + 4);
    EXPECT_NEAR(p[0], 200, 6);
    EXPECT_NEAR(p[1], 30, 6);
    EXPECT_NEAR(p[2], 40, 6);
    EXPECT_EQ(p[3], 255);

    // The header holds rows and columns the right way round.
    const std::string wide = "data:image/jpeg;base64," + Base64(SolidJpeg(1, 2, 3, 16, 8));
    ASSERT_TRUE(Import(KcImSvg("<image width='16' height='8' xlink:href='" + wide + "'/>")));
    ASSERT_EQ(Shapes().Size(), 1);
    ASSERT_NE(ImageBrushOf(Shapes()[0]), nullptr);
    const KcOglImageHeader* header = ImageBrushOf(Shapes()[0])->GetImageHeader();
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->GetWidth(), 16);
    EXPECT_EQ(header->GetHeight(), 8);
}

TEST_F(SvgImages, TheDrawnRectangleIsTheImagesWithinItsViewport)
{
    // An 8 x 8 image in a 20 x 10 viewport at (0, 0): the bounds of the drawn rectangle.
    struct Case {
        const char* aspect;
        double x0, y0, x1, y1;
    } cases[] = {
        {"xMidYMid", 5, 0, 15, 10}, // met: the sides stay empty, not a repeat of the image
        {"xMinYMin meet", 0, 0, 10, 10},
        {"xMidYMid slice", 0, 0, 20, 10}, // sliced: cut to the viewport
        {"none", 0, 0, 20, 10},
    };
    const std::string uri = "data:image/jpeg;base64," + Base64(SolidJpeg(200, 30, 40));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.aspect);
        ASSERT_TRUE(Import(KcImSvg(std::string("<image width='20' height='10' "
                                               "preserveAspectRatio='") +
                                   c.aspect + "' xlink:href='" + uri + "'/>")));
        ASSERT_EQ(Shapes().Size(), 1);
        const KcPlPathFigureList* figures = FiguresOf(Shapes()[0]);
        ASSERT_NE(figures, nullptr);
        KcLBox2f box;
        (*figures)[0]->GetBounds(&box);
        EXPECT_NEAR(box.GetMin().x(), c.x0, 1e-9);
        EXPECT_NEAR(box.GetMin().y(), c.y0, 1e-9);
        EXPECT_NEAR(box.GetMax().x(), c.x1, 1e-9);
        EXPECT_NEAR(box.GetMax().y(), c.y1, 1e-9);
    }
}

TEST_F(SvgImages, DamagedOrUnknownImagesAreReported)
{
    std::vector<uint8_t> jpeg = SolidJpeg(1, 2, 3);
    jpeg.resize(jpeg.size() / 3);
    const char* images[] = {"data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAE", // cut short
                            "data:image/gif;base64,R0lGODlhAQABAAAAACw="};
    ASSERT_TRUE(Import(KcImSvg(std::string("<image width='8' height='8' xlink:href='") +
                               images[0] + "'/><image width='8' height='8' xlink:href='" +
                               images[1] + "'/><image width='8' height='8' "
                               "xlink:href='data:image/jpeg;base64," + Base64(jpeg) + "'/>")));
    EXPECT_EQ(Unsupported("bad image"), 2);
    EXPECT_EQ(Unsupported("image format"), 1);
    EXPECT_EQ(Shapes().Size(), 0);
}

TEST_F(SvgImages, RelativeFilesBesideTheDocumentAreRead)
{
    const std::string dir = KcImTempPath("svg_images");
    ASSERT_EQ(std::system(("mkdir -p '" + dir + "/sub'").c_str()), 0);
    const std::vector<uint8_t> jpeg = SolidJpeg(10, 200, 10);
    FILE* file = std::fopen((dir + "/sub/green.jpg").c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(jpeg.data(), 1, jpeg.size(), file);
    std::fclose(file);
    const std::string svg = KcImSvg("<image width='8' height='8' xlink:href='sub/green.jpg'/>"
                                    "<image width='8' height='8' xlink:href='./sub/none.jpg'/>");
    file = std::fopen((dir + "/drawing.svg").c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(svg.data(), 1, svg.size(), file);
    std::fclose(file);
    KcImSvgInput input;
    input.path = dir + "/drawing.svg";
    ASSERT_TRUE(ImportInput(input)) << m_result.error;
    ASSERT_EQ(Shapes().Size(), 1);
    EXPECT_NEAR(ImageBrushOf(Shapes()[0])->GetImageBuffer()[1], 200, 6);
    EXPECT_EQ(Unsupported("missing image"), 1);
    // Held in memory, the document has no directory to read from unless told one.
    EXPECT_TRUE(Import(svg));
    EXPECT_EQ(Shapes().Size(), 0);
    KcImSvgInput beside;
    beside.base_directory = dir;
    EXPECT_TRUE(Import(svg, beside));
    EXPECT_EQ(Shapes().Size(), 1);
    beside.allow_image_files = false;
    EXPECT_TRUE(Import(svg, beside));
    EXPECT_EQ(Shapes().Size(), 0);
}

} // namespace
