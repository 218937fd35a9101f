// The AP kind table; see ap_kind.hpp.
#include "kelvarro/ap_kind.hpp"

namespace kelvarro {
namespace {

const ApKindInfo kKinds[] = {
    {ApKind::vorsk, "vorsk", &RunEnvironment::cmdlist_vorsk_list, ApFlow::vorsk, ApFlow::vorsk, true, true},
    {ApKind::tillo, "tillo", &RunEnvironment::cmdlist_tillo_list, ApFlow::tillo, ApFlow::tillo, false, false},
    {ApKind::tillo_qca, "tillo_qca", &RunEnvironment::cmdlist_tillo_qca_list, ApFlow::tillo, ApFlow::vorsk, false,
     false},
    {ApKind::tillo_bcm, "tillo_bcm", &RunEnvironment::cmdlist_tillo_bcm_list, ApFlow::tillo, ApFlow::vorsk, false,
     false},
};

// What an AP of an unknown word gets: the Vorsk list and flows, but none of the
// Vorsk-only checks, which need the word to be "vorsk".
const ApKindInfo kUnknown{ApKind::vorsk, "", &RunEnvironment::cmdlist_vorsk_list, ApFlow::vorsk, ApFlow::vorsk, true,
                          false};

}  // namespace

const ApKindInfo& ap_kind(const base::Text& aptype) {
  if (aptype)
    for (const ApKindInfo& k : kKinds)
      if (k.word == *aptype) return k;
  return kUnknown;
}

}  // namespace kelvarro
