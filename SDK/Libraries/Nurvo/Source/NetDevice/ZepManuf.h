// Client of one network-attached device's manufacturing port: production
// tests, application selection, firmware upload, and the VPD of every
// section with raw access.
//
// Results are the device's own codes (not mapped); a failed SOAP call gives
// 4166 NURVO_E_COMMUNICATION. Every operation but AttachToIpAddr, IsAttached
// and Detach answers 4117 NURVO_E_NOT_ATTACHED while not attached. Every
// flags field it sends is 0.
#ifndef NURVO_NETDEVICE_ZEPMANUF_H
#define NURVO_NETDEVICE_ZEPMANUF_H

#include "NetDevice/KyManufRpc.h"
#include "Nurvo.h"

class ZepManuf
{
public:
    ZepManuf();
    virtual ~ZepManuf();
    ZepManuf(const ZepManuf&) = delete;
    ZepManuf& operator=(const ZepManuf&) = delete;

    // ip: four bytes, first number first. 4096 NURVO_E_ATTACHED when attached.
    virtual NURVO_RESULT AttachToIpAddr(const unsigned char ip[4]);
    virtual bool IsAttached() const { return m_Attached; }
    // The mark is cleared whatever the device answers.
    virtual NURVO_RESULT Detach();

    virtual NURVO_RESULT ExecuteTest(uint32_t command, uint32_t argument, uint32_t flags,
                                     uint32_t& code);
    virtual NURVO_RESULT GetApplication(uint32_t& application);
    virtual NURVO_RESULT SetApplication(uint32_t application, uint32_t flags);
    virtual NURVO_RESULT UploadFirmware(const uint8_t* data, uint32_t length, uint32_t flags,
                                        uint32_t& progress);
    virtual NURVO_RESULT VpdDelete(uint32_t section, const char* keyword);
    virtual NURVO_RESULT VpdRead(uint32_t section, const char* keyword, char* buffer,
                                 int& length);
    virtual NURVO_RESULT VpdWrite(uint32_t section, const char* keyword, const char* data,
                                  int length);
    virtual NURVO_RESULT VpdReadRaw(uint32_t section, uint32_t offset, uint8_t* buffer,
                                    int& length);
    virtual NURVO_RESULT VpdWriteRaw(uint32_t section, uint32_t offset, const uint8_t* data,
                                     int length);

private:
    // The device's result of a call, or 4166 when the call failed; the
    // result is read after the call.
    static NURVO_RESULT Outcome(int call, const uint32_t& result);

    bool m_Attached = false;
    uint32_t m_DeviceId = 0;
    KyManufRpc m_Rpc;
    char m_Endpoint[1000] = {};
};

#endif // NURVO_NETDEVICE_ZEPMANUF_H
