# The record kernels of src/lines/record_kernels.txt: each kernel of this build's
# architecture (TERVALEN_ARCHITECTURE), and the portable one, compiled from
# src/lines/record_kernel_NAME.cpp with its flags into tervalen_core; and
# generated/record_kernel_list.h, from which the program takes its kernels,
# their names and the processor features each needs.  A line of the list
# that cannot be read stops the configuration.
set(kernel_list ${PROJECT_SOURCE_DIR}/src/lines/record_kernels.txt)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${kernel_list})
file(STRINGS ${kernel_list} kernel_lines REGEX "^[^#]")

set(listed_kernels "")
set(built_kernels "")
foreach(line IN LISTS kernel_lines)
  string(REGEX MATCHALL "[^ \t]+" fields "${line}")
  list(LENGTH fields field_count)
  if(field_count EQUAL 0)
    continue()
  endif()
  if(NOT field_count EQUAL 5)
    message(FATAL_ERROR "${kernel_list}: not five fields: ${line}")
  endif()
  list(GET fields 0 name)
  list(GET fields 1 architecture)
  list(GET fields 2 by_default)
  list(GET fields 3 features)
  list(GET fields 4 flags)
  if(NOT name MATCHES "^[a-z][a-z0-9]*$" OR NOT architecture MATCHES "^(any|x86-64|aarch64)$"
     OR NOT by_default MATCHES "^(yes|no)$" OR NOT features MATCHES "^(-|[a-z0-9_]+(,[a-z0-9_]+)*)$")
    message(FATAL_ERROR "${kernel_list}: cannot read the line: ${line}")
  endif()
  set(default_value false)
  if(by_default STREQUAL "yes")
    set(default_value true)
  endif()
  string(APPEND listed_kernels " \\\n    K(${name}, ${default_value})")
  if(NOT architecture STREQUAL "any" AND NOT architecture STREQUAL TERVALEN_ARCHITECTURE)
    continue()
  endif()

  set(source src/lines/record_kernel_${name}.cpp)
  if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${source})
    message(FATAL_ERROR "${kernel_list}: kernel ${name} has no source ${source}")
  endif()
  target_sources(tervalen_core PRIVATE ${source})
  # The name lets the source check that its flags give the instruction set
  # of its name (record_kernel_body.h).
  set_property(SOURCE ${source} APPEND PROPERTY COMPILE_DEFINITIONS TERVALEN_KERNEL_NAME=${name})
  if(NOT flags STREQUAL "-")
    string(REPLACE "," ";" flags "${flags}")
    set_property(SOURCE ${source} APPEND PROPERTY COMPILE_OPTIONS ${flags})
  endif()
  set(needs true)
  if(NOT features STREQUAL "-")
    string(REPLACE "," ") && TERVALEN_PROCESSOR_HAS(" needs "TERVALEN_PROCESSOR_HAS(${features})")
  endif()
  string(APPEND built_kernels " \\\n    K(${name}, ${needs})")
endforeach()
if(NOT built_kernels MATCHES "K\\(portable, true\\)")
  message(FATAL_ERROR "${kernel_list}: no portable kernel for every processor")
endif()

string(TOUPPER "${TERVALEN_ARCHITECTURE}" built_for)
string(REPLACE "-" "_" built_for "${built_for}")
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/generated/record_kernel_list.h CONTENT [[
// The record kernels of src/lines/record_kernels.txt, as this build holds them:
// written by cmake/record_kernels.cmake when the build is configured.  Edit
// the list, not this file.
#pragma once

// The architecture this build is for, as the list names it; simd.h holds it
// to the compiler's own target.
#define TERVALEN_ARCHITECTURE_X86_64 1
#define TERVALEN_ARCHITECTURE_AARCH64 2
#define TERVALEN_ARCHITECTURE_OTHER 3
#define TERVALEN_BUILT_FOR TERVALEN_ARCHITECTURE_@built_for@

// K(NAME, BY_DEFAULT) for every kernel of the list, of every architecture,
// in its order.
#define TERVALEN_EACH_LISTED_KERNEL(K)@listed_kernels@

// K(NAME, RUNS) for each kernel this build holds, in the list's order: RUNS
// holds when the processor has every feature the kernel needs, each tested
// by TERVALEN_PROCESSOR_HAS(FEATURE), which the code that expands the list
// defines.
#define TERVALEN_EACH_BUILT_KERNEL(K)@built_kernels@
]] @ONLY)
