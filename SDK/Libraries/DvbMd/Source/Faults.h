// Faults injected into the kit's answers (test support).
#ifndef DVBMD_FAULTS_H
#define DVBMD_FAULTS_H

namespace dvbmd {

enum FaultKind
{
    FAULT_NONE = 0,
    FAULT_NEGATIVE = 1,
    FAULT_ZERO_DENOMINATOR = 2,
    FAULT_EXCEPTION = 3,
    FAULT_ANSWER = 4,
};

// The fault set for a call, FAULT_NONE when there is none; answer receives
// the value of FAULT_ANSWER.
int Fault(const char* call, int& answer);

// The field name an injected ATSC 3.0 failure reports.
const char* FaultField();

} // namespace dvbmd

#endif
