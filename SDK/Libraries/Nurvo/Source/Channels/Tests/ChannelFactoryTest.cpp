// The channel factories' choice of implementation per port.
#include "Channels/ChannelFactory.h"
#include "Device/DeviceCodes.h"

#include <gtest/gtest.h>

#include <initializer_list>

using namespace DeviceCodes;

namespace {

KyCaps Caps(std::initializer_list<int> indices)
{
    KyCaps caps;
    for (int i : indices)
        caps |= KyCaps(i);
    return caps;
}

struct InpCase
{
    std::initializer_list<int> m_Caps;
    bool m_BlockBased;
    int m_Category;
    InpChannelKind m_Kind;
};

TEST(ChannelFactory, InputImplementationPerPort)
{
    const InpCase cases[] = {
        {{CAP_INPUT, CAP_MATRIX, CAP_ASI}, false, 0, InpChannelKind::FrmBuf},
        {{CAP_INPUT, CAP_ASI, CAP_SDI}, false, 0, InpChannelKind::AsiSdi},
        {{CAP_INPUT, CAP_ASI, CAP_SPI}, true, 0, InpChannelKind::AsiSdi_Bb2},
        {{CAP_INPUT, CAP_VALMORST, CAP_SPI}, true, 0, InpChannelKind::StProbe_Bb2},
        // The stream probe exists on block-based devices only.
        {{CAP_INPUT, CAP_VALMORST, CAP_SPI}, false, 0, InpChannelKind::Spi},
        {{CAP_INPUT, CAP_VALMORST}, false, 0, InpChannelKind::None},
        {{CAP_IP}, false, 4, InpChannelKind::Nic},
        {{CAP_IP}, true, 4, InpChannelKind::Nic},
        {{CAP_IP, CAP_DEMOD}, false, 0, InpChannelKind::Ip},
        {{CAP_IP}, true, 0, InpChannelKind::Ip_Bb2},
        {{CAP_INPUT, CAP_DEMOD, CAP_IFADC}, false, 1, InpChannelKind::Demod},
        {{CAP_INPUT, CAP_DEMOD}, true, 0, InpChannelKind::Demod_Bb2},
        {{CAP_INPUT, CAP_IFADC}, true, 0, InpChannelKind::Demod},
        {{CAP_INPUT, CAP_AVENC}, true, 0, InpChannelKind::MemlessTs},
        {{CAP_INPUT}, false, 0, InpChannelKind::None},
    };
    int row = 0;
    for (const InpCase& c : cases)
        EXPECT_EQ(SelectInpChannel(Caps(c.m_Caps), c.m_BlockBased, c.m_Category), c.m_Kind)
            << "case " << row++;
}

struct OutpCase
{
    std::initializer_list<int> m_Caps;
    bool m_BlockBased;
    int m_Category;
    OutpChannelKind m_Kind;
};

TEST(ChannelFactory, OutputImplementationPerPort)
{
    const OutpCase cases[] = {
        {{CAP_OUTPUT, CAP_MATRIX, CAP_ASI}, true, 0, OutpChannelKind::FrmBuf},
        {{CAP_OUTPUT, CAP_ASI}, false, 0, OutpChannelKind::AsiSdi},
        {{CAP_OUTPUT, CAP_ASI, CAP_MOD}, true, 0, OutpChannelKind::AsiSdi_Bb2},
        {{CAP_OUTPUT, CAP_SPI, CAP_IP}, false, 0, OutpChannelKind::Spi},
        {{CAP_IP}, false, 4, OutpChannelKind::Nic},
        {{CAP_IP, CAP_MOD}, true, 0, OutpChannelKind::Ip_Bb2},
        {{CAP_IP}, false, 1, OutpChannelKind::Ip},
        {{CAP_OUTPUT, CAP_MOD, CAP_PHASENOISE}, false, 0, OutpChannelKind::Mod},
        {{CAP_PHASENOISE}, true, 0, OutpChannelKind::PhaseNoise},
        {{CAP_OUTPUT, CAP_VALMORST}, true, 0, OutpChannelKind::None},
    };
    int row = 0;
    for (const OutpCase& c : cases)
        EXPECT_EQ(SelectOutpChannel(Caps(c.m_Caps), c.m_BlockBased, c.m_Category), c.m_Kind)
            << "case " << row++;
}

} // namespace
