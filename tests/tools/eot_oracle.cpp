// The oracle of the MicroType Express tests: Debian's libeot turns an Embedded OpenType file
// into the font it carries. Usage: kcplot_eot_oracle IN.eot OUT.ttf; exit status 0 when the
// font was written, 1 when libeot refused the file, 2 on a usage or file error.
#include <cstdio>
#include <cstdlib>
extern "C" {
#include <libeot/libeot.h>
}

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    FILE* in = fopen(argv[1], "rb");
    if (!in)
        return 2;
    if (fseek(in, 0, SEEK_END) != 0) {
        fclose(in);
        return 2;
    }
    const long size = ftell(in);
    rewind(in);
    unsigned char* bytes = size > 0 ? static_cast<unsigned char*>(malloc(static_cast<size_t>(size))) : nullptr;
    if (!bytes || fread(bytes, 1, static_cast<size_t>(size), in) != static_cast<size_t>(size)) {
        free(bytes);
        fclose(in);
        return 2;
    }
    fclose(in);
    struct EOTMetadata metadata;
    uint8_t* font = nullptr;
    unsigned font_size = 0;
    const enum EOTError error = EOT2ttf_buffer(bytes, static_cast<unsigned>(size), &metadata, &font, &font_size);
    free(bytes);
    if (error != EOT_SUCCESS || !font)
        return 1;
    FILE* out = fopen(argv[2], "wb");
    const int written = out && fwrite(font, 1, font_size, out) == font_size;
    if (out && fclose(out) != 0)
        return 2;
    EOTfreeBuffer(font);
    return written ? 0 : 2;
}
