# Warnings for our own code only; CI builds turn them into errors.
set(NURVO_WARNINGS -Wall -Wextra)
if(NURVO_WERROR)
  list(APPEND NURVO_WARNINGS -Werror)
endif()

function(nurvo_warnings target)
  target_compile_options(${target} PRIVATE ${NURVO_WARNINGS})
endfunction()

# nurvo_sanitized_optimisation(<target> <level>): in the sanitizer build,
# unoptimised otherwise, the target compiles at -O<level> with its checks
# kept. For the code the sanitized tests spend their time in: the libraries
# at -O1 (their tests took 29% less processor time than unoptimised, for a
# build 10% longer), the emulated cards and the fixtures, which carry every
# frame and sample, at -O2. Test programs stay unoptimised.
function(nurvo_sanitized_optimisation target level)
  if(NURVO_SANITIZE)
    target_compile_options(${target} PRIVATE -O${level})
  endif()
endfunction()

# nurvo_collect_sources(<out-var> <dir>): every .cpp below <dir>, without the
# Tests, Benchmarks and Fuzz folders.
function(nurvo_collect_sources out dir)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "/(Tests|Benchmarks|Fuzz)/")
  set(${out} ${srcs} PARENT_SCOPE)
endfunction()

# Test, benchmark and fuzz programs link as fixed-address executables:
# relocating a position-independent program of this size at start-up costs
# more than many a test under the sanitizers.
function(nurvo_test_program target)
  if(NOT WIN32)
    target_link_options(${target} PRIVATE -no-pie)
  endif()
  if(NURVO_SANITIZE)
    target_sources(${target} PRIVATE $<TARGET_OBJECTS:nurvo_sanitizer_suppressions>)
  endif()
  # The fuzzers need the libraries' coverage instrumentation; the test and
  # benchmark code itself compiles about a third faster without it.
  get_target_property(opts ${target} COMPILE_OPTIONS)
  if(opts AND NOT target MATCHES "^fuzz_")
    list(REMOVE_ITEM opts -fsanitize=fuzzer-no-link)
    set_target_properties(${target} PROPERTIES COMPILE_OPTIONS "${opts}")
  endif()
endfunction()

# How a test program's tests become ctest tests. One process per test costs
# little in a normal build; under the sanitizers each process costs about a
# third of a second (start-up of the instrumented program and the leak check
# at its end), so there the tests of a program run together in a few shards
# (NURVO_GROUP_TESTS). A test that needs a process of its own (it starts
# children of the test program, handles signals, changes process-wide state
# that the next test would meet, or is known not to share a process) is
# named, as a GoogleTest filter pattern per line ("Suite.Test", "Suite.*"),
# in the file OwnProcess.txt of its Tests folder, with a "#" comment that
# tells why; it keeps a ctest test of its own in every build.
if(NURVO_SANITIZE)
  set(nurvo_group_default ON)
else()
  set(nurvo_group_default OFF)
endif()
option(NURVO_GROUP_TESTS "Run the tests of a test program in a few processes instead of one each"
  ${nurvo_group_default})
# Tests per shard, roughly: enough to make the start-up and the leak check
# of the process small beside the tests, few enough that both processors of
# a small machine have shards to run.
set(NURVO_TESTS_PER_SHARD 20 CACHE STRING "Tests per shard of a grouped test program, roughly")

# nurvo_test_patterns(<out-var> <file>): the GoogleTest filter patterns of a
# list file of a Tests folder, one a line, "#" comments left out; none when
# the folder has no such file.
function(nurvo_test_patterns out file)
  set(patterns "")
  if(EXISTS ${file})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
    file(STRINGS ${file} lines)
    foreach(line ${lines})
      string(REGEX REPLACE "#.*" "" line "${line}")
      string(STRIP "${line}" line)
      if(NOT line STREQUAL "")
        list(APPEND patterns ${line})
      endif()
    endforeach()
  endif()
  set(${out} ${patterns} PARENT_SCOPE)
endfunction()

# nurvo_add_tests(<target> <Tests folder>): the ctest tests of a test
# program, labelled with its name (ctest -L <program>).
function(nurvo_add_tests name dir)
  set(env "NURVO_TEST_BINARY_DIR=${CMAKE_BINARY_DIR}")
  # A folder with a Heavy.txt (its comment says why) has tests that each keep
  # about a processor busy for their whole run: ctest counts every test of it
  # as two of its jobs, so that fewer of them run at once on a small machine.
  set(procs 1)
  if(EXISTS ${dir}/Heavy.txt)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${dir}/Heavy.txt)
    set(procs 2)
  endif()
  nurvo_test_patterns(own ${dir}/OwnProcess.txt)
  # Tests named in Serial.txt (same form) need the machine to themselves:
  # ctest runs nothing beside them (they carry a whole engine and its
  # emulated card at a frame rate). Their label is the program's with
  # "_serial" after it: ctest -L <program> still selects them, -L _serial$
  # only them.
  nurvo_test_patterns(serial ${dir}/Serial.txt)
  string(JOIN ":" serial_filter ${serial})
  if(serial)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 TEST_FILTER "${serial_filter}"
      PROPERTIES ENVIRONMENT "${env}" LABELS ${name}_serial PROCESSORS ${procs} RUN_SERIAL TRUE)
  endif()
  if(NOT NURVO_GROUP_TESTS)
    if(serial)
      gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 TEST_FILTER "-${serial_filter}"
        PROPERTIES ENVIRONMENT "${env}" LABELS ${name} PROCESSORS ${procs})
    else()
      gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 PROPERTIES ENVIRONMENT "${env}" LABELS ${name} PROCESSORS ${procs})
    endif()
    return()
  endif()
  string(JOIN ":" own_filter ${own})
  if(own)
    if(serial)
      set(own_discover "${own_filter}-${serial_filter}")
    else()
      set(own_discover "${own_filter}")
    endif()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 TEST_FILTER "${own_discover}"
      PROPERTIES ENVIRONMENT "${env}" LABELS ${name} PROCESSORS ${procs})
  endif()
  list(APPEND own ${serial})
  string(JOIN ":" own_filter ${own})
  if(own)
    set(rest "--gtest_filter=-${own_filter}")
  else()
    set(rest "")
  endif()
  # The shard count follows the number of tests written in the folder.
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  set(count 0)
  foreach(f ${srcs})
    file(STRINGS ${f} tests REGEX "^(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\\(")
    list(LENGTH tests n)
    math(EXPR count "${count} + ${n}")
  endforeach()
  math(EXPR shards "(${count} + ${NURVO_TESTS_PER_SHARD} - 1) / ${NURVO_TESTS_PER_SHARD}")
  if(shards LESS 1)
    set(shards 1)
  endif()
  math(EXPR last "${shards} - 1")
  foreach(i RANGE ${last})
    math(EXPR number "${i} + 1")
    set(test ${name}.${number}of${shards})
    # A failing shard's output lists the failed tests at its end; one that
    # crashed or hung ends with the test that was running.
    add_test(NAME ${test} COMMAND ${name} ${rest})
    set_tests_properties(${test} PROPERTIES
      ENVIRONMENT "${env};GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${i}"
      LABELS ${name}
      PROCESSORS ${procs}
      # Longest first: the shards of the larger programs start early.
      COST ${count}
      TIMEOUT 1800)
  endforeach()
endfunction()

# nurvo_unity_batches(<out-var> <target> <sources...>): the sources in
# batches of eight, each batch a file of the build tree that includes them by
# a path relative to itself. Most of a test file's compile time is GoogleTest
# and the library headers, which a batch parses once; the files of one folder
# therefore keep their file-local names distinct. (CMake's own unity files
# include by absolute path, which ends up in the objects through __FILE__ and
# keeps a compiler cache from sharing them between checkouts.)
function(nurvo_unity_batches out target)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}.unity)
  set(batches "")
  set(content "")
  set(count 0)
  list(LENGTH ARGN total)
  foreach(src ${ARGN})
    file(RELATIVE_PATH rel ${dir} ${src})
    string(APPEND content "#include \"${rel}\"\n")
    math(EXPR count "${count} + 1")
    math(EXPR rest "${count} % 8")
    if(rest EQUAL 0 OR count EQUAL total)
      list(LENGTH batches index)
      # Written only when it changes, so that a configure rebuilds nothing.
      file(CONFIGURE OUTPUT ${dir}/batch${index}.cpp CONTENT "${content}")
      list(APPEND batches ${dir}/batch${index}.cpp)
      set(content "")
    endif()
  endforeach()
  set(${out} ${batches} PARENT_SCOPE)
endfunction()

# nurvo_test_pch(<out-var> <create> <prefix> <libs...>): the target whose
# precompiled header the test programs built against <libs> reuse:
# GoogleTest and the standard headers most tests include, whose parse took
# about a fifth of a test batch's compile time. Made, as <prefix>_tests_pch,
# by the first call for a set of libraries whose <create> is true; empty
# where there is none. It is a small program of its own with the test
# programs' flags, so that its header fits all of them (a program may add
# definitions the header does not use). Headers of the libraries' own that
# every test source is to see come in NURVO_TEST_PCH_HEADERS.
function(nurvo_test_pch out create prefix)
  string(MD5 key "${ARGN}")
  get_property(donor GLOBAL PROPERTY NURVO_TEST_PCH_${key})
  if(NOT donor AND create)
    set(donor ${prefix}_tests_pch)
    add_executable(${donor} ${PROJECT_SOURCE_DIR}/cmake/TestPch.cpp)
    target_link_libraries(${donor} PRIVATE ${ARGN} GTest::gtest GTest::gmock GTest::gtest_main)
    nurvo_test_flags(${donor})
    target_precompile_headers(${donor} PRIVATE
      <gtest/gtest.h> <algorithm> <atomic> <chrono> <cmath> <condition_variable> <cstdint>
      <cstdio> <cstdlib> <cstring> <fstream> <functional> <map> <memory> <mutex> <random>
      <set> <sstream> <string> <thread> <vector> ${NURVO_TEST_PCH_HEADERS})
    set_property(GLOBAL PROPERTY NURVO_TEST_PCH_${key} ${donor})
  endif()
  set(${out} "${donor}" PARENT_SCOPE)
endfunction()

# nurvo_test_flags(<target>): the compile flags of a test program.
function(nurvo_test_flags target)
  nurvo_warnings(${target})
  # Test code needs no optimisation (the libraries under test keep theirs);
  # this roughly halves the build time of the test programs.
  if(CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
    target_compile_options(${target} PRIVATE -O0)
  endif()
  # Some peers' flags bring -pthread (and with it _REENTRANT, which the
  # shared precompiled header must agree on): every test program has it.
  if(NOT WIN32)
    target_compile_options(${target} PRIVATE -pthread)
  endif()
  nurvo_test_program(${target})
endfunction()

# nurvo_folder_program(<out-var> <prefix> <root> <dir> <kind>): the program
# of the sources in <dir> (a Tests or Benchmarks folder below <root>), named
# <prefix>_<folder>_<kind> after the folder <dir> is in, built in batches;
# its name in <out-var>, empty where <dir> has no sources for this build
# (the Windows forms' tests run in the Windows build).
function(nurvo_folder_program out prefix root dir kind)
  get_filename_component(parent ${dir} DIRECTORY)
  file(RELATIVE_PATH rel ${root} ${parent})
  string(REPLACE "/" "_" rel "${rel}")
  if(rel STREQUAL "")
    set(name ${prefix}_${kind})
  else()
    set(name ${prefix}_${rel}_${kind})
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "Windows[^/]*\\.cpp$")
  if(NOT srcs)
    set(${out} "" PARENT_SCOPE)
    return()
  endif()
  list(SORT srcs)
  nurvo_unity_batches(batches ${name} ${srcs})
  add_executable(${name} ${batches})
  set(${out} ${name} PARENT_SCOPE)
endfunction()

# nurvo_add_test_dirs(<prefix> <root> LIBS <libs...>): one test program per
# "Tests" folder below <root>, named <prefix>_<folder>_tests (its tests
# added by nurvo_add_tests); one benchmark program per "Benchmarks" folder;
# one fuzzer per .cpp in a "Fuzz" folder.
function(nurvo_add_test_dirs prefix root)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB_RECURSE all CONFIGURE_DEPENDS ${root}/*.cpp)
  set(test_dirs "")
  set(bench_dirs "")
  set(fuzz_srcs "")
  foreach(f ${all})
    get_filename_component(d ${f} DIRECTORY)
    get_filename_component(leaf ${d} NAME)
    if(leaf STREQUAL "Tests")
      list(APPEND test_dirs ${d})
    elseif(leaf STREQUAL "Benchmarks")
      list(APPEND bench_dirs ${d})
    elseif(leaf STREQUAL "Fuzz")
      list(APPEND fuzz_srcs ${f})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES test_dirs)
  list(REMOVE_DUPLICATES bench_dirs)

  if(NURVO_BUILD_TESTS)
    # A set of libraries with a single test program parses the headers once
    # or a few times either way: it makes no precompiled header of its own.
    list(LENGTH test_dirs folders)
    if(folders GREATER 1)
      nurvo_test_pch(pch TRUE ${prefix} ${ARG_LIBS})
    else()
      nurvo_test_pch(pch FALSE ${prefix} ${ARG_LIBS})
    endif()
    foreach(d ${test_dirs})
      nurvo_folder_program(name ${prefix} ${root} ${d} tests)
      if(NOT name)
        continue()
      endif()
      target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
      nurvo_test_flags(${name})
      if(pch)
        target_precompile_headers(${name} REUSE_FROM ${pch})
      endif()
      nurvo_add_tests(${name} ${d})
    endforeach()
  endif()

  if(NURVO_BUILD_BENCHMARKS)
    foreach(d ${bench_dirs})
      nurvo_folder_program(name ${prefix} ${root} ${d} bench)
      if(NOT name)
        continue()
      endif()
      target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark benchmark::benchmark_main)
      nurvo_test_program(${name})
      nurvo_warnings(${name})
      # A single short pass keeps the benchmarks building and running in CI;
      # the numbers themselves come from running the program by hand.
      if(NURVO_BUILD_TESTS)
        # (NURVO_BENCHMARK_SMOKE: a benchmark that runs a fixed amount of work,
        # such as a thousand frame times of an engine, runs a little of it.)
        add_test(NAME ${name}.smoke COMMAND ${name} --benchmark_min_time=0.01)
        set_tests_properties(${name}.smoke PROPERTIES LABELS benchmark ENVIRONMENT NURVO_BENCHMARK_SMOKE=1)
      endif()
    endforeach()
  endif()

  if(NURVO_FUZZ)
    foreach(f ${fuzz_srcs})
      get_filename_component(stem ${f} NAME_WE)
      set(name fuzz_${stem})
      add_executable(${name} ${f})
      target_link_libraries(${name} PRIVATE ${ARG_LIBS})
      target_link_options(${name} PRIVATE -fsanitize=fuzzer)
      nurvo_test_program(${name})
      nurvo_warnings(${name})
    endforeach()
  endif()
endfunction()

# nurvo_export_dependency(FIND <find_dependency arguments> [PKG <pkg-config
# modules>] [LIBS <linker flags>]): a dependency that the installed targets
# carry, so that find_package(Nurvo) and pkg-config find it for the consumer.
function(nurvo_export_dependency)
  cmake_parse_arguments(ARG "" "FIND;PKG;LIBS" "" ${ARGN})
  if(ARG_FIND)
    set_property(GLOBAL APPEND PROPERTY NURVO_EXPORT_FIND "${ARG_FIND}")
  endif()
  if(ARG_PKG)
    set_property(GLOBAL APPEND PROPERTY NURVO_EXPORT_PKG "${ARG_PKG}")
  endif()
  if(ARG_LIBS)
    set_property(GLOBAL APPEND PROPERTY NURVO_EXPORT_LIBS "${ARG_LIBS}")
  endif()
endfunction()

# Writes and installs NurvoConfig.cmake, its version file and nurvo.pc from
# the dependencies collected above. Called once, after every library.
function(nurvo_write_package_files)
  get_property(finds GLOBAL PROPERTY NURVO_EXPORT_FIND)
  get_property(pkgs GLOBAL PROPERTY NURVO_EXPORT_PKG)
  get_property(libs GLOBAL PROPERTY NURVO_EXPORT_LIBS)
  set(NURVO_FIND_DEPENDENCIES "")
  foreach(f IN LISTS finds)
    string(APPEND NURVO_FIND_DEPENDENCIES "find_dependency(${f})\n")
  endforeach()
  string(REPLACE ";" " " NURVO_PC_REQUIRES "${pkgs}")
  string(REPLACE ";" " " NURVO_PC_LIBS "${libs}")
  # The pkg-config file finds the prefix from its own place, so that a
  # package installed with --prefix or DESTDIR works where it lands.
  file(RELATIVE_PATH NURVO_PC_UP "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
  string(REGEX REPLACE "/$" "" NURVO_PC_UP "${NURVO_PC_UP}")
  include(CMakePackageConfigHelpers)
  set(out ${PROJECT_BINARY_DIR}/package)
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/NurvoConfig.cmake.in
    ${out}/NurvoConfig.cmake
    INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Nurvo)
  write_basic_package_version_file(${out}/NurvoConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${out}/NurvoConfig.cmake ${out}/NurvoConfigVersion.cmake
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Nurvo)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/nurvo.pc.in ${out}/nurvo.pc @ONLY)
  install(FILES ${out}/nurvo.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()

# nurvo_test_peer(<target> <definition> TESTS <test programs...>): a stand-in
# program that tests start: the test support library learns its path through
# the compile definition, and the test programs are built after it.
function(nurvo_test_peer target definition)
  cmake_parse_arguments(ARG "" "" "TESTS" ${ARGN})
  if(TARGET nurvo_testsupport)
    get_target_property(kind nurvo_testsupport TYPE)
    if(NOT kind STREQUAL "INTERFACE_LIBRARY")
      target_compile_definitions(nurvo_testsupport PRIVATE
        ${definition}="$<TARGET_FILE:${target}>")
    endif()
  endif()
  foreach(tests ${ARG_TESTS})
    if(TARGET ${tests})
      add_dependencies(${tests} ${target})
    endif()
  endforeach()
endfunction()

# nurvo_folder_batches(<out-var> <name> <sources...>): the sources of each
# folder in batches of eight, as the test programs are built (a library
# source's own compile time is mostly the headers it shares with its
# folder). The SIMD kernels, built for their own instruction sets, and the
# files listed in cmake/UnityAlone.txt stay on their own.
function(nurvo_folder_batches out name)
  file(STRINGS ${PROJECT_SOURCE_DIR}/cmake/UnityAlone.txt NURVO_UNITY_ALONE REGEX "^[^#]")
  set(result "")
  set(dirs "")
  foreach(src ${ARGN})
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${src})
    if(src MATCHES "(Ssse3|Sse41|Avx2)[^/]*\\.cpp$" OR rel IN_LIST NURVO_UNITY_ALONE)
      list(APPEND result ${src})
      continue()
    endif()
    get_filename_component(d ${rel} DIRECTORY)
    string(MAKE_C_IDENTIFIER "${d}" key)
    list(APPEND dirs ${key})
    list(APPEND srcs_${key} ${src})
  endforeach()
  list(REMOVE_DUPLICATES dirs)
  foreach(key ${dirs})
    nurvo_unity_batches(batches ${name}_${key} ${srcs_${key}})
    list(APPEND result ${batches})
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()
