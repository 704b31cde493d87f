# The Windows deliverable (32-bit, cross-built with
# cmake/ToolchainMingw32.cmake): the library's Windows subset, Romix.exe, the
# background service's stand-in and the test programs (run under wine). No
# benchmarks, no fuzzers, no sanitizers.

# The areas of Source/ that the Windows build holds, one line an area. An
# area's *Linux.cpp files stay out and its *Windows.cpp files come in (the
# reverse of the Linux build).
set(NURVO_WINDOWS_AREAS
  Xp
  Util
  Services
  Soap
  Hal
  Proxies
  Device
  NetDevice
  Events
  Matrix
  Channels
  Modulation
  SoftModem
  Demodulation
  AvIp
  MatrixClassic
  MatrixMemoryless
  MatrixData
  PixelConversion
  Programming
  Api
)
# Sources of a Windows area that belong to Linux only although their names
# do not say so.
set(NURVO_LINUX_ONLY_SOURCES
  Xp/XpDevIo.cpp            # the Linux seam to the emulated drivers
)
# What the Windows deliverable leaves out of its areas: the ST 2110 and
# ST 2022 FIFOs, the older SDI matrix, the multi-PLP output and the PSI table
# inserters (with the TS splitter, T2-MI post-processor and T2-MI TS sync,
# which only the multi-PLP output uses). Encoder control, the whole Encoder
# area, is left out too: only its public control's Windows form
# (Encoder/KyEncControlWindows.cpp) comes in, and answers
# NURVO_E_NOT_SUPPORTED.
set(NURVO_WINDOWS_LEFT_OUT
  AvIp/AvFifoCore.cpp AvIp/AvFifoData.cpp AvIp/AvRxFifo.cpp AvIp/AvTxFifo.cpp
  AvIp/AvSt2022.cpp AvIp/AvSt2110AudioAnc.cpp AvIp/AvSt2110Video.cpp
  AvIp/AvTimeConverter.cpp AvIp/UInt128.cpp
  Matrix/SdiMatrixImpl.cpp
  Modulation/KyMplpOutpChannel.cpp Modulation/KyMplpOutpChannelOps.cpp Modulation/MplpHelper.cpp
  SoftModem/MplpSwMod.cpp SoftModem/T2MiPostProcessor.cpp SoftModem/T2MiTsSync.cpp
  SoftModem/TsSplitter.cpp SoftModem/SdtTableIns.cpp SoftModem/TableConverter.cpp
  SoftModem/PsiSection.cpp SoftModem/PsiInserter.cpp SoftModem/PatInserter.cpp
  SoftModem/PmtInserter.cpp SoftModem/SdtInserter.cpp SoftModem/PcrInserter.cpp
)

set(NURVO_ROOT ${PROJECT_SOURCE_DIR}/SDK/Libraries/Nurvo)
set(NURVO_WINDOWS_LIBS ws2_32 bcrypt iphlpapi setupapi advapi32 psapi ole32 oleaut32 wbemuuid
  user32 comctl32)

set(NURVO_SOURCES "")
foreach(area ${NURVO_WINDOWS_AREAS})
  nurvo_collect_sources(srcs ${NURVO_ROOT}/Source/${area})
  list(FILTER srcs EXCLUDE REGEX "Linux\\.cpp$")
  foreach(f ${NURVO_LINUX_ONLY_SOURCES} ${NURVO_WINDOWS_LEFT_OUT})
    list(REMOVE_ITEM srcs ${NURVO_ROOT}/Source/${f})
  endforeach()
  list(APPEND NURVO_SOURCES ${srcs})
endforeach()
list(APPEND NURVO_SOURCES ${NURVO_ROOT}/Source/Encoder/KyEncControlWindows.cpp)

# GNU ar writes the archive's symbol index itself: no second pass of ranlib
# (about ten seconds for the library).
set(CMAKE_C_ARCHIVE_FINISH "")
set(CMAKE_CXX_ARCHIVE_FINISH "")

# The library's sources in batches of one folder, as in the Linux build
# (most of a source's compile time is the headers it shares with its folder,
# windows.h among them); so are those of the build's other targets.
option(NURVO_UNITY_LIBRARY "Compile the library's sources in batches of one folder" OFF)
macro(nurvo_windows_batches var target)
  if(NURVO_UNITY_LIBRARY)
    nurvo_folder_batches(${var} ${target} ${${var}})
  endif()
endmacro()

# The XML document kit the library links.
set(MARKUP_ROOT ${PROJECT_SOURCE_DIR}/SDK/Libraries/Markup)
nurvo_collect_sources(MARKUP_SOURCES ${MARKUP_ROOT}/Source)
nurvo_windows_batches(MARKUP_SOURCES markup)
add_library(markup STATIC ${MARKUP_SOURCES})
target_include_directories(markup PUBLIC ${MARKUP_ROOT}/Include PRIVATE ${MARKUP_ROOT}/Source)
nurvo_warnings(markup)

# The modulation kit stand-in, with an FFT of its own in place of FFTW's
# (Debian has no Windows build of FFTW).
set(DVBMD_ROOT ${PROJECT_SOURCE_DIR}/SDK/Libraries/DvbMd)
nurvo_collect_sources(DVBMD_SOURCES ${DVBMD_ROOT}/Source)
list(REMOVE_ITEM DVBMD_SOURCES ${DVBMD_ROOT}/Source/Fft.cpp)
nurvo_windows_batches(DVBMD_SOURCES dvbmd)
add_library(dvbmd STATIC ${DVBMD_SOURCES})
target_include_directories(dvbmd PUBLIC ${DVBMD_ROOT}/Include ${PROJECT_SOURCE_DIR}/SDK/Libraries/Nurvo/Source
  PRIVATE ${DVBMD_ROOT}/Source)
nurvo_warnings(dvbmd)

nurvo_windows_batches(NURVO_SOURCES nurvo_lib)
add_library(nurvo STATIC ${NURVO_SOURCES})
target_include_directories(nurvo
  PUBLIC ${NURVO_ROOT}/Include
  PRIVATE ${NURVO_ROOT}/Source)
# Windows 7 and later; no min/max macros over std::min and std::max; no old
# Winsock from windows.h (winsock2.h may come after it).
target_compile_definitions(nurvo PUBLIC _WIN32_WINNT=0x0601 WINVER=0x0601 NOMINMAX
  WIN32_LEAN_AND_MEAN PRIVATE NURVO_LIBRARY_BUILD)
nurvo_warnings(nurvo)
# The SIMD kernels of the pixel conversions, as in the Linux build.
set(px ${NURVO_ROOT}/Source/PixelConversion)
set_source_files_properties(${px}/PxCnvSsse3.cpp PROPERTIES COMPILE_OPTIONS -mssse3)
set_source_files_properties(${px}/PxCnvSse41.cpp PROPERTIES COMPILE_OPTIONS -msse4.1)
set_source_files_properties(${px}/PxCnvAvx2.cpp PROPERTIES COMPILE_OPTIONS -mavx2)
target_link_libraries(nurvo PUBLIC markup dvbmd ${NURVO_WINDOWS_LIBS})
# Network-attached devices: the messages' code generated as on Linux, over
# the gSOAP runtime compiled for Windows.
include(NurvoGSoapWindows)
include(NurvoSoap)
nurvo_soap_library(nurvo ${NURVO_ROOT}/Source/Soap)

# The programming tool.
set(ROMIX_ROOT ${PROJECT_SOURCE_DIR}/HwSupport/Utilities/Romix)
file(GLOB ROMIX_SOURCES CONFIGURE_DEPENDS ${ROMIX_ROOT}/Source/*.cpp)
list(FILTER ROMIX_SOURCES EXCLUDE REGEX "Linux\\.cpp$")
nurvo_windows_batches(ROMIX_SOURCES Romix)
add_executable(Romix ${ROMIX_SOURCES})
target_include_directories(Romix PRIVATE ${ROMIX_ROOT}/Source ${NURVO_ROOT}/Source)
target_link_libraries(Romix PRIVATE nurvo)
nurvo_warnings(Romix)

if(NOT NURVO_BUILD_TESTS)
  return()
endif()

# The background service's stand-in (global, services, demodulation and
# network-device pipes, served by the Windows pipe listener; the network
# devices' list read from a card description as on Linux).
set(STANDIN_ROOT ${PROJECT_SOURCE_DIR}/SDK/Tools/ServiceStandIn)
set(NETDEV_STANDIN_ROOT ${PROJECT_SOURCE_DIR}/SDK/Tools/NetDeviceStandIn)
set(STANDIN_SOURCES ${STANDIN_ROOT}/ServiceStandIn.cpp ${STANDIN_ROOT}/StandInGlobal.cpp
  ${STANDIN_ROOT}/StandInServices.cpp ${STANDIN_ROOT}/StandInDemod.cpp ${STANDIN_ROOT}/StandInZep.cpp
  ${STANDIN_ROOT}/StandInWindows.cpp ${NETDEV_STANDIN_ROOT}/StandInCard.cpp
  ${NURVO_ROOT}/Emulation/Core/EmuDescription.cpp)
nurvo_windows_batches(STANDIN_SOURCES ServiceStandIn)
add_executable(ServiceStandIn ${STANDIN_SOURCES})
target_include_directories(ServiceStandIn PRIVATE ${NURVO_ROOT}/Source ${NURVO_ROOT}/Emulation
  ${NETDEV_STANDIN_ROOT})
target_link_libraries(ServiceStandIn PRIVATE nurvo)
nurvo_warnings(ServiceStandIn)

# googletest from the sources of Debian's googletest package.
enable_testing()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
# The Windows tests use no mocks: GoogleTest alone.
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

# Test files of the Linux build that need neither the emulation's fixtures
# nor Linux calls: the Windows test program of their folder has them too.
set(NURVO_WINDOWS_SHARED_TESTS
  Xp/Tests/XpFrameMemoryTest.cpp
  Util/Tests/Int128Test.cpp Util/Tests/KyFractionTest.cpp Util/Tests/CpuInfoTest.cpp
)

# One test program per Tests folder of a Windows area (and of the kit
# stand-in), of its *Windows*.cpp files and the shared ones, and one ctest
# entry per folder (listing the tests would start every program under wine
# at build time). The folders named in NURVO_WINDOWS_JOINED_TESTS, whose
# tests link most of the library (a static link of 15-20 s each with GNU ld,
# under a second with lld), share one program, nurvo_windows_tests; the
# ctest entry of each runs its own suites.
set(NURVO_WINDOWS_JOINED_TESTS Api Programming Services)
function(nurvo_windows_test_program name)
  add_executable(${name} ${ARGN})
  target_include_directories(${name} PRIVATE ${NURVO_ROOT}/Source ${NURVO_ROOT}/TestSupport ${DVBMD_ROOT}/Tests)
  target_link_libraries(${name} PRIVATE nurvo gtest gtest_main)
  nurvo_test_flags(${name})
endfunction()
set(test_folders "")
foreach(area ${NURVO_WINDOWS_AREAS})
  list(APPEND test_folders "${area}=${NURVO_ROOT}/Source/${area}/Tests")
endforeach()
list(APPEND test_folders "dvbmd=${DVBMD_ROOT}/Tests")
set(joined_batches "")
set(joined_tests "")
foreach(folder ${test_folders})
  string(REGEX REPLACE "=.*" "" area ${folder})
  string(REGEX REPLACE "^[^=]*=" "" dir ${folder})
  if(area STREQUAL "dvbmd")
    set(name dvbmd_tests)
  else()
    set(name nurvo_${area}_tests)
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*Windows*.cpp)
  foreach(f ${NURVO_WINDOWS_SHARED_TESTS})
    get_filename_component(shared_dir ${NURVO_ROOT}/Source/${f} DIRECTORY)
    if(shared_dir STREQUAL dir)
      list(APPEND srcs ${NURVO_ROOT}/Source/${f})
    endif()
  endforeach()
  if(NOT srcs)
    continue()
  endif()
  list(SORT srcs)
  nurvo_unity_batches(batches ${name} ${srcs})
  if(area IN_LIST NURVO_WINDOWS_JOINED_TESTS)
    # The folder's suites, as its ctest entry's filter.
    set(suites "")
    foreach(src ${srcs})
      file(STRINGS ${src} lines REGEX "^TEST(_F)?\\([A-Za-z0-9_]+,")
      foreach(line ${lines})
        string(REGEX REPLACE "^TEST(_F)?\\(([A-Za-z0-9_]+),.*" "\\2.*" suite "${line}")
        list(APPEND suites ${suite})
      endforeach()
    endforeach()
    list(REMOVE_DUPLICATES suites)
    string(REPLACE ";" ":" filter "${suites}")
    list(APPEND joined_batches ${batches})
    list(APPEND joined_tests "${name}=${filter}")
    continue()
  endif()
  nurvo_windows_test_program(${name} ${batches})
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS ${name} TIMEOUT 300)
endforeach()
if(joined_batches)
  nurvo_windows_test_program(nurvo_windows_tests ${joined_batches})
  foreach(entry ${joined_tests})
    string(REGEX REPLACE "=.*" "" name ${entry})
    string(REGEX REPLACE "^[^=]*=" "" filter ${entry})
    add_test(NAME ${name} COMMAND nurvo_windows_tests --gtest_filter=${filter})
    set_tests_properties(${name} PROPERTIES LABELS ${name} TIMEOUT 300)
  endforeach()
endif()

# The tests that start the background service's stand-in: its pipes have
# fixed names on Windows, so one runs at a time.
set_tests_properties(nurvo_Services_tests nurvo_NetDevice_tests PROPERTIES RESOURCE_LOCK windows_service_pipes)

# Romix.exe on the emulated cards beside the Linux tool (a shell script run
# on the Linux side; it skips with 77 without the Linux build).
add_test(NAME romix_windows
  COMMAND bash ${ROMIX_ROOT}/Tests/RomixWindowsTest.sh $<TARGET_FILE:Romix>
    ${PROJECT_SOURCE_DIR}/cmake/WineRun.sh ${CMAKE_BINARY_DIR}/romix-windows-test)
# It runs alone: its calls cross to the bridge by the million, each fast only
# while neither side waits for a processor.
set_tests_properties(romix_windows PROPERTIES LABELS romix_windows TIMEOUT 900 SKIP_RETURN_CODE 77
  RUN_SERIAL TRUE)
