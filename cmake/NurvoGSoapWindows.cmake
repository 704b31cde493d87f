# The gSOAP runtime of the Windows build: Debian has no Windows build of it,
# so its C++ runtime (stdsoap2.cpp, dom.cpp) is compiled from Debian's source
# package of the same version as the host's gSOAP, whose soapcpp2 generates
# the messages' code as on Linux. The source package is fetched once with
# "apt-get source" (a deb-src line for the main component and dpkg-dev:
# scripts/install-deps.sh) and kept in the build tree.
#
# Gives GSoap::GSoap (the static runtime with the definitions Debian's build
# uses, and Winsock) and GSOAP_SOAPCPP2, as FindGSoap does on Linux.
find_program(GSOAP_SOAPCPP2 soapcpp2)
if(NOT GSOAP_SOAPCPP2)
  message(FATAL_ERROR "soapcpp2 not found (Debian package gsoap)")
endif()
execute_process(COMMAND dpkg-query -W -f=\${Version} gsoap
  OUTPUT_VARIABLE NURVO_GSOAP_VERSION RESULT_VARIABLE rc ERROR_QUIET)
if(NOT rc EQUAL 0 OR NURVO_GSOAP_VERSION STREQUAL "")
  message(FATAL_ERROR "the Debian package gsoap is not installed")
endif()

set(NURVO_GSOAP_SOURCE_DIR ${CMAKE_BINARY_DIR}/gsoap-source/${NURVO_GSOAP_VERSION})
if(NOT EXISTS ${NURVO_GSOAP_SOURCE_DIR}/.unpacked)
  file(REMOVE_RECURSE ${NURVO_GSOAP_SOURCE_DIR})
  file(MAKE_DIRECTORY ${NURVO_GSOAP_SOURCE_DIR})
  message(STATUS "Fetching Debian's gSOAP source package ${NURVO_GSOAP_VERSION}")
  execute_process(COMMAND apt-get source -qq gsoap=${NURVO_GSOAP_VERSION}
    WORKING_DIRECTORY ${NURVO_GSOAP_SOURCE_DIR}
    OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE rc)
  file(GLOB unpacked LIST_DIRECTORIES true ${NURVO_GSOAP_SOURCE_DIR}/gsoap-*/gsoap)
  if(NOT rc EQUAL 0 OR NOT unpacked)
    message(FATAL_ERROR "apt-get source gsoap=${NURVO_GSOAP_VERSION} failed "
      "(scripts/install-deps.sh adds the source packages and dpkg-dev):\n${out}")
  endif()
  file(WRITE ${NURVO_GSOAP_SOURCE_DIR}/.unpacked "")
endif()
file(GLOB NURVO_GSOAP_RUNTIME_DIR LIST_DIRECTORIES true ${NURVO_GSOAP_SOURCE_DIR}/gsoap-*/gsoap)

add_library(gsoap_runtime STATIC ${NURVO_GSOAP_RUNTIME_DIR}/stdsoap2.cpp ${NURVO_GSOAP_RUNTIME_DIR}/dom.cpp)
# Another party's code: compiled without our warnings.
target_compile_options(gsoap_runtime PRIVATE -w)
target_compile_definitions(gsoap_runtime PUBLIC WITH_IPV6 WITH_DOM)
# Its headers as system headers (no warnings of theirs in our code).
target_include_directories(gsoap_runtime SYSTEM PUBLIC ${NURVO_GSOAP_RUNTIME_DIR})
target_link_libraries(gsoap_runtime PUBLIC ws2_32)
add_library(GSoap::GSoap ALIAS gsoap_runtime)
set(GSoap_FOUND TRUE)
