// Security of the machine-wide objects on Windows (named mutexes, shared
// memory, pipes): authenticated users and the local system get exactly the
// access an object needs, nobody the right to change its descriptor or owner.
#ifndef NURVO_XP_XPSECURITYWINDOWS_H
#define NURVO_XP_XPSECURITYWINDOWS_H

#include <windows.h>

class XpObjectSecurity
{
public:
    // access: the rights granted (e.g. SYNCHRONIZE | MUTEX_MODIFY_STATE);
    // inherit: whether child processes inherit handles made with it.
    XpObjectSecurity(DWORD access, bool inherit);
    ~XpObjectSecurity();
    XpObjectSecurity(const XpObjectSecurity&) = delete;
    XpObjectSecurity& operator=(const XpObjectSecurity&) = delete;

    // Null when the descriptor could not be built.
    SECURITY_ATTRIBUTES* Get();

private:
    SECURITY_ATTRIBUTES m_Attributes;
    PSECURITY_DESCRIPTOR m_pDescriptor;
};

#endif // NURVO_XP_XPSECURITYWINDOWS_H
