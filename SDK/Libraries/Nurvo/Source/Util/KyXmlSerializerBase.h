// Conversions between values and the wide texts of the XML parameter files;
// the base of every XML parameter serializer.
#ifndef NURVO_UTIL_KYXMLSERIALIZERBASE_H
#define NURVO_UTIL_KYXMLSERIALIZERBASE_H

#include <string>

// Numbers are written and read in the classic "C" form whatever locale the
// application has set, so that a file reads back the same everywhere.
class KyXmlSerializerBase
{
public:
    virtual ~KyXmlSerializerBase() {}

    // "true" or "false"
    std::wstring BoolToStr(bool value) const;
    // "false" and "0" give false, every other text true
    void BoolFromStr(const std::wstring& text, bool& value) const;
    // decimal text
    std::wstring IntToStr(int value) const;
    // the leading decimal number, 0 when there is none
    void IntFromStr(const std::wstring& text, int& value) const;
    // six significant digits in the manner of "%g"
    std::wstring DoubleToStr(double value) const;
    // the leading floating-point number, 0 when there is none
    void DoubleFromStr(const std::wstring& text, double& value) const;
};

#endif
