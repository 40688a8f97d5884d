# Cross build for 64-bit Windows with Debian's mingw-w64 (g++-mingw-w64-x86-64).
# The posix thread flavour, because the tests use std::thread and std::async.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PICBOOT_QT_WINDOWS_PREFIX)

if(PICBOOT_QT_WINDOWS_PREFIX)
  # The whole program, against a Qt for Windows prefix (scripts/build-windows).
  # Its moc, rcc and uic are this machine's Qt of the same version. The programs
  # take the C++ runtime as DLLs, the ones Qt's DLLs use: one runtime in the process.
  list(APPEND CMAKE_FIND_ROOT_PATH ${PICBOOT_QT_WINDOWS_PREFIX})
  set(CMAKE_PREFIX_PATH ${PICBOOT_QT_WINDOWS_PREFIX})
  set(QT_HOST_PATH /usr)
else()
  # The Win32 layer and its tests alone: linked statically, so they need no
  # mingw DLLs beside them.
  set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
endif()
