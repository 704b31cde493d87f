// The memory of the emulated encoder board: its directory, command area,
// error texts and the structures the host configures the board through, with
// the board's own check of every structure image it is told to take.
//
// Layout: word 12 holds the directory address (0x100); the directory lists
// "CNL", "HW0", "CFG" (command area 0x3000), "ERR" (error area 0x3800 + 16),
// "TPD" and the fourteen configured tags with their instance addresses from
// 0x4000 on. Each structure is its configuration part (header, then the
// fields at their offsets) followed by its status part; a structure starts
// with valid values (the range minimum, the first value of a list).
#ifndef NURVO_EMULATION_EMUENCODERMEMORY_H
#define NURVO_EMULATION_EMUENCODERMEMORY_H

#include <cstdint>
#include <string>
#include <vector>

class EmuEncoderMemory
{
public:
    static constexpr uint32_t Size = 0x10000;
    static constexpr uint32_t DirAddress = 0x100;
    static constexpr uint32_t DirSize = 10868;
    static constexpr uint32_t CommandArea = 0x3000;
    static constexpr uint32_t ErrorArea = 0x3800 + 16;
    static constexpr uint32_t Doorbell = 0xBE080204u;

    struct Options
    {
        int m_Major = 10, m_Minor = 2, m_Bugfix = 150;
        std::string m_Date = "Mar 15 2019";
        std::string m_ShrinkTag;        // a structure with fewer configuration bytes
        int m_ShrinkBytes = 0;
        std::string m_DuplicateTag;     // a tag the directory lists twice
        std::string m_OmitTag;          // a tag the directory leaves out
        std::string m_CountTag;         // a tag listed with another instance count
        int m_Count = 0;
        std::string m_Magic = "DIR";    // the directory's first bytes
        // "HW0" TEMPERATURE1 and TEMPERATURE2: their formula gives 45 degrees.
        uint32_t m_Temperature1 = 54950, m_Temperature2 = 100000;
    };

    struct Entry
    {
        std::string m_Tag;
        int m_Index;
        uint32_t m_Address;
        uint32_t m_ConfigBytes;
        uint32_t m_StatusBytes;
    };

    // Encoder states the channel structure's COMMAND moves between.
    enum State { IDLE = 0, HOLD = 1, RUNNING = 2 };

    void Reset(const Options& options);
    std::vector<uint8_t>& Bytes() { return m_Bytes; }
    uint32_t Word(uint32_t address) const;
    void SetWord(uint32_t address, uint32_t value);
    const Entry* Find(const std::string& tag, int index) const;
    // A configuration (status) field of a structure by name; 0 when the
    // structure or the field is missing or lies outside it.
    uint32_t Field(const std::string& tag, int index, const char* name) const;
    void SetStatus(const std::string& tag, int index, const char* name, uint32_t value);
    // Writes a configuration field in place, unchecked (for tests of what
    // the board makes of its structures).
    void SetField(const std::string& tag, int index, const char* name, uint32_t value);
    int State() const { return m_State; }

    // Takes the image at the command area + 16 the way the board does:
    // checks its size and every field, refuses a change the encoder's state
    // does not allow, stores it and runs a channel command. Returns true, or
    // false with the error text; journal gets one line per event.
    bool TakeImage(std::string& error, std::vector<std::string>& journal);
    void SetErrorText(const std::string& text);

private:
    // The field's address; 0 when it has none.
    uint32_t FieldAddress(const std::string& tag, int index, const char* name, bool status) const;

    std::vector<uint8_t> m_Bytes;
    std::vector<Entry> m_Entries;
    int m_State = IDLE;
};

#endif // NURVO_EMULATION_EMUENCODERMEMORY_H
