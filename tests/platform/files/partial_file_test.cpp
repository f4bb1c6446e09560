/*
 * Tests how a file is written under a temporary name and then renamed over its target, and how
 * temporaries left by dead writers are swept away. Whether a writer is alive can only be tested
 * with real processes, so two helpers fork: one holds a half-written file until told how to end,
 * the other sweeps without pause. The commit tests use DurableRecorder to see the order of fsync
 * and rename and to make one of them fail. Counting the entries of the folder shows whether a
 * temporary was left behind.
 */
#include "platform/files/partial_file.h"

#include "support/durable_recorder.h"
#include "support/succeeded.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

using namespace orv;
using namespace orv::platform;
namespace fs = std::filesystem;

namespace {

// Another process that starts writing a download through PartialFile and then waits for the test
// to decide its end: killed, or ended without tidying up (as a crash would), or left running.
class WriterProcess {
public:
    // Two pipes join the processes: the child sends its temporary file's path through "ready",
    // then blocks on "hold". When the constructor returns, the child has created the file and
    // written its bytes, so tests need no sleeps.
    WriterProcess(const fs::path& target, const std::string& bytes)
    {
        int ready[2];
        int hold[2];
        // Reported with ADD_FAILURE because the fatal assertions return from the function and
        // cannot be used in a constructor. m_pid stays -1, so the destructor has nothing to kill.
        if (::pipe(ready) != 0 || ::pipe(hold) != 0) {
            ADD_FAILURE() << "no pipes";
            return;
        }
        // Both sides close the pipe ends they do not use. Without that, neither read would reach
        // end of file: the parent would wait on its own copy of "ready", the child on its own copy
        // of "hold".
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            ::close(hold[1]);
            auto file = PartialFile::create(target);
            std::string name = file ? file->temp_path().string() : "";
            if (file && !file->write(bytes.data(), bytes.size()))
                name.clear();
            (void)!::write(ready[1], name.data(), name.size());
            ::close(ready[1]);
            // Nothing is ever written to this pipe; the read returns when the parent closes its
            // end.
            char byte = 0;
            (void)!::read(hold[0], &byte, 1);
            // _exit skips the destructor, so the temporary file stays behind like after a crash.
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(hold[0]);
        m_hold = hold[1];
        char buffer[4096];
        std::string name;
        // Reads until the child closes its end. An empty result means that creating or writing the
        // file failed there.
        for (ssize_t n; (n = ::read(ready[0], buffer, sizeof buffer)) > 0;)
            name.append(buffer, static_cast<std::size_t>(n));
        ::close(ready[0]);
        m_temp = name;
        EXPECT_FALSE(name.empty()) << "the writer could not start its download of " << target;
    }
    ~WriterProcess() { kill(); }
    WriterProcess(const WriterProcess&) = delete;
    WriterProcess& operator=(const WriterProcess&) = delete;

    const fs::path& temp() const { return m_temp; }

    // SIGKILL gives the child no chance to run a destructor, so its temporary file stays. Calling
    // this again, as the destructor does, has no effect.
    void kill()
    {
        // The guard matters: kill with pid -1 would signal every process the user is allowed to
        // signal.
        if (m_pid > 0)
            ::kill(m_pid, SIGKILL);
        reap();
    }
    // Lets the writer end on its own, leaving its temporary file behind.
    void end()
    {
        // Must come before reap(), which would otherwise wait for a child that is still blocked on
        // this pipe.
        if (m_hold >= 0)
            ::close(std::exchange(m_hold, -1));
        reap();
    }

private:
    // Waiting for the child means it has really gone before the test goes on to sweep. Both
    // members are reset to -1, so a second call does nothing.
    void reap()
    {
        if (m_pid > 0)
            ::waitpid(std::exchange(m_pid, -1), nullptr, 0);
        if (m_hold >= 0)
            ::close(std::exchange(m_hold, -1));
    }

    pid_t m_pid = -1;
    // The parent's write end of "hold"; closing it is the signal to end.
    int m_hold = -1;
    fs::path m_temp;
};

} // namespace

TEST(PartialFile, SweepRemovesOnlyTemporariesWhoseWriterIsGone)
{
    test::TempDir temp;
    const fs::path folder = temp / "data";
    // Neither folder exists yet: creating a partial file also makes the folders above it.
    WriterProcess running(folder / "capa_livro1.jpg", "still coming");
    WriterProcess killed(folder / "PDF lesson" / "licao1.pdf", "killed half-way");
    // Has to be the last writer started. A later child would inherit the write end of this one's
    // "hold" pipe, and end() would then wait for an end of file that does not come.
    WriterProcess crashed(folder / "capa_livro2.jpg", "crashed");
    // A temporary of the sweeping process itself, which must count as having a live writer too.
    auto ours = PartialFile::create(folder / "capa_livro3.jpg");
    ASSERT_TRUE(ours.ok()) << ours.error();
    ASSERT_TRUE(test::succeeded(ours->write("ours", 4)));
    killed.kill();
    crashed.end();

    // Names that only look like temporaries, and a link to an abandoned one outside the folder.
    const fs::path lookalikes[] = {folder / "notes.part", folder / ".capa.jpg.12.x.part", folder / ".12.34.part",
                                   folder / "capa_livro4.jpg"};
    for (const auto& file : lookalikes)
        test::write_file(file, "keep");
    test::write_file(temp / ".elsewhere.jpg.1.2.part", "outside");
    fs::create_symlink(temp / ".elsewhere.jpg.1.2.part", folder / ".linked.jpg.1.2.part");

    auto swept = remove_stale_partials(folder);
    ASSERT_TRUE(swept.ok()) << swept.error();
    // The killed writer's file lies in a subfolder, so the sweep has to descend. The bytes freed
    // are 15 + 7 = 22.
    EXPECT_EQ(swept->removed, 2u);
    EXPECT_EQ(swept->bytes_freed, std::string("killed half-way").size() + std::string("crashed").size());
    EXPECT_THAT(swept->failures, testing::IsEmpty());
    EXPECT_FALSE(fs::exists(killed.temp()));
    EXPECT_FALSE(fs::exists(crashed.temp()));
    EXPECT_TRUE(fs::exists(running.temp()));
    EXPECT_TRUE(fs::exists(ours->temp_path()));
    for (const auto& file : lookalikes)
        EXPECT_TRUE(fs::exists(file)) << file;
    EXPECT_TRUE(fs::exists(temp / ".elsewhere.jpg.1.2.part"));
    EXPECT_TRUE(fs::is_symlink(folder / ".linked.jpg.1.2.part"));

    // The writers that were spared finish normally; once the other one is gone, so is its file.
    ASSERT_TRUE(test::succeeded(ours->commit()));
    EXPECT_EQ(test::read_file(folder / "capa_livro3.jpg"), "ours");
    running.kill();
    swept = remove_stale_partials(folder);
    ASSERT_TRUE(swept.ok()) << swept.error();
    EXPECT_EQ(swept->removed, 1u);
    EXPECT_FALSE(fs::exists(running.temp()));
}

// A folder that was never created is an ordinary state with nothing to sweep; a path that is not a
// folder is an error that names it.
TEST(PartialFile, SweepOfAMissingFolderFindsNothingAndOfAFileFails)
{
    test::TempDir temp;
    auto missing = remove_stale_partials(temp / "never-created");
    ASSERT_TRUE(missing.ok()) << missing.error();
    EXPECT_EQ(missing->removed, 0u);

    test::write_file(temp / "plain.txt", "x");
    auto not_a_folder = remove_stale_partials(temp / "plain.txt");
    ASSERT_FALSE(not_a_folder.ok());
    EXPECT_THAT(not_a_folder.error(), testing::HasSubstr("plain.txt"));
}

TEST(PartialFile, RecognisesOnlyTheNamesItGivesItsTemporaries)
{
    test::TempDir temp;
    auto made = PartialFile::create(temp / "licao 7.pdf");
    ASSERT_TRUE(made.ok()) << made.error();
    EXPECT_TRUE(is_partial_file_name(made->temp_path().filename().string())) << made->temp_path();

    struct Case {
        const char* name;
        bool partial;
    };
    // The accepted form is a dot, the target's name, two numbers and ".part". In "..1.2.part" the
    // name between the dots is empty.
    const Case cases[] = {
        {".capa.jpg.123.4.part", true},
        {".a.1.2.part", true},
        {"capa.jpg.123.4.part", false}, // not hidden
        {".capa.jpg.123.4.part.jpg", false},
        {".capa.jpg.123.x.part", false},
        {".capa.jpg.x.4.part", false},
        {".capa.jpg.4.part", false},
        {".123.4.part", false}, // no target name
        {".part", false},
        {"..1.2.part", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_partial_file_name(c.name), c.partial) << c.name;
}

TEST(PartialFile, CommitReplacesTheTargetAndAnAbandonedFileLeavesNoTrace)
{
    test::TempDir temp;
    const fs::path target = temp / "lesson.pdf";
    test::write_file(target, "old");
    {
        auto abandoned = PartialFile::create(target);
        ASSERT_TRUE(abandoned.ok()) << abandoned.error();
        ASSERT_TRUE(test::succeeded(abandoned->write("half", 4)));
    }
    // Leaving the block destroyed the uncommitted file, and the target was not touched.
    EXPECT_EQ(test::read_file(target), "old");

    auto file = PartialFile::create(target);
    ASSERT_TRUE(file.ok()) << file.error();
    // Room reserved beyond what is written must not become part of the file.
    ASSERT_TRUE(test::succeeded(file->reserve(1024 * 1024)));
    ASSERT_TRUE(test::succeeded(file->write("%PDF new", 8)));
    ASSERT_TRUE(test::succeeded(file->commit()));
    EXPECT_EQ(test::read_file(target), "%PDF new");
    // The target is the only entry allowed, which covers both the abandoned temporary and the
    // committed one.
    EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 1)
        << "a temporary file was left beside the target";
}

TEST(PartialFile, ACommitWritesTheBytesToTheDiskBeforeTheNameAndTheFolderAfterIt)
{
    test::TempDir temp;
    const fs::path root = fs::canonical(temp.path());
    using Calls = std::vector<std::pair<std::string, fs::path>>;
    // Keeps only the operation and its first path, so calls can be compared as a list; a rename's
    // destination is checked separately.
    auto made = [](const test::DurableRecorder& recorder) {
        Calls out;
        for (const auto& call : recorder.calls())
            out.emplace_back(call.what, call.path);
        return out;
    };
    {
        // Into a folder that exists: the file, its name, the folder.
        test::DurableRecorder recorder;
        auto file = PartialFile::create(root / "window.json");
        ASSERT_TRUE(file.ok()) << file.error();
        const fs::path part = file->temp_path();
        ASSERT_TRUE(test::succeeded(file->write("{}", 2)));
        ASSERT_TRUE(test::succeeded(file->commit()));
        // Renaming before the bytes are on disk could leave the final name on incomplete content
        // after a power cut. The rename itself lasts only once the folder is synced.
        EXPECT_EQ(made(recorder), (Calls{{"fsync", part}, {"rename", part}, {"fsync", root}}));
        EXPECT_EQ(recorder.calls()[1].to, root / "window.json");
    }
    {
        // Into folders made for it: each new folder is written into its parent first.
        test::DurableRecorder recorder;
        ASSERT_TRUE(test::succeeded(replace_file(root / "PDF lesson" / "livro3" / "licao1.pdf", "%PDF")));
        const Calls calls = made(recorder);
        ASSERT_EQ(calls.size(), 5u);
        EXPECT_EQ(calls[0], (std::pair<std::string, fs::path>{"fsync", root}));
        EXPECT_EQ(calls[1], (std::pair<std::string, fs::path>{"fsync", root / "PDF lesson"}));
        // replace_file picks the temporary name itself, so only the kind of call can be checked
        // here.
        EXPECT_EQ(calls[2].first, "fsync");
        EXPECT_EQ(calls[3].first, "rename");
        EXPECT_EQ(calls[4], (std::pair<std::string, fs::path>{"fsync", root / "PDF lesson" / "livro3"}));
        EXPECT_EQ(test::read_file(root / "PDF lesson" / "livro3" / "licao1.pdf"), "%PDF");
    }
}

TEST(PartialFile, ACommitThatCannotReachTheDiskSaysSoAndNeverLeavesAPart)
{
    test::TempDir temp;
    const fs::path root = fs::canonical(temp.path());
    const fs::path target = root / "notifications.json";
    enum class Failing { FileSync, Rename, FolderSync };
    for (const Failing failing : {Failing::FileSync, Failing::Rename, Failing::FolderSync}) {
        SCOPED_TRACE(static_cast<int>(failing));
        test::write_file(target, "old");
        test::DurableRecorder recorder;
        // Declared outside the block so that the checks below run after the file's destructor,
        // when the temporary must be gone.
        Status committed;
        {
            auto file = PartialFile::create(target);
            ASSERT_TRUE(file.ok()) << file.error();
            const fs::path part = file->temp_path();
            // Set up after create, because the path to fail on is known only then.
            if (failing == Failing::FileSync)
                recorder.fail("fsync", part, EIO);
            else if (failing == Failing::Rename)
                recorder.fail("rename", part, EXDEV);
            else
                recorder.fail("fsync", root, EIO);
            ASSERT_TRUE(test::succeeded(file->write("new", 3)));
            committed = file->commit();
            ASSERT_FALSE(committed.ok());
            EXPECT_THAT(committed.error(), testing::HasSubstr(failing == Failing::FolderSync ? root.string()
                                                                                              : part.string()));
        }
        // The folder is synced after the rename, so this failure comes too late to keep the old
        // content: commit reports an error although the target is already "new".
        if (failing == Failing::FolderSync) {
            EXPECT_THAT(committed.error(), testing::HasSubstr("may not survive a power cut"));
            EXPECT_EQ(test::read_file(target), "new") << "the rename was done";
        } else {
            EXPECT_EQ(test::read_file(target), "old");
        }
        EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1)
            << "a temporary file was left beside the target";
    }
}

namespace {

// Another process that sweeps `folder` over and over until it is killed.
class SweeperProcess {
public:
    explicit SweeperProcess(const fs::path& folder)
    {
        m_pid = ::fork();
        if (m_pid == 0) {
            // The child never leaves this loop, so it cannot return into the test runner and go on
            // with the tests there.
            while (true)
                (void)remove_stale_partials(folder);
        }
    }
    // The sweeper is declared after the temporary directory in its test, so it is stopped and
    // reaped before that directory is removed.
    ~SweeperProcess()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    SweeperProcess(const SweeperProcess&) = delete;
    SweeperProcess& operator=(const SweeperProcess&) = delete;

private:
    pid_t m_pid = -1;
};

} // namespace

TEST(PartialFile, ASweepRunningAllTheTimeNeverTakesAFileFromItsWriter)
{
    test::TempDir temp;
    const fs::path folder = temp / "covers";
    fs::create_directories(folder);
    SweeperProcess sweeper(folder);
    int failures = 0;
    // Ten names are shared by 500 writes, so after the first ten rounds each commit replaces an
    // existing file. A sweep may fall between any two steps of create, write and commit.
    for (int i = 0; i < 500; ++i) {
        const fs::path target = folder / ("capa" + std::to_string(i % 10) + ".jpg");
        const std::string bytes = "cover " + std::to_string(i);
        auto file = PartialFile::create(target);
        // Carries a failed create into the same Status as write and commit, so one check below
        // reports all three.
        Status done = file ? file->write(bytes.data(), bytes.size()) : Status(file.take_error());
        if (done)
            done = file->commit();
        if (!done) {
            ++failures;
            ADD_FAILURE() << "write " << i << ": " << done.error();
        } else if (test::read_file(target) != bytes) {
            ++failures;
            ADD_FAILURE() << "write " << i << " was not the file afterwards";
        }
        // Stops at the fourth failure, so that a broken build does not report hundreds.
        if (failures > 3)
            break;
    }
}
