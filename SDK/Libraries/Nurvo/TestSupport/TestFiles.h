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

// The source tree, where tests find its files (seed corpora, fixtures). Known
// to the test support library only, so that the test programs' objects do not
// depend on where the tree is checked out.
std::string SourceRoot();

#endif // NURVO_TESTSUPPORT_TESTFILES_H
