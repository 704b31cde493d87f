// Key files of the System V objects shared between processes: named mutexes
// and shared memory are found through the inode of a file under /dev/shm.
#ifndef NURVO_XP_XPKEYFILELINUX_H
#define NURVO_XP_XPKEYFILELINUX_H

#include "Nurvo.h"

#include <cstddef>
#include <sys/ipc.h>
#include <sys/stat.h>

// prefix + name into path (room for size characters with the terminator).
// A name that is empty or holds a '/' gives NURVO_E_INVALID_ARG: it would
// leave the key-file directory.
NURVO_RESULT XpKeyFilePath(const char* prefix, const char* name, char* path, size_t size);

// The System V key of a key file and a project id, derived as ftok derives it,
// but from a file that is already open (so that the key is that of the file
// checked, not of whatever the path names later).
key_t XpKeyOfFile(const struct stat& file, int projectId);

// Opens (creating it with owner-only permissions when missing) the key file
// at path without following a symbolic link and without changing an existing
// file. created tells whether this call made it. Returns the descriptor, or
// -1 when there is no such regular file of this process's user that can be
// opened: a key file another user made names objects that user controls.
int XpOpenKeyFile(const char* path, bool& created);

// Parses the decimal text of a System V key: false for anything but a whole
// number in the range of a key, and for 0 (the private key, which would make
// a new object instead of finding one).
bool XpParseKey(const char* text, key_t& key);

#endif // NURVO_XP_XPKEYFILELINUX_H
