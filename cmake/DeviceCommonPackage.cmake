# devicecommon as an SDK for the device's other programs: the static library,
# its headers under include/<project>/ (a program includes them as this tree
# does: "xml/XmlOperator.h"), the CMake package DeviceCommon with the target
# DeviceCommon::devicecommon, and the pkg-config module devicecommon. All of
# it is the install component "sdk"; the device's programs are "device".
# Included from lib/CMakeLists.txt once the OMT settings are checked.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(DEVICECOMMON_INCLUDE_SUBDIR "${CMAKE_INSTALL_INCLUDEDIR}/${PROJECT_NAME}")
set(DEVICECOMMON_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/DeviceCommon")

# The OMT addresses compiled into this build, for a program that needs to tell
# which installation it links: OmtAddresses.h, the package's variables and the
# pkg-config variables all state them.
set(DEVICECOMMON_GENERATED_DIR ${CMAKE_CURRENT_BINARY_DIR}/generated)
configure_file(${PROJECT_SOURCE_DIR}/cmake/OmtAddresses.h.in
               ${DEVICECOMMON_GENERATED_DIR}/OmtAddresses.h @ONLY)

# Programs built with this tree (add_subdirectory) use the same names as
# those built against an installation.
add_library(DeviceCommon::devicecommon ALIAS devicecommon)
target_include_directories(devicecommon PUBLIC
  $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}>
  $<BUILD_INTERFACE:${DEVICECOMMON_GENERATED_DIR}>
  $<INSTALL_INTERFACE:${DEVICECOMMON_INCLUDE_SUBDIR}>)

install(TARGETS devicecommon EXPORT DeviceCommonTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT sdk)
# Every header of the modules, wherever a module keeps it.
install(DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/ DESTINATION ${DEVICECOMMON_INCLUDE_SUBDIR}
        COMPONENT sdk FILES_MATCHING PATTERN "*.h")
install(FILES ${DEVICECOMMON_GENERATED_DIR}/OmtAddresses.h DESTINATION ${DEVICECOMMON_INCLUDE_SUBDIR}
        COMPONENT sdk)

install(EXPORT DeviceCommonTargets NAMESPACE DeviceCommon:: DESTINATION ${DEVICECOMMON_CMAKE_DIR}
        COMPONENT sdk)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/DeviceCommonConfig.cmake.in
  ${DEVICECOMMON_GENERATED_DIR}/DeviceCommonConfig.cmake INSTALL_DESTINATION ${DEVICECOMMON_CMAKE_DIR})
write_basic_package_version_file(${DEVICECOMMON_GENERATED_DIR}/DeviceCommonConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${DEVICECOMMON_GENERATED_DIR}/DeviceCommonConfig.cmake
              ${DEVICECOMMON_GENERATED_DIR}/DeviceCommonConfigVersion.cmake
        DESTINATION ${DEVICECOMMON_CMAKE_DIR} COMPONENT sdk)

# The prefix is found from the file's own place, so that the module works
# wherever the SDK is unpacked or staged.
file(RELATIVE_PATH DEVICECOMMON_PC_TO_PREFIX
     /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" DEVICECOMMON_PC_TO_PREFIX "${DEVICECOMMON_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/devicecommon.pc.in
               ${DEVICECOMMON_GENERATED_DIR}/devicecommon.pc @ONLY)
install(FILES ${DEVICECOMMON_GENERATED_DIR}/devicecommon.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT sdk)
