#include "Demodulation/DemodSvcClient.h"

#include <gtest/gtest.h>

TEST(DemodSvcClient, ServiceMustBeAtLeastVersionThreeTwoZero)
{
    struct Case
    {
        int m_Major, m_Minor, m_Patch, m_Build;
        NURVO_RESULT m_Expected;
    } cases[] = {
        {2, 9, 9, 0, NURVO_E_SERVICE_INCOMP}, {3, 1, 9, 0, NURVO_E_SERVICE_INCOMP},
        {3, 2, -1, 0, NURVO_E_SERVICE_INCOMP}, {0, 0, 0, 0, NURVO_E_SERVICE_INCOMP},
        {3, 2, 0, 0, NURVO_OK},               {3, 2, 0, -5, NURVO_OK},
        {3, 3, -1, 0, NURVO_OK},              {3, 5, 0, 0, NURVO_OK},
        {4, 0, 0, 0, NURVO_OK},               {4, -1, -1, 0, NURVO_OK},
    };
    DemodSvcClient client;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.m_Major << "." << c.m_Minor << "." << c.m_Patch
                                          << "." << c.m_Build);
        EXPECT_EQ(c.m_Expected,
                  client.CheckNurvoServiceVersion(c.m_Major, c.m_Minor, c.m_Patch, c.m_Build));
    }
}

TEST(DemodSvcClient, UnconnectedClientCannotReachTheService)
{
    DemodSvcClient client;
    int major = -1, minor = -1, patch = -1, build = -1;
    EXPECT_EQ(NURVO_E_CONNECT_TO_SERVICE, client.Init(1234567, 0, 2139));
    EXPECT_EQ(NURVO_E_CONNECT_TO_SERVICE,
              DemodSvcClient::ServiceVersion(major, minor, patch, build));
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, client.ServiceVersionInt(major, minor, patch, build));
    EXPECT_EQ(-1, major);
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, client.Tune(474000000, 1, 2, 3, 4));
    EXPECT_EQ(NURVO_E_NOT_INITIALIZED, client.CallbackRegisterEvents(nullptr, 0));
}
