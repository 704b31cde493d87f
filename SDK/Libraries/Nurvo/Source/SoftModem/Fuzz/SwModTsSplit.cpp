// A big transport stream split into one PLP's stream as the software
// modulator's input staging does it: the splitter set up for a data or the
// common PLP with services and SDT loops from the input, then blocks of
// 188- or 204-byte packets (PAT, SDT, EIT, null and other PIDs, sections
// from the input) split in place. The splitter touches nothing past the last
// whole packet, passes the PLP's packets unchanged, and every other packet
// leaves as a PAT, SDT, EIT or null packet; a 204-byte packet it blanks has
// zero parity bytes.
#include "Channels/Fuzz/ConverterRing.h"
#include "SoftModem/TsSplitter.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input in(data, size);
    const uint8_t setup = in.Byte();
    const bool common = (setup & 1) != 0;
    const bool sdtConversion = (setup & 2) != 0;
    const int modType = (setup & 4) != 0 ? 52 : (setup & 8) != 0 ? 11 : 0;
    const int packetSize = (setup & 0x10) != 0 ? 204 : 188;
    std::vector<int> pids;
    const int numPids = in.Byte() % 5;
    for (int i = 0; i < numPids; ++i)
        pids.push_back(in.Int(8192));
    const int serviceId = in.Int(65536);
    const int pmtPid = in.Int(8192);
    const int tsId = in.Int(65536);

    TsSplitter splitter;
    if (common)
        splitter.InitCommonPlpBegin(sdtConversion, modType, pids);
    else
        splitter.InitDataPlpBegin(tsId, 1, serviceId, pmtPid, tsId, sdtConversion, modType, pids);
    // Services of the input as the modulator lists them: the loop no longer
    // than its parameter's 168 bytes.
    const int services = in.Byte() % 4;
    uint8_t loop[168];
    for (int s = 0; s < services; ++s)
    {
        const int sTsId = in.Int(65536);
        const int onid = in.Int(65536);
        const int sid = (in.Byte() & 1) != 0 ? serviceId : in.Int(65536);
        const int newTsId = in.Int(65536);
        const int len = std::min<int>(in.Byte() % 169, static_cast<int>(in.Left()));
        std::memcpy(loop, in.Rest(), static_cast<size_t>(len));
        in.Skip(static_cast<size_t>(len));
        if (common)
            splitter.InitCommonPlpNext(sTsId, onid, sid, pmtPid, newTsId, len, loop);
        else
            splitter.InitDataPlpNext(sTsId, onid, sid, pmtPid, newTsId, len, loop);
    }
    if (common)
        splitter.InitCommonPlpEnd();
    else
        splitter.InitDataPlpEnd();

    bool passes[8192] = {};
    for (int pid : pids)
        passes[pid] = true;
    passes[TS_NULL_PID] = sdtConversion;
    if (!common)
        passes[pmtPid] = true;
    const int choices[] = {0x0000, 0x0011, 0x0012, TS_NULL_PID};

    std::vector<uint8_t> block;
    std::vector<uint8_t> before;
    while (in.Left() > 0)
    {
        const int packets = fuzz::TsBlock(in, block, packetSize, 0xA5, [&](uint8_t sel) {
            if ((sel & 0x0C) == 0x0C)
                return pids.empty() ? pmtPid : pids[static_cast<size_t>(sel >> 4) % pids.size()];
            return choices[sel % 4];
        });
        const int tail = static_cast<int>(block.size()) - packets * packetSize;
        if (block.empty())
            continue;
        before = block;
        splitter.Split(block.data(), static_cast<int>(block.size()), packetSize);
        // The part packet at the end stays as it was.
        if (tail > 0 && std::memcmp(block.data() + packets * packetSize, before.data() + packets * packetSize,
                                    static_cast<size_t>(tail)) != 0)
            std::abort();
        for (int p = 0; p < packets; ++p)
        {
            const uint8_t* was = &before[static_cast<size_t>(p * packetSize)];
            const uint8_t* pkt = &block[static_cast<size_t>(p * packetSize)];
            if (was[0] == 0x47 && passes[TsPid(was)])
            {
                if (std::memcmp(was, pkt, static_cast<size_t>(packetSize)) != 0)
                    std::abort();
                continue;
            }
            const int pid = TsPid(pkt);
            if (pkt[0] != 0x47 || (pid != 0 && pid != 0x0011 && pid != 0x0012 && pid != TS_NULL_PID))
                std::abort();
            if (packetSize == 204 && pid == TS_NULL_PID && TsPid(was) != TS_NULL_PID)
                for (int i = 188; i < 204; ++i)
                    if (pkt[i] != 0)
                        std::abort();
        }
    }
    return 0;
}
