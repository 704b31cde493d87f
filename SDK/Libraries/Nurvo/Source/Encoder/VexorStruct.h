// The host-side model of the encoder board's structures: fixed-layout
// records in board memory named by a three-letter tag and an instance index,
// each a header (id, index, size), a configuration part the host writes and
// a status part the board writes.
#ifndef NURVO_ENCODER_VEXORSTRUCT_H
#define NURVO_ENCODER_VEXORSTRUCT_H

#include "Nurvo.h"

#include <list>
#include <map>
#include <string>
#include <vector>

// Tag and instance index of a structure.
class VexorStructId
{
public:
    VexorStructId() : VexorStructId(0u, 0u) {}
    VexorStructId(const char* tag, unsigned index = 0);
    VexorStructId(unsigned idWord, unsigned index);

    unsigned IdWord() const { return m_Id; }
    unsigned Index() const { return m_Index; }
    const char* Tag() const { return m_Tag; }
    // The tag text; "???" for id word 0.
    std::string IdAsString() const;
    // For example "AEN(3)".
    std::string IdAndIdxAsString() const;

    bool operator==(const VexorStructId& o) const { return m_Id == o.m_Id && m_Index == o.m_Index; }
    bool operator!=(const VexorStructId& o) const { return !(*this == o); }
    bool operator<(const VexorStructId& o) const
    {
        return m_Id != o.m_Id ? m_Id < o.m_Id : m_Index < o.m_Index;
    }

private:
    unsigned m_Id;
    char m_Tag[4];
    unsigned m_Index;
};

// One field of a structure (static tables).
struct VexorField
{
    enum Flags : unsigned
    {
        CONFIG = 0x01,
        STATUS = 0x02,
        HEADER = 0x04,
        CLASS1 = 0x08,
        CLASS2 = 0x10,
        CLASS3 = 0x20,
    };
    enum Kind : int
    {
        UINT_RANGE = 0,
        INT_RANGE = 1,
        BOOL = 2,
        LIST = 3,
    };

    int m_Offset;           // bytes, from the start of its section
    unsigned m_Flags;
    int m_Kind;
    int m_Min;              // read unsigned for kind 0
    int m_Max;
    int m_Count;            // allowed values of a list
    const int* m_pValues;

    bool IsConfig() const { return (m_Flags & CONFIG) != 0; }
    bool IsStatus() const { return (m_Flags & STATUS) != 0; }
    bool IsHeader() const { return (m_Flags & HEADER) != 0; }
    // 1, 2 or 3; 0 for a field without a class.
    int ChangeClass() const;

    bool IsValidBoolValue(bool b) const;
    bool IsValidEnumValue(int v) const;
    bool IsValidIntValue(int v) const;
    bool IsValidUintValue(unsigned v) const;
    bool IsValidValue(unsigned raw) const;
    bool IsValidBoolType() const { return m_Kind == BOOL; }
    bool IsValidIntType() const;
    bool IsValidUintType() const { return m_Kind == UINT_RANGE || m_Kind == LIST; }
};

// Descriptor of one tag: its field table and names.
class VexorStructDescrBase
{
public:
    virtual ~VexorStructDescrBase() {}
    virtual int NumFields() const = 0;
    virtual int NumConfigFields() const = 0;
    virtual int NumStatusFields() const = 0;
    virtual const VexorField* pFields() const = 0;
    virtual const char* const* pFieldNames() const = 0;

    // The descriptor of the id's tag; null for a tag without one.
    static const VexorStructDescrBase* Id2StructDescr(const VexorStructId& id);
    int FieldIdx2ConfigIdx(int fieldIdx) const;
    int ConfigIdx2FieldIdx(int configIdx) const;
};

// A structure's value: header, configuration and status words (host order).
class VexorStructure
{
public:
    VexorStructure() = default;
    VexorStructure(VexorStructId id, unsigned sizeWord, unsigned address);
    virtual ~VexorStructure() {}

    // False for a tag without descriptor or a size word that cannot hold the
    // header or is not a whole number of words: such a structure cannot be
    // built (the board's size words are not trusted).
    static bool IsValidSizeWord(const VexorStructId& id, unsigned sizeWord);

    const VexorStructId& Id() const { return m_Id; }
    unsigned Address() const { return m_Address; }
    const VexorStructDescrBase* Descr() const { return m_pDescr; }
    int NumConfigBytes() const { return static_cast<int>(m_Config.size() * 4); }
    int NumStatusBytes() const { return static_cast<int>(m_Status.size() * 4); }
    const std::vector<unsigned>& ConfigWords() const { return m_Config; }
    unsigned SizeWord() const { return m_Config.size() > 2 ? m_Config[2] : 0; }

    std::string IdAsString() const { return m_Id.IdAsString(); }
    std::string FieldAsString(int i) const;
    bool IsFieldInCurrentStruct(const VexorField& f) const;
    // The raw word; 0 for a field outside the structure.
    unsigned GetValueFromField(const VexorField& f) const;
    bool GetValueBool(int i) const { return GetValueUint(i) != 0; }
    int GetValueInt(int i) const { return static_cast<int>(GetValueUint(i)); }
    unsigned GetValueUint(int i) const;

    bool SetValue(int i, bool value);
    bool SetValue(int i, int value);
    bool SetValue(int i, unsigned value);
    bool SetValueWithoutCheck(int i, unsigned value);
    bool SetValueInField(const VexorField& f, unsigned value);

    // Board byte order (big-endian) in and out.
    bool GetConfigData(unsigned* out, int sizeBytes) const;
    bool SetConfigData(const unsigned* in, int sizeBytes);
    bool SetStatusData(const unsigned* in, int sizeBytes);

    bool CheckValidity(const VexorField*& bad) const;
    bool IsEqual(const VexorStructure& other) const;
    NURVO_RESULT VerifySettings(const VexorStructure& readBack) const;

    std::string SizesAsString() const;
    std::string FieldValueAsString(int i) const;
    std::string FieldsAsString(bool configOnly) const;
    std::string DifferenceAsString(const VexorStructure& other) const;
    std::string ConfigAsString() const;

private:
    const VexorField* Field(int i) const;
    std::string ValueText(int i, unsigned word) const;

    VexorStructId m_Id;
    unsigned m_Address = 0;
    std::vector<unsigned> m_Config;
    std::vector<unsigned> m_Status;
    const VexorStructDescrBase* m_pDescr = nullptr;
};

class EncConfigBase
{
public:
    virtual ~EncConfigBase() {}
    virtual NURVO_RESULT SetValueWithoutCheck(VexorStructId, int, unsigned)
    {
        return NURVO_E_NOT_IMPLEMENTED;
    }
};

// A set of structures addressed by id.
class VexorConfig : public EncConfigBase
{
public:
    // Replaces a structure stored under the id; the id is listed once.
    VexorStructure* AddStruct(VexorStructId id, unsigned sizeWord, unsigned address);
    NURVO_RESULT GetStruct(VexorStructId id, VexorStructure*& out);
    NURVO_RESULT SetStruct(const VexorStructure& s);
    int NumStructs() const { return static_cast<int>(m_Order.size()); }
    // n below NumStructs().
    const VexorStructure& GetStructAt(int n) const;
    NURVO_RESULT SetValueWithoutCheck(VexorStructId id, int fieldIndex, unsigned value) override;
    // Ids of the structures that differ from other's, the multiplexer first
    // when its rate rises and last when it falls.
    NURVO_RESULT DetermineDifference(VexorConfig& other, std::list<VexorStructId>& out) const;
    std::string ConfigAsString() const;
    void Clear();

private:
    std::map<VexorStructId, VexorStructure> m_Structs;
    std::vector<VexorStructId> m_Order;
};

#endif // NURVO_ENCODER_VEXORSTRUCT_H
