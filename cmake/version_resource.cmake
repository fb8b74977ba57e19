# qz_add_version_resource(TARGET DESCRIPTION TEXT): on Windows, gives the
# program or DLL TARGET a version resource with the project's version and
# TEXT as its description, which Explorer's properties and installers show;
# elsewhere it does nothing, so that callers need no test of their own.
if(WIN32)
  enable_language(RC)
endif()

set(QZ_VERSION_RC_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/version.rc.in)

function(qz_add_version_resource qz_target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DESCRIPTION" "")
  if(NOT arg_DESCRIPTION OR arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "qz_add_version_resource(${qz_target} DESCRIPTION text)")
  endif()
  if(NOT WIN32)
    return()
  endif()
  get_target_property(type ${qz_target} TYPE)
  if(type STREQUAL SHARED_LIBRARY)
    set(qz_file_type 0x2)
  elseif(type STREQUAL EXECUTABLE)
    set(qz_file_type 0x1)
  else()
    message(FATAL_ERROR "qz_add_version_resource: ${qz_target} is no program or DLL")
  endif()
  set(qz_description "${arg_DESCRIPTION}")
  # The version and text first, then the image's file name, which only the
  # generator knows.
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/version_resource)
  configure_file(${QZ_VERSION_RC_TEMPLATE} ${dir}/${qz_target}.rc.in @ONLY)
  file(GENERATE OUTPUT ${dir}/${qz_target}.rc INPUT ${dir}/${qz_target}.rc.in)
  target_sources(${qz_target} PRIVATE ${dir}/${qz_target}.rc)
endfunction()
