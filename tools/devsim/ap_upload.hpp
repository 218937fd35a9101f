// Sending bytes from a simulated AP to the file server a command names: the one path
// that the copy, redirect, core and archive commands share. The destination is read as
// an AP reads it (transfer_url.hpp); only loopback servers are contacted.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tools/devsim/ap_data.hpp"

namespace devsim {

// Files larger than this are refused rather than made up in memory.
inline constexpr long long largest_upload = 64LL << 20;

// Sends `content` as the file `url` names, within the AP's transfer limit. Nothing on
// success; otherwise the reason, as a few words for the reply's parentheses.
std::optional<std::string> ap_upload(const ApData& data, const std::string& url, std::string_view content);

// `url` as the AP's replies show it: without any password.
std::string shown_url(const std::string& url);

}  // namespace devsim
