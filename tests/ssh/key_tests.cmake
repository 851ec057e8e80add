# Key library and sshd-backed key authentication.
quorvex_add_test(NAME ssh_keys_test
  SOURCES key_library_test.cpp key_files_test.cpp
  LIBS quorvex_ssh_keys
  TIMEOUT 300)
quorvex_add_test(NAME ssh_key_auth_test
  SOURCES key_auth_test.cpp
  LIBS quorvex_ssh_keys PkgConfig::LIBSSH
  TIMEOUT 120)
