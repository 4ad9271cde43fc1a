# The reader library as receiving programs get it: libdiagstream.a, the one
# header it needs (diagstream/reader.h, which includes nothing else of
# diagstream), a CMake package and a pkg-config file.
#
#   find_package(diagstream 0.2 CONFIG REQUIRED)   ->  diagstream::diagnostics
#   pkg-config --cflags --libs diagstream
#
# Static: before 1.0 the API may change with any minor version, and a shared
# library would promise an ABI it cannot keep (and want a package of its own
# with a soname in Debian). PIC, so that it links into an editor's plug-in as
# well as a program.
include(CMakePackageConfigHelpers)

set_target_properties(diagstream_diagnostics PROPERTIES
  OUTPUT_NAME diagstream
  EXPORT_NAME diagnostics
  POSITION_INDEPENDENT_CODE ON)
target_include_directories(diagstream_diagnostics INTERFACE
                           $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
# The header needs C++17; the library itself is built as C++20.
target_compile_features(diagstream_diagnostics INTERFACE cxx_std_17)

set(diagstream_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/diagstream)
install(TARGETS diagstream_diagnostics EXPORT diagstream-targets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES src/diagstream/reader.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/diagstream)
install(EXPORT diagstream-targets NAMESPACE diagstream:: DESTINATION ${diagstream_cmake_dir})

configure_package_config_file(cmake/diagstream-config.cmake.in
  ${PROJECT_BINARY_DIR}/package/diagstream-config.cmake
  INSTALL_DESTINATION ${diagstream_cmake_dir})
# Before 1.0 a minor version may change the API: 0.2.x satisfies a request for
# 0.2 (or 0.2.y, y <= x), and 0.3 does not.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/diagstream-config-version.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/diagstream-config.cmake
              ${PROJECT_BINARY_DIR}/package/diagstream-config-version.cmake
        DESTINATION ${diagstream_cmake_dir})

# pkg-config: relocatable, the prefix found from where the file lies, so that
# a tarball unpacked anywhere (or a .deb unpacked in a scratch root) is found
# through PKG_CONFIG_PATH alone.
set(pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH pc_to_prefix ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
file(RELATIVE_PATH pc_includedir ${CMAKE_INSTALL_PREFIX} ${CMAKE_INSTALL_FULL_INCLUDEDIR})
file(RELATIVE_PATH pc_libdir ${CMAKE_INSTALL_PREFIX} ${CMAKE_INSTALL_FULL_LIBDIR})
string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
configure_file(cmake/diagstream.pc.in ${PROJECT_BINARY_DIR}/package/diagstream.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/package/diagstream.pc DESTINATION ${pc_dir})
