// The platform layer: one interface per operating-system need, implemented
// for Linux (name.cpp) and, for the console program's needs, for Windows
// (name_windows.cpp). This unit keeps each platform library non-empty.
namespace quorvex::platform {
}  // namespace quorvex::platform
