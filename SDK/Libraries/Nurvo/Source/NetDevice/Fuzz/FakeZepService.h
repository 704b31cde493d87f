// A network-device service inside the fuzzer's process: it answers the
// version request with 4.0.0.0, the list-key request with the keys of a list
// it made itself, and every other request with the bytes it was given.
#ifndef NURVO_NETDEVICE_FUZZ_FAKEZEPSERVICE_H
#define NURVO_NETDEVICE_FUZZ_FAKEZEPSERVICE_H

#include "LeftoverReaper.h"
#include "NetDevice/ZepListEnum.h"
#include "NetDevice/ZepSvcClient.h"
#include "Services/PipeMessenger.h"
#include "Xp/XpNamedMutexLinux.h"
#include "Xp/XpSharedMemLinux.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

// The constructor sets up the list and the listener, then a detached thread answers requests while
// the fuzzer's thread changes the list and the reply body. That thread uses the object without
// end, so an instance must never be destroyed; the fuzz targets create one and keep it.
class FakeZepService
{
public:
    FakeZepService()
    {
        // mkdtemp writes the final name into this array, so it cannot be a string literal, and dir
        // points into it.
        char pattern[] = "/tmp/nurvo-fuzz-XXXXXX";
        const char* dir = mkdtemp(pattern);
        if (dir == nullptr)
            abort();
        // Set before the listener is made and before the serving thread exists, as setenv must not
        // run beside a getenv in another thread.
        setenv("NURVO_PIPES_PATH", dir, 1);
        // The fuzzer ends by exit, _Exit or a crash: what it made goes then.
        LeftoverReaper::Directory(dir);
        m_pMutex.reset(Xp::Instance()->NewNamedMutex());
        m_pMemory.reset(Xp::Instance()->NewShMem());
        void* memory = nullptr;
        // The process id keeps fuzzers running side by side from colliding on one name.
        const std::string name = "NurvoFuzzList_" + std::to_string(getpid());
        char key[128];
        if (m_pMutex->CreateNew(name.c_str()) != NURVO_OK || m_pMutex->GetKey(key, sizeof(key)) != NURVO_OK)
            abort();
        // Copied at once because the same buffer receives the shared memory's key below.
        m_MutexKey = key;
        LeftoverReaper::Semaphore(m_MutexKey);
        LeftoverReaper::File(XpNamedMutexLinux::m_pPrefix + name);
        LeftoverReaper::File(XpSharedMemLinux::m_pPrefix + name);
        if (m_pMemory->CreateNew(name.c_str(), NurvoService::ZepListEnum::ListSize, memory) != NURVO_OK
            || m_pMemory->GetKey(key, sizeof(key)) != NURVO_OK)
            abort();
        m_SharedMemKey = key;
        LeftoverReaper::Segment(m_SharedMemKey);
        m_pList = static_cast<unsigned char*>(memory);
        m_pListener.reset(Xp::Instance()->NewPipeListener());
        if (m_pListener->Init(ZepSvcClient::RequestPipeName) != NURVO_OK)
            abort();
        m_Thread = std::thread([this] { Serve(); });
        m_Thread.detach();
    }

    // The block of the shared list.
    unsigned char* List() { return m_pList; }

    // The body of the replies to come.
    void SetReply(const uint8_t* data, size_t size)
    {
        // Serve copies m_Reply on its own thread. A request sent after this call returns gets the
        // new body.
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Reply.assign(data, data + size);
    }

private:
    // Writes the lowest byte first: 4 becomes 04 00 00 00. The message must already reach to
    // offset + 4, as nothing here grows it.
    static void Put32(std::vector<unsigned char>& message, size_t offset, uint32_t value)
    {
        for (int i = 0; i < 4; i++)
            message[offset + static_cast<size_t>(i)] = static_cast<unsigned char>(value >> (8 * i));
    }

    // Serves one connection at a time: a second client waits until the first one's messages end or
    // a write fails.
    void Serve()
    {
        for (;;)
        {
            IXpPipeConnection* connection = nullptr;
            if (m_pListener->WaitConnection(connection) != NURVO_OK)
                return;
            PipeMessenger messenger(connection);
            for (;;)
            {
                char* body = nullptr;
                int length = 0;
                if (!messenger.ReadMsg(body, length, 0xFFFFFFFFu))
                    break;
                // A body shorter than four bytes leaves this value in place, which ends the
                // connection below.
                uint32_t cmd = 0xFFFFFFFFu;
                if (length >= 4)
                    memcpy(&cmd, body, 4);
                free(body);
                if (cmd == 0xFFFFFFFFu)
                    break;
                std::vector<unsigned char> reply;
                if (cmd == 0)
                {
                    reply.assign(24, 0);
                    Put32(reply, 8, 4);
                }
                else if (cmd == 2)
                {
                    // 8 bytes, then two areas of 100 four-byte characters: the mutex key from 8,
                    // the memory key from 408. A key may have at most 100 characters to stay in
                    // its area; the zeros behind a shorter one remain.
                    reply.assign(808, 0);
                    for (size_t i = 0; i < m_MutexKey.size(); i++)
                        Put32(reply, 8 + 4 * i, static_cast<unsigned char>(m_MutexKey[i]));
                    for (size_t i = 0; i < m_SharedMemKey.size(); i++)
                        Put32(reply, 408 + 4 * i, static_cast<unsigned char>(m_SharedMemKey[i]));
                }
                else
                {
                    std::lock_guard<std::mutex> lock(m_Mutex);
                    // Copied so that the lock is released before the write, and SetReply never
                    // waits for the pipe.
                    reply = m_Reply;
                }
                if (!messenger.WriteMsg(reinterpret_cast<const char*>(reply.data()),
                                        static_cast<int>(reply.size())))
                    break;
            }
        }
    }

    std::unique_ptr<IXpNamedMutex> m_pMutex;
    std::unique_ptr<IXpSharedMem> m_pMemory;
    std::unique_ptr<IXpPipeListener> m_pListener;
    unsigned char* m_pList = nullptr;
    std::string m_MutexKey;
    std::string m_SharedMemKey;
    std::mutex m_Mutex;
    std::vector<unsigned char> m_Reply;
    std::thread m_Thread;
};

#endif // NURVO_NETDEVICE_FUZZ_FAKEZEPSERVICE_H
