# Checks that every file the app and the tool keep is committed through platform/files (a
# temporary, written to the disk, renamed onto its target, the folder written to the disk): no
# code outside that folder renames files, opens a file to create or truncate it, or writes one
# through a stream or a copy. A file written any other way can come back empty after a power cut.
#
#   cmake -DROOT=SOURCE_TREE -P check_file_commits.cmake
#
# Every stray write is printed as one line "file commits: PATH:LINE: WHAT"; the script fails when
# there is any. Lines that are comments do not count.
cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED ROOT OR NOT IS_DIRECTORY "${ROOT}")
  message(FATAL_ERROR "give the source tree to check as -DROOT=DIR")
endif()

# What writes a file by hand, and the name it is reported by.
set(kinds rename stream copy create)
set(pattern_rename "(std::filesystem::|fs::|std::|[^_a-zA-Z0-9.>])rename(at2?)?[ \t]*\\(")
set(pattern_stream "ofstream|fopen[ \t]*\\(")
set(pattern_copy "(std::filesystem::|fs::)copy(_file)?[ \t]*\\(")
set(pattern_create "O_CREAT|O_TRUNC|[^_a-zA-Z0-9]creat[ \t]*\\(")

# The writes that are no commit of a kept file, by file and kind, and why each may stay.
set(allowed
  # The engine's log is appended to line by line and never replaced.
  "src/engine/log.cpp stream"
  # The analytics events are appended to their file as JSON lines.
  "src/platform/analytics/analytics.cpp create")

file(GLOB_RECURSE files RELATIVE "${ROOT}"
  "${ROOT}/src/*.h" "${ROOT}/src/*.cpp" "${ROOT}/tools/*.h" "${ROOT}/tools/*.cpp")
list(SORT files)
set(strays 0)
foreach(file ${files})
  if(file MATCHES "^src/platform/files/")
    continue()
  endif()
  # One list item per line: what would split an item or hold items together goes first.
  file(READ "${ROOT}/${file}" text)
  string(REPLACE ";" "," text "${text}")
  string(REPLACE "[" "(" text "${text}")
  string(REPLACE "]" ")" text "${text}")
  string(REPLACE "\\" "/" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(line MATCHES "^[ \t]*//")
      continue()
    endif()
    foreach(kind ${kinds})
      if(line MATCHES "${pattern_${kind}}")
        list(FIND allowed "${file} ${kind}" allowed_index)
        if(allowed_index LESS 0)
          message(NOTICE "file commits: ${file}:${number}: ${kind} outside platform/files")
          math(EXPR strays "${strays} + 1")
        endif()
      endif()
    endforeach()
  endforeach()
endforeach()

if(strays GREATER 0)
  message(FATAL_ERROR "${strays} file writes bypass the durable commit of platform/files")
endif()
