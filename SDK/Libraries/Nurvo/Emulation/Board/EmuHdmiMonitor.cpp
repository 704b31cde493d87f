/*
 * Answers the status, standard lookup and EDID read commands of an HDMI port from the section's
 * settings and from state noted earlier. Request returns true for those it has answered; for the
 * commands that change state it records the new value and returns false, so that the card still
 * replies and a later status or EDID read shows the change. m_Mutex is held while that state is
 * read or changed.
 */
#include "Board/EmuHdmiMonitor.h"

#include "Core/EmuStatus.h"
#include "Hal/OrbIoctl.h"

#include <algorithm>

using EmuWire::Get;

bool EmuHdmiMonitor::LoadPort(const EmuSection& section, std::string& error)
{
    if (m_pPort->m_Caps.count("HDMI") == 0)
    {
        error = section.Where() + ": the port has no HDMI capability";
        return false;
    }
    if (!section.GetString("name", m_Name, error))
        return false;
    if (m_Name.size() > 13)
    {
        error = section.Where() + ": \"name\" has at most 13 characters";
        return false;
    }
    for (const EmuEntry* entry : section.FindAll("standard"))
    {
        std::vector<int64_t> values;
        if (!EmuParseInts(entry->m_Value, values) || values.size() != 3 || values[0] < 0 || values[0] > 63)
        {
            error = "line " + std::to_string(entry->m_Line) + ": \"standard\" is BIT (0-63) VIDSTD ASPECT";
            return false;
        }
        // A BIT given twice keeps the later line. The range check above keeps the shift in the
        // status mask within 64 bits.
        m_Standards[static_cast<int>(values[0])] = {static_cast<int32_t>(values[1]), static_cast<int32_t>(values[2])};
    }
    return true;
}

std::vector<uint8_t> EmuHdmiMonitor::EdidBlock(int block, const std::string& name)
{
    std::vector<uint8_t> edid(ORB_HDMI_EDID_BLOCK_SIZE, 0);
    if (block == 0)
    {
        const uint8_t header[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
        std::copy(header, header + 8, edid.begin());
        // Maker "NRV" (five bits per letter), product 0x0001, EDID 1.3.
        edid[8] = static_cast<uint8_t>((('N' - '@') << 2) | (('R' - '@') >> 3));
        // With N, R and V as 14, 18 and 22 the two bytes are 0x3A and 0x56; R is split across
        // them.
        edid[9] = static_cast<uint8_t>((('R' - '@') << 5) | ('V' - '@'));
        edid[10] = 0x01;
        edid[16] = 1;
        edid[17] = 34;      // 2024
        edid[18] = 1;
        edid[19] = 3;
        edid[20] = 0x80;    // digital input
        // The monitor name descriptor (tag 0xFC), ended by a line feed.
        const size_t at = 54 + 18;
        // The 18-byte descriptors start at byte 54, so this is the second, at 72, with its text
        // from 77 on.
        edid[at + 3] = 0xFC;
        size_t i = 0;
        for (; i < name.size() && i < 13; ++i)
            edid[at + 5 + i] = static_cast<uint8_t>(name[i]);
        // A name of 13 characters, like the default, fills the field and gets no line feed; "TV"
        // gets one and then ten spaces.
        if (i < 13)
            edid[at + 5 + i++] = 0x0A;
        for (; i < 13; ++i)
            edid[at + 5 + i] = 0x20;
        edid[126] = 1;      // one extension block
    }
    else
    {
        edid[0] = 0x02;     // CEA-861 extension, revision 3
        edid[1] = 0x03;
        edid[2] = 4;
    }
    uint8_t sum = 0;
    for (size_t j = 0; j + 1 < edid.size(); ++j)
        sum = static_cast<uint8_t>(sum + edid[j]);
    // Makes the 128 bytes add up to 0 modulo 256: the extension's 2 + 3 + 4 = 9 gives 0xF7.
    edid[127] = static_cast<uint8_t>(0x100 - sum);
    return edid;
}

bool EmuHdmiMonitor::Request(EmuOpenFile& file, unsigned long code, void* argument, int& result)
{
    EmuRequest req;
    uint32_t command = 0;
    if (!Mine(file, code, argument, ORB_IOCTL_HDMI_TX_CMD, req, command))
        return false;
    std::lock_guard<std::mutex> guard(m_Mutex);
    switch (command)
    {
    case ORB_HDMI_CMD_STATUS:
    {
        _OrbIoctlHdmiTxCmdGetHdmiStatusOutput output = {};
        output.m_Words[0] = 1;
        output.m_Words[1] = m_Forced[1];
        output.m_Words[2] = m_Forced[0];
        // The map is sorted by bit, so with bits 5 and 2 listed in that order, the standard of bit
        // 2 is the one reported.
        output.m_Words[15] = m_Standards.empty() ? -1 : m_Standards.begin()->second.m_VidStd;
        output.m_Words[16] = m_Standards.empty() ? 0 : m_Standards.begin()->second.m_AspectRatio;
        output.m_Words[17] = output.m_Words[15];
        output.m_Words[18] = output.m_Words[16];
        output.m_Words[19] = m_VideoMode;
        output.m_Words[20] = m_VideoMode;
        for (const auto& standard : m_Standards)
            output.m_VidStdMask |= uint64_t(1) << standard.first;
        result = EmuFail(req.Reply(&output, sizeof(output)));
        return true;
    }
    case ORB_HDMI_CMD_VIDSTD_INDEX:
    {
        req.NeedIn(12);
        auto it = m_Standards.find(Get<int32_t>(req.m_In, 8));
        if (it == m_Standards.end())
        {
            result = EmuFail(EMU_ST_NOT_FOUND);
            return true;
        }
        const int32_t output[2] = {it->second.m_VidStd, it->second.m_AspectRatio};
        result = EmuFail(req.Reply(output, sizeof(output)));
        return true;
    }
    case ORB_HDMI_CMD_EDID_READ:
    {
        req.NeedIn(12);
        const int32_t block = Get<int32_t>(req.m_In, 8);
        auto it = m_Written.find(block);
        // A written block takes precedence over the monitor's own, and a block number that is
        // neither reads as zeros.
        std::vector<uint8_t> edid = it != m_Written.end() ? it->second
                                  : block == 0 || block == 1 ? EdidBlock(block, m_Name)
                                                             : std::vector<uint8_t>(ORB_HDMI_EDID_BLOCK_SIZE, 0);
        result = EmuFail(req.Reply(edid.data(), edid.size()));
        return true;
    }
    // The card answers the rest; the monitor notes what it shows.
    case ORB_HDMI_CMD_EDID_WRITE:
    {
        req.NeedIn(sizeof(_OrbIoctlHdmiEdidWriteInput));
        const int32_t block = Get<int32_t>(req.m_In, 8);
        const int32_t mode = Get<int32_t>(req.m_In, 12);
        // Another mode leaves m_Written alone. In each case false is returned, as the card has to
        // answer the command.
        if (mode == 0 || mode == 1)
            m_Written[block].assign(req.m_In.begin() + 16, req.m_In.begin() + 16 + ORB_HDMI_EDID_BLOCK_SIZE);
        else if (mode == -1)
            m_Written.erase(block);
        return false;
    }
    case ORB_HDMI_CMD_VIDEO_MODE:
        req.NeedIn(12);
        m_VideoMode = Get<int32_t>(req.m_In, 8);
        return false;
    case ORB_HDMI_CMD_FORCE_TEST_PICTURE:
    case ORB_HDMI_CMD_FORCE_MONITOR_DETECTED:
        req.NeedIn(12);
        // The two command codes must be consecutive, as their difference is the index: 0 for the
        // test picture, 1 for the detected monitor.
        m_Forced[command - ORB_HDMI_CMD_FORCE_TEST_PICTURE] = Get<int32_t>(req.m_In, 8) != 0;
        return false;
    case ORB_HDMI_CMD_RELEASE_FORCED:
        m_Forced[0] = m_Forced[1] = 0;
        return false;
    default:
        return false;
    }
}
