// The platform layer: one interface per operating-system need, implemented
// here for Linux. This unit keeps each platform library non-empty.
namespace quorvex::platform {
}  // namespace quorvex::platform
