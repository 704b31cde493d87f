/*
 * Carries out the calls of an input channel as SOAP requests. Calls that answer only a result go
 * through Command; calls that answer values go through Query with a lambda that copies them; two
 * calls that build an array or buffer for the request use Run directly. The helpers' return value
 * is the code of the call, while result holds the device's verdict, which a lambda may replace
 * when the answer does not suit the caller's buffer. For that to work, result must be stored
 * before the lambda runs. BlindScan alone repeats its request, within the limit held in
 * m_BlindScanLimitMs.
 */
#include "NetDevice/KyInpChannelRpc.h"

#include "NetDevice/ZepIpPars.h"
#include "Nurvo.h"
#include "Soap/ZepStubs.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

using namespace NurvoSoap;

namespace {

// Items of an answered array that may be read: none when the device claims
// items it did not send.
template <class Array>
int Items(const Array& array)
{
    // A negative size gives 0 as well, so the number can serve directly as a loop bound or be cast
    // to size_t.
    return array.__ptr != nullptr && array.__size > 0 ? array.__size : 0;
}

// The value of a statistic by its own value type; false for another type.
bool SetValue(KyStatistic& statistic, const StatValues& value)
{
    // Types 1, 2 and 3 select the bool, double and int member. For another type the statistic's
    // value is left as it was.
    switch (statistic.m_ValueType)
    {
    case 1: statistic.m_ValueBool = value.m_ValueBool; return true;
    case 2: statistic.m_ValueDouble = value.m_ValueDouble; return true;
    case 3: statistic.m_ValueInt = value.m_ValueInt; return true;
    default: return false;
    }
}

// The opposite direction of SetValue: fills the request's value from the caller's statistic. Both
// switches must know the same types, or a value could be sent but not read back.
bool GetValue(const KyStatistic& statistic, StatValues& value)
{
    switch (statistic.m_ValueType)
    {
    case 1: value.m_ValueBool = statistic.m_ValueBool; return true;
    case 2: value.m_ValueDouble = statistic.m_ValueDouble; return true;
    case 3: value.m_ValueInt = statistic.m_ValueInt; return true;
    default: return false;
    }
}

} // namespace

KyInpChannelRpc::KyInpChannelRpc() : ZepRpc(NamespaceKyInpChannelRpc) {}

// channelId is copied even when the device reports a failure, so it means something only after a
// good result.
int KyInpChannelRpc::Attach(int portNumber, bool probeOnly, uint32_t& result,
                            uint32_t& channelId)
{
    return Query<KyInp__AttachResponse>(
        soap_call_KyInp__Attach, result,
        [&](const KyInp__AttachResponse& r) { channelId = r.ChannelId; }, portNumber, probeOnly);
}

// Asks again for as long as the device answers NURVO_E_IN_USE, and ends on another result, on a
// failed call or when the time is up. count and transmitters are written only by a successful
// answer, so after a time-out they still hold what the caller put there.
int KyInpChannelRpc::BlindScan(uint32_t channelId, int capacity, uint32_t& result, int& count,
                               KyTransmitter* transmitters, int64_t stepHz, int64_t startHz,
                               int64_t endHz)
{
    // The steady clock never jumps, so a change of the system time can neither cut the wait short
    // nor stretch it.
    const auto start = std::chrono::steady_clock::now();
    const auto limit = std::chrono::milliseconds(m_BlindScanLimitMs);
    // int64_t and LONG64 can be different types of the same width, so the values are converted
    // once to the type used for the wire.
    const LONG64 step = stepHz, first = startHz, last = endHz;
    for (;;)
    {
        const int code = Query<KyInp__BlindScanResponse>(
            soap_call_KyInp__BlindScan, result,
            [&](const KyInp__BlindScanResponse& r) {
                if (!Succeeded(r.NurvoResult))
                    return;
                // count tells how many transmitters were found, not how many were copied. With
                // capacity 8 and 12 found, 8 are copied, count is 12 and result is
                // NURVO_E_BUF_TOO_SMALL. Capacity 0 with a null array therefore works as a way to
                // ask for the number.
                count = Items(r.Transmitter);
                // A negative capacity counts as 0, which keeps the loop bound from going below
                // zero.
                const int copied = std::min(count, std::max(capacity, 0));
                if (copied > 0 && transmitters == nullptr)
                {
                    result = NURVO_E_INVALID_ARG;
                    return;
                }
                for (int i = 0; i < copied; i++)
                {
                    transmitters[i].m_FreqHz = r.Transmitter.__ptr[i].m_FreqHz;
                    transmitters[i].m_ModType = r.Transmitter.__ptr[i].m_ModType;
                    transmitters[i].m_SymbolRate = r.Transmitter.__ptr[i].m_SymbolRate;
                }
                if (count > copied)
                    result = NURVO_E_BUF_TOO_SMALL;
            },
            channelId, capacity, step, first, last);
        // A failed call ends the loop at once, whatever result holds, so only a proper answer of
        // "in use" leads to another round.
        if (code != 0 || result != NURVO_E_IN_USE)
            return code;
        const auto pause = std::chrono::milliseconds(BlindScanPollMs);
        // Checks whether the next pause would still fit, so no time is slept in vain. With a limit
        // of 10000 ms and a pause of 500 ms, 9500 ms elapsed still allows one more round, while
        // 9600 ms gives the time-out now. Time spent inside a request is noticed only here, after
        // it has returned.
        if (std::chrono::steady_clock::now() - start + pause > limit)
        {
            result = NURVO_E_TIMEOUT;
            // The SOAP call itself worked, so the return value is 0 and the time-out shows only in
            // result.
            return 0;
        }
        std::this_thread::sleep_for(pause);
    }
}

// There is nothing to copy from the response but its result, so Command needs just the response
// type, the stub and the request's arguments in the stub's order.
int KyInpChannelRpc::ClearFifo(uint32_t channelId, uint32_t& result)
{
    return Command<KyInp__ClearFifoResponse>(soap_call_KyInp__ClearFifo, result, channelId);
}

int KyInpChannelRpc::ClearFlags(uint32_t channelId, int latched, uint32_t& result)
{
    return Command<KyInp__ClearFlagsResponse>(soap_call_KyInp__ClearFlags, result, channelId,
                                              latched);
}

int KyInpChannelRpc::Detach(uint32_t channelId, uint32_t& result)
{
    return Command<KyInp__DetachResponse>(soap_call_KyInp__Detach, result, channelId);
}

// The channel id is a signed int here and in SetConnectionParams, whereas the other methods take
// uint32_t.
int KyInpChannelRpc::GetConnectionParams(int channelId, uint32_t& result, int& maxTxIdleTime,
                                         int& maxRxTime, int& maxTxErrorBurst)
{
    return Query<KyInp__GetConnectionParamsResponse>(
        soap_call_KyInp__GetConnectionParams, result,
        [&](const KyInp__GetConnectionParamsResponse& r) {
            maxTxIdleTime = r.MaxTxIdleTime;
            maxRxTime = r.MaxRxTime;
            maxTxErrorBurst = r.MaxTxErrorBurst;
        },
        channelId);
}

int KyInpChannelRpc::GetConstellationPoints(uint32_t channelId, int count, uint32_t& result,
                                            KyConstelPoint* points)
{
    return Query<KyInp__GetConstellationPointsResponse>(
        soap_call_KyInp__GetConstellationPoints, result,
        [&](const KyInp__GetConstellationPointsResponse& r) {
            if (!Succeeded(r.NurvoResult))
                return;
            // Takes the smaller of what came and what fits. If 100 points are asked for and 64
            // come, the first 64 are written, the other 36 keep their old contents, and result
            // does not show the difference; surplus points are dropped.
            const int copied = std::min(Items(r.Points), std::max(count, 0));
            // A null array is an error only when there is a point to store, so an empty answer
            // passes without one.
            if (copied > 0 && points == nullptr)
            {
                result = NURVO_E_INVALID_ARG;
                return;
            }
            for (int i = 0; i < copied; i++)
            {
                points[i].m_X = r.Points.__ptr[i].m_X;
                points[i].m_Y = r.Points.__ptr[i].m_Y;
            }
        },
        channelId, count);
}

int KyInpChannelRpc::GetDemodControl(uint32_t channelId, uint32_t& result, int& modType,
                                     int& parXtra0, int& parXtra1, int& parXtra2)
{
    return Query<KyInp__GetDemodControlResponse>(
        soap_call_KyInp__GetDemodControl, result,
        [&](const KyInp__GetDemodControlResponse& r) {
            modType = r.ModType;
            parXtra0 = r.ParXtra0;
            parXtra1 = r.ParXtra1;
            parXtra2 = r.ParXtra2;
        },
        channelId);
}

int KyInpChannelRpc::GetDemodStatus(uint32_t channelId, uint32_t& result, int& frameLock,
                                    int& receiverLock, int& mer)
{
    return Query<KyInp__GetDemodStatusResponse>(
        soap_call_KyInp__GetDemodStatus, result,
        [&](const KyInp__GetDemodStatusResponse& r) {
            frameLock = r.FLock;
            receiverLock = r.RLock;
            mer = r.MER;
        },
        channelId);
}

// result is handed to the conversion together with pars, because the conversion can write both of
// them.
int KyInpChannelRpc::GetIpPars(uint32_t channelId, uint32_t& result, KyIpPars& pars)
{
    return Query<KyInp__GetIpParsResponse>(
        soap_call_KyInp__GetIpPars, result,
        [&](const KyInp__GetIpParsResponse& r) { ZepIpParsAnswer(r.TsIpPars, pars, result); },
        channelId);
}

int KyInpChannelRpc::GetFifoLoad(uint32_t channelId, uint32_t& result, int& load)
{
    return Query<KyInp__GetFifoLoadResponse>(
        soap_call_KyInp__GetFifoLoad, result,
        [&](const KyInp__GetFifoLoadResponse& r) { load = r.FifoLoad; }, channelId);
}

// Both values come from one answer and so belong together; fetching them by separate calls could
// mix two states.
int KyInpChannelRpc::GetFlags(uint32_t channelId, uint32_t& result, int& flags, int& latched)
{
    return Query<KyInp__GetFlagsResponse>(
        soap_call_KyInp__GetFlags, result,
        [&](const KyInp__GetFlagsResponse& r) {
            flags = r.Flags;
            latched = r.Latched;
        },
        channelId);
}

int KyInpChannelRpc::GetMaxFifoSize(uint32_t channelId, uint32_t& result, int& size)
{
    return Query<KyInp__GetMaxFifoSizeResponse>(
        soap_call_KyInp__GetMaxFifoSize, result,
        [&](const KyInp__GetMaxFifoSizeResponse& r) { size = r.MaxFifoSize; }, channelId);
}

int KyInpChannelRpc::GetReceiveByteCount(uint32_t channelId, uint32_t& result, int& count)
{
    return Query<KyInp__GetReceiveByteCountResponse>(
        soap_call_KyInp__GetReceiveByteCount, result,
        [&](const KyInp__GetReceiveByteCountResponse& r) { count = r.ByteCount; }, channelId);
}

// The bandwidth goes out as unsigned, so a negative value would wrap: -1 is sent as 4294967295.
int KyInpChannelRpc::GetRfLevel(uint32_t channelId, int bandwidth, uint32_t& result, int& level)
{
    return Query<KyInp__GetRfLevelResponse>(
        soap_call_KyInp__GetRfLevel, result,
        [&](const KyInp__GetRfLevelResponse& r) { level = r.LeveldBmV; }, channelId,
        static_cast<unsigned int>(bandwidth));
}

int KyInpChannelRpc::GetRxControl(uint32_t channelId, uint32_t& result, int& control)
{
    return Query<KyInp__GetRxControlResponse>(
        soap_call_KyInp__GetRxControl, result,
        [&](const KyInp__GetRxControlResponse& r) { control = r.RxControl; }, channelId);
}

int KyInpChannelRpc::GetRxMode(uint32_t channelId, uint32_t& result, int& mode)
{
    return Query<KyInp__GetRxModeResponse>(
        soap_call_KyInp__GetRxMode, result,
        [&](const KyInp__GetRxModeResponse& r) { mode = r.RxMode; }, channelId);
}

// The type of the caller's value variable picks the overload and with it the request: an int goes
// to the stub ending in I, a double to the one ending in D. Changing that variable's type
// therefore changes what is asked of the device.
int KyInpChannelRpc::GetStatistics(uint32_t channelId, int type, bool useCache, uint32_t& result,
                                   int& value)
{
    return Query<KyInp__GetStatisticsIResponse>(
        soap_call_KyInp__GetStatisticsI, result,
        [&](const KyInp__GetStatisticsIResponse& r) { value = r.Statistic; }, channelId, type,
        useCache ? 1 : 0);
}

int KyInpChannelRpc::GetStatistics(uint32_t channelId, int type, bool useCache, uint32_t& result,
                                   double& value)
{
    // Same arguments as for the int overload; only the stub and its response type differ. The bool
    // is again sent as the number 1 or 0.
    return Query<KyInp__GetStatisticsDResponse>(
        soap_call_KyInp__GetStatisticsD, result,
        [&](const KyInp__GetStatisticsDResponse& r) { value = r.Statistic; }, channelId, type,
        useCache ? 1 : 0);
}

// Reads several statistics in one request. The array is input and output: ids and value types are
// read from it, then values and per-item results are written back by position, so answer i belongs
// to statistics[i].
int KyInpChannelRpc::GetStatistics(uint32_t channelId, int count, uint32_t& result,
                                   KyStatistic* statistics)
{
    // A negative count has to be refused before the cast to size_t below, where it would ask the
    // vector for a huge size.
    if (count < 0 || (count > 0 && statistics == nullptr))
        return Refuse(result, NURVO_E_INVALID_ARG);
    std::vector<Nurvo__KyStatistic> request(static_cast<size_t>(count));
    for (int i = 0; i < count; i++)
    {
        Nurvo__KyStatistic& item = request[static_cast<size_t>(i)];
        item.m_StatisticId = statistics[i].m_StatisticId;
        item.m_ValueType = statistics[i].m_ValueType;
        // An item of an unknown type is marked but still sent, because leaving it out would shift
        // the positions by which answers are matched. The mark also covers the case where the
        // answer never reaches this item.
        if (!GetValue(statistics[i], item.m_Data))
            statistics[i].m_NurvoResult = NURVO_E_NOT_SUPPORTED;
    }
    Nurvo__KyStatisticAr array;
    // The wire array borrows the vector's storage, so the vector must neither grow nor go away
    // until Run has returned.
    array.__ptr = request.empty() ? nullptr : request.data();
    array.__size = count;
    KyInp__GetStatisticsResponse r;
    return Run([&](struct soap* s, const char* e) {
        return soap_call_KyInp__GetStatistics(s, e, nullptr, channelId, count, array, r);
    }, [&] {
        result = Result(r.NurvoResult);
        if (!Succeeded(r.NurvoResult))
            return;
        // The smaller number protects both arrays. If 5 are asked for and 3 come back, items 3 and
        // 4 keep the values and results they had before the call.
        const int copied = std::min(count, Items(r.Statistics));
        for (int i = 0; i < copied; i++)
        {
            const Nurvo__KyStatistic& item = r.Statistics.__ptr[i];
            statistics[i].m_NurvoResult = Result(item.m_NurvoResult);
            // The member is chosen by the type the caller asked for, as the type in the answer is
            // not looked at. An unknown type replaces the item result stored just above.
            if (!SetValue(statistics[i], item.m_Data))
                statistics[i].m_NurvoResult = NURVO_E_NOT_SUPPORTED;
        }
    });
}

// Copies either the whole list or nothing, unlike BlindScan, which fills what fits.
int KyInpChannelRpc::GetSupportedStatistics(uint32_t channelId, int& count, uint32_t& result,
                                            KyStatistic* statistics)
{
    // Saved first, because count is overwritten with the number of items answered.
    const int capacity = std::max(count, 0);
    return Query<KyInp__GetSupportedStatisticsResponse>(
        soap_call_KyInp__GetSupportedStatistics, result,
        [&](const KyInp__GetSupportedStatisticsResponse& r) {
            if (!Succeeded(r.NurvoResult))
                return;
            const int items = Items(r.Statistics);
            // Set before the size check, so a refused caller knows what to allocate: capacity 10
            // and 25 items give count 25, NURVO_E_BUF_TOO_SMALL and an untouched array.
            count = items;
            // A null array is reported as too small, not as an invalid argument, so passing null
            // is a way to learn the number.
            if (items > capacity || (items > 0 && statistics == nullptr))
            {
                result = NURVO_E_BUF_TOO_SMALL;
                return;
            }
            for (int i = 0; i < items; i++)
            {
                const Nurvo__KyStatistic& item = r.Statistics.__ptr[i];
                statistics[i].m_NurvoResult = Result(item.m_NurvoResult);
                statistics[i].m_StatisticId = item.m_StatisticId;
                // The length is that of the wire array, so the caller's m_IdXtra must be at least
                // as long.
                std::memcpy(statistics[i].m_IdXtra, item.m_IdXtra, sizeof(item.m_IdXtra));
                // Only identity and type are filled in here; the value members stay as they were.
                // The list can then be given to the array form of GetStatistics to read the
                // values.
                statistics[i].m_ValueType = item.m_ValueType;
            }
        },
        channelId, capacity);
}

int KyInpChannelRpc::GetStatus(uint32_t channelId, uint32_t& result, int& packetSize,
                               int& numInv, int& clockDetected, int& asiLock, int& rateOk,
                               int& asiInverted)
{
    return Query<KyInp__GetStatusResponse>(
        soap_call_KyInp__GetStatus, result,
        [&](const KyInp__GetStatusResponse& r) {
            packetSize = r.PacketSize;
            numInv = r.NumInv;
            clockDetected = r.ClkDet;
            asiLock = r.AsiLock;
            rateOk = r.RateOk;
            asiInverted = r.AsiInv;
        },
        channelId);
}

int KyInpChannelRpc::GetTsRateBps(uint32_t channelId, uint32_t& result, int& rate)
{
    return Query<KyInp__GetTsRateBpsResponse>(
        soap_call_KyInp__GetTsRateBps, result,
        [&](const KyInp__GetTsRateBpsResponse& r) { rate = r.TsRate; }, channelId);
}

int KyInpChannelRpc::GetTunerFrequency(uint32_t channelId, uint32_t& result,
                                       int64_t& frequencyHz)
{
    return Query<KyInp__GetTunerFrequencyResponse>(
        soap_call_KyInp__GetTunerFrequency, result,
        [&](const KyInp__GetTunerFrequencyResponse& r) { frequencyHz = r.FreqHz; }, channelId);
}

int KyInpChannelRpc::LedControl(uint32_t channelId, int control, uint32_t& result)
{
    return Command<KyInp__LedControlResponse>(soap_call_KyInp__LedControl, result, channelId,
                                              control);
}

int KyInpChannelRpc::LnbEnable(uint32_t channelId, bool enable, uint32_t& result)
{
    return Command<KyInp__LnbEnableResponse>(soap_call_KyInp__LnbEnable, result, channelId,
                                             enable);
}

int KyInpChannelRpc::LnbEnableTone(uint32_t channelId, bool enable, uint32_t& result)
{
    return Command<KyInp__LnbEnableToneResponse>(soap_call_KyInp__LnbEnableTone, result,
                                                 channelId, enable);
}

// The level is passed on as unsigned, as is the burst type in LnbSendBurst, so neither may be
// negative.
int KyInpChannelRpc::LnbSetVoltage(uint32_t channelId, int level, uint32_t& result)
{
    return Command<KyInp__LnbSetVoltageResponse>(soap_call_KyInp__LnbSetVoltage, result,
                                                 channelId, static_cast<unsigned int>(level));
}

int KyInpChannelRpc::LnbSendBurst(uint32_t channelId, int burstType, uint32_t& result)
{
    return Command<KyInp__LnbSendBurstResponse>(soap_call_KyInp__LnbSendBurst, result,
                                                channelId, static_cast<unsigned int>(burstType));
}

// Sends a message and takes back an optional reply. replyLength is the buffer's capacity on entry
// and the reply's size on return.
int KyInpChannelRpc::LnbSendDiseqcMessage(uint32_t channelId, const uint8_t* message, int length,
                                          uint32_t& result, uint8_t* reply, int& replyLength)
{
    const int capacity = replyLength;
    // Cleared before the first check, so a refused message, an unwanted reply or one that does not
    // fit leaves 0 here and not the old capacity.
    replyLength = 0;
    if (length < 0 || (length > 0 && message == nullptr))
        return Refuse(result, NURVO_E_INVALID_ARG);
    Nurvo__Buffer out;
    // The buffer only borrows the caller's message, which must stay valid until Run returns; the
    // const is cast away to suit the wire type.
    out.__ptr = const_cast<uint8_t*>(message);
    out.__size = length;
    KyInp__LnbSendDiseqcMsgResponse r;
    return Run([&](struct soap* s, const char* e) {
        return soap_call_KyInp__LnbSendDiseqcMsg(s, e, nullptr, channelId, out, r);
    }, [&] {
        result = Result(r.NurvoResult);
        // A null reply means the caller does not want one, so a reply of whatever size is then
        // ignored and is no error.
        if (reply == nullptr)
            return;
        const int size = Items(r.MsgIn);
        if (!Succeeded(r.NurvoResult))
        {
            // After a failing device result the size is reported but no byte is copied, so a
            // non-zero replyLength alone does not prove that the buffer was filled.
            replyLength = size;
            return;
        }
        // Nothing is cut off to fit: a 5-byte reply for a capacity of 3 gives the error, length 0
        // and an untouched buffer.
        if (size > capacity)
        {
            result = NURVO_E_BUF_TOO_SMALL;
            return;
        }
        if (size > 0)
            std::memcpy(reply, r.MsgIn.__ptr, static_cast<size_t>(size));
        replyLength = size;
    });
}

int KyInpChannelRpc::PolarityControl(uint32_t channelId, int polarity, uint32_t& result)
{
    return Command<KyInp__PolarityControlResponse>(soap_call_KyInp__PolarityControl, result,
                                                   channelId, polarity);
}

int KyInpChannelRpc::Reset(uint32_t channelId, int mode, uint32_t& result)
{
    return Command<KyInp__ResetResponse>(soap_call_KyInp__Reset, result, channelId, mode);
}

int KyInpChannelRpc::SetAntPower(uint32_t channelId, int power, uint32_t& result)
{
    return Command<KyInp__SetAntPowerResponse>(soap_call_KyInp__SetAntPower, result, channelId,
                                               power);
}

// The three limits follow the same order as in GetConnectionParams. They are plain ints, so a
// swapped pair would compile without a warning.
int KyInpChannelRpc::SetConnectionParams(int channelId, int maxTxIdleTime, int maxRxTime,
                                         int maxTxErrorBurst, uint32_t& result)
{
    return Command<KyInp__SetConnectionParamsResponse>(soap_call_KyInp__SetConnectionParams,
                                                       result, channelId, maxTxIdleTime,
                                                       maxRxTime, maxTxErrorBurst);
}

// modType and the three parXtra values travel in one request, in the order in which
// GetDemodControl hands them back, so settings read there can be passed on here unchanged.
int KyInpChannelRpc::SetDemodControl(uint32_t channelId, int modType, int parXtra0, int parXtra1,
                                     int parXtra2, uint32_t& result)
{
    return Command<KyInp__SetDemodControlResponse>(soap_call_KyInp__SetDemodControl, result,
                                                   channelId, modType, parXtra0, parXtra1,
                                                   parXtra2);
}

int KyInpChannelRpc::SetErrorStatMode(uint32_t channelId, int modType, int mode,
                                      uint32_t& result)
{
    return Command<KyInp__SetErrorStatModeResponse>(soap_call_KyInp__SetErrorStatMode, result,
                                                    channelId, modType, mode);
}

int KyInpChannelRpc::SetIpPars(uint32_t channelId, uint32_t& result, const KyIpPars& pars)
{
    Nurvo__KyTsIpPars wire;
    ZepIpParsToWire(pars, wire);
    // The response type has Channel in its name, which breaks the pattern of the other calls. wire
    // is passed by address and lives on this stack, which is enough because the call has ended
    // before the method returns.
    return Command<KyInp__ChannelSetIpParsResponse>(soap_call_KyInp__SetIpPars, result,
                                                    channelId, &wire);
}

int KyInpChannelRpc::SetRxControl(uint32_t channelId, int control, uint32_t& result)
{
    return Command<KyInp__SetRxControlResponse>(soap_call_KyInp__SetRxControl, result,
                                                channelId, control);
}

int KyInpChannelRpc::SetRxMode(uint32_t channelId, int mode, uint32_t& result)
{
    return Command<KyInp__SetRxModeResponse>(soap_call_KyInp__SetRxMode, result, channelId,
                                             mode);
}

int KyInpChannelRpc::SetTunerFrequency(uint32_t channelId, int64_t frequencyHz,
                                       uint32_t& result)
{
    return Command<KyInp__SetTunerFrequencyResponse>(soap_call_KyInp__SetTunerFrequency, result,
                                                     channelId, static_cast<LONG64>(frequencyHz));
}

// Sends the frequency and the demodulator settings in a single request, where SetTunerFrequency
// and SetDemodControl would take two. The arguments after the frequency are in the same order as
// for SetDemodControl.
int KyInpChannelRpc::Tune(uint32_t channelId, int64_t frequencyHz, int modType, int parXtra0,
                          int parXtra1, int parXtra2, uint32_t& result)
{
    return Command<KyInp__TuneResponse>(soap_call_KyInp__Tune, result, channelId,
                                        static_cast<LONG64>(frequencyHz), modType, parXtra0, parXtra1,
                                        parXtra2);
}
