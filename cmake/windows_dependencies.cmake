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
# argon2's internals (its BLAKE2b, its core's fill_memory_blocks and the
# rest) have external names that Qt Core's BLAKE2b and libsodium's own
# Argon2 share, with other layouts: a static link would give each caller
# whichever copy it meets first. The program links a copy of libargon2 in
# the build folder, one object whose only global names are argon2's API.
set(_argon2_dir ${CMAKE_BINARY_DIR}/windows-deps)
set(_argon2_own ${_argon2_dir}/libargon2.a)
find_program(QUORVEX_MINGW_LD NAMES x86_64-w64-mingw32-ld REQUIRED)
file(MAKE_DIRECTORY ${_argon2_dir})
file(REMOVE ${_argon2_own})
execute_process(
  COMMAND ${QUORVEX_MINGW_LD} -r --whole-archive ${pkgcfg_lib_ARGON2_argon2} -o ${_argon2_dir}/argon2-all.o
  COMMAND_ERROR_IS_FATAL ANY)
execute_process(
  COMMAND ${CMAKE_OBJCOPY} -w --keep-global-symbol=argon2* ${_argon2_dir}/argon2-all.o ${_argon2_dir}/argon2.o
  COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${CMAKE_AR} rcs ${_argon2_own} ${_argon2_dir}/argon2.o COMMAND_ERROR_IS_FATAL ANY)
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
