// Named mutexes and shared memory, within one process and across processes.
// The cross-process cases run this test program a second time (a real exec)
// in a child mode selected by the environment.
#include "Xp/Xp.h"
#include "Xp/XpNamedMutexLinux.h"
#include "Xp/XpSharedMemLinux.h"

#include "TestChild.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Tests named mutexes and shared memory through the IXp interfaces and looks at the System V
// semaphore sets, segments and key files behind them with direct system calls. For the
// cross-process cases the fixture creates one mutex and one block, then passes their keys and the
// write end of a pipe to a child through the environment. The child opens both by key and sends
// one byte when it is ready. Tests that give objects to another user need the rights of root. Sets
// and segments outlive processes, so tests remove those that no object removes on Close.
extern char** environ;

namespace {

// Its presence in the environment is what turns XpSharedObjectsChild.Run from a skipped test into
// the child.
const char* const kModeVar = "NURVO_XP_CHILD_MODE";
const char* const kMutexKeyVar = "NURVO_XP_CHILD_MUTEX_KEY";
const char* const kShmKeyVar = "NURVO_XP_CHILD_SHM_KEY";
const char* const kReadyFdVar = "NURVO_XP_CHILD_READY_FD";
// Done once by the parent and once by the child, so the counter must end at 20000.
const int kIncrements = 10000;

// The block both processes count in.
struct SharedBlock
{
    // volatile makes the compiler carry out every read and write in memory. It gives no exclusion;
    // that comes from the named mutex.
    volatile int counter;
    volatile int spare;
};

// A name no other test run uses, even one running at the same time.
std::string UniqueName(const char* what)
{
    static std::random_device device;
    // The process id separates runs going on at the same time, and the random number separates
    // names made within one run.
    return std::string("nurvo-test-") + what + "-" + std::to_string(getpid()) + "-"
           + std::to_string(device());
}

// A temporary file holding text; the caller removes it. Empty on failure.
std::string TempFileWith(const char* text)
{
    // mkstemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char path[] = "/tmp/nurvo-test-target-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return std::string();
    const ssize_t length = static_cast<ssize_t>(std::strlen(text));
    // A short write counts as failure too, since callers later compare the file's size with the
    // full text.
    const bool written = write(fd, text, static_cast<size_t>(length)) == length;
    close(fd);
    return written ? std::string(path) : std::string();
}

// Removes key files left by named mutexes (they stay by design).
struct KeyFileCleanup
{
    std::vector<std::string> m_Paths;
    // Returns the name so the call can stand inside CreateNew. The path is recorded before the
    // file exists, so it is removed even when a later assertion ends the test.
    std::string Add(const std::string& name)
    {
        m_Paths.push_back(std::string(XpNamedMutexLinux::m_pPrefix) + name);
        return name;
    }
    ~KeyFileCleanup()
    {
        // The result of unlink is ignored, so the list may hold paths that were never created.
        for (const std::string& path : m_Paths)
            unlink(path.c_str());
    }
};

// Another user than the tests' (root).
constexpr uid_t kOtherUser = 65534;

// The argument union of semctl, which the caller defines.
union SemCtlArg
{
    int val;
    semid_ds* buf;
    unsigned short* array;
};

// Gives a semaphore set or a segment to another user (its creator stays).
bool GiveSetAway(int semId)
{
    semid_ds info;
    SemCtlArg arg;
    arg.buf = &info;
    // IPC_SET takes owner, group and mode together from the record, so the current values are read
    // first and the uid alone is changed.
    if (semctl(semId, 0, IPC_STAT, arg) != 0)
        return false;
    // The creator's uid cannot be changed by IPC_SET. The test process therefore keeps the right
    // to remove the set afterwards.
    info.sem_perm.uid = kOtherUser;
    return semctl(semId, 0, IPC_SET, arg) == 0;
}

bool GiveSegmentAway(int shmId)
{
    shmid_ds info;
    // The same read, change and write back as for a semaphore set, but shmctl takes the record's
    // address directly instead of a union.
    if (shmctl(shmId, IPC_STAT, &info) != 0)
        return false;
    info.shm_perm.uid = kOtherUser;
    return shmctl(shmId, IPC_SET, &info) == 0;
}

// As another user: makes a semaphore set open to all under the key in
// NURVO_XP_FOREIGN_KEY and hands its ownership to root, as its creator may.
NURVO_TEST_CHILD_ROLE(XpForeignSemaphoreSet)
{
    const key_t key = static_cast<key_t>(std::atol(std::getenv("NURVO_XP_FOREIGN_KEY")));
    // The user must change before semget, because the kernel records the creator when the set is
    // made.
    if (!TestChildBecomeUser(kOtherUser, kOtherUser))
        return 1;
    // IPC_EXCL makes an existing set under this key a failure, so a set returned here was surely
    // made by this user.
    const int semId = semget(key, 1, IPC_CREAT | IPC_EXCL | 0666);
    semid_ds info;
    SemCtlArg arg;
    arg.buf = &info;
    if (semId < 0 || semctl(semId, 0, IPC_STAT, arg) != 0)
        return 1;
    // Ownership passes to root while the creator stays kOtherUser. That mismatch is what the
    // parent's OpenExisting has to notice.
    info.sem_perm.uid = 0;
    // The parent compares this text with "made", so the wording is part of the test.
    TestChildReport(semctl(semId, 0, IPC_SET, arg) == 0 ? "made" : "not handed over");
    return 0;
}

void IncrementUnderLock(IXpNamedMutex& mutex, SharedBlock* block)
{
    for (int i = 0; i < kIncrements; ++i)
    {
        ASSERT_EQ(NURVO_OK, mutex.Lock(60000));
        // Read, give the other process room to run, write back.
        const int value = block->counter;
        // Yields at i = 0, 64, 128 and so on up to 9984, 157 times in all. Yielding between read
        // and write makes a broken lock show: if both processes read 5, both write 6 and one count
        // is lost.
        if ((i & 63) == 0)
            sched_yield();
        block->counter = value + 1;
        ASSERT_EQ(NURVO_OK, mutex.Unlock());
    }
}

// Starts this program again in a child mode; returns the child's pid.
pid_t SpawnChild(const char* mode, const char* mutexKey, const char* shmKey, int readyFd)
{
    // The strings are all collected before their addresses are taken. A later push_back could move
    // them and leave envp with dangling pointers.
    std::vector<std::string> vars;
    for (char** e = environ; *e != nullptr; ++e)
        vars.emplace_back(*e);
    vars.push_back(std::string(kModeVar) + "=" + mode);
    vars.push_back(std::string(kMutexKeyVar) + "=" + mutexKey);
    vars.push_back(std::string(kShmKeyVar) + "=" + shmKey);
    vars.push_back(std::string(kReadyFdVar) + "=" + std::to_string(readyFd));
    std::vector<char*> envp;
    for (std::string& v : vars)
        envp.push_back(&v[0]);
    // The environment array has no length, so a null pointer must end it.
    envp.push_back(nullptr);

    // Limits the child to the one test that plays its part; without the filter it would run the
    // whole program again.
    std::string filter = "--gtest_filter=XpSharedObjectsChild.Run";
    char exe[] = "/proc/self/exe";
    char* argv[] = {exe, &filter[0], nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Discards the child's standard output, so its test report does not mix with the parent's.
    // Standard error is left as it is.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // Descriptors made by pipe() stay open across the exec, so the number passed in kReadyFdVar is
    // valid in the child. posix_spawn returns its error code directly, and a failure becomes -1
    // here.
    const int rc = posix_spawn(&pid, exe, &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

int WaitExit(pid_t pid)
{
    int status = 0;
    // Repeats the wait when a signal interrupts it. The raw status is returned, so callers take it
    // apart with WIFEXITED, WEXITSTATUS or WIFSIGNALED.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
    {
    }
    return status;
}

// The child side. Without the mode variable it is an ordinary, skipped test.
TEST(XpSharedObjectsChild, Run)
{
    const char* mode = std::getenv(kModeVar);
    if (mode == nullptr)
        GTEST_SKIP() << "runs only as the child of the cross-process tests";
    std::unique_ptr<IXpNamedMutex> mutex(TheXpInstance.NewNamedMutex());
    std::unique_ptr<IXpSharedMem> shm(TheXpInstance.NewShMem());
    // Opened by key, so the parent's objects remain the creators and the child's exit does not
    // remove the mutex or the segment.
    ASSERT_EQ(NURVO_OK, mutex->OpenExisting(std::getenv(kMutexKeyVar)));
    void* memory = nullptr;
    ASSERT_EQ(NURVO_OK,
              shm->OpenExisting(std::getenv(kShmKeyVar), sizeof(SharedBlock), memory, false));
    SharedBlock* block = static_cast<SharedBlock*>(memory);
    const int readyFd = std::atoi(std::getenv(kReadyFdVar));

    if (std::strcmp(mode, "count") == 0)
    {
        // Sent before counting starts, so the parent begins its own loop while this one is running
        // and the two compete for the lock.
        ASSERT_EQ(1, write(readyFd, "r", 1));
        IncrementUnderLock(*mutex, block);
    }
    else if (std::strcmp(mode, "hold") == 0)
    {
        ASSERT_EQ(NURVO_OK, mutex->Lock(60000));
        block->spare = 1;
        // Sent after the lock is taken and spare is set, so a parent that has read the byte can
        // rely on both.
        ASSERT_EQ(1, write(readyFd, "r", 1));
        // Held until the parent kills this process.
        for (;;)
            pause();
    }
}

class XpSharedObjectsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_pMutex.reset(TheXpInstance.NewNamedMutex());
        m_pShm.reset(TheXpInstance.NewShMem());
        // Add records the key file before CreateNew makes it, so it is cleaned up even if a later
        // step of SetUp fails.
        ASSERT_EQ(NURVO_OK, m_pMutex->CreateNew(m_Cleanup.Add(UniqueName("mx")).c_str()));
        void* memory = nullptr;
        ASSERT_EQ(NURVO_OK,
                  m_pShm->CreateNew(UniqueName("shm").c_str(), sizeof(SharedBlock), memory));
        m_pBlock = static_cast<SharedBlock*>(memory);
        ASSERT_EQ(NURVO_OK, m_pMutex->GetKey(m_MutexKey, sizeof(m_MutexKey)));
        ASSERT_EQ(NURVO_OK, m_pShm->GetKey(m_ShmKey, sizeof(m_ShmKey)));
        ASSERT_EQ(0, pipe(m_Ready));
    }

    // waitpid with WNOHANG gives 0 only for a child still running. One the test has already waited
    // for gives -1, so no signal goes to a process id that may have been reused. The check for
    // m_Child > 0 matters because a failed spawn leaves -1, and kill(-1, SIGKILL) would hit every
    // process this one may signal.
    void TearDown() override
    {
        // A child that a failed step left behind must not outlive the test.
        if (m_Child > 0 && waitpid(m_Child, nullptr, WNOHANG) == 0)
        {
            kill(m_Child, SIGKILL);
            WaitExit(m_Child);
        }
        close(m_Ready[0]);
        close(m_Ready[1]);
    }

    pid_t Spawn(const char* mode)
    {
        // Stored in the fixture at once, so TearDown can end the child whichever later step fails.
        m_Child = SpawnChild(mode, m_MutexKey, m_ShmKey, m_Ready[1]);
        EXPECT_GT(m_Child, 0);
        return m_Child;
    }

    // Waits for the child's ready byte; false when the child never sent it.
    bool WaitReady()
    {
        // The parent holds the write end open too, so a child that dies early causes no end of
        // file. The 60000 ms limit is then what ends the wait.
        pollfd pfd{m_Ready[0], POLLIN, 0};
        char byte;
        return poll(&pfd, 1, 60000) == 1 && read(m_Ready[0], &byte, 1) == 1;
    }

    // Declared before the mutex and therefore destroyed after it, so the key file is unlinked once
    // the mutex object is gone.
    KeyFileCleanup m_Cleanup;
    std::unique_ptr<IXpNamedMutex> m_pMutex;
    std::unique_ptr<IXpSharedMem> m_pShm;
    SharedBlock* m_pBlock = nullptr;
    // Keys travel as decimal text; 32 characters are ample for a 32-bit key with its terminator.
    char m_MutexKey[32] = {};
    char m_ShmKey[32] = {};
    int m_Ready[2] = {-1, -1};
    pid_t m_Child = -1;
};

TEST_F(XpSharedObjectsTest, TwoProcessesCountExactlyUnderTheNamedMutex)
{
    // Reset before the child starts, since a later write could wipe out counts the child has
    // already made.
    m_pBlock->counter = 0;
    const pid_t child = Spawn("count");
    ASSERT_GT(child, 0);
    ASSERT_TRUE(WaitReady());
    IncrementUnderLock(*m_pMutex, m_pBlock);
    const int status = WaitExit(child);
    // The exit code has a meaning only after a normal exit, so this is asserted first. A code of 0
    // then tells that the child's own assertions passed.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
    EXPECT_EQ(2 * kIncrements, m_pBlock->counter);
}

TEST_F(XpSharedObjectsTest, TheLockOfAKilledHolderIsGivenBack)
{
    m_pBlock->spare = 0;
    const pid_t child = Spawn("hold");
    ASSERT_GT(child, 0);
    ASSERT_TRUE(WaitReady());
    EXPECT_EQ(1, m_pBlock->spare);
    // The time-out proves that the child really holds the lock, so the success after the kill is
    // not an accident.
    EXPECT_EQ(NURVO_E_TIMEOUT, m_pMutex->Lock(50));
    ASSERT_EQ(0, kill(child, SIGKILL));
    // Waiting for the child's end comes before the next Lock, so the request is made when the
    // holder is gone. It must succeed although nobody called Unlock.
    const int status = WaitExit(child);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(NURVO_OK, m_pMutex->Lock(60000));
    EXPECT_EQ(NURVO_OK, m_pMutex->Unlock());
}

//-----------------------------------------------------------------------------
// Named mutex in one process

TEST(XpNamedMutexLinuxTest, UseBeforeCreateAndSecondCreate)
{
    KeyFileCleanup cleanup;
    std::unique_ptr<IXpNamedMutex> mutex(TheXpInstance.NewNamedMutex());
    char key[32];
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, mutex->GetKey(key, sizeof(key)));
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, mutex->Lock(0));
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, mutex->Unlock());
    const std::string name = cleanup.Add(UniqueName("mx"));
    ASSERT_EQ(NURVO_OK, mutex->CreateNew(name.c_str()));
    // A mutex object serves one set at a time: the three ways to create or open are refused alike
    // once it has one, whatever name or key they are given.
    EXPECT_EQ(NURVO_E_IN_USE, mutex->CreateNew(name.c_str()));
    EXPECT_EQ(NURVO_E_IN_USE, mutex->CreateOrOpen(name.c_str()));
    EXPECT_EQ(NURVO_E_IN_USE, mutex->OpenExisting("12345"));
}

TEST(XpNamedMutexLinuxTest, NamesAndKeysThatAreRefused)
{
    std::unique_ptr<IXpNamedMutex> mutex(TheXpInstance.NewNamedMutex());
    // "/dev/shm/sem." is 13 characters: 86 more make 99, one more is too long.
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, mutex->CreateNew(std::string(87, 'n').c_str()));
    // The name is appended to a path prefix, so one with slashes and dots could lead out of that
    // directory.
    EXPECT_EQ(NURVO_E_INVALID_ARG, mutex->CreateNew("../escape"));
    EXPECT_EQ(NURVO_E_INVALID_ARG, mutex->CreateOrOpen(""));
    struct Case { const char* key; NURVO_RESULT expected; };
    // 99999999999 does not fit a 32-bit key and is an invalid argument. 2147483647 is the largest
    // that fits, so it is looked up and fails only because no such set exists.
    const Case cases[] = {
        {"abc", NURVO_E_INVALID_ARG},
        {"12x", NURVO_E_INVALID_ARG},
        {"", NURVO_E_INVALID_ARG},
        {"99999999999", NURVO_E_INVALID_ARG},
        {"0", NURVO_E_INVALID_ARG},     // the private key would make a new set
        {"2147483647", NURVO_E_NOT_FOUND},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, mutex->OpenExisting(c.key)) << c.key;
    EXPECT_EQ(NURVO_E_INVALID_ARG, mutex->OpenExisting(nullptr));
}

TEST(XpNamedMutexLinuxTest, TwoCreatorsOfOneNameGetTwoKeys)
{
    KeyFileCleanup cleanup;
    const std::string name = cleanup.Add(UniqueName("mx"));
    std::unique_ptr<IXpNamedMutex> first(TheXpInstance.NewNamedMutex());
    std::unique_ptr<IXpNamedMutex> second(TheXpInstance.NewNamedMutex());
    ASSERT_EQ(NURVO_OK, first->CreateNew(name.c_str()));
    // The name, and so the key file, is the same, yet CreateNew must give a new set instead of
    // sharing the first one.
    ASSERT_EQ(NURVO_OK, second->CreateNew(name.c_str()));
    char key1[32], key2[32];
    ASSERT_EQ(NURVO_OK, first->GetKey(key1, sizeof(key1)));
    ASSERT_EQ(NURVO_OK, second->GetKey(key2, sizeof(key2)));
    EXPECT_STRNE(key1, key2);
    // Independent locks.
    ASSERT_EQ(NURVO_OK, first->Lock(0));
    // Succeeds while first is held; with a shared set this would time out.
    EXPECT_EQ(NURVO_OK, second->Lock(0));
    EXPECT_EQ(NURVO_OK, first->Unlock());
    EXPECT_EQ(NURVO_OK, second->Unlock());
    // Two bytes hold one digit and the terminator, which is too little for this key.
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, first->GetKey(key1, 2));
}

TEST(XpNamedMutexLinuxTest, OpenedByKeyItExcludesAndTheCreatorRemovesIt)
{
    KeyFileCleanup cleanup;
    std::unique_ptr<IXpNamedMutex> creator(TheXpInstance.NewNamedMutex());
    ASSERT_EQ(NURVO_OK, creator->CreateNew(cleanup.Add(UniqueName("mx")).c_str()));
    char key[32];
    ASSERT_EQ(NURVO_OK, creator->GetKey(key, sizeof(key)));
    std::unique_ptr<IXpNamedMutex> user(TheXpInstance.NewNamedMutex());
    ASSERT_EQ(NURVO_OK, user->OpenExisting(key));

    ASSERT_EQ(NURVO_OK, creator->Lock(0));
    // Both objects stand for the same set, so a lock taken through one shuts out the other even
    // within one thread.
    EXPECT_EQ(NURVO_E_TIMEOUT, user->Lock(0));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(NURVO_E_TIMEOUT, user->Lock(30));
    // The steady clock is not moved by changes of the system time. Only the lower bound is tested,
    // because a busy machine may return later than 30 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
    ASSERT_EQ(NURVO_OK, creator->Unlock());
    EXPECT_EQ(NURVO_OK, user->Lock(0));
    EXPECT_EQ(NURVO_OK, user->Unlock());

    // The user's Close leaves the lock; the creator's removes it.
    EXPECT_EQ(NURVO_OK, user->Close());
    EXPECT_EQ(NURVO_OK, creator->Close());
    std::unique_ptr<IXpNamedMutex> late(TheXpInstance.NewNamedMutex());
    // The key read earlier is still well formed, but its set went with the creator's Close.
    EXPECT_EQ(NURVO_E_NOT_FOUND, late->OpenExisting(key));
}

TEST(XpNamedMutexLinuxTest, CreateOrOpenSharesTheSetWithoutFreeingAHeldLock)
{
    KeyFileCleanup cleanup;
    const std::string name = cleanup.Add(UniqueName("mx"));
    std::unique_ptr<IXpNamedMutex> first(TheXpInstance.NewNamedMutex());
    ASSERT_EQ(NURVO_OK, first->CreateOrOpen(name.c_str()));
    ASSERT_EQ(NURVO_OK, first->Lock(0));

    std::unique_ptr<IXpNamedMutex> second(TheXpInstance.NewNamedMutex());
    ASSERT_EQ(NURVO_OK, second->CreateOrOpen(name.c_str()));
    char key1[32], key2[32];
    ASSERT_EQ(NURVO_OK, first->GetKey(key1, sizeof(key1)));
    ASSERT_EQ(NURVO_OK, second->GetKey(key2, sizeof(key2)));
    EXPECT_STREQ(key1, key2);
    EXPECT_EQ(NURVO_E_TIMEOUT, second->Lock(0));   // still held by first
    ASSERT_EQ(NURVO_OK, first->Unlock());
    EXPECT_EQ(NURVO_OK, second->Lock(0));
    EXPECT_EQ(NURVO_OK, second->Unlock());

    // Neither object created it exclusively: nobody removes it on Close.
    first->Close();
    second->Close();
    key_t key = static_cast<key_t>(std::atol(key1));
    // With flags of 0 semget looks up the set and does not create one, so a negative result would
    // mean that it was already gone.
    const int semId = semget(key, 1, 0);
    ASSERT_GE(semId, 0);
    // Semaphore sets outlive the process, so without this step each run would leave one behind.
    semctl(semId, 0, IPC_RMID);
}

TEST(XpNamedMutexLinuxTest, KeyFileIsOwnerOnlyAndAForeignFileIsNeitherFollowedNorEmptied)
{
    KeyFileCleanup cleanup;
    const std::string name = cleanup.Add(UniqueName("mx"));
    const std::string path = std::string(XpNamedMutexLinux::m_pPrefix) + name;
    {
        // The inner scope destroys the mutex, so the check after it sees what remains once the
        // creator is gone.
        std::unique_ptr<IXpNamedMutex> mutex(TheXpInstance.NewNamedMutex());
        ASSERT_EQ(NURVO_OK, mutex->CreateNew(name.c_str()));
        struct stat st;
        // lstat describes the entry itself; stat would follow a symbolic link and could report a
        // regular file behind it.
        ASSERT_EQ(0, lstat(path.c_str(), &st));
        EXPECT_TRUE(S_ISREG(st.st_mode));
        // The mask 07777 takes in the set-id and sticky bits as well, so those must be clear too.
        EXPECT_EQ(0600u, st.st_mode & 07777);
    }
    struct stat st;
    EXPECT_EQ(0, lstat(path.c_str(), &st));     // the key file stays

    // An existing file with content keeps it.
    const std::string filled = cleanup.Add(UniqueName("mx"));
    const std::string filledPath = std::string(XpNamedMutexLinux::m_pPrefix) + filled;
    {
        const int fd = open(filledPath.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(4, write(fd, "data", 4));
        close(fd);
        std::unique_ptr<IXpNamedMutex> mutex(TheXpInstance.NewNamedMutex());
        EXPECT_EQ(NURVO_OK, mutex->CreateNew(filled.c_str()));
        ASSERT_EQ(0, stat(filledPath.c_str(), &st));
        // Still 4 bytes: CreateNew accepted the existing file without truncating it or writing to
        // it.
        EXPECT_EQ(4, st.st_size);
    }

    // A symbolic link in the key file's place is refused; its target is intact.
    const std::string target = TempFileWith("keep");
    ASSERT_FALSE(target.empty());
    const std::string linked = cleanup.Add(UniqueName("mx"));
    const std::string linkPath = std::string(XpNamedMutexLinux::m_pPrefix) + linked;
    ASSERT_EQ(0, symlink(target.c_str(), linkPath.c_str()));
    std::unique_ptr<IXpNamedMutex> mutex(TheXpInstance.NewNamedMutex());
    // Both ways of creating must refuse the link. The size check below shows that "keep" was not
    // cut or overwritten through it.
    EXPECT_EQ(NURVO_E_NO_PERMISSION, mutex->CreateNew(linked.c_str()));
    EXPECT_EQ(NURVO_E_NO_PERMISSION, mutex->CreateOrOpen(linked.c_str()));
    ASSERT_EQ(0, stat(target.c_str(), &st));
    EXPECT_EQ(4, st.st_size);
    unlink(target.c_str());
}

TEST(XpNamedMutexLinuxTest, SetsAreOwnerOnly)
{
    KeyFileCleanup cleanup;
    std::unique_ptr<IXpNamedMutex> mutex(TheXpInstance.NewNamedMutex());
    ASSERT_EQ(NURVO_OK, mutex->CreateNew(cleanup.Add(UniqueName("mx")).c_str()));
    char key[32];
    ASSERT_EQ(NURVO_OK, mutex->GetKey(key, sizeof(key)));
    // Finds the set by its key, outside the mutex object, so the mode is read from the kernel.
    const int semId = semget(static_cast<key_t>(std::atol(key)), 1, 0);
    ASSERT_GE(semId, 0);
    semid_ds info;
    union { int val; semid_ds* buf; unsigned short* array; } arg;
    arg.buf = &info;
    ASSERT_EQ(0, semctl(semId, 0, IPC_STAT, arg));
    EXPECT_EQ(0600, info.sem_perm.mode & 0777);
}

TEST(XpNamedMutexLinuxTest, KeyFilesAndSetsOfAnotherUserAreRefused)
{
    KeyFileCleanup cleanup;
    // A key file another user made.
    const std::string foreignFile = cleanup.Add(UniqueName("mx"));
    const std::string path = std::string(XpNamedMutexLinux::m_pPrefix) + foreignFile;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    // Created by the test and then given away through the open descriptor, which needs the rights
    // of root.
    ASSERT_EQ(0, fchown(fd, kOtherUser, kOtherUser));
    close(fd);
    std::unique_ptr<IXpNamedMutex> mutex(TheXpInstance.NewNamedMutex());
    EXPECT_EQ(NURVO_E_NO_PERMISSION, mutex->CreateNew(foreignFile.c_str()));
    EXPECT_EQ(NURVO_E_NO_PERMISSION, mutex->CreateOrOpen(foreignFile.c_str()));

    // A set that now belongs to another user: not opened by key, and passed
    // over by CreateOrOpen, which takes the next key.
    const std::string name = cleanup.Add(UniqueName("mx"));
    std::unique_ptr<IXpNamedMutex> first(TheXpInstance.NewNamedMutex());
    ASSERT_EQ(NURVO_OK, first->CreateOrOpen(name.c_str()));
    char key[32];
    ASSERT_EQ(NURVO_OK, first->GetKey(key, sizeof(key)));
    const int semId = semget(static_cast<key_t>(std::atol(key)), 1, 0);
    ASSERT_GE(semId, 0);
    // The set changes owner while first still has it open, so the name now leads to a set that
    // belongs to kOtherUser.
    ASSERT_TRUE(GiveSetAway(semId));
    std::unique_ptr<IXpNamedMutex> byKey(TheXpInstance.NewNamedMutex());
    EXPECT_EQ(NURVO_E_NO_PERMISSION, byKey->OpenExisting(key));
    std::unique_ptr<IXpNamedMutex> second(TheXpInstance.NewNamedMutex());
    ASSERT_EQ(NURVO_OK, second->CreateOrOpen(name.c_str()));
    char secondKey[32];
    ASSERT_EQ(NURVO_OK, second->GetKey(secondKey, sizeof(secondKey)));
    EXPECT_STRNE(key, secondKey);
    semctl(semId, 0, IPC_RMID);
    // second used CreateOrOpen and does not remove its set on Close, so this one has to be removed
    // by hand like the first.
    const int secondId = semget(static_cast<key_t>(std::atol(secondKey)), 1, 0);
    ASSERT_GE(secondId, 0);
    semctl(secondId, 0, IPC_RMID);

    // A set another user made and handed to us: its maker keeps control.
    std::random_device random;
    // The fixed high byte and 24 random bits give a key from 1308622592 to 1325399807: positive,
    // within 32 bits and never the private key 0.
    const std::string foreignKey = std::to_string(0x4E000000 | (random() & 0xFFFFFF));
    // Must be set before the child starts, which reads the key from its environment. It is unset
    // afterwards so that later children do not inherit it.
    setenv("NURVO_XP_FOREIGN_KEY", foreignKey.c_str(), 1);
    const std::string report = TestChild::ReportOf("XpForeignSemaphoreSet");
    unsetenv("NURVO_XP_FOREIGN_KEY");
    ASSERT_EQ("made", report);
    const int foreignId = semget(static_cast<key_t>(std::atol(foreignKey.c_str())), 1, 0);
    std::unique_ptr<IXpNamedMutex> handed(TheXpInstance.NewNamedMutex());
    // The owner is now root, but the creator is still kOtherUser, who may change or remove the set
    // at will. Checking the owner alone would let it through.
    EXPECT_EQ(NURVO_E_NO_PERMISSION, handed->OpenExisting(foreignKey.c_str()));
    semctl(foreignId, 0, IPC_RMID);
}

//-----------------------------------------------------------------------------
// Shared memory in one process

TEST(XpSharedMemLinuxTest, UseBeforeCreateAndSecondCreate)
{
    std::unique_ptr<IXpSharedMem> shm(TheXpInstance.NewShMem());
    char key[32];
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, shm->GetKey(key, sizeof(key)));
    // Without a segment the pointer is null, which the test also expects again after Close and
    // after refused calls.
    EXPECT_EQ(nullptr, shm->GetMemPtr());
    void* memory = nullptr;
    ASSERT_EQ(NURVO_OK, shm->CreateNew(UniqueName("shm").c_str(), 4096, memory));
    EXPECT_EQ(memory, shm->GetMemPtr());
    EXPECT_EQ(NURVO_E_IN_USE, shm->CreateNew(UniqueName("shm").c_str(), 4096, memory));
    EXPECT_EQ(NURVO_E_IN_USE, shm->OpenExisting("12345", 4096, memory, false));
}

TEST(XpSharedMemLinuxTest, KeyFileHoldsTheNoticeOwnerOnlyAndGoesWithTheCreator)
{
    const std::string name = UniqueName("shm");
    const std::string path = std::string(XpSharedMemLinux::m_pPrefix) + name;
    std::unique_ptr<IXpSharedMem> shm(TheXpInstance.NewShMem());
    void* memory = nullptr;
    ASSERT_EQ(NURVO_OK, shm->CreateNew(name.c_str(), 100, memory));

    FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(nullptr, file);
    // Larger than the 97 bytes expected, so extra text in the file would show in n. No terminator
    // is read, which is why the string below is built with a length.
    char content[200];
    const size_t n = std::fread(content, 1, sizeof(content), file);
    std::fclose(file);
    EXPECT_EQ(97u, n);
    EXPECT_EQ(std::string("This file is created by the Valmor NURVO for its unique inode number "
                          "and should not be deleted!!!"),
              std::string(content, n));
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 07777);

    char key[32];
    ASSERT_EQ(NURVO_OK, shm->GetKey(key, sizeof(key)));
    // Size 0 and flags 0 look up an existing segment whatever its size, and create nothing.
    const int shmId = shmget(static_cast<key_t>(std::atol(key)), 0, 0);
    ASSERT_GE(shmId, 0);
    shmid_ds info;
    ASSERT_EQ(0, shmctl(shmId, IPC_STAT, &info));
    EXPECT_EQ(0600, info.shm_perm.mode & 0777);

    EXPECT_EQ(NURVO_OK, shm->Close());
    EXPECT_EQ(nullptr, shm->GetMemPtr());
    // Unlike the mutex, whose key file stays, the shared memory's creator takes both the file and
    // the segment away on Close.
    EXPECT_NE(0, stat(path.c_str(), &st));
    EXPECT_LT(shmget(static_cast<key_t>(std::atol(key)), 0, 0), 0);
}

TEST(XpSharedMemLinuxTest, OpenExistingAttachesTheSameMemory)
{
    std::unique_ptr<IXpSharedMem> creator(TheXpInstance.NewShMem());
    void* memory = nullptr;
    ASSERT_EQ(NURVO_OK, creator->CreateNew(UniqueName("shm").c_str(), 20504, memory));
    char key[32];
    ASSERT_EQ(NURVO_OK, creator->GetKey(key, sizeof(key)));

    std::unique_ptr<IXpSharedMem> writer(TheXpInstance.NewShMem());
    std::unique_ptr<IXpSharedMem> reader(TheXpInstance.NewShMem());
    void* writable = nullptr;
    void* readable = nullptr;
    ASSERT_EQ(NURVO_OK, writer->OpenExisting(key, 20504, writable, false));
    ASSERT_EQ(NURVO_OK, reader->OpenExisting(key, 20504, readable, true));
    // Copies 5 bytes, so the terminator goes along. Offset 20000 lies beyond the first 4096-byte
    // page, so more than the start of the segment has to be shared.
    std::memcpy(static_cast<char*>(writable) + 20000, "list", 5);
    EXPECT_STREQ("list", static_cast<char*>(memory) + 20000);
    EXPECT_STREQ("list", static_cast<char*>(readable) + 20000);
    char otherKey[32];
    ASSERT_EQ(NURVO_OK, reader->GetKey(otherKey, sizeof(otherKey)));
    EXPECT_STREQ(key, otherKey);

    // A user's Close only detaches.
    EXPECT_EQ(NURVO_OK, writer->Close());
    // The read-only attachment still works after the writer has detached, so the segment itself
    // was not removed.
    EXPECT_STREQ("list", static_cast<char*>(readable) + 20000);
    // Larger than the segment: not found.
    std::unique_ptr<IXpSharedMem> tooLarge(TheXpInstance.NewShMem());
    // 20505 is one byte more than was asked for at creation. The comparison uses that exact size
    // and not the size rounded up to whole pages.
    EXPECT_EQ(NURVO_E_NOT_FOUND, tooLarge->OpenExisting(key, 20505, writable, false));
}

TEST(XpSharedMemLinuxTest, ASegmentOfAnotherUserIsNotOpened)
{
    std::unique_ptr<IXpSharedMem> creator(TheXpInstance.NewShMem());
    void* memory = nullptr;
    ASSERT_EQ(NURVO_OK, creator->CreateNew(UniqueName("shm").c_str(), 4096, memory));
    char key[32];
    ASSERT_EQ(NURVO_OK, creator->GetKey(key, sizeof(key)));
    const int shmId = shmget(static_cast<key_t>(std::atol(key)), 0, 0);
    ASSERT_GE(shmId, 0);
    ASSERT_TRUE(GiveSegmentAway(shmId));
    // Attaching for reading is refused just like attaching for writing, and neither attempt may
    // leave a pointer behind.
    for (const bool readOnly : {true, false})
    {
        std::unique_ptr<IXpSharedMem> user(TheXpInstance.NewShMem());
        void* attached = nullptr;
        EXPECT_EQ(NURVO_E_NO_PERMISSION, user->OpenExisting(key, 4096, attached, readOnly));
        EXPECT_EQ(nullptr, user->GetMemPtr());
    }
}

TEST(XpSharedMemLinuxTest, NamesKeysAndSizesThatAreRefused)
{
    std::unique_ptr<IXpSharedMem> shm(TheXpInstance.NewShMem());
    void* memory = nullptr;
    // "/dev/shm/" is 9 characters: 250 more make 259, one more is too long.
    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, shm->CreateNew(std::string(251, 's').c_str(), 16, memory));
    EXPECT_EQ(NURVO_E_INVALID_ARG, shm->CreateNew("../../tmp/escape", 16, memory));
    EXPECT_EQ(NURVO_E_INVALID_ARG, shm->CreateNew(UniqueName("shm").c_str(), 0, memory));
    EXPECT_EQ(NURVO_E_INVALID_ARG, shm->OpenExisting("0", 16, memory, true));
    EXPECT_EQ(NURVO_E_INVALID_ARG, shm->OpenExisting("x1", 16, memory, true));
    // A well-formed key gets past the argument checks and fails only in the lookup.
    EXPECT_EQ(NURVO_E_NOT_FOUND, shm->OpenExisting("2147483647", 16, memory, true));
    // One object went through all the refusals, and none of them left memory attached.
    EXPECT_EQ(nullptr, shm->GetMemPtr());
}

TEST(XpSharedMemLinuxTest, ASymbolicLinkInTheKeyFilesPlaceIsReplacedNotFollowed)
{
    const std::string target = TempFileWith("keep");
    ASSERT_FALSE(target.empty());
    const std::string name = UniqueName("shm");
    const std::string path = std::string(XpSharedMemLinux::m_pPrefix) + name;
    // The link stands exactly where CreateNew will put its key file.
    ASSERT_EQ(0, symlink(target.c_str(), path.c_str()));

    std::unique_ptr<IXpSharedMem> shm(TheXpInstance.NewShMem());
    void* memory = nullptr;
    // Succeeds where the named mutex refuses a link. lstat then finds a regular file under the
    // name, and the target still has its 4 bytes, so nothing was written through the link.
    ASSERT_EQ(NURVO_OK, shm->CreateNew(name.c_str(), 64, memory));
    struct stat st;
    ASSERT_EQ(0, lstat(path.c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    ASSERT_EQ(0, stat(target.c_str(), &st));
    EXPECT_EQ(4, st.st_size);
    unlink(target.c_str());
}

} // namespace
