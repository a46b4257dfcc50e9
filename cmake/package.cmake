# The Debian package, through CPack: `make package` in the build folder
# writes quellbrook_<version>_<arch>.deb there, with everything the install
# rules put under /usr.

set(QB_PACKAGE_MAINTAINER "Quellbrook developers <maintainers@users.noreply.c-seed-c4d2484e.example>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quellbrook)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "${QB_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QB_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "self-running audiovisual show: a tunnel flight to music")
set(CPACK_PACKAGE_DESCRIPTION
    "Quellbrook plays a tracker module while it draws, frame after frame, a
tunnel whose walls carry a landscape raised afresh every frame, with text,
pictures and a logo that come and go on a fixed timeline. Nobody steers it:
it runs on a 640x480 fullscreen display for 110 seconds of show time, and
any key ends it.

The package holds the show, its module and images (made at build time by
the generator quellbrook-assets, which is included), a desktop entry and
the manual page quellbrook(6). It is also a screensaver for xscreensaver,
described for its settings, which plays the show silently unless asked.")
# Libraries as the binaries need them, and what they cannot tell: the
# generator reads a font, and the show is made and tested on the SDL 1.2
# layer over SDL 2 (whose vsync and scaling the launcher and the manual
# page rely on). The libraries' own dependency, libsdl1.2debian, would
# otherwise bring the old SDL 1.2 onto a fresh machine; the layer's shim
# provides that name and replaces it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-dejavu-core, libsdl1.2-compat-shim")
# It runs as a screensaver under xscreensaver, which it does not need.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "xscreensaver")
# Debian ships binaries without their symbol tables.
set(CPACK_STRIP_FILES ON)
include(CPack)
