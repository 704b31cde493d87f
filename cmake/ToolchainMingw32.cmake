# Cross-build of the Windows deliverable with Debian's mingw-w64 (32-bit
# Windows, posix thread model so that std::thread and std::mutex work).
# Programs are linked statically: no runtime DLLs to ship beside them. The
# tests run under wine through WineRun.sh.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(NURVO_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${NURVO_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${NURVO_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${NURVO_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${NURVO_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# lld links the large programs in well under a second where GNU ld takes
# 20-40 s each. This compiler's driver ignores -fuse-ld for this target, so
# a specs file names the linker instead (lld takes GNU ld's arguments).
find_program(NURVO_MINGW_LLD ld.lld)
if(NURVO_MINGW_LLD)
  string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -specs=${CMAKE_CURRENT_LIST_DIR}/MingwLld.specs")
endif()
# llvm-ar writes the library's archive and its index in a tenth of a second,
# where mingw's ar and ranlib take 15 s each.
find_program(NURVO_MINGW_LLVM_AR llvm-ar)
find_program(NURVO_MINGW_LLVM_RANLIB llvm-ranlib)
if(NURVO_MINGW_LLVM_AR AND NURVO_MINGW_LLVM_RANLIB)
  set(CMAKE_AR ${NURVO_MINGW_LLVM_AR} CACHE FILEPATH "Archiver")
  set(CMAKE_RANLIB ${NURVO_MINGW_LLVM_RANLIB} CACHE FILEPATH "Archive indexer")
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/WineRun.sh)
# The deliverable needs SSE2 (every processor Windows 8 and later runs on):
# floating point in SSE registers, as on 64-bit, so that results match the
# Linux build's bit for bit (x87 keeps intermediates at 80 bits). The
# SSSE3, SSE4.1 and AVX2 code is still chosen at run time.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
