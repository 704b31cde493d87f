// Small file helpers of the tests.
#ifndef NURVO_TESTSUPPORT_TESTFILES_H
#define NURVO_TESTSUPPORT_TESTFILES_H

#include <sys/stat.h>

#include <string>

// The size of a file, 0 while it is missing.
inline long long FileSize(const std::string& path)
{
    struct stat info = {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : 0;
}

#endif // NURVO_TESTSUPPORT_TESTFILES_H
