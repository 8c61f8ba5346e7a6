# Install rules and the Debian package (make install PREFIX=..., make package).
include(GNUInstallDirs)

set(kt_programs kt4500-config kt4500-sim)
if(TARGET kt4500ctl)
    list(APPEND kt_programs kt4500ctl)
endif()
install(TARGETS ${kt_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Stripped as Debian strips (the package strips the programs' symbols, CPACK_STRIP_FILES
# below): the compiler's notes go as well.
install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
        foreach(program ${kt_programs})
            execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment
                --remove-section=.note
                \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\${program}\"
                COMMAND_ERROR_IS_FATAL ANY)
        endforeach()
    endif()")

set(CPACK_PACKAGE_CONTACT "${KT_COMPANY} <support@talvo.example>")

install(FILES packaging/kt4500-config.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
set(kt_metainfo ${CMAKE_BINARY_DIR}/example.talvo.kt4500config.metainfo.xml)
configure_file(packaging/example.talvo.kt4500config.metainfo.xml.in ${kt_metainfo} @ONLY)
install(FILES ${kt_metainfo} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(DIRECTORY ${KT_ICON_DIR}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor)

# Compressed as Debian keeps them: gzip -9n, with no file name or time inside, so that the
# same source gives the same bytes.
set(kt_gzipped)
function(kt_gzip source output)
    add_custom_command(OUTPUT ${output}
        COMMAND sh -c "gzip -9n -c \"$1\" >\"$2\"" gzip ${source} ${output}
        DEPENDS ${source}
        VERBATIM)
    set(kt_gzipped ${kt_gzipped} ${output} PARENT_SCOPE)
endfunction()

file(GLOB kt_man_pages ${PROJECT_SOURCE_DIR}/packaging/man/*.1)
set(kt_man_dir ${CMAKE_BINARY_DIR}/man)
file(MAKE_DIRECTORY ${kt_man_dir})
foreach(page ${kt_man_pages})
    get_filename_component(name ${page} NAME)
    kt_gzip(${page} ${kt_man_dir}/${name}.gz)
    install(FILES ${kt_man_dir}/${name}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

# The copyright statement and the changelog of this version, where Debian looks for them.
string(REGEX MATCH "[0-9][-0-9, ]*[0-9]" kt_copyright_years "${KT_COPYRIGHT}")
execute_process(COMMAND date -u -R -d "${KT_RELEASE_DATE} 12:00"
    OUTPUT_VARIABLE KT_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE
    COMMAND_ERROR_IS_FATAL ANY)
set(kt_doc_dir ${CMAKE_BINARY_DIR}/doc)
configure_file(packaging/debian/copyright.in ${kt_doc_dir}/copyright @ONLY)
configure_file(packaging/debian/changelog.in ${kt_doc_dir}/changelog @ONLY)
kt_gzip(${kt_doc_dir}/changelog ${kt_doc_dir}/changelog.gz)
install(FILES ${kt_doc_dir}/copyright ${kt_doc_dir}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
add_custom_target(kt_gzipped ALL DEPENDS ${kt_gzipped})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kt4500-config)
set(CPACK_PACKAGE_VENDOR "${KT_COMPANY}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "set up a TALVO KT4500 RFID card reader over a serial line")
# Debian's lines of the extended description are shorter than 80 characters; an empty line
# starts a paragraph.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
    "kt4500-config is the window with which installers and service technicians"
    "find a TALVO KT4500 RFID card reader on a serial port (directly or through an"
    "RS-485 converter), read its serial number, firmware version, reader ID and"
    "output mode, and set its ID, line settings and output mode. Five quick"
    "presets set all three in one click, and a card reading view shows the cards"
    "presented to the reader. The window speaks English, simplified Chinese and"
    "traditional Chinese."
    ""
    "kt4500ctl does the same from the command line and from scripts, and sets up"
    "a series of readers one after another; kt4500-sim simulates a reader on a"
    "pseudo-terminal.")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_INSTALL_DIRECTORY /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The package lands in the build folder that makes it.
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR})
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The Qt platform plugins are not a linked library, so shlibdeps cannot find them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk | fonts-wqy-microhei")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/debian/postinst)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
