# Debian packages built by CPack, one per install component: after a build,
# `cpack --preset release` (or `cpack --config <build>/CPackConfig.cmake`) gives
# <package>_<version>_amd64.deb for every component that vantorel_debian_package() names.
# Every install rule names its component. Each package's summary is the first line of its
# own description: a project-wide summary (project(DESCRIPTION) or
# CPACK_PACKAGE_DESCRIPTION_SUMMARY) would be put before every one, so none is set.
include(GNUInstallDirs)

set(VANTOREL_PACKAGE_MAINTAINER "Vantorel developers <vantorel@example.org>" CACHE STRING
    "Maintainer field of the Debian packages")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vantorel)
set(CPACK_PACKAGE_VENDOR "Vantorel developers")
set(CPACK_PACKAGE_CONTACT "${VANTOREL_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VANTOREL_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://example.org/vantorel")
# Dependencies come from the binaries (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Manual pages and changelogs are compressed in the staging tree, as Debian policy asks.
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/compress_docs.cmake")

set(VANTOREL_PACKAGE_CHANGELOG "${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog")
configure_file("${PROJECT_SOURCE_DIR}/packaging/changelog.in"
               "${VANTOREL_PACKAGE_CHANGELOG}" @ONLY)

# Describes the Debian package of install component <component>: package name, section,
# one-line summary and the longer description (lines of at most 80 characters), and
# installs the package's copyright file and changelog, which only the package carries.
# May be called from any folder; vantorel_debian_packages_apply() hands the descriptions
# to CPack.
function(vantorel_debian_package component package section summary description)
  set_property(GLOBAL APPEND PROPERTY VANTOREL_DEBIAN_COMPONENTS ${component})
  set_property(GLOBAL PROPERTY VANTOREL_DEBIAN_${component}_PACKAGE "${package}")
  set_property(GLOBAL PROPERTY VANTOREL_DEBIAN_${component}_SECTION "${section}")
  set_property(GLOBAL PROPERTY VANTOREL_DEBIAN_${component}_SUMMARY "${summary}")
  set_property(GLOBAL PROPERTY VANTOREL_DEBIAN_${component}_DESCRIPTION "${description}")
  install(FILES "${PROJECT_SOURCE_DIR}/packaging/copyright" "${VANTOREL_PACKAGE_CHANGELOG}"
          DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}"
          COMPONENT ${component} EXCLUDE_FROM_ALL)
endfunction()

# In the top folder, after every install rule and before include(CPack).
macro(vantorel_debian_packages_apply)
  get_property(_vantorel_components GLOBAL PROPERTY VANTOREL_DEBIAN_COMPONENTS)
  # Named explicitly: CPack treats a single component as no component at all.
  set(CPACK_COMPONENTS_ALL ${_vantorel_components})
  foreach(_component IN LISTS _vantorel_components)
    string(TOUPPER "${_component}" _upper)
    foreach(_field PACKAGE SECTION SUMMARY DESCRIPTION)
      get_property(_${_field} GLOBAL PROPERTY VANTOREL_DEBIAN_${_component}_${_field})
    endforeach()
    set(CPACK_DEBIAN_${_upper}_PACKAGE_NAME "${_PACKAGE}")
    set(CPACK_DEBIAN_${_upper}_PACKAGE_SECTION "${_SECTION}")
    set(CPACK_DEBIAN_${_upper}_DESCRIPTION "${_SUMMARY}\n${_DESCRIPTION}")
    set(CPACK_COMPONENT_${_upper}_DESCRIPTION "${_SUMMARY}")
  endforeach()
endmacro()
