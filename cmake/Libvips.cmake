# libvips for the converter, as the target trovaline_libvips.
#
# By default: the prebuilt libvips that sharp publishes on the npm registry. It is one shared
# library with its codecs linked in and no loadable modules, so the converter maps one file at
# start instead of Debian's hundred or so, and libvips loads no modules. The tarballs are
# fetched with `npm pack` into a cache folder outside the build folder and checked against the
# sha512 sums below before anything of them is used.
#
# -DTROVALINE_SYSTEM_LIBVIPS=ON links Debian's libvips (libvips-dev) instead: for machines
# without npm or the registry, and for other processors than x86-64.
#
# Sets TROVALINE_CONVERTER_LIBRARIES: the library files that must lie beside the converter
# (and beside every program that writes the converter out), empty for Debian's libvips.

option(TROVALINE_SYSTEM_LIBVIPS "Link Debian's libvips (libvips-dev) instead of the prebuilt one" OFF)

add_library(trovaline_libvips INTERFACE)

# Links each library file of the build's program folder into <dir>: every folder that holds a
# program running or writing out the converter gets them, as the installed program folder has.
function(trovaline_place_converter_libraries dir)
    file(MAKE_DIRECTORY "${dir}")
    file(RELATIVE_PATH back "${dir}" "${CMAKE_BINARY_DIR}/")
    foreach(library IN LISTS TROVALINE_CONVERTER_LIBRARIES)
        if(NOT dir STREQUAL CMAKE_BINARY_DIR)
            file(CREATE_LINK "${back}${library}" "${dir}/${library}" SYMBOLIC)
        endif()
    endforeach()
endfunction()

if(TROVALINE_SYSTEM_LIBVIPS)
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(VIPS REQUIRED IMPORTED_TARGET vips-cpp)
    target_link_libraries(trovaline_libvips INTERFACE PkgConfig::VIPS)
    set(TROVALINE_CONVERTER_LIBRARIES "")
    set(TROVALINE_LIBVIPS_DESCRIPTION "Debian's libvips ${VIPS_VERSION}")
    return()
endif()

set(sharp_libvips_version 1.3.4)
set(sharp_libvips_library libvips-cpp.so.8.18.7)
# sha512 of each tarball (the same digests as the registry's integrity values).
set(sharp_libvips_sha512_linux-x64
    189fff4925db9f04837acd36ba60779c324b15c433c3c6b5f15f1fca1aabead579d79b4e10c7489a38f18f502869f311cf9e85dcf1e07ed9e3d5010a494d7393)
set(sharp_libvips_sha512_dev
    b35548abaa7cde95868b5864ed52dd7d1888e8352894662a6e908dbb8cdd1086ca8e56dd47dcc716922263ac10b676e7e6349fbbdf84fcf482dbab6438d7abd9)

if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux" OR NOT CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$")
    message(FATAL_ERROR
        "The prebuilt libvips is pinned for Linux on x86-64 only. On this machine "
        "(${CMAKE_SYSTEM_NAME} ${CMAKE_SYSTEM_PROCESSOR}) configure with "
        "-DTROVALINE_SYSTEM_LIBVIPS=ON and install libvips-dev.")
endif()

if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(npm_cache_default "$ENV{XDG_CACHE_HOME}/trovaline/npm")
elseif(DEFINED ENV{HOME} AND NOT "$ENV{HOME}" STREQUAL "")
    set(npm_cache_default "$ENV{HOME}/.cache/trovaline/npm")
else()
    set(npm_cache_default "${CMAKE_BINARY_DIR}/npm-cache")
endif()
set(TROVALINE_NPM_CACHE "${npm_cache_default}" CACHE PATH
    "Where the prebuilt libvips tarballs are kept between builds")

# Fetches npm package @img/sharp-libvips-<part> into the cache unless it is already there,
# checks its sha512 and unpacks it once; <out_var> gets the unpacked package folder.
function(trovaline_sharp_libvips_package part out_var)
    set(expected ${sharp_libvips_sha512_${part}})
    set(name "@img/sharp-libvips-${part}")
    set(tarball "${TROVALINE_NPM_CACHE}/img-sharp-libvips-${part}-${sharp_libvips_version}.tgz")
    set(unpacked "${TROVALINE_NPM_CACHE}/sharp-libvips-${part}-${sharp_libvips_version}")

    if(EXISTS "${unpacked}/.sha512")
        file(READ "${unpacked}/.sha512" stamp)
        if(stamp STREQUAL expected)
            set(${out_var} "${unpacked}/package" PARENT_SCOPE)
            return()
        endif()
        file(REMOVE_RECURSE "${unpacked}")
    endif()

    if(EXISTS "${tarball}")
        file(SHA512 "${tarball}" actual)
        if(NOT actual STREQUAL expected)
            file(REMOVE "${tarball}")
        endif()
    endif()
    if(NOT EXISTS "${tarball}")
        find_program(TROVALINE_NPM npm)
        if(NOT TROVALINE_NPM)
            message(FATAL_ERROR
                "npm is needed to fetch ${name}@${sharp_libvips_version} (apt-get install npm), "
                "or configure with -DTROVALINE_SYSTEM_LIBVIPS=ON to use Debian's libvips-dev.")
        endif()
        # A folder of its own, so that a fetch cut short never passes for a finished one.
        string(RANDOM LENGTH 8 token)
        set(partial "${TROVALINE_NPM_CACHE}/partial-${token}")
        file(MAKE_DIRECTORY "${partial}")
        message(STATUS "Fetching ${name}@${sharp_libvips_version} with npm pack")
        execute_process(
            COMMAND "${TROVALINE_NPM}" pack "${name}@${sharp_libvips_version}" --silent
                    --pack-destination "${partial}"
            RESULT_VARIABLE result
            ERROR_VARIABLE npm_error
            OUTPUT_QUIET)
        file(GLOB fetched "${partial}/*.tgz")
        if(NOT result EQUAL 0 OR NOT fetched)
            file(REMOVE_RECURSE "${partial}")
            message(FATAL_ERROR
                "npm pack ${name}@${sharp_libvips_version} failed: ${npm_error}\n"
                "Without the npm registry, configure with -DTROVALINE_SYSTEM_LIBVIPS=ON.")
        endif()
        file(RENAME "${fetched}" "${tarball}")
        file(REMOVE_RECURSE "${partial}")
    endif()

    file(SHA512 "${tarball}" actual)
    if(NOT actual STREQUAL expected)
        file(REMOVE "${tarball}")
        message(FATAL_ERROR
            "${name}@${sharp_libvips_version} does not match the sha512 kept in "
            "cmake/Libvips.cmake (got ${actual}); the file was removed.")
    endif()

    # Unpacked beside, then moved into place: another build may be unpacking the same.
    string(RANDOM LENGTH 8 token)
    set(staging "${unpacked}.partial-${token}")
    file(ARCHIVE_EXTRACT INPUT "${tarball}" DESTINATION "${staging}")
    file(WRITE "${staging}/.sha512" "${expected}")
    file(RENAME "${staging}" "${unpacked}" RESULT moved)
    if(NOT moved EQUAL 0)
        file(REMOVE_RECURSE "${staging}")
        if(NOT EXISTS "${unpacked}/.sha512")
            message(FATAL_ERROR "cannot unpack ${tarball} into ${unpacked}: ${moved}")
        endif()
    endif()
    set(${out_var} "${unpacked}/package" PARENT_SCOPE)
endfunction()

file(MAKE_DIRECTORY "${TROVALINE_NPM_CACHE}")
trovaline_sharp_libvips_package(linux-x64 sharp_libvips_binary)
trovaline_sharp_libvips_package(dev sharp_libvips_dev)

# The library and its notices lie in the program folder of the build, as after install.
file(COPY_FILE "${sharp_libvips_binary}/lib/${sharp_libvips_library}"
     "${CMAKE_BINARY_DIR}/${sharp_libvips_library}" ONLY_IF_DIFFERENT)
set(TROVALINE_LIBVIPS_NOTICES "${CMAKE_BINARY_DIR}/libvips-licences")
file(MAKE_DIRECTORY "${TROVALINE_LIBVIPS_NOTICES}")
file(COPY_FILE "${sharp_libvips_binary}/README.md" "${TROVALINE_LIBVIPS_NOTICES}/README.md"
     ONLY_IF_DIFFERENT)
file(COPY_FILE "${sharp_libvips_binary}/versions.json"
     "${TROVALINE_LIBVIPS_NOTICES}/versions.json" ONLY_IF_DIFFERENT)
file(COPY_FILE "${CMAKE_CURRENT_LIST_DIR}/../resources/libvips-licences.md"
     "${TROVALINE_LIBVIPS_NOTICES}/NOTICE.md" ONLY_IF_DIFFERENT)
# The copyright notices and licences of the libraries compiled into it.
file(COPY_FILE "${CMAKE_CURRENT_LIST_DIR}/../resources/libvips-third-party-notices.md"
     "${TROVALINE_LIBVIPS_NOTICES}/THIRD-PARTY-NOTICES.md" ONLY_IF_DIFFERENT)
# Copied when configuring: an edit of either resource configures again.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    "${CMAKE_CURRENT_LIST_DIR}/../resources/libvips-licences.md"
    "${CMAKE_CURRENT_LIST_DIR}/../resources/libvips-third-party-notices.md")
# The LGPL 3 and the GPL 3 it builds on, and the Apache 2.0 and MPL 1.1 that notices refer to,
# from Debian's base-files.
foreach(text LGPL-3 GPL-3 Apache-2.0 MPL-1.1)
    if(EXISTS "/usr/share/common-licenses/${text}")
        file(COPY_FILE "/usr/share/common-licenses/${text}" "${TROVALINE_LIBVIPS_NOTICES}/${text}"
             ONLY_IF_DIFFERENT)
    endif()
endforeach()

add_library(trovaline_libvips_prebuilt SHARED IMPORTED)
set_target_properties(trovaline_libvips_prebuilt PROPERTIES
    IMPORTED_LOCATION "${CMAKE_BINARY_DIR}/${sharp_libvips_library}"
    IMPORTED_SONAME "${sharp_libvips_library}"
    # The C++ API is compiled into the library already; glib is inside it too.
    INTERFACE_INCLUDE_DIRECTORIES
        "${sharp_libvips_dev}/include;${sharp_libvips_dev}/include/glib-2.0;${sharp_libvips_binary}/lib/glib-2.0/include")
target_link_libraries(trovaline_libvips INTERFACE trovaline_libvips_prebuilt)
set(TROVALINE_CONVERTER_LIBRARIES "${sharp_libvips_library}")
set(TROVALINE_LIBVIPS_DESCRIPTION "prebuilt libvips 8.18.7 (@img/sharp-libvips-linux-x64@${sharp_libvips_version})")
