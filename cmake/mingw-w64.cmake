# Cross build for 64-bit Windows with Debian's mingw-w64 (the posix threads
# flavour: std::thread, std::jthread and std::mutex need winpthreads).
#   cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
# Test executables run under wine64 (cmake/wine-run.sh), through CTest.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_mingw}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
# The windowed program's libraries (scripts/windows-deps), when given.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUORVEX_WINDOWS_DEPS)
if(QUORVEX_WINDOWS_DEPS)
  list(APPEND CMAKE_FIND_ROOT_PATH ${QUORVEX_WINDOWS_DEPS})
  set(CMAKE_PREFIX_PATH ${QUORVEX_WINDOWS_DEPS})
  set(ENV{PKG_CONFIG_LIBDIR} ${QUORVEX_WINDOWS_DEPS}/lib/pkgconfig)
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
  # Qt's build tools (moc, rcc, lrelease) are the build machine's own.
  set(QT_HOST_PATH /usr)
  set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)
endif()
