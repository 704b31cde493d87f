// An emulation directory of its own for a benchmark.
#include "BenchEmulationDir.h"

#include "Core/EmuControl.h"

#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>

namespace {

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*)
{
    // A nonzero return would end the nftw walk early. FTW_DEPTH visits a directory after its
    // contents, so remove() finds it already empty.
    return ::remove(path);
}

} // namespace

BenchEmulationDir::BenchEmulationDir(const std::string& cards)
{
    char root[] = "/tmp/nurvo-bench-XXXXXX";
    if (::mkdtemp(root) == nullptr)
        return;
    // Left empty when mkdtemp fails, which the destructor takes as nothing to delete.
    m_Root = root;
    const std::string dir = m_Root + "/emulation";
    if (!cards.empty() && ::mkdir(dir.c_str(), 0700) == 0)
        std::ofstream(dir + "/" + EmuControl::DescriptionFile) << cards;
    ::setenv(EmuControl::EnvVar, dir.c_str(), 1);
    EmuControl::Reset();
}

BenchEmulationDir::~BenchEmulationDir()
{
    // Drops the loaded cards while their directory still exists, before the tree is deleted.
    EmuControl::Reset();
    ::unsetenv(EmuControl::EnvVar);
    if (!m_Root.empty())
        ::nftw(m_Root.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}
