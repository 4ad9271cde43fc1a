# Run by cpack on each package's staged tree, before it is packed: programs,
# shared and static libraries stripped as Debian's dh_strip does, man pages
# compressed, as Debian and most systems ship them; for Debian, the copyright
# file and changelog where its tools look for them.
cmake_policy(VERSION 3.25)  # a cpack script sets none of its own
find_program(gzip_program gzip REQUIRED)
function(compress file)
  # -n: no name or time stamp in the header, so a rebuild gives the same bytes.
  execute_process(COMMAND ${gzip_program} -9nf "${file}" COMMAND_ERROR_IS_FATAL ANY)
endfunction()

file(GLOB_RECURSE staged "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(file IN LISTS staged)
  file(READ "${file}" magic LIMIT 8 HEX)
  if(magic STREQUAL "213c617263683e0a")
    # A static library ("!<arch>\n") keeps its symbols, which it links by,
    # and gets the same bytes from the same objects.
    execute_process(COMMAND ${CPACK_DIAGSTREAM_STRIP} --strip-debug --remove-section=.comment
                            --remove-section=.note --enable-deterministic-archives "${file}"
                    COMMAND_ERROR_IS_FATAL ANY)
    continue()
  endif()
  if(NOT magic MATCHES "^7f454c46")
    continue()
  endif()
  # The symbol table and the compiler's .comment and .note: nothing a user runs.
  set(what --strip-all)
  if(file MATCHES "\\.so(\\.|$)")
    set(what --strip-unneeded)  # a shared library keeps its dynamic symbols
  endif()
  execute_process(COMMAND ${CPACK_DIAGSTREAM_STRIP} ${what} --remove-section=.comment
                          --remove-section=.note "${file}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()

file(GLOB_RECURSE pages "${CPACK_TEMPORARY_DIRECTORY}/*.1")
foreach(page IN LISTS pages)
  compress("${page}")
endforeach()

if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
file(GLOB_RECURSE licenses "${CPACK_TEMPORARY_DIRECTORY}/LICENSE")
list(FILTER licenses INCLUDE REGEX "/doc/${CPACK_PACKAGE_NAME}/LICENSE$")
foreach(license IN LISTS licenses)
  get_filename_component(docdir "${license}" DIRECTORY)
  # Debian's machine-readable form; the license text as its paragraph, a
  # blank line written " .".
  file(STRINGS "${license}" lines)
  set(text "")
  foreach(line IN LISTS lines)
    if(line STREQUAL "")
      string(APPEND text " .\n")
    else()
      string(APPEND text " ${line}\n")
    endif()
  endforeach()
  file(READ "${license}" whole)
  string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" _ "${whole}")
  file(WRITE "${docdir}/copyright"
       "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
       "Upstream-Name: ${CPACK_PACKAGE_NAME}\n\n"
       "Files: *\n"
       "Copyright: ${CMAKE_MATCH_1}\n"
       "License: Expat\n${text}")
  file(REMOVE "${license}")
  file(WRITE "${docdir}/changelog"
       "${CPACK_PACKAGE_NAME} (${CPACK_PACKAGE_VERSION}) unstable; urgency=medium\n\n"
       "  * Release ${CPACK_PACKAGE_VERSION}.\n\n"
       " -- ${CPACK_DEBIAN_PACKAGE_MAINTAINER}  ${CPACK_DIAGSTREAM_DATE}\n")
  compress("${docdir}/changelog")
endforeach()
