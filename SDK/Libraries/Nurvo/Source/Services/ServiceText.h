// Value texts of the service documents: how numbers, flags and narrow
// strings are written into attributes and read back.
#ifndef NURVO_SERVICES_SERVICETEXT_H
#define NURVO_SERVICES_SERVICETEXT_H

#include "Nurvo.h"

#include <Markup.h>

#include <cstdint>
#include <string>

namespace Service {
namespace Text {

// Each byte taken as a signed char (0x80-0xFF become 0xFFFFFF80-0xFFFFFFFF),
// and back by keeping the low 8 bits of each unit.
std::wstring Widen(const std::string& text);
std::string Narrow(const std::wstring& text);

std::wstring FromInt(int32_t value);            // "%d"
std::wstring FromInt64(int64_t value);          // "%lld"
std::wstring FromUInt64(uint64_t value);        // "%lu"
std::wstring FromDouble(double value);          // "%g"
std::wstring FromBool(bool value);              // "true" / "false"

// Integers with base prefix (base 0) or strictly decimal, stopping at the
// first character that does not fit; text without digits reads as 0.
int32_t ToIntBase0(const std::wstring& text);
int32_t ToIntBase10(const std::wstring& text);
int64_t ToInt64Base10(const std::wstring& text);
// "true"/"TRUE" or "false"/"FALSE"; anything else raises EXC_BAD_XML.
bool ToBool(const std::wstring& text);

// The text of a required attribute; raises EXC_BAD_XML when it is empty.
const std::wstring& Required(const std::wstring& text);

// Raises EXC_BAD_XML when a document step failed.
void Check(bool ok);

// Adds element `name` at the current level and makes it current; raises
// EXC_BAD_XML when the name is not an element name.
void AddElem(Markup& parser, const std::wstring& name);
void SetAttrib(Markup& parser, const std::wstring& name, const std::wstring& value);

// Loads a document for reading. A text that is not a document is read as an
// empty one, in which every search fails.
void Load(Markup& parser, const std::wstring& xml);

} // namespace Text
} // namespace Service

#endif // NURVO_SERVICES_SERVICETEXT_H
