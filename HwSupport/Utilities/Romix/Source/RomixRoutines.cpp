// Romix: programming, reading and checking routines.
#include "RomixRoutines.h"
#include "RomixFiles.h"
#include "RomixOutputFile.h"

#include "Programming/KyDeviceInt.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>
#include <vector>

volatile std::sig_atomic_t RomixStopRequested = 0;

namespace {

// The models whose JTAG connector is shared with a USB programmer.
constexpr int UsbProgrammerModels[] = {2111, 2115};

struct FileCloser
{
    void operator()(FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// OpenRegular, printing the failure with the message for a file that does
// not open.
File OpenForRead(const std::string& name, const char* failure)
{
    bool notRegular = false;
    File file(RomixOpenRegular(name, notRegular));
    if (notRegular)
        std::printf("'%s' is not a regular file\n", name.c_str());
    else if (!file)
        std::printf(failure, name.c_str());
    return file;
}

// The size of an open file; -1 when it cannot be told.
long FileSize(FILE* file)
{
    if (std::fseek(file, 0, SEEK_END) != 0)
        return -1;
    const long size = std::ftell(file);
    std::rewind(file);
    return size;
}

// Reads size bytes in one read; an empty file is a failed read.
bool ReadAll(FILE* file, unsigned char* buffer, long size)
{
    return size > 0 && std::fread(buffer, 1, static_cast<size_t>(size), file)
                           == static_cast<size_t>(size);
}

// A sink of a streamed flash read that appends to the output file; written
// turns false when the file refuses the bytes.
FlashSink ToFile(RomixOutputFile& file, bool& written)
{
    written = true;
    return [&file, &written](const unsigned char* bytes, int count) {
        written = file.Write(bytes, static_cast<size_t>(count));
        return written ? NURVO_OK : NURVO_E_CANCELLED;
    };
}

// Prints the failure of a size query or an empty flash.
bool SizeKnown(NURVO_RESULT result, int size)
{
    if (result != NURVO_OK)
    {
        std::printf("Could not determine EEPROM size. %s\n", NurvoResult2Str(result));
        return false;
    }
    if (size <= 0)
    {
        std::printf("Could not determine EEPROM size. %s\n", "");
        return false;
    }
    return true;
}

bool SpiSize(KyDeviceInt& device, int port, const std::string& flash, int spiItf, int& size)
{
    int sectorSize = 0;
    int pageSize = 0;
    size = 0;
    const NURVO_RESULT result =
        device.EepromEpcsSizeGet(port, flash, spiItf, size, sectorSize, pageSize);
    return SizeKnown(result, size);
}

// The CFI flash size and its sector size (the flash size when the flash
// reports none).
bool CfiSize(KyDeviceInt& device, int& size, int& sectorSize)
{
    size = 0;
    sectorSize = 0;
    const NURVO_RESULT result = device.EepromFastCfiSizeGet(size, sectorSize);
    if (!SizeKnown(result, size))
        return false;
    if (sectorSize <= 0)
        sectorSize = size;
    return true;
}

// Opens a CFI image and reads it into a buffer of whole sectors padded with
// fill; prints the failure. fileSize is the image's own length.
bool LoadCfiImage(const std::string& name, int flashSize, int sectorSize, unsigned char fill,
                  std::vector<unsigned char>& image, long& fileSize)
{
    File file = OpenForRead(name, "Can't open '%s' for reading\n");
    if (!file)
        return false;
    fileSize = FileSize(file.get());
    if (fileSize > flashSize)
    {
        std::printf("Data file \"%s\" (%u KB) is bigger than EEPROM (%d KB) \n", name.c_str(),
                    static_cast<unsigned>(fileSize / 1024), flashSize / 1024);
        return false;
    }
    const long sectors = fileSize < 0 ? 0 : (fileSize + sectorSize - 1) / sectorSize;
    image.assign(static_cast<size_t>(sectors * sectorSize), fill);
    if (!ReadAll(file.get(), image.data(), fileSize))
    {
        std::printf("Error while reading from '%s'\nQuitting...\n", name.c_str());
        return false;
    }
    return true;
}

} // namespace

void DumpMessage(void*, const wchar_t* message)
{
    if (message == nullptr)
        return;
    // The text in the process's character set, cut to fit 1000 bytes;
    // characters it cannot hold become '?'.
    char text[1000];
    size_t used = 0;
    std::mbstate_t state{};
    char character[MB_LEN_MAX];
    for (const wchar_t* w = message; *w != L'\0'; w++)
    {
        size_t n = std::wcrtomb(character, *w, &state);
        if (n == static_cast<size_t>(-1))
        {
            character[0] = '?';
            n = 1;
            state = std::mbstate_t{};
        }
        if (used + n >= sizeof text)
            break;
        std::memcpy(text + used, character, n);
        used += n;
    }
    text[used] = '\0';
    // As it happens, also when the output goes to a pipe.
    std::printf("%s\n", text);
    std::fflush(stdout);
}

bool ProgramFwJtag(KyDeviceInt& device, const std::string& name)
{
    const int typeNumber = device.TypeNumber();
    for (int model : UsbProgrammerModels)
        if (typeNumber == model)
            std::printf("WARNING: Disconnect USB Programmer from the JTAG connector\n");

    File file = OpenForRead(name, "Can't open '%s' for read\nQuitting...\n");
    if (!file)
        return false;
    const long size = FileSize(file.get());
    std::vector<unsigned char> image;
    if (size > 0 && size <= INT32_MAX)
        image.resize(static_cast<size_t>(size));
    if (image.empty() || !ReadAll(file.get(), image.data(), size))
    {
        std::printf("Error while reading from '%s'\nQuitting...\n", name.c_str());
        return false;
    }
    file.reset();
    const NURVO_RESULT result = device.EepromProgramJtag(
        image.data(), static_cast<int>(size), nullptr, DumpMessage, nullptr, true, false);
    if (result != NURVO_OK)
    {
        std::printf("JTAG Programming error, error = %s\nQuitting...\n", NurvoResult2Str(result));
        return false;
    }
    return true;
}

bool ProgramFwSpi(KyDeviceInt& device, int port, const std::string& flash,
                  const std::string& name, int spiItf)
{
    int size = 0;
    if (!SpiSize(device, port, flash, spiItf, size))
        return false;
    File file = OpenForRead(name, "Can't open '%s' for read\n");
    if (!file)
        return false;
    const long fileSize = FileSize(file.get());
    if (fileSize != size)
    {
        std::printf("Data file \"%s\" (%u KB)  and EEPROM (%d KB)  have different sizes\n",
                    name.c_str(), static_cast<unsigned>(fileSize / 1024), size / 1024);
        return false;
    }
    // The image is read from the file piece by piece as the programming
    // needs it; a file that changes meanwhile fails the run.
    RomixFileState before;
    FILE* const stream = file.get();
    bool readFailed = !RomixStateOf(stream, before);
    std::vector<unsigned char> piece;
    const FlashSource source = [stream, &piece, &readFailed](int offset, int count,
                                                        const unsigned char*& bytes) {
        try
        {
            if (piece.size() < static_cast<size_t>(count))
                piece.resize(static_cast<size_t>(count));
        }
        catch (const std::bad_alloc&)
        {
            return NURVO_E_OUT_OF_MEM;
        }
        readFailed = !RomixReadAt(stream, piece.data(), static_cast<size_t>(count), offset);
        bytes = piece.data();
        return readFailed ? NURVO_E_CANCELLED : NURVO_OK;
    };
    const NURVO_RESULT result =
        readFailed ? NURVO_E_CANCELLED
                   : device.EepromProgramSpi(port, flash, size, source, nullptr, DumpMessage,
                                             nullptr, true, 0, 100);
    RomixFileState after;
    if (readFailed || !RomixStateOf(stream, after) || after != before)
    {
        std::printf("Error while reading from '%s'\n", name.c_str());
        return false;
    }
    if (result != NURVO_OK)
        std::printf("EEPROM write error: %s\n", NurvoResult2Str(result));
    return result == NURVO_OK;
}

bool ReadFwSpi(KyDeviceInt& device, int port, const std::string& flash, const std::string& name,
               int spiItf)
{
    int size = 0;
    if (!SpiSize(device, port, flash, spiItf, size))
        return false;
    // The EEPROM goes to the file piece by piece.
    RomixOutputFile file;
    if (!file.Open(name))
        return false;
    bool written = true;
    const NURVO_RESULT result =
        device.EepromReadSpi(port, flash, size, ToFile(file, written), nullptr, DumpMessage);
    if (!written)
    {
        std::printf("Error while writing to '%s'\n", name.c_str());
        return false;
    }
    if (result != NURVO_OK)
    {
        std::printf("EEPROM read error: %s\n", NurvoResult2Str(result));
        return false;
    }
    return file.Commit();
}

bool ProgramFwCfi(KyDeviceInt& device, const std::string& name)
{
    int size = 0;
    int sectorSize = 0;
    if (!CfiSize(device, size, sectorSize))
        return false;
    std::vector<unsigned char> image;
    long fileSize = 0;
    if (!LoadCfiImage(name, size, sectorSize, 0xFF, image, fileSize))
        return false;
    const NURVO_RESULT result =
        device.EepromProgramFastCfi(image.data(), static_cast<int>(image.size()), nullptr,
                                    DumpMessage, nullptr, true, 0, 100);
    if (result != NURVO_OK)
    {
        std::printf("EEPROM write error. %s\n", NurvoResult2Str(result));
        return false;
    }
    return true;
}

bool ReadFwCfi(KyDeviceInt& device, const std::string& name)
{
    int size = 0;
    int sectorSize = 0;
    if (!CfiSize(device, size, sectorSize))
        return false;
    // The flash goes to the file sector by sector.
    RomixOutputFile file;
    if (!file.Open(name))
        return false;
    bool written = true;
    const NURVO_RESULT result = device.EepromReadFastCfi(size, ToFile(file, written), nullptr,
                                                         DumpMessage, nullptr, 0, 100);
    if (!written)
    {
        std::printf("Error while writing to '%s'\n", name.c_str());
        return false;
    }
    if (result != NURVO_OK)
    {
        std::printf("EEPROM read failed, error = %s\n", NurvoResult2Str(result));
        return false;
    }
    return file.Commit();
}

bool CheckFwCfiContinuous(KyDeviceInt& device, const std::string& name)
{
    int size = 0;
    int sectorSize = 0;
    if (!CfiSize(device, size, sectorSize))
        return false;
    std::vector<unsigned char> expected;
    long fileSize = 0;
    if (!LoadCfiImage(name, size, sectorSize, 0xCD, expected, fileSize))
        return false;
    // Each pass compares the flash with the file piece by piece as it comes,
    // keeping the first difference and the bytes read from there.
    const size_t compared = static_cast<size_t>(fileSize);
    size_t at = 0;
    size_t mismatch = compared;
    std::vector<unsigned char> read;
    const FlashSink compare = [&](const unsigned char* bytes, int count) {
        const size_t end = std::min(compared, at + static_cast<size_t>(count));
        if (mismatch == compared && at < end
            && std::memcmp(bytes, expected.data() + at, end - at) != 0)
            mismatch = at
                + static_cast<size_t>(
                           std::mismatch(bytes, bytes + (end - at), expected.data() + at).first
                           - bytes);
        for (size_t pos = std::max(at, mismatch); pos < end && pos < mismatch + 16; pos++)
            read.push_back(bytes[pos - at]);
        at += static_cast<size_t>(count);
        return NURVO_OK;
    };
    while (RomixStopRequested == 0)
    {
        at = 0;
        mismatch = compared;
        read.clear();
        const NURVO_RESULT result = device.EepromReadFastCfi(
            static_cast<int>(expected.size()), compare, nullptr, DumpMessage, nullptr, 0, 100);
        // A pass that a stop request cut short ends the check, unless what
        // it read already differs.
        const bool stopped = result == NURVO_E_CANCELLED && RomixStopRequested != 0;
        if (result != NURVO_OK && !stopped)
        {
            std::printf("EEPROM read error: %s\n", NurvoResult2Str(result));
            return false;
        }
        if (mismatch == compared)
            continue;
        std::printf("Found data mismatch!\n");
        std::printf("Byte offset = 0x%08X. 16 bytes from this address (expected/read):\n",
                    static_cast<unsigned>(mismatch));
        for (size_t i = 0; i < read.size(); i++)
            std::printf(" 0x%02X\t0x%02X\n", expected[mismatch + i], read[i]);
        return false;
    }
    return true;
}

bool CheckFwSpiContinuous(KyDeviceInt& device, int port, const std::string& flash, int spiItf)
{
    int size = 0;
    if (!SpiSize(device, port, flash, spiItf, size))
        return false;
    // The first read of a pass is kept; the second is compared with it
    // piece by piece as it comes.
    std::vector<unsigned char> first;
    try
    {
        first.resize(static_cast<size_t>(size));
    }
    catch (const std::bad_alloc&)
    {
        std::printf("EEPROM read error: %s\n", NurvoResult2Str(NURVO_E_OUT_OF_MEM));
        return false;
    }
    size_t at = 0;
    int errors = 0;
    const FlashSink keep = [&first, &at](const unsigned char* bytes, int count) {
        std::memcpy(first.data() + at, bytes, static_cast<size_t>(count));
        at += static_cast<size_t>(count);
        return NURVO_OK;
    };
    const FlashSink compare = [&first, &at, &errors](const unsigned char* bytes, int count) {
        for (int i = 0; i < count; i++)
            errors += first[at + static_cast<size_t>(i)] != bytes[i] ? 1 : 0;
        at += static_cast<size_t>(count);
        return NURVO_OK;
    };
    unsigned pass = 0;
    unsigned passesWithErrors = 0;
    while (RomixStopRequested == 0)
    {
        pass++;
        errors = 0;
        for (const FlashSink* sink : {&keep, &compare})
        {
            at = 0;
            const NURVO_RESULT result =
                device.EepromReadSpi(port, flash, size, *sink, nullptr, DumpMessage);
            if (result != NURVO_OK)
            {
                std::printf("EEPROM read error: %s\n", NurvoResult2Str(result));
                return false;
            }
        }
        if (errors != 0)
            passesWithErrors++;
        std::printf("[%4u] #Errors this time: %d  #Itteration errors: %u\n", pass, errors,
                    passesWithErrors);
        std::fflush(stdout);
    }
    return true;
}
