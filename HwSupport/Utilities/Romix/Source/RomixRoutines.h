// Romix: the routines that program, read back and check a card's flash
// through the internal device API. Each reads or writes the host file,
// prints its own failure and returns true on success. The flash and port
// are held exclusively by the caller.
#ifndef ROMIX_ROMIXROUTINES_H
#define ROMIX_ROMIXROUTINES_H

#include <csignal>
#include <string>

class KyDeviceInt;

// Prints a message of the library's flash operations on the console.
void DumpMessage(void* context, const wchar_t* message);

bool ProgramFwJtag(KyDeviceInt& device, const std::string& file);
bool ProgramFwSpi(KyDeviceInt& device, int port, const std::string& flash,
                  const std::string& file, int spiItf);
bool ReadFwSpi(KyDeviceInt& device, int port, const std::string& flash, const std::string& file,
               int spiItf);
bool ProgramFwCfi(KyDeviceInt& device, const std::string& file);
bool ReadFwCfi(KyDeviceInt& device, const std::string& file);

// The continuous checks run pass after pass until a mismatch (CFI), a read
// error or a stop request. The stop is the way to end them: they return true
// when it ended them and they found nothing wrong.
bool CheckFwCfiContinuous(KyDeviceInt& device, const std::string& file);
bool CheckFwSpiContinuous(KyDeviceInt& device, int port, const std::string& flash, int spiItf);

// Set (by the tool's SIGINT and SIGTERM handler) to end the run at the next
// safe point, so that the flash is given back.
extern volatile std::sig_atomic_t RomixStopRequested;

#endif // ROMIX_ROMIXROUTINES_H
