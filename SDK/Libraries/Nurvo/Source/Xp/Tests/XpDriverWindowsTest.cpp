// Driver access of the Windows layer. Without the drivers no device of their
// interface classes is present; a named pipe stands in for a device where a
// test needs an open handle (its file-system requests are driver requests).
#include "Xp/Xp.h"
#include "Xp/XpDriverWindows.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <winioctl.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

const unsigned PipeWait = 0x00110018;           // FSCTL_PIPE_WAIT
const unsigned PipePeek = 0x0011400C;           // FSCTL_PIPE_PEEK

// The server end of a pipe that a driver object opens by path.
struct DevicePipe
{
    std::string m_Path;
    HANDLE m_Server = INVALID_HANDLE_VALUE;

    explicit DevicePipe(size_t pathLength)
    {
        const std::string prefix = "\\\\.\\pipe\\nurvo-test-dev-"
                                   + std::to_string(GetCurrentProcessId()) + "-"
                                   + std::to_string(GetTickCount()) + "-";
        m_Path = prefix + std::string(pathLength > prefix.size() ? pathLength - prefix.size() : 0,
                                      'p');
        m_Server = CreateNamedPipeA(m_Path.c_str(), PIPE_ACCESS_DUPLEX,
                                    PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1,
                                    4096, 4096, 0, nullptr);
    }
    ~DevicePipe()
    {
        if (m_Server != INVALID_HANDLE_VALUE)
            CloseHandle(m_Server);
    }
    DevicePipe(const DevicePipe&) = delete;
    DevicePipe& operator=(const DevicePipe&) = delete;
};

TEST(XpDriverWindowsTest, NoDevicesOfTheDriverFamiliesWithoutTheDrivers)
{
    for (const _XpDriverIf* family : {&_XpDriverIf::Orb, &_XpDriverIf::OrbPlus, &_XpDriverIf::Yul,
                                      &_XpDriverIf::KyPcie})
    {
        std::unique_ptr<IXpDriver> driver(TheXpInstance.NewDriver(family));
        for (unsigned index : {0u, 49u})
        {
            std::string path = "unchanged";
            EXPECT_EQ(NURVO_E_NOT_FOUND, driver->Open(index, true, true, nullptr, &path));
            EXPECT_EQ("unchanged", path);
        }
        std::string opened;
        EXPECT_EQ(NURVO_OK, driver->GetDevicePath(opened));
        EXPECT_EQ("", opened);
        void* address = nullptr;
        EXPECT_EQ(NURVO_E_NOT_SUPPORTED, driver->MapMemory(4096, &address, 0));
        EXPECT_EQ(NURVO_E_NOT_SUPPORTED, driver->UnMapMemory(4096, address));
    }
    // Each family its own interface class.
    const GUID a = XpDriverWindows::InterfaceClassOf(&_XpDriverIf::Orb);
    const GUID b = XpDriverWindows::InterfaceClassOf(&_XpDriverIf::KyPcie);
    EXPECT_NE(0, std::memcmp(&a, &b, sizeof(GUID)));
}

TEST(XpDriverWindowsTest, OpenByPathOfEveryLength)
{
    DevicePipe longest(255);
    ASSERT_NE(INVALID_HANDLE_VALUE, longest.m_Server);
    ASSERT_EQ(255u, longest.m_Path.size());
    XpDriverWindows driver(&_XpDriverIf::Orb);
    ASSERT_EQ(NURVO_OK, driver.OpenByPath(longest.m_Path.c_str(), false));
    char opened[XpDriverWindows::PathSize];
    driver.GetOpenedPath(opened);
    EXPECT_EQ(longest.m_Path, opened);
    std::string path;
    EXPECT_EQ(NURVO_OK, driver.GetDevicePath(path));
    EXPECT_EQ(longest.m_Path, path);

    EXPECT_EQ(NURVO_E_BUF_TOO_SMALL, driver.OpenByPath((longest.m_Path + "p").c_str(), false));
    driver.GetOpenedPath(opened);
    EXPECT_STREQ("", opened);           // a failed open leaves it closed
    EXPECT_EQ(NURVO_E_NO_PERMISSION, driver.OpenByPath("\\\\.\\OrbNwAp", false));
    EXPECT_EQ(NURVO_E_NO_PERMISSION, driver.OpenSerial("\\\\.\\COM250"));
}

TEST(XpDriverWindowsTest, SynchronousRequestsHandBackTheByteCount)
{
    for (bool overlapped : {false, true})
    {
        DevicePipe pipe(80);
        ASSERT_NE(INVALID_HANDLE_VALUE, pipe.m_Server);
        XpDriverWindows driver(&_XpDriverIf::Orb);
        ASSERT_EQ(NURVO_OK, driver.OpenByPath(pipe.m_Path.c_str(), overlapped));
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(pipe.m_Server, "abcd", 4, &written, nullptr));
        // A peek: a 16-byte header and the waiting bytes.
        unsigned char out[64] = {};
        unsigned size = sizeof(out);
        unsigned native = 7;
        ASSERT_EQ(NURVO_OK, driver.IoCtl(PipePeek, nullptr, 0, out, &size, &native));
        EXPECT_EQ(0u, native);
        ASSERT_EQ(20u, size) << overlapped;
        EXPECT_EQ(0, std::memcmp(out + 16, "abcd", 4));
        // No output buffer: a capacity of 0 whatever the size says.
        size = sizeof(out);
        EXPECT_NE(NURVO_OK, driver.IoCtl(PipePeek, nullptr, 0, nullptr, &size, nullptr));
        char drain[4];
        int read = 0;
        ASSERT_EQ(NURVO_OK, driver.Read(drain, 4, read));
        EXPECT_EQ(4, read);
        EXPECT_EQ(NURVO_OK, driver.Write("", 0));
    }
}

TEST(XpDriverWindowsTest, AsynchronousRequestStartedOnceCancelledAndWaited)
{
    std::unique_ptr<IXpAsyncIoCtl> request(TheXpInstance.NewAsyncIoCtl());
    {
        DevicePipe pipe(80);
        XpDriverWindows plain(&_XpDriverIf::Orb);
        ASSERT_EQ(NURVO_OK, plain.OpenByPath(pipe.m_Path.c_str(), false));
        EXPECT_EQ(NURVO_E_INTERNAL, plain.IoCtlAsync(request.get()));   // not overlapped
    }
    DevicePipe pipe(80);
    ASSERT_NE(INVALID_HANDLE_VALUE, pipe.m_Server);

    XpDriverWindows driver(&_XpDriverIf::Orb);
    ASSERT_EQ(NURVO_OK, driver.OpenByPath(pipe.m_Path.c_str(), true));
    // A clone of a single-instance pipe cannot open: it is returned all the
    // same, and its requests fail.
    std::unique_ptr<IXpDriver> clone(driver.Clone(true));
    ASSERT_NE(nullptr, clone);
    std::string clonePath = "x";
    clone->GetDevicePath(clonePath);
    EXPECT_EQ("", clonePath);
    EXPECT_EQ(NURVO_E_COMMUNICATION, clone->IoCtl(PipePeek, nullptr, 0, nullptr, nullptr, nullptr));

    EXPECT_EQ(NURVO_E_STARTED, driver.CancelIoCtl(request.get()));
    EXPECT_EQ(NURVO_E_STARTED, driver.WaitIoCtl(request.get()));
    // On the pipe file system: wait for a free instance of the pipe, whose
    // one instance is taken. The cancel ends the wait for it; the request
    // itself ends aborted, or (wine does not abort this one) after its own
    // time-out of 1 s; either way with the output cut to what arrived.
    XpDriverWindows root(&_XpDriverIf::Orb);
    ASSERT_EQ(NURVO_OK, root.OpenByPath("\\\\.\\pipe\\", true));
    const std::string name = pipe.m_Path.substr(9);
    request->m_IoCtlCode = PipeWait;
    request->SetInputSize(static_cast<unsigned>(14 + 2 * name.size()));
    unsigned char* in = request->m_InBuf.data();
    const int64_t timeout = -10000000LL;           // 1 s, relative
    std::memcpy(in, &timeout, 8);
    const uint32_t nameBytes = static_cast<uint32_t>(2 * name.size());
    std::memcpy(in + 8, &nameBytes, 4);
    in[12] = 1;                                     // the time-out counts
    for (size_t i = 0; i < name.size(); ++i)
        in[14 + 2 * i] = static_cast<unsigned char>(name[i]);
    request->SetOutputSize(64);
    for (int round = 0; round < 2; ++round)
    {
        const NURVO_RESULT started = root.IoCtlAsync(request.get());
        ASSERT_EQ(NURVO_OK_PENDING, started) << round;
        EXPECT_EQ(NURVO_E_STARTED, root.IoCtlAsync(request.get()));
        EXPECT_EQ(NURVO_OK, root.CancelIoCtl(request.get()));
        int index = -1;
        EXPECT_EQ(NURVO_OK, root.WaitIoCtl(std::vector<IXpAsyncIoCtl*>{request.get()}, index));
        EXPECT_EQ(0, index);
        EXPECT_EQ(0u, request->m_OutBuf.size()) << round;
        EXPECT_NE(0, request->m_CompletionStatus);
        request->SetOutputSize(64);
    }
    // Started again after a cancel, a request waits again (the last cancel
    // does not end it at once).
    ASSERT_EQ(NURVO_OK_PENDING, root.IoCtlAsync(request.get()));
    XpAsyncIoCtlWindows* windowsRequest = static_cast<XpAsyncIoCtlWindows*>(request.get());
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(windowsRequest->m_CancelEvent, 0));
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(windowsRequest->m_Overlapped.hEvent, 50));
    EXPECT_EQ(NURVO_OK, root.CancelIoCtl(request.get()));
    EXPECT_EQ(NURVO_OK, root.WaitIoCtl(request.get()));
}

} // namespace
