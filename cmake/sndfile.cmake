# The decoding library of the decoder program, as the target qzsndfile:
# Debian's libsndfile on Linux; on Windows the libsndfile.dll that
# scripts/mingw-deps.sh cross-builds from Debian's sources into
# build/mingw-deps/<triplet>, when it has. QZ_HAVE_SNDFILE says whether the
# build has one; a Windows build without it has no decoder.
if(WIN32)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(triplet i686-w64-mingw32)
  else()
    set(triplet x86_64-w64-mingw32)
  endif()
  set(QZ_MINGW_DEPS ${PROJECT_SOURCE_DIR}/build/mingw-deps/${triplet} CACHE PATH
    "The decoding libraries cross-built by scripts/mingw-deps.sh")
  # The stamp is written last: a prefix without it is a build cut short.
  if(EXISTS ${QZ_MINGW_DEPS}/.stamp)
    set(QZ_HAVE_SNDFILE ON)
    set(dll ${QZ_MINGW_DEPS}/bin/libsndfile.dll)
    add_library(qzsndfile SHARED IMPORTED)
    set_target_properties(qzsndfile PROPERTIES
      IMPORTED_LOCATION ${dll}
      IMPORTED_IMPLIB ${QZ_MINGW_DEPS}/lib/libsndfile.dll.a
      INTERFACE_INCLUDE_DIRECTORIES ${QZ_MINGW_DEPS}/include)
    # Beside the programs, where Windows looks first for a program's DLLs:
    # in the build tree, so that its programs run as they are, and in the
    # zip. configure_file copies it again when a new build replaced it.
    configure_file(${dll} ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/libsndfile.dll COPYONLY)
    install(PROGRAMS ${dll} DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT player)
    # Each library's licence, which must go with every copy of the DLL.
    install(DIRECTORY ${QZ_MINGW_DEPS}/licenses/ DESTINATION licenses COMPONENT player)
  else()
    set(QZ_HAVE_SNDFILE OFF)
    message(STATUS "No decoding libraries in ${QZ_MINGW_DEPS} (scripts/mingw-deps.sh): no decoder")
  endif()
else()
  # LGPL, linked dynamically.
  find_path(SNDFILE_INCLUDE_DIR sndfile.h REQUIRED)
  find_library(SNDFILE_LIBRARY sndfile REQUIRED)
  add_library(qzsndfile INTERFACE IMPORTED)
  set_target_properties(qzsndfile PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${SNDFILE_INCLUDE_DIR}
    INTERFACE_LINK_LIBRARIES ${SNDFILE_LIBRARY})
  set(QZ_HAVE_SNDFILE ON)
endif()
