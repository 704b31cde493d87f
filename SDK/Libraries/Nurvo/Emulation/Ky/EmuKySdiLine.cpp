/*
 * Keeps the state of one SDI line behind one mutex: the signal played from a file, the signal an
 * output feeds, the fed frames in flight and the queued faults. Set and Feed build a new Signal
 * and publish it as a pointer to const, so a receiver keeps using the one it got from Current
 * while another replaces it. Fed frames pass from PutFrame to TakeFrame in order, and Recycle
 * returns their storage to a later PutFrame.
 */
#include "Ky/EmuKySdiLine.h"

#include "Core/EmuDescription.h"
#include "Core/EmuFiles.h"
#include "Nurvo.h"
#include "Util/MxVidStdPropsSdi.h"

namespace {

// Keeps the path that Set joins from dir and file to an entry directly in dir; an empty name would
// pass, but Set handles that one before.
bool NameInDir(const std::string& name)
{
    return name.find('/') == std::string::npos && name.find('\\') == std::string::npos && name != "." &&
           name != "..";
}

// The line rate an I/O standard value names; -1 for none of the SDI ones.
int RateOfIoStd(const std::string& value)
{
    static const char* const names[] = {"SDI", "HDSDI", "3GSDI", "6GSDI", "12GSDI"};
    // The index is the rate code of Signal::m_SdiRate, so "6GSDI" gives 3.
    for (int rate = 0; rate < 5; ++rate)
        if (value == names[rate])
            return rate;
    return -1;
}

// The signal of an SDI I/O standard "VALUE SUBVALUE" (one link's frame),
// and whether its picture is a 4K one; false for none.
bool SignalOf(const std::string& ioStd, EmuKySdiLine::Signal& signal, bool& is4k)
{
    const std::vector<std::string> words = EmuSplit(ioStd);
    int value = -1, subValue = -1;
    const KyConfigDefs* defs = KyConfigDefs::Instance();
    // Any word count but two gives rate -1, which ends the condition below before it indexes
    // words.
    const int rate = words.size() == 2 ? RateOfIoStd(words[0]) : -1;
    KyVideoStandard vidStd;
    int linkStd = -1;
    if (rate < 0 || defs->GetCode(words[0].c_str(), value) != NURVO_OK ||
        defs->GetCode(words[1].c_str(), subValue) != NURVO_OK ||
        NurvoIoStd2VidStd(value, subValue, vidStd, linkStd) != NURVO_OK)
        return false;
    const MxVidStdPropsSdi props(vidStd, linkStd);
    if (!props.IsValid())
        return false;
    is4k = props.Is4k();
    signal.m_VidStd = vidStd.m_VidStd;
    signal.m_SdiRate = rate;
    signal.m_Link = props.m_FrameProps;
    const KyFractionInt fps = signal.m_Link.m_Fps;
    // Rounded to the nearest nanosecond: 50/1 gives 20000000, 30000/1001 gives 33366667.
    signal.m_PeriodNs = fps.m_Num > 0 ? static_cast<int64_t>(1000000000.0 * fps.m_Den / fps.m_Num + 0.5) : 0;
    return true;
}

// Four HD or 3G links of a 4K picture.
void MakeQuadLink(EmuKySdiLine::Signal& signal)
{
    signal.m_QuadLink = true;
    // The rate becomes that of the whole picture, which the receiver compares with its configured
    // rate: HD (1) turns into 6G (3), 3G (2) into 12G (4). The receiver's Status maps it back to
    // the rate of one link.
    signal.m_SdiRate = signal.m_SdiRate == 1 ? 3 : 4;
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
    auto signal = std::make_shared<Signal>();
    bool is4k = false;
    if (!SignalOf(ioStd, *signal, is4k))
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
    // Four HD or 3G links of a 4K picture: the line of each carries its own.
    if (parsed->Is4k() && !is4k)
        MakeQuadLink(*signal);
    if (!parsed->Carries(signal->m_Link) || parsed->Is4k() != (is4k || signal->m_QuadLink))
    {
        error = file + ": the frames are not those of " + ioStd;
        return false;
    }
    // Checked once here, before the lock is taken, so that playing a frame only adds its stored
    // counts and a long file does not hold up the receiver.
    const EmuSdiPackedLineCheck check(signal->m_Link);
    for (int frame = 0; frame < parsed->NumFrames(); ++frame)
        signal->m_Errors.push_back(parsed->CheckLines(frame, check));
    signal->m_File = parsed;
    std::lock_guard<std::mutex> guard(m_Mutex);
    m_Signal = signal;
    return true;
}

std::shared_ptr<const EmuKySdiLine::Signal> EmuKySdiLine::Current() const
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    // A Set during a feed is kept in m_Signal and shows after Unfeed.
    return m_FedSignal ? m_FedSignal : m_Signal;
}

bool EmuKySdiLine::Feed(const std::string& ioStd, bool quadLink)
{
    auto signal = std::make_shared<Signal>();
    bool is4k = false;
    if (!SignalOf(ioStd, *signal, is4k))
        return false;
    if (quadLink && !is4k)
        MakeQuadLink(*signal);
    signal->m_Fed = true;
    std::lock_guard<std::mutex> guard(m_Mutex);
    m_FedSignal = signal;
    // Frames left from an earlier feed must not be read as frames of the new standard.
    m_FedFrames.clear();
    return true;
}

void EmuKySdiLine::Unfeed()
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    m_FedSignal.reset();
    m_FedFrames.clear();
}

bool EmuKySdiLine::PutFrame(std::vector<uint8_t>& frame)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    // Nothing waits on a line that no receiver takes.
    if (!m_Taken)
        return true;
    if (!m_FedSignal || m_FedFrames.size() >= MaxFedFrames)
        return false;
    m_FedFrames.emplace_back(std::move(frame));
    // The callback runs under m_Mutex, which is not recursive, so it must not call back into this
    // line.
    if (m_OnFrame)
        m_OnFrame();
    // A moved-from vector has unspecified contents, hence the clear. A spare swapped in may still
    // have its old size and bytes.
    frame.clear();
    if (!m_Spare.empty())
    {
        frame.swap(m_Spare.back());
        m_Spare.pop_back();
    }
    return true;
}

void EmuKySdiLine::Recycle(std::vector<uint8_t>&& bytes)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    // As many as can be under way at once.
    if (m_Spare.size() < MaxFedFrames && bytes.capacity() > 0)
        m_Spare.push_back(std::move(bytes));
}

bool EmuKySdiLine::TakeFrame(std::vector<uint8_t>& frame)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    if (m_FedFrames.empty())
        return false;
    frame.swap(m_FedFrames.front());
    m_FedFrames.pop_front();
    return true;
}

void EmuKySdiLine::SetTaken(bool taken, std::function<void()> onFrame)
{
    // PutFrame calls the callback under this same lock, so once SetTaken returns no call of the
    // old one is running and what it captured may go.
    std::lock_guard<std::mutex> guard(m_Mutex);
    // A receiver that starts sees the line from now on.
    m_FedFrames.clear();
    m_Taken = taken;
    m_OnFrame = std::move(onFrame);
}

bool EmuKySdiLine::Empty() const
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    return m_FedFrames.empty();
}

// The answer may be out of date once the lock is released; PutFrame checks the room again itself.
bool EmuKySdiLine::Full() const
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    return m_FedFrames.size() >= MaxFedFrames;
}

void EmuKySdiLine::InjectFault(EmuControl::KySdiFault fault)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    if (fault != EmuControl::KySdiFault::None)
        m_Faults.push_back(fault);
}

// The receiver takes one fault per frame it sends, so two injected faults spoil two successive
// frames.
EmuControl::KySdiFault EmuKySdiLine::TakeFault()
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    if (m_Faults.empty())
        return EmuControl::KySdiFault::None;
    const EmuControl::KySdiFault fault = m_Faults.front();
    m_Faults.pop_front();
    return fault;
}
