#include "kcutil/KcUTempFile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "kcutil/KcUMemory.h"
#include "kcutil/KcUStream.h"
#include "kcutil_test_util.h"

namespace {

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Points $TMPDIR at the suite's scratch directory so that created files can be checked there.
class KcUTempFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* old = std::getenv("TMPDIR");
        m_had_tmpdir = old != nullptr;
        if (old)
            m_old_tmpdir = old;
        m_dir = kcutil_test::ScratchPath("tmpdir");
        ::mkdir(m_dir.c_str(), 0700);
        ::setenv("TMPDIR", m_dir.c_str(), 1);
        m_source = kcutil_test::ScratchPath("source.bin");
        WriteFile(m_source, m_content);
        m_blocks = KcUMemory::GetLiveBlocks();
    }
    void TearDown() override
    {
        if (m_had_tmpdir)
            ::setenv("TMPDIR", m_old_tmpdir.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
        std::remove(m_source.c_str());
        EXPECT_EQ(0, ::rmdir(m_dir.c_str())) << "a created file was left behind";
        EXPECT_EQ(m_blocks, KcUMemory::GetLiveBlocks());
    }
    // A stream holding the persisted source file.
    KcUWriteStream* Persist()
    {
        KcUTempFile* given = new KcUTempFile(m_source.c_str());
        given->Ref();
        given->WriteContents(&m_stream);
        given->Unref();
        return &m_stream;
    }
    const std::string m_content = std::string("bytes\0with nul\xFF", 15);
    std::string m_dir;
    std::string m_source;
    std::string m_old_tmpdir;
    bool m_had_tmpdir = false;
    size_t m_blocks = 0;
    KcUWriteStream m_stream;
};

TEST_F(KcUTempFileTest, GivenFileSurvivesItsLastRelease)
{
    Persist();
    EXPECT_TRUE(kcutil_test::FileExists(m_source));
    KcUReadStream in(m_stream.GetData(), m_stream.GetSize());
    // The file's form: a Nat32 count, then the bytes.
    std::vector<uint8_t> bytes(in.ReadNat32());
    in.ReadNat8Array(bytes.data(), static_cast<uint32_t>(bytes.size()));
    EXPECT_FALSE(in.IsError());
    EXPECT_EQ(m_content, std::string(bytes.begin(), bytes.end()));
}

TEST_F(KcUTempFileTest, ReadingWritesANewPrivateFileRemovedAtLastRelease)
{
    Persist();
    KcUReadStream in(m_stream.GetData(), m_stream.GetSize());
    KcUTempFile* file = new KcUTempFile;
    EXPECT_EQ(0, file->GetRefCount());
    file->Ref();
    file->Ref();
    file->ReadContents(&in);
    ASSERT_FALSE(in.IsError());
    ASSERT_TRUE(file->OwnsFile());
    const std::string created = file->GetFilename();
    EXPECT_NE(m_source, created);
    EXPECT_EQ(0u, created.rfind(m_dir + "/kcplot-", 0)) << created;
    struct stat info;
    ASSERT_EQ(0, ::stat(created.c_str(), &info));
    EXPECT_EQ(0600u, info.st_mode & 0777u);
    EXPECT_EQ(m_content, ReadFile(created));

    file->Unref();
    EXPECT_TRUE(kcutil_test::FileExists(created));
    file->Unref();
    EXPECT_FALSE(kcutil_test::FileExists(created));
}

TEST_F(KcUTempFileTest, ReadingAgainReplacesTheOwnedFile)
{
    Persist();
    KcUTempFile* file = new KcUTempFile;
    file->Ref();
    KcUReadStream first(m_stream.GetData(), m_stream.GetSize());
    file->ReadContents(&first);
    const std::string old_name = file->GetFilename();
    KcUReadStream second(m_stream.GetData(), m_stream.GetSize());
    file->ReadContents(&second);
    EXPECT_FALSE(kcutil_test::FileExists(old_name));
    EXPECT_NE(old_name, file->GetFilename());
    EXPECT_EQ(m_content, ReadFile(file->GetFilename()));
    file->Unref();
}

TEST_F(KcUTempFileTest, DamagedStreamKeepsNoFile)
{
    Persist();
    // Cut inside the bytes: the count promises more than remains.
    KcUReadStream in(m_stream.GetData(), m_stream.GetSize() - 1);
    KcUTempFile* file = new KcUTempFile(m_source.c_str());
    file->Ref();
    file->ReadContents(&in);
    EXPECT_TRUE(in.IsError());
    EXPECT_FALSE(file->OwnsFile());
    EXPECT_STREQ("", file->GetFilename());
    file->Unref();
    EXPECT_TRUE(kcutil_test::FileExists(m_source)) << "the given file is not the object's";
}

TEST_F(KcUTempFileTest, MissingFileIsLoggedAndPersistedEmpty)
{
    kcutil_test::LogCapture log;
    const std::string missing = kcutil_test::ScratchPath("missing.bin");
    KcUTempFile* file = new KcUTempFile(missing.c_str());
    file->Ref();
    KcUWriteStream out;
    file->WriteContents(&out);
    file->Unref();
    EXPECT_EQ(1u, log.messages.size());
    KcUReadStream in(out.GetData(), out.GetSize());
    EXPECT_EQ(0u, in.ReadNat32());
    EXPECT_EQ(0u, in.GetRemaining());
    EXPECT_FALSE(in.IsError());
}

} // namespace
