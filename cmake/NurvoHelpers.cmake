# Warnings for our own code only; CI builds turn them into errors.
set(NURVO_WARNINGS -Wall -Wextra)
if(NURVO_WERROR)
  list(APPEND NURVO_WARNINGS -Werror)
endif()

function(nurvo_warnings target)
  target_compile_options(${target} PRIVATE ${NURVO_WARNINGS})
endfunction()

# nurvo_collect_sources(<out-var> <dir>): every .cpp below <dir>, without the
# Tests, Benchmarks and Fuzz folders.
function(nurvo_collect_sources out dir)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "/(Tests|Benchmarks|Fuzz)/")
  set(${out} ${srcs} PARENT_SCOPE)
endfunction()

# nurvo_add_test_dirs(<prefix> <root> LIBS <libs...>): one test program per
# "Tests" folder below <root>, named <prefix>_<folder>_tests; one benchmark
# program per "Benchmarks" folder; one fuzzer per .cpp in a "Fuzz" folder.
# Test, benchmark and fuzz programs link as fixed-address executables: every
# test runs in a process of its own, and relocating a position-independent
# program of this size at start-up costs more than the test itself under the
# sanitizers.
function(nurvo_test_program target)
  if(NOT WIN32)
    target_link_options(${target} PRIVATE -no-pie)
  endif()
endfunction()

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
    foreach(d ${test_dirs})
      get_filename_component(parent ${d} DIRECTORY)
      file(RELATIVE_PATH rel ${root} ${parent})
      string(REPLACE "/" "_" rel "${rel}")
      if(rel STREQUAL "")
        set(name ${prefix}_tests)
      else()
        set(name ${prefix}_${rel}_tests)
      endif()
      file(GLOB srcs CONFIGURE_DEPENDS ${d}/*.cpp)
      add_executable(${name} ${srcs})
      target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
      # Where tests find files of the source tree (seed corpora, fixtures).
      target_compile_definitions(${name} PRIVATE NURVO_SOURCE_ROOT="${PROJECT_SOURCE_DIR}")
      nurvo_warnings(${name})
      # Test code needs no optimisation (the libraries under test keep theirs);
      # this roughly halves the build time of the test programs.
      if(CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
        target_compile_options(${name} PRIVATE -O0)
      endif()
      # Test files compile in batches: most of a test file's compile time is
      # GoogleTest and the library headers, which a batch parses once. The
      # files of one folder therefore keep their file-local names distinct.
      set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
      nurvo_test_program(${name})
      gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120
        PROPERTIES ENVIRONMENT "NURVO_TEST_BINARY_DIR=${CMAKE_BINARY_DIR}")
    endforeach()
  endif()

  if(NURVO_BUILD_BENCHMARKS)
    foreach(d ${bench_dirs})
      get_filename_component(parent ${d} DIRECTORY)
      file(RELATIVE_PATH rel ${root} ${parent})
      string(REPLACE "/" "_" rel "${rel}")
      if(rel STREQUAL "")
        set(name ${prefix}_bench)
      else()
        set(name ${prefix}_${rel}_bench)
      endif()
      file(GLOB srcs CONFIGURE_DEPENDS ${d}/*.cpp)
      add_executable(${name} ${srcs})
      target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark benchmark::benchmark_main)
      nurvo_test_program(${name})
      nurvo_warnings(${name})
      # A single short pass keeps the benchmarks building and running in CI;
      # the numbers themselves come from running the program by hand.
      if(NURVO_BUILD_TESTS)
        add_test(NAME ${name}.smoke COMMAND ${name} --benchmark_min_time=0.01)
        set_tests_properties(${name}.smoke PROPERTIES LABELS benchmark)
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
