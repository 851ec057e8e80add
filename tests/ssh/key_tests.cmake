# Key library and sshd-backed key authentication.
quorvex_add_test(NAME ssh_keys_test
  SOURCES key_library_test.cpp
  LIBS quorvex_ssh_keys
  TIMEOUT 300)
