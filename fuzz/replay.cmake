# The fuzz targets replaying their seed corpora (fuzz/corpus/<name>/) as tests of the
# normal build, built by its own compiler with fuzz/replay_main.cpp in place of
# libFuzzer: the sanitizer builds (scripts/sanitize.sh) turn this on, so every corpus
# input, the inputs of past findings among them, runs under the sanitizers in CI.
file(GLOB KELVARRO_FUZZ_TARGETS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/fuzz/*_fuzz.cpp)
add_library(fuzz_replay_main OBJECT ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp)
foreach(src ${KELVARRO_FUZZ_TARGETS})
  get_filename_component(name ${src} NAME_WE)
  string(REGEX REPLACE "_fuzz$" "" corpus ${name})
  add_executable(${name}_replay ${src} $<TARGET_OBJECTS:fuzz_replay_main>)
  target_include_directories(${name}_replay PRIVATE ${PROJECT_SOURCE_DIR}/fuzz ${PROJECT_SOURCE_DIR}/src
                                                    ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name}_replay PRIVATE kelvarro_lib)
  add_test(NAME FuzzCorpus.${corpus} COMMAND ${name}_replay ${PROJECT_SOURCE_DIR}/fuzz/corpus/${corpus})
  set_tests_properties(FuzzCorpus.${corpus} PROPERTIES TIMEOUT 300)
endforeach()
