#include "Ky/EmuKySdiLine.h"

#include "Core/EmuDescription.h"
#include "Core/EmuFiles.h"
#include "Nurvo.h"
#include "Util/MxVidStdPropsSdi.h"

namespace {

bool NameInDir(const std::string& name)
{
    return name.find('/') == std::string::npos && name.find('\\') == std::string::npos && name != "." &&
           name != "..";
}

// The line rate an I/O standard value names; -1 for none of the SDI ones.
int RateOfIoStd(const std::string& value)
{
    static const char* const names[] = {"SDI", "HDSDI", "3GSDI", "6GSDI", "12GSDI"};
    for (int rate = 0; rate < 5; ++rate)
        if (value == names[rate])
            return rate;
    return -1;
}

} // namespace

bool EmuKySdiLine::Set(const std::string& dir, const std::string& file, const std::string& ioStd, int alignment,
                       std::string& error)
{
    if (file.empty())
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        m_Signal.reset();
        return true;
    }
    if (!NameInDir(file))
    {
        error = "\"sdi-input\" names a file in the emulation directory";
        return false;
    }
    const std::vector<std::string> words = EmuSplit(ioStd);
    int value = -1, subValue = -1;
    const KyConfigDefs* defs = KyConfigDefs::Instance();
    const int rate = words.size() == 2 ? RateOfIoStd(words[0]) : -1;
    KyVideoStandard vidStd;
    int linkStd = -1;
    if (rate < 0 || defs->GetCode(words[0].c_str(), value) != NURVO_OK ||
        defs->GetCode(words[1].c_str(), subValue) != NURVO_OK ||
        NurvoIoStd2VidStd(value, subValue, vidStd, linkStd) != NURVO_OK)
    {
        error = "\"sdi-input-std\" is an SDI I/O standard VALUE SUBVALUE, such as 3GSDI 1080P50";
        return false;
    }
    std::string bytes;
    if (!EmuReadTextFile(dir + "/" + file, bytes))
    {
        error = "cannot read the SDI input file " + file;
        return false;
    }
    auto parsed = std::make_shared<EmuSdiCodedFile>();
    if (!parsed->Parse(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), alignment, error))
    {
        error = file + ": " + error;
        return false;
    }
    auto signal = std::make_shared<Signal>();
    signal->m_VidStd = vidStd.m_VidStd;
    signal->m_SdiRate = rate;
    const MxVidStdPropsSdi props(vidStd, linkStd);
    signal->m_Link = props.m_FrameProps;
    // Four HD or 3G links of a 4K picture: the line of each carries its own.
    signal->m_QuadLink = parsed->Is4k() && linkStd == -1;
    if (signal->m_QuadLink)
        signal->m_SdiRate = rate == 1 ? 3 : 4;
    if (!props.IsValid() || !parsed->Carries(signal->m_Link) || parsed->Is4k() != (props.Is4k() || signal->m_QuadLink))
    {
        error = file + ": the frames are not those of " + ioStd;
        return false;
    }
    const KyFractionInt fps = signal->m_Link.m_Fps;
    signal->m_PeriodNs = fps.m_Num > 0 ? static_cast<int64_t>(1000000000.0 * fps.m_Den / fps.m_Num + 0.5) : 0;
    for (int frame = 0; frame < parsed->NumFrames(); ++frame)
        signal->m_Errors.push_back(parsed->CheckLines(frame, signal->m_Link));
    signal->m_File = parsed;
    std::lock_guard<std::mutex> guard(m_Mutex);
    m_Signal = signal;
    return true;
}

std::shared_ptr<const EmuKySdiLine::Signal> EmuKySdiLine::Current() const
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    return m_Signal;
}

void EmuKySdiLine::InjectFault(EmuControl::KySdiFault fault)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    if (fault != EmuControl::KySdiFault::None)
        m_Faults.push_back(fault);
}

EmuControl::KySdiFault EmuKySdiLine::TakeFault()
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    if (m_Faults.empty())
        return EmuControl::KySdiFault::None;
    const EmuControl::KySdiFault fault = m_Faults.front();
    m_Faults.pop_front();
    return fault;
}
