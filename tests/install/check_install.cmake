cmake_minimum_required(VERSION 3.20)
# Installs the build into scratch prefixes, whole and one component at a
# time, and checks that every program, its man page, its completion and its
# virtual-board twin land where users look for them, with the real-PC and
# the virtual-board programs in components of their own.
string(REPLACE "," ";" programs "${PROGRAMS}")
if(NOT programs)
  message(FATAL_ERROR "no programs given")
endif()

# Installs `component` (ALL: everything) into <PREFIX>/<component> and
# leaves the installed paths, relative to that prefix, in `out`.
function(install_into component out)
  set(prefix "${PREFIX}/${component}")
  file(REMOVE_RECURSE "${prefix}")
  set(args --install "${BUILD}" --prefix "${prefix}")
  if(NOT component STREQUAL "ALL")
    list(APPEND args --component ${component})
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" ${args} RESULT_VARIABLE status OUTPUT_QUIET)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cmake --install (${component}) failed: ${status}")
  endif()
  file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE "${prefix}" "${prefix}/*")
  set(${out} "${installed}" PARENT_SCOPE)
endfunction()

function(expect_installed installed component)
  foreach(path ${ARGN})
    if(NOT path IN_LIST installed)
      message(FATAL_ERROR "${component}: not installed: ${path}\ninstalled: ${installed}")
    endif()
  endforeach()
endfunction()

# Every path of `installed` must lie under one of the directories given.
function(expect_only_under installed component)
  foreach(path ${installed})
    set(inside FALSE)
    foreach(dir ${ARGN})
      string(FIND "${path}" "${dir}/" at)
      if(at EQUAL 0)
        set(inside TRUE)
      endif()
    endforeach()
    if(NOT inside)
      message(FATAL_ERROR "${component}: ${path} lies outside ${ARGN}")
    endif()
  endforeach()
endfunction()

set(completions "${DATADIR}/bash-completion/completions")
set(pc_files "lib/modules-load.d/tarnik-tools.conf" "${completions}/tarnik-tools"
    "lib/udev/rules.d/60-tarnik-ftdi.rules" "lib/udev/rules.d/60-tarnik-gpio.rules"
    "lib/sysusers.d/tarnik-tools.conf" "${MANDIR}/man7/tarnik-ports.7.gz")
set(sim_files)
foreach(program ${programs})
  list(APPEND pc_files "${BINDIR}/${program}" "${MANDIR}/man1/${program}.1.gz"
       "${completions}/${program}")
  list(APPEND sim_files "${LIBEXECDIR}/tarnik-sim/${program}")
endforeach()
set(doc_files "${DOCDIR}/README.md" "${DOCDIR}/virtual-board.md" "${DOCDIR}/examples/demo.jed"
    "${DOCDIR}/copyright" "${DOCDIR}/changelog.gz" "${DOCDIR}/wiring/ft232r.svg"
    "${DOCDIR}/wiring/ft232h.svg" "${DOCDIR}/wiring/parport.svg" "${DOCDIR}/wiring/raspberry-pi.svg")

install_into(ALL everything)
expect_installed("${everything}" ALL ${pc_files} ${sim_files} ${doc_files})

# The real-PC programs and the virtual-board programs apart.
install_into(pc pc)
expect_installed("${pc}" pc ${pc_files})
expect_only_under("${pc}" pc "${BINDIR}" "${MANDIR}" "${completions}" lib/modules-load.d
                  lib/udev/rules.d lib/sysusers.d)

install_into(sim sim)
list(SORT sim)
list(SORT sim_files)
if(NOT sim STREQUAL sim_files)
  message(FATAL_ERROR "sim: installed ${sim}, expected ${sim_files}")
endif()

install_into(doc doc)
expect_installed("${doc}" doc ${doc_files})
expect_only_under("${doc}" doc "${DOCDIR}")

# Nothing falls outside the components the package is made of.
list(LENGTH everything all_count)
list(LENGTH pc pc_count)
list(LENGTH sim sim_count)
list(LENGTH doc doc_count)
math(EXPR component_count "${pc_count} + ${sim_count} + ${doc_count}")
if(NOT all_count EQUAL component_count)
  message(FATAL_ERROR "installed ${all_count} files, the components hold ${component_count}")
endif()
