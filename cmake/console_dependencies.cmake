# Dependencies of the console-only build (QUORVEX_CONSOLE_ONLY): header-only
# libraries and GoogleTest, taken from the build machine's Debian packages.
# The headers are reached through a folder of their own, never through
# /usr/include itself, where the build machine's C library headers would
# shadow the target's.
set(_host_headers ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${_host_headers})
foreach(_entry nlohmann CLI asio asio.hpp)
  if(NOT EXISTS /usr/include/${_entry})
    message(FATAL_ERROR "/usr/include/${_entry} is missing: run scripts/setup --windows")
  endif()
  file(CREATE_LINK /usr/include/${_entry} ${_host_headers}/${_entry} SYMBOLIC)
endforeach()

add_library(quorvex_host_headers INTERFACE)
target_include_directories(quorvex_host_headers SYSTEM INTERFACE ${_host_headers})
add_library(nlohmann_json::nlohmann_json ALIAS quorvex_host_headers)
add_library(CLI11::CLI11 ALIAS quorvex_host_headers)

if(QUORVEX_BUILD_TESTS)
  # GoogleTest from its Debian sources, built for the target.
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  foreach(_gtest_target gtest gmock gtest_main)
    if(NOT TARGET GTest::${_gtest_target})
      add_library(GTest::${_gtest_target} ALIAS ${_gtest_target})
    endif()
  endforeach()
endif()
