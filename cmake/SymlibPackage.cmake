# The Debian packages of symlib, made by CPack (scripts/package):
#   symlib      the program, the shared libraries in the multiarch library
#               folder, the sample workspace, desktop entry, icon, manual page
#               and shell completion (the Runtime component)
#   symlib-dev  the public headers, the CMake package and the pkg-config file
#               (the Development component)
# Their dependencies are read from the shared libraries by dpkg-shlibdeps
# (dpkg-dev). The libraries land in lib/<multiarch> when the build is
# configured with CMAKE_INSTALL_PREFIX=/usr, as the "package" preset does.
set(SYMLIB_PACKAGE_MAINTAINER "symlib maintainers <symlib@localhost>" CACHE STRING
  "The Maintainer field of the Debian packages")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME symlib)
set(CPACK_PACKAGE_VENDOR MorvoTelux)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${SYMLIB_PACKAGE_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL Runtime Development)
set(CPACK_DEB_COMPONENT_INSTALL ON)
# CPack's own default summary, which CPackDeb does not put in front of a
# description: each package's description below starts with its own summary.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# symlib-dev depends on the symlib of the same version.
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS Runtime)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME symlib)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION graphics)
# Loaded at run time, so dpkg-shlibdeps cannot see them: Qt's own catalogues
# translate the standard dialog buttons of the desktop face, and a CJK font
# draws its Japanese texts.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_RECOMMENDS "qt6-translations-l10n")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SUGGESTS "fonts-noto-cjk")
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
  "symbol library panel for process-engineering drawings
The symbol library panel of a process-engineering drawing application
(process flow diagrams and simulation diagrams) with symlib, its reference
host: a console face (symlib run), a Qt desktop face (symlib gui), a team
library on PostgreSQL and tools for library maintainers (check, import-svg,
settings). A sample workspace is in /usr/share/symlib/examples/workspace.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME symlib-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
  "symbol library panel for process-engineering drawings (development files)
The headers of the symbol library panel (ctlSymbolLibrary, its dispatch
interface, the component entry points, the registry settings and the host
and workspace-server interfaces), its CMake package
(find_package(QX380SymbolLibrary)) and its pkg-config file.")

include(CPack)
