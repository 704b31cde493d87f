/*
 * Lets the reading side of a shared ring measure and take data without a lock, relying on atomic
 * access to the two offsets. Equal offsets mean an empty ring, so it holds at most size - 1 bytes.
 */
#include "Channels/IpRingFifo.h"

#include <algorithm>
#include <cstring>

namespace {

int32_t Offset(const uint8_t* header, int index)
{
    return __atomic_load_n(reinterpret_cast<const int32_t*>(header) + index, __ATOMIC_ACQUIRE);
}

} // namespace

NURVO_RESULT IpRingFifo::CheckReadParameters(int numBytes)
{
    return numBytes < 0 ? NURVO_E_INVALID_SIZE : NURVO_OK;
}

int IpRingFifo::Load(const uint8_t* header, int size)
{
    if (header == nullptr || size <= 0)
        return 0;
    const int read = Offset(header, 0), write = Offset(header, 1);
    if (read < 0 || read >= size || write < 0 || write >= size)
        return 0;
    // With size 1000, read 900 and write 100, the load is 100 - 900 + 1000 = 200.
    return write >= read ? write - read : write - read + size;
}

NURVO_RESULT IpRingFifo::Read(uint8_t* header, const uint8_t* data, int size, char* buffer, int numBytes)
{
    if (numBytes == 0)
        return NURVO_OK;
    if (header == nullptr || size <= 0)
        return NURVO_E_NO_IPPARS;
    if (buffer == nullptr || numBytes < 0)
        return NURVO_E_INVALID_ARG;
    const int read = Offset(header, 0), write = Offset(header, 1);
    if (read < 0 || read >= size || write < 0 || write >= size)
        return NURVO_E_DEV_DRIVER;
    if (numBytes > Load(header, size))
        return NURVO_E_BUF_TOO_LARGE;
    const int first = std::min(numBytes, size - read);
    std::memcpy(buffer, data + read, static_cast<size_t>(first));
    std::memcpy(buffer + first, data, static_cast<size_t>(numBytes - first));
    // Stored after both copies and with release order, so the writer cannot see the space as free
    // while it is still being read.
    __atomic_store_n(reinterpret_cast<int32_t*>(header), (read + numBytes) % size, __ATOMIC_RELEASE);
    return NURVO_OK;
}
