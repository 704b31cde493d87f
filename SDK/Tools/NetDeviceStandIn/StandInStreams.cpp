/*
 * Runs one endpoint per device port: Start builds and binds them in port order, and Describe and
 * Control then work on that list. Control passes a line's words to the endpoint whose port number
 * matches.
 */
#include "StandInStreams.h"

#include <sstream>

#include "StandInDevice.h"
#include "StandInEndpoint.h"

StandInStreams::StandInStreams(StandInDevice& device)
    : m_Device(device)
{
}

// Defined here, where StandInEndpoint is a complete type, because the unique_ptr members need that
// to delete it.
StandInStreams::~StandInStreams() = default;

bool StandInStreams::Start(int base, std::string& error)
{
    for (const StandInPort& port : m_Device.Ports())
    {
        // Device codes 2, 3 and 7 are the output configurations.
        const bool output = port.m_IoConfig == 2 || port.m_IoConfig == 3 || port.m_IoConfig == 7;
        auto endpoint = std::make_unique<StandInEndpoint>(m_Device, port.m_Number, output);
        if (!endpoint->Start(m_Device.Ip(), base, error))
        {
            // Drops the endpoints started for earlier ports, so a failure leaves the list empty.
            m_Endpoints.clear();
            return false;
        }
        m_Endpoints.push_back(std::move(endpoint));
    }
    return true;
}

std::string StandInStreams::Describe() const
{
    std::string text;
    for (const auto& endpoint : m_Endpoints)
        text += " " + std::to_string(endpoint->PortNumber()) + ":" + std::to_string(endpoint->UdpPort());
    return text;
}

std::string StandInStreams::Control(const std::string& line)
{
    std::istringstream in(line);
    std::string word;
    int port = 0;
    in >> word >> port;
    // The first word was read only to be skipped; a port that does not parse becomes 0 and leaves
    // no words.
    std::vector<std::string> words;
    while (in >> word)
        words.push_back(word);
    for (auto& endpoint : m_Endpoints)
        if (endpoint->PortNumber() == port)
            return endpoint->Control(words);
    return std::string();
}
