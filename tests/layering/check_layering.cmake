# Checks that the sources respect the layers: the engine includes nothing above it, the platform
# services include no app or frontend code, and each service includes only the services it links;
# the app includes neither frontend nor tool code; and the C libraries are included only by the
# folders that wrap them.
#
#   cmake -DROOT=SOURCE_TREE [-DUSES=platform_uses.cmake] [-DKNOWN=known_breaks.txt] -P check_layering.cmake
#
# USES (written by src/platform/CMakeLists.txt into the build folder) lists, as orv_uses_SERVICE,
# the services each service folder links; without it the services' includes of each other are not
# checked. KNOWN lists includes that still break a rule, one "PATH INCLUDE" a line (e.g.
# `tools/demo.cpp <sqlite3.h>`); they are tolerated, and one that no longer breaks a rule is itself
# an error, so that the list only ever shrinks.
#
# Every break is printed as one line "layering: PATH: INCLUDE: why"; the script fails when there
# is any. Only #include lines are read, so an include that is commented out does not count.
cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED ROOT OR NOT IS_DIRECTORY "${ROOT}")
  message(FATAL_ERROR "give the source tree to check as -DROOT=DIR")
endif()
file(REAL_PATH "${ROOT}" ROOT)
set(check_uses FALSE)
if(DEFINED USES AND NOT USES STREQUAL "")
  if(NOT EXISTS "${USES}")
    message(FATAL_ERROR "no such file: ${USES} (configure the build first)")
  endif()
  include("${USES}")
  set(check_uses TRUE)
endif()

# What each layer may include, by the first folder of the include path.
set(may_include_engine engine)
set(may_include_platform engine platform)
set(may_include_app engine platform app)
set(may_include_frontends engine platform app frontends)
set(may_include_tools engine platform app tools)
set(layers engine platform app frontends tools)

# The C libraries, the headers that belong to each, and the only folders that may include them.
set(libraries sqlite libpq curl turbojpeg poppler sdl png notify glib libevent)
set(headers_sqlite "^sqlite3(ext)?\\.h$")
set(folders_sqlite src/platform/sqlite)
set(headers_libpq "^(libpq-fe|libpq-events|pg_config(_ext|_manual)?|postgres_ext)\\.h$|^(libpq|postgresql)/")
set(folders_libpq src/platform/docstore/postgres)
set(headers_curl "^curl/")
set(folders_curl src/platform/http)
set(headers_turbojpeg "^(turbojpeg|jpeglib)\\.h$")
set(folders_turbojpeg src/platform/images)
set(headers_poppler "^poppler[-/]")
set(folders_poppler src/platform/pdf)
set(headers_sdl "^SDL2?([/_.])")
set(folders_sdl src/frontends/window)
set(headers_notify "^libnotify/")
set(folders_notify src/platform/notifications)
# GLib and GIO: under libnotify, and the session bus of the desktop's appearance settings.
set(headers_glib "^(glib|gio/)")
set(folders_glib src/platform/notifications src/platform/appearance)
# libevent: the change feed's event loop, and nothing else.
set(headers_libevent "^event2/")
set(folders_libevent tools/feed)
set(headers_png "^png\\.h$")
set(folders_png src/frontends/window)

set(known)
if(DEFINED KNOWN AND NOT KNOWN STREQUAL "")
  file(STRINGS "${KNOWN}" known_lines REGEX "^[^#]")
  foreach(entry ${known_lines})
    string(STRIP "${entry}" entry)
    string(REGEX REPLACE "[ \t]+" " " entry "${entry}")
    if(NOT entry STREQUAL "")
      list(APPEND known "${entry}")
    endif()
  endforeach()
endif()
set(known_seen)
set(breaks 0)

function(report file spelled why)
  list(FIND known "${file} ${spelled}" known_index)
  if(known_index GREATER_EQUAL 0)
    list(APPEND known_seen "${file} ${spelled}")
    set(known_seen "${known_seen}" PARENT_SCOPE)
  else()
    message(NOTICE "layering: ${file}: ${spelled}: ${why}")
    math(EXPR count "${breaks} + 1")
    set(breaks ${count} PARENT_SCOPE)
  endif()
endfunction()

file(GLOB_RECURSE files RELATIVE "${ROOT}"
  "${ROOT}/src/*.h" "${ROOT}/src/*.hpp" "${ROOT}/src/*.cpp" "${ROOT}/src/*.cc"
  "${ROOT}/tools/*.h" "${ROOT}/tools/*.hpp" "${ROOT}/tools/*.cpp" "${ROOT}/tools/*.cc")
list(SORT files)

foreach(file ${files})
  set(service "")
  if(file MATCHES "^src/engine/")
    set(layer engine)
  elseif(file MATCHES "^src/platform/([^/]+)/")
    set(layer platform)
    set(service "${CMAKE_MATCH_1}")
  elseif(file MATCHES "^src/platform/")
    set(layer platform)
  elseif(file MATCHES "^src/app/")
    set(layer app)
  elseif(file MATCHES "^src/frontends/")
    set(layer frontends)
  elseif(file MATCHES "^tools/")
    set(layer tools)
  else()
    continue()
  endif()

  file(STRINGS "${ROOT}/${file}" include_lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"][^<>\"]+[>\"]")
  foreach(line ${include_lines})
    string(REGEX MATCH "[<\"][^<>\"]+[>\"]" spelled "${line}")
    string(SUBSTRING "${spelled}" 0 1 open)
    string(LENGTH "${spelled}" length)
    math(EXPR inner "${length} - 2")
    string(SUBSTRING "${spelled}" 1 ${inner} path)

    if(path MATCHES "(^|/)\\.\\.(/|$)")
      report("${file}" "${spelled}" "an include path starts at an include folder, and \"..\" reaches around the layers")
      continue()
    endif()

    if(open STREQUAL "<")
      foreach(library ${libraries})
        if(path MATCHES "${headers_${library}}")
          set(allowed FALSE)
          foreach(folder ${folders_${library}})
            if(file MATCHES "^${folder}/")
              set(allowed TRUE)
            endif()
          endforeach()
          if(NOT allowed)
            list(JOIN folders_${library} ", " where)
            report("${file}" "${spelled}" "${library} headers belong in ${where}")
          endif()
        endif()
      endforeach()
      continue()
    endif()

    if(NOT path MATCHES "^([^/]+)/")
      continue()
    endif()
    set(target_layer "${CMAKE_MATCH_1}")
    list(FIND layers "${target_layer}" layer_index)
    if(layer_index LESS 0)
      continue()
    endif()
    list(FIND may_include_${layer} "${target_layer}" allowed_index)
    if(allowed_index LESS 0)
      list(JOIN may_include_${layer} ", " allowed)
      report("${file}" "${spelled}" "${layer} code may include only ${allowed}")
      continue()
    endif()

    # A service may include the headers of the services it links, and the headers at the top of
    # src/platform only when it links their interface library (platform/device_events.h ->
    # device_events).
    if(check_uses AND NOT service STREQUAL "" AND target_layer STREQUAL "platform")
      if(path MATCHES "^platform/([^/]+)/")
        set(used "${CMAKE_MATCH_1}")
      else()
        string(REGEX REPLACE "^platform/([^/.]+).*$" "\\1" used "${path}")
      endif()
      if(NOT used STREQUAL service)
        list(FIND orv_uses_${service} "${used}" used_index)
        if(used_index LESS 0)
          report("${file}" "${spelled}" "platform_${service} does not link platform_${used} (orv_service_uses in src/platform/CMakeLists.txt)")
        endif()
      endif()
    endif()
  endforeach()
endforeach()

foreach(entry ${known})
  list(FIND known_seen "${entry}" seen_index)
  if(seen_index LESS 0)
    message(NOTICE "layering: ${entry}: listed as a known break but breaks no rule any more, so remove it from ${KNOWN}")
    math(EXPR breaks "${breaks} + 1")
  endif()
endforeach()

if(breaks GREATER 0)
  message(FATAL_ERROR "${breaks} include(s) break the layers")
endif()
list(LENGTH files checked)
message(STATUS "layering: ${checked} files keep to their layers")
