// What each kind of simulated device looks like from a terminal: the word that names
// the kind in fleet files, its login dialogue, prompts, pager and the commands that
// switch paging off. The shell reads these tables; it holds no per-kind branches of
// its own beyond the choice of dialogue.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "tools/devsim/device.hpp"

namespace devsim {

enum class LoginStyle {
  // One CLI level; "User: " and "Password:" inside the shell, over SSH as well.
  UserPassword,
  // User and enable levels; "Username:"/"Password:" over Telnet only (SSH has
  // already authenticated), then "enable" with its own password.
  UsernameEnable,
};

struct KindTraits {
  DeviceKind kind;
  std::string_view word;  // name of the kind in fleet files
  LoginStyle login;
  std::string_view user_prompt;
  std::string_view password_prompt;
  std::string_view login_failed;   // written after a refused login, before it asks again
  std::string_view prompt_user;    // ends the prompt at the user level (or the only level)
  std::string_view prompt_enabled; // ends the prompt at the enable level
  std::string_view pager;          // what waits for a key between pages
  std::span<const std::string_view> paging_off;  // commands that end paging for the session
  int page_lines;                  // default lines per page
  std::string_view unknown_reply;  // default reply to unknown commands
  std::string_view default_model;  // controllers only; APs take theirs from the model data
  std::string_view default_version;
  std::string_view default_uptime;
};

const KindTraits& traits(DeviceKind kind);
std::optional<DeviceKind> kind_from_word(std::string_view word);
std::string_view kind_word(DeviceKind kind);

}  // namespace devsim
