# Target helpers shared by every component.
#
#   tool_library(NAME [SHARED] [NO_INSTALL] SRCS ... [DEPS ...] [INCLUDES ...])
#   tool_program(NAME [NO_INSTALL] SRCS ... [DEPS ...])
#   tool_test(NAME SRCS ... [DEPS ...] [ENV VAR=VALUE ...] [LABELS ...] [TIMEOUT s]
#             [SLOW Suite.Case ... SLOW_TIMEOUT s] [PROCESS_PER_CASE])
#             PROCESS_PER_CASE: the program runs each case in a process of its
#             own when asked for several (cases that need a fresh process)
#   tool_test_peer(NAME SRCS ... DEPS ... FOR TEST [DEFINE MACRO])   a test's second process
#   tool_fuzz(NAME SRCS ... [DEPS ...] CORPUS dir)
#   tool_bench(NAME SRCS ... [DEPS ...])
#   tool_add_subdirectories()   adds every sub-folder holding a CMakeLists.txt
#   tool_message_file(TARGET [NO_INSTALL] SOURCE src OUTPUT FILE.MSG)   msgc at build time -> build/bin/FILE.MSG
#   tool_data_file(FILE ...)   installs data files a program looks up beside the programs
#
# Installing (`cmake --install BUILD --prefix DIR`): programs go to DIR/bin,
# shared libraries to DIR/lib, message and data files to DIR/bin, where the
# message service's last lookup (the program's directory) finds them. Programs
# carry the RPATH $ORIGIN/../lib and libraries $ORIGIN, so the installed tree
# runs from anywhere. Static libraries are linked into the programs and not
# installed. Nothing defined in a tests, fuzz or bench folder, nor under tools/
# (the build's own tools and fixture writers), is installed; NO_INSTALL keeps
# out anything else that serves only the build or the tests. The target
# `installable` builds only what is installed (tests and tools left out).

find_package(GTest REQUIRED)
include(GoogleTest)

set(TOOLSET_FUZZ_REPLAY_MAIN ${CMAKE_CURRENT_LIST_DIR}/fuzz_replay_main.cpp)
set(TOOLSET_PROCESS_PER_CASE_MAIN ${CMAKE_CURRENT_LIST_DIR}/process_per_case_main.cpp)

# Per-test timeout of tests and fuzz-corpus replays, so that a hang is seen
# quickly: at least three times the slowest test that keeps it, in the ASan
# and TSan builds on a fully loaded machine. Slower tests name their own
# (tool_test's TIMEOUT, or SLOW and SLOW_TIMEOUT for single cases of a test
# program) rather than raising this.
set(TOOLSET_TEST_TIMEOUT 60 CACHE STRING "Default per-test timeout in seconds")

# How many times longer this build's programs take than the optimized build's
# (the sanitizers slow them several times): a test's limits that only catch a
# hang (a wait inside the test, the timeout of a long test) scale with it, so
# a slow build on a loaded machine is not taken for a hang.
if(TOOLSET_TSAN)
  set(TOOLSET_TIME_SCALE 8)
elseif(TOOLSET_SANITIZE OR TOOLSET_FUZZ)
  set(TOOLSET_TIME_SCALE 4)
else()
  set(TOOLSET_TIME_SCALE 1)
endif()

# Sources compiled alone in unity builds: each defines a file-local name
# (anonymous namespace, static) that another source of its target defines
# too, which one compiler run over both would refuse. A folder (ending in /)
# names every source directly in it: the code generator's and the object
# writer's files each keep their own small emit and error helpers.
set(TOOLSET_UNITY_APART
    backend/codegen/
    backend/codegen/tests/address_of_test.cpp
    backend/codegen/tests/bitfield_test.cpp
    backend/codegen/tests/branch_il_test.cpp
    backend/codegen/tests/call_forms_test.cpp
    backend/codegen/tests/compare_il_test.cpp
    backend/codegen/tests/compare_nodes_test.cpp
    backend/codegen/tests/convert_test.cpp
    backend/codegen/tests/expr_golden_test.cpp
    backend/codegen/tests/far32_values_test.cpp
    backend/codegen/tests/fill_copy_test.cpp
    backend/codegen/tests/int_ops_test.cpp
    backend/codegen/tests/shared_bitfield_test.cpp
    backend/codegen/tests/switch_test.cpp
    backend/codegen/tests/walk_test.cpp
    backend/codegen/tests/x87_kept_test.cpp
    backend/omf/
    backend/omf/tests/debug_writer_test.cpp
    backend/omf/tests/object_writer_test.cpp
    browser/app/graph_window.cpp
    cmake/fuzz_replay_main.cpp
    browser/app/query_dialogs.cpp
    browser/app/query_window.cpp
    browser/app/text_window.cpp
    browser/tvlload/tests/rules_test.cpp
    browser/ui/startup.cpp
    collections/src/btree.cpp
    collections/src/hash.cpp
    collections/tests/btree_test.cpp
    collections/tests/diluted_test.cpp
    collections/tests/hash_test.cpp
    collections/tests/list_test.cpp
    collections/tests/nary_test.cpp
    install/config_sys.cpp
    platform/dos/find.cpp
    platform/pm/controls/listbox.cpp
    platform/pm/controls/slider.cpp
    platform/pm/gpi/tests/bitmap_test.cpp
    platform/pm/x11/screen.cpp
    plugins/compile/target.cpp
    plugins/support/notebook.cpp
    plugins/support/optbook.cpp
    tools/tvlgen/tvl_bench_unit.cpp
    trace/callgraph/app/tests/program_test.cpp
    trace/recorder/app/ksylvo_main.cpp
    trace/recorder/outline.cpp)

function(_tool_unity_apart)
  if(NOT CMAKE_UNITY_BUILD)
    return()
  endif()
  foreach(src IN LISTS ARGN)
    get_filename_component(abs "${src}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    file(RELATIVE_PATH rel "${CMAKE_SOURCE_DIR}" "${abs}")
    get_filename_component(folder "${rel}" DIRECTORY)
    if(rel IN_LIST TOOLSET_UNITY_APART OR "${folder}/" IN_LIST TOOLSET_UNITY_APART)
      set_source_files_properties("${src}" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

# Sets <out> to TRUE when what the current folder defines is installed: not
# asked to stay out, not a test, fuzz or bench folder, not the build's tools.
function(_tool_installs out no_install)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  if(no_install OR "/${rel}/" MATCHES "/(tests|fuzz|bench)/" OR "${rel}/" MATCHES "^tools/")
    set(${out} FALSE PARENT_SCOPE)
  else()
    set(${out} TRUE PARENT_SCOPE)
  endif()
endfunction()

function(tool_add_subdirectories)
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child}
       AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

function(tool_library name)
  cmake_parse_arguments(A "SHARED;NO_INSTALL" "" "SRCS;DEPS;INCLUDES" ${ARGN})
  if(A_SHARED)
    add_library(${name} SHARED ${A_SRCS})
    _tool_unity_apart(${A_SRCS})
    _tool_installs(installs "${A_NO_INSTALL}")
    if(installs)
      set_target_properties(${name} PROPERTIES INSTALL_RPATH "$ORIGIN")
      install(TARGETS ${name} LIBRARY DESTINATION lib)
      set_property(GLOBAL APPEND PROPERTY TOOLSET_INSTALLED_TARGETS ${name})
    endif()
  else()
    add_library(${name} STATIC ${A_SRCS})
    _tool_unity_apart(${A_SRCS})
  endif()
  if(A_INCLUDES)
    target_include_directories(${name} PUBLIC ${A_INCLUDES})
  endif()
  if(A_DEPS)
    target_link_libraries(${name} PUBLIC ${A_DEPS})
  endif()
endfunction()

function(tool_program name)
  cmake_parse_arguments(A "NO_INSTALL" "" "SRCS;DEPS" ${ARGN})
  add_executable(${name} ${A_SRCS})
  _tool_unity_apart(${A_SRCS})
  if(A_DEPS)
    target_link_libraries(${name} PRIVATE ${A_DEPS})
  endif()
  _tool_installs(installs "${A_NO_INSTALL}")
  if(installs)
    set_target_properties(${name} PROPERTIES INSTALL_RPATH "$ORIGIN/../lib")
    install(TARGETS ${name} RUNTIME DESTINATION bin)
    set_property(GLOBAL APPEND PROPERTY TOOLSET_INSTALLED_TARGETS ${name})
  endif()
endfunction()

function(tool_test name)
  cmake_parse_arguments(A "TSAN;PROCESS_PER_CASE" "TIMEOUT;SLOW_TIMEOUT;FIXTURE" "SRCS;DEPS;ENV;LABELS;SLOW" ${ARGN})
  if(TOOLSET_FUZZ)
    return()
  endif()
  # The ThreadSanitizer build runs the platform's tests and those marked TSAN.
  if(TOOLSET_TSAN AND NOT A_TSAN AND NOT CMAKE_CURRENT_SOURCE_DIR MATCHES "^${CMAKE_SOURCE_DIR}/platform/")
    return()
  endif()
  if(A_PROCESS_PER_CASE)
    add_executable(${name} ${A_SRCS} ${TOOLSET_PROCESS_PER_CASE_MAIN})
    _tool_unity_apart(${A_SRCS})
    target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock)
  else()
    add_executable(${name} ${A_SRCS})
    _tool_unity_apart(${A_SRCS})
    target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TOOLSET_TEST_OUTPUT_DIRECTORY})
  target_compile_definitions(${name} PRIVATE
    TOOLSET_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    TOOLSET_BINARY_DIR="${CMAKE_BINARY_DIR}"
    TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT ${TOOLSET_TEST_TIMEOUT})
  endif()
  # Named shared memory and semaphores are private to a session: tests of one
  # build directory never meet those of another run at the same time.
  string(MD5 _build_hash "${CMAKE_BINARY_DIR}")
  string(SUBSTRING "${_build_hash}" 0 8 _build_hash)
  if("${A_ENV}" MATCHES "TOOLSET_SESSION=")
    list(TRANSFORM A_ENV REPLACE "^TOOLSET_SESSION=(.*)$" "TOOLSET_SESSION=\\1.${_build_hash}")
  else()
    list(APPEND A_ENV "TOOLSET_SESSION=t${_build_hash}")
  endif()
  set(props)
  if(A_ENV)
    list(APPEND props ENVIRONMENT "${A_ENV}")
  endif()
  if(A_LABELS)
    list(APPEND props LABELS "${A_LABELS}")
  endif()
  # A shared resource a fixture sets up (an X server): required, and used by
  # one test at a time.
  if(A_FIXTURE)
    list(APPEND props FIXTURES_REQUIRED ${A_FIXTURE} RESOURCE_LOCK ${A_FIXTURE})
  endif()
  if(A_SLOW AND NOT A_SLOW_TIMEOUT)
    message(FATAL_ERROR "tool_test(${name}): SLOW needs SLOW_TIMEOUT")
  endif()
  # Programs whose cases need a process each: one test per case. A loaded
  # machine can take longer than the default 5 s to list a sanitized program.
  if(A_PROCESS_PER_CASE)
    if(NOT A_SLOW)
      gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
        WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
        PROPERTIES TIMEOUT ${A_TIMEOUT} ${props})
      return()
    endif()
    # The cases named SLOW get SLOW_TIMEOUT, the others the program's timeout.
    list(JOIN A_SLOW ":" slow)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
      TEST_FILTER "-${slow}"
      PROPERTIES TIMEOUT ${A_TIMEOUT} ${props})
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
      TEST_FILTER "${slow}"
      PROPERTIES TIMEOUT ${A_SLOW_TIMEOUT} ${props})
    return()
  endif()
  # The others: one test per suite ("PROGRAM:Suite"), and one per SLOW case
  # ("Suite.Case", SLOW_TIMEOUT), registered when CTest starts
  # (cmake/gtest_suites.cmake).
  set(quoted "")
  if(A_ENV)
    string(APPEND quoted " ENVIRONMENT [==[${A_ENV}]==]")
  endif()
  if(A_LABELS)
    string(APPEND quoted " LABELS [==[${A_LABELS}]==]")
  endif()
  if(A_FIXTURE)
    string(APPEND quoted " FIXTURES_REQUIRED [==[${A_FIXTURE}]==] RESOURCE_LOCK [==[${A_FIXTURE}]==]")
  endif()
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_suites_include.cmake)
  file(GENERATE OUTPUT ${include_file} CONTENT
"set(_bin [==[$<TARGET_FILE:${name}>]==])
set(_name [==[${name}]==])
set(_wd [==[${CMAKE_CURRENT_BINARY_DIR}]==])
set(_timeout ${A_TIMEOUT})
set(_slow [==[${A_SLOW}]==])
set(_slow_timeout [==[${A_SLOW_TIMEOUT}]==])
set(_props [===[${quoted}]===])
set(_cache [==[${CMAKE_CURRENT_BINARY_DIR}/${name}_suites_tests.cmake]==])
include([==[${CMAKE_SOURCE_DIR}/cmake/gtest_suites.cmake]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()

# tool_test_peer(NAME SRCS ... DEPS ... FOR TEST [DEFINE MACRO])
# A second process a test starts: built beside the tests, built before TEST,
# and with DEFINE, its path handed to TEST as MACRO. Not in the fuzz build.
function(tool_test_peer name)
  cmake_parse_arguments(A "" "FOR;DEFINE" "SRCS;DEPS" ${ARGN})
  if(TOOLSET_FUZZ)
    return()
  endif()
  add_executable(${name} ${A_SRCS})
  _tool_unity_apart(${A_SRCS})
  target_link_libraries(${name} PRIVATE ${A_DEPS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TOOLSET_TEST_OUTPUT_DIRECTORY})
  if(TARGET ${A_FOR})
    add_dependencies(${A_FOR} ${name})
    if(A_DEFINE)
      target_compile_definitions(${A_FOR} PRIVATE ${A_DEFINE}="$<TARGET_FILE:${name}>")
    endif()
  endif()
endfunction()

# A fuzz target is one source defining LLVMFuzzerTestOneInput. In the fuzz
# build it links libFuzzer; in every other build it links a replay driver that
# feeds each file of the seed corpus once, registered as a CTest test.
function(tool_fuzz name)
  cmake_parse_arguments(A "" "CORPUS" "SRCS;DEPS" ${ARGN})
  if(TOOLSET_TSAN AND NOT CMAKE_CURRENT_SOURCE_DIR MATCHES "^${CMAKE_SOURCE_DIR}/platform/")
    return()
  endif()
  if(TOOLSET_FUZZ)
    add_executable(${name} ${A_SRCS})
    _tool_unity_apart(${A_SRCS})
    target_link_libraries(${name} PRIVATE ${A_DEPS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
    file(APPEND ${CMAKE_BINARY_DIR}/fuzz_targets.txt "${name} ${A_CORPUS}\n")
  else()
    add_executable(${name}_replay ${A_SRCS} ${TOOLSET_FUZZ_REPLAY_MAIN})
    _tool_unity_apart(${A_SRCS} ${TOOLSET_FUZZ_REPLAY_MAIN})
    target_link_libraries(${name}_replay PRIVATE ${A_DEPS})
    set_target_properties(${name}_replay PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TOOLSET_TEST_OUTPUT_DIRECTORY})
    add_test(NAME fuzz_replay.${name} COMMAND ${name}_replay ${A_CORPUS})
    set_tests_properties(fuzz_replay.${name} PROPERTIES TIMEOUT ${TOOLSET_TEST_TIMEOUT} LABELS fuzz)
  endif()
endfunction()

function(tool_bench name)
  cmake_parse_arguments(A "" "" "SRCS;DEPS" ${ARGN})
  if(NOT TOOLSET_BENCH)
    return()
  endif()
  find_package(benchmark REQUIRED)
  add_executable(${name} ${A_SRCS})
  _tool_unity_apart(${A_SRCS})
  target_link_libraries(${name} PRIVATE ${A_DEPS} benchmark::benchmark)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()

# tool_message_file(TARGET [NO_INSTALL] SOURCE <text file> OUTPUT <FILE.MSG>)
# Compiles a message source with msgc into build/bin/<FILE.MSG> at build time;
# TARGET is a custom target (built by default) that other targets may depend on.
# The file is installed to DIR/bin beside the programs.
function(tool_message_file target)
  cmake_parse_arguments(A "NO_INSTALL" "SOURCE;OUTPUT" "" ${ARGN})
  if(NOT A_SOURCE OR NOT A_OUTPUT)
    message(FATAL_ERROR "tool_message_file(${target}) needs SOURCE and OUTPUT")
  endif()
  get_filename_component(source ${A_SOURCE} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  set(output ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${A_OUTPUT})
  add_custom_command(OUTPUT ${output}
    COMMAND msgc ${source} -o ${output}
    DEPENDS msgc ${source}
    COMMENT "Compiling messages ${A_OUTPUT}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${output})
  _tool_installs(installs "${A_NO_INSTALL}")
  if(installs)
    install(FILES ${output} DESTINATION bin)
    set_property(GLOBAL APPEND PROPERTY TOOLSET_INSTALLED_TARGETS ${target})
  endif()
endfunction()

# tool_data_file(FILE ...)
# A data file a program looks up at run time (a rule file, say) is installed
# beside the programs, where the program's-directory lookup finds it.
function(tool_data_file)
  _tool_installs(installs "")
  if(installs)
    foreach(file ${ARGN})
      get_filename_component(path ${file} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
      install(FILES ${path} DESTINATION bin)
    endforeach()
  endif()
endfunction()
