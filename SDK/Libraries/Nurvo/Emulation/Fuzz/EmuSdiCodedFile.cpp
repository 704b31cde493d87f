// Feeds arbitrary bytes as an SDI input file of the memoryless card: the
// first byte picks the stream alignment, the rest is the file. Whatever
// parses is checked against the standards it could carry (its lines
// unpacked link by link), so that the sanitizers catch a read past the
// file's frames in the parse or the line checks. The same bytes parsed in
// place (as the card's receiver takes a sent frame) give the same file.
#include "Signals/EmuSdiCodedFile.h"

#include "Util/MxVidStdPropsSdi.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const int alignment = 1 << (data[0] % 10);
    // An exact copy: the sanitizers see any read past its end.
    const std::vector<uint8_t> bytes(data + 1, data + size);
    EmuSdiCodedFile file;
    std::string error;
    const bool parsed = file.Parse(bytes.data(), bytes.size(), alignment, error);
    EmuSdiCodedFile inPlace;
    std::string inPlaceError;
    if (inPlace.Parse(std::vector<uint8_t>(bytes), alignment, inPlaceError) != parsed || inPlaceError != error)
        __builtin_trap();
    if (!parsed)
        return 0;
    if (file.NumFrames() < 1 || file.LineSize() <= 0)
        __builtin_trap();
    const size_t lines = static_cast<size_t>(file.NumFrames()) * static_cast<size_t>(file.NumLines()) *
                         static_cast<size_t>(file.LineSize());
    if (inPlace.NumFrames() != file.NumFrames() || inPlace.LineSize() != file.LineSize() ||
        std::memcmp(inPlace.FrameLines(0), file.FrameLines(0), lines) != 0)
        __builtin_trap();
    static const int codes[] = {NURVO_VIDSTD_625I50, NURVO_VIDSTD_525I59_94, NURVO_VIDSTD_720P50,
                                NURVO_VIDSTD_1080I50, NURVO_VIDSTD_1080P50};
    for (int code : codes)
    {
        const MxFramePropsSdi link(KyVideoStandard{code, 0});
        if (file.Carries(link))
            file.CheckLines(0, link);
    }
    return 0;
}
