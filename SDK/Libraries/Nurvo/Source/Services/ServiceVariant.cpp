// Typed values of the service parameters.
#include "Nurvo.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace Service {

namespace {

// Stores a value as a type tag plus its raw bytes in a string, and reads it back by copying those
// bytes out. GetVal does not compare the requested type with the tag, so callers choose by m_Type
// first, as ToString does. GetParId is separate: it looks up a parameter's id by name.
std::string BytesOf(const void* value, size_t size)
{
    return std::string(static_cast<const char*>(value), size);
}

// The first sizeof(T) bytes of the data; bytes beyond its end read as zero.
template <class T>
T FirstBytes(const std::string& data)
{
    // The zeroed array covers data shorter than T: an empty variant reads as 0. Copying through it
    // also avoids reading past the string or through a misaligned pointer.
    unsigned char bytes[sizeof(T)] = {};
    memcpy(bytes, data.data(), data.size() < sizeof(T) ? data.size() : sizeof(T));
    T value;
    memcpy(&value, bytes, sizeof(T));
    return value;
}

} // namespace

Variant::Variant()
    : m_Type(VT_NONE)
{
}

Variant::Variant(double value)
    : m_Type(VT_DOUBLE)
    , m_Data(BytesOf(&value, sizeof(value)))
{
}

Variant::Variant(int value)
    : m_Type(VT_INT)
    , m_Data(BytesOf(&value, sizeof(value)))
{
}

Variant::Variant(uint64_t value)
    : m_Type(VT_UINT64)
    , m_Data(BytesOf(&value, sizeof(value)))
{
}

Variant::Variant(bool value)
    : m_Type(VT_BOOL)
    , m_Data(1, value ? '\1' : '\0')
{
}

Variant::Variant(const std::string& value)
    : m_Type(VT_STRING)
    , m_Data(value)
{
}

Variant::Variant(const char* value)
    : m_Type(VT_STRING)
    , m_Data(value != nullptr ? value : "")
{
}

template <>
double Variant::GetVal<double>() const
{
    return FirstBytes<double>(m_Data);
}

template <>
int Variant::GetVal<int>() const
{
    return FirstBytes<int>(m_Data);
}

template <>
uint64_t Variant::GetVal<uint64_t>() const
{
    return FirstBytes<uint64_t>(m_Data);
}

template <>
bool Variant::GetVal<bool>() const
{
    // Reading a byte and comparing it avoids building a bool from a byte other than 0 or 1.
    return FirstBytes<unsigned char>(m_Data) != 0;
}

template <>
std::string Variant::GetVal<std::string>() const
{
    return m_Data;
}

std::string Variant::ToString() const
{
    // "%f" sets the size: the largest double has 309 digits before the point, about 317 characters
    // with sign and decimals.
    char buffer[512];
    switch (m_Type)
    {
    case VT_DOUBLE:
        snprintf(buffer, sizeof(buffer), "%f", GetVal<double>());
        return buffer;
    case VT_INT:
        snprintf(buffer, sizeof(buffer), "%d", GetVal<int>());
        return buffer;
    case VT_UINT64:
        snprintf(buffer, sizeof(buffer), "%" PRIu64, GetVal<uint64_t>());
        return buffer;
    case VT_BOOL:
        snprintf(buffer, sizeof(buffer), "%d", GetVal<bool>() ? 1 : 0);
        return buffer;
    case VT_STRING:
        return m_Data;
    default:
        return "???";
    }
}

int GetParId(const std::vector<ParDesc>& descs, const std::string& name)
{
    for (const ParDesc& desc : descs)
    {
        // The first match wins when names repeat.
        if (desc.m_Name == name)
            return desc.m_ParId;
    }
    throw Exc(Exc::EXC_PAR_NOT_FOUND);
}

} // namespace Service
