// The older SDI matrix is not part of the Windows build: its entry points
// answer NURVO_E_NOT_SUPPORTED, and it has no rows.
#include "Nurvo.h"

KySdiMatrix::KySdiMatrix() : m_pImpl(nullptr) {}

KySdiMatrix::~KySdiMatrix() = default;

SdiMatrixImpl* KySdiMatrix::Impl() { return nullptr; }

KyFrameBuffer& KySdiMatrix::Row(int) { throw KyExc(NURVO_E_NOT_SUPPORTED); }

NURVO_RESULT KySdiMatrix::Attach(KyDevice*, int&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KySdiMatrix::Detach() { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KySdiMatrix::GetMatrixInfo(KyMatrixInfo&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KySdiMatrix::Start(bool) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KySdiMatrix::SetIoConfig(int, int, int, long long, long long) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KySdiMatrix::WaitFrame(long long&) { return NURVO_E_NOT_SUPPORTED; }
NURVO_RESULT KySdiMatrix::WaitFrame(long long&, long long&) { return NURVO_E_NOT_SUPPORTED; }
