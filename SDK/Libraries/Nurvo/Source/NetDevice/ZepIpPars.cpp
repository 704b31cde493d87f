/*
 * Copies TS-over-IP parameters between the library's structure and the service's record, and
 * settles the result of an answer that should contain such a record. The two copy functions mirror
 * each other, so a field added to one has to be added to the other.
 */
#include "NetDevice/ZepIpPars.h"

#include "Nurvo.h"
#include "NurvoSoapH.h"

#include <cstring>

void ZepIpParsToWire(const KyIpPars& pars, NurvoSoap::Nurvo__KyTsIpPars& wire)
{
    std::memcpy(wire.m_Ip, pars.m_Ip, sizeof(wire.m_Ip));
    wire.m_Port = pars.m_Port;
    std::memcpy(wire.m_SrcFltIp, pars.m_SrcFltIp, sizeof(wire.m_SrcFltIp));
    wire.m_SrcFltPort = pars.m_SrcFltPort;
    // The time to live is the one field whose name differs between the two sides.
    wire.m_MulticastTtl = pars.m_TimeToLive;
    wire.m_NumTpPerIp = pars.m_NumTpPerIp;
    wire.m_Protocol = pars.m_Protocol;
    wire.m_DiffServ = pars.m_DiffServ;
    wire.m_FecMode = pars.m_FecMode;
    wire.m_FecNumRows = pars.m_FecNumRows;
    wire.m_FecNumCols = pars.m_FecNumCols;
    wire.m_Flags = pars.m_Flags;
}

void ZepIpParsFromWire(const NurvoSoap::Nurvo__KyTsIpPars& wire, KyIpPars& pars)
{
    // The record's size sets the length, so any bytes of the library's address beyond it keep
    // their old content.
    std::memcpy(pars.m_Ip, wire.m_Ip, sizeof(wire.m_Ip));
    pars.m_Port = wire.m_Port;
    std::memcpy(pars.m_SrcFltIp, wire.m_SrcFltIp, sizeof(wire.m_SrcFltIp));
    pars.m_SrcFltPort = wire.m_SrcFltPort;
    pars.m_TimeToLive = wire.m_MulticastTtl;
    pars.m_NumTpPerIp = wire.m_NumTpPerIp;
    pars.m_Protocol = wire.m_Protocol;
    pars.m_DiffServ = wire.m_DiffServ;
    pars.m_FecMode = wire.m_FecMode;
    pars.m_FecNumRows = wire.m_FecNumRows;
    pars.m_FecNumCols = wire.m_FecNumCols;
    pars.m_Flags = wire.m_Flags;
}

void ZepIpParsAnswer(const NurvoSoap::Nurvo__KyTsIpPars* wire, KyIpPars& pars, uint32_t& result)
{
    // A record that is present is copied whatever the result says. Without one, only the results
    // NURVO_OK and 1 are turned into an error; a failure the device reported keeps its own code.
    if (wire != nullptr)
        ZepIpParsFromWire(*wire, pars);
    else if (result == NURVO_OK || result == 1)
        result = NURVO_E_COMMUNICATION;
}
