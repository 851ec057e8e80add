#pragma once

// Random values from the operating system's cryptographic source.

#include <cstddef>
#include <string>

namespace quorvex {

// 16 characters drawn uniformly from A-Z, a-z and 0-9 (public ids, vault ids,
// key-file names, temporary names).
std::string random_alphanumeric_id(std::size_t length = 16);

// Fills the buffer with random bytes; aborts if the system source fails,
// because every caller relies on unpredictable values.
void fill_random(void* data, std::size_t size);

}  // namespace quorvex
