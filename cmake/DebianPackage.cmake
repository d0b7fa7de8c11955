# A Debian package of what `cmake --install` puts in place: `cpack -G DEB` in the build folder
# writes trovaline_<version>-1_<arch>.deb. Included after the install rules.

set(CPACK_PACKAGE_NAME trovaline)
set(CPACK_PACKAGE_VENDOR "Kestrune")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Enlarges or reduces batches of pictures")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Trovaline scales a list of JPEG, PNG, BMP and GIF pictures by 2, 3, 4 or N times, or to "
    "1/2, 1/3, 1/4 or 1/N of their size, with an estimated or fixed JPEG quality, into one "
    "output folder. Input pictures are never overwritten.")
set(CPACK_PACKAGE_CONTACT "Team Kestrune <${TROVALINE_SUPPORT_ADDRESS}>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
# The Qt libraries (with their platform plugins) and the C++ runtime, from the files.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The converter travels inside the program as a resource, where dpkg-shlibdeps cannot see it:
# Debian's libvips is declared here. A libvips carried beside the program goes into the package
# instead, where dpkg-shlibdeps reads its own needs like those of the installed converter.
if(NOT TROVALINE_CONVERTER_LIBRARIES)
    set(TROVALINE_DEB_CONVERTER_DEPENDS "libvips42 (>= ${VIPS_VERSION})")
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "${TROVALINE_DEB_CONVERTER_DEPENDS}")
endif()
# Liberation Sans stands in for Arial with the same metrics, so the layout fits its text.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS fonts-liberation2)

include(CPack)
