// The instances StdInstances.h declares.
#define NURVO_STD_INSTANCES_HERE
#include "StdInstances.h"

template class std::vector<char>;
template class std::vector<std::uint8_t>;
template class std::vector<std::int16_t>;
template class std::vector<std::uint16_t>;
template class std::vector<int>;
template class std::vector<unsigned>;
template class std::vector<long>;
template class std::vector<unsigned long>;
template class NURVO_STD_MT19937;
template class NURVO_STD_MT19937_64;
