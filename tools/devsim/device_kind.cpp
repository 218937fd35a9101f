// The kind tables of the simulated devices.
#include "tools/devsim/device_kind.hpp"

#include <array>

namespace devsim {
namespace {

// Holds one constant row of terminal traits per device kind and answers lookups on it in both
// directions, from enumerator to row and from fleet-file word to enumerator. The rows view arrays
// and strings in static storage instead of owning them, so the references and views handed out
// stay valid for the whole run. Telling controllers from APs does not use the table: it compares
// the enumerators themselves.
constexpr std::array<std::string_view, 1> gen1_paging_off{"config paging disable"};
constexpr std::array<std::string_view, 3> vorsk_paging_off{"term len 0", "terminal length 0",
                                                           "term length 0"};

constexpr std::string_view vorsk_unknown = "% Unrecognised command; type '?' for the commands";

// Fields are filled by position, in the order KindTraits declares them. Gen1 repeats " >" for both
// prompts because it has a single level.
const std::array<KindTraits, 6> kinds{{
    {DeviceKind::Gen1Controller, "gen1", LoginStyle::UserPassword, "User: ", "Password:",
     "Login refused.\r\n", " >", " >", "--More-- or (q)uit",
     gen1_paging_off, 20,
     "Unknown command. Type 'help' for the list of commands.", "OVN-G3504", "8.10.151.0",
     "17 days 4 hrs 30 mins 12 secs"},
    {DeviceKind::Gen2Controller, "gen2", LoginStyle::UsernameEnable, "Username: ", "Password: ",
     "% Login failed\r\n\r\n", ">", "#", " --More-- ", vorsk_paging_off, 24, vorsk_unknown,
     "OVN-N9800-L", "17.9.4", "2 weeks, 3 days, 4 hours, 30 minutes"},
    {DeviceKind::VorskAp, "vorsk", LoginStyle::UsernameEnable, "Username: ", "Password: ",
     "% Login failed\r\n\r\n", ">", "#", " --More-- ", vorsk_paging_off, 24, vorsk_unknown, "",
     "", ""},
    {DeviceKind::TilloAp, "tillo", LoginStyle::UsernameEnable, "Username: ", "Password: ",
     "% Login failed\r\n\r\n", ">", "#", " --More-- ", vorsk_paging_off, 24, vorsk_unknown, "",
     "", ""},
    {DeviceKind::TilloQcaAp, "tillo_qca", LoginStyle::UsernameEnable, "Username: ", "Password: ",
     "% Login failed\r\n\r\n", ">", "#", " --More-- ", vorsk_paging_off, 24, vorsk_unknown, "",
     "", ""},
    {DeviceKind::TilloBcmAp, "tillo_bcm", LoginStyle::UsernameEnable, "Username: ", "Password: ",
     "% Login failed\r\n\r\n", ">", "#", " --More-- ", vorsk_paging_off, 24, vorsk_unknown, "",
     "", ""},
}};

}  // namespace

const KindTraits& traits(DeviceKind kind) {
  for (const auto& k : kinds)
    if (k.kind == kind) return k;
  return kinds.front();  // unreachable: every enumerator has a row
}

// The whole word must match, case included: "tillo" is not taken for "tillo_qca", and "Gen1" gives
// nothing.
std::optional<DeviceKind> kind_from_word(std::string_view word) {
  for (const auto& k : kinds)
    if (k.word == word) return k.kind;
  return std::nullopt;
}

std::string_view kind_word(DeviceKind kind) { return traits(kind).word; }

bool is_controller(DeviceKind kind) {
  return kind == DeviceKind::Gen1Controller || kind == DeviceKind::Gen2Controller;
}

// A kind added to the enumeration counts as an AP unless is_controller names it.
bool is_ap(DeviceKind kind) { return !is_controller(kind); }

}  // namespace devsim
