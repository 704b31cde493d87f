// The stream endpoints of the stand-in device's ports: UDP 7000 + index - 1
// for an input port, 7100 + index - 1 for an output port, on the device's
// address, as on the device (or any free ports, reported). They speak Vtlp to
// the host whose address the port's channel got with SetIpPars.
//
// An input port plays a transport stream (a file, or a generated one with
// continuity counters) at its rate in 1,024-byte datagrams while its receive
// control is on, sends status datagrams (rate in word A, status bits, error
// word) and answers packet requests with the flags 0x10|0x100.
//
// An output port puts what it receives in order, asks for gaps with packet
// requests, holds or plays it out at the channel's rate into a capture file,
// and sends status datagrams with its buffer load (bit 9 when it ran empty
// while sending). Idle, a clear and a channel attached anew empty it.
//
// Control lines "stream <port> <command> [value...]":
//   rate <bps>              input play rate (output: when the channel has none)
//   file <path> | generate  input source
//   start-seq <n>           first sequence number of the input stream
//   loss|reorder|duplicate <per mille>   input datagrams lost, swapped, doubled
//   refuse <seq>            that input datagram is lost and never sent again
//   short <seq>             that input datagram is first sent 1,000 bytes long
//   jump <n>                the next input sequence number jumps by n
//   silence <ms>            nothing at all is sent for that long
//   stall <ms>              the port's thread stops that long between its
//                           look at the channel and its receiving (answered
//                           once it stopped)
//   status <bits> <error>   status bits and error word of status datagrams
//   drop <per mille>        output datagrams that the port loses
//   capture <path>          output port's capture file
//   seed <n>                the random choices start again from n
//   stats                   counters, "stats name=value ..."
#ifndef NURVO_TOOLS_STANDINSTREAMS_H
#define NURVO_TOOLS_STANDINSTREAMS_H

#include <memory>
#include <string>
#include <vector>

class StandInDevice;
class StandInEndpoint;

class StandInStreams
{
public:
    explicit StandInStreams(StandInDevice& device);
    ~StandInStreams();
    StandInStreams(const StandInStreams&) = delete;
    StandInStreams& operator=(const StandInStreams&) = delete;

    // Binds every port's endpoint (see StandInEndpoint::Start for the base)
    // and starts serving it; false (and none served) when a port cannot be
    // bound.
    bool Start(int base, std::string& error);
    // " <port number>:<UDP port>" for every endpoint, in port order.
    std::string Describe() const;
    // The answer to a "stream" line; empty when the port is not this device's.
    std::string Control(const std::string& line);

private:
    StandInDevice& m_Device;
    std::vector<std::unique_ptr<StandInEndpoint>> m_Endpoints;
};

#endif // NURVO_TOOLS_STANDINSTREAMS_H
