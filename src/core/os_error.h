#pragma once

// The system's text for an errno value, in the form the product shows:
// "No such file or directory (os error 2)".

#include <string>

namespace quorvex {

std::string os_error_text(int error);

} // namespace quorvex
