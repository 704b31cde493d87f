# Code generation of SOAP messages with gSOAP's soapcpp2.
#
# nurvo_soap_generate(<name> DECLARATION <file> [NAMESPACE <ns>]
#                     [DEPENDS <files>...] [SERIALIZERS_ONLY])
#
# Runs soapcpp2 over <file> at build time; the generated files stay in
# ${CMAKE_BINARY_DIR}/soap/<name> and are compiled without our warning flags.
# Makes the object library <name> (serializers and client call stubs) and,
# unless SERIALIZERS_ONLY, <name>_server (the request dispatcher of a server,
# for stand-in peers). Files that <file> imports go into DEPENDS.
#
# With NAMESPACE the generated code lies in that C++ namespace and the files
# are named after it (<ns>C.cpp, <ns>Client.cpp, <ns>H.h, <ns>Stub.h); its
# SOAP header and fault serializers are left to the global set. Without
# NAMESPACE the files are named <name>C.cpp etc. in the global namespace: that
# is the global set (header, fault and the generic element hooks that the
# runtime library calls), of which a program has exactly one.
#
# A further declaration either joins an existing one through "#import" (and
# its DEPENDS), sharing its types, or gets its own call with its own
# namespace.
# (The Windows build brings its own runtime: cmake/NurvoGSoapWindows.cmake.)
if(NOT TARGET GSoap::GSoap)
  find_package(GSoap REQUIRED)
endif()
if(NOT GSOAP_SOAPCPP2)
  message(FATAL_ERROR "soapcpp2 not found (Debian package gsoap)")
endif()

function(nurvo_soap_generate name)
  cmake_parse_arguments(ARG "SERIALIZERS_ONLY" "DECLARATION;NAMESPACE" "DEPENDS" ${ARGN})
  set(out ${CMAKE_BINARY_DIR}/soap/${name})
  get_filename_component(decl ${ARG_DECLARATION} ABSOLUTE)
  get_filename_component(decl_dir ${decl} DIRECTORY)
  # -2 SOAP 1.2, -w no WSDL/schema files, -x no sample messages, -L no
  # library stubs. The namespace tables it writes (.nsmap) go unused.
  set(opts -2 -w -x -L -I${decl_dir})
  if(ARG_NAMESPACE)
    set(stem ${ARG_NAMESPACE})
    list(APPEND opts -q${ARG_NAMESPACE})
  else()
    set(stem ${name})
    list(APPEND opts -p${name})
  endif()
  set(files ${out}/${stem}C.cpp ${out}/${stem}H.h ${out}/${stem}Stub.h)
  if(NOT ARG_SERIALIZERS_ONLY)
    list(APPEND files ${out}/${stem}Client.cpp ${out}/${stem}Server.cpp)
  endif()
  add_custom_command(OUTPUT ${files}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out}
    COMMAND ${GSOAP_SOAPCPP2} ${opts} -d${out} ${decl} > ${out}/soapcpp2.log
    DEPENDS ${decl} ${ARG_DEPENDS}
    COMMENT "soapcpp2 ${ARG_DECLARATION}"
    VERBATIM)

  add_library(${name} OBJECT ${out}/${stem}C.cpp)
  if(NOT ARG_SERIALIZERS_ONLY)
    target_sources(${name} PRIVATE ${out}/${stem}Client.cpp)
    add_library(${name}_server OBJECT ${out}/${stem}Server.cpp)
    target_include_directories(${name}_server PUBLIC ${out})
    target_link_libraries(${name}_server PUBLIC GSoap::GSoap)
  endif()
  target_include_directories(${name} PUBLIC ${out})
  target_link_libraries(${name} PUBLIC GSoap::GSoap)
  if(ARG_NAMESPACE)
    target_compile_definitions(${name} PRIVATE WITH_NOGLOBAL)
    if(TARGET ${name}_server)
      target_compile_definitions(${name}_server PRIVATE WITH_NOGLOBAL)
    endif()
  endif()
endfunction()

# nurvo_soap_library(<target> <Soap folder>): the network devices' messages,
# generated from the declarations in the folder, compiled into the library
# target, with the runtime linked.
function(nurvo_soap_library target soap_dir)
  nurvo_soap_generate(nurvo_soap_global DECLARATION ${soap_dir}/ZepEnv.h SERIALIZERS_ONLY
    DEPENDS ${soap_dir}/WsAddressing.h)
  nurvo_soap_generate(nurvo_soap DECLARATION ${soap_dir}/ZepService.h NAMESPACE NurvoSoap
    DEPENDS ${soap_dir}/ZepTypes.h ${soap_dir}/ZepDiscovery.h
    ${soap_dir}/WsAddressing.h)
  target_sources(${target} PRIVATE $<TARGET_OBJECTS:nurvo_soap_global> $<TARGET_OBJECTS:nurvo_soap>)
  # The global set's header holds the SOAP header with the addressing fields.
  target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${CMAKE_BINARY_DIR}/soap/nurvo_soap>
    $<BUILD_INTERFACE:${CMAKE_BINARY_DIR}/soap/nurvo_soap_global>)
  target_link_libraries(${target} PUBLIC GSoap::GSoap)
  # The gSOAP runtime library calls the global set and the default namespace
  # table by name; a program that links the runtime takes them from the archive
  # even when none of its own code reaches them.
  target_link_options(${target} INTERFACE "LINKER:--undefined=soap_getelement"
    "LINKER:--undefined=namespaces")
endfunction()
