// What an AP's outputs mean: model, serial, versions, uptime, image family and type
// from its version banner, and its device certificate.
#pragma once

#include <string_view>

#include "marrik/ap.hpp"
#include "base/date_time.hpp"

namespace marrik {

// "show version": fills ap_family, vorsk_version, pn, serial, uptime_days, imagename,
// aptype and capwap_version. Throws ApSessionException when no part number is known,
// when a model or serial line has no colon, when the version line lacks what its type
// needs, or when an uptime part does not start with a whole number.
void parse_ap_version(std::string_view text, Ap& ap);

// The image family of a part number: every rule of the table is tried in order and
// each match sets it, so the last matching rule wins. Empty when none matches.
std::string image_family(std::string_view pn);

// "show crypto pki cert": subject, end date, days to go and kind of the device
// certificate; sets `complete`. Throws ApSessionException for an unreadable end line.
void parse_ap_certificate(std::string_view text, Ap& ap, const base::DateTime& now);

}  // namespace marrik
