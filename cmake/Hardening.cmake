# Release builds (Release, RelWithDebInfo, MinSizeRel) are hardened the way Debian
# builds its own packages: checked variants of the libc string and memory calls
# (_FORTIFY_SOURCE), stack canaries in functions with arrays or address-taken
# locals, and a relocation table that is resolved at start-up and then made
# read-only (RELRO with BIND_NOW). Debug builds and builds without a type (the
# sanitizer builds) are left as they are.
set(KELVARRO_HARDENED "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")

# _FORTIFY_SOURCE only acts on optimised code, which every release configuration is.
# A level the compiler already defines (some distributions' compilers do when
# optimising) or that the flags give (-D_FORTIFY_SOURCE=3) is kept, not redefined.
set(kelvarro_given_flags "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_RELEASE} ${CMAKE_CXX_FLAGS_RELWITHDEBINFO} ${CMAKE_CXX_FLAGS_MINSIZEREL}")
if(kelvarro_given_flags MATCHES "_FORTIFY_SOURCE")
  set(kelvarro_fortify_given ON)
else()
  include(CheckCXXSourceCompiles)
  set(CMAKE_REQUIRED_FLAGS -O2)
  set(CMAKE_REQUIRED_QUIET ON)
  check_cxx_source_compiles([[
#ifndef _FORTIFY_SOURCE
#error _FORTIFY_SOURCE is not defined
#endif
int main() { return 0; }
]] KELVARRO_COMPILER_DEFINES_FORTIFY)
  unset(CMAKE_REQUIRED_FLAGS)
  unset(CMAKE_REQUIRED_QUIET)
  set(kelvarro_fortify_given ${KELVARRO_COMPILER_DEFINES_FORTIFY})
endif()
if(NOT kelvarro_fortify_given)
  add_compile_definitions("$<${KELVARRO_HARDENED}:_FORTIFY_SOURCE=2>")
endif()

add_compile_options("$<${KELVARRO_HARDENED}:-fstack-protector-strong>")
add_link_options("$<${KELVARRO_HARDENED}:LINKER:-z,relro,-z,now>")
