// Placeholder until the transcript store lands.
namespace devsim {}
