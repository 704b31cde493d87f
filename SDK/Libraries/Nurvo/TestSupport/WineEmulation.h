// Windows tests under wine on emulated cards: the Linux build's emulation
// bridge (SDK/Tools/EmuBridge) serving a fresh emulation directory, started
// once per test program, and NURVO_EMULATION naming that directory as a
// Windows path. Header only: the Windows build compiles no TestSupport
// sources.
#ifndef NURVO_TESTSUPPORT_WINEEMULATION_H
#define NURVO_TESTSUPPORT_WINEEMULATION_H

#include "Xp/XpEmuBridge.h"

#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

class WineEmulation
{
public:
    // Starts the bridge (once); the reason when it cannot.
    static bool Start(std::string& reason)
    {
        if (s_Started)
        {
            reason = s_Reason;
            return s_Reason.empty();
        }
        s_Started = true;
        const char* build = std::getenv("NURVO_LINUX_BUILD_DIR");
        if (build == nullptr)
            s_Reason = "NURVO_LINUX_BUILD_DIR (the Linux build with SDK/Tools/EmuBridge) is not set";
        const std::string bridge
            = build != nullptr ? WindowsPath(std::string(build) + "/SDK/Tools/EmuBridge/EmuBridge")
                               : std::string();
        if (s_Reason.empty() && GetFileAttributesA(bridge.c_str()) == INVALID_FILE_ATTRIBUTES)
            s_Reason = bridge + " is missing";
        if (s_Reason.empty())
        {
            const std::string linuxDir = "/tmp/nurvo-wine-emu-" + std::to_string(GetCurrentProcessId())
                                         + "-" + std::to_string(GetTickCount64());
            s_WindowsDir = WindowsPath(linuxDir);
            if (!s_Cards.empty() && !WriteCards())
                s_Reason = "cannot write the cards into " + s_WindowsDir;
        }
        if (s_Reason.empty())
        {
            // The bridge ends by itself a minute after its last connection,
            // should this process die before it asks it to.
            std::string commandLine = "\"" + bridge + "\" " + LinuxDir() + " 60";
            STARTUPINFOA startup = {};
            startup.cb = sizeof(startup);
            PROCESS_INFORMATION process = {};
            if (!CreateProcessA(bridge.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0,
                                nullptr, nullptr, &startup, &process))
                s_Reason = "the bridge did not start";
            else
            {
                CloseHandle(process.hThread);
                s_Bridge = process.hProcess;
                const std::string portFile = PortFile();
                for (int i = 0; i < 600 && GetFileAttributesA(portFile.c_str()) == INVALID_FILE_ATTRIBUTES;
                     ++i)
                    Sleep(50);
                if (GetFileAttributesA(portFile.c_str()) == INVALID_FILE_ATTRIBUTES)
                    s_Reason = "the bridge wrote no port within 30 s";
                else
                    std::atexit(Stop);
            }
        }
        reason = s_Reason;
        return s_Reason.empty();
    }

    // In a test's SetUp: the bridge and the variable, or a skip (a failure
    // under CI=true) with the reason.
    static void Use()
    {
        std::string reason;
        if (!Start(reason))
        {
            const char* ci = std::getenv("CI");
            if (ci != nullptr && std::string(ci) == "true")
                FAIL() << reason;
            GTEST_SKIP() << reason;
        }
        SetEnvironmentVariableA("NURVO_EMULATION", s_WindowsDir.c_str());
    }

    static void Leave() { SetEnvironmentVariableA("NURVO_EMULATION", nullptr); }

    // The cards the bridge serves in place of the default set (a card
    // description); before the program's first Start.
    static void UseCards(const std::string& description) { s_Cards = description; }

    // Asks the bridge to end, waits for it and removes the directory. wine
    // gives no handle of a Linux program it starts: the bridge has ended
    // once it has removed its port file.
    static void Stop()
    {
        if (!s_WindowsDir.empty())
        {
            Quit();
            for (int i = 0; i < 400 && GetFileAttributesA(PortFile().c_str()) != INVALID_FILE_ATTRIBUTES; ++i)
                Sleep(25);
        }
        if (s_Bridge != nullptr)
        {
            CloseHandle(s_Bridge);
            s_Bridge = nullptr;
        }
        Leave();
        if (!s_WindowsDir.empty())
        {
            std::error_code error;
            std::filesystem::remove_all(s_WindowsDir, error);
        }
    }

    static const std::string& WindowsDir() { return s_WindowsDir; }
    // The same directory as the Linux side names it.
    static std::string LinuxDir()
    {
        std::string dir = s_WindowsDir.size() > 2 ? s_WindowsDir.substr(2) : std::string();
        for (char& c : dir)
            if (c == '\\')
                c = '/';
        return dir;
    }
    // A program of the Linux build (under NURVO_LINUX_BUILD_DIR) as wine
    // names it; empty when there is none.
    static std::string LinuxProgram(const std::string& relative)
    {
        const char* build = std::getenv("NURVO_LINUX_BUILD_DIR");
        if (build == nullptr)
            return std::string();
        const std::string program = WindowsPath(std::string(build) + "/" + relative);
        return GetFileAttributesA(program.c_str()) == INVALID_FILE_ATTRIBUTES ? std::string() : program;
    }

private:
    static std::string WindowsPath(std::string path)
    {
        for (char& c : path)
            if (c == '/')
                c = '\\';
        return "Z:" + path;
    }

    static std::string PortFile() { return s_WindowsDir + "\\" + XpEmuBridge::PortFile; }

    // The emulation directory with its description, for the bridge to find.
    static bool WriteCards()
    {
        if (!CreateDirectoryA(s_WindowsDir.c_str(), nullptr))
            return false;
        FILE* file = std::fopen((s_WindowsDir + "\\cards.ini").c_str(), "wb");
        if (file == nullptr)
            return false;
        const bool written = std::fwrite(s_Cards.data(), 1, s_Cards.size(), file) == s_Cards.size();
        return std::fclose(file) == 0 && written;
    }

    static void Quit()
    {
        FILE* file = std::fopen(PortFile().c_str(), "r");
        if (file == nullptr)
            return;
        unsigned port = 0;
        const bool read = std::fscanf(file, "%5u", &port) == 1;
        std::fclose(file);
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
        SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<u_short>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (read && connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0)
        {
            XpEmuBridge::Request request = {};
            request.m_Op = XpEmuBridge::OpQuit;
            send(s, reinterpret_cast<const char*>(&request), sizeof(request), 0);
        }
        closesocket(s);
        WSACleanup();
    }

    static inline bool s_Started = false;
    static inline std::string s_Reason;
    static inline std::string s_WindowsDir;
    static inline std::string s_Cards;
    static inline HANDLE s_Bridge = nullptr;
};

#endif // NURVO_TESTSUPPORT_WINEEMULATION_H
