# Run by CTest as it starts, for one test program whose list is missing or older than the program
# (see zemly_add_test): lists the program's GoogleTest tests and writes, to `listed`, the CTest
# tests that run them, one per suite or, with `per_test`, one per test.
# With `on_pipewire` each is listed again, under `name`/pipewire/..., with its private sound servers
# on PipeWire instead of PulseAudio (ZEMLY_TEST_SOUND_SERVER=pipewire).
# In: program, name, runner, per_test, on_pipewire, workdir, label, environment, results, listed.
execute_process(COMMAND "${program}" --gtest_list_tests
  WORKING_DIRECTORY "${workdir}" TIMEOUT 60
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  # No list written: the next run tries again, and this one fails under the program's name.
  message(WARNING "${name}: listing its tests failed (${status}): ${errors}")
  add_test("${name}_NOT_LISTED" "${program}" --gtest_list_tests)
  set_tests_properties("${name}_NOT_LISTED" PROPERTIES WILL_FAIL ON)
  return()
endif()

# A suite line is "Suite." and a test line "  Test", each maybe followed by "  # GetParam() = ...".
string(REPLACE ";" "," listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "  #.*" "" line "${line}")
  if(line MATCHES "^([A-Za-z0-9_/]+)\\.$")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND suites "${suite}")
    set("tests_of_${suite}" "")
  elseif(line MATCHES "^  ([A-Za-z0-9_/]+)$" AND DEFINED suite)
    list(APPEND "tests_of_${suite}" "${CMAKE_MATCH_1}")
  endif()
endforeach()

set(out "")
function(add_one test filter cost environment)
  string(REPLACE "/" "_" file "${test}")
  set(command ${runner} "${program}" "--gtest_filter=${filter}" --gtest_also_run_disabled_tests
    "--gtest_output=json:${results}/${file}.json")
  set(line "add_test([==[${test}]==]")
  foreach(arg IN LISTS command)
    string(APPEND line " [==[${arg}]==]")
  endforeach()
  string(APPEND line ")\nset_tests_properties([==[${test}]==] PROPERTIES WORKING_DIRECTORY [==[${workdir}]==]"
    " LABELS [==[${label}]==] COST ${cost}")
  if(environment)
    string(APPEND line " ENVIRONMENT [==[${environment}]==]")
  endif()
  set(out "${out}${line})\n" PARENT_SCOPE)
endfunction()

function(add_each test filter cost)
  add_one("${name}/${test}" "${filter}" ${cost} "${environment}")
  if(on_pipewire)
    set(on_pipewire_environment ${environment} ZEMLY_TEST_SOUND_SERVER=pipewire)
    add_one("${name}/pipewire/${test}" "${filter}" ${cost} "${on_pipewire_environment}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

foreach(suite IN LISTS suites)
  list(LENGTH "tests_of_${suite}" count)
  if(per_test)
    foreach(test IN LISTS "tests_of_${suite}")
      add_each("${suite}.${test}" "${suite}.${test}" 1)
    endforeach()
  else()
    # The larger suites start first, so that none of them is left running alone at the end.
    add_each("${suite}" "${suite}.*" ${count})
  endif()
endforeach()
file(WRITE "${listed}" "${out}")
