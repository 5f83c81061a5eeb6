# Target helpers shared by every component.
#
#   tool_library(NAME [SHARED] SRCS ... [DEPS ...] [INCLUDES ...])
#   tool_program(NAME SRCS ... [DEPS ...])
#   tool_test(NAME SRCS ... [DEPS ...] [ENV VAR=VALUE ...] [LABELS ...])
#   tool_fuzz(NAME SRCS ... [DEPS ...] CORPUS dir)
#   tool_bench(NAME SRCS ... [DEPS ...])
#   tool_add_subdirectories()   adds every sub-folder holding a CMakeLists.txt
#   tool_message_file(TARGET SOURCE src OUTPUT FILE.MSG)   msgc at build time -> build/bin/FILE.MSG

find_package(GTest REQUIRED)
include(GoogleTest)

set(TOOLSET_FUZZ_REPLAY_MAIN ${CMAKE_CURRENT_LIST_DIR}/fuzz_replay_main.cpp)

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
  cmake_parse_arguments(A "SHARED" "" "SRCS;DEPS;INCLUDES" ${ARGN})
  if(A_SHARED)
    add_library(${name} SHARED ${A_SRCS})
  else()
    add_library(${name} STATIC ${A_SRCS})
  endif()
  if(A_INCLUDES)
    target_include_directories(${name} PUBLIC ${A_INCLUDES})
  endif()
  if(A_DEPS)
    target_link_libraries(${name} PUBLIC ${A_DEPS})
  endif()
endfunction()

function(tool_program name)
  cmake_parse_arguments(A "" "" "SRCS;DEPS" ${ARGN})
  add_executable(${name} ${A_SRCS})
  if(A_DEPS)
    target_link_libraries(${name} PRIVATE ${A_DEPS})
  endif()
endfunction()

function(tool_test name)
  cmake_parse_arguments(A "TSAN" "TIMEOUT" "SRCS;DEPS;ENV;LABELS" ${ARGN})
  if(TOOLSET_FUZZ)
    return()
  endif()
  # The ThreadSanitizer build runs the platform's tests and those marked TSAN.
  if(TOOLSET_TSAN AND NOT A_TSAN AND NOT CMAKE_CURRENT_SOURCE_DIR MATCHES "^${CMAKE_SOURCE_DIR}/platform/")
    return()
  endif()
  add_executable(${name} ${A_SRCS})
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TOOLSET_TEST_OUTPUT_DIRECTORY})
  target_compile_definitions(${name} PRIVATE
    TOOLSET_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    TOOLSET_BINARY_DIR="${CMAKE_BINARY_DIR}"
    TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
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
  set(props TIMEOUT ${A_TIMEOUT})
  if(A_ENV)
    list(APPEND props ENVIRONMENT "${A_ENV}")
  endif()
  if(A_LABELS)
    list(APPEND props LABELS "${A_LABELS}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES ${props})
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
    target_link_libraries(${name} PRIVATE ${A_DEPS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
    file(APPEND ${CMAKE_BINARY_DIR}/fuzz_targets.txt "${name} ${A_CORPUS}\n")
  else()
    add_executable(${name}_replay ${A_SRCS} ${TOOLSET_FUZZ_REPLAY_MAIN})
    target_link_libraries(${name}_replay PRIVATE ${A_DEPS})
    set_target_properties(${name}_replay PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TOOLSET_TEST_OUTPUT_DIRECTORY})
    add_test(NAME fuzz_replay.${name} COMMAND ${name}_replay ${A_CORPUS})
    set_tests_properties(fuzz_replay.${name} PROPERTIES TIMEOUT 300 LABELS fuzz)
  endif()
endfunction()

function(tool_bench name)
  cmake_parse_arguments(A "" "" "SRCS;DEPS" ${ARGN})
  if(NOT TOOLSET_BENCH)
    return()
  endif()
  find_package(benchmark REQUIRED)
  add_executable(${name} ${A_SRCS})
  target_link_libraries(${name} PRIVATE ${A_DEPS} benchmark::benchmark)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()

# tool_message_file(TARGET SOURCE <text file> OUTPUT <FILE.MSG>)
# Compiles a message source with msgc into build/bin/<FILE.MSG> at build time;
# TARGET is a custom target (built by default) that other targets may depend on.
function(tool_message_file target)
  cmake_parse_arguments(A "" "SOURCE;OUTPUT" "" ${ARGN})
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
endfunction()
