/*
 * Builds a security descriptor from a text access list and lends it out as SECURITY_ATTRIBUTES,
 * which stay valid as long as the object lives.
 */
#include "Xp/XpSecurityWindows.h"

#include <sddl.h>

#include <cstdio>

XpObjectSecurity::XpObjectSecurity(DWORD access, bool inherit)
    : m_Attributes()
    , m_pDescriptor(nullptr)
{
    // Protected access list: authenticated users (AU) and local system (SY).
    char sddl[96];
    // For pipes the mask FILE_GENERIC_READ | FILE_GENERIC_WRITE is printed as 0x0012019f; the
    // whole text then takes 43 characters.
    std::snprintf(sddl, sizeof(sddl), "D:P(A;;0x%08lx;;;AU)(A;;0x%08lx;;;SY)",
                  static_cast<unsigned long>(access), static_cast<unsigned long>(access));
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1,
                                                              &m_pDescriptor, nullptr))
        m_pDescriptor = nullptr;
    m_Attributes.nLength = sizeof(m_Attributes);
    m_Attributes.lpSecurityDescriptor = m_pDescriptor;
    m_Attributes.bInheritHandle = inherit ? TRUE : FALSE;
}

XpObjectSecurity::~XpObjectSecurity()
{
    // The conversion function allocates the descriptor with LocalAlloc.
    if (m_pDescriptor != nullptr)
        LocalFree(m_pDescriptor);
}

SECURITY_ATTRIBUTES* XpObjectSecurity::Get()
{
    // Callers must check for null: passing it on would create the object with default security.
    return m_pDescriptor != nullptr ? &m_Attributes : nullptr;
}
