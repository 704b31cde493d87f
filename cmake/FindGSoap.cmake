# Finds the gSOAP C++ runtime (pkg-config module "gsoap++") and its code
# generator soapcpp2.
#
#   GSoap::GSoap        the runtime, with the compile definitions it was built
#                       with (they change the layout of its context)
#   GSOAP_SOAPCPP2      the generator, when installed (not needed to link)
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(PC_GSOAP QUIET gsoap++)
endif()

find_path(GSOAP_INCLUDE_DIR stdsoap2.h HINTS ${PC_GSOAP_INCLUDE_DIRS})
find_library(GSOAP_LIBRARY NAMES gsoap++ HINTS ${PC_GSOAP_LIBRARY_DIRS})
find_program(GSOAP_SOAPCPP2 soapcpp2)

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(GSoap
  REQUIRED_VARS GSOAP_LIBRARY GSOAP_INCLUDE_DIR
  VERSION_VAR PC_GSOAP_VERSION)

if(GSoap_FOUND AND NOT TARGET GSoap::GSoap)
  add_library(GSoap::GSoap UNKNOWN IMPORTED)
  set(_defs "")
  foreach(_flag IN LISTS PC_GSOAP_CFLAGS_OTHER)
    if(_flag MATCHES "^-D(.+)")
      list(APPEND _defs ${CMAKE_MATCH_1})
    endif()
  endforeach()
  if(NOT PC_GSOAP_FOUND)
    # Debian's runtime is built with these.
    set(_defs WITH_IPV6 WITH_DOM)
  endif()
  set_target_properties(GSoap::GSoap PROPERTIES
    IMPORTED_LOCATION "${GSOAP_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${GSOAP_INCLUDE_DIR}"
    INTERFACE_COMPILE_DEFINITIONS "${_defs}")
  unset(_defs)
endif()
mark_as_advanced(GSOAP_INCLUDE_DIR GSOAP_LIBRARY GSOAP_SOAPCPP2)
