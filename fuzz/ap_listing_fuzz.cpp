// A controller's AP listing driven over a fuzzed "show ap summary" reply, through the
// row reader of either generation. The first input byte picks the generation and
// whether a name filter is set; with a filter, the first line is the filter text.
// Every row counts in ap_count; each AP produced passed the filter and is stored under
// its name.
#include <cstdint>
#include <memory>

#include "base/text.hpp"
#include "fuzz_input.hpp"
#include "marrik/ap_listing.hpp"
#include "marrik/nexar.hpp"
#include "marrik/nexar_output.hpp"
#include "marrik/wlc.hpp"
#include "marrik/wlc_output.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t choice = in.byte();
  const bool second_gen = choice & 1;
  std::optional<std::string> filter;
  if (choice & 2) filter = std::string(in.until('\n'));
  const std::string reply(in.rest());

  std::shared_ptr<marrik::Controller> owner;
  marrik::ApListing::Fetch fetch;
  marrik::ApListing::Parse parse;
  if (second_gen) {
    owner = std::make_shared<marrik::Nexar>(
        marrik::NexarParams{.hostname = "core", .ipaddr = "2001:db8::1", .mode = "ssh", .generation = 2, .ap_mode = "ssh"});
    fetch = [&] { return base::split_lines(reply); };
    parse = marrik::parse_nexar_ap_summary_line;
  } else {
    owner = std::make_shared<marrik::Wlc>(
        marrik::WlcParams{.hostname = "north", .ipaddr = "192.0.2.1", .mode = "ssh", .generation = 1, .ap_mode = "ssh"});
    fetch = [&] { return base::split(reply, "\n"); };
    parse = marrik::parse_wlc_ap_summary_line;
  }
  int announced = 0;
  marrik::ApListing listing(owner, fetch, parse, [&](const marrik::ApSummaryRow&) { ++announced; }, filter);

  int produced = 0;
  while (auto ap = listing.next()) {
    ++produced;
    if (filter) fuzz::check(ap->hostname.find(*filter) != std::string::npos);
    const auto* stored = owner->aps.find(ap->hostname);
    fuzz::check(stored != nullptr && stored->get() == ap.get());
  }
  fuzz::check(listing.next() == nullptr);
  fuzz::check(owner->ap_count == announced);
  fuzz::check(produced <= announced);
  fuzz::check(owner->aps.size() <= static_cast<std::size_t>(produced));
  return 0;
}
