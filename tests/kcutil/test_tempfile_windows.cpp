// The Windows form of the temporary files (Windows builds only): new files with the temporary
// attribute in the directory GetTempPath names, each under a name of its own, removed at the
// last release.
#if defined(_WIN32)
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kcutil/KcUMemory.h"
#include "kcutil/KcUStream.h"
#include "kcutil/KcUTempFile.h"

namespace {

std::string ReadFile(const std::string& path)
{
    std::string bytes;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return bytes;
    char chunk[256];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        bytes.append(chunk, got);
    std::fclose(file);
    return bytes;
}

// Wine keeps no temporary attribute on its files.
bool RunsUnderWine()
{
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

bool Exists(const std::string& path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

} // namespace

TEST(KcUTempFileWindowsTest, ReadingMakesNewTemporaryFilesRemovedAtLastRelease)
{
    const size_t blocks = KcUMemory::GetLiveBlocks();
    const std::string content("bytes\0with nul\xFF", 15);
    KcUWriteStream out;
    out.WriteNat32(static_cast<uint32_t>(content.size()));
    out.WriteNat8Array(reinterpret_cast<const uint8_t*>(content.data()),
                       static_cast<uint32_t>(content.size()));
    char dir[MAX_PATH + 1];
    ASSERT_NE(GetTempPathA(sizeof dir, dir), 0u);

    KcUTempFile* first = new KcUTempFile;
    KcUTempFile* second = new KcUTempFile;
    first->Ref();
    second->Ref();
    KcUReadStream in1(out.GetData(), out.GetSize());
    KcUReadStream in2(out.GetData(), out.GetSize());
    first->ReadContents(&in1);
    second->ReadContents(&in2);
    ASSERT_TRUE(first->OwnsFile());
    ASSERT_TRUE(second->OwnsFile());
    const std::string a = first->GetFilename();
    const std::string b = second->GetFilename();
    EXPECT_NE(a, b);
    EXPECT_EQ(a.rfind(std::string(dir) + "kcplot-", 0), 0u) << a;
    EXPECT_EQ(ReadFile(a), content);
    EXPECT_EQ(ReadFile(b), content);
    if (!RunsUnderWine()) {
        EXPECT_NE(GetFileAttributesA(a.c_str()) & FILE_ATTRIBUTE_TEMPORARY, 0u);
    }

    first->Unref();
    second->Unref();
    EXPECT_FALSE(Exists(a));
    EXPECT_FALSE(Exists(b));
    EXPECT_EQ(KcUMemory::GetLiveBlocks(), blocks);
}
#endif
