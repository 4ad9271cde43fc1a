# Packages of what `cmake --install` installs: `cpack` in a build tree makes a
# Debian package and a tarball (the `package` preset builds for /usr and runs
# it). Nothing here lists files: a target or header that gets an install() rule
# is in both packages. A shared library would want
# CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS as well.

set(DIAGSTREAM_PACKAGE_MAINTAINER
    "diagstream maintainers <maintainers@users.noreply.c-seed-f0071e44.example>"
    CACHE STRING "Maintainer named in the Debian package")

set(CPACK_PACKAGE_NAME diagstream)
set(CPACK_PACKAGE_VENDOR "The diagstream authors")
set(CPACK_PACKAGE_CONTACT "${DIAGSTREAM_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "filter from build logs to a binary diagnostic stream")
# The Debian description's extended part: one paragraph, lines under 80.
set(CPACK_PACKAGE_DESCRIPTION
    "diagstream reads a build log on standard input, recognises two fixed forms
of diagnostic line and writes a compact binary message stream for a receiving
program. It is byte-exact and holds flat memory on logs of any size.
diagstream-dump writes such a stream as text for editors, or as JSON Lines,
SARIF, GitHub annotations, GitLab Code Quality, checkstyle, Markdown or HTML
reports; diagstream-lsp is a language server that shows it in any LSP
editor. libdiagstream, a static C++ library with its header, CMake package
and pkg-config file, reads the stream in a receiving program.")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_GENERATOR DEB TGZ)
# Stripped by package_staging.cmake, with the sections dh_strip removes.
set(CPACK_DIAGSTREAM_STRIP "${CMAKE_STRIP}")
# Directories the staging install makes get these, whatever the umask.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${DIAGSTREAM_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# The staged tree, before it is packed: man pages compressed, and for Debian
# the copyright file and changelog in their place (package_staging.cmake).
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/package_staging.cmake")
# The changelog's date: now, or SOURCE_DATE_EPOCH where that is set.
string(TIMESTAMP CPACK_DIAGSTREAM_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)

# The license goes with every install; Debian's copyright file is made from it.
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})

include(CPack)
