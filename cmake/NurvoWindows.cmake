# The Windows deliverable (cross-built with cmake/ToolchainMingw64.cmake): the
# library's Windows subset, its test programs (run under wine) and, once their
# areas are in the subset, Romix.exe and the stand-ins. No benchmarks, no
# fuzzers, no sanitizers.

# The areas of Source/ that the Windows build holds, one line an area. An
# area joins by its line here once its sources compile for Windows; its
# *Linux.cpp files stay out and *Windows.cpp files come in (the reverse of
# the Linux build).
set(NURVO_WINDOWS_AREAS
  Xp
  Util
  Services
)
# Sources of a Windows area that belong to Linux only although their names
# do not say so.
set(NURVO_LINUX_ONLY_SOURCES
  Xp/XpDevIo.cpp            # the Linux seam to the emulated drivers
)

set(NURVO_ROOT ${PROJECT_SOURCE_DIR}/SDK/Libraries/Nurvo)
set(NURVO_WINDOWS_LIBS ws2_32 iphlpapi setupapi advapi32 psapi ole32 oleaut32 wbemuuid
  user32 comctl32)

set(NURVO_SOURCES "")
foreach(area ${NURVO_WINDOWS_AREAS})
  nurvo_collect_sources(srcs ${NURVO_ROOT}/Source/${area})
  list(FILTER srcs EXCLUDE REGEX "Linux\\.cpp$")
  foreach(f ${NURVO_LINUX_ONLY_SOURCES})
    list(REMOVE_ITEM srcs ${NURVO_ROOT}/Source/${f})
  endforeach()
  list(APPEND NURVO_SOURCES ${srcs})
endforeach()

# The XML document kit the library links.
set(MARKUP_ROOT ${PROJECT_SOURCE_DIR}/SDK/Libraries/Markup)
nurvo_collect_sources(MARKUP_SOURCES ${MARKUP_ROOT}/Source)
add_library(markup STATIC ${MARKUP_SOURCES})
target_include_directories(markup PUBLIC ${MARKUP_ROOT}/Include PRIVATE ${MARKUP_ROOT}/Source)
nurvo_warnings(markup)

add_library(nurvo STATIC ${NURVO_SOURCES})
target_include_directories(nurvo
  PUBLIC ${NURVO_ROOT}/Include
  PRIVATE ${NURVO_ROOT}/Source)
# Windows 7 and later; no min/max macros over std::min and std::max; no old
# Winsock from windows.h (winsock2.h may come after it).
target_compile_definitions(nurvo PUBLIC _WIN32_WINNT=0x0601 WINVER=0x0601 NOMINMAX
  WIN32_LEAN_AND_MEAN PRIVATE NURVO_LIBRARY_BUILD)
nurvo_warnings(nurvo)
target_link_libraries(nurvo PUBLIC markup ${NURVO_WINDOWS_LIBS})

if(NOT NURVO_BUILD_TESTS)
  return()
endif()

# googletest from the sources of Debian's googletest package.
enable_testing()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

# One test program per Tests folder of a Windows area, of its *Windows*.cpp
# files, and one ctest entry per program (listing the tests would start every
# program under wine at build time).
foreach(area ${NURVO_WINDOWS_AREAS})
  file(GLOB srcs CONFIGURE_DEPENDS ${NURVO_ROOT}/Source/${area}/Tests/*Windows*.cpp)
  if(NOT srcs)
    continue()
  endif()
  list(SORT srcs)
  set(name nurvo_${area}_tests)
  nurvo_unity_batches(batches ${name} ${srcs})
  add_executable(${name} ${batches})
  target_include_directories(${name} PRIVATE ${NURVO_ROOT}/Source ${NURVO_ROOT}/TestSupport)
  target_link_libraries(${name} PRIVATE nurvo gtest gmock gtest_main)
  nurvo_warnings(${name})
  # Test code needs no optimisation (the library keeps its own).
  if(CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
    target_compile_options(${name} PRIVATE -O0)
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS ${name} TIMEOUT 600)
endforeach()
