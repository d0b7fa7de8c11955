# A Debian package of what `cmake --install` puts in place: `cpack -G DEB` in the build folder
# writes trovaline_<version>-1_<arch>.deb. Included after the install rules.

set(CPACK_PACKAGE_NAME trovaline)
set(CPACK_PACKAGE_VENDOR "Kestrune")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Enlarges or reduces batches of pictures")
# In lines that fit the 80 columns Debian's tools show.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Trovaline scales a list of JPEG, PNG, BMP, GIF, WebP, TIFF and AVIF pictures\n"
    "by 2, 3, 4 or N times, or to 1/2, 1/3, 1/4 or 1/N of their size, with an\n"
    "estimated or fixed quality, into one output folder. Input pictures are never\n"
    "overwritten.")
set(CPACK_PACKAGE_CONTACT "Team Kestrune <${TROVALINE_SUPPORT_ADDRESS}>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The first package of each version; its changelog is changelog.Debian, as for any package that
# is not Debian's own (a native one).
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
# The Qt libraries (with their platform plugins) and the C++ runtime, from the files, by a
# script of our own: cpack's CPACK_DEBIAN_PACKAGE_SHLIBDEPS would also add maintainer scripts
# calling ldconfig for the converter's libvips, which lies in the program's private folder,
# where ldconfig never looks. The package has no maintainer scripts.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/DebianDepends.cmake)
# The converter travels inside the program as a resource, where dpkg-shlibdeps cannot see it:
# Debian's libvips is declared here. A libvips carried beside the program goes into the package
# instead, where dpkg-shlibdeps reads its own needs like those of the installed converter.
# Qt's WebP and TIFF readers, which measure those pictures before each conversion, are plugins
# that no library links: declared here too.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-image-formats-plugins")
if(NOT TROVALINE_CONVERTER_LIBRARIES)
    set(TROVALINE_DEB_CONVERTER_DEPENDS "libvips42 (>= ${VIPS_VERSION})")
    string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", ${TROVALINE_DEB_CONVERTER_DEPENDS}")
endif()
# The package's documents as Debian wants them: the copyright file in the machine-readable
# format (naming the carried libvips and its notices when there is one) and the changelog,
# compressed without a name or time stamp so that the same sources give the same package.
set(TROVALINE_DEB_LIBVIPS_COPYRIGHT "")
if(TROVALINE_CONVERTER_LIBRARIES)
    list(JOIN TROVALINE_CONVERTER_LIBRARIES " usr/lib/trovaline/" TROVALINE_DEB_LIBVIPS_FILES)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/libvips-copyright.in
                   ${CMAKE_BINARY_DIR}/debian/libvips-copyright @ONLY)
    file(READ ${CMAKE_BINARY_DIR}/debian/libvips-copyright TROVALINE_DEB_LIBVIPS_COPYRIGHT)
    string(STRIP "${TROVALINE_DEB_LIBVIPS_COPYRIGHT}" TROVALINE_DEB_LIBVIPS_COPYRIGHT)
    string(PREPEND TROVALINE_DEB_LIBVIPS_COPYRIGHT "\n\n")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/copyright.in ${CMAKE_BINARY_DIR}/debian/copyright
               @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${CMAKE_BINARY_DIR}/debian/changelog
               @ONLY)
find_program(TROVALINE_GZIP gzip REQUIRED)
execute_process(COMMAND ${TROVALINE_GZIP} -9nc ${CMAKE_BINARY_DIR}/debian/changelog
                OUTPUT_FILE ${CMAKE_BINARY_DIR}/debian/changelog.Debian.gz
                COMMAND_ERROR_IS_FATAL ANY)
install(FILES ${CMAKE_BINARY_DIR}/debian/copyright ${CMAKE_BINARY_DIR}/debian/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/trovaline)

# Liberation Sans stands in for Arial with the same metrics, so the layout fits its text.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS fonts-liberation2)

include(CPack)
