// An emulation directory of its own for a benchmark: a new temporary
// directory named by NURVO_EMULATION while the object lives, with the
// default card set or the cards described, removed afterwards.
#ifndef NURVO_TESTSUPPORT_BENCHEMULATIONDIR_H
#define NURVO_TESTSUPPORT_BENCHEMULATIONDIR_H

#include <string>

class BenchEmulationDir
{
public:
    // An empty description leaves the default card set.
    explicit BenchEmulationDir(const std::string& cards = std::string());
    ~BenchEmulationDir();
    BenchEmulationDir(const BenchEmulationDir&) = delete;
    BenchEmulationDir& operator=(const BenchEmulationDir&) = delete;

    // The emulation directory (where the cards' files go).
    std::string Dir() const { return m_Root + "/emulation"; }

private:
    std::string m_Root;
};

#endif // NURVO_TESTSUPPORT_BENCHEMULATIONDIR_H
