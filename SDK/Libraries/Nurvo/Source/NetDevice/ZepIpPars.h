// The TS-over-IP parameters of a channel between the library's KyIpPars and
// the device service's record: field by field, the IPv4 addresses as their
// first four bytes.
#ifndef NURVO_NETDEVICE_ZEPIPPARS_H
#define NURVO_NETDEVICE_ZEPIPPARS_H

#include <cstdint>

struct KyIpPars;
namespace NurvoSoap {
struct Nurvo__KyTsIpPars;
}

void ZepIpParsToWire(const KyIpPars& pars, NurvoSoap::Nurvo__KyTsIpPars& wire);
// Sets only the fields the record carries.
void ZepIpParsFromWire(const NurvoSoap::Nurvo__KyTsIpPars& wire, KyIpPars& pars);
// The record of a GetIpPars answer whose device result is `result`: copied
// when present; a success without it is a malformed answer (result 4166).
void ZepIpParsAnswer(const NurvoSoap::Nurvo__KyTsIpPars* wire, KyIpPars& pars, uint32_t& result);

#endif // NURVO_NETDEVICE_ZEPIPPARS_H
