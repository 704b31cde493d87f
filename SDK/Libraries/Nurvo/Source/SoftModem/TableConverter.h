// Rewrites or removes the sections of one PSI/SI PID as they pass, packet by
// packet, by rules keyed on a section's table_id and three 16-bit fields
// (bytes 3-4, 8-9 and 10-11). Kept sections with changed fields get a
// recomputed CRC-32, also across packets; packets without a kept section
// become null packets.
#ifndef NURVO_SOFTMODEM_TABLECONVERTER_H
#define NURVO_SOFTMODEM_TABLECONVERTER_H

#include "SoftModem/PsiSection.h"

#include <vector>

class TableConverter
{
public:
    static constexpr int MAX_RULES = 9000;

    TableConverter();
    virtual ~TableConverter() {}

    // Appends a rule; keys of -1 match anything, new values of -1 keep the
    // field. 0 when MAX_RULES exist, else 1.
    int AddConvertTable(int tableId, int key34, int key89, int key1011, int newTableId, int new34,
                        int new89, int new1011, bool keep, bool count);
    // The first rule whose keys all match; without one the outputs are the
    // given table id, -1 and false flags, and the result false.
    bool GetConvertTable(int tableId, int f34, int f89, int f1011, int& newTableId, int& new34,
                         int& new89, int& new1011, bool& keep, bool& count) const;
    // Converts one 188-byte packet in place.
    void ConvertTable(uint8_t* packet);

private:
    struct Rule
    {
        int key[4];
        int value[4];
        bool keep;
        bool count;
    };

    void ResetSection();
    // Passes bytes [from, to) of the packet through the open section.
    void WalkSectionBytes(uint8_t* packet, int from, int to);

    std::vector<Rule> m_Rules;
    int m_ExpectedCc;
    bool m_InSection;
    int m_SecPos;       // bytes of the open section seen
    int m_SecTotal;     // its total length
    uint32_t m_Crc;
    bool m_Rewrite;
    bool m_Keep;
    bool m_Count;
    int m_OutCc;
};

#endif // NURVO_SOFTMODEM_TABLECONVERTER_H
