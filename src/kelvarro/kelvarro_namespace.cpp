// Placeholder so the poller library has a source until its modules land.
namespace kelvarro {}
