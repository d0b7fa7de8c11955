# Run by cpack (CPACK_PRE_BUILD_SCRIPTS) once the package's files are staged: the Depends of
# the Qt libraries and the C++ runtime, read from the staged programs and libraries by
# dpkg-shlibdeps, as cpack's own CPACK_DEBIAN_PACKAGE_SHLIBDEPS would. Done here because cpack's
# own run also writes maintainer scripts that call ldconfig for any shared library in a folder
# under /usr/lib, and the converter's libvips lies in the program's private folder, where
# ldconfig never looks: the package needs no maintainer scripts.
set(staged "${CPACK_TEMPORARY_DIRECTORY}")
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${staged}" "${staged}/*")
set(elf_files "")
set(private_folders "")
foreach(path IN LISTS files)
    if(IS_SYMLINK "${staged}/${path}")
        continue()
    endif()
    file(READ "${staged}/${path}" magic LIMIT 4 HEX)
    if(magic STREQUAL "7f454c46")
        list(APPEND elf_files "./${path}")
        get_filename_component(folder "${staged}/${path}" DIRECTORY)
        list(APPEND private_folders "-l${folder}")
    endif()
endforeach()
list(REMOVE_DUPLICATES private_folders)
# What dpkg-shlibdeps needs to run in the staged tree and resolve $ORIGIN there; the libvips
# carried beside the converter belongs to no package and is only searched, with -l.
file(WRITE "${staged}/debian/control" "")
file(MAKE_DIRECTORY "${staged}/DEBIAN")
execute_process(COMMAND dpkg-shlibdeps ${private_folders} --ignore-missing-info -O ${elf_files}
                WORKING_DIRECTORY "${staged}"
                OUTPUT_VARIABLE shlibdeps ERROR_VARIABLE errors RESULT_VARIABLE status)
file(REMOVE_RECURSE "${staged}/debian" "${staged}/DEBIAN")
if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-shlibdeps failed: ${errors}")
endif()
if(NOT shlibdeps MATCHES "shlibs:Depends=([^\n]*)")
    message(FATAL_ERROR "dpkg-shlibdeps named no dependencies: ${shlibdeps}")
endif()
set(depends "${CMAKE_MATCH_1}")
if(CPACK_DEBIAN_PACKAGE_DEPENDS)
    string(PREPEND depends "${CPACK_DEBIAN_PACKAGE_DEPENDS}, ")
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${depends}")
