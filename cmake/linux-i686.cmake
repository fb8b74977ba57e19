# 32-bit x86 Linux, built on a 64-bit Debian machine with -m32 against the
# i386 multiarch libraries (gcc-multilib, g++-multilib, libasound2-dev:i386,
# libsndfile1-dev:i386, libgtest-dev:i386). Its programs run in the i386 virtual machine of
# scripts/test-i386.sh, or on this machine through qemu-user, which ctest
# uses as the emulator (qemu-user-static).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
if(NOT CMAKE_C_COMPILER)
  set(CMAKE_C_COMPILER gcc)
endif()
if(NOT CMAKE_CXX_COMPILER)
  set(CMAKE_CXX_COMPILER g++)
endif()
# Flags given on the command line replace these: they need -m32 too.
set(CMAKE_C_FLAGS_INIT -m32)
set(CMAKE_CXX_FLAGS_INIT -m32)
set(CMAKE_EXE_LINKER_FLAGS_INIT -m32)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -m32)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -m32)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-i386-static)
