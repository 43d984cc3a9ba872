# zemly_add_test(<name> LABEL <component> SOURCES <files...> [LIBS <targets...>] [ENV <VAR=value...>]
#                [OWN_DISPLAY] [OWN_KEYRING] [ON_PIPEWIRE])
# One GoogleTest executable; its tests are registered with CTest under the component label, so
# `ctest -L <component>` runs one component alone. Each GoogleTest suite is one CTest test, named
# `<name>/<suite>`, which runs the suite's tests in one process: a process start and the leak check
# at its exit cost a sanitized program up to half a second, which per test was a third of the
# suite's time on two cores. OWN_DISPLAY runs each test on an X display and window manager of its
# own (scripts/testenv): tests that press keys, grab them or need the focus, which any window
# another test maps on the shared display could otherwise take from them. OWN_KEYRING runs each
# test on a session bus with an unlocked keyring of its own, so a test that locks the keyring or
# writes an entry harms no test running beside it; with OWN_DISPLAY as well, the keyring can show
# its unlock prompt on that display. Those programs keep one CTest test, and one process, per test.
# ON_PIPEWIRE runs the tests a second time, as `<name>/pipewire/<suite>`, with the private sound
# servers they start (capture-helper/testing/pulse_server.h) on PipeWire instead of PulseAudio.
function(zemly_add_test name)
  if(NOT ZEMLY_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "OWN_DISPLAY;OWN_KEYRING;ON_PIPEWIRE" "LABEL" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  # A test program starts once per suite, or per test. Linked at a fixed address, a sanitized
  # program of this size has none of the millions of relative relocations each start would
  # otherwise apply (about half a second each for the largest).
  target_link_options(${name} PRIVATE -no-pie)
  set(services "")
  if(T_OWN_DISPLAY)
    list(APPEND services "--x11")
  endif()
  if(T_OWN_KEYRING)
    list(APPEND services "--dbus")
  endif()
  set(runner "")
  set(per_test OFF)
  if(services)
    set(runner "${PROJECT_SOURCE_DIR}/scripts/testenv;run;${services};--")
    set(per_test ON)
  endif()
  # The tests are listed when CTest starts, from the program as built: the list goes stale with
  # the program, never with the configuration.
  set(listed "${CMAKE_CURRENT_BINARY_DIR}/${name}_tests.cmake")
  file(GENERATE OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/${name}_include.cmake" CONTENT
"if(NOT EXISTS [==[$<TARGET_FILE:${name}>]==])
  add_test([==[${name}_NOT_BUILT]==] [==[${name}_NOT_BUILT]==])
  return()
endif()
if(NOT EXISTS [==[${listed}]==] OR NOT [==[${listed}]==] IS_NEWER_THAN [==[$<TARGET_FILE:${name}>]==])
  set(program [==[$<TARGET_FILE:${name}>]==])
  set(name [==[${name}]==])
  set(runner [==[${runner}]==])
  set(per_test ${per_test})
  set(on_pipewire ${T_ON_PIPEWIRE})
  set(workdir [==[${CMAKE_CURRENT_BINARY_DIR}]==])
  set(label [==[${T_LABEL}]==])
  set(environment [==[${T_ENV}]==])
  set(results [==[${ZEMLY_TEST_RESULTS}]==])
  set(listed [==[${listed}]==])
  include([==[${PROJECT_SOURCE_DIR}/cmake/list_tests.cmake]==])
endif()
include([==[${listed}]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${CMAKE_CURRENT_BINARY_DIR}/${name}_include.cmake")
endfunction()

# zemly_add_module_folders([EXCEPT <folder>...]): adds every subfolder that has a CMakeLists.txt,
# in name order, so a new module needs no edit of its parent.
function(zemly_add_module_folders)
  cmake_parse_arguments(M "" "" "EXCEPT" ${ARGN})
  file(GLOB folders LIST_DIRECTORIES true RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}/*")
  list(SORT folders)
  foreach(folder IN LISTS folders)
    if(NOT folder IN_LIST M_EXCEPT AND EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${folder}/CMakeLists.txt")
      add_subdirectory(${folder})
    endif()
  endforeach()
endfunction()

# zemly_include_root(<target> <PUBLIC|INTERFACE|PRIVATE> <folder>)
# Lets <target> (and, unless PRIVATE, whatever links it) include the headers under <folder>, a folder
# of the repository, by their path from the repository's top: "capture/panel/rules.h". The root holds
# only a link to that folder, so a module reaches the modules it links and nothing beside them.
function(zemly_include_root target scope folder)
  string(MAKE_C_IDENTIFIER "${folder}" name)
  set(root "${CMAKE_BINARY_DIR}/include-roots/${name}")
  if(NOT IS_SYMLINK "${root}/${folder}")
    get_filename_component(parent "${root}/${folder}" DIRECTORY)
    file(MAKE_DIRECTORY "${parent}")
    file(CREATE_LINK "${PROJECT_SOURCE_DIR}/${folder}" "${root}/${folder}" SYMBOLIC)
  endif()
  target_include_directories(${target} ${scope} "${root}")
endfunction()
