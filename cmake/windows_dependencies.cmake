# Dependencies of the windowed Windows program: the static libraries that
# scripts/windows-deps cross-builds from Debian's sources into a cache
# outside the clone (QUORVEX_WINDOWS_DEPS), found through their pkg-config
# files, whose Libs carry every library a static link needs. Header-only
# libraries and GoogleTest come from the build machine, as in the console
# build. Qt SVG and D-Bus are not among them: icons are drawn from PNGs
# rendered at build time, and the desktop's appearance and secrets come from
# Windows itself.
include(${CMAKE_CURRENT_LIST_DIR}/console_dependencies.cmake)
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Test)
find_package(PkgConfig REQUIRED)
foreach(_pair LIBSSH:libssh RE2:re2 SODIUM:libsodium VTERM:vterm ARGON2:libargon2 ICU:icu-uc
              SQLITE:sqlite3 CURL:libcurl CRYPTO:libcrypto)
  string(REPLACE ":" ";" _pair ${_pair})
  list(GET _pair 0 _prefix)
  list(GET _pair 1 _module)
  pkg_check_modules(${_prefix} REQUIRED IMPORTED_TARGET ${_module})
endforeach()
# Qt Core carries the reference BLAKE2b (for QCryptographicHash) under the
# same external names as argon2's own copy, whose state has another layout:
# a static link would give both the one it meets first. The program links a
# copy of libargon2 in the build folder whose BLAKE2b names are its own.
set(_argon2_renames "")
foreach(_name blake2b blake2b_init blake2b_init_key blake2b_init_param blake2b_update blake2b_final blake2b_long)
  string(APPEND _argon2_renames "${_name} quorvex_argon2_${_name}\n")
endforeach()
set(_argon2_own ${CMAKE_BINARY_DIR}/windows-deps/libargon2.a)
file(WRITE ${CMAKE_BINARY_DIR}/windows-deps/argon2-renames.txt "${_argon2_renames}")
execute_process(
  COMMAND ${CMAKE_OBJCOPY} --redefine-syms=${CMAKE_BINARY_DIR}/windows-deps/argon2-renames.txt
    ${pkgcfg_lib_ARGON2_argon2} ${_argon2_own}
  RESULT_VARIABLE _argon2_copied)
if(NOT _argon2_copied EQUAL 0)
  message(FATAL_ERROR "cannot rename the BLAKE2b functions of ${pkgcfg_lib_ARGON2_argon2}")
endif()
get_target_property(_argon2_libs PkgConfig::ARGON2 INTERFACE_LINK_LIBRARIES)
list(TRANSFORM _argon2_libs REPLACE "^${pkgcfg_lib_ARGON2_argon2}$" "${_argon2_own}")
set_property(TARGET PkgConfig::ARGON2 PROPERTY INTERFACE_LINK_LIBRARIES "${_argon2_libs}")

# The names the Linux build gets from CMake's own find modules.
add_library(SQLite::SQLite3 ALIAS PkgConfig::SQLITE)
add_library(CURL::libcurl ALIAS PkgConfig::CURL)
add_library(OpenSSL::Crypto ALIAS PkgConfig::CRYPTO)
add_library(ICU::uc ALIAS PkgConfig::ICU)
# A static library's objects and its moc wait only for what they include,
# not for the libraries it links: a cold cross build runs wider on few cores.
set(CMAKE_OPTIMIZE_DEPENDENCIES ON)
set(CMAKE_AUTOGEN_ORIGIN_DEPENDS OFF)
