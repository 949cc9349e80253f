# The package behind find_package(kmr).

include(CMakePackageConfigHelpers)
include(GNUInstallDirs)

set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/kmr)
set(licence_dir ${CMAKE_INSTALL_DATADIR}/licenses/kmr)

install(TARGETS kmr EXPORT kmr INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY include/kmr ${KMR_DEPENDENCY_DIR}/include/kmr TYPE INCLUDE)
install(FILES ${jsoncpp}/LICENSE DESTINATION ${licence_dir} RENAME jsoncpp.txt)
install(FILES ${pugixml}/LICENSE.md DESTINATION ${licence_dir} RENAME pugixml.txt)

install(EXPORT kmr NAMESPACE kmr:: FILE kmrTargets.cmake DESTINATION ${package_dir})
write_basic_package_version_file(kmrConfigVersion.cmake COMPATIBILITY SameMinorVersion)
install(FILES cmake/kmrConfig.cmake ${PROJECT_BINARY_DIR}/kmrConfigVersion.cmake
  DESTINATION ${package_dir})
