# The compiled day (days since 1970, UTC): the day of the source itself, the lowest floor of the
# network times the program takes (host/kernel/clock_epoch.h). SOURCE_DATE_EPOCH when set, else
# the last commit's date (unless it lies after this machine's clock), else the configure time;
# never before the project's first release, with a warning when the given value lies below it
# (SOURCE_DATE_EPOCH=0 or 315532800 from some reproducible-build set-ups would otherwise take the
# factory clocks of 1980 to 2004).
#
# Read at configure time. The configure step is made to run again when the checkout's HEAD
# moves, so a new commit gives a new day; a fresh configure (as CI does) always reads it.
if(CMAKE_SCRIPT_MODE_FILE)
  cmake_minimum_required(VERSION 3.25)
endif()
set(KALVORA_FIRST_RELEASE_DATE "2026-12-01")

function(kalvora_compiled_day out_days out_first source_dir)
  string(REGEX MATCH "^([0-9]+)-([0-9]+)-([0-9]+)$" _ "${KALVORA_FIRST_RELEASE_DATE}")
  # Days from civil (the proleptic Gregorian calendar), as CMake has no date arithmetic.
  set(y ${CMAKE_MATCH_1})
  math(EXPR m "${CMAKE_MATCH_2}")
  math(EXPR d "${CMAKE_MATCH_3}")
  if(m LESS_EQUAL 2)
    math(EXPR y "${y} - 1")
  endif()
  math(EXPR era "${y} / 400")
  math(EXPR yoe "${y} - ${era} * 400")
  if(m GREATER 2)
    math(EXPR mp "${m} - 3")
  else()
    math(EXPR mp "${m} + 9")
  endif()
  math(EXPR doy "(153 * ${mp} + 2) / 5 + ${d} - 1")
  math(EXPR doe "${yoe} * 365 + ${yoe} / 4 - ${yoe} / 100 + ${doy}")
  math(EXPR first "${era} * 146097 + ${doe} - 719468")

  set(seconds "")
  set(from "")
  if(DEFINED ENV{SOURCE_DATE_EPOCH} AND NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
    if(NOT "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
      message(FATAL_ERROR "SOURCE_DATE_EPOCH is not a number of seconds: $ENV{SOURCE_DATE_EPOCH}")
    endif()
    set(seconds "$ENV{SOURCE_DATE_EPOCH}")
    set(from "SOURCE_DATE_EPOCH")
  else()
    find_program(KALVORA_GIT git)
    if(KALVORA_GIT)
      execute_process(COMMAND ${KALVORA_GIT} -C ${source_dir} log -1 --format=%ct
                      OUTPUT_VARIABLE git_seconds OUTPUT_STRIP_TRAILING_WHITESPACE
                      RESULT_VARIABLE git_result ERROR_QUIET)
      if(git_result EQUAL 0 AND git_seconds MATCHES "^[0-9]+$")
        # A commit dated after this machine's clock (made on a machine whose clock ran ahead)
        # would raise every later build's floor past the real date: the configure time is
        # taken instead.
        string(TIMESTAMP now_seconds "%s" UTC)
        math(EXPR ahead "${git_seconds} - ${now_seconds}")
        if(ahead GREATER 86400)
          message(WARNING "The last commit's date (${git_seconds} s) lies after this machine's clock: "
                          "the configure time is taken as the compiled day.")
        else()
          set(seconds ${git_seconds})
          set(from "the last commit")
        endif()
      endif()
    endif()
  endif()
  if(seconds STREQUAL "")
    string(TIMESTAMP seconds "%s" UTC)
    set(from "the configure time")
  endif()
  math(EXPR day "${seconds} / 86400")
  if(day LESS first)
    message(WARNING "The compiled day from ${from} (${seconds} s) lies before the first release "
                    "(${KALVORA_FIRST_RELEASE_DATE}): the first release's day is taken.")
    set(day ${first})
  endif()
  set(${out_days} ${day} PARENT_SCOPE)
  set(${out_first} ${first} PARENT_SCOPE)
endfunction()

# Run by the build's test: `cmake -DKALVORA_COMPILED_DAY_CHECK=EXPECTED -P compiled_day.cmake`
# fails unless the compiled day it finds is EXPECTED ("first" for the first release's day).
if(CMAKE_SCRIPT_MODE_FILE AND DEFINED KALVORA_COMPILED_DAY_CHECK)
  kalvora_compiled_day(day first "${CMAKE_CURRENT_LIST_DIR}/..")
  if(KALVORA_COMPILED_DAY_CHECK STREQUAL "first")
    set(KALVORA_COMPILED_DAY_CHECK ${first})
  endif()
  if(NOT day EQUAL KALVORA_COMPILED_DAY_CHECK)
    message(FATAL_ERROR "compiled day ${day}, expected ${KALVORA_COMPILED_DAY_CHECK}")
  endif()
  message(STATUS "compiled day ${day}")
endif()
