// A buffer between two inaccessible pages: any read or write before its
// first byte or after its last faults at once. The buffer touches one of
// the guards directly (its first byte after the leading guard, or its last
// byte before the trailing one); a test runs both placements.
#ifndef NURVO_TESTSUPPORT_GUARDEDBUFFER_H
#define NURVO_TESTSUPPORT_GUARDEDBUFFER_H

#include <cstddef>
#include <cstdint>

class GuardedBuffer
{
public:
    enum Placement
    {
        AT_END,   // the last byte touches the trailing guard
        AT_START, // the first byte touches the leading guard
    };

    GuardedBuffer(size_t size, Placement placement);
    ~GuardedBuffer();
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;

    uint8_t* Data() const { return m_Data; }
    size_t Size() const { return m_Size; }

private:
    void* m_Map;
    size_t m_MapSize;
    uint8_t* m_Data;
    size_t m_Size;
};

#endif
