// Files replaced whole or not at all: the old file survives every failed write, the temporary
// file never stays behind, and the cause is the system's.
#include "kcutil/KcUTempFile.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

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

std::vector<std::string> Listing(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* entry = ::readdir(d)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        ::closedir(d);
    }
    return names;
}

mode_t ModeOf(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A directory of the suite's own, removed with what is in it.
class KcUAtomicFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = kcutil_test::ScratchPath("atomic");
        ASSERT_EQ(0, ::mkdir(m_dir.c_str(), 0700));
        m_old_umask = ::umask(022);
    }
    void TearDown() override
    {
        ::umask(m_old_umask);
        for (const std::string& name : Listing(m_dir)) {
            const std::string path = m_dir + "/" + name;
            if (::unlink(path.c_str()) != 0)
                ::rmdir(path.c_str());
        }
        ::rmdir(m_dir.c_str());
    }
    std::string Path(const std::string& name) const { return m_dir + "/" + name; }
    std::string m_dir;
    mode_t m_old_umask = 0;
};

TEST_F(KcUAtomicFileTest, ReplacesTheFileKeepingItsModeAndLeavesNothingElse)
{
    const std::string target = Path("out.bin");
    WriteFile(target, "old contents");
    ASSERT_EQ(0, ::chmod(target.c_str(), 0640));
    {
        KcUAtomicFile file(target.c_str());
        ASSERT_FALSE(file.IsError()) << file.GetErrorText();
        ASSERT_TRUE(file.Write("new ", 4));
        // Until the commit the old file is what a reader sees.
        EXPECT_EQ("old contents", ReadFile(target));
        ASSERT_TRUE(file.Write("bytes", 5));
        ASSERT_TRUE(file.Commit()) << file.GetErrorText();
    }
    EXPECT_EQ("new bytes", ReadFile(target));
    EXPECT_EQ(0640u, ModeOf(target));
    EXPECT_EQ(std::vector<std::string>{"out.bin"}, Listing(m_dir));

    // A new file takes the mode the umask gives.
    std::string error;
    ASSERT_TRUE(KcUWriteFileAtomically(Path("new.bin").c_str(), "x", 1, &error)) << error;
    EXPECT_EQ(0644u, ModeOf(Path("new.bin")));
    // Through a link, the file linked to is replaced and the link stays.
    ASSERT_EQ(0, ::symlink("new.bin", Path("link.bin").c_str()));
    ASSERT_TRUE(KcUWriteFileAtomically(Path("link.bin").c_str(), "yz", 2, &error)) << error;
    EXPECT_EQ("yz", ReadFile(Path("new.bin")));
    struct stat st {};
    ASSERT_EQ(0, ::lstat(Path("link.bin").c_str(), &st));
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(KcUAtomicFileTest, AFileNotCommittedLeavesTheOldOne)
{
    const std::string target = Path("out.bin");
    WriteFile(target, "old");
    {
        KcUAtomicFile file(target.c_str());
        ASSERT_TRUE(file.Write("partial", 7));
    }
    EXPECT_EQ("old", ReadFile(target));
    EXPECT_EQ(std::vector<std::string>{"out.bin"}, Listing(m_dir));
}

// Each way a write fails: the cause in the system's words, the old file (where there is one)
// as it was, no temporary file left.
TEST_F(KcUAtomicFileTest, FailuresKeepTheOldFileAndNameTheCause)
{
    const std::string old_contents(3000, 'o');
    struct Case {
        const char* what;
        std::string target;
        std::string cause;
    } cases[] = {
        {"a full device", "/dev/full", "No space left on device"},
        {"a directory", m_dir, "Is a directory"},
        {"a missing directory", Path("missing/out.bin"), "No such file or directory"},
    };
    const std::string big(1 << 16, 'n');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KcUAtomicFile file(c.target.c_str());
        file.Write(big.data(), big.size());
        EXPECT_FALSE(file.Commit());
        EXPECT_EQ(c.cause, file.GetErrorText());
        EXPECT_TRUE(Listing(m_dir).empty());
        // Later writes fail and change nothing.
        EXPECT_FALSE(file.Write("x", 1));
    }

    // A file-size limit, in a child that has the limit and ignores SIGXFSZ as the command does.
    const std::string target = Path("limited.bin");
    WriteFile(target, old_contents);
    const std::string report = Path("report.txt");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        std::string error;
        const bool ok = KcUWriteFileAtomically(target.c_str(), big.data(), big.size(), &error);
        WriteFile(report, ok ? std::string("written") : error);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status)) << "the child was killed by signal " << WTERMSIG(status);
    EXPECT_EQ("File too large", ReadFile(report));
    EXPECT_EQ(old_contents, ReadFile(target));
    std::vector<std::string> left = Listing(m_dir);
    std::sort(left.begin(), left.end());
    EXPECT_EQ((std::vector<std::string>{"limited.bin", "report.txt"}), left);
}

TEST_F(KcUAtomicFileTest, AFileStreamThatCannotBeWrittenSaysWhy)
{
    const std::string target = Path("sheet.kcns");
    WriteFile(target, "old sheet");
    ASSERT_EQ(0, ::symlink("/dev/full", Path("full.kcns").c_str()));
    for (const std::string& path : {m_dir, Path("full.kcns")}) {
        KcUWriteStream out(path.c_str());
        out.WriteInt32(7);
        EXPECT_FALSE(out.Close());
        EXPECT_EQ(KCU_STREAM_ERROR_IO, out.GetErrorCode());
        EXPECT_STRNE("", out.GetIOErrorText()) << path;
    }
    KcUWriteStream out(target.c_str());
    out.WriteInt32(7);
    EXPECT_TRUE(out.Close());
    EXPECT_STREQ("", out.GetIOErrorText());
    EXPECT_EQ(12u, ReadFile(target).size());
}

} // namespace
