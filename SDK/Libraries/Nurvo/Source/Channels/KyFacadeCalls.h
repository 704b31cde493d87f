// The skeleton of every forwarding operation of the public channels: the
// detach lock, the exclusive-access demand, the read- or write-access mutex
// around the implementation's call, released in reverse order on every path.
#ifndef NURVO_CHANNELS_KYFACADECALLS_H
#define NURVO_CHANNELS_KYFACADECALLS_H

#include "Channels/InpChannel.h"
#include "Channels/OutpChannel.h"

struct KyFacadeCalls
{
    // Input kinds: F free, X exclusive, XR exclusive and read access, R read
    // access, C free after refreshing the cached settings of a channel
    // without exclusive access.
    enum class In { F, X, XR, R, C };

    template <class Fn>
    static NURVO_RESULT Input(KyInpChannel& channel, In kind, Fn call)
    {
        NURVO_RESULT result = channel.DetachLock();
        if (result != NURVO_OK)
            return result;
        InpChannel* impl = channel.m_pInp;
        if ((kind == In::X || kind == In::XR) && !impl->Exclusive())
        {
            channel.DetachUnlock();
            return NURVO_E_EXCL_ACCESS_REQD;
        }
        if (kind == In::C && !impl->Exclusive())
        {
            result = impl->InvalidateCachedSettings();
            if (result >= 4096)
            {
                channel.DetachUnlock();
                return result;
            }
        }
        const bool readAccess = kind == In::XR || kind == In::R;
        if (readAccess)
        {
            result = channel.ReadAccessLock();
            if (result >= 4096)
            {
                channel.DetachUnlock();
                return result;
            }
        }
        result = call(impl);
        if (readAccess)
            channel.ReadAccessUnlock();
        channel.DetachUnlock();
        return result;
    }

    // Output kinds: F free, W with the implementation's write-access mutex;
    // check runs under the locks before the call (a failure ends the call).
    template <class Fn, class Check>
    static NURVO_RESULT Output(KyOutpChannel& channel, bool writeAccess, Check check, Fn call)
    {
        NURVO_RESULT result = channel.DetachLock();
        if (result != NURVO_OK)
            return result;
        OutpChannel* impl = channel.m_pOutp;
        if (writeAccess)
        {
            result = impl->WriteAccessLock();
            if (result >= 4096)
            {
                channel.DetachUnlock();
                return result;
            }
        }
        result = check(impl);
        if (result < 4096)
            result = call(impl);
        if (writeAccess)
            impl->WriteAccessUnlock();
        channel.DetachUnlock();
        return result;
    }

    template <class Fn>
    static NURVO_RESULT Output(KyOutpChannel& channel, bool writeAccess, Fn call)
    {
        return Output(channel, writeAccess, [](OutpChannel*) { return NURVO_OK; }, call);
    }

    // The implementation of an attached channel, else null.
    static InpChannel* Impl(KyInpChannel& channel) { return channel.m_pInp; }
    static OutpChannel* Impl(KyOutpChannel& channel) { return channel.m_pOutp; }
};

#endif // NURVO_CHANNELS_KYFACADECALLS_H
