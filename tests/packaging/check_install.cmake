# Installs BUILD_DIR into the empty folder STAGE and checks what lands there: the program
# named by the desktop entry's Exec, the entry, and its Icon in every theme size, each PNG
# as large as its folder says, the manual page, changelog, copyright and shell completion;
# nothing else (no libraries, tests, benchmarks or tools).
set(REQUIRED_SIZES 16 24 32 48 64 128 256)

file(REMOVE_RECURSE ${STAGE})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${STAGE}
                RESULT_VARIABLE installed OUTPUT_QUIET ERROR_VARIABLE install_errors)
if(NOT installed EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${installed}): ${install_errors}")
endif()

set(entry ${STAGE}/share/applications/trelvik.desktop)
if(NOT EXISTS ${entry})
  message(FATAL_ERROR "no desktop entry at ${entry}")
endif()
file(STRINGS ${entry} exec_lines REGEX "^Exec=")
file(STRINGS ${entry} icon_lines REGEX "^Icon=")
string(REGEX REPLACE "^Exec=([^ ]+).*" "\\1" program "${exec_lines}")
string(REGEX REPLACE "^Icon=" "" icon "${icon_lines}")
if(program STREQUAL "" OR icon STREQUAL "")
  message(FATAL_ERROR "desktop entry lacks Exec or Icon: '${exec_lines}' '${icon_lines}'")
endif()

set(expected bin/${program} share/applications/trelvik.desktop
    share/icons/hicolor/scalable/apps/${icon}.svg share/man/man1/trelvik.1.gz
    share/doc/trelvik/changelog.gz share/doc/trelvik/copyright
    share/bash-completion/completions/trelvik share/zsh/vendor-completions/_trelvik)
foreach(size ${REQUIRED_SIZES})
  set(png share/icons/hicolor/${size}x${size}/apps/${icon}.png)
  list(APPEND expected ${png})
  if(NOT EXISTS ${STAGE}/${png})
    message(FATAL_ERROR "missing icon ${png}")
  endif()
  # IHDR: width and height are the big-endian words at offsets 16 and 20.
  file(READ ${STAGE}/${png} header OFFSET 16 LIMIT 8 HEX)
  string(SUBSTRING ${header} 0 8 width_hex)
  string(SUBSTRING ${header} 8 8 height_hex)
  math(EXPR width "0x${width_hex}")
  math(EXPR height "0x${height_hex}")
  if(NOT width EQUAL size OR NOT height EQUAL size)
    message(FATAL_ERROR "${png} is ${width} x ${height}")
  endif()
endforeach()

file(GLOB_RECURSE found LIST_DIRECTORIES false RELATIVE ${STAGE} ${STAGE}/*)
list(SORT found)
list(SORT expected)
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "installed files differ\n  found:    ${found}\n  expected: ${expected}")
endif()
file(REMOVE_RECURSE ${STAGE})
