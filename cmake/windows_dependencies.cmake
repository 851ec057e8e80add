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
# Static libraries that carry private copies of each other's code under the
# same external names, which shared libraries on Linux keep apart: Qt Core
# has the reference BLAKE2b (for QCryptographicHash), whose state differs
# from argon2's copy; libsodium has its own Argon2 (one lane only), under
# argon2's names. A static link would give every caller the copy it meets
# first. The program links copies of libargon2 and libsodium in the build
# folder whose private functions have names of their own; their interfaces,
# which the program calls, keep theirs.
function(quorvex_defined_symbols library out)
  execute_process(COMMAND ${CMAKE_NM} -g --defined-only ${library} OUTPUT_VARIABLE _text COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCHALL "[0-9a-f]+ [A-Z] [A-Za-z_][A-Za-z0-9_]*" _lines "${_text}")
  list(TRANSFORM _lines REPLACE "^[0-9a-f]+ [A-Z] " "")
  list(REMOVE_DUPLICATES _lines)
  set(${out} ${_lines} PARENT_SCOPE)
endfunction()
# Replaces the library file of an imported pkg-config target by a copy whose
# listed symbols get the prefix.
function(quorvex_rename_symbols target library prefix)
  get_filename_component(_name ${library} NAME)
  set(_copy ${CMAKE_BINARY_DIR}/windows-deps/${_name})
  set(_map "")
  foreach(_symbol IN LISTS ARGN)
    string(APPEND _map "${_symbol} ${prefix}${_symbol}\n")
  endforeach()
  file(WRITE ${_copy}.renames "${_map}")
  execute_process(COMMAND ${CMAKE_OBJCOPY} --redefine-syms=${_copy}.renames ${library} ${_copy}
    COMMAND_ERROR_IS_FATAL ANY)
  get_target_property(_libs ${target} INTERFACE_LINK_LIBRARIES)
  list(TRANSFORM _libs REPLACE "^${library}$" "${_copy}")
  set_property(TARGET ${target} PROPERTY INTERFACE_LINK_LIBRARIES "${_libs}")
endfunction()
quorvex_defined_symbols(${pkgcfg_lib_ARGON2_argon2} _argon2_symbols)
quorvex_defined_symbols(${pkgcfg_lib_SODIUM_sodium} _sodium_symbols)
set(_argon2_blake2b ${_argon2_symbols})
list(FILTER _argon2_blake2b INCLUDE REGEX "^blake2b")
quorvex_rename_symbols(PkgConfig::ARGON2 ${pkgcfg_lib_ARGON2_argon2} quorvex_argon2_ ${_argon2_blake2b})
set(_sodium_shared "")
foreach(_symbol IN LISTS _sodium_symbols)
  if(_symbol IN_LIST _argon2_symbols)
    list(APPEND _sodium_shared ${_symbol})
  endif()
endforeach()
quorvex_rename_symbols(PkgConfig::SODIUM ${pkgcfg_lib_SODIUM_sodium} quorvex_sodium_ ${_sodium_shared})

# The names the Linux build gets from CMake's own find modules.
add_library(SQLite::SQLite3 ALIAS PkgConfig::SQLITE)
add_library(CURL::libcurl ALIAS PkgConfig::CURL)
add_library(OpenSSL::Crypto ALIAS PkgConfig::CRYPTO)
add_library(ICU::uc ALIAS PkgConfig::ICU)
# A static library's objects and its moc wait only for what they include,
# not for the libraries it links: a cold cross build runs wider on few cores.
set(CMAKE_OPTIMIZE_DEPENDENCIES ON)
set(CMAKE_AUTOGEN_ORIGIN_DEPENDS OFF)
