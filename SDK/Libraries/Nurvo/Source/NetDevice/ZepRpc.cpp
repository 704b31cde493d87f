/*
 * Makes and frees the gSOAP context that a proxy's calls run on.
 */
#include "NetDevice/ZepRpc.h"

#include "NurvoSoapH.h"

namespace {

const char PlaceholderEndpoint[] = "http://localhost:80";

} // namespace

ZepRpc::ZepRpc(const struct Namespace* namespaces)
    : m_pSoap(soap_new()), m_pEndpoint(PlaceholderEndpoint)
{
    if (m_pSoap == nullptr)
        return;
    soap_set_namespaces(m_pSoap, namespaces);
    m_pSoap->recv_timeout = TimeoutSeconds;
    m_pSoap->send_timeout = TimeoutSeconds;
    m_pSoap->connect_timeout = TimeoutSeconds;
}

ZepRpc::~ZepRpc()
{
    if (m_pSoap == nullptr)
        return;
    Release();
    soap_free(m_pSoap);
}

void ZepRpc::Release()
{
    // Comes before soap_end: this deletes the context's class instances, and soap_end then frees
    // its remaining data.
    soap_destroy(m_pSoap);
    soap_end(m_pSoap);
}
