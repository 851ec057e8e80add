// Data directory and file locations.
namespace quorvex::app {
}  // namespace quorvex::app
