// Model-number data of the maker's APs, shared by the AP session (type and image
// family of an AP) and by the device lab (which models its simulated APs report).
//
// Part numbers look like "OVN-V2410I-E" (Vorsk software) or "OVN-T6250E-B"
// (Tillo software): "OVN-", a letter for the software family, four digits of model,
// then radio-domain and variant suffixes.
#pragma once

#include <array>
#include <string_view>

namespace marrik {

// Tells Tillo models from Vorsk models. Matched at the start of a part number; the
// leading ".*" lets the model families stand anywhere in it.
inline constexpr std::string_view tillo_pn_pattern =
    ".*(OVN-T41|OVN-T43|OVN-T62|OVN-T64|OVN-T81|OVN-T83)";

// One rule of the image-family table: part-number prefixes (case-sensitive
// starts-with) and the image family their models run.
struct ImageFamilyRule {
  std::array<std::string_view, 3> prefixes;  // unused slots are empty
  std::string_view family;
};

// Every rule is tried in order and each match sets the family, so a later rule
// overrides an earlier one (OVN-V2640 is a vk36 although OVN-V26 says vk24).
inline constexpr std::array<ImageFamilyRule, 10> image_family_rules{{
    {{"OVN-V2210", "OVN-V2220", "OVN-V2230"}, "vk22"},
    {{"OVN-V2410", "OVN-V2420", ""}, "vk24"},
    {{"OVN-V26", "", ""}, "vk24"},
    {{"OVN-V3600", "OVN-V3610", ""}, "vk36"},
    {{"OVN-V38", "", ""}, "vk38"},
    {{"OVN-T41", "OVN-T43", ""}, "tl4k"},
    {{"OVN-T62", "OVN-T64", ""}, "tl6k"},
    {{"OVN-T81", "OVN-T83", ""}, "tl8k"},
    {{"OVN-V2640", "", ""}, "vk36"},
    {{"OVN-V3850", "OVN-V3860", ""}, "vk36"},
}};

// Models whose radios carry Broadcom chips; tested before the Qualcomm Atheros list.
inline constexpr std::array<std::string_view, 2> bcm_models{"T6250", "T6450"};

// Models whose radios carry Qualcomm Atheros chips. V3800 is a Vorsk model with the
// same radio, so it takes the Tillo QCA command list.
inline constexpr std::array<std::string_view, 5> qca_models{"T4150", "T4350", "T8150", "T8350",
                                                             "V3800"};

// A few complete part numbers per AP kind, for fixtures and the device lab.
inline constexpr std::array<std::string_view, 4> sample_vorsk_models{
    "OVN-V2210I-E", "OVN-V2410E-A", "OVN-V2640I-B", "OVN-V3610E-E"};
inline constexpr std::array<std::string_view, 2> sample_tillo_models{"OVN-T4100I-E", "OVN-T8100E-A"};
inline constexpr std::array<std::string_view, 3> sample_tillo_qca_models{
    "OVN-T4150I-E", "OVN-T8350E-B", "OVN-V3800I-E"};
inline constexpr std::array<std::string_view, 2> sample_tillo_bcm_models{"OVN-T6250E-B",
                                                                         "OVN-T6450I-E"};

}  // namespace marrik
