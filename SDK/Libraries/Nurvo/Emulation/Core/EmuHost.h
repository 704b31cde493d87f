// The process's emulated hardware: the cards of the emulation directory, the
// device files of their driver instances, and the registry of emulated
// families. The platform layer's device-file seam (Xp/XpDevIo) opens emulated
// device files through EmuOpenDeviceFile.
#ifndef NURVO_EMULATION_EMUHOST_H
#define NURVO_EMULATION_EMUHOST_H

#include "Core/EmuCard.h"
#include "Core/EmuControl.h"
#include "Xp/XpDevIo.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// The seam's entry. Returns 1 when the path is not an emulated device file
// (emulation is off, or the path lies outside every emulated driver's
// namespace): the caller opens the real file. Returns 0 with the open file,
// or -1 with errno when the path names an emulated device file that cannot
// be opened (ENOENT when no emulated card has it).
int EmuOpenDeviceFile(const char* path, int flags, std::shared_ptr<IXpEmuFile>& file);

class EmuHost
{
public:
    static EmuHost& Instance();

    int Open(const char* path, std::shared_ptr<IXpEmuFile>& file);
    bool Load(std::string& error);
    void Reset();
    int InjectEvent(const std::string& path, const EmuEvent& event);
    std::shared_ptr<EmuRegisterWindow> RegisterWindow(const std::string& path);
    // The loaded card behind a device file; null when none.
    std::shared_ptr<EmuCard> CardOf(const std::string& path);
    void SetTap(EmuControl::Tap tap);
    // Runs the tap; true when it answered the request with the result.
    bool RunTap(const std::string& path, unsigned long code, void* argument, int& result);

private:
    EmuHost() = default;
    bool EnsureLoaded(const std::string& dir, std::string& error);
    bool LoadCards(const std::string& dir, std::string& error);
    std::shared_ptr<EmuCard> FindType(int typeNumber);

    std::mutex m_Mutex;
    bool m_Loaded = false;
    std::string m_Dir;
    std::string m_LoadError;
    std::vector<std::shared_ptr<EmuCard>> m_Cards;
    std::map<std::string, std::pair<std::shared_ptr<EmuCard>, int>> m_Devices;

    std::mutex m_TapMutex;
    std::shared_ptr<EmuControl::Tap> m_Tap;
};

#endif // NURVO_EMULATION_EMUHOST_H
