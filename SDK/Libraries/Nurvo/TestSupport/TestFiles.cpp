/*
 * Hands tests the source path fixed when this library was compiled.
 */
#include "TestFiles.h"

#ifndef NURVO_SOURCE_ROOT
#error "the build gives the test support library NURVO_SOURCE_ROOT"
#endif

std::string SourceRoot()
{
    return NURVO_SOURCE_ROOT;
}
