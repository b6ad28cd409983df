# Every fuzz target in fuzz/NAME_fuzz.cpp also builds with the ordinary compiler and a small
# driver that replays its corpus (fuzz/corpus/NAME/) as a normal test.
file(GLOB VL_FUZZ_TARGETS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/fuzz/*_fuzz.cpp)
foreach(src ${VL_FUZZ_TARGETS})
  get_filename_component(file ${src} NAME_WE)
  string(REGEX REPLACE "_fuzz$" "" name ${file})
  add_executable(replay_${name} ${src} ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_replay_main.cpp)
  target_link_libraries(replay_${name} PRIVATE velmora_desktop_lib)
  add_test(NAME fuzz_replay_${name} COMMAND replay_${name} ${PROJECT_SOURCE_DIR}/fuzz/corpus/${name})
  set_tests_properties(fuzz_replay_${name} PROPERTIES TIMEOUT 300 LABELS fuzz)
endforeach()
