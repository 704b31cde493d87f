// A frame whose collection allocates data buffers from the heap, for the
// data-buffer tests; the collection can be told to allocate nothing.
#ifndef NURVO_MATRIX_TESTS_MXDATABUFTESTFRAME_H
#define NURVO_MATRIX_TESTS_MXDATABUFTESTFRAME_H

#include "Matrix/IMxFrame.h"
#include "MxTestFrame.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

class DataBufHeapCollection : public IMxFrameCollection
{
public:
    ~DataBufHeapCollection() override
    {
        for (void* block : m_Blocks)
            std::free(block);
    }
    void* AllocDataBuffer(int size, int alignment) override
    {
        m_Asked.push_back(size);
        if (m_Fail || size < 0)
            return nullptr;
        // Any alignment, not only powers of two: room for the rounding.
        const size_t align = alignment < 1 ? 1 : static_cast<size_t>(alignment);
        char* block = static_cast<char*>(std::malloc(static_cast<size_t>(size) + align));
        if (block == nullptr)
            return nullptr;
        m_Blocks.push_back(block);
        const uintptr_t at = reinterpret_cast<uintptr_t>(block);
        return block + ((at + align - 1) / align * align - at);
    }
    int64_t AddRef() override { return ++m_Count; }
    NURVO_RESULT Init(int64_t, KyMxFrameStatus) override { return NURVO_OK; }
    int64_t Release() override { return --m_Count; }
    int64_t ReferenceCount() const override { return m_Count; }

    bool m_Fail = false;
    std::vector<int> m_Asked;       // sizes asked for, in order

private:
    std::vector<void*> m_Blocks;
    int64_t m_Count = 1;
};

class DataBufTestFrame : public MxTestFrame
{
public:
    DataBufTestFrame() : MxTestFrame(&m_Heap, 0, KyVideoStandard(), -1) {}

    DataBufHeapCollection m_Heap;
};

#endif // NURVO_MATRIX_TESTS_MXDATABUFTESTFRAME_H
